// The ID3v2.3 writer: a tag at the start of the file, in the old tag's place
// when it fits, else with the audio moved back behind new padding.
#include <algorithm>
#include <cstring>

#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {

using platform::FileRecord;

namespace {

// Block in which WriteID3v2Tag moves the audio; the peak memory it needs.
constexpr int64_t kMoveBlockSize = 1 << 20;

// The body of an ID3v2.3 frame. Latin-1 values keep the one-byte form
// (encoding 0); anything else is stored as UTF-16 with a mark (encoding 1).
std::vector<uint8_t> FrameBody(const std::string& id, const std::string& value) {
  std::vector<uint8_t> body;
  if (TrimSpaces(value).empty()) return body;
  const bool latin1 = IsLatin1(value);
  auto appendText = [&body, latin1](const std::string& text) {
    latin1 ? AppendLatin1(body, text) : AppendUtf16(body, text);
  };
  if (!id.empty() && id[0] == 'T') {
    body.push_back(latin1 ? kEncodingLatin1 : kEncodingUtf16);
    appendText(value);
  } else if (id == "COMM") {
    body.push_back(latin1 ? kEncodingLatin1 : kEncodingUtf16);
    body.insert(body.end(), {'e', 'n', 'g'});
    appendText("");  // empty description
    appendText(value);
  } else if (id == "WXXX") {
    body.push_back(kEncodingLatin1);
    body.push_back(0);  // empty description
    AppendUrl(body, value);
  }
  return body;
}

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
  const size_t body = FrameBody(id, value).size();
  if (body == 0) return 0;
  return body + (countHeader ? kHeaderSize : 0);
}

size_t WriteTextFrame(std::vector<uint8_t>& tag, const std::string& id, const std::string& value) {
  const std::vector<uint8_t> body = FrameBody(id, value);
  if (body.empty()) return 0;
  const size_t at = tag.size();
  tag.resize(at + kHeaderSize);
  std::memcpy(tag.data() + at, id.data(), 4);
  EncodeSizeBytes(static_cast<uint32_t>(body.size()), false, tag.data() + at + 4);
  tag.insert(tag.end(), body.begin(), body.end());
  return tag.size() - at;
}

bool WriteID3v2Tag(const std::string& path, const ID3TagInfo& info,
                   const std::optional<platform::FileIdentity>& sameAs) {
  if (!sameAs) ClearReadOnly(path);
  platform::FileRecord file = OpenForUpdate(path, sameAs);
  if (!file.IsOpen()) return false;
  const int64_t length = platform::FileLength(file);
  if (length < 0) return false;

  // An old tag that claims more than the file holds is not trusted with the
  // audio's place: it stays as data behind the new tag.
  int64_t oldSpan = GetID3v2TagSpan(file, 0);
  if (oldSpan > length || oldSpan - kHeaderSize > int64_t{kMaxSyncsafe}) oldSpan = 0;

  ID3TagInfo record = info;
  record.Genre = GenreToFrameText(record.Genre);
  std::vector<uint8_t> tag(kHeaderSize, 0);
  for (const FrameField& frame : kWrittenFrames) WriteTextFrame(tag, frame.id, record.*frame.field);
  const int64_t needed = static_cast<int64_t>(tag.size());

  // A new tag's body is a multiple of 2048 bytes that leaves 1035 to 3082
  // bytes of padding, so that later edits rarely have to move the audio.
  int64_t total = oldSpan;
  if (oldSpan < needed) {
    total = (needed / 2048) * 2048 + (needed % 2048 < 1024 ? 2048 : 4096) + kHeaderSize;
  }
  if (total - kHeaderSize > int64_t{kMaxSyncsafe}) return false;

  std::memcpy(tag.data(), "ID3", 3);
  tag[kHeaderVersion] = 3;
  EncodeSizeBytes(static_cast<uint32_t>(total - kHeaderSize), true, tag.data() + kHeaderSizeField);

  if (oldSpan < total) {
    if (!platform::FileGrow(file, length, total - oldSpan)) return false;
    if (!ShiftTail(file, oldSpan, length, total - oldSpan)) return false;
  }
  if (!platform::FileWriteAt(file, 0, tag.data(), needed)) return false;
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min(total - needed, kMoveBlockSize)), 0);
  for (int64_t at = needed; at < total;) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(zeros.size()), total - at);
    if (!platform::FileWriteAt(file, at, zeros.data(), n)) return false;
    at += n;
  }
  return true;
}

}  // namespace ortavo::id3
