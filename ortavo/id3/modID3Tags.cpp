#include "id3/modID3Tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

namespace ortavo::id3 {

using platform::FileRecord;

namespace {

// ---------------------------------------------------------------------------
// Layout constants.

constexpr int64_t kID3v1Size = 128;
constexpr size_t kV1Title = 3, kV1Artist = 33, kV1Album = 63, kV1Year = 93, kV1Comment = 97;
constexpr size_t kV1ZeroByte = 125, kV1Track = 126, kV1Genre = 127;
constexpr int kV1TextChars = 30, kV1YearChars = 4, kV1ShortComment = 28, kV1LongComment = 30;

constexpr int64_t kHeaderSize = 10;  // ID3v2 header, footer and v2.3/v2.4 frame header
constexpr int64_t kV22FrameHeaderSize = 6;
constexpr size_t kHeaderVersion = 3, kHeaderFlags = 5, kHeaderSizeField = 6;
constexpr uint8_t kFlagUnsync = 0x80, kFlagExtended = 0x40, kFlagFooter = 0x10;

// Second (format) flag byte of a frame header.
constexpr uint8_t kV3Grouping = 0x20;
constexpr uint8_t kV3SkipAbove = 63;  // compression 0x80, encryption 0x40
constexpr uint8_t kV4Grouping = 0x40, kV4Compressed = 0x08, kV4Encrypted = 0x04;
constexpr uint8_t kV4Unsync = 0x02, kV4DataLength = 0x01;
constexpr uint8_t kV4ExtUpdate = 0x40;  // extended header flag byte, ID3v2.4 §3.2

// Tags chained by SEEK frames; each is at least a header further on, so the
// cap only stops files made of nothing but tags.
constexpr int kMaxChainedTags = 64;
// Block in which WriteID3v2Tag moves the audio; the peak memory it needs.
constexpr int64_t kMoveBlockSize = 1 << 20;

// The genre list of ID3v1 with the Winamp extensions, index = position.
constexpr const char* kGenreList =
    "Blues#Classic Rock#Country#Dance#Disco#Funk#Grunge#Hip-Hop#Jazz#Metal#New Age#Oldies#"
    "Other#Pop#R&B#Rap#Reggae#Rock#Techno#Industrial#Alternative#Ska#Death Metal#Pranks#"
    "Soundtrack#Euro-Techno#Ambient#Trip-Hop#Vocal#Jazz+Funk#Fusion#Trance#Classical#"
    "Instrumental#Acid#House#Game#Sound Clip#Gospel#Noise#Alt. Rock#Bass#Soul#Punk#Space#"
    "Meditative#Instrumental Pop#Instrumental Rock#Ethnic#Gothic#Darkwave#Techno-Industrial#"
    "Electronic#Pop-Folk#Eurodance#Dream#Southern Rock#Comedy#Cult#Gangsta#Top 40#"
    "Christian Rap#Pop/Funk#Jungle#Native American#Cabaret#New Wave#Psychadelic#Rave#"
    "Showtunes#Trailer#Lo-Fi#Tribal#Acid Punk#Acid Jazz#Polka#Retro#Musical#Rock & Roll#"
    "Hard Rock#Folk#Folk-Rock#National Folk#Swing#Fast Fusion#Bebob#Latin#Revival#Celtic#"
    "Bluegrass#Avantgarde#Gothic Rock#Progressive Rock#Psychedelic Rock#Symphonic Rock#"
    "Slow Rock#Big Band#Chorus#Easy Listening#Acoustic#Humour#Speech#Chanson#Opera#"
    "Chamber Music#Sonata#Symphony#Booty Bass#Primus#Porn Groove#Satire#Slow Jam#Club#Tango#"
    "Samba#Folklore#Ballad#Power Ballad#Rhythmic Soul#Freestyle#Duet#Punk Rock#Drum Solo#"
    "A capella#Euro-House#Dance Hall#Goa#Drum & Bass#Club-House#Hardcore#Terror#Indie#"
    "BritPop#Negerpunk#Polsk Punk#Beat#Christian Gangsta#Heavy Metal#Black Metal#Crossover#"
    "Contemporary C#Christian Rock#Merengue#Salsa#Thrash Metal#Anime#JPop#SynthPop";

const std::vector<std::string>& GenreTable() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> names;
    std::string list = kGenreList;
    size_t start = 0;
    for (size_t hash = list.find('#'); hash != std::string::npos; hash = list.find('#', start)) {
      names.push_back(list.substr(start, hash - start));
      start = hash + 1;
    }
    names.push_back(list.substr(start));
    return names;
  }();
  return table;
}

// ---------------------------------------------------------------------------
// Text helpers.

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes the UTF-8 sequence at bytes[i]; advances i. A malformed sequence
// (overlong, surrogate, beyond U+10FFFF, cut short) gives U+FFFD for its
// first byte only, so the next byte is tried on its own.
char32_t NextUtf8(const uint8_t* bytes, size_t count, size_t& i) {
  const uint8_t lead = bytes[i];
  size_t extra;
  char32_t cp;
  char32_t minimum;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (count - i - 1 < extra) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k <= extra; ++k) {
    const uint8_t b = bytes[i + k];
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return cp;
}

std::u32string ToCodePoints(const std::string& text) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < text.size();) out += NextUtf8(bytes, text.size(), i);
  return out;
}

bool IsLatin1(const std::string& text) {
  for (char32_t cp : ToCodePoints(text))
    if (cp > 0xFF) return false;
  return true;
}

// Appends one decoded character under the line-break rule: CR vanishes, LF
// becomes CR LF.
void AppendMapped(std::string& out, char32_t cp) {
  if (cp == U'\r') return;
  if (cp == U'\n') {
    out += "\r\n";
    return;
  }
  AppendUtf8(out, cp);
}

std::string Utf16ToText(const uint8_t* bytes, size_t count, bool bigEndian, bool stopAtZero) {
  std::string out;
  auto unitAt = [&](size_t i) -> char32_t {
    return bigEndian ? (bytes[i] << 8) | bytes[i + 1] : (bytes[i + 1] << 8) | bytes[i];
  };
  for (size_t i = 0; count - i >= 2;) {
    char32_t unit = unitAt(i);
    i += 2;
    if (unit == 0 && stopAtZero) break;
    if (unit >= 0xD800 && unit <= 0xDBFF && count - i >= 2) {
      const char32_t low = unitAt(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        AppendMapped(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    AppendMapped(out, unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit);
  }
  return out;
}

// UTF-16 with a byte-order mark and a zero terminator, as ID3v2.3 stores it.
void AppendUtf16(std::vector<uint8_t>& out, const std::string& text) {
  auto unit = [&out](char32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  unit(0xFEFF);
  for (char32_t cp : ToCodePoints(text)) {
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  unit(0);
}

void AppendLatin1(std::vector<uint8_t>& out, const std::string& text) {
  const size_t at = out.size();
  out.resize(at + ToCodePoints(text).size() + 1);
  TextToBytes(text, 0, out.data() + at, out.size() - at, true);
}

// A URL frame stores Latin-1 whatever its encoding byte says; characters
// beyond Latin-1 go in as percent-escaped UTF-8, as an IRI becomes a URI.
void AppendUrl(std::vector<uint8_t>& out, const std::string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char32_t cp : ToCodePoints(url)) {
    if (cp <= 0xFF) {
      out.push_back(static_cast<uint8_t>(cp));
      continue;
    }
    std::string utf8;
    AppendUtf8(utf8, cp);
    for (unsigned char c : utf8) {
      out.push_back('%');
      out.push_back(static_cast<uint8_t>(kHex[c >> 4]));
      out.push_back(static_cast<uint8_t>(kHex[c & 0x0F]));
    }
  }
  out.push_back(0);
}

std::string TrimSpaces(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string ToLowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The first `n` characters (not bytes) of a UTF-8 text.
std::string FirstChars(const std::string& text, size_t n) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) NextUtf8(bytes, text.size(), i);
  return text.substr(0, i);
}

// A decimal number with optional sign, fraction and exponent, spaces around
// it allowed: what a user types as a track or a genre number. Hex, "inf" and
// "nan" are not numbers here.
std::optional<double> ParseNumber(const std::string& raw) {
  const std::string text = TrimSpaces(raw);
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  const double value = std::strtod(text.c_str(), nullptr);
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// A number rounded half to even when it lies in [low, high].
std::optional<int> RoundedInRange(const std::string& text, int low, int high) {
  const std::optional<double> value = ParseNumber(text);
  if (!value) return std::nullopt;
  const double rounded = std::nearbyint(*value);
  if (rounded < low || rounded > high) return std::nullopt;
  return static_cast<int>(rounded);
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// ---------------------------------------------------------------------------
// File helpers.

// Reads up to `count` bytes at `offset`; returns how many arrived.
int64_t ReadAt(FileRecord& file, int64_t offset, uint8_t* dest, int64_t count) {
  if (offset < 0 || platform::FileSeek(file, offset, platform::FILE_BEGIN) != offset) return 0;
  int64_t total = 0;
  while (total < count) {
    const int32_t want =
        static_cast<int32_t>(std::min<int64_t>(count - total, std::numeric_limits<int32_t>::max()));
    const int32_t got = platform::FileRead(file, dest + total, want);
    if (got <= 0) break;
    total += got;
  }
  return total;
}

bool WriteAt(FileRecord& file, int64_t offset, const uint8_t* src, int64_t count) {
  if (platform::FileSeek(file, offset, platform::FILE_BEGIN) != offset) return false;
  int64_t total = 0;
  while (total < count) {
    const int32_t want =
        static_cast<int32_t>(std::min<int64_t>(count - total, std::numeric_limits<int32_t>::max()));
    const int32_t put = platform::FileWrite(file, src + total, want);
    if (put <= 0) return false;
    total += put;
  }
  return true;
}

platform::FileRecord OpenForReading(const std::string& path) {
  return platform::FileOpen(path, platform::GENERIC_READ, platform::FILE_SHARE_READ,
                            platform::OPEN_EXISTING);
}

platform::FileRecord OpenForUpdate(const std::string& path) {
  return platform::FileOpen(path, platform::GENERIC_READ | platform::GENERIC_WRITE,
                            platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
}

bool HasID3v1Tag(FileRecord& file, int64_t length) {
  uint8_t mark[3] = {};
  return length >= kID3v1Size && ReadAt(file, length - kID3v1Size, mark, 3) == 3 &&
         std::memcmp(mark, "TAG", 3) == 0;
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

// ---------------------------------------------------------------------------
// ID3v2 frame writing.

struct FrameField {
  const char* id;
  std::string ID3TagInfo::*field;
};

constexpr std::array<FrameField, 12> kWrittenFrames = {{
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
    if (ReadAt(file, start, block.data(), n) != n) return false;
    if (!WriteAt(file, start + shift, block.data(), n)) return false;
    end = start;
  }
  return true;
}

// Makes the file `extra` bytes longer before any data moves, so that a full
// disk fails the call while the file is still whole.
bool GrowFile(FileRecord& file, int64_t length, int64_t extra) {
  const int rc = ::posix_fallocate(file.Handle, static_cast<off_t>(length), static_cast<off_t>(extra));
  if (rc == 0) return true;
  if (rc == ENOSPC || rc == EFBIG) {
    // A partial reservation may have lengthened the file; the data is untouched.
    (void)::ftruncate(file.Handle, static_cast<off_t>(length));
    return false;
  }
  // File systems without allocation support: plain extension.
  return ::ftruncate(file.Handle, static_cast<off_t>(length + extra)) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers.

void ClearTagInfo(ID3TagInfo& info) {
  for (const FrameField& frame : kWrittenFrames) (info.*frame.field).clear();
}

std::string BytesToText(const uint8_t* bytes, size_t count, int encoding, bool stopAtZero) {
  std::string out;
  switch (encoding) {
    case kEncodingLatin1:
      for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0 && stopAtZero) break;
        AppendMapped(out, bytes[i]);
      }
      return out;
    case kEncodingUtf8:
      for (size_t i = 0; i < count;) {
        if (bytes[i] == 0 && stopAtZero) break;
        AppendMapped(out, NextUtf8(bytes, count, i));
      }
      return out;
    case kEncodingUtf16:
      // Writers that leave the mark out write little-endian.
      if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF)
        return Utf16ToText(bytes + 2, count - 2, true, stopAtZero);
      if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
        return Utf16ToText(bytes + 2, count - 2, false, stopAtZero);
      return Utf16ToText(bytes, count, false, stopAtZero);
    case kEncodingUtf16BE:
      return Utf16ToText(bytes, count, true, stopAtZero);
    default:
      return out;
  }
}

size_t TextToBytes(const std::string& text, int maxChars, uint8_t* dest, size_t capacity,
                   bool appendZero) {
  std::u32string chars = ToCodePoints(text);
  if (maxChars > 0 && chars.size() > static_cast<size_t>(maxChars)) chars.resize(maxChars);
  size_t written = 0;
  for (char32_t cp : chars) {
    if (written == capacity) return written;
    dest[written++] = cp <= 0xFF ? static_cast<uint8_t>(cp) : '?';
  }
  if (appendZero && written < capacity) dest[written++] = 0;
  return written;
}

uint32_t DecodeSizeBytes(const uint8_t* bytes, bool syncsafe) {
  const bool topBitSet = ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) != 0;
  if (syncsafe && !topBitSet)
    return (uint32_t{bytes[0]} << 21) | (uint32_t{bytes[1]} << 14) | (uint32_t{bytes[2]} << 7) |
           bytes[3];
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

void EncodeSizeBytes(uint32_t value, bool syncsafe, uint8_t* dest) {
  if (syncsafe) {
    dest[0] = (value >> 21) & 0x7F;
    dest[1] = (value >> 14) & 0x7F;
    dest[2] = (value >> 7) & 0x7F;
    dest[3] = value & 0x7F;
  } else {
    dest[0] = (value >> 24) & 0xFF;
    dest[1] = (value >> 16) & 0xFF;
    dest[2] = (value >> 8) & 0xFF;
    dest[3] = value & 0xFF;
  }
}

std::string GenreName(int index) {
  const auto& table = GenreTable();
  if (index < 0 || index >= static_cast<int>(table.size())) return {};
  return table[static_cast<size_t>(index)];
}

int GenreIndex(const std::string& name) {
  const std::string wanted = ToLowerAscii(TrimSpaces(name));
  const auto& table = GenreTable();
  for (size_t i = 0; i < table.size(); ++i)
    if (ToLowerAscii(table[i]) == wanted) return static_cast<int>(i);
  return kNoGenre;
}

std::string GenreToFrameText(const std::string& name) {
  const int index = GenreIndex(name);
  if (index == kNoGenre) return name;
  return "(" + std::to_string(index) + ")" + GenreName(index);
}

std::string ParseGenreText(const std::string& text) {
  const size_t open = text.find('(');
  const size_t close = text.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return text;
  const std::string inside = text.substr(open + 1, close - open - 1);
  if (ParseNumber(inside)) {
    const std::optional<int> index = RoundedInRange(inside, 0, kGenreCount - 1);
    return index ? GenreName(*index) : std::string();
  }
  if (inside == "RX") return "Remix";
  if (inside == "CR") return "Cover";
  return text;
}

int64_t GetID3v2TagSpan(FileRecord& file, int64_t offset) {
  uint8_t header[kHeaderSize] = {};
  ReadAt(file, offset, header, kHeaderSize);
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
  if (ReadAt(file, footerAt, footer, kHeaderSize) != kHeaderSize) return std::nullopt;
  if (std::memcmp(footer, "3DI", 3) != 0) return std::nullopt;
  const int64_t headerAt =
      footerAt - (int64_t{DecodeSizeBytes(footer + kHeaderSizeField, true)} + kHeaderSize);
  if (headerAt < 0) return std::nullopt;
  return headerAt;
}

void ClearReadOnly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) != 0) return;
  ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

// ---------------------------------------------------------------------------
// ID3v1.

bool ReadID3v1Tag(const std::string& path, ID3TagInfo& info) {
  platform::ScopedFile file(OpenForReading(path));
  if (!file.IsOpen()) return false;
  const int64_t length = platform::FileLength(file.get());
  if (length < kID3v1Size) return false;
  uint8_t tag[kID3v1Size] = {};
  ReadAt(file.get(), length - kID3v1Size, tag, kID3v1Size);
  if (std::memcmp(tag, "TAG", 3) != 0) return false;

  auto field = [&tag](size_t offset, size_t count) {
    return TrimSpaces(BytesToText(tag + offset, count, kEncodingLatin1, true));
  };
  ClearTagInfo(info);
  info.Artist = field(kV1Artist, kV1TextChars);
  info.Album = field(kV1Album, kV1TextChars);
  info.Title = field(kV1Title, kV1TextChars);
  // ID3v1.1: a zero at 125 and a non-zero byte at 126 make 126 the track.
  if (tag[kV1ZeroByte] != 0 || tag[kV1Track] == 0) {
    info.Comment = field(kV1Comment, kV1LongComment);
  } else {
    info.Comment = field(kV1Comment, kV1ShortComment);
    info.TrackNr = std::to_string(tag[kV1Track]);
  }
  info.Genre = GenreName(tag[kV1Genre]);
  info.SongYear = field(kV1Year, kV1YearChars);
  return true;
}

bool WriteID3v1Tag(const std::string& path, const ID3TagInfo& info, bool clearReadOnly) {
  if (clearReadOnly) ClearReadOnly(path);
  platform::ScopedFile file(OpenForUpdate(path));
  if (!file.IsOpen()) return false;
  const int64_t length = platform::FileLength(file.get());
  if (length < 0) return false;
  const int64_t at = HasID3v1Tag(file.get(), length) ? length - kID3v1Size : length;

  uint8_t tag[kID3v1Size] = {};
  auto put = [&tag](size_t offset, const std::string& text, int chars) {
    TextToBytes(text, chars, tag + offset, sizeof(tag) - offset, false);
  };
  put(0, "TAG", 0);
  put(kV1Artist, info.Artist, kV1TextChars);
  put(kV1Album, info.Album, kV1TextChars);
  put(kV1Title, info.Title, kV1TextChars);
  std::string comment = info.Comment;
  for (size_t crlf = comment.find("\r\n"); crlf != std::string::npos; crlf = comment.find("\r\n", crlf))
    comment.replace(crlf, 2, " ");
  put(kV1Comment, comment, kV1ShortComment);
  put(kV1Year, info.SongYear, kV1YearChars);
  const std::string track = TrimSpaces(info.TrackNr);
  std::optional<int> trackNr;
  if (ToCodePoints(track).size() < 4) trackNr = RoundedInRange(track, 1, 255);
  tag[kV1ZeroByte] = 0;
  tag[kV1Track] = static_cast<uint8_t>(trackNr.value_or(0));
  tag[kV1Genre] = static_cast<uint8_t>(GenreIndex(info.Genre));
  return WriteAt(file.get(), at, tag, kID3v1Size);
}

// ---------------------------------------------------------------------------
// ID3v2 reader.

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
    copy_.resize(static_cast<size_t>(ReadAt(file_, start_, copy_.data(), bytes)));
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
    if (count > kWindowBytes) return ReadAt(file_, start_ + at, dest, count) == count;
    if (at < windowAt_ || at - windowAt_ > static_cast<int64_t>(window_.size()) - count) {
      window_.resize(static_cast<size_t>(kWindowBytes));
      windowAt_ = at;
      window_.resize(static_cast<size_t>(ReadAt(file_, start_ + at, window_.data(), kWindowBytes)));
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
  ReadAt(file, offset, header, kHeaderSize);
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
    if (ReadAt(file.get(), at, mark, 3) != 3 || std::memcmp(mark, "ID3", 3) != 0) break;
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

// ---------------------------------------------------------------------------
// ID3v2 writer.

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

bool WriteID3v2Tag(const std::string& path, const ID3TagInfo& info) {
  ClearReadOnly(path);
  platform::ScopedFile file(OpenForUpdate(path));
  if (!file.IsOpen()) return false;
  const int64_t length = platform::FileLength(file.get());
  if (length < 0) return false;

  // An old tag that claims more than the file holds is not trusted with the
  // audio's place: it stays as data behind the new tag.
  int64_t oldSpan = GetID3v2TagSpan(file.get(), 0);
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
    if (!GrowFile(file.get(), length, total - oldSpan)) return false;
    if (!ShiftTail(file.get(), oldSpan, length, total - oldSpan)) return false;
  }
  if (!WriteAt(file.get(), 0, tag.data(), needed)) return false;
  const std::vector<uint8_t> zeros(static_cast<size_t>(std::min(total - needed, kMoveBlockSize)), 0);
  for (int64_t at = needed; at < total;) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(zeros.size()), total - at);
    if (!WriteAt(file.get(), at, zeros.data(), n)) return false;
    at += n;
  }
  return true;
}

}  // namespace ortavo::id3
