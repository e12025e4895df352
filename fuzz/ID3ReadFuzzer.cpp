// Arbitrary bytes as an MP3 file, read by both ID3 readers straight from
// memory: the tag walk, frame headers, format flags and texts, no file; and
// the frames carried from it, written as an ID3v2.3 tag and read again.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "id3/modID3Tags.h"
#include "platform/ByteReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ortavo::platform::ByteReader file(data, size);
  ortavo::id3::ID3TagInfo info;
  ortavo::id3::ReadID3v2Tag(file, info);
  if (info.TagSize < 0 || info.TagOffset < 0) __builtin_trap();
  if (info.Frames) {
    for (const ortavo::id3::ID3Frame& frame : *info.Frames) {
      // A carried frame must be writable: a four-character ID3v2.3 identifier.
      if (frame.id.size() != 4) __builtin_trap();
      for (const char c : frame.id)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) __builtin_trap();
      volatile size_t shown = ortavo::id3::ViewFrame(frame).text.size();
      (void)shown;
    }
    const std::vector<uint8_t> tag = ortavo::id3::RenderID3v2Tag(info);
    ortavo::id3::ID3TagInfo again;
    if (!tag.empty() && !ortavo::id3::ReadID3v2Tag(ortavo::platform::ByteReader(tag.data(), tag.size()), again))
      __builtin_trap();
  }
  ortavo::id3::ID3TagInfo v1;
  ortavo::id3::ReadID3v1Tag(file, v1);
  // The frame parsers on their own, fed the input as one frame of each
  // version: what a damaged tag hands them.
  for (int version = 2; version <= 4; ++version) {
    if (const auto header = ortavo::id3::ParseFrameHeader(file, version)) {
      const ortavo::id3::FrameFormat format = ortavo::id3::DecodeFrameFormat(version, header->format, size & 1);
      const size_t at = (version == 2 ? 6 : 10) + format.lead;
      volatile size_t sink = ortavo::id3::DecodeFrameText(file.From(at), header->id).size();
      (void)sink;
    }
  }
  return 0;
}
