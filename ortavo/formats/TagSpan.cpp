#include "formats/TagSpan.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "formats/ID3v2Size.h"

namespace ortavo::formats {

using platform::ByteReader;

namespace {

bool Starts(const ByteReader& bytes, std::string_view mark) {
  return bytes.Has(0, mark.size()) && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
}

constexpr uint64_t kID3v1Bytes = 128;
constexpr uint64_t kID3v1ExtendedBytes = 227;
// APEv2: a 32-byte header or footer; the size at 12 counts the items and
// the footer, and flag bit 29 (flags at 20) marks a header.
constexpr std::size_t kApeBytes = 32, kApeSizeAt = 12, kApeFlagsAt = 20;
constexpr uint32_t kApeIsHeader = 1u << 29;

}  // namespace

TagKind TagMarkAt(const ByteReader& bytes) {
  if (bytes.size() == 0 || !MayStartTag(bytes.data()[0])) return TagKind::None;
  if (Starts(bytes, "TAG")) return Starts(bytes, "TAG+") ? TagKind::ID3v1Extended : TagKind::ID3v1;
  if (Starts(bytes, "ID3")) return TagKind::ID3v2;
  if (Starts(bytes, "APET")) return TagKind::Ape;
  if (Starts(bytes, "LYRI")) return TagKind::Lyrics3;
  return TagKind::None;
}

TagSpan TagStartingAt(const ByteReader& bytes) {
  switch (TagMarkAt(bytes)) {
    case TagKind::ID3v1:
      return {TagKind::ID3v1, kID3v1Bytes};
    case TagKind::ID3v1Extended:
      return {TagKind::ID3v1Extended, kID3v1ExtendedBytes};
    case TagKind::ID3v2: {
      // ID3v2 §3.1: versions 2 to 4 only.
      const std::optional<uint8_t> major = bytes.U8At(kID3v2VersionAt);
      if (!major || *major < 2 || *major > 4 || !bytes.Has(0, kID3v2HeaderBytes)) return {};
      return {TagKind::ID3v2, static_cast<uint64_t>(ID3v2TagSpan(bytes))};
    }
    case TagKind::Ape: {
      if (!Starts(bytes, "APETAGEX") || !bytes.Has(0, kApeBytes)) return {};
      const uint32_t size = *bytes.U32LEAt(kApeSizeAt);
      const uint32_t flags = *bytes.U32LEAt(kApeFlagsAt);
      // A footer alone ends a tag whose items lie behind it.
      return {TagKind::Ape, (flags & kApeIsHeader) ? kApeBytes + uint64_t{size} : kApeBytes};
    }
    case TagKind::Lyrics3: {
      constexpr std::string_view kBegin = "LYRICSBEGIN";
      if (!Starts(bytes, kBegin)) return {};
      // Lyrics3 v1 ends "LYRICSEND", v2 a six-digit size and "LYRICS200".
      const auto* end = bytes.data() + bytes.size();
      for (const std::string_view mark : {std::string_view("LYRICSEND"), std::string_view("LYRICS200")}) {
        const auto* found = std::search(bytes.data() + kBegin.size(), end, mark.begin(), mark.end());
        if (found != end) return {TagKind::Lyrics3, static_cast<uint64_t>(found - bytes.data()) + mark.size()};
      }
      return {TagKind::Lyrics3, kBegin.size()};
    }
    case TagKind::None:
      break;
  }
  return {};
}

}  // namespace ortavo::formats
