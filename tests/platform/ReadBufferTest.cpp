#include "platform/ReadBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "TestSupport.h"

namespace ortavo::platform {
namespace {

using test::TempDir;

// Bytes whose value tells their offset apart within any 251-byte stretch.
std::vector<uint8_t> Pattern(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i % 251);
  return bytes;
}

// Reads in pieces of `piece` bytes hand out the file exactly as one plain read
// does, across block boundaries and up to the end, where a read gives what is
// left and the next one nothing.
TEST(ReadBuffer, PiecesOfAnySizeGiveTheFileAsStored) {
  TempDir dir;
  const std::size_t size = 2 * ReadBuffer::kBlockBytes + 1234;
  const std::vector<uint8_t> file = Pattern(size);
  test::WriteFileBytes(dir.File("f"), file);
  for (const int32_t piece : {1, 17, 2000, ReadBuffer::kBlockBytes, ReadBuffer::kBlockBytes + 3}) {
    SCOPED_TRACE(piece);
    FileRecord record = FileOpen(dir.File("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ReadBuffer buffer;
    std::vector<uint8_t> got;
    std::vector<uint8_t> chunk(static_cast<std::size_t>(piece));
    for (;;) {
      const int32_t n = buffer.Read(record, chunk.data(), piece);
      ASSERT_GE(n, 0);
      if (n == 0) break;
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
      EXPECT_EQ(buffer.Tell(), static_cast<int64_t>(got.size()));
    }
    EXPECT_EQ(got, file);
    EXPECT_EQ(buffer.Read(record, chunk.data(), piece), 0);
  }
}

// Seeks inside the held block, behind it, past it and past the end of the
// file read from there as a fresh open would.
TEST(ReadBuffer, SeekReadsFromTheNewOffset) {
  TempDir dir;
  const std::vector<uint8_t> file = Pattern(3 * ReadBuffer::kBlockBytes);
  test::WriteFileBytes(dir.File("f"), file);
  FileRecord record = FileOpen(dir.File("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ReadBuffer buffer;
  const struct {
    int64_t offset;
    int32_t count;
    int32_t expected;
  } cases[] = {
      {1000, 100, 100},                                            // fills the first block
      {10, 50, 50},                                                // inside it
      {ReadBuffer::kBlockBytes - 5, 20, 20},                       // across its end
      {2 * ReadBuffer::kBlockBytes + 7, 300, 300},                 // far ahead
      {5, 4, 4},                                                   // back behind it
      {static_cast<int64_t>(file.size()) - 3, 10, 3},              // the last bytes
      {static_cast<int64_t>(file.size()) + 100, 10, 0},            // past the end
      {static_cast<int64_t>(file.size()) - 100, 100, 100},         // back from there
      {static_cast<int64_t>(file.size()) - 100, 200, 100},         // and to the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    buffer.Seek(c.offset);
    std::vector<uint8_t> got(static_cast<std::size_t>(c.count));
    ASSERT_EQ(buffer.Read(record, got.data(), c.count), c.expected);
    got.resize(static_cast<std::size_t>(c.expected));
    const auto from = file.begin() + std::min<int64_t>(c.offset, static_cast<int64_t>(file.size()));
    EXPECT_EQ(got, std::vector<uint8_t>(from, from + c.expected));
  }
}

// The end is wherever the file's bytes end when the read is made: a file
// that grows after its end was read gives its new bytes, and a read that
// met the end before them gives the old ones.
TEST(ReadBuffer, AFileThatGrowsGivesItsNewBytes) {
  TempDir dir;
  const std::vector<uint8_t> file = Pattern(5000);
  test::WriteFileBytes(dir.File("f"), std::vector<uint8_t>(file.begin(), file.begin() + 3000));
  FileRecord record = FileOpen(dir.File("f"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ReadBuffer buffer;
  std::vector<uint8_t> got(6000);
  ASSERT_EQ(buffer.Read(record, got.data(), 6000), 3000);
  ASSERT_EQ(buffer.Read(record, got.data(), 10), 0);
  test::WriteFileBytes(dir.File("f"), file);
  ASSERT_EQ(buffer.Read(record, got.data(), 6000), 2000);
  EXPECT_TRUE(std::equal(file.begin() + 3000, file.end(), got.begin()));
  buffer.Seek(2990);
  ASSERT_EQ(buffer.Read(record, got.data(), 20), 20);
  EXPECT_TRUE(std::equal(file.begin() + 2990, file.begin() + 3010, got.begin()));
}

TEST(ReadBuffer, ClosedRecordReadsNothing) {
  FileRecord closed;
  ReadBuffer buffer;
  uint8_t byte = 0;
  EXPECT_EQ(buffer.Read(closed, &byte, 1), 0);
  EXPECT_EQ(buffer.Tell(), 0);
}

}  // namespace
}  // namespace ortavo::platform
