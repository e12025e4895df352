#include "sources/StreamWAV.h"

#include <algorithm>
#include <limits>
#include <new>
#include <optional>

#include "id3/RiffInfo.h"
#include "platform/RoundToInt32.h"

namespace ortavo::sources {

using platform::FileClose;
using platform::FileOpen;
using platform::FileRead;
using platform::FileSeek;
using platform::RoundToInt32;

namespace {

// The first `cap` bytes of a chunk, as far as the file holds them.
std::vector<uint8_t> ChunkBytes(platform::FileRecord& file, const platform::ChunkSpan& chunk, int64_t cap) {
  std::vector<uint8_t> bytes;
  if (chunk.Offset == 0) return bytes;
  bytes.resize(static_cast<std::size_t>(std::clamp<int64_t>(chunk.Size, 0, cap)));
  const int64_t got = platform::FileReadAt(file, chunk.Offset, bytes.data(), static_cast<int64_t>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<int64_t>(got, 0)));
  return bytes;
}

// The frames of the file's tag chunks. Tags never keep a file from opening:
// damage gives what can be read, and a tag too large for memory gives none.
std::shared_ptr<const id3::ID3FrameList> ReadTagFrames(platform::FileRecord& file,
                                                       const platform::WaveChunks& chunks) {
  try {
    const std::vector<uint8_t> list = ChunkBytes(file, chunks.InfoList, id3::kMaxInfoListBytes);
    const std::vector<uint8_t> tag = ChunkBytes(file, chunks.Id3, id3::kMaxId3ChunkBytes);
    return id3::WaveTagFrames(platform::ByteReader(list.data(), list.size()),
                              platform::ByteReader(tag.data(), tag.size()));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::vector<std::string> StreamWAV::Extensions() const { return {"wav"}; }

const uint8_t* StreamWAV::WFXPointer() const {
  return FormatBytes.empty() ? nullptr : FormatBytes.data();
}

int32_t StreamWAV::OpenSource(const std::string& Source) {
  // The control closes first anyway; closing here keeps any other caller from
  // leaking the previous file's descriptor.
  CloseSource();
  // One open serves as the existence test, the chunk search and the reading:
  // a file that does not open as an input file is missing to FileExists too.
  platform::FileRecord file =
      FileOpen(Source, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
  if (!file.IsOpen()) return kSourceNotOpen;

  // Everything is found into locals and taken only once the file is known
  // good: a file that fails must leave the record of the last good one whole,
  // since the control keeps a failed source current and its Duration reads
  // the data chunk and the format together.
  const int64_t fileLength = platform::FileLength(file);
  platform::WaveChunks chunks = platform::FindWaveChunks(file, fileLength);
  if (chunks.Data.Offset == 0 || chunks.Fmt.Offset == 0 ||
      chunks.Fmt.Size < static_cast<int64_t>(platform::kMinFmtChunkBytes)) {
    return kSourceNotOpen;
  }

  // The "data" chunk's own size decides how much audio there is, cut to the
  // file's end: sox and ffmpeg play all of it even where the RIFF size ends
  // sooner, and a writer that got the RIFF size wrong loses no samples.
  chunks.Data.Size = std::max<int64_t>(std::min(chunks.Data.Declared, fileLength - chunks.Data.Offset), 0);

  std::optional<platform::FmtChunk> fmt =
      platform::ParseFmtChunk(platform::ByteReader(chunks.FmtBytes.data(), chunks.FmtBytes.size()));
  if (!fmt) return kSourceNotOpen;
  // Read before the seek to the audio, since reading moves the descriptor.
  std::shared_ptr<const id3::ID3FrameList> frames = ReadTagFrames(file, chunks);
  if (FileSeek(file, chunks.Data.Offset, platform::FILE_BEGIN) != chunks.Data.Offset) return kSourceNotOpen;

  File = std::move(file);
  Pointer_ = chunks.Data.Offset;
  DataChunk = chunks.Data;
  FmtChunk = chunks.Fmt;
  FormatBytes = std::move(fmt->record);
  Format = fmt->format;
  TagFrames_ = std::move(frames);
  return kSourceOK;
}

int32_t StreamWAV::CloseSource() {
  FileClose(File);
  return kSourceOK;
}

int64_t StreamWAV::DataEnd() const { return DataChunk.Offset + DataChunk.Size; }

int32_t StreamWAV::Read(uint8_t* pBuffer, int32_t cBytes, int32_t& cBytesRead) {
  if (!File.IsOpen()) return kSourceNotOpen;

  const int64_t p = Pointer_;
  const int64_t end = DataEnd();
  if (p > end) {
    cBytesRead = 0;
    return kSourceEndOfData;
  }
  int64_t request = std::max<int32_t>(cBytes, 0);
  int32_t status = kSourceOK;
  if (end - p < request) {
    request = end - p;
    status = kSourceEndOfData;
  }

  const int32_t got = FileRead(File, pBuffer, static_cast<int32_t>(request));
  // A data chunk that claims more than the file holds (the file shrank after
  // opening) would otherwise give 0 with no bytes for ever, and the
  // preparator stops only on a non-zero status. A failed read ends it too.
  if (got < 0) {
    cBytesRead = 0;
    return kSourceEndOfData;
  }
  Pointer_ += got;
  cBytesRead = got;
  if (got < request) status = kSourceEndOfData;
  return status;
}

int64_t StreamWAV::AlignToBlock(int64_t n) const {
  // Without a block size the only offset known to start a block is the start
  // of the data.
  if (Format.nBlockAlign == 0) return 0;
  return n - (n % Format.nBlockAlign);
}

int32_t StreamWAV::SeekTo(int32_t value, int32_t mode) {
  if (!File.IsOpen()) return kSourceOK;

  int64_t b = 0;
  if (mode == 0) {
    if (value < 0 || value > 100) return kSourceOutOfRange;
    b = static_cast<int64_t>(std::nearbyint(value / 100.0 * DataChunk.Size));
  } else if (mode == 1) {
    if (value < 0 || value > Duration() / 1000.0) return kSourceOutOfRange;
    b = static_cast<int64_t>(value) * Format.nAvgBytesPerSec;
  }
  // Duration is rounded, so the last whole second may lie a little past the
  // data; the pointer stays at the data end instead.
  b = std::min<int64_t>(b, DataChunk.Size);

  const int64_t target = value == 0 ? DataChunk.Offset : AlignToBlock(b) + DataChunk.Offset;
  const int64_t at = FileSeek(File, target, platform::FILE_BEGIN);
  if (at >= 0) Pointer_ = at;
  return kSourceOK;
}

bool StreamWAV::EndOfStream() {
  // A closed source has no data left to give.
  if (!File.IsOpen()) return true;
  return Pointer_ >= DataEnd();
}

// The format fields are handed out as the signed widths the contract stores,
// bit for bit as in the file.
int32_t StreamWAV::samplerate() const { return static_cast<int32_t>(Format.nSamplesPerSec); }
int16_t StreamWAV::channels() const { return static_cast<int16_t>(Format.nChannels); }
int16_t StreamWAV::bitspersample() const { return static_cast<int16_t>(Format.wBitsPerSample); }

int32_t StreamWAV::Bitrate() const {
  // A byte rate above 268,435,455 would overflow the signed 32-bit bit rate.
  return static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(Format.nAvgBytesPerSec) * 8,
                                                std::numeric_limits<int32_t>::max()));
}

int32_t StreamWAV::Duration() {
  // A byte rate of 0 gives no time at all rather than a division by zero.
  if (Format.nAvgBytesPerSec == 0) return 0;
  return RoundToInt32(static_cast<double>(DataChunk.Size) / Format.nAvgBytesPerSec * 1000.0);
}

int32_t StreamWAV::position() {
  if (!File.IsOpen() || Format.nAvgBytesPerSec == 0) return 0;
  return RoundToInt32(static_cast<double>(Pointer_ - DataChunk.Offset) / Format.nAvgBytesPerSec * 1000.0);
}

}  // namespace ortavo::sources
