/*
 * Tests for reading and writing ID3v1 tags through temporary files. WrittenTag tags a file of
 * filler bytes with WriteID3v1Tag and returns its last 128 bytes, RawTag builds a tag byte by
 * byte, and ReadTag reads a tag both from a file and from the same bytes in memory, requiring the
 * two readings to agree. The cases pin the fixed layout, how text, track and genre are converted
 * each way, the v1.0 and v1.1 comment layouts, replacing an existing tag, read-only files, and
 * tags written by outside tools.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ID3TestSupport.h"
#include "TestSupport.h"
#include "id3/modID3Tags.h"

namespace ortavo::id3 {
namespace {

using Bytes = std::vector<uint8_t>;
using ortavo::test::ReadFileBytes;
using ortavo::test::TempDir;
using ortavo::test::WriteFileBytes;

// The 128 bytes at the end of a file tagged by WriteID3v1Tag.
Bytes WrittenTag(const ID3TagInfo& info, size_t audioSize = 400) {
  TempDir dir;
  const std::string path = dir.File("t.mp3");
  WriteFileBytes(path, Bytes(audioSize, 0x33));
  EXPECT_TRUE(WriteID3v1Tag(path, info, false));
  const Bytes file = ReadFileBytes(path);
  // A file without a tag grows by exactly 128 bytes, so the tag is appended rather than written
  // over the audio.
  EXPECT_EQ(file.size(), audioSize + 128);
  return Bytes(file.end() - 128, file.end());
}

// Kept as raw bytes, so zero padding stays visible when compared.
std::string Field(const Bytes& tag, size_t offset, size_t count) {
  return std::string(tag.begin() + static_cast<long>(offset),
                     tag.begin() + static_cast<long>(offset + count));
}

// A tag built byte by byte: title, artist, album, year, 30 comment bytes, genre.
Bytes RawTag(const std::string& title, const std::string& comment30, uint8_t genre) {
  // Offsets follow the ID3v1 layout: title at 3, comment at 97, genre at 127; artist, album and
  // year stay zero.
  Bytes tag(128, 0);
  std::copy(title.begin(), title.end(), tag.begin() + 3);
  std::copy(comment30.begin(), comment30.end(), tag.begin() + 97);
  tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
  tag[127] = genre;
  return tag;
}

ID3TagInfo ReadTag(const Bytes& tag, bool* found = nullptr) {
  TempDir dir;
  // 300 filler bytes come before the tag, so the reader has to find it at the file's end.
  Bytes file(300, 0x44);
  file.insert(file.end(), tag.begin(), tag.end());
  WriteFileBytes(dir.File("t.mp3"), file);
  ID3TagInfo info;
  const bool ok = ReadID3v1Tag(dir.File("t.mp3"), info);
  if (found) *found = ok;
  // The same bytes in memory read the same, without a file.
  ID3TagInfo fromBytes;
  // Both reader overloads must agree on whether a tag was found and on every field.
  EXPECT_EQ(ReadID3v1Tag(platform::ByteReader(file.data(), file.size()), fromBytes), ok);
  EXPECT_EQ(id3::test::FieldsOf(fromBytes), id3::test::FieldsOf(info));
  return info;
}

TEST(ID3v1, LayoutAsWritten) {
  ID3TagInfo info;
  // Over-long values are cut: the 31-character title to 30 and the five-character year to 4. The
  // 40-character comment is cut to 28, because a set track takes bytes 125 (zero) and 126.
  info.Title = std::string(31, 't');
  info.Artist = "Art";
  info.Album = "Alb";
  info.SongYear = "19999";
  info.Comment = std::string(40, 'c');
  info.TrackNr = "7";
  info.Genre = "rock";
  const Bytes tag = WrittenTag(info);
  EXPECT_EQ(Field(tag, 0, 3), "TAG");
  EXPECT_EQ(Field(tag, 3, 30), std::string(30, 't'));
  EXPECT_EQ(Field(tag, 33, 30), std::string("Art") + std::string(27, '\0'));
  EXPECT_EQ(Field(tag, 63, 30), std::string("Alb") + std::string(27, '\0'));
  EXPECT_EQ(Field(tag, 93, 4), "1999");
  EXPECT_EQ(Field(tag, 97, 28), std::string(28, 'c'));
  EXPECT_EQ(tag[125], 0);
  EXPECT_EQ(tag[126], 7);
  // Genre names are matched without regard to case, so "rock" gives 17.
  EXPECT_EQ(tag[127], 17);
}

TEST(ID3v1, TrackByteCases) {
  // Track text is read as a number and rounded, with halves going to the even number here ("2.5"
  // gives 2, "3.5" gives 4). "1e2" gives 100 and surrounding spaces are allowed. Values outside 0
  // to 255, trailing text as in "1/12", and hex give 0.
  const std::pair<const char*, int> cases[] = {
      {"7", 7},   {"0", 0},   {"256", 0}, {"-3", 0},   {"1/12", 0}, {"1000", 0}, {"abc", 0},
      {" 12 ", 12}, {"255", 255}, {"2.5", 2}, {"3.5", 4}, {"", 0},     {"0x1", 0},  {"1e2", 100},
  };
  for (const auto& [text, byte] : cases) {
    SCOPED_TRACE(text);
    ID3TagInfo info;
    info.TrackNr = text;
    const Bytes tag = WrittenTag(info);
    // Byte 125 stays zero in every row, even when the track byte is 0.
    EXPECT_EQ(tag[125], 0);
    EXPECT_EQ(tag[126], byte);
  }
}

TEST(ID3v1, GenreByteCases) {
  // Names are trimmed and must match a whole entry: "contemporary c" finds 140, but the longer
  // "Contemporary Christian" finds nothing. Unknown or empty names give 255.
  const std::pair<const char*, int> cases[] = {
      {"rock", 17}, {"Rock & Roll", 78}, {"  Hip-Hop ", 7}, {"Kraut", 255}, {"", 255},
      {"contemporary c", 140}, {"Contemporary Christian", 255},
  };
  for (const auto& [name, byte] : cases) {
    SCOPED_TRACE(name);
    ID3TagInfo info;
    info.Genre = name;
    EXPECT_EQ(WrittenTag(info)[127], byte);
  }
}

TEST(ID3v1, TextIsLatin1WithQuestionMarks) {
  ID3TagInfo info;
  // é fits Latin-1 as 0xE9, while Ж, 日 and 𝄞 each become one '?' whatever their UTF-8 length. CR
  // LF in the comment becomes a single space.
  info.Title = "Café Ж日𝄞";
  info.Comment = "two\r\nlines";
  const Bytes tag = WrittenTag(info);
  EXPECT_EQ(Field(tag, 3, 9), "Caf\xE9 ???" + std::string(1, '\0'));
  EXPECT_EQ(Field(tag, 97, 10), "two lines" + std::string(1, '\0'));

  // Reading back turns 0xE9 into UTF-8 again, so only the '?' replacements are lost.
  ID3TagInfo back = ReadTag(tag);
  EXPECT_EQ(back.Title, "Café ???");
  EXPECT_EQ(back.Comment, "two lines");
}

TEST(ID3v1, ReadLayouts) {
  // Byte 125 = 0 and byte 126 = 9: ID3v1.1 with a track.
  Bytes tag = RawTag("  Padded  ", std::string(28, 'k') + std::string(1, '\0') + "\x09", 255);
  // Text fields are trimmed of surrounding spaces, and genre byte 255 reads as empty.
  ID3TagInfo info = ReadTag(tag);
  EXPECT_EQ(info.Title, "Padded");
  EXPECT_EQ(info.Comment, std::string(28, 'k'));
  EXPECT_EQ(info.TrackNr, "9");
  EXPECT_EQ(info.Genre, "");

  // Byte 126 = 0: a 30-byte comment, no track.
  tag = RawTag("x", std::string(29, 'm') + std::string(1, '\0'), 8);
  info = ReadTag(tag);
  EXPECT_EQ(info.Comment, std::string(29, 'm'));
  EXPECT_EQ(info.TrackNr, "");
  // Genre byte 8 reads as Jazz.
  EXPECT_EQ(info.Genre, "Jazz");

  // Byte 125 not zero: the old 30-byte layout.
  tag = RawTag("x", std::string(30, 'n'), 147);
  info = ReadTag(tag);
  EXPECT_EQ(info.Comment, std::string(30, 'n'));
  EXPECT_EQ(info.TrackNr, "");
  // 147 is the highest genre byte that reads as a name here; 148 below reads empty.
  EXPECT_EQ(info.Genre, "SynthPop");

  // A stored line feed reads as CR LF; Latin-1 bytes become UTF-8; genre 148+ is none.
  tag = RawTag("a\nb\xE9", "", 148);
  info = ReadTag(tag);
  EXPECT_EQ(info.Title, "a\r\nb\xC3\xA9");
  EXPECT_EQ(info.Genre, "");
}

TEST(ID3v1, NoTagLeavesRecordUntouched) {
  TempDir dir;
  WriteFileBytes(dir.File("short.mp3"), Bytes(127, 'T'));
  WriteFileBytes(dir.File("notag.mp3"), Bytes(500, 0x11));
  ID3TagInfo info;
  info.Title = "mine";
  // A 127-byte file is too short to hold a tag, a file without "TAG" has none, and a missing file
  // cannot be read; none of these change the record.
  EXPECT_FALSE(ReadID3v1Tag(dir.File("short.mp3"), info));
  EXPECT_FALSE(ReadID3v1Tag(dir.File("notag.mp3"), info));
  EXPECT_FALSE(ReadID3v1Tag(dir.File("missing.mp3"), info));
  const Bytes shortFile(127, 'T');
  EXPECT_FALSE(ReadID3v1Tag(platform::ByteReader(shortFile.data(), shortFile.size()), info));
  // A default-constructed view has no bytes and reports no tag.
  EXPECT_FALSE(ReadID3v1Tag(platform::ByteReader(), info));
  EXPECT_EQ(info.Title, "mine");
}

TEST(ID3v1, ShortFileGetsTagAppended) {
  ID3TagInfo info;
  info.Title = "t";
  // A file shorter than a tag still gets all 128 bytes appended; WrittenTag checks that the size
  // grew by exactly that.
  const Bytes tag = WrittenTag(info, 127);
  EXPECT_EQ(Field(tag, 0, 4), "TAGt");
}

TEST(ID3v1, SecondWriteOverwritesTheFirst) {
  TempDir dir;
  const std::string path = dir.File("t.mp3");
  WriteFileBytes(path, Bytes(300, 0x22));
  ID3TagInfo info;
  info.Title = "first";
  ASSERT_TRUE(WriteID3v1Tag(path, info, false));
  info.Title = "second";
  ASSERT_TRUE(WriteID3v1Tag(path, info, false));
  // The second write finds the first tag and replaces it in place, so the file stays at 300 + 128
  // bytes.
  EXPECT_EQ(ReadFileBytes(path).size(), 300u + 128u);
  ID3TagInfo back;
  ASSERT_TRUE(ReadID3v1Tag(path, back));
  EXPECT_EQ(back.Title, "second");
}

TEST(ID3v1, ReadOnlyFileNeedsTheFlag) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files anyway";
  TempDir dir;
  const std::string path = dir.File("ro.mp3");
  WriteFileBytes(path, Bytes(300, 0x22));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ID3TagInfo info;
  info.Title = "t";
  // On a 0444 file the write fails without the flag and succeeds with it.
  EXPECT_FALSE(WriteID3v1Tag(path, info, false));
  EXPECT_TRUE(WriteID3v1Tag(path, info, true));
}

TEST(ID3v1, ClearReadOnlyAddsOwnerWrite) {
  TempDir dir;
  const std::string path = dir.File("ro.mp3");
  WriteFileBytes(path, Bytes(10, 0));
  ASSERT_EQ(::chmod(path.c_str(), 0440), 0);
  // 0440 gains only the owner write bit, giving 0640; group and other bits are unchanged.
  ClearReadOnly(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ClearReadOnly(dir.File("missing"));  // ignored
}

// Tags written by lame and by the id3v2 tool.
TEST(ID3v1, ToolFixtures) {
  ID3TagInfo info;
  ASSERT_TRUE(ReadID3v1Tag(ortavo::test::DataPath("id3/lame_tags.mp3"), info));
  EXPECT_EQ(info.Title, "Lame Title");
  EXPECT_EQ(info.Artist, "Lame Artist");
  EXPECT_EQ(info.Album, "Lame Album");
  EXPECT_EQ(info.SongYear, "2003");
  EXPECT_EQ(info.Comment, "lame comment");
  EXPECT_EQ(info.TrackNr, "7");
  EXPECT_EQ(info.Genre, "Rock");

  // This fixture also holds an ID3v2.4 tag with a footer in front of the ID3v1 tag, and the ID3v1
  // reader must still find its tag at the file's end.
  ASSERT_TRUE(ReadID3v1Tag(ortavo::test::DataPath("id3/handmade_v24_footer_before_v1.mp3"), info));
  EXPECT_EQ(info.Title, "v1 title");
  EXPECT_EQ(info.TrackNr, "3");
  EXPECT_EQ(info.Genre, "Rock");
}

}  // namespace
}  // namespace ortavo::id3
