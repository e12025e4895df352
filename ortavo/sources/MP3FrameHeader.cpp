#include "sources/MP3FrameHeader.h"

#include <algorithm>
#include <optional>

#include "platform/ByteReader.h"

namespace ortavo::sources {

namespace {

constexpr std::array<char, 4> kXingMark{'X', 'i', 'n', 'g'};

// Four bytes read as a big-endian number; bytes past the end count as zero,
// so a "Xing" header cut short by the end of its frame keeps what it has.
uint32_t BigEndian32OrZeros(const platform::ByteReader& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes.U8At(at + i).value_or(0);
  return value;
}

}  // namespace

uint32_t SwapBytes32(uint32_t n) {
  return ((n & 0x000000FFu) << 24) | ((n & 0x0000FF00u) << 8) | ((n & 0x00FF0000u) >> 8) |
         ((n & 0xFF000000u) >> 24);
}

XingHeader ReadXingHeader(const uint8_t* frame, std::size_t size) {
  XingHeader xing;
  const platform::ByteReader bytes(frame, size);
  const uint8_t* begin = bytes.data();
  const uint8_t* end = begin + bytes.size();
  const uint8_t* mark = std::search(begin, end, kXingMark.begin(), kXingMark.end(),
                                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  if (begin == nullptr || mark == end) return xing;

  std::size_t at = static_cast<std::size_t>(mark - begin) + kXingMark.size();
  auto next32 = [&]() {
    const auto value = static_cast<int32_t>(BigEndian32OrZeros(bytes, at));
    at += 4;
    return value;
  };
  xing.Flags = next32();
  if (xing.Flags & kXingFrames) xing.Frames = next32();
  if (xing.Flags & kXingBytes) xing.Bytes = next32();
  if (xing.Flags & kXingTOC) {
    for (std::size_t i = 0; i < kXingTOCSize; ++i) {
      const std::optional<uint8_t> entry = bytes.U8At(at + i);
      if (!entry) break;
      xing.TOC[i] = *entry;
    }
  }
  xing.Found = true;
  return xing;
}

}  // namespace ortavo::sources
