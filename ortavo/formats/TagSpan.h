#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ByteReader.h"

// Which tag starts at a byte of an MP3 file, and how many bytes it takes:
// the one answer that the ID3 readers, the MP3 source and the frame sync
// share. Pure computation on bytes.
namespace ortavo::formats {

enum class TagKind {
  None,
  ID3v1,          // "TAG", 128 bytes at the end of the file
  ID3v1Extended,  // "TAG+", 227 bytes in front of the ID3v1 tag
  ID3v2,          // "ID3"
  Ape,            // "APETAGEX", a header or a footer
  Lyrics3,        // "LYRICSBEGIN", in front of the ID3v1 tag
};

// The kind of tag whose mark begins the bytes, by the mark alone (its first
// three or four bytes: "TAG", "TAG+", "ID3", "APET", "LYRI"), so that a tag
// cut off at the end of a buffer is still told from audio. ID3v2's version
// is not looked at.
TagKind TagMarkAt(const platform::ByteReader& bytes);

// Whether a tag can start with this byte: most bytes cannot, and one look
// is cheaper than the comparisons.
constexpr bool MayStartTag(uint8_t byte) { return byte == 'T' || byte == 'I' || byte == 'A' || byte == 'L'; }

// The tag that starts at the first of the bytes and the bytes it says it
// takes, header and footer included; kind None (0 bytes) when the bytes hold
// no whole mark, or an ID3v2 header of a version other than 2 to 4. A
// length is as the tag declares it: the caller clamps it to what exists. A
// Lyrics3 tag declares none: it runs to its end mark, when the bytes hold
// it, else it is its begin mark alone.
struct TagSpan {
  TagKind kind = TagKind::None;
  uint64_t bytes = 0;
};
TagSpan TagStartingAt(const platform::ByteReader& bytes);

}  // namespace ortavo::formats
