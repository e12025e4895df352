#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/ByteReader.h"

// The sizes an ID3v2 tag declares: the one reading and writing of them that
// the tag reader and writer, the MPEG frame sync and the encoder library
// share. Inline so that the encoder library, loaded beside the core rather
// than linked to it, reads them the same way.
namespace ortavo::formats {

using platform::ByteReader;

// The tag header and the ID3v2.4 footer (ID3v2.4 §3.1, §3.4).
inline constexpr std::size_t kID3v2HeaderBytes = 10;
inline constexpr std::size_t kID3v2VersionAt = 3;
inline constexpr std::size_t kID3v2FlagsAt = 5;
inline constexpr std::size_t kID3v2SizeAt = 6;
inline constexpr uint8_t kID3v2FlagFooter = 0x10;

// The 4-byte big-endian size at `offset`, syncsafe (7 bits a byte, ID3v2.4
// §6.2) or plain; std::nullopt when the bytes end first. A syncsafe size with
// a top bit set is not syncsafe and is read as plain.
inline std::optional<uint32_t> DecodeSizeBytes(const ByteReader& bytes, std::size_t offset, bool syncsafe) {
  const std::optional<uint32_t> plain = bytes.U32BEAt(offset);
  if (!plain || !syncsafe || (*plain & 0x80808080u) != 0) return plain;
  return ((*plain >> 24) << 21) | (((*plain >> 16) & 0x7F) << 14) | (((*plain >> 8) & 0x7F) << 7) |
         (*plain & 0x7F);
}

// Writes `value` as the 4-byte big-endian size at `dest`, syncsafe (the tag
// header's and ID3v2.4 frames') or plain (ID3v2.3 frames'). A syncsafe size
// holds 28 bits; the caller keeps within them.
inline void EncodeSizeBytes(uint32_t value, bool syncsafe, uint8_t* dest) {
  const int bits = syncsafe ? 7 : 8;
  const uint32_t mask = syncsafe ? 0x7F : 0xFF;
  for (int i = 0; i < 4; ++i) dest[i] = static_cast<uint8_t>((value >> (bits * (3 - i))) & mask);
}

// Bytes the ID3v2 tag whose header starts `header` occupies: header, body,
// and the footer that only ID3v2.4 has (the flag bit is undefined before);
// 0 when the bytes there do not begin with an "ID3" header.
inline int64_t ID3v2TagSpan(const ByteReader& header) {
  if (!header.Has(0, kID3v2HeaderBytes) || std::memcmp(header.data(), "ID3", 3) != 0) return 0;
  int64_t span = int64_t{*DecodeSizeBytes(header, kID3v2SizeAt, true)} + int64_t{kID3v2HeaderBytes};
  if (*header.U8At(kID3v2VersionAt) > 3 && (*header.U8At(kID3v2FlagsAt) & kID3v2FlagFooter)) {
    span += int64_t{kID3v2HeaderBytes};
  }
  return span;
}

}  // namespace ortavo::formats
