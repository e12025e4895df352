#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "id3/ID3TagInfo.h"
#include "platform/ByteReader.h"
#include "formats/ID3v2Size.h"
#include "platform/modFileAccess.h"

// Reading and writing the ID3v1 and ID3v2 tags of MP3 files. Every entry
// point by path opens and closes the file itself; the readers also take a
// file the caller has open, or a whole file's bytes, parsed the same way
// without a file.
namespace ortavo::id3 {

// Fills the record from the ID3v1 tag in the file's last 128 bytes.
bool ReadID3v1Tag(const std::string& path, ID3TagInfo& info);
bool ReadID3v1Tag(const platform::ByteReader& file, ID3TagInfo& info);
// The same from a file the caller keeps open (its file pointer moves).
bool ReadID3v1Tag(platform::FileRecord& file, ID3TagInfo& info);
// Writes (or overwrites) the ID3v1 tag at the end of the file. With `sameAs`
// the file is written only while `path` still leads to it, and its mode is
// left alone: a writer's own new file needs no change of mode, and a change
// made by name would follow a link put in its place.
bool WriteID3v1Tag(const std::string& path, const ID3TagInfo& info, bool clearReadOnly,
                   const std::optional<platform::FileIdentity>& sameAs = std::nullopt);
// Reads the ID3v2 tag(s) at the start of the file, else one found by its footer.
bool ReadID3v2Tag(const std::string& path, ID3TagInfo& info);
bool ReadID3v2Tag(const platform::ByteReader& file, ID3TagInfo& info);
bool ReadID3v2Tag(platform::FileRecord& file, ID3TagInfo& info);
// Which of the record's texts an ID3v2 tag is written with: all twelve, or
// only the seven a host of the control sees (its Tag_* properties).
enum class WrittenTexts { All, TagProperties };
// Writes an ID3v2.3 tag at the start of the file, moving the audio if
// needed; `sameAs` as for WriteID3v1Tag. False with errno EFBIG when the
// texts need more than one tag holds.
bool WriteID3v2Tag(const std::string& path, const ID3TagInfo& info,
                   const std::optional<platform::FileIdentity>& sameAs = std::nullopt,
                   WrittenTexts texts = WrittenTexts::All);

// The ID3v2.3 tag WriteID3v2Tag would write, without padding, in memory:
// the `id3 ` chunk of a WAV file. Empty when there is nothing to write or
// more than one tag holds.
std::vector<uint8_t> RenderID3v2Tag(const ID3TagInfo& info, WrittenTexts texts = WrittenTexts::All);

// ---------------------------------------------------------------------------
// The building blocks of the four entry points. Only this module and its
// tests use them.

// ID3v2 text encodings, the first byte of a text-bearing frame.
enum TextEncoding : int {
  kEncodingLatin1 = 0,   // ISO-8859-1
  kEncodingUtf16 = 1,    // UTF-16 behind a byte-order mark
  kEncodingUtf16BE = 2,  // UTF-16 big-endian, no mark (ID3v2.4)
  kEncodingUtf8 = 3,     // UTF-8 (ID3v2.4)
};

inline constexpr int kGenreCount = 148;
inline constexpr int kNoGenre = 255;
// Largest number a 4-byte syncsafe field holds (ID3v2.4 §6.2).
inline constexpr uint32_t kMaxSyncsafe = 0x0FFFFFFF;
// Longest text, in UTF-8 bytes, a tag is written with. Far beyond any real
// tag, and seven texts this long, stored as UTF-16 at up to twice their
// UTF-8 bytes, still fit the 256 MiB (kMaxSyncsafe) of one ID3v2 tag.
inline constexpr size_t kMaxTagTextBytes = size_t{16} << 20;

// Empties the twelve texts; TagOffset and TagSize stay.
void ClearTagInfo(ID3TagInfo& info);

// Decodes `count` tag bytes in one of the TextEncoding forms into UTF-8.
// A carriage return is dropped and a line feed becomes CR LF; with
// `stopAtZero` a zero character ends the text. Unknown encodings give "".
std::string BytesToText(const uint8_t* bytes, size_t count, int encoding, bool stopAtZero);

// Writes the text as ISO-8859-1, one byte per character and "?" for a
// character Latin-1 lacks; at most `maxChars` characters when that is above 0,
// then a zero with `appendZero`. Never writes past `capacity`; returns the
// bytes written.
size_t TextToBytes(std::string_view text, int maxChars, uint8_t* dest, size_t capacity, bool appendZero);

// Size fields are read as the platform reads them for everyone.
using formats::DecodeSizeBytes;
using formats::EncodeSizeBytes;

// The ID3v1 genre list: name by index ("" outside 0..147), index by name
// (case and surrounding spaces ignored, kNoGenre when unlisted), the text of
// an ID3v2 genre frame ("(17)Rock"), and the name a genre frame's text means.
std::string GenreName(int index);
int GenreIndex(const std::string& name);
std::string GenreToFrameText(const std::string& name);
std::string ParseGenreText(const std::string& text);

// Bytes the ID3v2 tag at `offset` occupies (header, body, footer); 0 when
// the bytes there do not begin with "ID3".
int64_t GetID3v2TagSpan(platform::FileRecord& file, int64_t offset);
// Header offset of an ID3v2 tag that ends at the end of the file (before an
// ID3v1 tag), found by its footer.
std::optional<int64_t> FindAppendedID3v2Tag(platform::FileRecord& file);
// Gives the owner write permission when the file lacks it; failures ignored.
void ClearReadOnly(const std::string& path);

// Reads the tag whose header is at `offset` into the record; returns where a
// SEEK frame says the next tag lies, or -1.
int64_t ParseID3v2Tag(platform::FileRecord& file, int64_t offset, ID3TagInfo& info);
int64_t ParseID3v2Tag(const platform::ByteReader& file, int64_t offset, ID3TagInfo& info);

// One frame's header: 6 bytes in ID3v2.2 (no flags), 10 after.
struct FrameHeader {
  std::string id;
  uint32_t size = 0;       // as the version stores it (syncsafe in ID3v2.4)
  uint32_t plainSize = 0;  // the same 4 bytes read as a plain number
  uint8_t status = 0;      // the first flag byte
  uint8_t format = 0;      // the second flag byte
};
// The frame header at the start of `bytes`; std::nullopt for padding or
// when the bytes end first.
std::optional<FrameHeader> ParseFrameHeader(const platform::ByteReader& bytes, int version);

// What a frame's format flags ask of its body before the text can be read.
struct FrameFormat {
  bool skip = false;            // compressed or encrypted: no text to read
  bool unsynchronised = false;  // undo unsynchronisation first (ID3v2.4)
  size_t lead = 0;              // bytes before the text: group id, data length
};
// `tagUnsynchronised` is the tag header's flag, which ID3v2.4 applies to
// every frame; earlier versions undo it for the whole tag beforehand.
FrameFormat DecodeFrameFormat(int version, uint8_t format, bool tagUnsynchronised);

// The text of one frame body ("" for an empty body).
std::string DecodeFrameText(const platform::ByteReader& body, const std::string& id);
// True when the first 4 bytes exist and each is 0, "A".."Z" or "0".."9".
bool IsValidFrameID(const platform::ByteReader& bytes);
// Undoes unsynchronisation in place (drops the 0x00 of every 0xFF 0x00);
// returns the number of bytes dropped.
size_t RemoveUnsynchronisation(uint8_t* bytes, size_t length);

// Bytes an ID3v2.3 frame for the value needs (0 for a blank value or an
// identifier the writer does not know), with its 10-byte header on request.
size_t GetFrameSpan(const std::string& id, const std::string& value, bool countHeader);
// Appends that frame to `tag`; returns the bytes appended.
size_t WriteTextFrame(std::vector<uint8_t>& tag, const std::string& id, const std::string& value);

}  // namespace ortavo::id3
