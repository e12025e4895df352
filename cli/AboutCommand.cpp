/*
 * Adds an "about" subcommand that shows the control's about box, then prints the program version,
 * its git description when the build has one, and one "name version" line per library.
 */
#include <CLI/CLI.hpp>
#include <cstdio>

#include "Commands.h"
#include "OrtavoVersion.h"
#include "Session.h"
#include "convert/LibraryVersions.h"

namespace ortavo::cli {

// With inUse true the list comes from LibraryVersions(), otherwise from BuiltLibraryVersions(); an
// empty ORTAVO_GIT_DESCRIBE adds no "(git ...)" part.
std::string VersionText(bool inUse) {
  std::string text = "ortavo " ORTAVO_VERSION;
  const std::string describe = ORTAVO_GIT_DESCRIBE;
  if (!describe.empty()) text += " (git " + describe + ")";
  for (const convert::LibraryVersion& library :
       inUse ? convert::LibraryVersions() : convert::BuiltLibraryVersions()) {
    text += "\n" + library.name + " " + library.version;
  }
  return text;
}

void AddAboutCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("about", "Show the about box's texts and the versions of the libraries in use");
  command->callback([&exitCode] {
    Session session;
    session.Control().ShowAboutBox();
    // The about box answers bug reports: the libraries this process loads.
    std::printf("\n%s\n", VersionText(true).c_str());
    exitCode = 0;
  });
}

}  // namespace ortavo::cli
