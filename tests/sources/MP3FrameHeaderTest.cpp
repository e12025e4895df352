/*
 * Unit tests for the MPEG audio frame-header and "Xing" header readers. Four raw bytes go through
 * ParseHeader via the Header helper, and the resulting MP3FrameHeader is checked field by field
 * and through the derived-value functions (validity, bit rate, sample rate, layer, samples per
 * frame, frame length, channels) against tables of expected values. ParseHeader is also driven at
 * offsets near and past the end of its buffer. The Xing tests build frames with XingFrame and a
 * non-zero Toc, then check that ReadXingHeader finds the first exact mark and reads only flagged
 * fields that are present, leaving the rest zero.
 */
#include "sources/MP3FrameHeader.h"

#include <gtest/gtest.h>

#include <vector>

namespace ortavo::sources {
namespace {

// Parses at offset 0 of an exactly four-byte buffer, so every byte pattern yields a decoded header
// even when its sync bits are wrong; whether it is a header is left to IsValidHeader.
MP3FrameHeader Header(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  const uint8_t bytes[4] = {b0, b1, b2, b3};
  return ParseHeader(bytes, sizeof bytes, 0);
}

TEST(MP3FrameHeader, DecodesEveryFieldOfAnMpeg1LayerIIIHeader) {
  // Byte 0xFB holds version bits 11 (MPEG-1), layer bits 01 (Layer III) and protection bit 1; 0x90
  // gives bit-rate index 9 and sample-rate index 0; 0x64 splits into channel mode 01, mode
  // extension 10 and original bit 1.
  const MP3FrameHeader h = Header(0xFF, 0xFB, 0x90, 0x64);
  EXPECT_EQ(h.Version, kVersionMpeg1);
  EXPECT_EQ(h.Layer, kLayerBitsIII);
  EXPECT_EQ(h.Protection, 1);
  EXPECT_EQ(h.BitrateIndex, 9);
  EXPECT_EQ(h.SampleRateIndex, 0);
  EXPECT_EQ(h.Padding, 0);
  EXPECT_EQ(h.Private, 0);
  EXPECT_EQ(h.ChannelMode, 1);
  EXPECT_EQ(h.ModeExtension, 2);
  EXPECT_EQ(h.Copyright, 0);
  EXPECT_EQ(h.Original, 1);
  EXPECT_EQ(h.Emphasis, 0);
  EXPECT_TRUE(IsValidHeader(h));
  EXPECT_EQ(LayerNumber(h), 3);
  EXPECT_EQ(ChannelCount(h), 2);

  // Every single-bit field set at once, and the rest clear.
  const MP3FrameHeader bits = Header(0xFF, 0xE1, 0x03, 0x3F);
  // Byte 0xE1 leaves the version and layer bits at 00, read as MPEG-2.5 and layer value 0; this
  // header is used only for its field values and is not passed to IsValidHeader.
  EXPECT_EQ(bits.Version, kVersionMpeg25);
  EXPECT_EQ(bits.Layer, 0);
  EXPECT_EQ(bits.Protection, 1);
  EXPECT_EQ(bits.Padding, 1);
  EXPECT_EQ(bits.Private, 1);
  EXPECT_EQ(bits.ChannelMode, 0);
  EXPECT_EQ(bits.ModeExtension, 3);
  EXPECT_EQ(bits.Copyright, 1);
  EXPECT_EQ(bits.Original, 1);
  EXPECT_EQ(bits.Emphasis, 3);
}

// One row of expected derived values, in the order the loop below checks them; `length` is the
// frame length in bytes and `rate` is in Hz.
struct DerivedCase {
  const char* what;
  uint8_t bytes[4];
  bool valid;
  int32_t kbps, rate, layer, samples, length;
  int16_t channels;
};

TEST(MP3FrameHeader, DerivedValuesFollowTheStandardTables) {
  // Frame lengths round down: 144 × 128,000 / 44,100 = 417.96 gives 417, and padding adds one byte
  // (418). For Layer I, 12 × 32,000 / 44,100 = 8.7 gives 8 four-byte slots (32), and padding adds
  // a slot (36). The sync rows expect the same values as the valid 128k row, since only
  // IsValidHeader looks at the sync bits.
  const DerivedCase cases[] = {
      {"MPEG-1 L3 128k 44.1k", {0xFF, 0xFB, 0x90, 0x64}, true, 128, 44100, 3, 1152, 417, 2},
      {"same, padded", {0xFF, 0xFB, 0x92, 0x64}, true, 128, 44100, 3, 1152, 418, 2},
      {"MPEG-1 L3 320k 48k mono", {0xFF, 0xFB, 0xE4, 0xC0}, true, 320, 48000, 3, 1152, 960, 1},
      {"MPEG-1 L3 32k 32k", {0xFF, 0xFB, 0x18, 0x00}, true, 32, 32000, 3, 1152, 144, 2},
      {"MPEG-2 L3 64k 22.05k", {0xFF, 0xF3, 0x80, 0x44}, true, 64, 22050, 3, 576, 208, 2},
      {"MPEG-2 L3 160k 24k", {0xFF, 0xF3, 0xE4, 0x00}, true, 160, 24000, 3, 576, 480, 2},
      {"MPEG-2.5 L3 8k 8k", {0xFF, 0xE3, 0x18, 0xC0}, true, 8, 8000, 3, 576, 72, 1},
      {"MPEG-2.5 L3 64k 11.025k padded", {0xFF, 0xE3, 0x82, 0x00}, true, 64, 11025, 3, 576, 418, 2},
      {"MPEG-1 L2 384k 48k", {0xFF, 0xFD, 0xE4, 0x00}, true, 384, 48000, 2, 1152, 1152, 2},
      {"MPEG-1 L2 192k 44.1k", {0xFF, 0xFD, 0xA0, 0x00}, true, 192, 44100, 2, 1152, 626, 2},
      {"MPEG-2 L2 160k 16k", {0xFF, 0xF5, 0xE8, 0x00}, true, 160, 16000, 2, 1152, 1440, 2},
      {"MPEG-1 L1 32k 44.1k", {0xFF, 0xFF, 0x10, 0x00}, true, 32, 44100, 1, 384, 32, 2},
      {"MPEG-1 L1 32k 44.1k padded", {0xFF, 0xFF, 0x12, 0x00}, true, 32, 44100, 1, 384, 36, 2},
      {"MPEG-1 L1 448k 32k", {0xFF, 0xFF, 0xE8, 0x00}, true, 448, 32000, 1, 384, 672, 2},
      {"MPEG-2 L1 256k 22.05k", {0xFF, 0xF7, 0xE0, 0x00}, true, 256, 22050, 1, 384, 556, 2},
      {"free format", {0xFF, 0xFB, 0x00, 0x64}, true, 0, 44100, 3, 1152, 0, 2},
      {"reserved version", {0xFF, 0xEA, 0x90, 0x64}, false, 0, 0, 3, 0, 0, 2},
      {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}, false, 0, 44100, 0, 0, 0, 2},
      {"bit-rate index 15", {0xFF, 0xFB, 0xF0, 0x64}, false, 0, 44100, 3, 1152, 0, 2},
      {"sample-rate index 3", {0xFF, 0xFB, 0x9C, 0x64}, false, 128, 0, 3, 1152, 0, 2},
      {"sync incomplete", {0xFF, 0x7B, 0x90, 0x64}, false, 128, 44100, 3, 1152, 417, 2},
      {"first sync byte wrong", {0xFE, 0xFB, 0x90, 0x64}, false, 128, 44100, 3, 1152, 417, 2},
      {"all zero", {0, 0, 0, 0}, false, 0, 11025, 0, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MP3FrameHeader h = Header(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]);
    EXPECT_EQ(IsValidHeader(h), c.valid);
    EXPECT_EQ(FrameBitrate(h), c.kbps);
    EXPECT_EQ(FrameSampleRate(h), c.rate);
    EXPECT_EQ(LayerNumber(h), c.layer);
    EXPECT_EQ(SamplesPerFrame(h), c.samples);
    EXPECT_EQ(FrameLength(h), c.length);
    EXPECT_EQ(ChannelCount(h), c.channels);
  }
}

// Byte 1 picks version and layer; the bit-rate index goes in the top nibble of byte 2 with
// sample-rate index 0. MPEG-2 Layer II and III share one row, and MPEG-2.5 uses the MPEG-2 rows.
// Index 15 is covered by the derived-values table instead.
TEST(MP3FrameHeader, BitrateRowsMatchTheStandardAtEveryIndex) {
  struct Row {
    uint8_t byte1;
    int32_t kbps[15];
  };
  const Row rows[] = {
      {0xFF, {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}},  // MPEG-1 L1
      {0xFD, {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}},     // MPEG-1 L2
      {0xFB, {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},      // MPEG-1 L3
      {0xF7, {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}},     // MPEG-2 L1
      {0xF5, {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},          // MPEG-2 L2
      {0xF3, {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},          // MPEG-2 L3
      {0xE7, {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}},     // MPEG-2.5 L1
      {0xE3, {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},          // MPEG-2.5 L3
  };
  for (const auto& row : rows) {
    for (int index = 0; index < 15; ++index) {
      SCOPED_TRACE(testing::Message() << std::hex << int(row.byte1) << " index " << std::dec << index);
      EXPECT_EQ(FrameBitrate(Header(0xFF, row.byte1, static_cast<uint8_t>(index << 4), 0)),
                row.kbps[index]);
    }
  }
}

// Byte 2 is 0x90 (bit-rate index 9) with the sample-rate index shifted into bits 3–2. Index 3 is
// reserved and gives 0, as does every index of the reserved version (byte 1 0xEB, version bits
// 01).
TEST(MP3FrameHeader, SampleRatesByVersionAndIndex) {
  const struct {
    uint8_t byte1;
    int32_t rates[4];
  } rows[] = {
      {0xFB, {44100, 48000, 32000, 0}},
      {0xF3, {22050, 24000, 16000, 0}},
      {0xE3, {11025, 12000, 8000, 0}},
      {0xEB, {0, 0, 0, 0}},  // reserved version
  };
  for (const auto& row : rows) {
    for (int index = 0; index < 4; ++index) {
      EXPECT_EQ(FrameSampleRate(Header(0xFF, row.byte1, static_cast<uint8_t>(0x90 | index << 2), 0)),
                row.rates[index]);
    }
  }
}

TEST(MP3FrameHeader, ParseReadsAtStartAndNeverPastTheEnd) {
  const uint8_t bytes[] = {0x00, 0x11, 0xFF, 0xFB, 0x90, 0x64};
  // Offset 2 reads bytes 2 to 5, so the two leading bytes are ignored and the fourth byte read is
  // 0x64.
  EXPECT_TRUE(IsValidHeader(ParseHeader(bytes, sizeof bytes, 2)));
  EXPECT_EQ(ParseHeader(bytes, sizeof bytes, 2).Bytes[3], 0x64);
  // A header cut short by the end of the buffer is not a header.
  for (std::size_t size = 0; size < 6; ++size) {
    // With the header starting at 2, any buffer shorter than 6 bytes cannot hold it; the result is
    // a zeroed header, not a partial read.
    const MP3FrameHeader cut = ParseHeader(bytes, size, 2);
    EXPECT_FALSE(IsValidHeader(cut)) << size;
    EXPECT_EQ(cut.Bytes[0], 0) << size;
  }
  // An offset of 7 lies beyond the 6-byte buffer, and a null buffer is rejected even with a size
  // of 4.
  EXPECT_FALSE(IsValidHeader(ParseHeader(bytes, sizeof bytes, 7)));
  EXPECT_FALSE(IsValidHeader(ParseHeader(nullptr, 4, 0)));
}

TEST(MP3FrameHeader, SwapBytes32ReversesByteOrder) {
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  EXPECT_EQ(SwapBytes32(0xFF000000u), 0x000000FFu);
  // Swapping twice must give back the original value.
  EXPECT_EQ(SwapBytes32(SwapBytes32(0xDEADBEEFu)), 0xDEADBEEFu);
}

// A frame's bytes: `lead` zero bytes, then "Xing" and the given fields.
std::vector<uint8_t> XingFrame(std::size_t lead, const std::vector<uint8_t>& fields, const char* mark = "Xing") {
  // The mark is copied as exactly four chars, without its terminator, so the fields follow it
  // directly.
  std::vector<uint8_t> frame(lead, 0);
  frame.insert(frame.end(), mark, mark + 4);
  frame.insert(frame.end(), fields.begin(), fields.end());
  return frame;
}

std::vector<uint8_t> Toc() {
  std::vector<uint8_t> toc(100);
  // Entries run from 1 (i = 0) to 253 (i = 99) and are never 0, so an entry that was read can be
  // told apart from the zero-filled default.
  for (int i = 0; i < 100; ++i) toc[i] = static_cast<uint8_t>(i * 255 / 100 + 1);
  return toc;
}

TEST(MP3FrameHeader, XingWithEveryFieldReadsThemInOrder) {
  std::vector<uint8_t> fields = {0x00, 0x00, 0x00, 0x0F,   // flags: frames, bytes, TOC, scale
                                 0x00, 0x00, 0x27, 0x10,   // 10,000 frames
                                 0x00, 0x3D, 0x09, 0x00};  // 4,000,000 bytes
  const std::vector<uint8_t> toc = Toc();
  fields.insert(fields.end(), toc.begin(), toc.end());
  fields.insert(fields.end(), {0x00, 0x00, 0x00, 0x64});  // scale, not read
  // 36 leading bytes put the mark away from the start, so ReadXingHeader has to search for it
  // rather than expect it at offset 0.
  const std::vector<uint8_t> frame = XingFrame(36, fields);

  const XingHeader x = ReadXingHeader(frame.data(), frame.size());
  EXPECT_TRUE(x.Found);
  EXPECT_EQ(x.Flags, 15);
  EXPECT_EQ(x.Frames, 10000);
  EXPECT_EQ(x.Bytes, 4000000);
  EXPECT_TRUE(std::equal(toc.begin(), toc.end(), x.TOC.begin()));
}

TEST(MP3FrameHeader, XingReadsOnlyAnnouncedFields) {
  // Flags 2 announce only the byte count, so the four bytes after the flags are the byte count and
  // the trailing 0x11223344 is not read as a table.
  const std::vector<uint8_t> frame =
      XingFrame(21, {0x00, 0x00, 0x00, 0x02, 0x00, 0x3D, 0x09, 0x00, 0x11, 0x22, 0x33, 0x44});
  const XingHeader x = ReadXingHeader(frame.data(), frame.size());
  EXPECT_TRUE(x.Found);
  EXPECT_EQ(x.Flags, 2);
  EXPECT_EQ(x.Frames, 0);
  EXPECT_EQ(x.Bytes, 4000000);
  EXPECT_EQ(x.TOC, (std::array<uint8_t, 100>{}));

  // Flags 1: 0x00000100 is 256 frames, and the following 9s are ignored because no byte count is
  // announced.
  const std::vector<uint8_t> framesOnly = XingFrame(0, {0, 0, 0, 1, 0, 0, 1, 0, 9, 9, 9, 9});
  const XingHeader f = ReadXingHeader(framesOnly.data(), framesOnly.size());
  EXPECT_EQ(f.Frames, 256);
  EXPECT_EQ(f.Bytes, 0);
}

TEST(MP3FrameHeader, XingMarkIsExactAndTheFirstOneCounts) {
  const std::vector<uint8_t> lower = XingFrame(10, {0, 0, 0, 1, 0, 0, 0, 5}, "xing");
  // Matching is case-sensitive: "xing" is not found, and flags and frames stay at zero.
  const XingHeader none = ReadXingHeader(lower.data(), lower.size());
  EXPECT_FALSE(none.Found);
  EXPECT_EQ(none.Flags, 0);
  EXPECT_EQ(none.Frames, 0);
  EXPECT_FALSE(ReadXingHeader(lower.data(), 0).Found);
  EXPECT_FALSE(ReadXingHeader(nullptr, 100).Found);

  // "Info" (lame's CBR header) is not a "Xing" header.
  const std::vector<uint8_t> info = XingFrame(10, {0, 0, 0, 1, 0, 0, 0, 5}, "Info");
  EXPECT_FALSE(ReadXingHeader(info.data(), info.size()).Found);

  std::vector<uint8_t> two = XingFrame(3, {0, 0, 0, 1, 0, 0, 0, 7});
  const std::vector<uint8_t> second = XingFrame(0, {0, 0, 0, 1, 0, 0, 0, 9});
  two.insert(two.end(), second.begin(), second.end());
  // The first frame carries count 7 behind 3 lead bytes and the appended one carries 9; only the
  // first mark is read.
  EXPECT_EQ(ReadXingHeader(two.data(), two.size()).Frames, 7);
}

TEST(MP3FrameHeader, XingFieldsPastTheFrameReadAsZero) {
  // Flags announce frames, bytes and a table, but the frame ends two bytes
  // into the frame count.
  const std::vector<uint8_t> cut = XingFrame(5, {0x00, 0x00, 0x00, 0x07, 0x12, 0x34});
  const XingHeader x = ReadXingHeader(cut.data(), cut.size());
  EXPECT_TRUE(x.Found);
  EXPECT_EQ(x.Flags, 7);
  // Only 0x12 and 0x34 of the four-byte big-endian frame count exist. The two missing low bytes
  // read as zero, giving 0x12340000, and the byte count and table lie wholly past the end.
  EXPECT_EQ(x.Frames, 0x12340000);
  EXPECT_EQ(x.Bytes, 0);
  EXPECT_EQ(x.TOC, (std::array<uint8_t, 100>{}));

  // A table cut short keeps the entries that exist.
  std::vector<uint8_t> fields = {0, 0, 0, 4};
  const std::vector<uint8_t> toc = Toc();
  // Flags 4 announce only the table, which follows the flags directly; only its first 30 entries
  // are written.
  fields.insert(fields.end(), toc.begin(), toc.begin() + 30);
  const std::vector<uint8_t> partial = XingFrame(0, fields);
  const XingHeader p = ReadXingHeader(partial.data(), partial.size());
  EXPECT_TRUE(std::equal(toc.begin(), toc.begin() + 30, p.TOC.begin()));
  EXPECT_EQ(p.TOC[30], 0);
  EXPECT_EQ(p.TOC[99], 0);

  // The mark as the very last bytes: flags read as zero.
  const std::vector<uint8_t> markOnly = XingFrame(2, {});
  // With the mark as the last four bytes, even the flags lie past the end, yet the header still
  // counts as found.
  const XingHeader m = ReadXingHeader(markOnly.data(), markOnly.size());
  EXPECT_TRUE(m.Found);
  EXPECT_EQ(m.Flags, 0);
}

}  // namespace
}  // namespace ortavo::sources
