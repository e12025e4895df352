/*
 * Table-driven tests for the ID3 text and size helpers. BytesToText turns tag bytes in the four
 * ID3 text encodings into UTF-8, TextToBytes writes UTF-8 back as bounded Latin-1, DecodeSizeBytes
 * and EncodeSizeBytes convert four-byte sizes in plain and syncsafe form, and ClearTagInfo empties
 * a record's texts. Each row runs under SCOPED_TRACE, so a failure names its case.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id3/modID3Tags.h"

namespace ortavo::id3 {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ID3Text, BytesToTextCases) {
  struct Case {
    const char* name;
    Bytes bytes;
    int encoding;
    bool stop;
    std::string text;
  };
  // Encodings 0 to 3 are Latin-1, UTF-16 with an optional byte order mark (little-endian when
  // there is none), UTF-16BE and UTF-8. Line breaks come out as CR LF and a lone CR is dropped.
  // Invalid UTF-8, overlong forms and unpaired surrogates each become U+FFFD (EF BF BD). A
  // trailing odd UTF-16 byte is dropped, and encoding 4 gives empty text.
  const Case cases[] = {
      {"latin-1", {'a', 0xE9, 0xFF}, 0, true, "a\xC3\xA9\xC3\xBF"},
      {"CR dropped, LF doubled", {'a', '\r', 'b', '\n', 'c'}, 0, true, "ab\r\nc"},
      {"stop at zero", {'a', 0, 'b'}, 0, true, "a"},
      {"keep zero", {'a', 0, 'b'}, 0, false, std::string("a\0b", 3)},
      {"utf-8", {0xD0, 0x96, 0xE6, 0x97, 0xA5}, 3, true, "Ж日"},
      {"utf-8 malformed", {'a', 0xC3, 'b', 0xE6, 0x97}, 3, true, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"utf-8 overlong", {0xC0, 0xAF}, 3, true, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"utf-16 LE", {0xFF, 0xFE, 0x16, 0x04, '\n', 0}, 1, true, "Ж\r\n"},
      {"utf-16 BE", {0xFE, 0xFF, 0x04, 0x16, 0, 0, 0, 'x'}, 1, true, "Ж"},
      {"utf-16 no mark", {'o', 0, 'k', 0}, 1, true, "ok"},
      {"utf-16 surrogate pair", {0xFF, 0xFE, 0x34, 0xD8, 0x1E, 0xDD}, 1, true, "𝄞"},
      {"utf-16 lone surrogate", {0xFF, 0xFE, 0x34, 0xD8, 'a', 0}, 1, true, "\xEF\xBF\xBD" "a"},
      {"utf-16 odd byte", {0xFF, 0xFE, 'a', 0, 'b'}, 1, true, "a"},
      {"utf-16BE", {0x04, 0x16, 0x00, 'z'}, 2, true, "Жz"},
      {"unknown encoding", {'a'}, 4, true, ""},
      {"empty", {}, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With stop true the text ends at the first zero unit (a zero pair in UTF-16); with false,
    // embedded zeros are kept.
    EXPECT_EQ(BytesToText(c.bytes.data(), c.bytes.size(), c.encoding, c.stop), c.text);
  }
}

TEST(ID3Text, TextToBytesCases) {
  struct Case {
    std::string text;
    int maxChars;
    bool zero;
    Bytes bytes;
  };
  // A maxChars of 0 or -1 sets no character limit. Each character outside Latin-1 becomes one '?',
  // so the four-byte 𝄞 still costs one byte. With zero set, a terminator is appended and counted
  // in the result.
  const Case cases[] = {
      {"abc", 0, false, {'a', 'b', 'c'}},
      {"abc", 2, false, {'a', 'b'}},
      {"abc", 2, true, {'a', 'b', 0}},
      {"abc", -1, true, {'a', 'b', 'c', 0}},
      {"éЖ𝄞", 0, false, {0xE9, '?', '?'}},
      {"ЖЖЖ", 2, false, {'?', '?'}},
      {"", 0, true, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Prefilled with 0xAA, so the byte just after the returned count shows whether anything was
    // written past it; 16 bytes leave room for that check.
    Bytes out(16, 0xAA);
    const size_t n = TextToBytes(c.text, c.maxChars, out.data(), out.size(), c.zero);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), c.bytes);
    EXPECT_EQ(out[n], 0xAA);  // nothing written behind
  }
  Bytes small(2, 0xAA);
  // The buffer caps the output: six characters into two bytes returns 2, and the terminator is
  // dropped for lack of room.
  EXPECT_EQ(TextToBytes("abcdef", 0, small.data(), small.size(), true), 2u);
  EXPECT_EQ(small, (Bytes{'a', 'b'}));
}

TEST(ID3Text, SizeBytesCases) {
  struct Case {
    Bytes bytes;
    bool syncsafe;
    uint32_t value;
  };
  // Syncsafe keeps seven bits per byte: 00 00 10 00 reads 0x10 << 7 = 2048 syncsafe but 0x1000 =
  // 4096 plain. A syncsafe request whose bytes carry a top bit is read plain, so 00 00 01 80 gives
  // 0x180 = 384.
  const Case cases[] = {
      {{0, 0, 0x10, 0}, true, 2048},
      {{0, 0, 0x10, 0}, false, 4096},
      {{0x7F, 0x7F, 0x7F, 0x7F}, true, 0x0FFFFFFF},
      {{0, 0, 0x01, 0x80}, true, 0x180},  // not syncsafe after all: read plain
      {{0xFF, 0xFF, 0xFF, 0xFF}, false, 0xFFFFFFFF},
      {{0x80, 0, 0, 0}, false, 0x80000000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeSizeBytes(platform::ByteReader(c.bytes.data(), c.bytes.size()), 0, c.syncsafe), c.value);
    // Only rows that are true syncsafe encodings round-trip; the row read plain would re-encode to
    // different bytes.
    if (c.syncsafe && c.value <= kMaxSyncsafe && (c.bytes[3] & 0x80) == 0) {
      Bytes out(4);
      EncodeSizeBytes(c.value, true, out.data());
      EXPECT_EQ(out, c.bytes);
    }
  }
  Bytes out(4);
  EncodeSizeBytes(0x12345678, false, out.data());
  EXPECT_EQ(out, (Bytes{0x12, 0x34, 0x56, 0x78}));
  // 300 = 2 * 128 + 44, so the syncsafe bytes end in 02 and 0x2C.
  EncodeSizeBytes(300, true, out.data());
  EXPECT_EQ(out, (Bytes{0, 0, 0x02, 0x2C}));
}

TEST(ID3Text, ClearTagInfoKeepsNumbers) {
  ID3TagInfo info;
  info.Artist = info.Album = info.Title = info.SongYear = info.Genre = info.Comment = "x";
  info.TrackNr = info.EncodedBy = info.LinkTo = info.Copyright = info.Composer = info.OrigArtist = "x";
  info.TagOffset = 5;
  info.TagSize = 6;
  // All twelve texts must end up empty, while TagOffset and TagSize keep their values.
  ClearTagInfo(info);
  for (const std::string* field : {&info.Artist, &info.Album, &info.Title, &info.SongYear, &info.Genre,
                                   &info.Comment, &info.TrackNr, &info.EncodedBy, &info.LinkTo,
                                   &info.Copyright, &info.Composer, &info.OrigArtist})
    EXPECT_TRUE(field->empty());
  EXPECT_EQ(info.TagOffset, 5);
  EXPECT_EQ(info.TagSize, 6);
}

}  // namespace
}  // namespace ortavo::id3
