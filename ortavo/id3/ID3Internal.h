#pragma once

// What the files of the ID3 module share and nobody else uses: the tags'
// byte layout, the text helpers behind the public conversions, the table of
// the twelve fields and their frames, and file access by offset.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "id3/ID3TagInfo.h"
#include "platform/modFileAccess.h"

namespace ortavo::id3 {

// ---------------------------------------------------------------------------
// Layout constants.

inline constexpr int64_t kID3v1Size = 128;
inline constexpr int64_t kHeaderSize = 10;  // ID3v2 header, footer and v2.3/v2.4 frame header
inline constexpr size_t kHeaderVersion = 3, kHeaderFlags = 5, kHeaderSizeField = 6;
inline constexpr uint8_t kFlagUnsync = 0x80, kFlagExtended = 0x40, kFlagFooter = 0x10;

// ---------------------------------------------------------------------------
// Text helpers (ID3Text.cpp).

char32_t NextUtf8(const uint8_t* bytes, size_t count, size_t& i);
std::u32string ToCodePoints(const std::string& text);
bool IsLatin1(const std::string& text);
void AppendUtf16(std::vector<uint8_t>& out, const std::string& text);
void AppendLatin1(std::vector<uint8_t>& out, const std::string& text);
void AppendUrl(std::vector<uint8_t>& out, const std::string& url);
std::string TrimSpaces(const std::string& text);
std::string FirstChars(const std::string& text, size_t n);
std::optional<double> ParseNumber(const std::string& raw);
std::optional<int> RoundedInRange(const std::string& text, int low, int high);

// ---------------------------------------------------------------------------
// The twelve fields of the record and the ID3v2.3 frames that hold them, in
// the order the writer writes them.

struct FrameField {
  const char* id;
  std::string ID3TagInfo::*field;
};

inline constexpr std::array<FrameField, 12> kWrittenFrames = {{
    {"TPE1", &ID3TagInfo::Artist},
    {"TALB", &ID3TagInfo::Album},
    {"TIT2", &ID3TagInfo::Title},
    {"TYER", &ID3TagInfo::SongYear},
    {"TCON", &ID3TagInfo::Genre},
    {"COMM", &ID3TagInfo::Comment},
    {"TRCK", &ID3TagInfo::TrackNr},
    {"TENC", &ID3TagInfo::EncodedBy},
    {"WXXX", &ID3TagInfo::LinkTo},
    {"TCOP", &ID3TagInfo::Copyright},
    {"TCOM", &ID3TagInfo::Composer},
    {"TOPE", &ID3TagInfo::OrigArtist},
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
