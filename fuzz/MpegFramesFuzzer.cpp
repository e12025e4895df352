// Arbitrary bytes as MP3 data through the byte parsers alone, no file:
// frame headers at every offset of the first kilobytes, the "Xing" header,
// and the frame sync that passes over damage, fed in pieces of every size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "formats/MpegFrameSync.h"
#include "sources/MP3FrameHeader.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Every offset where a frame could start, as the frame-sync search tries them.
void ParseFrames(const uint8_t* data, size_t size) {
  using namespace ortavo::sources;
  constexpr size_t kOffsets = 4096;
  for (size_t at = 0; at < size && at < kOffsets; ++at) {
    const MP3FrameHeader h = ParseHeader(data, size, at);
    if (!IsValidHeader(h)) continue;
    const int32_t length = FrameLength(h);
    Check(length >= 0 && FrameBitrate(h) >= 0 && FrameSampleRate(h) > 0 && LayerNumber(h) > 0 &&
          ChannelCount(h) > 0 && SamplesPerFrame(h) > 0);
    const size_t frameBytes = std::min(size - at, static_cast<size_t>(length));
    const XingHeader xing = ReadXingHeader(data + at, frameBytes);
    Check(xing.Found || (xing.Flags == 0 && xing.Frames == 0 && xing.Bytes == 0));
  }
}

// The frame sync in pieces of every size the last byte picks: every byte is
// a frame, a tag byte or counted as damage, and no frame is out of bounds.
void SyncFrames(const uint8_t* data, size_t size) {
  using ortavo::formats::MpegFrameSync;
  MpegFrameSync sync;
  // At least 1/64 of the input: the sync looks ahead up to a frame's length
  // for the header that confirms one, again on every piece until it has
  // them, so byte-sized pieces of a large input cost its length squared and
  // test no more edges than pieces of a small one.
  const size_t piece = std::max<size_t>(1 + (size ? data[size - 1] : 0) * 13, size / 64);
  uint64_t framed = 0;
  MpegFrameSync::Frame frame;
  const auto take = [&] {
    while (sync.Next(frame)) {
      Check(frame.bytes >= 4 && frame.bytes <= MpegFrameSync::kMaxFreeFrameBytes);
      Check(frame.data[0] == 0xFF);
      framed += frame.bytes;
    }
  };
  for (size_t at = 0; at < size; at += piece) {
    sync.Push(data + at, std::min(piece, size - at));
    take();
  }
  sync.Finish();
  take();
  Check(framed + sync.SkippedBytes() <= size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseFrames(data, size);
  SyncFrames(data, size);
  return 0;
}
