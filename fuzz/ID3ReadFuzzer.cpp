// Arbitrary bytes as an MP3 file, read by both ID3 readers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "id3/modID3Tags.h"

namespace {

const std::string& ScratchPath() {
  static const std::string path = "/tmp/ortavo-id3-read-fuzz-" + std::to_string(::getpid()) + ".mp3";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ScratchPath();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  ortavo::id3::ID3TagInfo info;
  ortavo::id3::ReadID3v2Tag(path, info);
  ortavo::id3::ID3TagInfo v1;
  ortavo::id3::ReadID3v1Tag(path, v1);
  if (info.TagSize < 0 || info.TagOffset < 0) __builtin_trap();
  return 0;
}
