/*
 * Tests the file helpers built on FileRecord, a move-only owner of a descriptor and its path.
 * FileOpen takes Windows-style access, share and creation flags and returns a record. FileRead,
 * FileWrite, FileSeek, FileTell, FileLength, FileAtEnd and FileClose then act on that record. A
 * closed record, or one whose open failed, holds -1, and reads and writes on it give 0; a real
 * write error gives -1. test::OpenDescriptors counts the process's open descriptors, which proves
 * each one is closed exactly once.
 */
#include "platform/modFileAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <type_traits>

#include "TestSupport.h"

namespace ortavo::platform {
namespace {

using test::TempDir;

// Read-only, shared for reading, and the file must already exist.
FileRecord OpenInput(const std::string& path) {
  return FileOpen(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}
// CREATE_ALWAYS creates the file or empties an existing one, as the test below checks.
FileRecord CreateOutput(const std::string& path) {
  return FileOpen(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
}

TEST(modFileAccess, FileExistsOnlyForReadableOrdinaryFiles) {
  TempDir dir;
  test::WriteFileText(dir.File("a.bin"), "abc");
  EXPECT_TRUE(FileExists(dir.File("a.bin")));
  EXPECT_FALSE(FileExists(dir.File("missing.bin")));
  EXPECT_FALSE(FileExists(dir.path()));  // a directory is not a file
  EXPECT_FALSE(FileExists(""));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(FileExists(dir.File("fifo")));  // and must not block
}

// The record owns its descriptor: it closes it when it goes, a move hands it
// on and leaves -1 behind, and an assignment closes the file it replaces.
TEST(modFileAccess, RecordClosesItsDescriptorOnceWhereverItEndsUp) {
  TempDir dir;
  test::WriteFileText(dir.File("a"), "abc");
  test::WriteFileText(dir.File("b"), "def");
  static_assert(!std::is_copy_constructible_v<FileRecord>);
  static_assert(!std::is_copy_assignable_v<FileRecord>);
  // Baseline count; every later check is relative to it, so descriptors the test runner already
  // holds do not matter.
  const size_t before = test::OpenDescriptors();
  {
    FileRecord first = OpenInput(dir.File("a"));
    ASSERT_TRUE(first.IsOpen());
    const int fd = first.Handle();
    FileRecord moved = std::move(first);
    EXPECT_EQ(moved.Handle(), fd);
    EXPECT_EQ(moved.Path, dir.File("a"));
    EXPECT_EQ(first.Handle(), -1);  // the moved-from state is part of the contract
    EXPECT_TRUE(first.Path.empty());
    // The move hands over the same descriptor without duplicating it, so only one is open.
    EXPECT_EQ(test::OpenDescriptors(), before + 1);

    // The count stays at before + 1 because a's descriptor is closed as b's takes its place.
    moved = OpenInput(dir.File("b"));  // closes a's descriptor
    EXPECT_EQ(test::OpenDescriptors(), before + 1);
    char buf[3] = {};
    ASSERT_EQ(FileRead(moved, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "def");
    FileClose(moved);
    EXPECT_EQ(moved.Handle(), -1);
    EXPECT_EQ(test::OpenDescriptors(), before);
    // Left open on purpose, so that the destructor at the end of the scope has to close it.
    moved = OpenInput(dir.File("a"));
  }
  EXPECT_EQ(test::OpenDescriptors(), before);
}

TEST(modFileAccess, ClosedRecordReadsAndWritesNothing) {
  FileRecord record;
  char buf[4] = {};
  EXPECT_EQ(record.Handle(), -1);
  EXPECT_EQ(FileRead(record, buf, 4), 0);
  EXPECT_EQ(FileWrite(record, buf, 4), 0);
  FileClose(record);
  EXPECT_EQ(record.Handle(), -1);
  EXPECT_TRUE(record.Path.empty());

  // A failed open still records the path, unlike FileClose, which clears it.
  FileRecord failed = OpenInput("/nonexistent/x");
  EXPECT_EQ(failed.Handle(), -1);
  EXPECT_EQ(failed.Path, "/nonexistent/x");
  EXPECT_EQ(FileRead(failed, buf, 4), 0);
  EXPECT_EQ(FileWrite(failed, buf, 4), 0);
}

TEST(modFileAccess, ReadNearAndAtTheEnd) {
  TempDir dir;
  test::WriteFileText(dir.File("t"), "0123456789");
  FileRecord record = OpenInput(dir.File("t"));
  ASSERT_NE(record.Handle(), -1);
  EXPECT_EQ(FileLength(record), 10);
  EXPECT_EQ(FileSeek(record, 7, FILE_BEGIN), 7);
  char buf[4] = {};
  // Asking for 4 bytes at offset 7 of 10 returns the 3 that remain; the next read returns 0.
  EXPECT_EQ(FileRead(record, buf, 4), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(FileRead(record, buf, 4), 0);
  EXPECT_EQ(FileSeek(record, 0, FILE_END), 10);
  EXPECT_TRUE(FileAtEnd(record));
  // Seeking 5 past the end is allowed and gives 15, and FileAtEnd holds at or beyond the length.
  EXPECT_EQ(FileSeek(record, 5, FILE_END), 15);
  EXPECT_TRUE(FileAtEnd(record));
  // The offset counts back from the end: 10 - 2 gives 8.
  EXPECT_EQ(FileSeek(record, -2, FILE_END), 8);
  EXPECT_FALSE(FileAtEnd(record));
  EXPECT_EQ(FileTell(record), 8);
  FileClose(record);
  EXPECT_EQ(record.Handle(), -1);
  EXPECT_TRUE(record.Path.empty());
}

TEST(modFileAccess, CreateAlwaysEmptiesAnExistingFile) {
  TempDir dir;
  test::WriteFileText(dir.File("out"), "old content");
  FileRecord record = CreateOutput(dir.File("out"));
  ASSERT_NE(record.Handle(), -1);
  EXPECT_EQ(FileLength(record), 0);
  EXPECT_EQ(FileWrite(record, "new", 3), 3);
  FileClose(record);
  EXPECT_EQ(test::ReadFileBytes(dir.File("out")).size(), 3u);
}

TEST(modFileAccess, OutputInMissingDirectoryFails) {
  FileRecord record = CreateOutput("/nonexistent-dir/out.wav");
  EXPECT_EQ(record.Handle(), -1);
}

TEST(modFileAccess, WriteToFullDeviceReportsFailure) {
  FileRecord record = CreateOutput("/dev/full");
  ASSERT_NE(record.Handle(), -1);
  char buf[16] = {};
  // /dev/full opens, but every write to it fails, so FileWrite reports -1. This is distinct from
  // the 0 a closed record gives.
  EXPECT_EQ(FileWrite(record, buf, sizeof buf), -1);
  FileClose(record);
}

}  // namespace
}  // namespace ortavo::platform
