// Arbitrary bytes as an MP3 file, read by both ID3 readers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "id3/modID3Tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ortavo::fuzz::ScratchPath(".mp3");
  if (!ortavo::fuzz::WriteScratch(path, data, size)) return 0;

  ortavo::id3::ID3TagInfo info;
  ortavo::id3::ReadID3v2Tag(path, info);
  ortavo::id3::ID3TagInfo v1;
  ortavo::id3::ReadID3v1Tag(path, v1);
  if (info.TagSize < 0 || info.TagOffset < 0) __builtin_trap();
  return 0;
}
