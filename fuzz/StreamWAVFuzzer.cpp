// Opens arbitrary bytes as a WAV source and drives every member a host or the
// preparator would: read to the end, seek, read again, ask every figure.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sources/StreamWAV.h"

namespace {

void Touch(ortavo::sources::StreamWAV& s) {
  ortavo::sources::ISoundInfo& info = s.Info();
  volatile int64_t sink = int64_t{info.samplerate()} + info.channels() + info.bitspersample() +
                          info.Bitrate() + info.position() + info.Duration() + info.Tags().TagCount() +
                          s.EndOfStream() + info.Force16Bit() + s.Seekable();
  if (const uint8_t* p = s.WFXPointer()) {
    for (size_t i = 0; i < s.WFXSize(); ++i) sink = sink + p[i];
  }
  (void)sink;
}

// Bounded so that a source that never ends shows up as a timeout-free crash.
void ReadToEnd(ortavo::sources::StreamWAV& s, int32_t piece) {
  std::vector<uint8_t> buf(static_cast<size_t>(piece));
  for (int i = 0; i < 100000; ++i) {
    int32_t got = -1;
    const int32_t status = s.Read(buf.data(), piece, got);
    if (got < 0 || got > piece) std::abort();
    if (status != ortavo::sources::kSourceOK) return;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = ortavo::fuzz::ScratchPath(".wav");
  if (!ortavo::fuzz::WriteScratch(path, data, size)) return 0;

  ortavo::sources::StreamWAV s;
  Touch(s);
  if (s.OpenSource(path) != ortavo::sources::kSourceOK) {
    Touch(s);
    return 0;
  }
  Touch(s);
  ReadToEnd(s, 4096);
  Touch(s);
  const int32_t last = size ? data[size - 1] : 0;
  for (auto [value, mode] : {std::pair{50, 0}, {100, 0}, {1, 1}, {last, 0}, {last, 1}, {-1, 1}, {3, 9}}) {
    s.SeekTo(value, mode);
    Touch(s);
    ReadToEnd(s, 17);
  }
  s.CloseSource();
  Touch(s);
  return 0;
}
