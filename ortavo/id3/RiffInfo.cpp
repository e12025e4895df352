// The one table between the ids of a WAV file's INFO list and ID3v2.3
// frames, read one way and written the other.
#include "id3/RiffInfo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "id3/ID3Internal.h"

namespace ortavo::id3 {

using platform::ByteReader;

namespace {

// RIFF (Multimedia Programming Interface and Data Specifications 1.0, "INFO
// List Chunk"): the list's form type, then subchunks of a 4-byte id, a
// 4-byte little-endian size and a zero-terminated text, padded to an even
// size.
constexpr size_t kFormTypeBytes = 4;
constexpr size_t kIdBytes = 4;
constexpr size_t kSizeFieldAt = 4;
constexpr size_t kSubchunkHeaderBytes = 8;
// A list holds a dozen texts; the cap keeps thousands of tiny subchunks
// from costing a search of the texts read so far each.
constexpr int kMaxInfoTexts = 512;

enum class InfoKind {
  Text,      // the frame's text as it stands
  Genre,     // TCON, whose "(17)" references are written as the genre's name
  Date,      // TYER, and TDAT's day and month beside it: "2004-05-06"
  Comment,   // COMM in English without a description
  UserText,  // TXXX described by the INFO id
};

struct InfoLine {
  const char* info;
  const char* frame;
  InfoKind kind;
  // False for an id read into a frame that another id is written from.
  bool written;
};

// The ids of the RIFF standard's list and those the common editors add, in
// the order of their ids, which is the order ffmpeg writes them in. A text
// goes into the ID3v2.3 frame made for the same thing; one ID3v2.3 has no
// frame for goes into a TXXX described by its id, and so does any id not
// listed here, though only the listed ones are written back.
constexpr std::array<InfoLine, 31> kInfoLines = {{
    {"IARL", "TXXX", InfoKind::UserText, true},  // archival location
    {"IART", "TPE1", InfoKind::Text, true},
    {"ICMS", "TXXX", InfoKind::UserText, true},  // commissioned by
    {"ICMT", "COMM", InfoKind::Comment, true},
    {"ICOP", "TCOP", InfoKind::Text, true},
    {"ICRD", "TYER", InfoKind::Date, true},
    {"ICRP", "TXXX", InfoKind::UserText, true},  // cropped
    {"IDIM", "TXXX", InfoKind::UserText, true},  // dimensions
    {"IDIT", "TXXX", InfoKind::UserText, true},  // when it was digitised
    {"IDPI", "TXXX", InfoKind::UserText, true},  // dots per inch
    {"IENG", "TXXX", InfoKind::UserText, true},  // engineer
    {"IGNR", "TCON", InfoKind::Genre, true},
    {"IKEY", "TXXX", InfoKind::UserText, true},  // keywords
    {"ILGT", "TXXX", InfoKind::UserText, true},  // lightness
    // A language's name, where TLAN asks for an ISO 639-2 code: still the
    // frame a reader looks in for the language.
    {"ILNG", "TLAN", InfoKind::Text, true},
    {"IMED", "TMED", InfoKind::Text, true},
    {"IMUS", "TCOM", InfoKind::Text, true},
    {"INAM", "TIT2", InfoKind::Text, true},
    {"IPLT", "TXXX", InfoKind::UserText, true},  // palette setting
    {"IPRD", "TALB", InfoKind::Text, true},
    {"IPRO", "TXXX", InfoKind::UserText, true},  // producer
    // ffmpeg and TagLib write the track as IPRT; ITRK is read as well.
    {"IPRT", "TRCK", InfoKind::Text, true},
    {"ISBJ", "TXXX", InfoKind::UserText, true},  // subject
    {"ISFT", "TSSE", InfoKind::Text, true},
    {"ISHP", "TXXX", InfoKind::UserText, true},  // sharpness
    {"ISMP", "TXXX", InfoKind::UserText, true},  // SMPTE time code
    // Who supplied the original: not ID3's TSRC, which is an ISRC code.
    {"ISRC", "TXXX", InfoKind::UserText, true},
    {"ISRF", "TXXX", InfoKind::UserText, true},  // source form
    // The technician, ffmpeg's "encoded_by": TENC is dropped from a carried
    // tag as naming the old file's encoder, which this one does not.
    {"ITCH", "TXXX", InfoKind::UserText, true},
    {"ITRK", "TRCK", InfoKind::Text, false},
    {"IWRI", "TEXT", InfoKind::Text, true},
}};

const InfoLine* LineFor(std::string_view id) {
  for (const InfoLine& line : kInfoLines)
    if (id == line.info) return &line;
  return nullptr;
}

// RIFF ids are four letters, digits or spaces; anything else where an id
// should be is the middle of a text or damage.
bool IsChunkId(const ByteReader& bytes, size_t at) {
  if (!bytes.Has(at, kIdBytes)) return false;
  for (size_t i = 0; i < kIdBytes; ++i) {
    const uint8_t c = *bytes.U8At(at + i);
    const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
    if (!fits) return false;
  }
  return true;
}

bool IsUtf8(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count;) {
    const size_t at = i;
    // NextUtf8 gives U+FFFD for a malformed sequence after one byte, and for
    // a U+FFFD written out after three.
    if (NextUtf8(bytes, count, i) == 0xFFFD && i - at != 3) return false;
  }
  return true;
}

// INFO texts carry no encoding: UTF-8 where the bytes are valid UTF-8, as
// ffmpeg and TagLib write them, else Latin-1, as older editors did. The text
// ends at its first zero, or at its end for a writer that left it out.
std::string InfoText(const ByteReader& raw) {
  if (raw.size() == 0) return {};
  const void* zero = std::memchr(raw.data(), 0, raw.size());
  const size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - raw.data()) : raw.size();
  return ExactText(raw.data(), n, IsUtf8(raw.data(), n) ? kEncodingUtf8 : kEncodingLatin1);
}

std::vector<ID3Frame> FramesOf(const std::string& id, const std::string& text) {
  const InfoLine* line = LineFor(id);
  if (!line) return {MakeUserTextFrame(id, text)};
  switch (line->kind) {
    case InfoKind::Text:
    case InfoKind::Genre:
      return {MakeTextFrame(line->frame, text)};
    case InfoKind::Date:
      return DateFrames(id, text, "TYER");
    case InfoKind::Comment:
      return {MakeCommentFrame("eng", "", text)};
    case InfoKind::UserText:
      break;
  }
  return {MakeUserTextFrame(id, text)};
}

// The key under which ID3v2.3 holds a frame of its kind once.
std::string KindOf(const ID3Frame& frame) {
  if (frame.id == "TXXX") return "TXXX\n" + ViewFrame(frame).description;
  if (frame.id == "COMM") {
    const FrameView view = ViewFrame(frame);
    return "COMM\n" + view.language + "\n" + view.description;
  }
  return frame.id;
}

// The same, with the parts of a date taken together: a year from one tag
// and a day from the other would make a date neither holds.
std::string GroupOf(const ID3Frame& frame) {
  if (frame.id == "TYER" || frame.id == "TDAT" || frame.id == "TIME") return "date";
  return KindOf(frame);
}

bool IsFourDigits(const std::string& text) {
  return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text an INFO id is written with, from the frames of the written tag.
std::string ValueFor(const InfoLine& line, const ID3FrameList& frames) {
  const auto find = [&frames](std::string_view id, std::string_view description = {}) -> const ID3Frame* {
    for (const ID3Frame& frame : frames) {
      if (frame.id != id) continue;
      if ((id == "TXXX" || id == "COMM") && ViewFrame(frame).description != description) continue;
      return &frame;
    }
    return nullptr;
  };
  std::string text;
  if (line.kind == InfoKind::Comment) {
    if (const ID3Frame* comment = find("COMM")) text = ViewFrame(*comment).text;
  } else if (line.kind != InfoKind::UserText) {
    if (const ID3Frame* frame = find(line.frame)) text = ViewFrame(*frame).text;
    if (line.kind == InfoKind::Genre) text = ParseGenreText(text);
    if (line.kind == InfoKind::Date && IsFourDigits(text)) {
      const ID3Frame* date = find("TDAT");
      const std::string dayMonth = date ? ViewFrame(*date).text : std::string();
      if (IsFourDigits(dayMonth)) text += "-" + dayMonth.substr(2, 2) + "-" + dayMonth.substr(0, 2);
    }
  }
  // A text read under this id into a TXXX (a date that was no date) goes
  // back under it.
  if (text.empty()) {
    if (const ID3Frame* user = find("TXXX", line.info)) text = ViewFrame(*user).text;
  }
  // A zero would end the text early for every reader.
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

void PutLE32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

ID3FrameList ReadInfoList(const ByteReader& list) {
  ID3FrameList out;
  if (!list.Has(0, kFormTypeBytes) || std::memcmp(list.data(), "INFO", kFormTypeBytes) != 0) return out;

  // The last text of an id wins, in the place of its first.
  std::vector<std::pair<std::string, std::string>> texts;
  size_t at = kFormTypeBytes;
  for (int n = 0; n < kMaxInfoTexts && list.Has(at, kSubchunkHeaderBytes); ++n) {
    const bool named = IsChunkId(list, at);
    const std::string id(reinterpret_cast<const char*>(list.data() + at), kIdBytes);
    const uint32_t size = *list.U32LEAt(at + kSizeFieldAt);
    at += kSubchunkHeaderBytes;
    // A size past the list's end keeps the text that is there (ffmpeg drops
    // it); nothing can follow it.
    const ByteReader rest = list.From(at);
    const size_t length = std::min<size_t>(size, rest.size());
    if (named) {
      std::string text = InfoText(ByteReader(rest.data(), length));
      if (!text.empty()) {
        const auto same = std::find_if(texts.begin(), texts.end(), [&id](const auto& t) { return t.first == id; });
        if (same != texts.end()) same->second = std::move(text);
        else texts.emplace_back(id, std::move(text));
      }
    }
    if (length < size) break;
    at += length;
    // Some writers leave out the pad byte behind an odd size: where an id
    // stands right behind the text and none a byte further, the next
    // subchunk starts there.
    if (size % 2 == 1 && !(IsChunkId(list, at) && !IsChunkId(list, at + 1))) ++at;
  }

  for (const auto& [id, text] : texts) {
    for (ID3Frame& frame : FramesOf(id, text)) {
      const std::string kind = KindOf(frame);
      const auto same = std::find_if(out.begin(), out.end(), [&kind](const ID3Frame& f) { return KindOf(f) == kind; });
      if (same != out.end()) *same = std::move(frame);
      else out.push_back(std::move(frame));
    }
  }
  return out;
}

std::shared_ptr<const ID3FrameList> WaveTagFrames(const ByteReader& infoList, const ByteReader& id3Chunk) {
  ID3TagInfo tag;
  if (id3Chunk.size() > 0) ReadID3v2Tag(id3Chunk, tag);
  ID3FrameList fromInfo = ReadInfoList(infoList);
  if (tag.Frames) {
    std::vector<std::string> held;
    for (const ID3Frame& frame : *tag.Frames) held.push_back(GroupOf(frame));
    fromInfo.erase(std::remove_if(fromInfo.begin(), fromInfo.end(),
                                  [&held](const ID3Frame& frame) {
                                    return std::find(held.begin(), held.end(), GroupOf(frame)) != held.end();
                                  }),
                   fromInfo.end());
  }
  // The id3 chunk's list is handed on as it is whenever the INFO list adds
  // nothing to it: it may hold pictures of many MiB.
  if (fromInfo.empty()) return tag.Frames;
  if (!tag.Frames) return std::make_shared<const ID3FrameList>(std::move(fromInfo));
  ID3FrameList both = *tag.Frames;
  both.insert(both.end(), std::make_move_iterator(fromInfo.begin()), std::make_move_iterator(fromInfo.end()));
  return std::make_shared<const ID3FrameList>(std::move(both));
}

std::vector<uint8_t> RenderInfoList(const ID3TagInfo& info, WrittenTexts texts) {
  const ID3FrameList frames = RenderedTextFrames(info, texts);
  if (frames.empty()) return {};
  std::vector<uint8_t> out = {'I', 'N', 'F', 'O'};
  for (const InfoLine& line : kInfoLines) {
    if (!line.written) continue;
    const std::string text = ValueFor(line, frames);
    if (text.empty()) continue;
    // ffmpeg's layout: the size counts the zero, not the pad byte.
    const uint64_t size = uint64_t{text.size()} + 1;
    if (size > UINT32_MAX) continue;
    out.insert(out.end(), line.info, line.info + kIdBytes);
    PutLE32(out, static_cast<uint32_t>(size));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    if (size % 2 == 1) out.push_back(0);
  }
  if (out.size() == kFormTypeBytes) return {};
  return out;
}

}  // namespace ortavo::id3
