/*
 * Builds the groff manual page and the bash completion script from the CLI11 app's own subcommands
 * and options, so names, value types, choices and descriptions come from the option definitions.
 * Options whose group is empty count as hidden and are left out of both outputs; Options applies
 * that filter and separates positionals from named options. ManPage adds the fixed behaviour and
 * tag paragraphs and one line per row of the frame-carrying table, passing every piece of text
 * through Roff. AddDocumentationOptions registers the two hidden flags that print either text and
 * end parsing.
 */
#include "Documentation.h"

#include "OrtavoVersion.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ortavo/id3/ID3Frames.h"

// The manual page and the bash completion are written from the app's own
// option definitions, so that neither can say something --help does not.
namespace ortavo::cli {

namespace {

// Text for groff: backslashes and hyphens escaped, characters beyond ASCII
// named by their code points (groff reads its input as Latin-1), no line
// starting with a control character.
std::string Roff(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The UTF-8 lead byte gives the sequence length. A sequence cut short by the end of the text
    // fails the next test and is copied byte by byte instead.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length > 1 && text.size() - i >= length) {
      // The mask 0x7F >> length keeps the lead byte's payload: 0x1F for two bytes, 0x0F for three,
      // 0x07 for four. For é (C3 A9), 0x03 << 6 | 0x29 = 0xE9, which is written as \[u00E9].
      uint32_t code = lead & (0x7F >> length);
      for (size_t k = 1; k < length; ++k) code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      char name[16];
      std::snprintf(name, sizeof name, "\\[u%04X]", static_cast<unsigned>(code));
      out += name;
      i += length;
      continue;
    }
    const char ch = text[i++];
    // In groff a backslash starts an escape, so it is written as \e to print one. A hyphen becomes
    // \- so that it prints as a minus sign.
    if (ch == '\\') out += "\\e";
    else if (ch == '-') out += "\\-";
    else out += ch;
  }
  // A line starting with . or ' would be read as a request, and the zero-width \& in front turns
  // it into text. Only the first character is checked, which is why ManPage splits the description
  // at newlines before calling this.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// How the commands behave beyond their options: one paragraph each, in the
// order a user meets them.
const char* const kBehaviour[] = {
    "--to wav|mp3 picks the target when the destination's extension does not say. MP3 holds one or "
    "two channels of 16-bit audio, so on the way to MP3 an 8-bit WAV is widened to 16 bits and a WAV "
    "of more than two channels is mixed down to stereo as ffmpeg and sox do: the front pair as is, "
    "centre and surrounds at -3 dB, the LFE left out, speakers named by the WAVE_FORMAT_EXTENSIBLE "
    "channel mask (else the usual layout for the count: 3.0, quad, 5.0, 5.1, 6.1, 7.1), and the whole "
    "scaled so that a full-scale input cannot clip. WAV output keeps the channels you ask for.",
    "Precision: a WAV of 24 or 32 bits (--bits 24, --bits 32) made from a source of more than 16 bits "
    "(PCM of 17 to 32 bits, 32- or 64-bit float, WAVE_FORMAT_EXTENSIBLE of those) keeps the source's "
    "precision all the way: the samples travel as 32-bit integers through the resampler (soxr, no "
    "dither) and the channel mixing, and are rounded once, to the width asked for. 24 bits to 24 bits "
    "at the same rate and layout gives the source's samples back exactly; 24 bits into 32 keeps all "
    "24. Every other path works at 16 bits as before: WAV output of 16 bits or fewer, all MP3 output "
    "(the encoder takes 16-bit samples), and sources of 16 bits or fewer (8- and 16-bit PCM, A-law, "
    "mu-law, ADPCM, GSM, MPEG audio), which a wider WAV simply holds.",
    "WAV sources may hold PCM of 8 to 32 bits, 32- or 64-bit float, WAVE_FORMAT_EXTENSIBLE (PCM or "
    "float), A-law, mu-law, IMA and Microsoft ADPCM, GSM 6.10 (WAVE_FORMAT_GSM610, the 65-byte blocks "
    "sox -e gsm-full-rate writes, decoded by libgsm) or MPEG audio, in a RIFF, RF64 or BW64 file. The "
    "audio is as long as its data chunk says (in RF64, its ds64 chunk), up to the file's end, even "
    "where the RIFF size says less, as sox and ffmpeg read it. A format record that gives 0 bytes per "
    "second has no length and is refused with error 5 and that cause. WAV output is plain RIFF up to "
    "4 GiB; a longer one is written as RF64 (EBU Tech 3306), which sox and ffmpeg read, laid out so "
    "from the start when the source's length says it will be (otherwise its audio is moved 36 bytes "
    "along when it closes).",
    "On a terminal convert draws a progress bar (percent, elapsed time, speed as a multiple of real "
    "time); -q silences it. Ctrl-C, SIGTERM (timeout, systemd, GNU parallel) and SIGHUP stop a "
    "conversion after the block in hand, or within one chunk of the source where no block fills (a "
    "long stretch of junk), and finish the file up to there (exit status 128 + the "
    "signal: 130, 143, 129); a second signal exits at once. A signal the caller ignores (nohup, a "
    "script's background job) stays ignored.",
    "Errors print as ortavo: error N: TEXT with a non-zero exit status, followed, when there is more "
    "to say, by one ortavo: CAUSE line (the folders the encoder library was looked for in, \"... is a "
    "directory\").",
    "batch goes on past a bad file, names any folder it cannot read, prints a summary and exits "
    "non-zero when any file failed or any folder was not read. On a terminal batch draws one line for "
    "the whole run (files done, share of the audio, elapsed time, speed, time left) with each failure "
    "printed once above it. A stopped batch discards the part of the file it was writing and leaves "
    "that destination as it was, so --skip-existing, which skips a file whose destination is at least "
    "as new as its source, resumes where it stopped. The exception is a file written in place under "
    "--in-place-fallback: a batch stopped, failed or killed while writing it leaves it cut short "
    "and marked (the extended attribute user.ortavo.unfinished), and --skip-existing converts it "
    "again. A reader that goes away (ortavo batch --json ... "
    "| head) stops a batch as Ctrl-C does (exit status 141).",
    "--keep-times (convert and batch) gives each file that finishes its source's modification and "
    "access times, to the nanosecond, as cp -p does: a batch resumed with --skip-existing then skips "
    "every file it finished, their times being equal. A file cut short by Ctrl-C or a signal is dated "
    "now, so that no such check takes it for a finished one; a file written in place under "
    "--in-place-fallback is given the source's times by the run that finishes it. Without it every "
    "file is dated when it was written.",
    "info takes several files and exits non-zero when any of them fails. File names are printed with "
    "control characters escaped (\\x1b). In --json output a name that is not UTF-8 shows U+FFFD in "
    "its text and comes whole as well, its bytes in base64 beside it (file_bytes, source_bytes, "
    "destination_bytes), so that such files can be told apart and found again.",
};

// What becomes of the source's tags in the MP3 written, beside the table.
const char* const kTagsCarried[] = {
    "With --copy-tags the source's tags go into the new file whole: every frame of an MP3's ID3v2 "
    "tag (version 2.2, 2.3 or 2.4), or of a WAV's id3 chunk and LIST/INFO list (the id3 chunk's frame "
    "where both give one), written as an ID3v2.3 tag, the only version the writers write: at the "
    "start of an MP3, in an id3 chunk behind a WAV's audio, beside a LIST/INFO list of its texts. "
    "Texts are written in Latin-1 where they fit, else in UTF-16 with a byte order mark: ID3v2.4's "
    "UTF-8 and UTF-16BE become one of those. Compressed frames are written uncompressed, and frames "
    "encrypted or flagged to be discarded when the audio changes are left out.",
    "Frames the table below does not name are carried as they are, under their own identifiers. A "
    "text given on the command line (--title, --artist, --album, --year, --genre, --comment, "
    "--track) replaces the frame of its kind. TLEN is not written: the new audio's length is not "
    "the old one's.",
    "--picture FILE writes a JPEG, PNG, GIF or WebP file of at most 16 MiB as the front cover "
    "(APIC, picture type 3) in place of a front cover copied from the source; the run checks it "
    "before it creates anything and fails with the cause when it cannot be used. --no-pictures "
    "leaves the source's pictures out of what is copied and keeps the rest. ortavo info shows the "
    "frames beyond the seven tag texts, one a line, and each picture's type, MIME type, size and "
    "description; with --json in \"frames\" and \"pictures\".",
};

// Hidden options are those whose group is empty, as AddDocumentationOptions sets for its two
// flags.
bool Listed(const CLI::Option* option) { return !option->get_group().empty(); }

// Returns one app's listed options, either its positionals or its named ones, in the order
// get_options gives them.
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
  // A named option that expects no value is a flag. A positional always gets a name, even when its
  // minimum is 0.
  if (option->get_expected_min() == 0 && !option->get_positional()) return {};
  const std::string type = option->get_type_name();
  if (type.empty()) return "VALUE";
  const size_t open = type.find('{');
  // For a set of choices only the braces part is kept.
  if (open != std::string::npos) return type.substr(open);
  const size_t colon = type.find(':');
  if (colon == std::string::npos) return type;
  const std::string head = type.substr(0, colon);
  const std::string range = head + " in ";
  // Only the "TYPE:TYPE in " form is shortened; any other type with a colon is returned whole.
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
  // With no '{', open is npos and a search from npos finds nothing, so the test below returns an
  // empty string.
  const size_t close = type.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::string words = type.substr(open + 1, close - open - 1);
  for (char& ch : words) {
    if (ch == ',') ch = ' ';
  }
  return words;
}

// Each named option becomes a tagged paragraph: short names, then long names, in bold with escaped
// dashes, followed by the value placeholder in italic and then the description, marked when
// required. A -q/--quiet flag would produce \fB\-q\fR, \fB\-\-quiet\fR.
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

// The command appears in bold, followed by [OPTIONS] only when it has named options, then each
// positional in italic.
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
  // The .TH date field is left empty, and the version comes from ORTAVO_VERSION.
  out += ".TH ORTAVO 1 \"\" \"ortavo " + Roff(version) + "\" \"User Commands\"\n";
  out += ".SH NAME\nortavo \\- convert WAV files to MP3, and MP3 to WAV files\n";
  out += ".SH SYNOPSIS\n.B ortavo\n.br\n";
  // An empty filter asks for every subcommand, in the order they were added; the SYNOPSIS and
  // COMMANDS sections both use this order.
  for (const CLI::App* command : app.get_subcommands({})) out += Synopsis(*command) + "\n.br\n";
  out += ".SH DESCRIPTION\n";
  std::string description = app.get_description();
  // Each line of the app description becomes its own paragraph, so "A\nB" is written as
  // "A\n.PP\nB\n".
  for (size_t line; (line = description.find('\n')) != std::string::npos;) {
    out += Roff(description.substr(0, line)) + "\n.PP\n";
    description.erase(0, line + 1);
  }
  out += Roff(description) + "\n";
  out += ".SH OPTIONS\n";
  ManOptions(out, app);
  out += ".SH COMMANDS\n";
  // Each command gets a subsection with its synopsis, its description, its positionals as tagged
  // paragraphs and then its named options.
  for (const CLI::App* command : app.get_subcommands({})) {
    out += ".SS \"" + Roff(command->get_name()) + "\"\n" + Synopsis(*command) + "\n.PP\n" +
           Roff(command->get_description()) + "\n";
    for (const CLI::Option* option : Options(*command, true)) {
      out += ".TP\n\\fI" + Roff(PositionalName(option)) + "\\fR\n" + Roff(option->get_description()) + "\n";
    }
    ManOptions(out, *command);
  }
  out += ".SH BEHAVIOUR\n";
  for (const char* paragraph : kBehaviour) out += ".PP\n" + Roff(paragraph) + "\n";
  out += ".SH TAGS CARRIED\n";
  for (const char* paragraph : kTagsCarried) out += ".PP\n" + Roff(paragraph) + "\n";
  // The one table the tags are carried by, so that the page cannot say
  // otherwise.
  for (const id3::FrameCarryingLine& line : id3::FrameCarryingTable()) {
    // Each row appears as a frame id in bold, followed by Carried or Dropped and the row's
    // explanation.
    out += ".TP\n.B " + Roff(line.id) + "\n" + (line.dropped ? "Dropped: " : "Carried: ") + Roff(line.what) +
           "\n";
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

// The generated _ortavo function relies on bash-completion's _init_completion. It scans earlier
// words for the first subcommand name. Before one is found it offers subcommands and top-level
// options. After that it completes the value of the option just typed, or the command's options
// for a word starting with -, or directories for batch, or .wav/.mp3 files.
std::string BashCompletion(const CLI::App& app) {
  // Produces the space-separated spellings of an app's listed named options, such as "-q --quiet",
  // with the leading space removed.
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
    // One case arm per command, setting $options to that command's option words.
    cases += "    " + command->get_name() + ") options=\"" + optionWords(*command) + "\" ;;\n";
    for (const CLI::Option* option : Options(*command, false)) {
      // Only options that take a value get an arm in the case on $prev.
      if (ValueName(option).empty()) continue;
      std::string names;
      for (const std::string& name : option->get_snames()) names += (names.empty() ? "" : "|") + ("-" + name);
      for (const std::string& name : option->get_lnames()) names += (names.empty() ? "" : "|") + ("--" + name);
      const std::string choices = ValueChoices(option);
      std::string answer = "return";
      // Choice sets complete their words and FILE values complete file names. Any other value ends
      // completion, so an INT value is not offered file names.
      if (!choices.empty()) answer = "COMPREPLY=($(compgen -W \"" + choices + "\" -- \"$cur\")); return";
      else if (ValueName(option) == "FILE") answer = "_filedir; return";
      const std::string line = "    " + names + ") " + answer + " ;;\n";
      // The case on $prev is shared by all commands, so an identical arm from a second command is
      // added once. If two commands give different arms for the same spelling, both are kept and
      // bash uses the first that matches.
      if (valueCases.find(line) == std::string::npos) valueCases += line;
    }
  }
  std::string out;
  // The command names joined with | form the case pattern, such as a|b|c, that recognises a
  // subcommand word.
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

// Each callback prints its text during parsing and then throws CLI::Success, which CLI11 treats as
// a successful early end, so no subcommand runs. The lambdas hold a reference to app, so app must
// outlive parsing.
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
