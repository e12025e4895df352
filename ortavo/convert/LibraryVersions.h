#pragma once

#include <string>
#include <vector>

// The C libraries that do the audio work, for --version and bug reports.
namespace ortavo::convert {

struct LibraryVersion {
  std::string name;     // "libmp3lame", "libmpg123", "libsoxr", "libgsm"
  std::string version;  // "3.100"
};

// Each library's version as the copy in use reports it; libmpg123 before 1.32
// and libgsm cannot, and give the version they were built against. Asking
// loads libmp3lame (through the encoder library), libmpg123 and libsoxr.
std::vector<LibraryVersion> LibraryVersions();

// The versions Ortavo was built against, without loading anything: what
// `ortavo --version` prints, as fast as any other program's version. The
// copies loaded later carry the same SONAMEs, so they differ at most in a
// release that keeps the interface.
std::vector<LibraryVersion> BuiltLibraryVersions();

}  // namespace ortavo::convert
