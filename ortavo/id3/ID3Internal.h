#pragma once

// What the files of the ID3 module share and nobody else uses: the tags'
// byte layout, the text helpers behind the public conversions, the table of
// the twelve fields and their frames, and file access by offset.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id3/ID3TagInfo.h"
#include "id3/modID3Tags.h"
#include "platform/ByteReader.h"
#include "platform/modFileAccess.h"

namespace ortavo::id3 {

// ---------------------------------------------------------------------------
// Layout constants.

inline constexpr int64_t kID3v1Size = 128;
inline constexpr int64_t kHeaderSize = 10;  // ID3v2 header, footer and v2.3/v2.4 frame header
inline constexpr size_t kHeaderVersion = 3, kHeaderFlags = 5, kHeaderSizeField = 6;
inline constexpr uint8_t kFlagUnsync = 0x80, kFlagExtended = 0x40, kFlagFooter = 0x10;

// ---------------------------------------------------------------------------
// Text helpers (ID3Text.cpp). The writers read a text where it lies, one
// character at a time: a tag text may be 16 MiB (kMaxTagTextBytes), and a
// copy of it, let alone of its characters at four bytes each, would cost
// more than the tag.

char32_t NextUtf8(const uint8_t* bytes, size_t count, size_t& i);
// Decodes tag bytes in one of the TextEncoding forms into UTF-8 exactly as
// they stand: line breaks kept, zeros kept, nothing stops the text. What a
// carried frame is re-encoded from.
std::string ExactText(const uint8_t* bytes, size_t count, int encoding);
std::u32string ToCodePoints(const std::string& text);
std::string_view TrimmedView(std::string_view text);
std::string TrimSpaces(const std::string& text);
std::string FirstChars(const std::string& text, size_t n);

// What a text takes in each form a frame stores it in, read in one pass.
struct TextMeasure {
  size_t chars = 0;       // characters: Latin-1 bytes, one each
  size_t utf16Units = 0;  // UTF-16 code units
  size_t urlBytes = 0;    // bytes in a URL frame, percent escapes included
  bool latin1 = true;     // no character beyond Latin-1
};
TextMeasure MeasureText(std::string_view text);

// Calls `each` with every character of a UTF-8 text, as NextUtf8 reads it.
template <typename Each>
void ForEachChar(std::string_view text, Each&& each) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) each(NextUtf8(bytes, text.size(), i));
}

// The forms a text is written in, appended to `out`: anything with
// push_back(uint8_t), a vector or the writer's block of file bytes.
// ISO-8859-1, "?" for what it lacks, then a zero.
template <typename Out>
void PutLatin1(Out& out, std::string_view text) {
  ForEachChar(text, [&out](char32_t cp) { out.push_back(cp <= 0xFF ? static_cast<uint8_t>(cp) : '?'); });
  out.push_back(0);
}

// UTF-16 with a byte-order mark and a zero terminator, as ID3v2.3 stores it.
template <typename Out>
void PutUtf16(Out& out, std::string_view text) {
  auto unit = [&out](char32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  unit(0xFEFF);
  ForEachChar(text, [&unit](char32_t cp) {
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  });
  unit(0);
}

// A URL frame stores Latin-1 whatever its encoding byte says; characters
// beyond Latin-1 go in as percent-escaped UTF-8, as an IRI becomes a URI.
template <typename Out>
void PutUrl(Out& out, std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escaped = [&out](uint32_t byte) {
    out.push_back('%');
    out.push_back(static_cast<uint8_t>(kHex[byte >> 4]));
    out.push_back(static_cast<uint8_t>(kHex[byte & 0x0F]));
  };
  ForEachChar(url, [&](char32_t cp) {
    if (cp <= 0xFF) {
      out.push_back(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
      escaped(0xC0 | (cp >> 6));
      escaped(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      escaped(0xE0 | (cp >> 12));
      escaped(0x80 | ((cp >> 6) & 0x3F));
      escaped(0x80 | (cp & 0x3F));
    } else {
      escaped(0xF0 | (cp >> 18));
      escaped(0x80 | ((cp >> 12) & 0x3F));
      escaped(0x80 | ((cp >> 6) & 0x3F));
      escaped(0x80 | (cp & 0x3F));
    }
  });
  out.push_back(0);
}
std::optional<double> ParseNumber(const std::string& raw);
std::optional<int> RoundedInRange(const std::string& text, int low, int high);

// ---------------------------------------------------------------------------
// Frame bodies by layout (ID3Frames.cpp). A layout names a body's fields
// after its encoding byte, one letter each: 's' a string in the frame's
// encoding with its terminator, 'T' the same running to the end, 'J' the
// values that run to the end joined by "/", 'L' the same kept apart, 'l' a
// Latin-1 string, '1' '3' '8' that many bytes, 'R' the raw rest.

struct BodyPiece {
  char kind;
  std::string value;  // UTF-8 for the strings, the bytes themselves otherwise
  size_t restAt;      // 'R': where the rest starts in the body
};
struct ParsedBody {
  std::vector<BodyPiece> pieces;
};
// The layout of an ID3v2.3 frame with an encoding byte; "" for the others.
std::string_view BodyLayout(std::string_view id);
// std::nullopt when the body has no encoding byte or an unknown encoding.
std::optional<ParsedBody> ParseBody(const platform::ByteReader& body, std::string_view layout);
// The encoding byte and every piece but the raw rest: Latin-1 when every
// string fits it, else UTF-16 with a mark.
std::vector<uint8_t> WriteBodyFront(const ParsedBody& parsed);
// Puts `front` in place of the body's first `restAt` bytes.
void ReplaceFront(std::vector<uint8_t>& body, size_t restAt, const std::vector<uint8_t>& front);
// Rewrites the body in ID3v2.3's encodings; false when it cannot be read.
bool ReencodeBody(std::vector<uint8_t>& body, std::string_view layout);

// The ID3v2.3 identifier of an ID3v2.2 one; others as they are.
std::string V23Id(const std::string& id);
// Appends the ID3v2.3 form of a frame read from a tag (its identifier as
// read, its body with compression, grouping and unsynchronisation undone)
// to `out`, as the carrying table says; `field` and `shown` as in ID3Frame.
// `version` is the tag's, which frames inside chapter frames share.
void CarryFrame(const std::string& readId, std::vector<uint8_t>&& body, int field, const std::string& shown,
                ID3FrameList& out, int version);

// "2003-04-05T06:07:08" (ID3v2.4 §4.2.5, any prefix of it) as `yearId`
// ("TYER" or "TORY") "2003", with TYER, TDAT "0504" and TIME "0607" as far as
// the date goes; a text that is no such date becomes TXXX named `id`.
std::vector<ID3Frame> DateFrames(const std::string& id, const std::string& date, const char* yearId);

// The text frames (T*** and COMM) of the tag RenderID3v2Tag writes for the
// record, in its order: what a WAV file's INFO list is written from, so that
// the list says what the id3 chunk beside it says.
ID3FrameList RenderedTextFrames(const ID3TagInfo& info, WrittenTexts texts);

// ---------------------------------------------------------------------------
// The twelve fields of the record and the ID3v2.3 frames that hold them, in
// the order the writer writes them.

struct FrameField {
  const char* id;
  std::string ID3TagInfo::*field;
  bool tagProperty;  // one of the seven a host of the control sees (Tag_*)
};

inline constexpr std::array<FrameField, 12> kWrittenFrames = {{
    {"TPE1", &ID3TagInfo::Artist, true},
    {"TALB", &ID3TagInfo::Album, true},
    {"TIT2", &ID3TagInfo::Title, true},
    {"TYER", &ID3TagInfo::SongYear, true},
    {"TCON", &ID3TagInfo::Genre, true},
    {"COMM", &ID3TagInfo::Comment, true},
    {"TRCK", &ID3TagInfo::TrackNr, true},
    {"TENC", &ID3TagInfo::EncodedBy, false},
    {"WXXX", &ID3TagInfo::LinkTo, false},
    {"TCOP", &ID3TagInfo::Copyright, false},
    {"TCOM", &ID3TagInfo::Composer, false},
    {"TOPE", &ID3TagInfo::OrigArtist, false},
}};

// ---------------------------------------------------------------------------
// File helpers (modID3Tags.cpp, ID3v1.cpp).

platform::FileRecord OpenForReading(const std::string& path);
// With `sameAs`, only while the name still leads to that file (no link
// followed), as a run's writers check their own file.
platform::FileRecord OpenForUpdate(const std::string& path,
                                   const std::optional<platform::FileIdentity>& sameAs = std::nullopt);
bool HasID3v1Tag(platform::FileRecord& file, int64_t length);

}  // namespace ortavo::id3
