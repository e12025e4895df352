// Arbitrary bytes as a WAV file: first through the byte parsers (the chunk
// walk, the "fmt " chunk, the format record as the converter judges it, the
// INFO list and id3 chunk readers), then opened as a WAV source and driven
// as a host or the preparator would: read to the end, seek, read again, ask
// every figure, and write the tags it read as a WAV writer would.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "convert/FormatLayout.h"
#include "id3/ID3Frames.h"
#include "id3/RiffInfo.h"
#include "id3/modID3Tags.h"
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
  if (const auto frames = info.TagFrames()) {
    for (const ortavo::id3::ID3Frame& frame : *frames) sink = sink + ortavo::id3::ViewFrame(frame).text.size();
  }
  (void)sink;
}

// The tags a WAV writer would write from what the source read: the INFO
// list must be "INFO" and whole subchunks, each text ended by a zero.
void WriteTags(const ortavo::sources::StreamWAV& s) {
  ortavo::id3::ID3TagInfo info;
  info.Frames = s.TagFrames();
  const std::vector<uint8_t> list = ortavo::id3::RenderInfoList(info, ortavo::id3::WrittenTexts::TagProperties);
  ortavo::id3::RenderID3v2Tag(info, ortavo::id3::WrittenTexts::TagProperties);
  if (list.empty()) return;
  const ortavo::platform::ByteReader bytes(list.data(), list.size());
  if (!bytes.Has(0, 4) || std::memcmp(list.data(), "INFO", 4) != 0) std::abort();
  size_t at = 4;
  while (at < list.size()) {
    const std::optional<uint32_t> size = bytes.U32LEAt(at + 4);
    if (!size || *size == 0 || !bytes.Has(at + 8, *size + (*size & 1)) || list[at + 8 + *size - 1] != 0) std::abort();
    at += 8 + *size + (*size & 1);
  }
}

// The tag readers on the bytes of the first "LIST" and "id3 " chunks the
// walk finds, whatever else the file holds.
void ParseTags(const ortavo::platform::ByteReader& file) {
  using namespace ortavo::platform;
  const ChunkSpan list = FindWaveChunkSpan(file, "LIST");
  const ChunkSpan tag = FindWaveChunkSpan(file, "id3 ");
  const auto bytes = [&file](const ChunkSpan& chunk) {
    return file.SubAt(static_cast<size_t>(chunk.Offset), static_cast<size_t>(chunk.Size)).value_or(ByteReader());
  };
  ortavo::id3::WaveTagFrames(bytes(list), bytes(tag));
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
  ParseTags(file);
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
  WriteTags(s);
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
