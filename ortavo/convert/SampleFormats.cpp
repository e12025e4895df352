/*
 * Writes the converter's left-justified 32-bit samples out at the destination width, rounding and
 * clipping through Narrow for the narrower widths.
 */
#include "convert/SampleFormats.h"

namespace ortavo::convert {

using platform::WriteLE16;
using platform::WriteLE32;

namespace {

// Rounds a left-justified sample to `bits` bits, halves upwards, clipping
// at the top instead of wrapping.
template <int Bits>
int32_t Narrow(int32_t v) {
  constexpr int kShift = 32 - Bits;
  constexpr int32_t kHalf = int32_t{1} << (kShift - 1);
  constexpr int32_t kMax = (int32_t{1} << (Bits - 1)) - 1;
  // Keeps v + kHalf from overflowing; for 16 bits kHalf is 32768, so any v above 2147450879
  // becomes 32767.
  if (v > std::numeric_limits<int32_t>::max() - kHalf) return kMax;
  // Adding half before dropping the low bits rounds halves up: for 16 bits, 0x00018000 gives 2.
  return (v + kHalf) >> kShift;
}

}  // namespace

void Quantize(const int32_t* in, std::size_t samples, std::size_t sampleBytes, uint8_t* out) {
  switch (sampleBytes) {
    case 1:
      // Adding 128 restores WAV's unsigned 8-bit offset, turning -128..127 into 0..255.
      for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(Narrow<8>(in[i]) + 128);
      break;
    case 2:
      for (std::size_t i = 0; i < samples; ++i) {
        WriteLE16(out + 2 * i, static_cast<uint16_t>(Narrow<16>(in[i])));
      }
      break;
    case 3:
      for (std::size_t i = 0; i < samples; ++i) {
        const uint32_t v = static_cast<uint32_t>(Narrow<24>(in[i]));
        out[3 * i] = static_cast<uint8_t>(v);
        out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
      }
      break;
    default:
      // Any other width is written as all 32 bits, with no rounding.
      for (std::size_t i = 0; i < samples; ++i) WriteLE32(out + 4 * i, static_cast<uint32_t>(in[i]));
      break;
  }
}

}  // namespace ortavo::convert
