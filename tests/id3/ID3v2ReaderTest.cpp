/*
 * Tests for the ID3v2 reader and its parsing helpers. ReadBytes runs ReadID3v2Tag on a temporary
 * file and on the same bytes in memory, and requires the two to agree on the result, the texts,
 * TagOffset and TagSize, so nearly every case checks both paths. Tags come either from fixture
 * files, which are compared against what mutagen reads, or are built in the test with the ID3v2
 * byte builders. The later tests take the helpers one at a time: frame text decoding,
 * unsynchronisation removal, frame ID checks, frame header parsing and frame flag decoding.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ID3TestSupport.h"
#include "TestSupport.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {
namespace {

using test::Bytes;
using test::Concat;
using test::Str;
using ortavo::test::BE32;
using ortavo::test::ID3v2Frame;
using ortavo::test::ID3v2Header;
using ortavo::test::ID3v2Tag;
using ortavo::test::ID3v2TextFrame;
using ortavo::test::Syncsafe32;
using ortavo::test::DataPath;
using ortavo::test::TempDir;
using ortavo::test::WriteFileBytes;

// Bytes appended after a tag in several cases, so the reader has to stop at the tag's end.
const Bytes kAudio(300, 0x55);

// found is the result of the file reading, and info is the record after it.
struct ReadResult {
  bool found;
  ID3TagInfo info;
};

platform::ByteReader View(const Bytes& bytes) { return platform::ByteReader(bytes.data(), bytes.size()); }

// Reads the tag from a file and from the same bytes in memory; both readings
// must agree, so every case here also checks the parser on bytes.
ReadResult ReadBytes(const Bytes& file, ID3TagInfo info = {}) {
  // Both readings start from a copy of the same record, so cases that test what a read leaves
  // alone see identical starting values.
  ID3TagInfo fromBytes = info;
  const bool foundInBytes = ReadID3v2Tag(View(file), fromBytes);
  TempDir dir;
  WriteFileBytes(dir.File("t.mp3"), file);
  const bool found = ReadID3v2Tag(dir.File("t.mp3"), info);
  EXPECT_EQ(foundInBytes, found);
  EXPECT_EQ(test::FieldsOf(fromBytes), test::FieldsOf(info));
  EXPECT_EQ(fromBytes.TagOffset, info.TagOffset);
  EXPECT_EQ(fromBytes.TagSize, info.TagSize);
  return {found, info};
}

// Fixtures from independent writers: every field must equal what mutagen
// reads from the same file.
TEST(ID3v2Reader, ToolFixturesReadAsMutagenReadsThem) {
  // The fixtures cover versions 2.2 to 2.4, each text encoding, tag and frame unsynchronisation,
  // an extended header, v2.4 sizes stored plain, and v2.2 IDs inside a v2.3 tag.
  const std::vector<std::string> names = {
      "mutagen_v23_latin1.mp3",         "mutagen_v23_utf16_comm_desc.mp3",
      "mutagen_v24_utf8_cyrillic.mp3",  "mutagen_v24_utf16_cjk.mp3",
      "mutagen_v24_utf16be.mp3",        "mutagen_v24_genre_name.mp3",
      "eyed3_v24.mp3",                  "eyed3_v23_utf16.mp3",
      "id3v2tool_v23.mp3",              "lame_tags.mp3",
      "handmade_v22.mp3",               "handmade_v23_unsync.mp3",
      "handmade_v24_exthdr.mp3",        "handmade_v24_plain_sizes.mp3",
      "handmade_v24_frame_unsync.mp3",  "handmade_v23_itunes_v22_ids.mp3"};
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(DataPath("id3/" + name));
  const std::vector<test::Fields> expected = test::MutagenFields(paths);
  ASSERT_EQ(expected.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    ID3TagInfo info;
    ASSERT_TRUE(ReadID3v2Tag(paths[i], info));
    // Every fixture starts with its tag, so the offset is 0.
    EXPECT_EQ(info.TagOffset, 0);
    EXPECT_EQ(test::FieldsOf(info), expected[i]);
    // The in-memory reading must match mutagen as well, not only the file reading.
    EXPECT_EQ(test::FieldsOf(ReadBytes(ortavo::test::ReadFileBytes(paths[i])).info), expected[i]);
  }
}

// The comparison above trusts mutagen; these pin what the fixtures hold.
TEST(ID3v2Reader, ToolFixturesHoldTheirKnownValues) {
  struct Case {
    const char* file;
    // A pointer to member lets one table check a different field of the record in each row.
    std::string ID3TagInfo::*field;
    const char* value;
  };
  // Comments read with CR LF line breaks, fields from UTF-16 comment frames that carry a
  // description keep only the text, and the unsynchronised fixtures show their restored 0xFF bytes
  // as ÿ.
  const Case cases[] = {
      {"mutagen_v23_latin1.mp3", &ID3TagInfo::Artist, "Caf\xC3\xA9 Artist"},
      {"mutagen_v23_latin1.mp3", &ID3TagInfo::Genre, "Pop"},
      {"mutagen_v23_latin1.mp3", &ID3TagInfo::TrackNr, "3/12"},
      {"mutagen_v23_latin1.mp3", &ID3TagInfo::SongYear, "1999"},
      {"mutagen_v23_latin1.mp3", &ID3TagInfo::Comment, "first\r\nsecond"},
      {"mutagen_v23_latin1.mp3", &ID3TagInfo::LinkTo, "http://example.org/"},
      {"mutagen_v23_utf16_comm_desc.mp3", &ID3TagInfo::Comment, "Kommentar"},
      {"mutagen_v23_utf16_comm_desc.mp3", &ID3TagInfo::Genre, "Rock"},
      {"mutagen_v23_utf16_comm_desc.mp3", &ID3TagInfo::LinkTo, "http://example.org/z"},
      {"mutagen_v24_utf8_cyrillic.mp3", &ID3TagInfo::Artist, "Кино"},
      {"mutagen_v24_utf8_cyrillic.mp3", &ID3TagInfo::SongYear, "1988"},
      {"mutagen_v24_utf8_cyrillic.mp3", &ID3TagInfo::Genre, "Rock"},
      {"mutagen_v24_utf16_cjk.mp3", &ID3TagInfo::Title, "𝄞 戦場のメリークリスマス"},
      {"mutagen_v24_utf16_cjk.mp3", &ID3TagInfo::Comment, "コメント"},
      {"mutagen_v24_utf16be.mp3", &ID3TagInfo::Artist, "Ελληνικά"},
      {"mutagen_v24_genre_name.mp3", &ID3TagInfo::Genre, "Rock"},
      {"mutagen_v24_genre_name.mp3", &ID3TagInfo::Composer, "Dvořák"},
      {"eyed3_v23_utf16.mp3", &ID3TagInfo::Artist, "Мумий Тролль"},
      {"id3v2tool_v23.mp3", &ID3TagInfo::Comment, "tool comment"},
      {"id3v2tool_v23.mp3", &ID3TagInfo::TrackNr, "4/9"},
      {"lame_tags.mp3", &ID3TagInfo::Title, "Lame Title"},
      {"handmade_v22.mp3", &ID3TagInfo::Genre, "Jazz"},
      {"handmade_v22.mp3", &ID3TagInfo::Comment, "v22 comment"},
      {"handmade_v23_unsync.mp3", &ID3TagInfo::Title, "\xC3\xBF" "es \xC3\xBF"},
      {"handmade_v23_unsync.mp3", &ID3TagInfo::Artist, "\xC3\xBF" "Artist\xC3\xBF"},
      {"handmade_v24_exthdr.mp3", &ID3TagInfo::Artist, "Ext Artist"},
      {"handmade_v24_plain_sizes.mp3", &ID3TagInfo::Artist, "Plain Size"},
      {"handmade_v24_frame_unsync.mp3", &ID3TagInfo::Title, "\xC3\xBF\xC3\xBF title"},
      {"handmade_v23_itunes_v22_ids.mp3", &ID3TagInfo::Artist, "iTunes Artist"},
      {"handmade_v23_itunes_v22_ids.mp3", &ID3TagInfo::Comment, "iTunes comment"},
      {"handmade_v23_itunes_v22_ids.mp3", &ID3TagInfo::TrackNr, "9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ID3TagInfo info;
    ASSERT_TRUE(ReadID3v2Tag(DataPath(std::string("id3/") + c.file), info));
    EXPECT_EQ(info.*c.field, c.value);
  }
}

TEST(ID3v2Reader, FooterBeforeID3v1FindsAppendedTagAndKeepsTagOffset) {
  ID3TagInfo info;
  // Preset to 77 so the test can show that a tag found through its footer leaves TagOffset as it
  // was.
  info.TagOffset = 77;
  ASSERT_TRUE(ReadID3v2Tag(DataPath("id3/handmade_v24_footer_before_v1.mp3"), info));
  EXPECT_EQ(info.TagOffset, 77);
  EXPECT_EQ(info.Title, "Appended");
  EXPECT_EQ(info.Artist, "Footer Artist");
  EXPECT_EQ(info.TagSize, 19 + 24 + 10);  // two frames, plus the footer
}

TEST(ID3v2Reader, SeekFrameLeadsToSecondTag) {
  const std::string path = DataPath("id3/handmade_v24_seek.mp3");
  ID3TagInfo info;
  ASSERT_TRUE(ReadID3v2Tag(path, info));
  const Bytes file = ortavo::test::ReadFileBytes(path);
  // Searching from byte 1 skips the first tag at 0 and finds where the second "ID3" marker starts.
  const std::string text(file.begin(), file.end());
  EXPECT_EQ(info.TagOffset, static_cast<int32_t>(text.find("ID3", 1)));
  EXPECT_EQ(info.Title, "Second");
  EXPECT_EQ(info.Album, "Second Album");
  EXPECT_EQ(info.Artist, "");  // the second tag is no update: cleared first
}

TEST(ID3v2Reader, SeekPastEndStopsWithFirstTag) {
  // The SEEK offset of 5000 lies beyond these bytes, so the reader keeps the first tag at offset
  // 0.
  const Bytes tag = ID3v2Tag(4, Concat({ID3v2TextFrame("TIT2", "One", 4), ID3v2Frame("SEEK", BE32(5000), 4)}));
  const ReadResult r = ReadBytes(Concat({tag, kAudio}));
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.info.TagOffset, 0);
  EXPECT_EQ(r.info.Title, "One");
}

TEST(ID3v2Reader, UpdateTagAddsToEarlierTag) {
  // SEEK 0 says the next tag begins right where this one ends, which is first.size(), where the
  // second tag sits.
  const Bytes first = ID3v2Tag(4, Concat({ID3v2TextFrame("TIT2", "One", 4), ID3v2TextFrame("TPE1", "Artist", 4),
                                     ID3v2Frame("SEEK", BE32(0), 4)}));
  // Extended header: size 6, one flag byte, 0x40 = update.
  const Bytes second =
      ID3v2Tag(4, Concat({Syncsafe32(6), {1, 0x40}, ID3v2TextFrame("TIT2", "Two", 4)}), 0x40);
  // The second tag is marked as an update, so the first tag's Artist survives and only Title is
  // replaced.
  const ReadResult r = ReadBytes(Concat({first, second, kAudio}));
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.info.TagOffset, static_cast<int32_t>(first.size()));
  EXPECT_EQ(r.info.Title, "Two");
  EXPECT_EQ(r.info.Artist, "Artist");
}

TEST(ID3v2Reader, CompressedFrameGivesEmptyText) {
  ID3TagInfo info;
  ASSERT_TRUE(ReadID3v2Tag(DataPath("id3/handmade_v23_compressed.mp3"), info));
  // In this fixture the plain artist frame reads normally, while the compressed album frame reads
  // empty.
  EXPECT_EQ(info.Artist, "Plain Artist");
  EXPECT_EQ(info.Album, "");

  // A compressed frame overwrites what an earlier frame of its field set.
  const Bytes tag = ID3v2Tag(4, Concat({ID3v2TextFrame("TIT2", "Plain", 4),
                                   ID3v2Frame("TIT2", Str("\x04zzzz"), 4, 0x08 | 0x01)}));
  EXPECT_EQ(ReadBytes(tag).info.Title, "");
}

TEST(ID3v2Reader, UnknownVersionIsFoundButNotRead) {
  ID3TagInfo info;
  info.Title = "keep";
  info.TagOffset = 99;
  info.TagSize = 7;
  // Version 5 is beyond the versions read: the call still returns true and sets TagOffset to 0,
  // but TagSize and the texts keep their old values.
  ASSERT_TRUE(ReadID3v2Tag(DataPath("id3/handmade_version5.mp3"), info));
  EXPECT_EQ(info.TagOffset, 0);
  EXPECT_EQ(info.TagSize, 7);
  EXPECT_EQ(info.Title, "keep");
}

TEST(ID3v2Reader, ZeroSizeTagClearsFields) {
  ID3TagInfo info;
  info.Title = "old";
  info.TagSize = 5;
  // A header with size 0 counts as found; the texts are cleared and TagSize becomes 0.
  const ReadResult r = ReadBytes(Concat({ID3v2Header(3, 0, 0), kAudio}), info);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.info.TagSize, 0);
  EXPECT_EQ(r.info.Title, "");
}

TEST(ID3v2Reader, NoTagLeavesRecordUntouched) {
  ID3TagInfo info;
  info.Title = "mine";
  info.TagOffset = 3;
  const ReadResult r = ReadBytes(kAudio, info);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.info.Title, "mine");
  EXPECT_EQ(r.info.TagOffset, 3);
  ID3TagInfo untouched;
  // A path that cannot be opened returns false.
  EXPECT_FALSE(ReadID3v2Tag("/nonexistent/x.mp3", untouched));
}

// Damaged sizes: nothing may be read past the bytes that exist, and sizes too
// large for the record are clamped rather than turned negative.
TEST(ID3v2Reader, DamagedSizesAreBoundedByTheFile) {
  // Syncsafe size of 2^28-1 on a file of a few hundred bytes.
  Bytes huge = Concat({Str("ID3"), {3, 0, 0}, {0x7F, 0x7F, 0x7F, 0x7F}, ID3v2TextFrame("TIT2", "T"), kAudio});
  // The size is kept as the header gives it, while frames are read only as far as the file's bytes
  // go.
  ReadResult r = ReadBytes(huge);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.info.TagSize, 0x0FFFFFFF);
  EXPECT_EQ(r.info.Title, "T");

  // Top bits set: read as a plain size beyond 2^31.
  Bytes plain = Concat({Str("ID3"), {4, 0, 0x10}, {0xFF, 0xFF, 0xFF, 0xF0}, ID3v2TextFrame("TIT2", "U", 4)});
  // 0xFF bytes cannot be syncsafe, so the size reads plain as 0xFFFFFFF0, which is above 2^31, and
  // TagSize is clamped to INT32_MAX. Header flag 0x10 is the v2.4 footer-present bit.
  r = ReadBytes(plain);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.info.TagSize, INT32_MAX);
  EXPECT_EQ(r.info.Title, "U");

  // A frame that claims more than the tag ends the parse; earlier fields stay.
  Bytes runaway = ID3v2Tag(3, Concat({ID3v2TextFrame("TPE1", "A"), Str("TIT2"), BE32(0xFFFFFFF0),
                                 {0, 0, 0}, Str("xyz")}));
  // The TIT2 frame claims 0xFFFFFFF0 bytes with only three behind it, so parsing stops there and
  // the earlier TPE1 is kept.
  r = ReadBytes(runaway);
  EXPECT_EQ(r.info.Artist, "A");
  EXPECT_EQ(r.info.Title, "");

  // An extended header whose size points far away.
  Bytes ext = ID3v2Tag(3, Concat({{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, ID3v2TextFrame("TIT2", "V")}), 0x40);
  // Header flag 0x40 says an extended header follows. Its size of 0xFFFFFFFF overshoots the tag,
  // so no frame is read, but the tag still counts as found.
  r = ReadBytes(ext);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.info.Title, "");
}

TEST(ID3v2Reader, TruncatedTagReadsFramesThatExist) {
  const Bytes tag = ID3v2Tag(3, Concat({ID3v2TextFrame("TPE1", "Whole"), ID3v2TextFrame("TIT2", "Cut here")}));
  // Dropping the last three bytes cuts into the TIT2 text.
  const Bytes cut(tag.begin(), tag.end() - 3);
  const ReadResult r = ReadBytes(cut);
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.info.Artist, "Whole");
  // TagSize still comes from the header, which counts the whole tag except its 10-byte header.
  EXPECT_EQ(r.info.TagSize, static_cast<int32_t>(tag.size() - 10));
}

TEST(ID3v2Reader, FrameFlagsMoveOrSkipText) {
  struct Case {
    const char* name;
    int version;
    uint8_t format;
    Bytes body;
    const char* title;
  };
  // v2.3 grouping (0x20) puts one group byte before the encoding byte; in v2.4, grouping (0x40)
  // adds one byte and the data length (0x01) adds four, so 0x41 skips five. Encrypted frames (v2.3
  // 0x40, v2.4 0x04) read empty. With v2.4 frame unsync (0x02), each 00 after FF is removed first,
  // giving 01 FF FE 41 00 FF 00: UTF-16 with a little-endian mark, then A and U+00FF, so the title
  // is "Aÿ".
  const Case cases[] = {
      {"v3 grouping", 3, 0x20, Str(std::string("\x07\x00Grouped", 9)), "Grouped"},
      {"v3 encrypted", 3, 0x40, Str(std::string("\x01\x00Secret", 8)), ""},
      {"v4 grouping + length", 4, 0x41, Str(std::string("\x05\x00\x00\x00\x05\x00" "Both", 10)), "Both"},
      {"v4 encrypted", 4, 0x04, Str(std::string("\x00Secret", 7)), ""},
      {"v4 flag unsync", 4, 0x02, Bytes{0x01, 0xFF, 0x00, 0xFE, 'A', 0, 0xFF, 0x00, 0x00}, "A\xC3\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes tag = ID3v2Tag(static_cast<uint8_t>(c.version), ID3v2Frame("TIT2", c.body, c.version, c.format));
    const ReadResult r = ReadBytes(tag);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.info.Title, c.title);
  }
}

TEST(ID3v2Reader, DecodeFrameTextCases) {
  struct Case {
    const char* name;
    const char* id;
    Bytes body;
    const char* text;
  };
  // The first byte is the encoding: 0 Latin-1, 1 UTF-16 with a mark, 2 UTF-16BE, 3 UTF-8. COMM
  // skips three language bytes and a terminated description. In UTF-16 that description ends at a
  // zero pair on a two-byte boundary, so the unit 00 01 is not taken for its end. WXXX reads the
  // URL as Latin-1 even in a UTF-16 frame. v2.2 IDs COM and WXX are read like COMM and WXXX.
  const Case cases[] = {
      {"latin-1", "TIT2", Bytes{0, 'C', 'a', 'f', 0xE9, 0, 'x'}, "Caf\xC3\xA9"},
      {"utf-16 LE mark", "TIT2", Bytes{1, 0xFF, 0xFE, 0x1F, 0x04, 0x40, 0x04, 0, 0}, "Пр"},
      {"utf-16 BE mark", "TIT2", Bytes{1, 0xFE, 0xFF, 0x04, 0x1F, 0x04, 0x40}, "Пр"},
      {"utf-16 BE no mark", "TIT2", Bytes{2, 0x65, 0xE5, 0x67, 0x2C}, "日本"},
      {"utf-8", "TIT2", Bytes{3, 0xE6, 0x97, 0xA5, 0, 'z'}, "日"},
      {"line breaks", "TIT2", Bytes{0, 'a', '\r', '\n', 'b', '\n', 'c'}, "a\r\nb\r\nc"},
      {"unknown encoding", "TIT2", Bytes{7, 'a'}, ""},
      {"comm no description", "COMM", Bytes{0, 'e', 'n', 'g', 0, 'h', 'i'}, "hi"},
      {"comm description", "COMM", Bytes{0, 'e', 'n', 'g', 'd', 0, 'h', 'i'}, "hi"},
      // A line feed in the description must not shift the text's start.
      {"comm description LF", "COMM", Bytes{0, 'e', 'n', 'g', 'a', '\n', 'b', 0, 'h', 'i'}, "hi"},
      {"comm utf-16 empty description", "COMM",
       Bytes{1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 'o', 0, 'k', 0, 0, 0}, "ok"},
      {"comm utf-16 description with 0x00xx unit", "COMM",
       Bytes{1, 'e', 'n', 'g', 0xFF, 0xFE, 0x00, 0x01, 0, 0, 0xFF, 0xFE, 'o', 0, 'k', 0}, "ok"},
      {"comm utf-16 no description mark", "COMM",
       Bytes{1, 'e', 'n', 'g', 0, 0, 0xFF, 0xFE, 'o', 0, 'k', 0}, "ok"},
      {"comm cut short", "COMM", Bytes{0, 'e', 'n'}, ""},
      {"comm v2.2", "COM", Bytes{0, 'e', 'n', 'g', 0, 'v', '2'}, "v2"},
      {"wxxx latin-1 url in utf-16 frame", "WXXX",
       Bytes{1, 0xFF, 0xFE, 'd', 0, 0, 0, 'h', 't', 't', 'p', 0xE9}, "http\xC3\xA9"},
      {"wxxx", "WXX", Bytes{0, 'd', 0, 'u', 'r', 'l'}, "url"},
      {"seek", "SEEK", Bytes{0, 0, 1, 0}, "256"},
      {"seek short", "SEEK", Bytes{0, 1, 0}, ""},
      {"other", "APIC", Bytes{0, 'x'}, ""},
  };
  // SEEK gives its four big-endian bytes as decimal text (00 00 01 00 is 256), and fewer than four
  // bytes give nothing. IDs that are not handled, such as APIC, give empty text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeFrameText(View(c.body), c.id), c.text);
  }
  // A view with no bytes gives empty text.
  EXPECT_EQ(DecodeFrameText(platform::ByteReader(), "TIT2"), "");
  // A view without bytes is empty whatever size it is given.
  EXPECT_EQ(DecodeFrameText(platform::ByteReader(nullptr, 4), "TIT2"), "");
}

TEST(ID3v2Reader, TdrcGivesYearAndLastFrameWins) {
  // TDRC comes after TYER and wins; only its first four characters become the year. The genre
  // "(RX)" reads as Remix, and of the two TALB frames the second wins.
  const Bytes tag = ID3v2Tag(4, Concat({ID3v2TextFrame("TYER", "1970", 4), ID3v2TextFrame("TDRC", "2004-05-06T10", 4),
                                   ID3v2TextFrame("TCON", "(RX)", 4), ID3v2TextFrame("TALB", "a", 4),
                                   ID3v2TextFrame("TALB", "b", 4)}));
  const ReadResult r = ReadBytes(tag);
  EXPECT_EQ(r.info.SongYear, "2004");
  EXPECT_EQ(r.info.Genre, "Remix");
  EXPECT_EQ(r.info.Album, "b");
}

TEST(ID3v2Reader, PlainFrameSizesInVersion4AreRecognised) {
  // 257 stored plain is 00 00 01 01, which as syncsafe reads 129 and lands
  // inside the text.
  const Bytes big(256, 'x');
  const Bytes frames = Concat({Str("TIT2"), BE32(257), {0, 0, 0}, big, ID3v2TextFrame("TPE1", "Next", 4)});
  // Eight zero bytes after the frames act as padding.
  const ReadResult r = ReadBytes(ID3v2Tag(4, Concat({frames, Bytes(8, 0)})));
  EXPECT_EQ(r.info.Title, std::string(256, 'x'));
  EXPECT_EQ(r.info.Artist, "Next");
}

// A frame longer than 64 KiB keeps its first 64 KiB (the encoding byte and
// 65,535 characters); the frames behind it are read as usual, in every
// version and with the tag unsynchronised as a whole.
TEST(ID3v2Reader, HugeFrameKeepsItsFirst64KiB) {
  const std::string title(200000, 't');
  const std::string kept(65535, 't');
  for (int version : {3, 4}) {
    // Header flag 0x80 marks the whole tag as unsynchronised.
    for (uint8_t flags : {uint8_t{0}, uint8_t{0x80}}) {
      SCOPED_TRACE(std::to_string(version) + "/" + std::to_string(flags));
      const Bytes frames = Concat({ID3v2TextFrame("TIT2", title, version), ID3v2TextFrame("TPE1", "Artist", version)});
      const ReadResult r = ReadBytes(Concat({ID3v2Tag(static_cast<uint8_t>(version), frames, flags), kAudio}));
      ASSERT_TRUE(r.found);
      EXPECT_EQ(r.info.Title, kept);
      EXPECT_EQ(r.info.Artist, "Artist");
    }
  }
}

TEST(ID3v2Reader, RemoveUnsynchronisationCases) {
  struct Case {
    Bytes in;
    size_t removed;
    Bytes out;
  };
  // Each 00 that follows an FF is removed and the count returned. In FF 00 00 only the first 00
  // goes, and 00 FF has nothing to remove. Only the shortened prefix is compared.
  const Case cases[] = {
      {{0xFF, 0x00, 0xE0}, 1, {0xFF, 0xE0}},
      {{0xFF, 0x00, 0x00}, 1, {0xFF, 0x00}},
      {{0xFF, 0xFF, 0x00, 0x01}, 1, {0xFF, 0xFF, 0x01}},
      {{0x00, 0xFF}, 0, {0x00, 0xFF}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    Bytes data = c.in;
    EXPECT_EQ(RemoveUnsynchronisation(data.data(), data.size()), c.removed);
    EXPECT_EQ(Bytes(data.begin(), data.end() - static_cast<long>(c.removed)), c.out);
  }
}

TEST(ID3v2Reader, IsValidFrameIDCases) {
  // According to these rows, IDs made of uppercase letters, digits or zero bytes pass; lowercase,
  // space and 0xFF fail, and fewer than four bytes fail.
  EXPECT_TRUE(IsValidFrameID(View(Str("TIT2"))));
  EXPECT_TRUE(IsValidFrameID(View(Bytes{0, 0, 0, 0})));
  EXPECT_TRUE(IsValidFrameID(View(Bytes{'C', 'O', 'M', 0})));
  EXPECT_TRUE(IsValidFrameID(View(Str("TIT2xyz"))));  // only the first four count
  EXPECT_FALSE(IsValidFrameID(View(Str("tit2"))));
  EXPECT_FALSE(IsValidFrameID(View(Str("COM "))));
  EXPECT_FALSE(IsValidFrameID(View(Bytes{'T', 'I', 'T', 0xFF})));
  EXPECT_FALSE(IsValidFrameID(View(Str("TIT"))));  // cut short
}

TEST(ID3v2Reader, ParseFrameHeaderCases) {
  struct Case {
    const char* name;
    int version;
    Bytes bytes;
    bool found;
    const char* id;
    uint32_t size, plainSize;
    uint8_t format;
  };
  // v2.2 headers are six bytes with a three-character ID and a 24-bit size; v2.3 and v2.4 headers
  // are ten bytes. size is the value the reader uses, and plainSize is the same bytes read as
  // plain big-endian: syncsafe 300 is stored 00 00 02 2C, which reads plain as 0x022C = 556. A
  // v2.4 size with a top bit set is taken plain. All-zero bytes are padding and give no header,
  // and so do headers that are cut short.
  const Case cases[] = {
      {"v2.2", 2, Concat({Str("TT2"), {0x01, 0x02, 0x03}}), true, "TT2", 0x010203, 0x010203, 0},
      {"v2.2 padding", 2, Bytes(6, 0), false, "", 0, 0, 0},
      {"v2.2 cut short", 2, Str("TT2\x01"), false, "", 0, 0, 0},
      {"v2.3 plain size", 3, Concat({Str("TIT2"), BE32(0x0181), {0x00, 0x20}}), true, "TIT2", 0x0181, 0x0181, 0x20},
      {"v2.4 syncsafe size", 4, Concat({Str("TIT2"), Syncsafe32(300), {0x00, 0x03}}), true, "TIT2", 300,
       0x022C, 0x03},
      {"v2.4 top bit set reads plain", 4, Concat({Str("TPE1"), BE32(0x80), {0, 0}}), true, "TPE1", 0x80, 0x80, 0},
      {"v2.3 with a v2.2 id", 3, Concat({Str("TP1"), {0}, BE32(0x0181), {0, 0}}), true, "TP1", 0x0181, 0x0181, 0},
      {"v2.4 padding", 4, Bytes(10, 0), false, "", 0, 0, 0},
      {"v2.4 cut short", 4, Concat({Str("TIT2"), BE32(1), {0}}), false, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<FrameHeader> h = ParseFrameHeader(View(c.bytes), c.version);
    ASSERT_EQ(h.has_value(), c.found);
    if (!h) continue;
    EXPECT_EQ(h->id, c.id);
    EXPECT_EQ(h->size, c.size);
    EXPECT_EQ(h->plainSize, c.plainSize);
    EXPECT_EQ(h->format, c.format);
  }
}

// The second flag byte of a frame header, ID3v2.3 §3.3.1 and ID3v2.4 §4.1.2.
TEST(ID3v2Reader, DecodeFrameFormatCases) {
  struct Case {
    const char* name;
    int version;
    uint8_t format;
    bool tagUnsync;
    FrameFormat expected;
  };
  // skip means the text cannot be read because of compression or encryption, unsynchronised asks
  // for per-frame undoing, and lead counts the bytes before the encoding byte. In v2.3, tag
  // unsynchronisation is undone for the whole tag, so it is not set per frame. In v2.4 it is set
  // per frame, unless the frame is skipped.
  const Case cases[] = {
      {"v2.2 has no flags", 2, 0xFF, true, {false, false, 0}},
      {"v2.3 none", 3, 0x00, false, {false, false, 0}},
      {"v2.3 grouping", 3, 0x20, false, {false, false, 1}},
      {"v2.3 compressed", 3, 0x80, false, {true, false, 0}},
      {"v2.3 encrypted", 3, 0x40, false, {true, false, 0}},
      {"v2.3 tag unsync is undone for the whole tag", 3, 0x00, true, {false, false, 0}},
      {"v2.4 none", 4, 0x00, false, {false, false, 0}},
      {"v2.4 grouping", 4, 0x40, false, {false, false, 1}},
      {"v2.4 data length", 4, 0x01, false, {false, false, 4}},
      {"v2.4 grouping and data length", 4, 0x41, false, {false, false, 5}},
      {"v2.4 frame unsync", 4, 0x02, false, {false, true, 0}},
      {"v2.4 tag unsync", 4, 0x00, true, {false, true, 0}},
      {"v2.4 compressed", 4, 0x08, false, {true, false, 0}},
      {"v2.4 encrypted, unsync not undone", 4, 0x06, true, {true, false, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each field is compared on its own, since FrameFormat is checked without relying on an
    // equality operator.
    const FrameFormat f = DecodeFrameFormat(c.version, c.format, c.tagUnsync);
    EXPECT_EQ(f.skip, c.expected.skip);
    EXPECT_EQ(f.unsynchronised, c.expected.unsynchronised);
    EXPECT_EQ(f.lead, c.expected.lead);
  }
}

}  // namespace
}  // namespace ortavo::id3
