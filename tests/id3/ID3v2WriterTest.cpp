/*
 * Tests WriteID3v2Tag, which puts an ID3v2.3 tag in front of a file's audio. Each test writes
 * bytes to a temporary file, tags it, and compares the whole file with the expected header,
 * frames, zero padding and untouched audio. The tests cover several cases: an existing tag's place
 * is reused, including a larger one or one with a footer; damaged tags are kept as data; and odd
 * files are either tagged or refused. Frame encodings are checked byte by byte, and the Python
 * library mutagen reads the results back as an independent reader.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <sstream>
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
using ortavo::test::ReadFileBytes;
using ortavo::test::TempDir;
using ortavo::test::WriteFileBytes;

// Copies `count` bytes starting at `from`. The caller keeps `from + count` within the vector,
// because the iterators are not checked.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count));
}

// The seeded generator gives the same bytes on every run, so expected files can be compared
// exactly. The large-audio test passes seed 11 for bytes that differ from the others.
Bytes Audio(size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  // Never begins with "ID3": it is audio, not a tag.
  if (!out.empty()) out[0] = 0xFF;
  return out;
}

// Reads the four-byte syncsafe size at `offset`, such as the tag header's size at 6. A failed
// decode gives 0, which then fails the caller's comparison rather than throwing.
uint32_t SyncsafeAt(const Bytes& bytes, size_t offset) {
  return DecodeSizeBytes(platform::ByteReader(bytes.data(), bytes.size()), offset, true).value_or(0);
}

// Writes `start` to a file, tags it, returns the file's bytes.
Bytes Tagged(const Bytes& start, const ID3TagInfo& info) {
  TempDir dir;
  const std::string path = dir.File("t.mp3");
  WriteFileBytes(path, start);
  // This uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
  // returning void. A failed write still returns the file's bytes, and the caller's comparison
  // then shows the difference.
  EXPECT_TRUE(WriteID3v2Tag(path, info));
  return ReadFileBytes(path);
}

TEST(ID3v2Writer, FreshFileGetsTagOf2058Bytes) {
  const Bytes audio = Audio(700);
  ID3TagInfo info;
  info.Artist = "A";
  info.Title = "B";
  const Bytes file = Tagged(audio, info);
  ASSERT_EQ(file.size(), audio.size() + 2058);
  // Each frame is a 10-byte header plus 3 body bytes: encoding 0, the letter, and a zero
  // terminator. Two frames take 26 bytes, so 2048 − 26 = 2022 bytes of padding remain before the
  // audio.
  const Bytes expected = Concat({Str("ID3"), {3, 0, 0}, {0, 0, 0x10, 0},  // syncsafe 2048
                                 Str("TPE1"), {0, 0, 0, 3, 0, 0}, {0, 'A', 0},
                                 Str("TIT2"), {0, 0, 0, 3, 0, 0}, {0, 'B', 0}, Bytes(2022, 0), audio});
  EXPECT_EQ(file, expected);
}

TEST(ID3v2Writer, TagSizeFollowsFrameBytes) {
  // One TIT2 frame of n characters: N = 10 + 10 + n + 2.
  struct Case {
    size_t needed;
    size_t total;
  };
  // A title of n characters needs n + 22 bytes, so 36 needed means a 14-character title. The table
  // puts the steps at 1023→2058 and 1024→4106, then 3071→4106 and 3072→6154: each larger tag
  // begins 1024 bytes past a multiple of 2048.
  const Case cases[] = {{36, 2058}, {1023, 2058}, {1024, 4106}, {1500, 4106},
                        {2100, 4106}, {3100, 6154}, {3071, 4106}, {3072, 6154}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needed);
    ID3TagInfo info;
    info.Title = std::string(c.needed - 22, 't');
    const Bytes audio = Audio(300);
    const Bytes file = Tagged(audio, info);
    ASSERT_EQ(file.size(), audio.size() + c.total);
    // The header counts only the bytes after itself, so a 2058-byte tag records 2048.
    EXPECT_EQ(SyncsafeAt(file, 6), c.total - 10);
    EXPECT_EQ(Slice(file, c.total, audio.size()), audio);
  }
}

TEST(ID3v2Writer, BlankRecordStillWritesPaddedHeader) {
  const Bytes audio = Audio(100);
  ID3TagInfo info;
  info.TrackNr = "   ";
  const Bytes file = Tagged(audio, info);
  // A track of only spaces gives no frame, yet the 10-byte header and 2048 zero bytes are still
  // written.
  EXPECT_EQ(file, Concat({Str("ID3"), {3, 0, 0, 0, 0, 0x10, 0}, Bytes(2048, 0), audio}));
}

TEST(ID3v2Writer, SecondWriteReusesTheTagsPlace) {
  TempDir dir;
  const std::string path = dir.File("t.mp3");
  const Bytes audio = Audio(500);
  WriteFileBytes(path, audio);
  ID3TagInfo info;
  info.Title = "Same";
  info.Comment = "twice";
  // The first write inserts a tag before the audio. The second finds that tag and writes into its
  // place, so the file keeps the same size and bytes instead of gaining a second tag.
  ASSERT_TRUE(WriteID3v2Tag(path, info));
  const Bytes once = ReadFileBytes(path);
  ASSERT_TRUE(WriteID3v2Tag(path, info));
  EXPECT_EQ(ReadFileBytes(path), once);
}

TEST(ID3v2Writer, LargerOldTagIsReusedAndAudioStays) {
  const Bytes audio = Audio(400);
  // The size bytes start as zeros and are filled by EncodeSizeBytes, giving an old tag of 10 +
  // 9990 = 10000 bytes.
  Bytes old = Concat({Str("ID3"), {3, 0, 0}, Bytes(4, 0), Bytes(10000 - 10, 0x41)});
  EncodeSizeBytes(10000 - 10, true, old.data() + 6);
  ID3TagInfo info;
  info.Title = std::string(478, 'x');  // 500 bytes needed
  const Bytes file = Tagged(Concat({old, audio}), info);
  ASSERT_EQ(file.size(), 10000 + audio.size());
  // The 500 bytes needed fit in the old 9990-byte body, so the size is kept and the audio is not
  // moved.
  EXPECT_EQ(SyncsafeAt(file, 6), 9990u);
  // After the header and the 490-byte frame, the remaining 9500 bytes of the old 0x41 filler are
  // overwritten with zeros.
  EXPECT_EQ(Slice(file, 10 + 490, 10000 - 500), Bytes(10000 - 500, 0));  // old bytes now padding
  EXPECT_EQ(Slice(file, 10000, audio.size()), audio);
}

TEST(ID3v2Writer, Version4TagWithFooterIsReplacedWhole) {
  const Bytes audio = Audio(400);
  const uint32_t bodySize = 3000;
  // Version 4 with flag 0x10 marks a footer, here "3DI" with the same size. The old tag spans 10 +
  // 3000 + 10 = 3020 bytes.
  Bytes old = Concat({Str("ID3"), {4, 0, 0x10}, Bytes(4, 0), Bytes(bodySize, 0x42), Str("3DI"),
                      {4, 0, 0x10}, Bytes(4, 0)});
  EncodeSizeBytes(bodySize, true, old.data() + 6);
  EncodeSizeBytes(bodySize, true, old.data() + 10 + bodySize + 6);
  ID3TagInfo info;
  info.Artist = "New";
  const Bytes file = Tagged(Concat({old, audio}), info);
  ASSERT_EQ(file.size(), old.size() + audio.size());
  // The rewritten tag is version 3 with no flags. Its body of 3000 + 10 = 3010 bytes takes over
  // the footer's ten bytes, so the audio stays at offset 3020.
  EXPECT_EQ(file[3], 3);
  EXPECT_EQ(file[5], 0);
  EXPECT_EQ(SyncsafeAt(file, 6), bodySize + 10);  // the footer's place becomes padding
  // The "New" frame takes 10 + 1 + 3 + 1 = 15 bytes, so zeros run from offset 25 to the end of the
  // old tag.
  EXPECT_EQ(Slice(file, 10 + 15, old.size() - 25), Bytes(old.size() - 25, 0));
  EXPECT_EQ(Slice(file, old.size(), audio.size()), audio);
}

TEST(ID3v2Writer, FramesAsWritten) {
  struct Case {
    const char* name;
    std::string ID3TagInfo::*field;
    std::string value;
    Bytes frame;  // empty: no frame at all; else every frame written, in order
    std::string ID3TagInfo::*secondField = nullptr;
    std::string secondValue = {};
  };
  const Case cases[] = {
      {"genre listed", &ID3TagInfo::Genre, "rock", Concat({Str("TCON"), {0, 0, 0, 10, 0, 0, 0}, Str("(17)Rock"), {0}})},
      {"genre unlisted", &ID3TagInfo::Genre, "Kraut", Concat({Str("TCON"), {0, 0, 0, 7, 0, 0, 0}, Str("Kraut"), {0}})},
      {"comment", &ID3TagInfo::Comment, "x", Concat({Str("COMM"), {0, 0, 0, 7, 0, 0, 0}, Str("eng"), {0, 'x', 0}})},
      {"link", &ID3TagInfo::LinkTo, "u", Concat({Str("WXXX"), {0, 0, 0, 4, 0, 0, 0, 0, 'u', 0}})},
      {"spaces kept", &ID3TagInfo::Title, " B ", Concat({Str("TIT2"), {0, 0, 0, 5, 0, 0, 0}, Str(" B "), {0}})},
      {"latin-1 one byte each", &ID3TagInfo::Title, "\xC3\xA9", Concat({Str("TIT2"), {0, 0, 0, 3, 0, 0, 0, 0xE9, 0}})},
      {"line break as is", &ID3TagInfo::Comment, "a\r\nb", Concat({Str("COMM"), {0, 0, 0, 10, 0, 0, 0}, Str("eng"), {0}, Str("a\r\nb"), {0}})},
      {"beyond latin-1 as utf-16", &ID3TagInfo::Title, "Ж",
       Concat({Str("TIT2"), {0, 0, 0, 7, 0, 0}, {1, 0xFF, 0xFE, 0x16, 0x04, 0, 0}})},
      {"utf-16 comment", &ID3TagInfo::Comment, "Ж",
       Concat({Str("COMM"), {0, 0, 0, 14, 0, 0}, {1}, Str("eng"), {0xFF, 0xFE, 0, 0, 0xFF, 0xFE, 0x16, 0x04, 0, 0}})},
      {"track of spaces", &ID3TagInfo::TrackNr, "  ", {}},
      // ID3v2.3 §3.3: a frame's size is a plain 32-bit number; past 127 bytes
      // a syncsafe size would differ and hide the frame behind it.
      {"frame longer than 127 bytes", &ID3TagInfo::Title, std::string(200, 't'),
       Concat({Str("TIT2"), {0, 0, 0, 0xCA, 0, 0, 0}, Str(std::string(200, 't')), {0},
               Str("COMM"), {0, 0, 0, 9, 0, 0, 0}, Str("eng"), {0}, Str("Com"), {0}}),
       &ID3TagInfo::Comment, "Com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ID3TagInfo info;
    // This assigns through the pointer-to-member, so one loop can set whichever field the case
    // names.
    info.*c.field = c.value;
    if (c.secondField) info.*c.secondField = c.secondValue;
    const Bytes file = Tagged(Audio(50), info);
    EXPECT_EQ(Slice(file, 10, c.frame.size()), c.frame);
    // A zero right after the expected frames shows no further frame was written. For an empty
    // `frame`, it shows no frame at all, because the zero comes straight after the header.
    EXPECT_EQ(file[10 + c.frame.size()], 0);  // nothing else: padding follows
    if (c.secondField) {
      TempDir dir;
      const std::string path = dir.File("t.mp3");
      WriteFileBytes(path, file);
      // The TIT2 body is 1 + 200 + 1 = 202 = 0xCA bytes. Mutagen finding the COMM field behind it
      // shows the reader reached the next frame at the offset that plain size gives.
      const std::vector<test::Fields> mutagen = test::MutagenFields({path});
      ASSERT_EQ(mutagen.size(), 1u);
      EXPECT_EQ(mutagen[0], test::FieldsOf(info));
    }
  }
}

TEST(ID3v2Writer, FrameSpanCases) {
  struct Case {
    const char* id;
    const char* value;
    size_t span;
  };
  const Case cases[] = {
      {"TIT2", "abc", 5},  {"COMM", "abc", 9},       {"WXXX", "abc", 6},
      {"APIC", "abc", 0},  {"TIT2", "   ", 0},       {"TIT2", "", 0},
      {"TIT2", "Ж", 7},    {"COMM", "Ж", 14},        {"TIT2", "𝄞", 9},
      {"WXXX", "日", 12},  // percent-escaped: %E6%97%A5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.value);
    // Without the header flag the span is the body alone. For example, TIT2 "abc" is 1 + 3 + 1 =
    // 5, COMM "abc" is 1 + 3 + 1 + 3 + 1 = 9, and the 𝄞 surrogate pair is 1 + 2 + 4 + 2 = 9. A
    // span of 0 means no frame and stays 0 with the header flag.
    EXPECT_EQ(GetFrameSpan(c.id, c.value, false), c.span);
    EXPECT_EQ(GetFrameSpan(c.id, c.value, true), c.span ? c.span + 10 : 0);
    Bytes tag;
    // `tag` starts empty, so its size afterwards is exactly what WriteTextFrame appended, and that
    // must equal its return value.
    EXPECT_EQ(WriteTextFrame(tag, c.id, c.value), c.span ? c.span + 10 : 0);
    EXPECT_EQ(tag.size(), c.span ? c.span + 10 : 0);
  }
}

// Written by us, read by mutagen: every field, in and beyond Latin-1.
TEST(ID3v2Writer, MutagenReadsBackWhatWasWritten) {
  TempDir dir;
  const std::string path = dir.File("t.mp3");
  WriteFileBytes(path, Audio(1000));
  ID3TagInfo info;
  info.Artist = "Björk";
  info.Album = "Группа крови";
  info.Title = "𝄞 戦場のメリークリスマス";
  info.SongYear = "1999";
  info.Genre = "Hip-Hop";
  info.Comment = "first line\r\nsecond Ω";
  info.TrackNr = "3/12";
  info.EncodedBy = "Ortavo";
  info.LinkTo = "http://example.org/caf\xC3\xA9";
  info.Copyright = "© 2024";
  info.Composer = "Dvořák";
  info.OrigArtist = " spaced ";
  // The ID3v1 tag is written first, at the file's end. The v2 tag inserted afterwards moves it
  // along with the audio.
  ASSERT_TRUE(WriteID3v1Tag(path, info, false));
  ASSERT_TRUE(WriteID3v2Tag(path, info));

  test::Fields expected = test::FieldsOf(info);
  const std::vector<test::Fields> mutagen = test::MutagenFields({path});
  ASSERT_EQ(mutagen.size(), 1u);
  EXPECT_EQ(mutagen[0], expected);

  ID3TagInfo back;
  ASSERT_TRUE(ReadID3v2Tag(path, back));
  EXPECT_EQ(test::FieldsOf(back), expected);
  // TagSize is the 2048-byte body of the smallest tag, not the 2058 bytes the tag takes in the
  // file.
  EXPECT_EQ(back.TagSize, 2048);

  // The ID3v1 tag written first moved with the audio to the end, where
  // mutagen finds it in Latin-1 with "?" for what Latin-1 lacks.
  const ortavo::test::CommandResult v1 = ortavo::test::Run(
      {ortavo::test::kPython, "-c",
       "import sys\n"
       "from mutagen.id3 import ParseID3v1\n"
       "f = ParseID3v1(open(sys.argv[1], 'rb').read()[-128:])\n"
       "for k in ('TPE1', 'TALB', 'TIT2', 'TDRC', 'COMM', 'TRCK'):\n"
       "    print(str(f[k].text[0]).encode().hex() if k in f else '-')\n"
       "print(f['TCON'].genres[0].encode().hex())\n",
       path});
  ASSERT_EQ(v1.exitCode, 0) << v1.err;
  // Python prints each field as hex, so values containing spaces stay one token for `>>`.
  std::istringstream lines(v1.out);
  std::vector<std::string> got;
  for (std::string hex; lines >> hex;) got.push_back(test::FromHex(hex));
  const std::vector<std::string> expectedV1 = {"Björk", "?????? ?????", "? ???????????", "1999",
                                               "first line second ?", "", "Hip-Hop"};  // "3/12" is no track number
  EXPECT_EQ(got, expectedV1);
}

TEST(ID3v2Writer, AudioLargerThanOneBlockMovesUnchanged) {
  const Bytes audio = Audio(3 * 1024 * 1024 + 123, 11);
  ID3TagInfo info;
  info.Title = "Big";
  const Bytes file = Tagged(audio, info);
  ASSERT_EQ(file.size(), audio.size() + 2058);
  // std::equal keeps a failure from printing several megabytes the way EXPECT_EQ on the vectors
  // would.
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), file.begin() + 2058));
}

TEST(ID3v2Writer, TagClaimingMoreThanTheFileIsKeptAsData) {
  // "ID3" with a size of 2^28 - 1 on a 120-byte file: its bytes are not
  // trusted to be a tag, so they stay behind the new one.
  const Bytes damaged = Concat({Str("ID3"), {3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, Audio(110)});
  ID3TagInfo info;
  info.Title = "T";
  const Bytes file = Tagged(damaged, info);
  ASSERT_EQ(file.size(), damaged.size() + 2058);
  // The damaged header is kept too, and every original byte sits behind the new 2058-byte tag.
  EXPECT_EQ(Slice(file, 2058, damaged.size()), damaged);
}

TEST(ID3v2Writer, ReadOnlyFileIsMadeWritableAndTagged) {
  TempDir dir;
  const std::string path = dir.File("ro.mp3");
  WriteFileBytes(path, Audio(200));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ID3TagInfo info;
  info.Title = "ro";
  ASSERT_TRUE(WriteID3v2Tag(path, info));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The write leaves the mode at 0644, not the 0444 set above, and the tag is in place.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(ReadFileBytes(path).size(), 200u + 2058u);
}

TEST(ID3v2Writer, MissingFileGivesFalse) {
  ID3TagInfo info;
  info.Title = "x";
  EXPECT_FALSE(WriteID3v2Tag("/nonexistent/dir/x.mp3", info));
  TempDir dir;
  EXPECT_FALSE(WriteID3v2Tag(dir.path(), info));  // a folder is no file
}

}  // namespace
}  // namespace ortavo::id3
