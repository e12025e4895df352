/*
 * Finds the "Xing" or "Info" mark at the offset set by the frame's version and channel mode. It
 * then reads the flags word and, in order, each optional field those flags announce. Bytes missing
 * past the frame's end read as zeros rather than failing.
 */
#include "formats/XingHeader.h"

#include <cstring>

#include "formats/MpegHeader.h"

namespace ortavo::formats {

using platform::ByteReader;

namespace {

uint32_t BigEndian32OrZeros(const ByteReader& bytes, std::size_t at) {
  uint32_t value = 0;
  // A missing byte still shifts in as 0, so the bytes AB CD alone read as 0xABCD0000.
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes.U8At(at + i).value_or(0);
  return value;
}

}  // namespace

XingFields ReadXingFields(const ByteReader& frame, std::size_t mark) {
  XingFields fields;
  std::size_t at = mark + kXingFlagsAt;
  const auto next32 = [&] {
    const uint32_t value = BigEndian32OrZeros(frame, at);
    at += 4;
    return value;
  };
  fields.flags = next32();
  // Fields are packed, and each present one advances `at`, so with the frames flag clear the byte
  // count sits at the first field's offset.
  if (fields.flags & kXingHasFrames) fields.frames = next32();
  if (fields.flags & kXingHasBytes) fields.bytes = next32();
  if (fields.flags & kXingHasToc) {
    for (std::size_t i = 0; i < kXingTocEntries; ++i) {
      const std::optional<uint8_t> entry = frame.U8At(at + i);
      if (!entry) break;
      fields.toc[i] = *entry;
    }
  }
  return fields;
}

std::optional<std::size_t> StandardXingMarkOffset(const ByteReader& frame) {
  if (!frame.Has(0, kFrameHeaderSize)) return std::nullopt;
  const std::size_t at = kFrameHeaderSize + SideInfoBytes(ParseHeader(frame.data(), frame.size(), 0));
  if (!frame.Has(at, 4)) return std::nullopt;
  if (std::memcmp(frame.data() + at, "Xing", 4) != 0 && std::memcmp(frame.data() + at, "Info", 4) != 0)
    return std::nullopt;
  return at;
}

}  // namespace ortavo::formats
