#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace ortavo::platform {

// A real number as a 32-bit value, halves to even (the default rounding mode,
// as C's lrint). Times and rates are stored as signed 32-bit values; those
// computed from a damaged file (a huge "Xing" frame count, a tiny byte rate)
// saturate instead of overflowing, since converting such a double is
// undefined. NaN, a time that cannot be computed at all, becomes 0, the
// value a stream reports when it knows no time.
inline int32_t RoundToInt32(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::nearbyint(x);
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(r);
}

}  // namespace ortavo::platform
