#include "convert/ChannelMatrix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace ortavo::convert {
namespace {

// Front left, front right, centre, LFE, back left, back right.
constexpr uint32_t k51Mask = 0x3F;

TEST(ChannelMatrix, FivePointOneToStereoWeighsBySpeakerAndCannotClip) {
  const std::vector<double> m = ChannelMatrix(6, 2, k51Mask);
  ASSERT_EQ(m.size(), 12u);
  // Left row: FL, C and BL at -3 dB, the LFE left out, nothing from the right.
  EXPECT_GT(m[0], 0.0);
  EXPECT_EQ(m[1], 0.0);
  EXPECT_NEAR(m[2] / m[0], 0.7071067811865476, 1e-12);
  EXPECT_EQ(m[3], 0.0);
  EXPECT_NEAR(m[4] / m[0], 0.7071067811865476, 1e-12);
  EXPECT_EQ(m[5], 0.0);
  for (int row = 0; row < 2; ++row) {
    double sum = 0;
    for (int i = 0; i < 6; ++i) sum += m[row * 6 + i];
    EXPECT_LE(sum, 1.0 + 1e-12);
  }
  // Without a mask the usual 5.1 layout is taken.
  EXPECT_EQ(ChannelMatrix(6, 2, 0), m);
}

TEST(ChannelMatrix, FoldsOntoFewerChannelsAndCopiesOntoMore) {
  // 5 -> 3: channels 0 and 3 share output 0, 1 and 4 share output 1.
  const std::vector<double> fold = ChannelMatrix(5, 3, 0);
  const std::vector<double> expectedFold = {0.5, 0, 0, 0.5, 0,  //
                                            0, 0.5, 0, 0, 0.5,  //
                                            0, 0, 1, 0, 0};
  EXPECT_EQ(fold, expectedFold);
  // 3 -> 4: the three channels as they are, the fourth silent.
  const std::vector<double> copy = ChannelMatrix(3, 4, 0);
  const std::vector<double> expectedCopy = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(copy, expectedCopy);
}

TEST(ChannelMatrix, MixFramesRoundsHalvesUpAndClips) {
  const std::vector<double> average = {0.5, 0.5};  // 2 -> 1
  const int32_t in[] = {1, 2,                                                              // 1.5 -> 2
                        -1, -2,                                                            // -1.5 -> -1
                        std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()};
  int32_t out[3] = {};
  MixFrames(average, 2, 1, in, 3, out);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], -1);
  EXPECT_EQ(out[2], std::numeric_limits<int32_t>::max());
  const std::vector<double> loud = {2.0};  // 1 -> 1 doubled: clips rather than wraps
  const int32_t low[] = {std::numeric_limits<int32_t>::min()};
  MixFrames(loud, 1, 1, low, 1, out);
  EXPECT_EQ(out[0], std::numeric_limits<int32_t>::min());
}

}  // namespace
}  // namespace ortavo::convert
