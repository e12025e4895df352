// Tags an arbitrary file and checks that everything behind the old tag (the
// whole file when it has none) survives unchanged behind the new one.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "id3/modID3Tags.h"

namespace {

using ortavo::id3::ID3TagInfo;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof(block), file)) > 0;) bytes.insert(bytes.end(), block, block + n);
  std::fclose(file);
  return bytes;
}

uint32_t Syncsafe(const uint8_t* b) {
  if ((b[0] | b[1] | b[2] | b[3]) & 0x80) return (uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
  return (uint32_t{b[0]} << 21) | (b[1] << 14) | (b[2] << 7) | b[3];
}

// Where the old tag ends, by the rule the writer must follow: a tag at offset
// 0 whose declared span fits in the file and in a syncsafe size.
size_t OldTagSpan(const std::vector<uint8_t>& file) {
  // Every span is at least 10, so a shorter file never has a tag to reuse.
  if (file.size() < 10 || file[0] != 'I' || file[1] != 'D' || file[2] != '3') return 0;
  uint64_t span = uint64_t{Syncsafe(file.data() + 6)} + 10;
  if (file[3] > 3 && (file[5] & 0x10)) span += 10;
  if (span > file.size() || span - 10 > 0x0FFFFFFF) return 0;
  return static_cast<size_t>(span);
}

const char* const kValues[] = {"", "A", "Björk", "Группа крови", "𝄞 日本", "  ", "a\r\nb", "rock", "7"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes pick the record; the rest is the file.
  ID3TagInfo info;
  std::string* fields[] = {&info.Artist, &info.Album, &info.Title, &info.SongYear, &info.Genre, &info.Comment,
                           &info.TrackNr, &info.EncodedBy, &info.LinkTo, &info.Copyright, &info.Composer,
                           &info.OrigArtist};
  const unsigned pick = data[0] | (data[1] << 8);
  for (size_t i = 0; i < 12; ++i)
    if (pick & (1u << i)) *fields[i] = kValues[(pick + i) % (sizeof(kValues) / sizeof(kValues[0]))];
  if (pick & 0x8000) info.Comment = std::string(1500 + (pick & 0x7FF), 'c');
  const std::vector<uint8_t> before(data + 2, data + size);

  ortavo::fuzz::MemoryFile& scratch = ortavo::fuzz::Scratch();
  if (!scratch.Write(before.data(), before.size())) return 0;
  const std::string& path = scratch.Path();

  if (!ortavo::id3::WriteID3v2Tag(path, info)) __builtin_trap();
  const std::vector<uint8_t> after = ReadAll(path);
  if (after.size() < 10 || after[0] != 'I' || after[1] != 'D' || after[2] != '3' || after[3] != 3) __builtin_trap();
  const size_t total = size_t{Syncsafe(after.data() + 6)} + 10;
  const size_t old = OldTagSpan(before);
  if (total < old || after.size() != before.size() - old + total) __builtin_trap();
  if (!std::equal(before.begin() + static_cast<long>(old), before.end(), after.begin() + static_cast<long>(total)))
    __builtin_trap();

  ID3TagInfo back;
  const bool blank = info.Title.find_first_not_of(' ') == std::string::npos;
  if (!ortavo::id3::ReadID3v2Tag(path, back) || back.Title != (blank ? "" : info.Title) || back.TagSize != static_cast<int32_t>(total - 10))
    __builtin_trap();
  return 0;
}
