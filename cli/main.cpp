#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "Commands.h"
#include "Documentation.h"
#include "ortavo/platform/OrtavoError.h"

int main(int argc, char** argv) {
  // The version alone, as the parser below would print it, without first
  // building every command's options (most of the time --version takes).
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("%s\n", ortavo::cli::VersionText().c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  CLI::App app{"ortavo: convert WAV files to MP3, and MP3 to WAV files.\n"
               "Without a command it runs a short demo: it makes a WAV, converts it to MP3 "
               "with tags and back, and shows the info of each."};
  app.require_subcommand(0, 1);
  app.set_version_flag("-V,--version", [] { return ortavo::cli::VersionText(); }, "Show the version and the versions of the audio libraries it was built with");
  int exitCode = 0;
  // A command line that starts with a command hands every later argument to
  // that command, so only its options are built: building all four took
  // longer than a short file's decoding. Anything else (no command, --help,
  // the manual page) builds them all.
  const std::pair<const char*, void (*)(CLI::App&, int&)> commands[] = {
      {"info", ortavo::cli::AddInfoCommand},
      {"convert", ortavo::cli::AddConvertCommand},
      {"batch", ortavo::cli::AddBatchCommand},
      {"about", ortavo::cli::AddAboutCommand}};
  const std::string first = argc > 1 ? argv[1] : "";
  const bool oneCommand =
      std::any_of(std::begin(commands), std::end(commands), [&](const auto& c) { return first == c.first; });
  for (const auto& [name, add] : commands) {
    if (!oneCommand || first == name) add(app, exitCode);
  }
  ortavo::cli::AddDocumentationOptions(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const ortavo::platform::OrtavoError& e) {
    std::fprintf(stderr, "ortavo: error %d: %s\n", e.Number(), e.Description().c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ortavo: %s\n", e.what());
    return 1;
  }
  if (app.get_subcommands().empty()) return ortavo::cli::RunDemo(argv[0]);
  return exitCode;
}
