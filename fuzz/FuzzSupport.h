#pragma once

// Shared by the fuzz targets: the parsers read files by path, so each input
// goes into one scratch file per fuzzing process.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ortavo::fuzz {

// A file of this process under $TMPDIR whose name ends in `suffix` (".mp3").
inline const std::string& ScratchPath(const std::string& suffix) {
  static const std::string path = [&suffix] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ortavo-fuzz-XXXXXX" + suffix;
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(buf.data());
  }();
  return path;
}

// Replaces the scratch file's content; false when it cannot be written.
inline bool WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

}  // namespace ortavo::fuzz
