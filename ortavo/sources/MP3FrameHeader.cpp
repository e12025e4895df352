/*
 * Finds the first "Xing" mark in an MPEG frame's bytes and copies the fields that
 * formats::ReadXingFields decodes at that offset into the source's XingHeader, setting Found only
 * when a mark exists; also reverses a 32-bit word's byte order.
 */
#include "sources/MP3FrameHeader.h"

#include <algorithm>
#include <optional>

#include "formats/XingHeader.h"
#include "platform/ByteReader.h"

namespace ortavo::sources {

namespace {

constexpr std::array<char, 4> kXingMark{'X', 'i', 'n', 'g'};

}  // namespace

uint32_t SwapBytes32(uint32_t n) {
  // For example, 0x11223344 becomes 0x44332211.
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
  // Without a mark the header stays all zero, Found false.
  if (begin == nullptr || mark == end) return xing;
  // The mark's offset from the frame's start, e.g. 36, tells the field reader where to begin.
  const formats::XingFields fields = formats::ReadXingFields(bytes, static_cast<std::size_t>(mark - begin));
  xing.Flags = static_cast<int32_t>(fields.flags);
  xing.Frames = static_cast<int32_t>(fields.frames);
  xing.Bytes = static_cast<int32_t>(fields.bytes);
  xing.TOC = fields.toc;
  xing.Found = true;
  return xing;
}

}  // namespace ortavo::sources
