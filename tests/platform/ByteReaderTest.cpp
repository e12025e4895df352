/*
 * Tests of ByteReader, a bounds-checked view over bytes with offset reads, cursor reads that
 * advance a position, and sub-views. Each checked read comes back empty rather than reading past
 * the end, so the cases probe the edges of the five-byte kBytes.
 */
#include "platform/ByteReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace ortavo::platform {
namespace {

constexpr uint8_t kBytes[] = {0x01, 0x02, 0x03, 0x04, 0x05};

TEST(ByteReader, ReadsAtAnOffsetInEitherByteOrder) {
  const ByteReader r(kBytes, sizeof kBytes);
  EXPECT_EQ(r.U8At(4), 0x05);
  // Little-endian at offset 3 takes 0x04 low and 0x05 high, giving 0x0504.
  EXPECT_EQ(r.U16LEAt(3), 0x0504);
  EXPECT_EQ(r.U32LEAt(1), 0x05040302u);
  EXPECT_EQ(r.U32BEAt(1), 0x02030405u);
}

TEST(ByteReader, AReadThatWouldPassTheEndFails) {
  const ByteReader r(kBytes, sizeof kBytes);
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  struct Case {
    std::size_t offset, need;
    bool has;
  };
  // The last rows would wrap around in `offset + need <= size`.
  const Case cases[] = {{0, 5, true}, {5, 0, true}, {4, 1, true}, {4, 2, false}, {6, 0, false},
                        {1, huge, false}, {huge, 2, false}};
  for (const Case& c : cases) EXPECT_EQ(r.Has(c.offset, c.need), c.has) << c.offset << "+" << c.need;
  EXPECT_FALSE(r.U8At(5));
  EXPECT_FALSE(r.U16LEAt(4));
  EXPECT_FALSE(r.U32LEAt(2));
  // The largest size_t offset must fail rather than wrap around.
  EXPECT_FALSE(r.U32BEAt(huge));
  EXPECT_FALSE(r.SubAt(3, 3));
  // From past the end yields an empty view instead of failing.
  EXPECT_EQ(r.From(9).size(), 0u);
}

TEST(ByteReader, CursorReadsAdvanceOnlyWhenTheyGetTheirBytes) {
  ByteReader r(kBytes, sizeof kBytes);
  EXPECT_EQ(r.ReadU16LE(), 0x0201);
  // Only three bytes remain after position 2, so this read fails and the position stays 2.
  EXPECT_FALSE(r.ReadU32BE());
  EXPECT_EQ(r.position(), 2u);
  EXPECT_EQ(r.ReadU8(), 0x03);
  // Skip refuses to pass the end; two bytes are left.
  EXPECT_FALSE(r.Skip(3));
  EXPECT_TRUE(r.Skip(2));
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_FALSE(r.ReadU8());
}

TEST(ByteReader, ANullViewHoldsNothing) {
  const ByteReader r(nullptr, 16);
  EXPECT_EQ(r.size(), 0u);
  EXPECT_FALSE(r.U8At(0));
}

TEST(ByteReader, ASubViewSeesOnlyItsBytes) {
  const ByteReader r(kBytes, sizeof kBytes);
  const std::optional<ByteReader> sub = r.SubAt(1, 2);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->U16LEAt(0), 0x0302);
  EXPECT_FALSE(sub->U8At(2));
  EXPECT_EQ(r.From(3).U16LEAt(0), 0x0504);
}

}  // namespace
}  // namespace ortavo::platform
