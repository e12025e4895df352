// The ID3v2 reader: versions 2.2 to 2.4, a tag at the start of the file and
// the tags SEEK frames chain to it, else one found by its footer at the end.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <zlib.h>

#include "formats/TagSpan.h"
#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"
#include "platform/ByteReader.h"
#include "formats/ID3v2Size.h"

namespace ortavo::id3 {

using platform::ByteReader;
using platform::FileRecord;

namespace {

constexpr int64_t kV22FrameHeaderSize = 6;
constexpr size_t kFrameSizeField = 4, kFrameFormatFlags = 9;

// Second (format) flag byte of a frame header (ID3v2.3 §3.3.1, ID3v2.4 §4.1.2).
constexpr uint8_t kV3Grouping = 0x20, kV3Compressed = 0x80, kV3Encrypted = 0x40;
constexpr uint8_t kV3SkipAbove = 63;  // compression 0x80, encryption 0x40
constexpr uint8_t kV4Grouping = 0x40, kV4Compressed = 0x08, kV4Encrypted = 0x04;
constexpr uint8_t kV4Unsync = 0x02, kV4DataLength = 0x01;
// First (status) flag byte: "discard this frame when the audio is altered".
constexpr uint8_t kV3FileAlterDiscard = 0x40, kV4FileAlterDiscard = 0x20;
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
size_t DescriptionSpan(const ByteReader& bytes, int encoding) {
  if (encoding == kEncodingUtf16 || encoding == kEncodingUtf16BE) {
    for (size_t i = 0; bytes.Has(i, 2); i += 2)
      if (*bytes.U8At(i) == 0 && *bytes.U8At(i + 1) == 0) return i + 2;
    return bytes.size();
  }
  for (size_t i = 0; i < bytes.size(); ++i)
    if (*bytes.U8At(i) == 0) return i + 1;
  return bytes.size();
}

std::string TextOf(const ByteReader& bytes, int encoding) {
  return BytesToText(bytes.data(), bytes.size(), encoding, true);
}

bool IsOneOf(const std::string& id, std::initializer_list<const char*> ids) {
  for (const char* candidate : ids)
    if (id == candidate) return true;
  return false;
}

// Puts a frame's text where the field table says; returns the field's
// index in kWrittenFrames, or -1 for a frame that fills none.
int StoreFrameText(const std::string& id, const std::string& text, ID3TagInfo& info) {
  std::string ID3TagInfo::*field = nullptr;
  std::string value = text;
  if (IsOneOf(id, {"TP1", "TPE1"})) field = &ID3TagInfo::Artist;
  else if (IsOneOf(id, {"TAL", "TALB"})) field = &ID3TagInfo::Album;
  else if (IsOneOf(id, {"TT2", "TIT2"})) field = &ID3TagInfo::Title;
  else if (IsOneOf(id, {"TRK", "TRCK"})) field = &ID3TagInfo::TrackNr;
  else if (id == "TDRC") field = &ID3TagInfo::SongYear, value = FirstChars(text, 4);
  else if (IsOneOf(id, {"TYE", "TYER"})) field = &ID3TagInfo::SongYear;
  else if (IsOneOf(id, {"TCO", "TCON"})) field = &ID3TagInfo::Genre, value = ParseGenreText(text);
  else if (IsOneOf(id, {"COM", "COM ", "COMM"})) field = &ID3TagInfo::Comment;
  else if (IsOneOf(id, {"TEN", "TENC"})) field = &ID3TagInfo::EncodedBy;
  else if (IsOneOf(id, {"WXX", "WXXX"})) field = &ID3TagInfo::LinkTo;
  else if (IsOneOf(id, {"TCR", "TCOP"})) field = &ID3TagInfo::Copyright;
  else if (IsOneOf(id, {"TOA", "TOPE"})) field = &ID3TagInfo::OrigArtist;
  else if (IsOneOf(id, {"TCM", "TCOM"})) field = &ID3TagInfo::Composer;
  if (!field) return -1;
  info.*field = std::move(value);
  for (size_t i = 0; i < kWrittenFrames.size(); ++i)
    if (kWrittenFrames[i].field == field) return static_cast<int>(i);
  return -1;
}

// A compressed frame's body inflated (zlib, as ID3v2.3 §3.3.1 and ID3v2.4
// §4.1.2 say), to at most the size it declares; std::nullopt when it does
// not inflate. A frame that claims more than a tag text may hold is not
// inflated at all: a few kilobytes of zeros would otherwise become that
// many megabytes.
std::optional<std::vector<uint8_t>> Inflated(const ByteReader& compressed, uint32_t declared) {
  if (declared == 0 || declared > kMaxTagTextBytes) return std::nullopt;
  std::vector<uint8_t> out(declared);
  uLongf produced = declared;
  const int status = uncompress(out.data(), &produced, compressed.data(), static_cast<uLong>(compressed.size()));
  if (status != Z_OK && status != Z_BUF_ERROR) return std::nullopt;
  out.resize(produced);
  return out;
}

// The body a carried frame keeps: what follows its flags' extra bytes
// (group, encryption method, data length or decompressed size), inflated
// when compressed; std::nullopt for a frame not carried.
std::optional<std::vector<uint8_t>> CarriedBody(std::vector<uint8_t>&& frame, int version, const FrameHeader& header) {
  bool compressed = false, encrypted = false, discard = false;
  size_t lead = 0;
  std::optional<uint32_t> declared;
  const ByteReader bytes(frame.data(), frame.size());
  if (version == 3) {
    compressed = (header.format & kV3Compressed) != 0;
    encrypted = (header.format & kV3Encrypted) != 0;
    discard = (header.status & kV3FileAlterDiscard) != 0;
    if (compressed) declared = bytes.U32BEAt(0);
    lead = (compressed ? 4 : 0) + (encrypted ? 1 : 0) + ((header.format & kV3Grouping) ? 1 : 0);
  } else if (version == 4) {
    compressed = (header.format & kV4Compressed) != 0;
    encrypted = (header.format & kV4Encrypted) != 0;
    discard = (header.status & kV4FileAlterDiscard) != 0;
    lead = ((header.format & kV4Grouping) ? 1 : 0) + (encrypted ? 1 : 0);
    if (header.format & kV4DataLength) {
      declared = DecodeSizeBytes(bytes, lead, true);
      lead += 4;
    }
  }
  // The standard's rule for a frame whose audio has changed, which every
  // run's output has: the writer who set the flag asked for it to go.
  if (discard) return std::nullopt;
  // An encrypted frame cannot be read, nor re-encoded, without its key.
  if (encrypted || lead > frame.size()) return std::nullopt;
  if (compressed) {
    if (!declared) return std::nullopt;
    return Inflated(bytes.From(lead), *declared);
  }
  frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(lead));
  return std::move(frame);
}

// The most of one frame's body that is kept: 64 KiB is some thirty pages of
// text, more than any real title, comment or URL, yet a tag may declare a
// frame of 256 MiB. The rest of the frame is skipped unread, so a huge tag
// costs no more memory or time than the text kept from it. Even, so that a
// UTF-16 text is never cut inside a code unit.
constexpr int64_t kMaxFrameBytes = 64 * 1024;
// The file is read in windows of this size, so that tags of many small frames
// take one read per window rather than two per frame.
constexpr int64_t kWindowBytes = 64 * 1024;

// Where the tags' bytes come from: an open file, or a whole file's bytes
// already in memory. The parsing above it is the same for both.
class TagSource {
 public:
  explicit TagSource(FileRecord& file) : file_(&file) {}
  explicit TagSource(const ByteReader& bytes) : bytes_(bytes) {}

  int64_t Length() {
    return file_ ? platform::FileLength(*file_) : static_cast<int64_t>(bytes_.size());
  }
  // Copies up to `count` bytes at `at` to dest; returns how many arrived.
  int64_t ReadAt(int64_t at, uint8_t* dest, int64_t count) {
    if (file_) return platform::FileReadAt(*file_, at, dest, count);
    if (at < 0 || count <= 0) return 0;
    const ByteReader rest = bytes_.From(static_cast<size_t>(at));
    const size_t n = std::min<size_t>(rest.size(), static_cast<size_t>(count));
    if (n > 0) std::memcpy(dest, rest.data(), n);
    return static_cast<int64_t>(n);
  }
  bool HasID3v1Tag(int64_t length) {
    uint8_t mark[3] = {};
    return length >= kID3v1Size && ReadAt(length - kID3v1Size, mark, 3) == 3 &&
           formats::TagMarkAt(ByteReader(mark, sizeof(mark))) == formats::TagKind::ID3v1;
  }

 private:
  FileRecord* file_ = nullptr;
  ByteReader bytes_;
};

// The bytes of one tag's frames, from the first byte after its header, up to
// `limit`: read from the source a window at a time, or, for a tag that was
// unsynchronised as a whole, from a copy with the unsynchronisation undone.
class TagBody {
 public:
  TagBody(TagSource& source, int64_t start) : source_(source), start_(start) {}

  // Reads the tag's first `bytes` bytes into memory and undoes their
  // unsynchronisation; returns how many bytes that removed.
  int64_t LoadUnsynchronised(int64_t bytes) {
    copy_.resize(static_cast<size_t>(bytes));
    copy_.resize(static_cast<size_t>(source_.ReadAt(start_, copy_.data(), bytes)));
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
    if (count > kWindowBytes) return source_.ReadAt(start_ + at, dest, count) == count;
    if (at < windowAt_ || at - windowAt_ > static_cast<int64_t>(window_.size()) - count) {
      window_.resize(static_cast<size_t>(kWindowBytes));
      windowAt_ = at;
      window_.resize(static_cast<size_t>(source_.ReadAt(start_ + at, window_.data(), kWindowBytes)));
      if (static_cast<int64_t>(window_.size()) < count) return false;
    }
    std::memcpy(dest, window_.data() + (at - windowAt_), static_cast<size_t>(count));
    return true;
  }

 private:
  TagSource& source_;
  int64_t start_;
  bool inMemory_ = false;
  std::vector<uint8_t> copy_;
  std::vector<uint8_t> window_;
  int64_t windowAt_ = 0;
};

std::optional<int64_t> FindAppendedTag(TagSource& source) {
  const int64_t length = source.Length();
  if (length < 0) return std::nullopt;
  const int64_t footerAt =
      std::max<int64_t>(0, length - (source.HasID3v1Tag(length) ? kID3v1Size : 0) - kHeaderSize);
  uint8_t footer[kHeaderSize] = {};
  if (source.ReadAt(footerAt, footer, kHeaderSize) != kHeaderSize) return std::nullopt;
  if (std::memcmp(footer, "3DI", 3) != 0) return std::nullopt;
  const int64_t headerAt =
      footerAt - (int64_t{*DecodeSizeBytes(ByteReader(footer, kHeaderSize), kHeaderSizeField, true)} + kHeaderSize);
  if (headerAt < 0) return std::nullopt;
  return headerAt;
}

int64_t ParseTag(TagSource& source, int64_t offset, ID3TagInfo& info) {
  uint8_t headerBytes[kHeaderSize] = {};
  source.ReadAt(offset, headerBytes, kHeaderSize);
  const ByteReader header(headerBytes, kHeaderSize);
  const int version = *header.U8At(kHeaderVersion);
  if (version < 2 || version > 4) return -1;
  const uint8_t flags = *header.U8At(kHeaderFlags);
  const bool unsync = (flags & kFlagUnsync) != 0;
  const bool extended = (flags & kFlagExtended) != 0 && version >= 3;
  const int64_t footer = version == 4 && (flags & kFlagFooter) ? kHeaderSize : 0;
  const int64_t tagBytes = int64_t{*DecodeSizeBytes(header, kHeaderSizeField, true)} + footer;
  info.TagSize = ClampToInt32(tagBytes);

  // A damaged size may claim far more than the file holds: only the bytes
  // that exist are read, and frames reaching beyond them end the parse.
  const int64_t fileLength = source.Length();
  const int64_t available = std::max<int64_t>(0, fileLength - offset - kHeaderSize);
  TagBody body(source, offset + kHeaderSize);
  int64_t frameEnd = tagBytes - footer;
  int64_t bodyBytes = std::min(tagBytes, available);
  if (version < 4 && unsync) {
    // Undone over the whole tag before any frame can be found: the tag is
    // read into memory, as far as the file holds it, cover art and all.
    frameEnd -= body.LoadUnsynchronised(bodyBytes);
    bodyBytes = body.MemoryBytes();
  }
  const int64_t limit = std::min(frameEnd, bodyBytes);

  int64_t q = 0;
  bool update = false;
  if (extended) {
    uint8_t ext[6] = {};
    body.Read(0, ext, std::min<int64_t>(sizeof(ext), limit));
    const ByteReader extHeader(ext, sizeof(ext));
    if (version == 3) {
      q = int64_t{*DecodeSizeBytes(extHeader, 0, false)} + 4;  // the size does not count itself
    } else {
      q = *DecodeSizeBytes(extHeader, 0, true);
      update = (*extHeader.U8At(5) & kV4ExtUpdate) != 0;
    }
  }
  if (!update) ClearTagInfo(info);

  ID3FrameList carried;
  if (update && info.Frames) carried = *info.Frames;

  const int64_t frameHeaderSize = version == 2 ? kV22FrameHeaderSize : kHeaderSize;
  int64_t next = -1;
  while (q <= limit - frameHeaderSize) {
    uint8_t h[kHeaderSize] = {};
    if (!body.Read(q, h, frameHeaderSize)) break;
    q += frameHeaderSize;
    const ByteReader headerBytes(h, static_cast<size_t>(frameHeaderSize));
    const std::optional<FrameHeader> frameHeader = ParseFrameHeader(headerBytes, version);
    if (!frameHeader) break;  // padding
    const std::string& id = frameHeader->id;
    int64_t size = frameHeader->size;
    if (q > limit - size) break;
    // Some ID3v2.4 writers store plain frame sizes: when the syncsafe reading
    // does not land on a plausible identifier, the plain one is taken.
    uint8_t following[4] = {};
    if (version > 2 && q <= limit - size - 4 && body.Read(q + size, following, 4) &&
        !IsValidFrameID(ByteReader(following, sizeof(following)))) {
      size = frameHeader->plainSize;
      if (q > limit - size) break;
    }
    const FrameFormat format = DecodeFrameFormat(version, frameHeader->format, unsync);
    // A frame is carried whole, whatever its size, unless it is all text
    // beyond what a tag text may hold (kMaxTagTextBytes): of those only the
    // shown part is read, and none is carried, as the control refuses such
    // a text of its own.
    // Zero bytes pass IsValidFrameID for padding's sake; a carried frame's
    // identifier must be one a tag can be written with.
    const bool validId = std::all_of(id.begin(), id.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    const std::string_view layout = BodyLayout(V23Id(id));
    const bool allText = !layout.empty() && layout.back() != 'R';
    const bool carry = validId && !(allText && size > int64_t{kMaxTagTextBytes});
    std::vector<uint8_t> frame(static_cast<size_t>(carry ? size : std::min(size, kMaxFrameBytes)));
    if (!body.Read(q, frame.data(), static_cast<int64_t>(frame.size()))) frame.clear();
    if (format.unsynchronised) frame.resize(frame.size() - RemoveUnsynchronisation(frame.data(), frame.size()));
    const int64_t textLength =
        std::min(static_cast<int64_t>(frame.size()), kMaxFrameBytes) - static_cast<int64_t>(format.lead);
    const ByteReader content = format.skip || textLength <= 0
                                   ? ByteReader()
                                   : ByteReader(frame.data() + format.lead, static_cast<size_t>(textLength));
    q += size;
    const std::string text = content.size() > 0 ? DecodeFrameText(content, id) : std::string();
    const int field = StoreFrameText(id, text, info);
    // ID3v2.4 §4.29: SEEK counts from the end of the tag it is in.
    if (id == "SEEK" && version > 2) {
      if (const std::optional<uint32_t> distance = DecodeSizeBytes(content, 0, false))
        next = offset + kHeaderSize + tagBytes + int64_t{*distance};
    }
    if (!carry || frame.empty()) continue;
    if (std::optional<std::vector<uint8_t>> kept = CarriedBody(std::move(frame), version, *frameHeader))
      CarryFrame(id, std::move(*kept), field, field >= 0 ? info.*kWrittenFrames[static_cast<size_t>(field)].field : "",
                 carried, version);
  }
  info.Frames = carried.empty() ? nullptr : std::make_shared<const ID3FrameList>(std::move(carried));
  info.TextsFromFrames = true;
  return next;
}

bool ReadTags(TagSource& source, ID3TagInfo& info) {
  bool found = false;
  int64_t at = 0;
  for (int tags = 0; tags < kMaxChainedTags && at <= std::numeric_limits<int32_t>::max(); ++tags) {
    uint8_t mark[3] = {};
    if (source.ReadAt(at, mark, 3) != 3 || std::memcmp(mark, "ID3", 3) != 0) break;
    info.TagOffset = static_cast<int32_t>(at);
    found = true;
    at = ParseTag(source, at, info);
    if (at < 0) break;
  }
  if (!found) {
    if (const std::optional<int64_t> headerAt = FindAppendedTag(source)) {
      ParseTag(source, *headerAt, info);
      found = true;
    }
  }
  return found;
}

}  // namespace

int64_t GetID3v2TagSpan(FileRecord& file, int64_t offset) {
  uint8_t header[kHeaderSize] = {};
  platform::FileReadAt(file, offset, header, kHeaderSize);
  return formats::ID3v2TagSpan(ByteReader(header, kHeaderSize));
}

std::optional<int64_t> FindAppendedID3v2Tag(FileRecord& file) {
  TagSource source(file);
  return FindAppendedTag(source);
}

bool IsValidFrameID(const ByteReader& bytes) {
  if (!bytes.Has(0, 4)) return false;
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t b = *bytes.U8At(i);
    if (!(b == 0 || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))) return false;
  }
  return true;
}

std::optional<FrameHeader> ParseFrameHeader(const ByteReader& bytes, int version) {
  FrameHeader header;
  if (version == 2) {
    // A 3-byte identifier, then a 3-byte size: the first four bytes hold the
    // identifier, the four from byte 2 the size.
    const std::optional<uint32_t> idBytes = bytes.U32BEAt(0);
    const std::optional<uint32_t> sizeBytes = bytes.U32BEAt(2);
    if (!idBytes || !sizeBytes || (*idBytes >> 8) == 0) return std::nullopt;  // short, or padding
    header.id.assign(reinterpret_cast<const char*>(bytes.data()), 3);
    header.size = *sizeBytes & 0x00FFFFFFu;
    header.plainSize = header.size;
    return header;
  }
  const std::optional<uint32_t> idBytes = bytes.U32BEAt(0);
  const std::optional<uint8_t> format = bytes.U8At(kFrameFormatFlags);
  if (!idBytes || !format || *idBytes == 0) return std::nullopt;  // short, or padding
  // Old iTunes versions wrote ID3v2.2 ids into ID3v2.3 tags, padded with a
  // zero byte ("TP1\0"); they are read as the ID3v2.2 frames they name.
  const bool paddedV22Id = (*idBytes & 0xFFu) == 0;
  header.id.assign(reinterpret_cast<const char*>(bytes.data()), paddedV22Id ? 3 : 4);
  header.size = *DecodeSizeBytes(bytes, kFrameSizeField, version == 4);
  header.plainSize = *DecodeSizeBytes(bytes, kFrameSizeField, false);
  header.status = *bytes.U8At(kFrameFormatFlags - 1);
  header.format = *format;
  return header;
}

FrameFormat DecodeFrameFormat(int version, uint8_t format, bool tagUnsynchronised) {
  FrameFormat out;
  if (version == 3) {
    out.skip = format > kV3SkipAbove;
    out.lead = (format & kV3Grouping) ? 1 : 0;
  } else if (version == 4) {
    out.skip = (format & (kV4Compressed | kV4Encrypted)) != 0;
    out.unsynchronised = !out.skip && ((format & kV4Unsync) || tagUnsynchronised);
    out.lead = ((format & kV4DataLength) ? 4 : 0) + ((format & kV4Grouping) ? 1 : 0);
  }
  return out;
}

size_t RemoveUnsynchronisation(uint8_t* bytes, size_t length) {
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    bytes[out++] = bytes[in];
    if (bytes[in] == 0xFF && length - in >= 2 && bytes[in + 1] == 0x00) ++in;
  }
  return length - out;
}

std::string DecodeFrameText(const ByteReader& body, const std::string& id) {
  const std::optional<uint8_t> encodingByte = body.U8At(0);
  if (!encodingByte) return {};
  const int encoding = *encodingByte;
  if (!id.empty() && id[0] == 'T') return TextOf(body.From(1), encoding);
  if (IsOneOf(id, {"COMM", "COM ", "COM"})) {
    constexpr size_t kDescriptionAt = 4;  // encoding byte, 3-byte language
    const ByteReader rest = body.From(kDescriptionAt);
    return TextOf(rest.From(DescriptionSpan(rest, encoding)), encoding);
  }
  if (IsOneOf(id, {"WXXX", "WXX"})) {
    const ByteReader rest = body.From(1);
    // ID3v2.3 §4.3.2: the URL itself is always ISO-8859-1.
    return TextOf(rest.From(DescriptionSpan(rest, encoding)), kEncodingLatin1);
  }
  if (id == "SEEK") {
    if (const std::optional<uint32_t> distance = DecodeSizeBytes(body, 0, false))
      return std::to_string(*distance);
  }
  return {};
}

int64_t ParseID3v2Tag(FileRecord& file, int64_t offset, ID3TagInfo& info) {
  TagSource source(file);
  return ParseTag(source, offset, info);
}

int64_t ParseID3v2Tag(const ByteReader& file, int64_t offset, ID3TagInfo& info) {
  TagSource source(file);
  return ParseTag(source, offset, info);
}

bool ReadID3v2Tag(const std::string& path, ID3TagInfo& info) {
  platform::FileRecord file = OpenForReading(path);
  return ReadID3v2Tag(file, info);
}

bool ReadID3v2Tag(FileRecord& file, ID3TagInfo& info) {
  if (!file.IsOpen()) return false;
  TagSource source(file);
  return ReadTags(source, info);
}

bool ReadID3v2Tag(const ByteReader& file, ID3TagInfo& info) {
  TagSource source(file);
  return ReadTags(source, info);
}

}  // namespace ortavo::id3
