/*
 * Builds ID3v2.2, 2.3 and 2.4 tags byte by byte, reads them with ReadID3v2Tag and checks the
 * frames left in info.Frames, seen through ViewFrame, in their ID3v2.3 form. Cases cover text
 * encodings, several values, dates split into ID3v2.3's year, day-month and time frames, frames
 * dropped for describing the old audio or asking to go, compression, encryption and per-frame
 * unsynchronisation, ID3v2.2 renames, duplicates, chapters and large pictures. RenderID3v2Tag is
 * checked by rendering and reading back again. FrameCarryingTable and SniffPictureMime are checked
 * on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ID3TestSupport.h"
#include "id3/ID3Frames.h"
#include "id3/ID3Internal.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {
namespace {

using test::Bytes;
using test::Concat;
using test::Str;
using ortavo::test::BE32;
using ortavo::test::ID3v2Frame;
using ortavo::test::ID3v2Tag;
using ortavo::test::ID3v2TextFrame;
using ortavo::test::Syncsafe32;

// A frame with both flag bytes set by hand: status (file alter
// preservation) and format.
Bytes FlaggedFrame(const std::string& id, const Bytes& body, int version, uint8_t status, uint8_t format) {
  const auto size = static_cast<uint32_t>(body.size());
  // ID3v2.4 stores the frame size syncsafe and ID3v2.3 as a plain big-endian number; both flag
  // bytes follow it.
  return Concat({Str(id), version == 4 ? Syncsafe32(size) : BE32(size), {status, format}, body});
}

// An ID3v2.2 frame: 3-byte identifier and size.
Bytes V22Frame(const std::string& id, const Bytes& body) {
  const auto size = static_cast<uint32_t>(body.size());
  // The size is 24 bits, big-endian, and no flag bytes follow.
  return Concat({Str(id), {static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)},
                 body});
}

ID3TagInfo Read(const Bytes& tag) {
  ID3TagInfo info;
  // A failed read is reported but the info is still returned, so the case's own expectation shows
  // what was kept.
  EXPECT_TRUE(ReadID3v2Tag(platform::ByteReader(tag.data(), tag.size()), info));
  return info;
}

// Each carried frame as "ID:description(language)=text", as a reader of the
// written tag would show it; pictures as their MIME type, type and size.
std::vector<std::string> Shown(const ID3TagInfo& info) {
  std::vector<std::string> out;
  // No frames kept leaves info.Frames empty, and the list with it.
  if (!info.Frames) return out;
  for (const ID3Frame& frame : *info.Frames) {
    const FrameView view = ViewFrame(frame);
    std::string line = view.id;
    if (!view.description.empty()) line += ":" + view.description;
    if (!view.language.empty()) line += "(" + view.language + ")";
    // A picture's bytes are not shown, only their MIME type, picture type and length, so large or
    // binary data gives a short line.
    if (view.picture) {
      line += "=" + view.mimeType + " " + std::to_string(view.pictureType) + " " + std::to_string(view.dataSize);
    } else if (!view.text.empty()) {
      line += "=" + view.text;
    }
    out.push_back(line);
    // ID3v2.3 knows encodings 0 and 1 only.
    if (!BodyLayout(frame.id).empty()) {
      EXPECT_LE(frame.body.at(0), 1) << line;
    }
  }
  return out;
}

// zlib's form of "\0zipped text" (a text frame's body), as Python's
// zlib.compress makes it.
const Bytes kZipped = {0x78, 0x9c, 0x63, 0xa8, 0xca, 0x2c, 0x28, 0x48, 0x4d, 0x51,
                       0x28, 0x49, 0xad, 0x28, 0x01, 0x00, 0x1a, 0xf2, 0x04, 0x72};

struct CarryCase {
  // Carried lines are compared in order, so these also fix the order of the frames kept.
  const char* name;
  Bytes tag;
  std::vector<std::string> carried;
};

TEST(ID3FrameCarrier, FramesBecomeTheirID3v23Form) {
  // The 0xFF then 0x00 inside counts in per-frame unsynchronisation: 12 bytes here, 11 once the
  // zero after 0xFF is removed.
  const Bytes png = Concat({{0x89}, Str("PNG\r\n"), {0x1A, 0x0A}, {0xFF, 0x00, 0xFF, 0xE0}});
  // TDRC "2003-04-05T06:07:08" gives TYER 2003, TDAT 0504 (day then month) and TIME 0607, the
  // seconds dropped. Format flags 0x09 in ID3v2.4 are compression plus a data length indicator,
  // hence the syncsafe 12 first; 0xA0 in ID3v2.3 is compression plus grouping, with the 12 and the
  // group byte ahead of the data. The ID3v2.2 picture is not unsynchronised, so its length stays
  // 12. Of two TXXX "a", the later value stays in the earlier's place, ahead of "b".
  const std::vector<CarryCase> cases = {
      {"UTF-8 that fits Latin-1 becomes Latin-1; the rest UTF-16",
       ID3v2Tag(4, Concat({ID3v2Frame("TIT2", Concat({{3}, Str("Caf\xC3\xA9")}), 4),
                           ID3v2Frame("TPE1", Concat({{3}, Str("\xCE\xA9")}), 4),
                           ID3v2Frame("TALB", Concat({{2}, {0, 'A', 0x04, 0x16}}), 4)})),
       {"TIT2=Caf\xC3\xA9", "TPE1=\xCE\xA9", "TALB=A\xD0\x96"}},
      {"several values are joined by a slash; a genre's numbers are references",
       ID3v2Tag(4, Concat({ID3v2Frame("TPE1", Concat({{0}, Str("A"), {0}, Str("B"), {0}}), 4),
                           ID3v2Frame("TCON", Concat({{0}, Str("17"), {0}, Str("RX"), {0}, Str("Eurodance")}), 4)})),
       {"TPE1=A/B", "TCON=(17)(RX)Eurodance"}},
      {"dates: as far as each goes, or a TXXX when it is no date",
       ID3v2Tag(4, Concat({ID3v2TextFrame("TDRC", "2003-04-05T06:07:08", 4), ID3v2TextFrame("TDOR", "1999-02", 4),
                           ID3v2TextFrame("TDRL", "2004", 4)})),
       {"TYER=2003", "TDAT=0504", "TIME=0607", "TORY=1999", "TXXX:TDRL=2004"}},
      {"a year alone, and a date that is none",
       ID3v2Tag(4, Concat({ID3v2TextFrame("TDRC", "Spring", 4), ID3v2TextFrame("TDOR", "1999", 4)})),
       {"TXXX:TDRC=Spring", "TORY=1999"}},
      {"involved people and musicians join one IPLS",
       ID3v2Tag(4, Concat({ID3v2Frame("TIPL", Concat({{0}, Str("producer"), {0}, Str("P")}), 4),
                           ID3v2Frame("TMCL", Concat({{0}, Str("drums"), {0}, Str("D")}), 4)})),
       {"IPLS=producer/P/drums/D"}},
      {"frames of the old audio, and those that ask to go, are dropped",
       ID3v2Tag(4, Concat({ID3v2TextFrame("TLEN", "200", 4), ID3v2TextFrame("TENC", "lame", 4),
                           ID3v2Frame("ETCO", {2, 3, 0, 0, 0, 0}, 4), FlaggedFrame("TPE2", {0, 'X'}, 4, 0x20, 0),
                           ID3v2TextFrame("TPE3", "Kept", 4)})),
       {"TPE3=Kept"}},
      {"the ID3v2.3 discard flag is its own bit",
       ID3v2Tag(3, Concat({FlaggedFrame("TPE2", {0, 'X'}, 3, 0x40, 0), FlaggedFrame("TPE3", {0, 'Y'}, 3, 0x80, 0)})),
       {"TPE3=Y"}},
      {"compressed frames are inflated, encrypted ones dropped, broken ones too",
       ID3v2Tag(4, Concat({FlaggedFrame("TIT3", Concat({Syncsafe32(12), kZipped}), 4, 0, 0x09),
                           FlaggedFrame("TIT1", Concat({{0x80}, Str("secret")}), 4, 0, 0x04),
                           FlaggedFrame("TPE4", Concat({Syncsafe32(12), Str("not zlib")}), 4, 0, 0x09)})),
       {"TIT3=zipped text"}},
      {"ID3v2.3 compression: the decompressed size, then a group byte",
       ID3v2Tag(3, Concat({FlaggedFrame("TIT3", Concat({BE32(12), {7}, kZipped}), 3, 0, 0xA0),
                           FlaggedFrame("TIT1", Concat({{7}, {0}, Str("grouped")}), 3, 0, 0x20)})),
       {"TIT3=zipped text", "TIT1=grouped"}},
      {"a frame's own unsynchronisation is undone in the bytes carried",
       ID3v2Tag(4, FlaggedFrame("APIC", Concat({{0}, Str("image/png"), {0, 3}, Str("d"), {0}, png}), 4, 0, 0x02)),
       {"APIC:d=image/png 3 11"}},
      {"ID3v2.2: identifiers renamed, PIC as APIC, unknown ones dropped",
       ID3v2Tag(2, Concat({V22Frame("TT2", Concat({{0}, Str("Title")})), V22Frame("XYZ", {0, 'Q'}),
                           V22Frame("PIC", Concat({{0}, Str("PNG"), {4}, Str("back"), {0}, png})),
                           V22Frame("ULT", Concat({{0}, Str("eng"), {0}, Str("la")}))})),
       {"TIT2=Title", "APIC:back=image/png 4 12", "USLT(eng)=la"}},
      {"a text frame once, the last; TXXX once per description",
       ID3v2Tag(3, Concat({ID3v2TextFrame("TPE2", "First"), ID3v2TextFrame("TPE2", "Last"),
                           ID3v2Frame("TXXX", Concat({{0}, Str("a"), {0}, Str("1")})),
                           ID3v2Frame("TXXX", Concat({{0}, Str("b"), {0}, Str("2")})),
                           ID3v2Frame("TXXX", Concat({{0}, Str("a"), {0}, Str("3")}))})),
       {"TPE2=Last", "TXXX:a=3", "TXXX:b=2"}},
      {"frames with no text inside are copied as they are; bad identifiers are not",
       ID3v2Tag(3, Concat({ID3v2Frame("PRIV", Concat({Str("owner"), {0, 0xFF, 0x01}})),
                           ID3v2Frame("TiT2", {0, 'x'})})),
       {"PRIV"}},
  };
  // Each case is read, then compared line by line with its expected frames.
  for (const CarryCase& c : cases) EXPECT_EQ(Shown(Read(c.tag)), c.carried) << c.name;
}

// A fuzz finding: "\0PRO" passes for an identifier while reading (zeros are
// padding's), but no tag can be written with it.
TEST(ID3FrameCarrier, AnIdentifierWithAZeroByteIsNotCarried) {
  ID3TagInfo info;
  // The read itself succeeds; only the frames are refused.
  ASSERT_TRUE(ReadID3v2Tag(ortavo::test::DataPath("id3/fuzz_zero_in_frame_id.mp3"), info));
  // Its other frames are compressed without a size, or SEEK: nothing is left.
  EXPECT_FALSE(info.Frames);
}

// Chapters keep their times and entries; the frames inside them are carried
// like any other, in ID3v2.3's form.
TEST(ID3FrameCarrier, ChaptersCarryTheirFramesInID3v23Form) {
  // Start 0 and end 5000 ms; the two 0xFFFFFFFF offsets must come out unchanged in the expected
  // body.
  const Bytes times = Concat({BE32(0), BE32(5000), BE32(0xFFFFFFFF), BE32(0xFFFFFFFF)});
  // A UTF-8 title whose frame size (syncsafe in ID3v2.4) is 130 bytes.
  const std::string title(129, 'c');
  // 129 characters plus the encoding byte make 130, which in syncsafe form differs from a plain
  // size; once carried as Latin-1 with a terminating zero the size is 1 + 129 + 1 = 131.
  const Bytes chap = Concat({Str("ch1"), {0}, times, ID3v2Frame("TIT2", Concat({{3}, Str(title)}), 4),
                             ID3v2TextFrame("TLEN", "5000", 4)});
  // Flags 0x03 and one entry, "ch1"; the embedded TIT2 carries as 1 + 8 + 1 = 10 bytes.
  const Bytes ctoc = Concat({Str("toc"), {0}, {0x03, 1}, Str("ch1"), {0}, ID3v2TextFrame("TIT2", "Contents", 4)});
  const ID3TagInfo info = Read(ID3v2Tag(4, Concat({ID3v2Frame("CHAP", chap, 4), ID3v2Frame("CTOC", ctoc, 4)})));
  ASSERT_TRUE(info.Frames);
  // TLEN inside the chapter is dropped, not moved out, so only the two top-level frames remain.
  ASSERT_EQ(info.Frames->size(), 2u);
  // Latin-1 now, a plain size, no flags; TLEN describes the old audio.
  EXPECT_EQ(info.Frames->at(0).body,
            Concat({Str("ch1"), {0}, times, Str("TIT2"), BE32(131), {0, 0}, {0}, Str(title), {0}}));
  EXPECT_EQ(info.Frames->at(1).body,
            Concat({Str("toc"), {0}, {0x03, 1}, Str("ch1"), {0}, Str("TIT2"), BE32(10), {0, 0}, {0}, Str("Contents"), {0}}));
}

TEST(ID3FrameCarrier, APictureKeepsEveryByte) {
  Bytes picture(3 << 20);
  // The value shifts with each 512-byte block, so a lost, doubled or moved byte changes the
  // comparison.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  // Encoding 1 with a little-endian byte-order mark; "d" then a two-byte terminator.
  const Bytes body = Concat({{1}, Str("image/jpeg"), {0, 3}, {0xFF, 0xFE, 'd', 0, 0, 0}, picture});
  const ID3TagInfo info = Read(ID3v2Tag(4, ID3v2Frame("APIC", body, 4)));
  ASSERT_TRUE(info.Frames);
  const ID3Frame& apic = info.Frames->at(0);
  const FrameView view = ViewFrame(apic);
  EXPECT_EQ(view.description, "d");
  ASSERT_EQ(view.dataSize, picture.size());
  // The picture data is found at view.dataOffset in the carried body, after the rewritten
  // description.
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), apic.body.begin() + static_cast<long>(view.dataOffset)));
  // The description now fits Latin-1.
  EXPECT_EQ(apic.body[0], 0);
}

// The texts read from a tag go back into it as their frames were: a frame
// that holds more than its text (several values, a full date) stays while
// the text is unchanged, and gives way once the text changes.
TEST(ID3FrameCarrier, ATextReplacesItsFrameOnlyOnceChanged) {
  const Bytes tag = ID3v2Tag(4, Concat({ID3v2Frame("TPE1", Concat({{0}, Str("A"), {0}, Str("B")}), 4),
                                        ID3v2TextFrame("TDRC", "2003-04-05T06:07", 4),
                                        ID3v2TextFrame("TALB", "Album", 4)}));
  // Reads the tag, applies the change, renders it with the chosen texts and reads the result
  // again; lines are sorted so only the set of frames is compared.
  const auto rewritten = [&tag](auto&& change, WrittenTexts texts = WrittenTexts::TagProperties) {
    ID3TagInfo info = Read(tag);
    change(info);
    const Bytes again = RenderID3v2Tag(info, texts);
    ID3TagInfo out = Read(again);
    std::vector<std::string> shown = Shown(out);
    std::sort(shown.begin(), shown.end());
    return shown;
  };
  // Unchanged texts keep the two-value TPE1 and the full date as they were read.
  EXPECT_EQ(rewritten([](ID3TagInfo&) {}),
            (std::vector<std::string>{"TALB=Album", "TDAT=0504", "TIME=0607", "TPE1=A/B", "TYER=2003"}));
  // A new year replaces TYER and takes TDAT and TIME with it; a new artist replaces both values of
  // TPE1.
  EXPECT_EQ(rewritten([](ID3TagInfo& info) {
              info.SongYear = "2010";
              info.Artist = "C";
            }),
            (std::vector<std::string>{"TALB=Album", "TPE1=C", "TYER=2010"}));
  // A cleared text takes its frame with it.
  EXPECT_EQ(rewritten([](ID3TagInfo& info) { info.Album.clear(); }),
            (std::vector<std::string>{"TDAT=0504", "TIME=0607", "TPE1=A/B", "TYER=2003"}));
  // Frames that did not give the texts (a WAV's, copied beside texts of the
  // host's own) stay unless a text of their kind is set.
  EXPECT_EQ(rewritten([](ID3TagInfo& info) {
              // With TextsFromFrames off, cleared texts leave their frames alone; only a set Album
              // replaces TALB.
              info.TextsFromFrames = false;
              info.Artist.clear();
              info.SongYear.clear();
              info.Album = "Mine";
            }),
            (std::vector<std::string>{"TALB=Mine", "TDAT=0504", "TIME=0607", "TPE1=A/B", "TYER=2003"}));
}

TEST(ID3FrameCarrier, EveryDroppedFrameHasItsReasonInTheTable) {
  for (const FrameCarryingLine& line : FrameCarryingTable()) EXPECT_FALSE(line.what.empty()) << line.id;
  // A tag of nothing but dropped frames leaves no frame list at all.
  const ID3TagInfo info = Read(ID3v2Tag(4, Concat({ID3v2TextFrame("TLEN", "1", 4), ID3v2TextFrame("TSIZ", "1", 4),
                                                   ID3v2Frame("RVA2", {0, 1, 0, 0, 0}, 4),
                                                   ID3v2Frame("SEEK", BE32(0), 4)})));
  EXPECT_FALSE(info.Frames);
  std::vector<std::string> dropped;
  for (const FrameCarryingLine& line : FrameCarryingTable())
    if (line.dropped) dropped.push_back(line.id);
  // Each of these identifiers must be listed as dropped, including ETCO and TENC, which are
  // dropped in the carrying test above.
  for (const char* id : {"TLEN", "TSIZ", "RVA2", "SEEK", "ETCO", "TENC"})
    EXPECT_NE(std::find(dropped.begin(), dropped.end(), id), dropped.end()) << id;
}

TEST(ID3FrameCarrier, PictureTypesAreSniffedFromTheirFirstBytes) {
  const struct {
    Bytes bytes;
    const char* mime;
  } cases[] = {
      {{0xFF, 0xD8, 0xFF, 0xE0}, "image/jpeg"},
      {Concat({{0x89}, Str("PNG\r\n"), {0x1A, 0x0A}}), "image/png"},
      {Str("GIF89a"), "image/gif"},
      {Concat({Str("RIFF"), {1, 2, 3, 4}, Str("WEBPVP8 ")}), "image/webp"},
      {Str("RIFF1234WAVE"), ""},
      {Str("plain text"), ""},
      {{0xFF, 0xD8}, ""},
  };
  // A match needs the full mark: two JPEG bytes are too few, and a RIFF file counts only when it
  // is WEBP.
  for (const auto& c : cases) EXPECT_EQ(SniffPictureMime(c.bytes.data(), c.bytes.size()), c.mime);
}

}  // namespace
}  // namespace ortavo::id3
