/*
 * Checks RoundToInt32 against a table of doubles: exact halves go to the even neighbour, values
 * past the int32 range and both infinities clamp to its ends, and NaN of either sign gives 0.
 */
#include "platform/RoundToInt32.h"

#include <gtest/gtest.h>

#include <limits>

namespace ortavo::platform {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RoundToInt32, RoundsHalvesToEvenAndSaturatesAtTheRange) {
  struct Case {
    double in;
    int32_t out;
  };
  // Non-half values round to the nearest integer (-2.6 gives -3), and 2147483646.6 rounds up to
  // 2147483647, which is kMax itself, so it reaches the top without clamping.
  const Case cases[] = {
      {0.0, 0},        {0.4, 0},       {0.5, 0},      {1.5, 2},          {2.5, 2},
      {-0.5, 0},       {-1.5, -2},     {-2.6, -3},    {1234.49, 1234},   {2147483646.6, kMax},
      {2147483648.0, kMax}, {1e300, kMax}, {kInf, kMax}, {-2147483648.0, kMin}, {-2147483649.0, kMin},
      {-1e300, kMin},  {-kInf, kMin},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundToInt32(c.in), c.out) << c.in;
}

TEST(RoundToInt32, NotANumberIsZero) {
  EXPECT_EQ(RoundToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(RoundToInt32(-std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace ortavo::platform
