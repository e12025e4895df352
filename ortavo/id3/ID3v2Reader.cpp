// The ID3v2 reader: versions 2.2 to 2.4, a tag at the start of the file and
// the tags SEEK frames chain to it, else one found by its footer at the end.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {

using platform::FileRecord;

namespace {

constexpr int64_t kV22FrameHeaderSize = 6;

// Second (format) flag byte of a frame header.
constexpr uint8_t kV3Grouping = 0x20;
constexpr uint8_t kV3SkipAbove = 63;  // compression 0x80, encryption 0x40
constexpr uint8_t kV4Grouping = 0x40, kV4Compressed = 0x08, kV4Encrypted = 0x04;
constexpr uint8_t kV4Unsync = 0x02, kV4DataLength = 0x01;
constexpr uint8_t kV4ExtUpdate = 0x40;  // extended header flag byte, ID3v2.4 §3.2

// Tags chained by SEEK frames; each is at least a header further on, so the
// cap only stops files made of nothing but tags.
constexpr int kMaxChainedTags = 64;

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// ---------------------------------------------------------------------------
// ID3v2 frame reading.

// Bytes a description takes in a COMM or WXXX body, its terminator included:
// one zero byte, or two zero bytes on a 16-bit boundary for UTF-16. Without
// a terminator the description runs to the end of the body.
int64_t DescriptionSpan(const uint8_t* bytes, int64_t count, int encoding) {
  if (encoding == kEncodingUtf16 || encoding == kEncodingUtf16BE) {
    for (int64_t i = 0; count - i >= 2; i += 2)
      if (bytes[i] == 0 && bytes[i + 1] == 0) return i + 2;
    return count;
  }
  for (int64_t i = 0; i < count; ++i)
    if (bytes[i] == 0) return i + 1;
  return count;
}

std::string TextOf(const uint8_t* bytes, int64_t count, int encoding) {
  if (count <= 0) return {};
  return BytesToText(bytes, static_cast<size_t>(count), encoding, true);
}

bool IsOneOf(const std::string& id, std::initializer_list<const char*> ids) {
  for (const char* candidate : ids)
    if (id == candidate) return true;
  return false;
}

// Puts a frame's text where the field table says; returns the SEEK distance
// when the frame is a SEEK frame holding a number.
std::optional<int64_t> StoreFrameText(const std::string& id, const std::string& text,
                                      ID3TagInfo& info) {
  if (IsOneOf(id, {"TP1", "TPE1"})) info.Artist = text;
  else if (IsOneOf(id, {"TAL", "TALB"})) info.Album = text;
  else if (IsOneOf(id, {"TT2", "TIT2"})) info.Title = text;
  else if (IsOneOf(id, {"TRK", "TRCK"})) info.TrackNr = text;
  else if (id == "TDRC") info.SongYear = FirstChars(text, 4);
  else if (IsOneOf(id, {"TYE", "TYER"})) info.SongYear = text;
  else if (IsOneOf(id, {"TCO", "TCON"})) info.Genre = ParseGenreText(text);
  else if (IsOneOf(id, {"COM", "COM ", "COMM"})) info.Comment = text;
  else if (IsOneOf(id, {"TEN", "TENC"})) info.EncodedBy = text;
  else if (IsOneOf(id, {"WXX", "WXXX"})) info.LinkTo = text;
  else if (IsOneOf(id, {"TCR", "TCOP"})) info.Copyright = text;
  else if (IsOneOf(id, {"TOA", "TOPE"})) info.OrigArtist = text;
  else if (IsOneOf(id, {"TCM", "TCOM"})) info.Composer = text;
  else if (id == "SEEK" && !text.empty() &&
           text.find_first_not_of("0123456789") == std::string::npos)
    return std::stoll(text);
  return std::nullopt;
}

}  // namespace

int64_t GetID3v2TagSpan(FileRecord& file, int64_t offset) {
  uint8_t header[kHeaderSize] = {};
  platform::FileReadAt(file, offset, header, kHeaderSize);
  if (std::memcmp(header, "ID3", 3) != 0) return 0;
  int64_t span = int64_t{DecodeSizeBytes(header + kHeaderSizeField, true)} + kHeaderSize;
  if (header[kHeaderVersion] > 3 && (header[kHeaderFlags] & kFlagFooter)) span += kHeaderSize;
  return span;
}

std::optional<int64_t> FindAppendedID3v2Tag(FileRecord& file) {
  const int64_t length = platform::FileLength(file);
  if (length < 0) return std::nullopt;
  const int64_t footerAt =
      std::max<int64_t>(0, length - (HasID3v1Tag(file, length) ? kID3v1Size : 0) - kHeaderSize);
  uint8_t footer[kHeaderSize] = {};
  if (platform::FileReadAt(file, footerAt, footer, kHeaderSize) != kHeaderSize) return std::nullopt;
  if (std::memcmp(footer, "3DI", 3) != 0) return std::nullopt;
  const int64_t headerAt =
      footerAt - (int64_t{DecodeSizeBytes(footer + kHeaderSizeField, true)} + kHeaderSize);
  if (headerAt < 0) return std::nullopt;
  return headerAt;
}

bool IsValidFrameID(const uint8_t* bytes) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = bytes[i];
    if (!(b == 0 || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))) return false;
  }
  return true;
}

size_t RemoveUnsynchronisation(uint8_t* bytes, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    bytes[out++] = bytes[in];
    if (bytes[in] == 0xFF && length - in >= 2 && bytes[in + 1] == 0x00) ++in;
  }
  return length - out;
}

std::string DecodeFrameText(const uint8_t* body, const std::string& id, int64_t length) {
  if (length <= 0) return {};
  const int encoding = body[0];
  if (!id.empty() && id[0] == 'T') return TextOf(body + 1, length - 1, encoding);
  if (IsOneOf(id, {"COMM", "COM ", "COM"})) {
    constexpr int64_t kDescriptionAt = 4;  // encoding byte, 3-byte language
    if (length <= kDescriptionAt) return {};
    const int64_t span = DescriptionSpan(body + kDescriptionAt, length - kDescriptionAt, encoding);
    return TextOf(body + kDescriptionAt + span, length - kDescriptionAt - span, encoding);
  }
  if (IsOneOf(id, {"WXXX", "WXX"})) {
    const int64_t span = DescriptionSpan(body + 1, length - 1, encoding);
    // ID3v2.3 §4.3.2: the URL itself is always ISO-8859-1.
    return TextOf(body + 1 + span, length - 1 - span, kEncodingLatin1);
  }
  if (id == "SEEK" && length > 3) return std::to_string(DecodeSizeBytes(body, false));
  return {};
}

namespace {

// The most of one frame's body that is kept: 64 KiB is some thirty pages of
// text, more than any real title, comment or URL, yet a tag may declare a
// frame of 256 MiB. The rest of the frame is skipped unread, so a huge tag
// costs no more memory or time than the text kept from it. Even, so that a
// UTF-16 text is never cut inside a code unit.
constexpr int64_t kMaxFrameBytes = 64 * 1024;
// A tag unsynchronised as a whole must be undone from its start before any
// frame can be found: only this much of it is read. Writers set the flag on
// small tags for players of the 1990s; cover art goes in ID3v2.4's frames.
constexpr int64_t kMaxUnsyncTagBytes = 8 * 1024 * 1024;
// The file is read in windows of this size, so that tags of many small frames
// take one read per window rather than two per frame.
constexpr int64_t kWindowBytes = 64 * 1024;

// The bytes of one tag's frames, from the first byte after its header, up to
// `limit`: read from the file a window at a time, or, for a tag that was
// unsynchronised as a whole, from a copy with the unsynchronisation undone.
class TagBody {
 public:
  TagBody(FileRecord& file, int64_t start) : file_(file), start_(start) {}

  // Reads the tag's first `bytes` bytes into memory and undoes their
  // unsynchronisation; returns how many bytes that removed.
  int64_t LoadUnsynchronised(int64_t bytes) {
    copy_.resize(static_cast<size_t>(bytes));
    copy_.resize(static_cast<size_t>(platform::FileReadAt(file_, start_, copy_.data(), bytes)));
    const size_t removed = RemoveUnsynchronisation(copy_.data(), copy_.size());
    copy_.resize(copy_.size() - removed);
    inMemory_ = true;
    return static_cast<int64_t>(removed);
  }
  bool InMemory() const { return inMemory_; }
  int64_t MemoryBytes() const { return static_cast<int64_t>(copy_.size()); }

  // Copies `count` bytes at `at` to dest; false when they are not all there.
  bool Read(int64_t at, uint8_t* dest, int64_t count) {
    if (count <= 0) return true;
    if (inMemory_) {
      if (at < 0 || at > MemoryBytes() - count) return false;
      std::memcpy(dest, copy_.data() + at, static_cast<size_t>(count));
      return true;
    }
    if (count > kWindowBytes) return platform::FileReadAt(file_, start_ + at, dest, count) == count;
    if (at < windowAt_ || at - windowAt_ > static_cast<int64_t>(window_.size()) - count) {
      window_.resize(static_cast<size_t>(kWindowBytes));
      windowAt_ = at;
      window_.resize(static_cast<size_t>(platform::FileReadAt(file_, start_ + at, window_.data(), kWindowBytes)));
      if (static_cast<int64_t>(window_.size()) < count) return false;
    }
    std::memcpy(dest, window_.data() + (at - windowAt_), static_cast<size_t>(count));
    return true;
  }

 private:
  FileRecord& file_;
  int64_t start_;
  bool inMemory_ = false;
  std::vector<uint8_t> copy_;
  std::vector<uint8_t> window_;
  int64_t windowAt_ = 0;
};

}  // namespace

int64_t ParseID3v2Tag(FileRecord& file, int64_t offset, ID3TagInfo& info) {
  uint8_t header[kHeaderSize] = {};
  platform::FileReadAt(file, offset, header, kHeaderSize);
  const int version = header[kHeaderVersion];
  if (version < 2 || version > 4) return -1;
  const uint8_t flags = header[kHeaderFlags];
  const bool unsync = (flags & kFlagUnsync) != 0;
  const bool extended = (flags & kFlagExtended) != 0 && version >= 3;
  const int64_t footer = version == 4 && (flags & kFlagFooter) ? kHeaderSize : 0;
  const int64_t tagBytes = int64_t{DecodeSizeBytes(header + kHeaderSizeField, true)} + footer;
  info.TagSize = ClampToInt32(tagBytes);

  // A damaged size may claim far more than the file holds: only the bytes
  // that exist are read, and frames reaching beyond them end the parse.
  const int64_t fileLength = platform::FileLength(file);
  const int64_t available = std::max<int64_t>(0, fileLength - offset - kHeaderSize);
  TagBody body(file, offset + kHeaderSize);
  int64_t frameEnd = tagBytes - footer;
  int64_t bodyBytes = std::min(tagBytes, available);
  if (version < 4 && unsync) {
    frameEnd -= body.LoadUnsynchronised(std::min(bodyBytes, kMaxUnsyncTagBytes));
    bodyBytes = body.MemoryBytes();
  }
  const int64_t limit = std::min(frameEnd, bodyBytes);

  int64_t q = 0;
  bool update = false;
  if (extended) {
    uint8_t ext[6] = {};
    body.Read(0, ext, std::min<int64_t>(sizeof(ext), limit));
    if (version == 3) {
      q = int64_t{DecodeSizeBytes(ext, false)} + 4;  // the size does not count itself
    } else {
      q = DecodeSizeBytes(ext, true);
      update = (ext[5] & kV4ExtUpdate) != 0;
    }
  }
  if (!update) ClearTagInfo(info);

  // The kept part of the frame of `size` bytes at q, in `frame`.
  std::vector<uint8_t> frame;
  const auto readFrame = [&](int64_t size) {
    frame.resize(static_cast<size_t>(std::min(size, kMaxFrameBytes)));
    if (!body.Read(q, frame.data(), static_cast<int64_t>(frame.size()))) frame.clear();
    return static_cast<int64_t>(frame.size());
  };

  int64_t next = -1;
  if (version == 2) {
    while (q <= limit - kV22FrameHeaderSize) {
      uint8_t h[kV22FrameHeaderSize] = {};
      if (!body.Read(q, h, kV22FrameHeaderSize)) break;
      q += kV22FrameHeaderSize;
      if (h[0] == 0 && h[1] == 0 && h[2] == 0) break;  // padding
      const std::string id(reinterpret_cast<const char*>(h), 3);
      const int64_t size = (h[3] << 16) | (h[4] << 8) | h[5];
      if (q > limit - size) break;
      const int64_t kept = readFrame(size);
      StoreFrameText(id, DecodeFrameText(frame.data(), id, kept), info);
      q += size;
    }
    return next;
  }

  while (q <= limit - kHeaderSize) {
    uint8_t h[kHeaderSize] = {};
    if (!body.Read(q, h, kHeaderSize)) break;
    q += kHeaderSize;
    if (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0) break;  // padding
    const std::string id(reinterpret_cast<const char*>(h), 4);
    int64_t size = DecodeSizeBytes(h + 4, version == 4);
    if (q > limit - size) break;
    // Some ID3v2.4 writers store plain frame sizes: when the syncsafe reading
    // does not land on a plausible identifier, the plain one is taken.
    uint8_t following[4] = {};
    if (q <= limit - size - 4 && body.Read(q + size, following, 4) && !IsValidFrameID(following)) {
      size = DecodeSizeBytes(h + 4, false);
      if (q > limit - size) break;
    }
    const uint8_t format = h[9];
    bool skip;
    int64_t lead;
    int64_t removed = 0;
    const int64_t kept = readFrame(size);
    if (version == 3) {
      skip = format > kV3SkipAbove;
      lead = (format & kV3Grouping) ? 1 : 0;
    } else {
      skip = (format & (kV4Compressed | kV4Encrypted)) != 0;
      if (!skip && ((format & kV4Unsync) || unsync))
        removed = static_cast<int64_t>(RemoveUnsynchronisation(frame.data(), static_cast<size_t>(kept)));
      lead = ((format & kV4DataLength) ? 4 : 0) + ((format & kV4Grouping) ? 1 : 0);
    }
    const int64_t textLength = kept - lead - removed;
    const std::string text =
        skip || textLength <= 0 ? std::string() : DecodeFrameText(frame.data() + lead, id, textLength);
    q += size;
    if (const std::optional<int64_t> distance = StoreFrameText(id, text, info))
      next = offset + kHeaderSize + tagBytes + *distance;
  }
  return next;
}

bool ReadID3v2Tag(const std::string& path, ID3TagInfo& info) {
  platform::ScopedFile file(OpenForReading(path));
  if (!file.IsOpen()) return false;
  bool found = false;
  int64_t at = 0;
  for (int tags = 0; tags < kMaxChainedTags && at <= std::numeric_limits<int32_t>::max(); ++tags) {
    uint8_t mark[3] = {};
    if (platform::FileReadAt(file.get(), at, mark, 3) != 3 || std::memcmp(mark, "ID3", 3) != 0) break;
    info.TagOffset = static_cast<int32_t>(at);
    found = true;
    at = ParseID3v2Tag(file.get(), at, info);
    if (at < 0) break;
  }
  if (!found) {
    if (const std::optional<int64_t> headerAt = FindAppendedID3v2Tag(file.get())) {
      ParseID3v2Tag(file.get(), *headerAt, info);
      found = true;
    }
  }
  return found;
}

}  // namespace ortavo::id3
