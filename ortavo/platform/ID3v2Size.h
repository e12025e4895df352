#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/ByteReader.h"

// The sizes an ID3v2 tag declares: the one reading of them that the tag
// reader and writer, the MPEG frame sync and the encoder library share. Inline
// so that the encoder library, loaded beside the core rather than linked to
// it, reads them the same way.
namespace ortavo::platform {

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

}  // namespace ortavo::platform
