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
// and libgsm cannot, and give the version they were built against.
std::vector<LibraryVersion> LibraryVersions();

}  // namespace ortavo::convert
