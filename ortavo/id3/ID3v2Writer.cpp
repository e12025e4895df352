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

// A frame the writer is about to write: one of the record's texts, or a
// carried frame as it stands.
struct PlannedFrame {
  const char* id;
  std::string_view text;
  size_t bodySize;
  bool latin1;
  const ID3Frame* carried;
};

// The key under which ID3v2.3 holds a frame of its kind once: a text
// frame's identifier, a comment's language and description, a link's
// description. Only the kinds the record's texts are written as need one.
std::string FrameKey(const std::string& id, const ID3Frame* carried) {
  if (id == "COMM") {
    if (!carried) return "COMM\neng\n";
    const FrameView view = ViewFrame(*carried);
    return "COMM\n" + view.language + "\n" + view.description;
  }
  if (id == "WXXX") return "WXXX\n" + (carried ? ViewFrame(*carried).description : std::string());
  return id;
}

// The texts' frames in the table's order, then every carried frame in the
// order it was read; `genreText` holds the genre's frame text ("(17)Rock")
// while the plan is used. A text the record still holds as its frame gave it
// leaves that frame in place of its own (the frame may hold more: several
// values, a description); a text changed or cleared replaces it. Any other
// text set replaces the carried frames of its kind.
std::vector<PlannedFrame> PlanFrames(const ID3TagInfo& info, WrittenTexts texts, std::string& listedGenre) {
  const int genre = GenreIndex(info.Genre);
  listedGenre = genre == kNoGenre ? std::string() : GenreToFrameText(info.Genre);
  const ID3FrameList* carried = info.Frames.get();
  std::vector<PlannedFrame> frames;
  std::vector<std::string> writtenKeys;
  std::vector<bool> fieldWritten(kWrittenFrames.size(), false);
  for (size_t i = 0; i < kWrittenFrames.size(); ++i) {
    const FrameField& field = kWrittenFrames[i];
    if (texts == WrittenTexts::TagProperties && !field.tagProperty) continue;
    fieldWritten[i] = true;
    const std::string& value = info.*field.field;
    if (info.TextsFromFrames && carried) {
      const auto keeps = [&](const ID3Frame& frame) { return frame.field == static_cast<int>(i) && frame.shown == value; };
      if (std::any_of(carried->begin(), carried->end(), keeps)) continue;
    }
    const std::string_view text = field.field == &ID3TagInfo::Genre && genre != kNoGenre
                                      ? std::string_view(listedGenre)
                                      : std::string_view(value);
    const TextMeasure measure = MeasureText(text);
    const size_t bodySize = BodySize(field.id, text, measure);
    if (bodySize == 0) continue;
    frames.push_back({field.id, text, bodySize, measure.latin1, nullptr});
    writtenKeys.push_back(FrameKey(field.id, nullptr));
  }
  if (!carried) return frames;
  for (const ID3Frame& frame : *carried) {
    if (info.TextsFromFrames && frame.field >= 0 && fieldWritten[static_cast<size_t>(frame.field)]) {
      if (frame.shown != info.*kWrittenFrames[static_cast<size_t>(frame.field)].field) continue;
    } else if (std::find(writtenKeys.begin(), writtenKeys.end(), FrameKey(frame.id, &frame)) != writtenKeys.end()) {
      continue;
    }
    frames.push_back({frame.id.c_str(), {}, frame.body.size(), true, &frame});
  }
  return frames;
}

template <typename Out>
void PutPlannedFrame(Out& out, const PlannedFrame& frame) {
  PutFrameHeader(out, frame.id, frame.bodySize);
  if (frame.carried) {
    for (const uint8_t b : frame.carried->body) out.push_back(b);
  } else {
    PutBody(out, frame.id, frame.text, frame.latin1);
  }
}

}  // namespace

std::vector<uint8_t> RenderID3v2Tag(const ID3TagInfo& info, WrittenTexts texts) {
  std::string genreText;
  const std::vector<PlannedFrame> frames = PlanFrames(info, texts, genreText);
  if (frames.empty()) return {};
  size_t bodyBytes = 0;
  for (const PlannedFrame& frame : frames) bodyBytes += kHeaderSize + frame.bodySize;
  if (bodyBytes > kMaxSyncsafe) return {};
  std::vector<uint8_t> tag;
  tag.reserve(kHeaderSize + bodyBytes);
  uint8_t header[kHeaderSize] = {'I', 'D', '3'};
  header[kHeaderVersion] = 3;
  EncodeSizeBytes(static_cast<uint32_t>(bodyBytes), true, header + kHeaderSizeField);
  tag.insert(tag.end(), header, header + kHeaderSize);
  for (const PlannedFrame& frame : frames) PutPlannedFrame(tag, frame);
  return tag;
}

ID3FrameList RenderedTextFrames(const ID3TagInfo& info, WrittenTexts texts) {
  std::string genreText;
  ID3FrameList out;
  for (const PlannedFrame& frame : PlanFrames(info, texts, genreText)) {
    const std::string id = frame.id;
    if (id[0] != 'T' && id != "COMM") continue;
    if (frame.carried) {
      out.push_back(*frame.carried);
      continue;
    }
    ID3Frame made{id, {}, -1, {}};
    made.body.reserve(frame.bodySize);
    PutBody(made.body, id, frame.text, frame.latin1);
    out.push_back(std::move(made));
  }
  return out;
}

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

  std::string genreText;
  const std::vector<PlannedFrame> frames = PlanFrames(info, texts, genreText);
  int64_t needed = kHeaderSize;
  for (const PlannedFrame& frame : frames) needed += kHeaderSize + static_cast<int64_t>(frame.bodySize);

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
  for (const PlannedFrame& frame : frames) PutPlannedFrame(out, frame);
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
