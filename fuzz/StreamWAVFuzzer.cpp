// Arbitrary bytes as a WAV file: first through the byte parsers (the chunk
// walk, the "fmt " chunk, the format record as the converter judges it),
// then opened as a WAV source and driven as a host or the preparator would:
// read to the end, seek, read again, ask every figure.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "convert/FormatLayout.h"
#include "platform/ByteReader.h"
#include "platform/WaveFormat.h"
#include "platform/modMultimediaAPI.h"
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

// The parsers on the bytes; returns the record the source must hand out.
std::optional<ortavo::platform::FmtChunk> ParseBytes(const uint8_t* data, size_t size) {
  using namespace ortavo::platform;
  const ByteReader file(data, size);
  const ChunkSpan dataChunk = FindWaveChunkSpan(file, "data");
  const ChunkSpan fmt = FindWaveChunkSpan(file, "fmt ");
  if (dataChunk.Offset < 0 || dataChunk.Size < 0 || fmt.Offset < 0 || fmt.Size < 0) std::abort();
  if (fmt.Offset == 0) return std::nullopt;
  const std::optional<ByteReader> chunk = file.SubAt(static_cast<size_t>(fmt.Offset), static_cast<size_t>(fmt.Size));
  if (!chunk) std::abort();  // the walk cut the size to the bytes that exist
  std::optional<FmtChunk> parsed = ParseFmtChunk(*chunk);
  if (parsed) {
    std::string why;
    ortavo::convert::ParseSourceFormat(parsed->record.data(), parsed->record.size(), why);
  }
  if (dataChunk.Offset == 0) return std::nullopt;
  return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<ortavo::platform::FmtChunk> expected = ParseBytes(data, size);
  ortavo::fuzz::MemoryFile& scratch = ortavo::fuzz::Scratch();
  if (!scratch.Write(data, size)) return 0;

  ortavo::sources::StreamWAV s;
  Touch(s);
  if (s.OpenSource(scratch.Path()) != ortavo::sources::kSourceOK) {
    if (expected) std::abort();  // the file and its bytes must agree
    Touch(s);
    return 0;
  }
  if (!expected || s.WFXSize() != expected->record.size() ||
      !std::equal(expected->record.begin(), expected->record.end(), s.WFXPointer()))
    std::abort();
  Touch(s);
  ReadToEnd(s, 4096);
  Touch(s);
  const int32_t last = size ? data[size - 1] : 0;
  // Small pieces find faults at block edges; on a large input they would
  // only repeat those edges thousands of times, so no read is below 1/64 of it.
  const int32_t piece = std::max<int32_t>(17, static_cast<int32_t>(size / 64));
  for (auto [value, mode] : {std::pair{50, 0}, {100, 0}, {1, 1}, {last, 0}, {last, 1}, {-1, 1}, {3, 9}}) {
    s.SeekTo(value, mode);
    Touch(s);
    ReadToEnd(s, piece);
  }
  s.CloseSource();
  Touch(s);
  return 0;
}
