// The ID3v1 tag in a file's last 128 bytes (ID3v1.1 with its track number).
#include <cstring>

#include "formats/TagSpan.h"
#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {

namespace {

constexpr size_t kV1Title = 3, kV1Artist = 33, kV1Album = 63, kV1Year = 93, kV1Comment = 97;
constexpr size_t kV1ZeroByte = 125, kV1Track = 126, kV1Genre = 127;
constexpr int kV1TextChars = 30, kV1YearChars = 4, kV1ShortComment = 28, kV1LongComment = 30;

}  // namespace

bool HasID3v1Tag(platform::FileRecord& file, int64_t length) {
  uint8_t mark[3] = {};
  if (length < kID3v1Size || platform::FileReadAt(file, length - kID3v1Size, mark, 3) != 3) return false;
  const formats::TagKind kind = formats::TagMarkAt(platform::ByteReader(mark, sizeof(mark)));
  return kind == formats::TagKind::ID3v1;
}

namespace {

// Fills the record from the 128 bytes of an ID3v1 tag; false without "TAG".
bool ParseID3v1Tag(const platform::ByteReader& tag, ID3TagInfo& info) {
  if (!tag.Has(0, kID3v1Size) || std::memcmp(tag.data(), "TAG", 3) != 0) return false;
  auto field = [&tag](size_t offset, size_t count) {
    const platform::ByteReader bytes = *tag.SubAt(offset, count);
    return TrimSpaces(BytesToText(bytes.data(), bytes.size(), kEncodingLatin1, true));
  };
  ClearTagInfo(info);
  info.Artist = field(kV1Artist, kV1TextChars);
  info.Album = field(kV1Album, kV1TextChars);
  info.Title = field(kV1Title, kV1TextChars);
  const uint8_t track = *tag.U8At(kV1Track);
  // ID3v1.1: a zero at 125 and a non-zero byte at 126 make 126 the track.
  if (*tag.U8At(kV1ZeroByte) != 0 || track == 0) {
    info.Comment = field(kV1Comment, kV1LongComment);
  } else {
    info.Comment = field(kV1Comment, kV1ShortComment);
    info.TrackNr = std::to_string(track);
  }
  info.Genre = GenreName(*tag.U8At(kV1Genre));
  info.SongYear = field(kV1Year, kV1YearChars);
  return true;
}

}  // namespace

bool ReadID3v1Tag(const std::string& path, ID3TagInfo& info) {
  platform::FileRecord file = OpenForReading(path);
  return ReadID3v1Tag(file, info);
}

bool ReadID3v1Tag(platform::FileRecord& file, ID3TagInfo& info) {
  if (!file.IsOpen()) return false;
  const int64_t length = platform::FileLength(file);
  if (length < kID3v1Size) return false;
  uint8_t tag[kID3v1Size] = {};
  platform::FileReadAt(file, length - kID3v1Size, tag, kID3v1Size);
  return ParseID3v1Tag(platform::ByteReader(tag, kID3v1Size), info);
}

bool ReadID3v1Tag(const platform::ByteReader& file, ID3TagInfo& info) {
  if (file.size() < static_cast<size_t>(kID3v1Size)) return false;
  return ParseID3v1Tag(file.From(file.size() - kID3v1Size), info);
}

bool WriteID3v1Tag(const std::string& path, const ID3TagInfo& info, bool clearReadOnly,
                   const std::optional<platform::FileIdentity>& sameAs) {
  if (clearReadOnly && !sameAs) ClearReadOnly(path);
  platform::FileRecord file = OpenForUpdate(path, sameAs);
  if (!file.IsOpen()) return false;
  const int64_t length = platform::FileLength(file);
  if (length < 0) return false;
  const int64_t at = HasID3v1Tag(file, length) ? length - kID3v1Size : length;

  uint8_t tag[kID3v1Size] = {};
  auto put = [&tag](size_t offset, std::string_view text, int chars) {
    TextToBytes(text, chars, tag + offset, sizeof(tag) - offset, false);
  };
  put(0, "TAG", 0);
  put(kV1Artist, info.Artist, kV1TextChars);
  put(kV1Album, info.Album, kV1TextChars);
  put(kV1Title, info.Title, kV1TextChars);
  // A line break becomes one space in the one-line field. Only the first
  // 60 characters are looked at, however long the comment: a break takes
  // two of them and gives one, so they fill the field.
  std::string comment = FirstChars(info.Comment, 2 * kV1LongComment);
  for (size_t crlf = comment.find("\r\n"); crlf != std::string::npos; crlf = comment.find("\r\n", crlf))
    comment.replace(crlf, 2, " ");
  put(kV1Comment, comment, kV1ShortComment);
  put(kV1Year, info.SongYear, kV1YearChars);
  // Three characters at most, of four bytes at most: a longer text is no
  // track number, and is not copied to find that out.
  const std::string_view track = TrimmedView(info.TrackNr);
  std::optional<int> trackNr;
  if (track.size() < 16 && ToCodePoints(std::string(track)).size() < 4) {
    trackNr = RoundedInRange(std::string(track), 1, 255);
  }
  tag[kV1ZeroByte] = 0;
  tag[kV1Track] = static_cast<uint8_t>(trackNr.value_or(0));
  tag[kV1Genre] = static_cast<uint8_t>(GenreIndex(info.Genre));
  return platform::FileWriteAt(file, at, tag, kID3v1Size);
}

}  // namespace ortavo::id3
