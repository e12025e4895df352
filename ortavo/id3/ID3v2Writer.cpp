// The ID3v2.3 writer: a tag at the start of the file, in the old tag's place
// when it fits, else with the audio moved back behind new padding.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {

using platform::FileRecord;

namespace {

// Block in which WriteID3v2Tag moves the audio and writes the tag; the peak
// memory it needs, whatever the tag's size.
constexpr int64_t kMoveBlockSize = 1 << 20;

// Bytes of an ID3v2.3 frame body for the text (0 for a blank text or an
// identifier the writer does not know). Latin-1 texts keep the one-byte form
// (encoding 0); anything else is stored as UTF-16 with a mark (encoding 1).
size_t BodySize(std::string_view id, std::string_view text, const TextMeasure& measure) {
  if (TrimmedView(text).empty()) return 0;
  // The text and its terminator; UTF-16 adds the mark before it.
  const auto encoded = [&measure](size_t units) { return measure.latin1 ? units + 1 : 2 * (units + 2); };
  if (!id.empty() && id[0] == 'T') return 1 + encoded(measure.latin1 ? measure.chars : measure.utf16Units);
  if (id == "COMM") return 1 + 3 + encoded(0) + encoded(measure.latin1 ? measure.chars : measure.utf16Units);
  if (id == "WXXX") return 1 + 1 + measure.urlBytes + 1;
  return 0;
}

// Appends the body BodySize measured.
template <typename Out>
void PutBody(Out& out, std::string_view id, std::string_view text, bool latin1) {
  const auto put = [&out, latin1](std::string_view part) { latin1 ? PutLatin1(out, part) : PutUtf16(out, part); };
  if (!id.empty() && id[0] == 'T') {
    out.push_back(latin1 ? kEncodingLatin1 : kEncodingUtf16);
    put(text);
  } else if (id == "COMM") {
    out.push_back(latin1 ? kEncodingLatin1 : kEncodingUtf16);
    for (const char c : {'e', 'n', 'g'}) out.push_back(static_cast<uint8_t>(c));
    put({});  // empty description
    put(text);
  } else if (id == "WXXX") {
    out.push_back(kEncodingLatin1);
    out.push_back(0);  // empty description
    PutUrl(out, text);
  }
}

// A frame's 10-byte header. ID3v2.3 §3.3: the size is a plain 32-bit number;
// past 127 bytes a syncsafe size would differ and hide the frames behind it.
template <typename Out>
void PutFrameHeader(Out& out, std::string_view id, size_t bodySize) {
  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, id.data(), 4);
  EncodeSizeBytes(static_cast<uint32_t>(bodySize), false, header + 4);
  for (const uint8_t b : header) out.push_back(b);
}

// The bytes of a tag on their way into the file, gathered a block at a time,
// so that a tag of any size is written with one block of memory, and a tag
// of a few hundred bytes (most of them) with no more than it needs.
class TagBytes {
 public:
  TagBytes(FileRecord& file, int64_t bytes) : file_(file) {
    block_.reserve(static_cast<size_t>(std::clamp<int64_t>(bytes, 1, kMoveBlockSize)));
  }
  void push_back(uint8_t byte) {
    block_.push_back(byte);
    if (block_.size() == block_.capacity()) Flush();
  }
  // Writes what is gathered; false once any write has failed.
  bool Flush() {
    if (ok_ && !block_.empty()) {
      ok_ = platform::FileWriteAt(file_, at_, block_.data(), static_cast<int64_t>(block_.size()));
    }
    at_ += static_cast<int64_t>(block_.size());
    block_.clear();
    return ok_;
  }

 private:
  FileRecord& file_;
  std::vector<uint8_t> block_;
  int64_t at_ = 0;
  bool ok_ = true;
};

// Moves the bytes [from, length) `shift` bytes towards the end of the file,
// last block first, so that every byte is read before its place is written.
bool ShiftTail(FileRecord& file, int64_t from, int64_t length, int64_t shift) {
  std::vector<uint8_t> block(static_cast<size_t>(std::min(kMoveBlockSize, length - from)));
  for (int64_t end = length; end > from;) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(block.size()), end - from);
    const int64_t start = end - n;
    if (platform::FileReadAt(file, start, block.data(), n) != n) return false;
    if (!platform::FileWriteAt(file, start + shift, block.data(), n)) return false;
    end = start;
  }
  return true;
}

}  // namespace

size_t GetFrameSpan(const std::string& id, const std::string& value, bool countHeader) {
  const size_t body = BodySize(id, value, MeasureText(value));
  if (body == 0) return 0;
  return body + (countHeader ? kHeaderSize : 0);
}

size_t WriteTextFrame(std::vector<uint8_t>& tag, const std::string& id, const std::string& value) {
  const TextMeasure measure = MeasureText(value);
  const size_t body = BodySize(id, value, measure);
  if (body == 0) return 0;
  const size_t at = tag.size();
  tag.reserve(at + kHeaderSize + body);
  PutFrameHeader(tag, id, body);
  PutBody(tag, id, value, measure.latin1);
  return tag.size() - at;
}

bool WriteID3v2Tag(const std::string& path, const ID3TagInfo& info,
                   const std::optional<platform::FileIdentity>& sameAs, WrittenTexts texts) {
  if (!sameAs) ClearReadOnly(path);
  platform::FileRecord file = OpenForUpdate(path, sameAs);
  if (!file.IsOpen()) return false;
  const int64_t length = platform::FileLength(file);
  if (length < 0) return false;

  // An old tag that claims more than the file holds is not trusted with the
  // audio's place: it stays as data behind the new tag.
  int64_t oldSpan = GetID3v2TagSpan(file, 0);
  if (oldSpan > length || oldSpan - kHeaderSize > int64_t{kMaxSyncsafe}) oldSpan = 0;

  // Every frame measured where its text lies, the genre's as the frame
  // states it ("(17)Rock" for a listed genre); nothing of a text is copied.
  const int genre = GenreIndex(info.Genre);
  const std::string listedGenre = genre == kNoGenre ? std::string() : GenreToFrameText(info.Genre);
  struct Frame {
    const char* id;
    std::string_view text;
    size_t bodySize;
    bool latin1;
  };
  std::vector<Frame> frames;
  int64_t needed = kHeaderSize;
  for (const FrameField& field : kWrittenFrames) {
    if (texts == WrittenTexts::TagProperties && !field.tagProperty) continue;
    const std::string_view text = field.field == &ID3TagInfo::Genre && genre != kNoGenre
                                      ? std::string_view(listedGenre)
                                      : std::string_view(info.*field.field);
    const TextMeasure measure = MeasureText(text);
    const size_t bodySize = BodySize(field.id, text, measure);
    if (bodySize == 0) continue;
    frames.push_back({field.id, text, bodySize, measure.latin1});
    needed += kHeaderSize + static_cast<int64_t>(bodySize);
  }

  // A new tag's body is a multiple of 2048 bytes that leaves 1035 to 3082
  // bytes of padding, so that later edits rarely have to move the audio.
  int64_t total = oldSpan;
  if (oldSpan < needed) {
    total = (needed / 2048) * 2048 + (needed % 2048 < 1024 ? 2048 : 4096) + kHeaderSize;
  }
  if (total - kHeaderSize > int64_t{kMaxSyncsafe}) {
    errno = EFBIG;
    return false;
  }

  if (oldSpan < total) {
    if (!platform::FileGrow(file, length, total - oldSpan)) return false;
    if (!ShiftTail(file, oldSpan, length, total - oldSpan)) return false;
  }
  uint8_t header[kHeaderSize] = {'I', 'D', '3'};
  header[kHeaderVersion] = 3;
  EncodeSizeBytes(static_cast<uint32_t>(total - kHeaderSize), true, header + kHeaderSizeField);
  TagBytes out(file, needed);
  for (const uint8_t b : header) out.push_back(b);
  for (const Frame& frame : frames) {
    PutFrameHeader(out, frame.id, frame.bodySize);
    PutBody(out, frame.id, frame.text, frame.latin1);
  }
  if (!out.Flush()) return false;
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min(total - needed, kMoveBlockSize)), 0);
  for (int64_t at = needed; at < total;) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(zeros.size()), total - at);
    if (!platform::FileWriteAt(file, at, zeros.data(), n)) return false;
    at += n;
  }
  return true;
}

}  // namespace ortavo::id3
