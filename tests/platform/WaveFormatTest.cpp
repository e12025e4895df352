/*
 * Tests reading a WAVE fmt record from bytes. ParseWaveFormat reads the 18-byte WAVEFORMATEX field
 * by field and fails when fewer bytes are given. ParseFmtChunk takes chunks of 16 bytes or more:
 * it keeps the raw record, padded up to 18 bytes and cut off at 18 plus the largest cbSize,
 * alongside the parsed format.
 */
#include "platform/WaveFormat.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ByteBuilders.h"

namespace ortavo::platform {
namespace {

using test::Bytes;
using test::Concat;

ByteReader View(const Bytes& bytes) { return ByteReader(bytes.data(), bytes.size()); }

// WAVEFORMATEX of 16-bit stereo PCM at 44.1 kHz, cbSize 0.
const Bytes kPcm18 = {0x01, 0x00,              // wFormatTag PCM
                      0x02, 0x00,              // nChannels
                      0x44, 0xAC, 0x00, 0x00,  // nSamplesPerSec 44100
                      0x10, 0xB1, 0x02, 0x00,  // nAvgBytesPerSec 176400
                      0x04, 0x00,              // nBlockAlign
                      0x10, 0x00,              // wBitsPerSample
                      0x00, 0x00};             // cbSize

TEST(WaveFormat, ParseWaveFormatReadsEveryField) {
  const std::optional<WAVEFORMATEX> f = ParseWaveFormat(View(kPcm18));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f->nChannels, 2);
  EXPECT_EQ(f->nSamplesPerSec, 44100u);
  EXPECT_EQ(f->nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f->nBlockAlign, 4);
  EXPECT_EQ(f->wBitsPerSample, 16);
  EXPECT_EQ(f->cbSize, 0);
  // Seventeen bytes, one short of cbSize, are refused here, while ParseFmtChunk below accepts a
  // 17-byte chunk.
  EXPECT_FALSE(ParseWaveFormat(View(Bytes(kPcm18.begin(), kPcm18.begin() + 17))));
}

TEST(WaveFormat, FmtChunkLengths) {
  struct Case {
    const char* name;
    size_t chunkBytes;
    bool parsed;
    size_t recordBytes;
  };
  const Case cases[] = {
      {"too short for a record", 15, false, 0},
      {"old PCM record without cbSize", 16, true, 18},
      {"cbSize cut in half", 17, true, 18},
      {"WAVEFORMATEX", 18, true, 18},
      {"with extra bytes", 50, true, 50},
      {"the most cbSize can describe", 18 + 0xFFFF, true, 18 + 0xFFFF},
      {"bytes past it are dropped", 18 + 0xFFFF + 7, true, 18 + 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Longer cases pad kPcm18 with filler bytes, and resize cuts the shorter ones: chunkBytes 16
    // leaves kPcm18's first 16 bytes, with no cbSize.
    Bytes chunk = Concat({kPcm18, Bytes(c.chunkBytes > 18 ? c.chunkBytes - 18 : 0, 0xAB)});
    chunk.resize(c.chunkBytes);
    const std::optional<FmtChunk> fmt = ParseFmtChunk(View(chunk));
    ASSERT_EQ(fmt.has_value(), c.parsed);
    if (!fmt) continue;
    // A 16- or 17-byte chunk grows to 18. 18 + 0xFFFF + 7 is cut to 18 + 0xFFFF, which is 65553.
    EXPECT_EQ(fmt->record.size(), c.recordBytes);
    // Only the first 16 bytes are compared, because they are the only ones every accepted chunk
    // holds.
    EXPECT_TRUE(std::equal(fmt->record.begin(), fmt->record.begin() + 16, chunk.begin()));
    // The bytes a short chunk lacks read as zero: a cbSize of 0.
    EXPECT_EQ(fmt->format.cbSize, 0);
    EXPECT_EQ(fmt->format.nSamplesPerSec, 44100u);
  }
}

}  // namespace
}  // namespace ortavo::platform
