#include "formats/TagSpan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ByteBuilders.h"
#include "formats/MpegFrameSync.h"

namespace ortavo::formats {
namespace {

using test::Bytes;
using test::Concat;
using test::LE32;
using test::Str;

TagSpan SpanOf(const Bytes& bytes) { return TagStartingAt(platform::ByteReader(bytes.data(), bytes.size())); }

// APEv2 header or footer: "APETAGEX", version, size (items and footer),
// item count, flags (bit 29 on a header), 8 reserved bytes.
Bytes Ape(uint32_t size, bool header) {
  return Concat({Str("APETAGEX"), LE32(2000), LE32(size), LE32(1), LE32(header ? 1u << 29 : 0), Bytes(8, 0)});
}

TEST(TagSpan, EachKindOfTagAndItsLength) {
  const struct {
    const char* name;
    Bytes bytes;
    TagKind kind;
    uint64_t length;
  } cases[] = {
      {"ID3v1", Concat({Str("TAG"), Bytes(125, ' ')}), TagKind::ID3v1, 128},
      {"ID3v1's extended block", Concat({Str("TAG+"), Bytes(223, ' ')}), TagKind::ID3v1Extended, 227},
      {"ID3v2.3 of 100 bytes", test::ID3v2Header(3, 0, 100), TagKind::ID3v2, 110},
      {"ID3v2.4 with a footer", test::ID3v2Header(4, 0x10, 100), TagKind::ID3v2, 120},
      {"ID3v2 of an unknown version", test::ID3v2Header(5, 0, 100), TagKind::None, 0},
      {"ID3v2 header cut short", Str("ID3\x03"), TagKind::None, 0},
      {"APE header: the items and footer follow", Ape(500, true), TagKind::Ape, 532},
      {"APE footer alone", Ape(500, false), TagKind::Ape, 32},
      {"Lyrics3 v2", Concat({Str("LYRICSBEGIN"), Str("IND0000210"), Str("000021LYRICS200")}), TagKind::Lyrics3, 36},
      {"Lyrics3 v1", Concat({Str("LYRICSBEGIN"), Str("la la"), Str("LYRICSEND")}), TagKind::Lyrics3, 25},
      {"Lyrics3 whose end is not there", Concat({Str("LYRICSBEGIN"), Str("la la")}), TagKind::Lyrics3, 11},
      {"audio", Bytes{0xFF, 0xFB, 0x90, 0x44}, TagKind::None, 0},
      {"a word that starts like one", Str("TAXI"), TagKind::None, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TagSpan span = SpanOf(c.bytes);
    EXPECT_EQ(span.kind, c.kind);
    EXPECT_EQ(span.bytes, c.length);
  }
  // The mark alone tells a tag cut off at the end of a buffer from audio.
  EXPECT_EQ(TagMarkAt(platform::ByteReader(reinterpret_cast<const uint8_t*>("APET"), 4)), TagKind::Ape);
}

// Tags between the last frame and the end of a file are not damage: an APE
// tag and Lyrics3 in front of the ID3v1 tag, as taggers leave them.
TEST(TagSpan, TagsAtTheEndOfAStreamAreNotCountedAsDamage) {
  Bytes frame = {0xFF, 0xFB, 0x90, 0x44};
  frame.resize(417, 0x11);
  const Bytes stream = Concat({frame, frame, frame, Ape(40, true), Bytes(8, 'i'), Ape(40, false),
                               Concat({Str("LYRICSBEGIN"), Str("IND0000210"), Str("000021LYRICS200")}),
                               Concat({Str("TAG"), Bytes(125, ' ')})});
  MpegFrameSync sync;
  sync.Push(stream.data(), stream.size());
  sync.Finish();
  MpegFrameSync::Frame taken;
  int frames = 0;
  while (sync.Next(taken)) ++frames;
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(sync.SkippedBytes(), 0u);
}

}  // namespace
}  // namespace ortavo::formats
