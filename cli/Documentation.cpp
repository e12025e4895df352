#include "Documentation.h"

#include "OrtavoVersion.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

// The manual page and the bash completion are written from the app's own
// option definitions, so that neither can say something --help does not.
namespace ortavo::cli {

namespace {

// Text for groff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string Roff(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\') out += "\\e";
    else if (ch == '-') out += "\\-";
    else out += ch;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

bool Listed(const CLI::Option* option) { return !option->get_group().empty(); }

std::vector<const CLI::Option*> Options(const CLI::App& app, bool positional) {
  std::vector<const CLI::Option*> out;
  for (const CLI::Option* option : app.get_options()) {
    if (Listed(option) && option->get_positional() == positional) out.push_back(option);
  }
  return out;
}

// The value an option takes, as --help shows it but shorter: "TEXT:{wav,mp3}"
// becomes "{wav,mp3}", "INT:INT in [8 - 320]" becomes "INT [8 - 320]"; empty
// for a flag.
std::string ValueName(const CLI::Option* option) {
  if (option->get_expected_min() == 0 && !option->get_positional()) return {};
  const std::string type = option->get_type_name();
  if (type.empty()) return "VALUE";
  const size_t open = type.find('{');
  if (open != std::string::npos) return type.substr(open);
  const size_t colon = type.find(':');
  if (colon == std::string::npos) return type;
  const std::string head = type.substr(0, colon);
  const std::string range = head + " in ";
  if (type.compare(colon + 1, range.size(), range) == 0) return head + " " + type.substr(colon + 1 + range.size());
  return type;
}

// A positional's name, with "..." when it takes several.
std::string PositionalName(const CLI::Option* option) {
  return option->get_name() + (option->get_items_expected_max() > 1 ? "..." : "");
}

// The words an option's value may be, when it is one of a set ("wav mp3").
std::string ValueChoices(const CLI::Option* option) {
  const std::string type = option->get_type_name();
  const size_t open = type.find('{');
  const size_t close = type.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::string words = type.substr(open + 1, close - open - 1);
  for (char& ch : words) {
    if (ch == ',') ch = ' ';
  }
  return words;
}

void ManOptions(std::string& out, const CLI::App& app) {
  for (const CLI::Option* option : Options(app, false)) {
    out += ".TP\n";
    std::string names;
    for (const std::string& name : option->get_snames()) names += (names.empty() ? "\\fB\\-" : ", \\fB\\-") + Roff(name) + "\\fR";
    for (const std::string& name : option->get_lnames()) names += (names.empty() ? "\\fB\\-\\-" : ", \\fB\\-\\-") + Roff(name) + "\\fR";
    const std::string value = ValueName(option);
    if (!value.empty()) names += " \\fI" + Roff(value) + "\\fR";
    out += names + "\n" + Roff(option->get_description()) + (option->get_required() ? " (required)" : "") + "\n";
  }
}

std::string Synopsis(const CLI::App& command) {
  std::string out = "\\fBortavo " + Roff(command.get_name()) + "\\fR";
  if (!Options(command, false).empty()) out += " [\\fIOPTIONS\\fR]";
  for (const CLI::Option* option : Options(command, true)) out += " \\fI" + Roff(PositionalName(option)) + "\\fR";
  return out;
}

}  // namespace

std::string ManPage(const CLI::App& app) {
  const std::string version = ORTAVO_VERSION;
  std::string out;
  out += ".\\\" Written by ortavo --help-man from its own option definitions.\n";
  out += ".TH ORTAVO 1 \"\" \"ortavo " + Roff(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nortavo \\- convert WAV files to MP3, and MP3 to WAV files\n";
  out += ".SH SYNOPSIS\n.B ortavo\n.br\n";
  for (const CLI::App* command : app.get_subcommands({})) out += Synopsis(*command) + "\n.br\n";
  out += ".SH DESCRIPTION\n";
  std::string description = app.get_description();
  for (size_t line; (line = description.find('\n')) != std::string::npos;) {
    out += Roff(description.substr(0, line)) + "\n.PP\n";
    description.erase(0, line + 1);
  }
  out += Roff(description) + "\n";
  out += ".SH OPTIONS\n";
  ManOptions(out, app);
  out += ".SH COMMANDS\n";
  for (const CLI::App* command : app.get_subcommands({})) {
    out += ".SS \"" + Roff(command->get_name()) + "\"\n" + Synopsis(*command) + "\n.PP\n" +
           Roff(command->get_description()) + "\n";
    for (const CLI::Option* option : Options(*command, true)) {
      out += ".TP\n\\fI" + Roff(PositionalName(option)) + "\\fR\n" + Roff(option->get_description()) + "\n";
    }
    ManOptions(out, *command);
  }
  out += ".SH EXIT STATUS\n"
         "0 when everything was done; 1 when a file could not be read or converted (the error is printed as "
         "\\fBortavo: error\\fR \\fIN\\fR\\fB:\\fR \\fITEXT\\fR); 128 plus the signal when SIGINT, SIGTERM or "
         "SIGHUP stopped a conversion, or a closed pipe (SIGPIPE, 141) stopped a batch. Damaged MP3 data "
         "passed over is a warning (\\fBortavo: warning:\\fR \\fIFILE\\fR\\fB:\\fR \\fIN\\fR \\fBdamaged bytes "
         "skipped\\fR ...), not a failure.\n";
  out += ".SH SEE ALSO\n.BR lame (1),\n.BR mpg123 (1),\n.BR sox (1),\n.BR ffmpeg (1)\n";
  return out;
}

std::string BashCompletion(const CLI::App& app) {
  const auto optionWords = [](const CLI::App& a) {
    std::string words;
    for (const CLI::Option* option : Options(a, false)) {
      for (const std::string& name : option->get_snames()) words += " -" + name;
      for (const std::string& name : option->get_lnames()) words += " --" + name;
    }
    return words.empty() ? words : words.substr(1);
  };
  std::string commands, cases, valueCases;
  for (const CLI::App* command : app.get_subcommands({})) {
    commands += (commands.empty() ? "" : " ") + command->get_name();
    cases += "    " + command->get_name() + ") options=\"" + optionWords(*command) + "\" ;;\n";
    for (const CLI::Option* option : Options(*command, false)) {
      if (ValueName(option).empty()) continue;
      std::string names;
      for (const std::string& name : option->get_snames()) names += (names.empty() ? "" : "|") + ("-" + name);
      for (const std::string& name : option->get_lnames()) names += (names.empty() ? "" : "|") + ("--" + name);
      const std::string choices = ValueChoices(option);
      const std::string line = "    " + names + ") " +
                               (choices.empty() ? std::string("return") : "COMPREPLY=($(compgen -W \"" + choices + "\" -- \"$cur\")); return") +
                               " ;;\n";
      if (valueCases.find(line) == std::string::npos) valueCases += line;
    }
  }
  std::string out;
  out += "# bash completion for ortavo, written by ortavo --bash-completion from its own\n"
         "# option definitions.\n"
         "_ortavo() {\n"
         "  local cur prev words cword\n"
         "  _init_completion || return\n"
         "  local command=\"\" i\n"
         "  for ((i = 1; i < cword; i++)); do\n"
         "    case \"${words[i]}\" in\n"
         "      " + [&] { std::string alt = commands; for (char& ch : alt) if (ch == ' ') ch = '|'; return alt; }() +
         ") command=\"${words[i]}\"; break ;;\n"
         "    esac\n"
         "  done\n"
         "  local options\n"
         "  case \"$command\" in\n"
         "    \"\")\n"
         "      COMPREPLY=($(compgen -W \"" + commands + " " + optionWords(app) + "\" -- \"$cur\"))\n"
         "      return ;;\n" + cases +
         "  esac\n"
         "  case \"$prev\" in\n" + valueCases +
         "  esac\n"
         "  if [[ \"$cur\" == -* ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "  elif [[ \"$command\" == batch ]]; then\n"
         "    _filedir -d\n"
         "  else\n"
         "    _filedir '@(wav|mp3|WAV|MP3)'\n"
         "  fi\n"
         "}\n"
         "complete -F _ortavo ortavo\n";
  return out;
}

void AddDocumentationOptions(CLI::App& app) {
  // Hidden (no group): they write the documentation that lists the others.
  app.add_flag_callback(
         "--help-man",
         [&app] {
           std::fputs(ManPage(app).c_str(), stdout);
           throw CLI::Success();
         },
         "Print the manual page")
      ->group("");
  app.add_flag_callback(
         "--bash-completion",
         [&app] {
           std::fputs(BashCompletion(app).c_str(), stdout);
           throw CLI::Success();
         },
         "Print the bash completion script")
      ->group("");
}

}  // namespace ortavo::cli
