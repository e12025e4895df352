// Frames in their ID3v2.3 form: cutting a body into its fields by the
// frame's layout, writing it back in the encodings ID3v2.3 allows, and
// reading a frame's fields for showing them.
#include "ortavo/id3/ID3Frames.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {

using platform::ByteReader;

namespace {

// Indexed by the APIC picture-type byte, so position 3 is "Front cover" and agrees with
// kPictureFrontCover; PictureTypeName turns any index past these 21 names into "Other".
constexpr std::array<const char*, 21> kPictureTypeNames = {
    "Other",          "File icon",        "Other file icon",     "Front cover",
    "Back cover",     "Leaflet page",     "Media",               "Lead artist",
    "Artist",         "Conductor",        "Band",                "Composer",
    "Lyricist",       "Recording location", "During recording", "During performance",
    "Screen capture", "A bright coloured fish", "Illustration", "Band logotype",
    "Publisher logotype"};

// Bytes a terminator takes in the encoding: two for UTF-16, one otherwise.
size_t TerminatorWidth(int encoding) {
  return encoding == kEncodingUtf16 || encoding == kEncodingUtf16BE ? 2 : 1;
}

// The string at the front of `rest` up to its terminator (the terminator
// not included); `rest` moves past the terminator. Without one the string
// runs to the end: a damaged frame keeps what it has.
ByteReader TakeString(ByteReader& rest, int encoding) {
  const size_t width = TerminatorWidth(encoding);
  size_t end = rest.size();
  // The scan steps by the terminator width, so a UTF-16 terminator is matched only at an even
  // offset: in 41 00 00 42 00 00 the units 41 00 and 00 42 are passed over, and the terminator is
  // found at 4.
  for (size_t i = 0; rest.Has(i, width); i += width) {
    if (*rest.U8At(i) == 0 && (width == 1 || *rest.U8At(i + 1) == 0)) {
      end = i;
      break;
    }
  }
  const ByteReader text(rest.data(), end);
  // Without a terminator the reader is emptied, so any later field of the layout reads as empty
  // rather than failing.
  rest = end == rest.size() ? ByteReader() : rest.From(end + width);
  return text;
}

std::string Decoded(const ByteReader& bytes, int encoding) {
  return ExactText(bytes.data(), bytes.size(), encoding);
}

bool FitsLatin1(std::string_view text) {
  bool fits = true;
  ForEachChar(text, [&fits](char32_t cp) { fits = fits && cp <= 0xFF; });
  return fits;
}

}  // namespace

std::optional<ParsedBody> ParseBody(const ByteReader& body, std::string_view layout) {
  ParsedBody parsed;
  const std::optional<uint8_t> encodingByte = body.U8At(0);
  // A missing encoding byte or one above kEncodingUtf8 rejects the whole body, so callers never
  // see part of a parse.
  if (!encodingByte || *encodingByte > kEncodingUtf8) return std::nullopt;
  const int encoding = *encodingByte;
  ByteReader rest = body.From(1);
  for (size_t k = 0; k < layout.size(); ++k) {
    const char kind = layout[k];
    // restAt stays 0 for every kind but 'R'.
    BodyPiece piece{kind, {}, 0};
    switch (kind) {
      case 's':
      case 'T':
        piece.value = Decoded(TakeString(rest, encoding), encoding);
        parsed.pieces.push_back(std::move(piece));
        break;
      case 'l': {
        // An 'l' string always ends at a one-byte zero, whatever the frame's encoding, and keeps
        // its raw bytes undecoded.
        const ByteReader raw = TakeString(rest, kEncodingLatin1);
        piece.value.assign(reinterpret_cast<const char*>(raw.data()), raw.size());
        parsed.pieces.push_back(std::move(piece));
        break;
      }
      case '1':
      case '3':
      case '8': {
        // kind - '0' gives the width, so '3' takes 3 bytes; a body cut short gives a shorter
        // piece, not a failure.
        const size_t n = std::min<size_t>(rest.size(), static_cast<size_t>(kind - '0'));
        piece.value.assign(reinterpret_cast<const char*>(rest.data()), n);
        rest = rest.From(n);
        parsed.pieces.push_back(std::move(piece));
        break;
      }
      case 'J':
      case 'L': {
        // ID3v2.4 §4.2: several values, each ended by a terminator; the
        // last one's terminator may be left out.
        std::vector<std::string> values;
        while (rest.size() > 0) values.push_back(Decoded(TakeString(rest, encoding), encoding));
        // Padding some writers leave behind the last value.
        while (!values.empty() && values.back().empty()) values.pop_back();
        // Each pass either moves past a terminator or empties the reader, so the loop ends.
        // Latin-1 bytes a 0 b 0 0 give "a", "b" and "", and the trailing "" is dropped; 'J' then
        // pushes one piece "a/b" and 'L' pushes two.
        if (kind == 'L') {
          for (std::string& value : values) parsed.pieces.push_back({'L', std::move(value), 0});
        } else {
          std::string joined;
          // The separator goes only between values; no values still pushes one empty 'J' piece.
          for (size_t i = 0; i < values.size(); ++i) joined += (i ? "/" : "") + values[i];
          parsed.pieces.push_back({'J', std::move(joined), 0});
        }
        break;
      }
      case 'R':
        // The offset counts from the body's start, encoding byte included. For APIC "l1sR" with
        // "image/png": 1 + 10 + 1 + 1 gives 13. Emptying the reader leaves any later letters
        // nothing to read.
        piece.restAt = body.size() - rest.size();
        parsed.pieces.push_back(std::move(piece));
        rest = ByteReader();
        break;
      default:
        // An unknown letter fails the whole parse.
        return std::nullopt;
    }
  }
  return parsed;
}

std::vector<uint8_t> WriteBodyFront(const ParsedBody& parsed) {
  // One encoding serves the whole frame: a single character beyond Latin-1 in any string piece
  // makes every string UTF-16.
  bool latin1 = true;
  for (const BodyPiece& piece : parsed.pieces)
    if (piece.kind == 's' || piece.kind == 'T' || piece.kind == 'J' || piece.kind == 'L')
      latin1 = latin1 && FitsLatin1(piece.value);
  std::vector<uint8_t> out;
  out.push_back(latin1 ? kEncodingLatin1 : kEncodingUtf16);
  for (const BodyPiece& piece : parsed.pieces) {
    switch (piece.kind) {
      case 's':
      case 'T':
      case 'J':
      case 'L':
        // Both writers append their own terminator, and PutUtf16 a mark for each string, so even
        // the last 'T' or 'J' ends in one.
        latin1 ? PutLatin1(out, piece.value) : PutUtf16(out, piece.value);
        break;
      case 'l':
        // 'l' bytes go back as read, with the zero that TakeString cut off.
        out.insert(out.end(), piece.value.begin(), piece.value.end());
        out.push_back(0);
        break;
      case 'R':
        // The raw rest is not copied here; ReplaceFront leaves it in the body.
        break;
      default:
        // Fixed-width pieces are copied byte for byte, and a piece cut short stays short.
        out.insert(out.end(), piece.value.begin(), piece.value.end());
        break;
    }
  }
  return out;
}

void ReplaceFront(std::vector<uint8_t>& body, size_t restAt, const std::vector<uint8_t>& front) {
  // In place: a picture's bytes are moved, never copied into a second body.
  restAt = std::min(restAt, body.size());
  // Reserving only when the front grows lets the insert below run without a reallocation.
  if (front.size() > restAt) body.reserve(body.size() + front.size() - restAt);
  body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(restAt));
  body.insert(body.begin(), front.begin(), front.end());
}

bool ReencodeBody(std::vector<uint8_t>& body, std::string_view layout) {
  const std::optional<ParsedBody> parsed = ParseBody(ByteReader(body.data(), body.size()), layout);
  if (!parsed) return false;
  // Without an 'R' piece the whole body counts as front and is replaced.
  size_t restAt = body.size();
  for (const BodyPiece& piece : parsed->pieces)
    if (piece.kind == 'R') restAt = piece.restAt;
  ReplaceFront(body, restAt, WriteBodyFront(*parsed));
  return true;
}

// TXXX and IPLS are tested before the general 'T' rule, which would otherwise give them "J".
std::string_view BodyLayout(std::string_view id) {
  if (id == "TXXX") return "sJ";
  if (id == "IPLS") return "L";
  if (!id.empty() && id[0] == 'T') return "J";
  if (id == "COMM" || id == "USLT") return "3sT";
  if (id == "USER") return "3T";
  if (id == "WXXX") return "sR";
  if (id == "APIC") return "l1sR";
  if (id == "GEOB") return "lssR";
  if (id == "OWNE") return "l8T";
  if (id == "COMR") return "l8l1ssR";
  return {};
}

ID3Frame MakeTextFrame(const std::string& id, std::string_view text) {
  ParsedBody parsed;
  // The text is one 'J' piece, so a "/" in it is written as it stands.
  parsed.pieces.push_back({'J', std::string(text), 0});
  return {id, WriteBodyFront(parsed), -1, {}};
}

ID3Frame MakeUserTextFrame(const std::string& description, std::string_view text) {
  ParsedBody parsed;
  parsed.pieces.push_back({'s', description, 0});
  parsed.pieces.push_back({'J', std::string(text), 0});
  return {"TXXX", WriteBodyFront(parsed), -1, {}};
}

ID3Frame MakeCommentFrame(const std::string& language, const std::string& description, std::string_view text) {
  ParsedBody parsed;
  // The language is cut or padded with spaces to three bytes: "en" becomes "en ", "english"
  // becomes "eng".
  std::string code = language.substr(0, 3);
  code.resize(3, ' ');
  parsed.pieces.push_back({'3', code, 0});
  parsed.pieces.push_back({'s', description, 0});
  parsed.pieces.push_back({'T', std::string(text), 0});
  return {"COMM", WriteBodyFront(parsed), -1, {}};
}

ID3Frame MakePictureFrame(uint8_t type, const std::string& mimeType, const std::vector<uint8_t>& bytes) {
  ID3Frame frame{"APIC", {}, -1, {}};
  // Room for the encoding byte, the MIME type and its zero, the type byte, the empty description's
  // zero, and the picture.
  frame.body.reserve(1 + mimeType.size() + 1 + 1 + 1 + bytes.size());
  frame.body.push_back(kEncodingLatin1);
  frame.body.insert(frame.body.end(), mimeType.begin(), mimeType.end());
  frame.body.push_back(0);
  frame.body.push_back(type);
  frame.body.push_back(0);  // empty description
  frame.body.insert(frame.body.end(), bytes.begin(), bytes.end());
  return frame;
}

FrameView ViewFrame(const ID3Frame& frame) {
  FrameView view;
  view.id = frame.id;
  const ByteReader body(frame.body.data(), frame.body.size());
  // Other URL frames have no encoding byte: the whole body is read as Latin-1 up to its first
  // zero.
  if (!frame.id.empty() && frame.id[0] == 'W' && frame.id != "WXXX") {
    view.text = Decoded(body, kEncodingLatin1);
    if (const size_t zero = view.text.find('\0'); zero != std::string::npos) view.text.resize(zero);
    return view;
  }
  const std::string_view layout = BodyLayout(frame.id);
  // With no layout, or a body that fails to parse, the view has only its id.
  if (layout.empty()) return view;
  const std::optional<ParsedBody> parsed = ParseBody(body, layout);
  if (!parsed) return view;
  for (const BodyPiece& piece : parsed->pieces) {
    switch (piece.kind) {
      case '3':
        view.language = piece.value;
        break;
      case 's':
        // Only the first 's' is the description; GEOB's second string is passed over.
        if (view.description.empty()) view.description = piece.value;
        break;
      case 'T':
      case 'J':
        view.text = piece.value;
        break;
      case 'L':
        // 'L' values are joined by "/", while 'T' and 'J' each replace the text.
        view.text += (view.text.empty() ? "" : "/") + piece.value;
        break;
      case 'l':
        // Only the first 'l' is kept, and it is cleared below for frames other than APIC and GEOB,
        // so a price or seller string never shows as a MIME type.
        if (view.mimeType.empty()) view.mimeType = piece.value;
        break;
      case '1':
        if (!piece.value.empty()) view.pictureType = static_cast<uint8_t>(piece.value[0]);
        break;
      case 'R':
        view.dataOffset = piece.restAt;
        // The data runs from the rest's offset to the end of the body.
        view.dataSize = frame.body.size() - piece.restAt;
        if (frame.id == "WXXX") {
          view.text = Decoded(body.From(piece.restAt), kEncodingLatin1);
          if (const size_t zero = view.text.find('\0'); zero != std::string::npos) view.text.resize(zero);
          // For WXXX the rest is the URL, decoded as Latin-1 up to its first zero, so no picture
          // bytes are reported.
          view.dataSize = 0;
        }
        break;
      default:
        break;
    }
  }
  // The picture flag and type stay only for APIC; dataOffset and dataSize are left as set.
  if (frame.id == "APIC") view.picture = true;
  else view.pictureType = 0;
  if (frame.id != "APIC" && frame.id != "GEOB") view.mimeType.clear();
  return view;
}

std::string PictureTypeName(uint8_t type) {
  return type < kPictureTypeNames.size() ? kPictureTypeNames[type] : "Other";
}

std::string SniffPictureMime(const uint8_t* data, size_t size) {
  const ByteReader bytes(data, size);
  const auto starts = [&bytes](size_t at, std::initializer_list<uint8_t> mark) {
    // The bounds test makes a short input fail the match instead of reading past it.
    if (!bytes.Has(at, mark.size())) return false;
    return std::equal(mark.begin(), mark.end(), bytes.data() + at);
  };
  if (starts(0, {0xFF, 0xD8, 0xFF})) return "image/jpeg";
  if (starts(0, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return "image/png";
  if (starts(0, {'G', 'I', 'F', '8', '7', 'a'}) || starts(0, {'G', 'I', 'F', '8', '9', 'a'})) return "image/gif";
  // Bytes 4 to 7, between RIFF and WEBP, are not compared.
  if (starts(0, {'R', 'I', 'F', 'F'}) && starts(8, {'W', 'E', 'B', 'P'})) return "image/webp";
  return {};
}

}  // namespace ortavo::id3
