#include "platform/MpegHeader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

// The header fields, bit rates, rates and lengths are checked through the MP3
// source's names (MP3FrameHeaderTest); here what only the frame sync reads:
// where a Layer III frame's side information lies and where its main data
// begins.
namespace ortavo::platform {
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

}  // namespace
}  // namespace ortavo::platform
