// The one table of how a frame read from an ID3v2.2, v2.3 or v2.4 tag is
// carried into the ID3v2.3 tag a run writes: renamed, converted, re-encoded
// or dropped, each drop with its reason. The manual page prints the same
// table (FrameCarryingTable).
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {

using platform::ByteReader;

namespace {

// ID3v2.2 identifiers and their ID3v2.3 successors (ID3v2.3 informal
// standard, appendix of renamed frames; the iTunes sort and compilation
// frames as iTunes writes them in both versions).
struct Rename {
  const char* from;
  const char* to;
};
constexpr std::array<Rename, 66> kV22Ids = {{
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
    {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"POP", "POPM"}, {"REV", "RVRB"},
    {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"},
    {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"}, {"TFT", "TFLT"},
    {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TMT", "TMED"}, {"TOA", "TOPE"},
    {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"},
    {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"},
    {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"}, {"WAF", "WOAF"},
    {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"WXX", "WXXX"},
    {"TCP", "TCMP"}, {"TST", "TSOT"}, {"TSP", "TSOP"}, {"TSA", "TSOA"}, {"TS2", "TSO2"}, {"TSC", "TSOC"},
}};

enum class Carry {
  Drop,          // not carried, for the reason given
  Date,          // TDRC: TYER, TDAT and TIME
  OriginalYear,  // TDOR: TORY
  People,        // TIPL, TMCL: one IPLS
  Genre,         // TCON: ID3v2.4's numbers as ID3v2.3's "(n)" references
  Picture,       // ID3v2.2 PIC: APIC
  Chapter,       // CHAP, CTOC: their embedded frames carried in turn
};

struct CarryRule {
  const char* id;
  Carry carry;
  const char* why;  // for a drop; what becomes of it otherwise
};

// Frames the ID3v2.3 and v2.4 standards list as discarded once the audio
// is altered (ID3v2.3 §3.3.1 a; ID3v2.4 structure §4.1.1 b) describe the
// old audio and go; so do the frames that only make sense with frame flags
// a written tag no longer has. Any frame this table does not name is
// carried under its own identifier, its texts re-encoded where its layout
// is known (BodyLayout) and its bytes as they are otherwise.
constexpr std::array<CarryRule, 28> kCarryRules = {{
    {"AENC", Carry::Drop, "audio encryption of the old audio's frames"},
    {"ASPI", Carry::Drop, "seek index into the old audio"},
    {"EQUA", Carry::Drop, "equalisation set for the old audio"},
    {"EQU2", Carry::Drop, "equalisation set for the old audio"},
    {"ETCO", Carry::Drop, "event times in the old audio"},
    {"MLLT", Carry::Drop, "MPEG location table of the old audio"},
    {"POSS", Carry::Drop, "playback position in the old audio"},
    {"RVAD", Carry::Drop, "volume adjustment measured on the old audio"},
    {"RVA2", Carry::Drop, "volume adjustment measured on the old audio"},
    {"SEEK", Carry::Drop, "points into the old file"},
    {"SYLT", Carry::Drop, "lyrics timed against the old audio"},
    {"SYTC", Carry::Drop, "tempo codes timed against the old audio"},
    {"TENC", Carry::Drop, "names the old file's encoder"},
    {"TLEN", Carry::Drop, "the old audio's length"},
    {"TSIZ", Carry::Drop, "the old audio's size"},
    {"ENCR", Carry::Drop, "registers encryption methods; encrypted frames are not carried"},
    {"GRID", Carry::Drop, "registers frame groups; frames are carried without their group"},
    {"SIGN", Carry::Drop, "signs frames as they were stored; they are re-encoded"},
    {"CRM", Carry::Drop, "ID3v2.2 encrypted frame"},
    {"LNK", Carry::Drop, "ID3v2.2 link to another file's frame by an ID3v2.2 identifier"},
    {"TDRC", Carry::Date, "TYER, TDAT (DDMM) and TIME (HHMM) as far as the date goes"},
    {"TDOR", Carry::OriginalYear, "TORY"},
    {"TIPL", Carry::People, "IPLS (with TMCL's pairs)"},
    {"TMCL", Carry::People, "IPLS (with TIPL's pairs)"},
    {"TCON", Carry::Genre, "\"17\" becomes \"(17)\", RX and CR \"(RX)\" and \"(CR)\""},
    {"PIC", Carry::Picture, "APIC, \"JPG\" and \"PNG\" as image/jpeg and image/png"},
    {"CHAP", Carry::Chapter, "kept, the frames inside it carried by this table"},
    {"CTOC", Carry::Chapter, "kept, the frames inside it carried by this table"},
}};

// The other ID3v2.4 text frames ID3v2.3 has no place for.
constexpr std::array<const char*, 6> kV24OnlyTexts = {"TDEN", "TDRL", "TDTG", "TMOO", "TPRO", "TSST"};

const CarryRule* RuleFor(const std::string& id) {
  for (const CarryRule& rule : kCarryRules)
    if (id == rule.id) return &rule;
  return nullptr;
}

bool IsDigits(std::string_view text, size_t at, size_t count) {
  if (text.size() < at + count) return false;
  for (size_t i = at; i < at + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The values of a text frame's body, its encoding undone.
std::vector<std::string> TextValues(const std::vector<uint8_t>& body) {
  std::vector<std::string> values;
  if (const std::optional<ParsedBody> parsed = ParseBody(ByteReader(body.data(), body.size()), "L")) {
    for (const BodyPiece& piece : parsed->pieces) values.push_back(piece.value);
  }
  return values;
}

std::string Joined(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) out += (i ? "/" : "") + values[i];
  return out;
}

}  // namespace

std::vector<ID3Frame> DateFrames(const std::string& id, const std::string& date, const char* yearId) {
  if (!IsDigits(date, 0, 4)) return {MakeUserTextFrame(id, date)};
  std::vector<ID3Frame> frames = {MakeTextFrame(yearId, date.substr(0, 4))};
  if (std::string(yearId) != "TYER") return frames;
  if (date.size() >= 10 && date[4] == '-' && IsDigits(date, 5, 2) && date[7] == '-' && IsDigits(date, 8, 2)) {
    frames.push_back(MakeTextFrame("TDAT", date.substr(8, 2) + date.substr(5, 2)));
    if (date.size() >= 16 && date[10] == 'T' && IsDigits(date, 11, 2) && date[13] == ':' && IsDigits(date, 14, 2))
      frames.push_back(MakeTextFrame("TIME", date.substr(11, 2) + date.substr(14, 2)));
  }
  return frames;
}

namespace {

std::string GenreText(const std::vector<std::string>& values) {
  std::string references;
  std::vector<std::string> names;
  for (const std::string& value : values) {
    if (!value.empty() && IsDigits(value, 0, value.size())) references += "(" + value + ")";
    else if (value == "RX" || value == "CR") references += "(" + value + ")";
    else names.push_back(value);
  }
  return references + Joined(names);
}

// ID3v2.2 PIC (§4.15): an image format of three letters where APIC has a
// MIME type.
bool PictureFromV22(std::vector<uint8_t>& body) {
  const std::optional<ParsedBody> parsed = ParseBody(ByteReader(body.data(), body.size()), "31sR");
  if (!parsed || parsed->pieces.size() != 4) return false;
  std::string format = parsed->pieces[0].value;
  for (char& c : format) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string mime = format == "JPG" ? "image/jpeg" : format == "PNG" ? "image/png"
                                                                           : "image/" + parsed->pieces[0].value;
  ParsedBody apic;
  apic.pieces = {{'l', mime, 0}, parsed->pieces[1], parsed->pieces[2]};
  ReplaceFront(body, parsed->pieces[3].restAt, WriteBodyFront(apic));
  return true;
}

// ID3v2 chapters (the ID3v2 Chapter Frame Addendum): an element id, the
// chapter's times (CHAP) or its table of entries (CTOC), then frames of the
// tag's version. Those frames are carried as any other, their headers
// rewritten in ID3v2.3's form (plain sizes, no flags); one with format flags
// or of a kind the table drops is left out. False when the body is no
// chapter frame.
bool ChapterToV23(std::vector<uint8_t>& body, const std::string& id, int version) {
  const ByteReader bytes(body.data(), body.size());
  const auto stringEnd = [&bytes](size_t from) -> std::optional<size_t> {
    for (size_t i = from; i < bytes.size(); ++i)
      if (*bytes.U8At(i) == 0) return i + 1;
    return std::nullopt;
  };
  std::optional<size_t> at = stringEnd(0);  // element id
  if (!at) return false;
  if (id == "CHAP") {
    *at += 16;  // start and end time, start and end offset
  } else {
    const std::optional<uint8_t> entries = bytes.U8At(*at + 1);
    if (!entries) return false;
    *at += 2;  // flags, entry count
    for (int i = 0; i < *entries && at; ++i) at = stringEnd(*at);
    if (!at) return false;
  }
  if (*at > body.size()) return false;
  std::vector<uint8_t> out(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(*at));
  ID3FrameList inner;
  for (size_t q = *at; bytes.Has(q, 10);) {
    const std::optional<FrameHeader> header = ParseFrameHeader(bytes.From(q), version);
    if (!header || header->id.size() != 4) break;
    const size_t size = header->size;
    if (!bytes.Has(q + 10, size)) break;
    const ByteReader sub = *bytes.SubAt(q + 10, size);
    q += 10 + size;
    // Chapters hold no chapters; flagged frames are rare enough here to go.
    if (header->format != 0 || header->id == "CHAP" || header->id == "CTOC") continue;
    CarryFrame(header->id, std::vector<uint8_t>(sub.data(), sub.data() + sub.size()), -1, {}, inner, version);
  }
  for (const ID3Frame& frame : inner) {
    uint8_t header[10] = {};
    std::memcpy(header, frame.id.data(), 4);
    EncodeSizeBytes(static_cast<uint32_t>(frame.body.size()), false, header + 4);
    out.insert(out.end(), header, header + 10);
    out.insert(out.end(), frame.body.begin(), frame.body.end());
  }
  body = std::move(out);
  return true;
}

// Adds a frame where ID3v2.3 allows one of its kind only once: a text
// frame (TXXX once per description) replaces the one before it, as the
// last frame wins a text; the people lists join into one IPLS.
void Add(ID3FrameList& out, ID3Frame frame) {
  const bool text = frame.id[0] == 'T';
  for (ID3Frame& earlier : out) {
    if (earlier.id != frame.id) continue;
    if (frame.id == "IPLS") {
      std::vector<std::string> pairs = TextValues(earlier.body);
      for (std::string& value : TextValues(frame.body)) pairs.push_back(std::move(value));
      ParsedBody merged;
      for (std::string& value : pairs) merged.pieces.push_back({'L', std::move(value), 0});
      earlier.body = WriteBodyFront(merged);
      return;
    }
    if (text && (frame.id != "TXXX" || ViewFrame(earlier).description == ViewFrame(frame).description)) {
      earlier = std::move(frame);
      return;
    }
  }
  out.push_back(std::move(frame));
}

}  // namespace

std::string V23Id(const std::string& id) {
  if (id.size() != 3) return id;
  for (const Rename& rename : kV22Ids)
    if (id == rename.from) return rename.to;
  return id;
}

void CarryFrame(const std::string& readId, std::vector<uint8_t>&& body, int field, const std::string& shown,
                ID3FrameList& out, int version) {
  const std::string id = V23Id(readId);
  std::vector<ID3Frame> made;
  const CarryRule* rule = RuleFor(id);
  const bool v24OnlyText = std::find_if(kV24OnlyTexts.begin(), kV24OnlyTexts.end(), [&id](const char* only) {
                             return id == only;
                           }) != kV24OnlyTexts.end();
  if (rule && rule->carry == Carry::Drop) return;
  if (v24OnlyText) {
    made.push_back(MakeUserTextFrame(id, Joined(TextValues(body))));
  } else if (rule && rule->carry == Carry::Date) {
    const std::vector<std::string> values = TextValues(body);
    if (!values.empty()) made = DateFrames(id, values.front(), "TYER");
  } else if (rule && rule->carry == Carry::OriginalYear) {
    const std::vector<std::string> values = TextValues(body);
    if (!values.empty()) made = DateFrames(id, values.front(), "TORY");
  } else if (rule && rule->carry == Carry::People) {
    ParsedBody people;
    for (std::string& value : TextValues(body)) people.pieces.push_back({'L', std::move(value), 0});
    made.push_back({"IPLS", WriteBodyFront(people), -1, {}});
  } else if (rule && rule->carry == Carry::Genre) {
    made.push_back(MakeTextFrame("TCON", GenreText(TextValues(body))));
  } else if (rule && rule->carry == Carry::Chapter) {
    if (!ChapterToV23(body, id, version)) return;
    made.push_back({id, std::move(body), -1, {}});
  } else if (rule && rule->carry == Carry::Picture) {
    if (!PictureFromV22(body)) return;
    made.push_back({"APIC", std::move(body), -1, {}});
  } else {
    // An identifier ID3v2.3 cannot hold (a three-letter one no table
    // renames) would make the written tag unreadable.
    if (id.size() != 4) return;
    const std::string_view layout = BodyLayout(id);
    if (!layout.empty() && !ReencodeBody(body, layout)) return;
    made.push_back({id, std::move(body), -1, {}});
  }
  if (field >= 0) {
    // The last frame that fills a text holds it, as the last one wins it.
    for (ID3Frame& earlier : out)
      if (earlier.field == field) earlier.field = -1;
  }
  for (ID3Frame& frame : made) {
    frame.field = field;
    frame.shown = shown;
    Add(out, std::move(frame));
  }
}

std::vector<FrameCarryingLine> FrameCarryingTable() {
  std::vector<FrameCarryingLine> lines;
  for (const CarryRule& rule : kCarryRules)
    lines.push_back({rule.id, rule.carry == Carry::Drop, rule.why});
  for (const char* only : kV24OnlyTexts) lines.push_back({only, false, "TXXX named by its identifier"});
  std::string renames;
  for (const Rename& rename : kV22Ids) renames += std::string(renames.empty() ? "" : ", ") + rename.from + "→" + rename.to;
  lines.push_back({"ID3v2.2", false, renames});
  return lines;
}

}  // namespace ortavo::id3
