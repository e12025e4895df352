#include "formats/MpegFrameSync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ByteBuilders.h"

namespace ortavo::formats {
namespace {

using test::Bytes;
using test::Concat;

// A frame: its four header bytes, then filler that holds no sync byte.
Bytes Frame(std::initializer_list<uint8_t> header, std::size_t length) {
  Bytes b(header);
  b.resize(length, 0x11);
  return b;
}
// MPEG-1 Layer III, 128 kbit/s: 44.1 kHz joint stereo (417 bytes), 44.1 kHz
// single channel (417), 48 kHz joint stereo (384).
const Bytes A = Frame({0xFF, 0xFB, 0x90, 0x44}, 417);
const Bytes M = Frame({0xFF, 0xFB, 0x90, 0xC4}, 417);
const Bytes B = Frame({0xFF, 0xFB, 0x94, 0x44}, 384);
// Free format (bit-rate index 0): the length is the distance to the next header.
const Bytes F = Frame({0xFF, 0xFB, 0x00, 0x44}, 300);
const Bytes F104 = Frame({0xFF, 0xFB, 0x00, 0x44}, 104);
const Bytes F103 = Frame({0xFF, 0xFB, 0x00, 0x44}, 103);
// `n` eight-byte "frames" of free format, 44.1 kHz stereo.
Bytes Tiny(std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.insert(b.end(), {0xFF, 0xFB, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44});
  return b;
}

Bytes Repeat(uint8_t value, std::size_t n) { return Bytes(n, value); }

struct Result {
  std::vector<std::size_t> lengths;
  uint64_t skipped = 0;
};

Result SyncInPieces(const Bytes& stream, std::size_t piece) {
  MpegFrameSync sync;
  Result r;
  MpegFrameSync::Frame frame;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    sync.Push(stream.data() + at, std::min(piece, stream.size() - at));
    while (sync.Next(frame)) r.lengths.push_back(frame.bytes);
  }
  sync.Finish();
  while (sync.Next(frame)) r.lengths.push_back(frame.bytes);
  r.skipped = sync.SkippedBytes();
  return r;
}

TEST(MpegFrameSync, TakesVouchedForFramesAndCountsWhatItPassesOver) {
  Bytes headerZeroed = A;
  std::fill_n(headerZeroed.begin(), 10, 0);
  const Bytes id3v1 = Concat({test::Str("TAG"), Repeat('t', 125)});
  const Bytes id3v2 = test::ID3v2Tag(3, test::ID3v2TextFrame("TIT2", "Title"));
  const struct {
    const char* name;
    Bytes stream;
    std::vector<std::size_t> lengths;
    uint64_t skipped;
  } cases[] = {
      {"clean", Concat({A, A, A}), {417, 417, 417}, 0},
      {"junk between frames", Concat({A, A, A, Repeat('j', 100), A, A}), {417, 417, 417, 417, 417}, 100},
      {"zeros over a header", Concat({A, A, A, headerZeroed, A, A}), {417, 417, 417, 417, 417}, 417},
      // Two headers in a row set the stream's format, whatever follows the
      // second frame, as for mpg123.
      {"two frames, then junk", Concat({A, A, Repeat('j', 100), A, A, A}), {417, 417, 417, 417, 417}, 100},
      // A splice: the second frame's last 41 bytes are the start of a frame
      // of another encode. The frame in step is taken and the overlapping
      // one's rest passed over, as mpg123 does.
      {"splice over the second frame", Concat({A, Bytes(A.begin(), A.end() - 41), A, A, A}),
       {417, 417, 417, 417},
       376},
      // A download cut short behind its first frame.
      {"a frame and the start of the next", Concat({A, Bytes(A.begin(), A.begin() + 180)}), {417}, 180},
      // In step with the stream, a frame is taken even when zeros follow it.
      {"frame cut by zeros", Concat({A, A, Bytes(A.begin(), A.begin() + 200), Repeat(0, 300), A, A}),
       {417, 417, 417, 417, 417},
       83},
      // Out of step, a header followed by junk is a false sync.
      {"false sync in junk", Concat({A, A, A, Repeat('j', 50), Bytes(A.begin(), A.begin() + 200),
                                     Repeat(0, 300), A, A}),
       {417, 417, 417, 417, 417},
       550},
      {"stray frame of another rate", Concat({A, A, B, A, A}), {417, 417, 417, 417}, 384},
      // Out of step, a frame is vouched for only by a header of its own
      // version, layer and rate, as mpg123 asks.
      {"false sync followed by a header of another rate",
       Concat({A, A, A, Repeat('j', 50), A, Bytes(B.begin(), B.begin() + 4), Repeat('j', 500), A, A}),
       {417, 417, 417, 417, 417},
       50 + 417 + 4 + 500},
      {"stray frame before the stream", Concat({B, A, A, A}), {417, 417, 417}, 384},
      {"stray frame at the end", Concat({A, A, A, B}), {417, 417, 417}, 384},
      {"lasting change of rate", Concat({A, A, B, B, B}), {417, 417, 384, 384, 384}, 0},
      {"mono then stereo", Concat({M, M, A, A}), {417, 417, 417, 417}, 0},
      {"ID3v1 tag at the end", Concat({A, A, id3v1}), {417, 417}, 0},
      {"ID3v2 tag between frames", Concat({A, A, id3v2, A, A}), {417, 417, 417, 417}, 0},
      {"truncated last frame", Concat({A, A, Bytes(A.begin(), A.begin() + 200)}), {417, 417}, 200},
      {"stray bytes at the end", Concat({A, A, test::Str("xy")}), {417, 417}, 2},
      {"a single frame", A, {417}, 0},
      {"junk only", Repeat('j', 5000), {}, 5000},
      {"free format", Concat({F, F, F}), {300, 300, 300}, 0},
      // 104 bytes is 32 kbit/s at 44.1 kHz, the lowest rate there is; a
      // byte less is no frame at all.
      {"shortest free-format frames", Concat({F104, F104, F104}), {104, 104, 104}, 0},
      {"free-format frames too short", Concat({F103, F103, F103}), {}, 309},
      // Junk repeating a free-format header every eight bytes.
      {"tiny free-format frames", Concat({Tiny(512), A, A, A}), {417, 417, 417}, 4096},
      // Each stray header looks a free-format frame's length ahead for one
      // of its own format, and finds it only too far away.
      {"stray free-format headers in junk",
       Concat({Bytes(F.begin(), F.begin() + 4), Repeat('j', 1996), Bytes{0xFF, 0xFB, 0x00, 0xC4},
               Repeat('j', 1996), Bytes(F.begin(), F.begin() + 4), Repeat('j', 3600), F, F, F}),
       {300, 300, 300},
       3 * 4 + 2 * 1996 + 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result whole = SyncInPieces(c.stream, c.stream.size());
    EXPECT_EQ(whole.lengths, c.lengths);
    EXPECT_EQ(whole.skipped, c.skipped);
    // Bytes as they come from a file read in odd pieces give the same frames.
    const Result pieces = SyncInPieces(c.stream, 17);
    EXPECT_EQ(pieces.lengths, whole.lengths);
    EXPECT_EQ(pieces.skipped, whole.skipped);
  }
}

// Random bytes hold false syncs of every kind; none of them is confirmed
// twice over, and every byte is either a frame or counted.
TEST(MpegFrameSync, RandomBytesAroundAStreamAreAllCounted) {
  std::mt19937 random(7);
  Bytes noise(20000);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  const Bytes stream = Concat({noise, A, A, A, A, noise});
  const Result r = SyncInPieces(stream, 4096);
  EXPECT_EQ(r.lengths, (std::vector<std::size_t>{417, 417, 417, 417}));
  EXPECT_EQ(r.skipped, 2 * noise.size());
}

// A Layer III frame as A, its side information starting with main_data_begin
// (nine bits): how far back in the frames before it its main data starts.
// A's main data, behind header and 32 bytes of side information, is 381 bytes.
Bytes Reaching(uint16_t mainDataBegin) {
  Bytes b = A;
  b[4] = static_cast<uint8_t>(mainDataBegin >> 1);
  b[5] = static_cast<uint8_t>((mainDataBegin & 1) << 7);
  return b;
}

// After damage, a frame whose main data begins further back than the frames
// taken since reach cannot decode whole and says so; before any damage, or
// across a tag, the bit reservoir is whole whatever it reaches back to. So
// it is across junk shorter than any frame of the stream (104 bytes at 44.1
// kHz): no frame, and none of its main data, can have been lost in it.
TEST(MpegFrameSync, FramesReachingBackAcrossDamageAreMarked) {
  const Bytes id3v1 = Concat({test::Str("TAG"), Repeat('t', 125)});
  const Bytes junk = Repeat('j', 104);
  const struct {
    const char* name;
    Bytes stream;
    std::vector<bool> lost;
  } cases[] = {
      {"clean", Concat({Reaching(300), Reaching(511), Reaching(511)}), {false, false, false}},
      {"across a tag", Concat({A, A, id3v1, Reaching(511), A}), {false, false, false, false}},
      {"after junk", Concat({A, A, A, junk, Reaching(0), Reaching(382), Reaching(511), Reaching(511)}),
       {false, false, false, false, true, false, false}},
      {"after junk, reaching one frame back", Concat({A, A, A, junk, Reaching(1), Reaching(381), A}),
       {false, false, false, true, false, false}},
      {"two stray bytes", Concat({A, A, A, Repeat('j', 2), Reaching(511), A}), {false, false, false, false, false}},
      {"junk shorter than a frame", Concat({A, A, A, Repeat('j', 103), Reaching(511), A}),
       {false, false, false, false, false}},
      // Damage counts from its end: the frames after it hold main data enough.
      {"a zeroed stretch", Concat({A, A, A, Bytes(10, 0), Reaching(0), Reaching(100)}),
       {false, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t piece : {c.stream.size(), std::size_t{17}}) {
      MpegFrameSync sync;
      std::vector<bool> lost;
      MpegFrameSync::Frame frame;
      for (std::size_t at = 0; at < c.stream.size(); at += piece) {
        sync.Push(c.stream.data() + at, std::min(piece, c.stream.size() - at));
        while (sync.Next(frame)) lost.push_back(frame.mainDataLost);
      }
      sync.Finish();
      while (sync.Next(frame)) lost.push_back(frame.mainDataLost);
      EXPECT_EQ(lost, c.lost) << piece;
    }
  }
}

TEST(MpegFrameSync, ResetForgetsTheStream) {
  MpegFrameSync sync;
  const Bytes other = Concat({B, B, B});
  sync.Push(other.data(), other.size());
  MpegFrameSync::Frame frame;
  EXPECT_TRUE(sync.Next(frame));
  sync.Reset();
  EXPECT_EQ(sync.SkippedBytes(), 0u);
  const Bytes stream = Concat({A, A});
  sync.Push(stream.data(), stream.size());
  sync.Finish();
  ASSERT_TRUE(sync.Next(frame));
  EXPECT_EQ(frame.bytes, 417u);
  EXPECT_EQ(frame.data[2], 0x90);
}

}  // namespace
}  // namespace ortavo::formats
