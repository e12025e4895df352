/*
 * Tests the RIFF INFO list code. ReadInfoList turns a LIST chunk's data into ID3 frames,
 * RenderInfoList writes a record and its frames back as an INFO list, and WaveTagFrames merges a
 * WAVE file's INFO list with its id3 chunk. Frames are compared through Shown as "ID=text"
 * strings, with the language and description for COMM and the description for TXXX. The cases run
 * from ffmpeg's layout to damaged lists, which must yield whatever texts can still be read.
 */
#include "id3/RiffInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ID3TestSupport.h"

namespace ortavo::id3 {
namespace {

using ortavo::test::Chunk;
using ortavo::test::ID3v2Frame;
using ortavo::test::ID3v2Tag;
using ortavo::test::ID3v2TextFrame;
using ortavo::test::LE32;
using test::Bytes;
using test::Concat;
using test::Shown;
using test::Str;

// The data of a LIST chunk: "INFO", then the subchunks as they stand.
Bytes Info(const Bytes& subchunks) { return Concat({Str("INFO"), subchunks}); }

// A text the way ffmpeg writes it: ended by a zero, padded to even.
Bytes Text(const char (&id)[5], const std::string& text) { return Chunk(id, Concat({Str(text), {0}})); }

// This wraps the bytes in a ByteReader without copying them. A list of "INFO" plus subchunks is
// the chunk's data, not including the LIST header.
ID3FrameList Read(const Bytes& list) { return ReadInfoList(platform::ByteReader(list.data(), list.size())); }

// `frames` holds the expected frames in Shown form and in the order they are read.
struct ReadCase {
  const char* name;
  Bytes list;
  std::vector<std::string> frames;
};

TEST(RiffInfo, ListsReadAsFrames) {
  const std::vector<ReadCase> cases = {
      {"EveryIdWithAFrameOfItsOwn",
       Info(Concat({Text("INAM", "Title"), Text("IART", "Artist"), Text("IPRD", "Album"),
                    Text("ICMT", "Comment"), Text("IGNR", "Rock"), Text("IPRT", "5"), Text("ICOP", "(C) Nobody"),
                    Text("ISFT", "Editor 1.0"), Text("ILNG", "English"), Text("IMED", "CD"),
                    Text("IMUS", "Composer"), Text("IWRI", "Lyricist")})),
       {"TIT2=Title", "TPE1=Artist", "TALB=Album", "COMM:eng:=Comment", "TCON=Rock", "TRCK=5",
        "TCOP=(C) Nobody", "TSSE=Editor 1.0", "TLAN=English", "TMED=CD", "TCOM=Composer", "TEXT=Lyricist"}},
      {"IdsWithoutAFrameBecomeTxxxNamedByThem",
       Info(Concat({Text("IENG", "An Engineer"), Text("ISBJ", "A subject"), Text("ITCH", "Someone"),
                    Text("ISRC", "A supplier"), Text("IXYZ", "Unlisted")})),
       {"TXXX:IENG=An Engineer", "TXXX:ISBJ=A subject", "TXXX:ITCH=Someone", "TXXX:ISRC=A supplier",
        "TXXX:IXYZ=Unlisted"}},
      {"DateBecomesYearAndDayMonth", Info(Text("ICRD", "2004-05-06")), {"TYER=2004", "TDAT=0605"}},
      {"BareYear", Info(Text("ICRD", "2004")), {"TYER=2004"}},
      {"DateThatIsNoDateIsKeptAsTxxx", Info(Text("ICRD", "May 2004")), {"TXXX:ICRD=May 2004"}},
      {"ItrkIsTheTrackToo", Info(Text("ITRK", "7")), {"TRCK=7"}},
      {"LastOfOneFrameWins", Info(Concat({Text("IPRT", "5"), Text("ITRK", "7"), Text("INAM", "Old"),
                                          Text("INAM", "New")})),
       {"TRCK=7", "TIT2=New"}},
      {"Utf8WhereValid", Info(Text("IART", "Bj\xC3\xB6rk \xCE\xA9 \xEF\xBF\xBD")),
       {"TPE1=Bj\xC3\xB6rk \xCE\xA9 \xEF\xBF\xBD"}},
      {"Latin1Otherwise", Info(Text("INAM", "Caf\xE9")), {"TIT2=Caf\xC3\xA9"}},
      {"FirstZeroEndsTheText", Info(Chunk("INAM", Concat({Str("Title"), {0}, Str("junk"), {0, 0}}))), {"TIT2=Title"}},
      {"EmptyTextsAreLeftOut", Info(Concat({Chunk("INAM", {0, 0}), Chunk("IART", {})})), {}},
      {"ListOfAnotherType", Concat({Str("adtl"), Text("INAM", "Title")}), {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(Read(c.list)), c.frames);
  }
}

// Damage gives what can be read, never a failure.
TEST(RiffInfo, DamagedListsGiveTheTextsThatCanBeRead) {
  const std::vector<ReadCase> cases = {
      {"Unterminated", Info(Concat({Chunk("IPRD", Str("Unterminated")), Text("INAM", "Next")})),
       {"TALB=Unterminated", "TIT2=Next"}},
      {"OddSizeWithoutPadByte",
       Info(Concat({Str("IART"), LE32(11), Str("Odd artist"), {0},  // no pad byte behind it
                    Text("INAM", "Next")})),
       {"TPE1=Odd artist", "TIT2=Next"}},
      {"OddSizeWithPadByte",
       Info(Concat({Chunk("IART", Str("abc")), Text("INAM", "Next")})),
       {"TPE1=abc", "TIT2=Next"}},
      {"SizePastTheEndOfTheList",
       Info(Concat({Text("INAM", "Title"), Str("ICMT"), LE32(200), Str("cut short"), {0}})),
       {"TIT2=Title", "COMM:eng:=cut short"}},
      {"HeaderCutShort", Info(Concat({Text("INAM", "Title"), Str("IAR")})), {"TIT2=Title"}},
      {"SizeOfFourGigabytes", Info(Concat({Str("INAM"), LE32(0xFFFFFFFF), Str("Title")})), {"TIT2=Title"}},
      {"IdOfNoLetters", Info(Concat({Chunk("\x01\x02\x03\x04", Str("junk")), Text("INAM", "Title")})),
       {"TIT2=Title"}},
      {"FormTypeOnly", Str("INFO"), {}},
      {"Nothing", {}, {}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(Read(c.list)), c.frames);
  }
}

// A list with a text for every id written, in ffmpeg's layout and order,
// read as frames and written again from them, comes back byte for byte.
TEST(RiffInfo, EveryWrittenIdGoesBackWhereItCameFrom) {
  // The ids stand in alphabetical order. The bytes only match if RenderInfoList writes them in
  // that order with the same zero ends and even padding.
  const Bytes list = Info(Concat({
      Text("IARL", "Archive"), Text("IART", "Bj\xC3\xB6rk \xCE\xA9"), Text("ICMS", "Commissioner"),
      Text("ICMT", "Comment"), Text("ICOP", "(C) 2004 Nobody"), Text("ICRD", "2004-05-06"),
      Text("ICRP", "Cropped"), Text("IDIM", "Dimensions"), Text("IDIT", "Digitised"), Text("IDPI", "300"),
      Text("IENG", "Engineer"), Text("IGNR", "Rock"), Text("IKEY", "Keywords"), Text("ILGT", "Light"),
      Text("ILNG", "English"), Text("IMED", "CD"), Text("IMUS", "Composer"), Text("INAM", "Title"),
      Text("IPLT", "256"), Text("IPRD", "Album"), Text("IPRO", "Producer"), Text("IPRT", "5/12"),
      Text("ISBJ", "Subject"), Text("ISFT", "Editor"), Text("ISHP", "Sharp"), Text("ISMP", "00:00:01:00"),
      Text("ISRC", "Supplier"), Text("ISRF", "Vinyl"), Text("ITCH", "Technician"), Text("IWRI", "Writer"),
  }));
  ID3TagInfo info;
  // Only Frames is set, so the written list comes from the frames alone. The record's text fields
  // are left empty.
  info.Frames = std::make_shared<const ID3FrameList>(Read(list));
  EXPECT_EQ(RenderInfoList(info, WrittenTexts::TagProperties), list);
}

// The record's texts go in as the ID3v2.3 tag holds them: the genre by its
// name (the tag holds "(17)"), over the frames they replace; the five texts
// a host does not see stay out.
TEST(RiffInfo, RecordTextsAreWrittenAsTheTagHoldsThem) {
  ID3TagInfo info;
  info.Title = "New title";
  info.Artist = "Zo\xC3\xAB";
  info.Album = "Album";
  info.SongYear = "2004";
  info.Genre = "Rock";
  info.Comment = "Line one\r\nLine two";
  info.TrackNr = "3";
  info.Composer = "Not written";
  // Title "New title" replaces the TIT2 frame. SongYear 2004 joins the TDAT "0605" frame to give
  // ICRD "2004-05-06". The record's Composer is left out while the TCOM frame gives IMUS
  // "Carried". The TXXX "Other" has no INFO id, so it is dropped.
  info.Frames = std::make_shared<const ID3FrameList>(ID3FrameList{
      MakeTextFrame("TIT2", "Old title"), MakeTextFrame("TDAT", "0605"), MakeTextFrame("TCOM", "Carried"),
      MakeUserTextFrame("Other", "Not an INFO id")});
  const Bytes expected = Info(Concat({
      Text("IART", "Zo\xC3\xAB"), Text("ICMT", "Line one\r\nLine two"), Text("ICRD", "2004-05-06"),
      Text("IGNR", "Rock"), Text("IMUS", "Carried"), Text("INAM", "New title"), Text("IPRD", "Album"),
      Text("IPRT", "3"),
  }));
  EXPECT_EQ(RenderInfoList(info, WrittenTexts::TagProperties), expected);
  // An empty record renders nothing at all, not even the "INFO" form type.
  EXPECT_EQ(RenderInfoList(ID3TagInfo{}, WrittenTexts::TagProperties), Bytes{});
}

// The id3 chunk's frames come first and win; an INFO frame stays where the
// chunk has none of its kind. A date's parts go together.
TEST(RiffInfo, Id3ChunkWinsOverTheInfoList) {
  const Bytes list = Info(Concat({Text("INAM", "INFO title"), Text("IGNR", "Rock"), Text("ICRD", "2004-05-06"),
                                  Text("ICMT", "INFO comment"), Text("IENG", "Engineer")}));
  const Bytes tag = ID3v2Tag(3, Concat({ID3v2TextFrame("TIT2", "ID3 title"), ID3v2TextFrame("TYER", "2005"),
                                        ID3v2Frame("COMM", Concat({{0}, Str("deu"), {0}, Str("Kommentar")}))}));
  const auto frames = WaveTagFrames(platform::ByteReader(list.data(), list.size()),
                                    platform::ByteReader(tag.data(), tag.size()));
  ASSERT_NE(frames, nullptr);
  // TIT2 and TYER come from the chunk. The INFO date is dropped whole, TDAT included, because the
  // chunk has a year. COMM:deu does not replace the INFO comment in language "eng".
  EXPECT_EQ(Shown(*frames), (std::vector<std::string>{"TIT2=ID3 title", "TYER=2005", "COMM:deu:=Kommentar",
                                                      "TCON=Rock", "COMM:eng:=INFO comment",
                                                      "TXXX:IENG=Engineer"}));
  // With neither source present the result is null, not an empty list.
  EXPECT_EQ(WaveTagFrames({}, {}), nullptr);
  const auto onlyInfo = WaveTagFrames(platform::ByteReader(list.data(), list.size()), {});
  ASSERT_NE(onlyInfo, nullptr);
  // The INFO list alone gives TIT2, TCON, TYER, TDAT, COMM and TXXX, which is six frames.
  EXPECT_EQ(onlyInfo->size(), 6u);
}

}  // namespace
}  // namespace ortavo::id3
