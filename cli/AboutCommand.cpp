#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "OrtavoVersion.h"
#include "Session.h"
#include "convert/LibraryVersions.h"

namespace ortavo::cli {

std::string VersionText() {
  std::string text = "ortavo " ORTAVO_VERSION;
  const std::string describe = ORTAVO_GIT_DESCRIBE;
  if (!describe.empty()) text += " (git " + describe + ")";
  for (const convert::LibraryVersion& library : convert::LibraryVersions()) {
    text += "\n" + library.name + " " + library.version;
  }
  return text;
}

void AddAboutCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("about", "Show the about box's texts and the versions");
  command->callback([&exitCode] {
    Session session;
    session.Control().ShowAboutBox();
    std::printf("\n%s\n", VersionText().c_str());
    exitCode = 0;
  });
}

}  // namespace ortavo::cli
