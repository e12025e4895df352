/*
 * Checks that PendingOutput, used with an OutputSink of limited room, keeps the bytes that do not
 * fit and gives them out before newer ones. Each round drains into a fresh sink first and then
 * puts new bytes through the same sink, so the room must fill in the order produced.
 */
#include "convert/PendingOutput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace ortavo::convert {
namespace {

// Output offered into rooms of every small size comes out whole and in order.
TEST(PendingOutput, TooLittleRoomLosesNothingAndKeepsTheOrder) {
  for (std::size_t roomBytes = 1; roomBytes <= 9; ++roomBytes) {
    SCOPED_TRACE(roomBytes);
    PendingOutput pending;
    std::vector<uint8_t> produced(100);
    std::iota(produced.begin(), produced.end(), 0);
    std::vector<uint8_t> delivered;
    std::vector<uint8_t> room(roomBytes);
    std::size_t at = 0;
    // Rounds go on after the input ends until nothing is pending: with 1 byte of room, the backlog
    // grows by 6 bytes a round.
    while (at < produced.size() || pending.Bytes() > 0) {
      OutputSink sink{room.data(), room.size(), 0};
      pending.Drain(sink);
      const std::size_t n = std::min<std::size_t>(7, produced.size() - at);  // 7 bytes a call
      pending.Put(produced.data() + at, n, sink);
      at += n;
      delivered.insert(delivered.end(), room.begin(), room.begin() + static_cast<long>(sink.used));
    }
    EXPECT_EQ(delivered, produced);
  }
}

TEST(PendingOutput, ClearForgetsWhatWasPending) {
  PendingOutput pending;
  const uint8_t bytes[] = {1, 2, 3};
  OutputSink none{nullptr, 0, 0};
  // A sink with no room makes Put keep all three bytes.
  pending.Put(bytes, sizeof bytes, none);
  EXPECT_EQ(pending.Bytes(), 3u);
  pending.Clear();
  EXPECT_EQ(pending.Bytes(), 0u);
  uint8_t room[4] = {};
  OutputSink sink{room, sizeof room, 0};
  pending.Drain(sink);
  EXPECT_EQ(sink.used, 0u);
}

}  // namespace
}  // namespace ortavo::convert
