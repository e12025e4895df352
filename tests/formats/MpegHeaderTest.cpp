#include "formats/MpegHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

// The header fields, bit rates, rates and lengths are checked through the MP3
// source's names (MP3FrameHeaderTest); here what only the frame syncs read:
// where a Layer III frame's side information lies and where its main data
// begins, and how short a free-format frame can be.
namespace ortavo::formats {
namespace {

TEST(MpegHeader, MainDataBeginIsReadFromTheSideInformation) {
  const struct {
    const char* name;
    std::vector<uint8_t> frame;
    std::size_t sideInfoAt;
    std::size_t sideInfoBytes;
    std::optional<uint32_t> mainDataBegin;
  } cases[] = {
      // MPEG-1 joint stereo, no CRC: nine bits, 0x8F then the top bit of 0x80.
      {"MPEG-1 stereo", {0xFF, 0xFB, 0x90, 0x44, 0x8F, 0x80}, 4, 32, 0x11F},
      // The same with a CRC (protection bit clear): the side information is
      // two bytes further on.
      {"MPEG-1 with CRC", {0xFF, 0xFA, 0x90, 0x44, 0xAB, 0xCD, 0x00, 0x80}, 6, 32, 1},
      {"MPEG-1 mono", {0xFF, 0xFB, 0x90, 0xC4, 0xFF, 0xFF}, 4, 17, 511},
      // MPEG-2 at 22.05 kHz: eight bits.
      {"MPEG-2 stereo", {0xFF, 0xF3, 0x90, 0x44, 0xFF, 0xFF}, 4, 17, 255},
      {"MPEG-2.5 mono", {0xFF, 0xE3, 0x90, 0xC4, 0x2A, 0x00}, 4, 9, 42},
      {"Layer II", {0xFF, 0xFD, 0x90, 0x44, 0xFF, 0xFF}, 4, 32, std::nullopt},
      {"side information cut off", {0xFF, 0xFB, 0x90, 0x44, 0x8F}, 4, 32, std::nullopt},
      {"no header", {0x00, 0xFB, 0x90, 0x44, 0x8F, 0x80}, 4, 32, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MpegHeader h = ParseHeader(c.frame.data(), c.frame.size(), 0);
    EXPECT_EQ(SideInfoOffset(h), c.sideInfoAt);
    EXPECT_EQ(SideInfoBytes(h), c.sideInfoBytes);
    EXPECT_EQ(MainDataBegin(c.frame.data(), c.frame.size()), c.mainDataBegin);
  }
}

// The length at the lowest bit rate of the version and layer, padding left
// out, and always more than header, CRC and side information together.
TEST(MpegHeader, ShortestFreeFormatFrameIsTheLowestBitRates) {
  const struct {
    const char* name;
    std::vector<uint8_t> header;
    int32_t shortest;
  } cases[] = {
      // 144,000 x 32 / 44,100, the fraction dropped.
      {"MPEG-1 Layer III 44.1 kHz, padded", {0xFF, 0xFB, 0x02, 0x00}, 104},
      {"MPEG-1 Layer III 48 kHz", {0xFF, 0xFB, 0x04, 0x00}, 96},
      // 72,000 x 8 / 24,000: the shortest of all, above 4 + 2 + 17 bytes.
      {"MPEG-2 Layer III 24 kHz with CRC", {0xFF, 0xF2, 0x04, 0x00}, 24},
      {"MPEG-2 Layer III 16 kHz", {0xFF, 0xF3, 0x08, 0x00}, 36},
      {"MPEG-2.5 Layer III 8 kHz mono", {0xFF, 0xE3, 0x08, 0xC0}, 72},
      // (12,000 x 32 / 48,000) x 4.
      {"MPEG-1 Layer I 48 kHz", {0xFF, 0xFF, 0x04, 0x00}, 32},
      {"MPEG-1 Layer II 32 kHz", {0xFF, 0xFD, 0x08, 0x00}, 144},
      {"not a header", {0xFF, 0x7B, 0x00, 0x00}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MinFreeFormatFrameLength(ParseHeader(c.header.data(), c.header.size(), 0)), c.shortest);
  }
}

}  // namespace
}  // namespace ortavo::formats
