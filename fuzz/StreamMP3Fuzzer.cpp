// Arbitrary bytes as an MP3 file, opened as an MP3 source and driven as a
// host or the preparator would: read to the end, seek in every mode, read
// again, ask every figure, and decode its start as a run does. Checks the
// promises callers rely on as it goes. The byte parsers on their own, at
// their own speed, are MpegFramesFuzzer's.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "convert/AudioConverter.h"
#include "platform/modMultimediaAPI.h"
#include "sources/MP3FrameHeader.h"
#include "sources/StreamMP3.h"

namespace {

using ortavo::sources::StreamMP3;

void Check(bool ok) {
  if (!ok) std::abort();
}

void Touch(StreamMP3& s) {
  ortavo::sources::ISoundInfo& info = s.Info();
  volatile int64_t sink = int64_t{info.samplerate()} + info.channels() + info.bitspersample() +
                          info.Bitrate() + info.position() + info.Duration() + info.Tags().TagCount() +
                          s.EndOfStream() + info.Force16Bit() + s.Seekable() + s.AudioBytes() +
                          s.FrameCount() + s.FirstFrameLength();
  for (const auto& tag : info.Tags()) sink = sink + tag.TagName().size() + tag.TagValue().size();
  const uint8_t* p = s.WFXPointer();
  Check(p != nullptr && s.WFXSize() == 30);
  for (size_t i = 0; i < s.WFXSize(); ++i) sink = sink + p[i];
  (void)sink;
}

// Bounded: a source that never reports the end is a finding.
void ReadToEnd(StreamMP3& s, int32_t piece) {
  static std::vector<uint8_t> buf;
  buf.resize(static_cast<size_t>(piece));
  for (int i = 0; i < 200000; ++i) {
    int32_t got = -1;
    const int32_t status = s.Read(buf.data(), piece, got);
    Check(got >= 0 && got <= piece);
    if (status != ortavo::sources::kSourceOK) {
      Check(status == ortavo::sources::kSourceEndOfData || status == ortavo::sources::kSourceNotOpen);
      return;
    }
  }
  std::abort();
}

// The source's first kilobytes decoded to 16-bit PCM at its own rate, as the
// preparator asks, then ended: damage never fails the conversion, and what
// was skipped is within the bytes read. Decoding is most of a run's cost, so
// it stops early: the frame sync above has already walked the whole input.
constexpr int kDecodeReads = 2;

void DecodeStart(StreamMP3& s) {
  using namespace ortavo::platform;
  using namespace ortavo::convert;
  // Kept across runs, as a host keeps its converter across files, and so are
  // the buffers: sanitizer quarantine gives each new buffer fresh pages, and
  // their faults would cost more than the decoding.
  static AudioConverter c;
  const WAVEFORMATEX pcm = BuildPCMFormat(s.samplerate(), s.channels(), 16);
  if (c.Open(s.WFXPointer(), s.WFXSize(), pcm) != kAcmOK) return;
  static std::vector<uint8_t> in(1024), out(1 << 16);
  uint64_t read = 0;
  uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START;
  for (int i = 0; i < kDecodeReads; ++i) {
    int32_t got = 0;
    const bool end = s.Read(in.data(), static_cast<int32_t>(in.size()), got) != ortavo::sources::kSourceOK ||
                     i + 1 == kDecodeReads;
    read += static_cast<uint64_t>(got);
    if (end) flags |= ACM_STREAMCONVERTF_END;
    uint32_t offset = 0;
    // Output that did not fit comes in later calls; bounded as a run is.
    for (int j = 0; j < 1000; ++j) {
      uint32_t used = 0, produced = 0;
      Check(c.Convert(in.data() + offset, static_cast<uint32_t>(got) - offset, out.data(),
                      static_cast<uint32_t>(out.size()), flags, used, produced) == kAcmOK);
      flags &= ~ACM_STREAMCONVERTF_START;
      offset += used;
      if (offset == static_cast<uint32_t>(got) && produced < out.size()) break;
    }
    Check(c.SkippedBytes() <= read);
    Check((c.SkippedBytes() == 0) == (c.FirstSkipMilliseconds() == -1));
    if (end) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ortavo::fuzz::MemoryFile& scratch = ortavo::fuzz::Scratch();
  if (!scratch.Write(data, size)) return 0;

  StreamMP3 s;
  const int32_t status = s.OpenSource(scratch.Path());
  Touch(s);
  if (status != ortavo::sources::kSourceOK) {
    Check(status == ortavo::sources::kSourceNotOpen);
    ReadToEnd(s, 16);
    return 0;
  }
  Check(s.FirstFrame() >= 0);
  Check(ortavo::sources::IsValidHeader(s.Header()));
  Check(s.FilePointer() == s.FirstFrame());

  // Small pieces find faults at block edges; on a large input they would
  // only repeat those edges thousands of times, so no read is below 1/64 of it.
  const int32_t piece =
      std::max<int32_t>(1 + (size ? data[size - 1] : 0) * 37, static_cast<int32_t>(size / 64));
  ReadToEnd(s, piece);
  Touch(s);

  const int32_t seeks[][2] = {{0, 0},  {50, 0}, {100, 0}, {101, 0}, {-1, 0}, {0, 1},   {1, 1},
                              {-1, 1}, {3, 1},  {1000000, 1}, {2147483647, 1}, {7, 2}, {-5, -5}};
  for (const auto& seek : seeks) {
    const int64_t before = s.FilePointer();
    const int32_t result = s.SeekTo(seek[0], seek[1]);
    if (result == ortavo::sources::kSourceOutOfRange) {
      Check(s.FilePointer() == before);
    } else {
      Check(result == ortavo::sources::kSourceOK);
      Check(s.FilePointer() >= s.FirstFrame());
    }
    Touch(s);
    ReadToEnd(s, 4096);
  }
  Check(s.SeekTo(0, 0) == ortavo::sources::kSourceOK);
  DecodeStart(s);
  s.CloseSource();
  Touch(s);
  Check(s.SeekTo(50, 0) == ortavo::sources::kSourceOK);
  return 0;
}
