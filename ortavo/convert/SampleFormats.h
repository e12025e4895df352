#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/WaveFormat.h"

// The sample widths the converter reads and writes. Inside the converter
// samples travel as left-justified signed 32-bit values; these turn stored
// samples into that form and back. Inline: they run once per sample.
namespace ortavo::convert {

// Samples travel between the stages as left-justified signed 32-bit values.
inline int32_t FromContainer(const uint8_t* p, std::size_t bytes) {
  switch (bytes) {
    case 1:  // WAV stores 8-bit samples unsigned, offset by 128
      return static_cast<int32_t>(static_cast<uint32_t>(p[0] ^ 0x80) << 24);
    case 2:
      return static_cast<int32_t>(static_cast<uint32_t>(platform::ReadLE16(p)) << 16);
    case 3:
      return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) |
                                  (static_cast<uint32_t>(p[1]) << 16) |
                                  (static_cast<uint32_t>(p[2]) << 24));
    default:
      return static_cast<int32_t>(platform::ReadLE32(p));
  }
}

// Full scale +-1.0 maps to the 32-bit range, rounding halves away from zero
// and clipping as sox does; NaN becomes silence.
inline int32_t FromReal(double x) {
  constexpr double kScale = 2147483648.0;
  const double d = x * kScale;
  if (std::isnan(d)) return 0;
  if (d < 0) {
    return d <= -kScale - 0.5 ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(d - 0.5);
  }
  return d >= kScale - 0.5 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(d + 0.5);
}

inline int32_t FromFloatContainer(const uint8_t* p, std::size_t bytes) {
  if (bytes == 4) {
    const uint32_t bits = platform::ReadLE32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return FromReal(f);
  }
  const uint64_t bits = static_cast<uint64_t>(platform::ReadLE32(p)) | (static_cast<uint64_t>(platform::ReadLE32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return FromReal(d);
}

// Rounds `samples` left-justified samples to `sampleBytes` bytes each (8 bits
// unsigned, 16 to 32 bits signed, little-endian) at `out`, halves upwards,
// clipping at the top instead of wrapping.
void Quantize(const int32_t* in, std::size_t samples, std::size_t sampleBytes, uint8_t* out);

}  // namespace ortavo::convert
