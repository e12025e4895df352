#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/ByteReader.h"

// The "Xing"/"Info" header that VBR encoders write into a file's first
// frame, and LAME's extension behind it (the "Mp3 Info Tag rev 1" layout):
// the one reading of it that the MP3 source and the MP3 writer share. Pure
// computation on bytes; offsets count from the mark's first byte.
namespace ortavo::formats {

// Flags: which optional fields follow the flags word, in this order.
inline constexpr uint32_t kXingHasFrames = 1;
inline constexpr uint32_t kXingHasBytes = 2;
inline constexpr uint32_t kXingHasToc = 4;
inline constexpr std::size_t kXingFlagsAt = 4;
inline constexpr std::size_t kXingTocEntries = 100;

// LAME writes every optional field, so its extension's fields sit at fixed
// offsets.
inline constexpr std::size_t kLameFramesAt = 8;
inline constexpr std::size_t kLameBytesAt = 12;
inline constexpr std::size_t kLameTocAt = 16;
inline constexpr std::size_t kLameVersionAt = 120;
inline constexpr std::size_t kLameDelayPaddingAt = 141;  // 12 bits delay, 12 bits padding
inline constexpr std::size_t kLameMusicLengthAt = 148;
inline constexpr std::size_t kLameMusicCRCAt = 152;
inline constexpr std::size_t kLameTagCRCAt = 154;
inline constexpr std::size_t kLameInfoEnd = 156;

// The fields behind a mark: the flags word, then each field its flag
// announces. A 4-byte field that runs past the bytes reads the missing bytes
// as zero, and table entries past them stay zero, as a frame read past the
// end of its file does.
struct XingFields {
  uint32_t flags = 0;
  uint32_t frames = 0;
  uint32_t bytes = 0;
  std::array<uint8_t, kXingTocEntries> toc{};
};
XingFields ReadXingFields(const platform::ByteReader& frame, std::size_t mark);

// Where an encoder puts the "Xing" or "Info" mark: behind the header and the
// side information of the frame's version and channel mode. std::nullopt
// when neither mark is there.
std::optional<std::size_t> StandardXingMarkOffset(const platform::ByteReader& frame);

}  // namespace ortavo::formats
