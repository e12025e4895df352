#include "platform/modMultimediaAPI.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/modFileAccess.h"

namespace ortavo::platform {

namespace {

// RIFF layout: a chunk is a 4-byte id and a 4-byte little-endian size, then
// `size` bytes of data and one pad byte when `size` is odd. The top-level
// "RIFF" chunk's data opens with its 4-byte form type.
constexpr int64_t kChunkHeaderSize = 8;
constexpr int64_t kSizeFieldOffset = 4;
constexpr int64_t kFormTypeSize = 4;
constexpr int64_t kRiffHeaderSize = kChunkHeaderSize + kFormTypeSize;

// Real WAVE files hold a handful of chunks; the cap keeps a file of millions
// of empty chunks from costing millions of reads.
constexpr int kMaxChunksWalked = 4096;

constexpr int64_t kMaxOffset32 = std::numeric_limits<int32_t>::max();

// The offset of the chunk that follows the one whose header is at `at`.
// Sizes are at most 2^32 - 1, so 64-bit arithmetic cannot overflow here.
int64_t NextChunk(int64_t at, uint32_t size) {
  return at + kChunkHeaderSize + static_cast<int64_t>(size) + (size & 1u);
}

}  // namespace

namespace {

// The chunk walk over a file of `fileEnd` bytes that `readAt(offset, dest,
// count)` fetches, returning how many arrived.
template <typename ReadAt>
ChunkSpan WalkWaveChunks(int64_t fileEnd, const char id[4], ReadAt readAt) {
  if (fileEnd < 0) return {};

  int walked = 0;
  uint8_t header[kRiffHeaderSize];

  // The first "RIFF" chunk of form type "WAVE" among the top-level chunks;
  // any other chunk, a RIFF form of another type among them, is stepped over.
  int64_t at = 0;
  int64_t riffEnd = -1;
  while (walked++ < kMaxChunksWalked && fileEnd - at >= kRiffHeaderSize) {
    if (readAt(at, header, kRiffHeaderSize) != kRiffHeaderSize) return {};
    const uint32_t size = *ByteReader(header, sizeof(header)).U32LEAt(kSizeFieldOffset);
    if (std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + kChunkHeaderSize, "WAVE", 4) == 0) {
      // A writer that could not seek back (a pipe) leaves 0xFFFFFFFF here and
      // a truncated copy claims more than it holds: the file's end bounds the
      // form either way.
      riffEnd = std::min(at + kChunkHeaderSize + static_cast<int64_t>(size), fileEnd);
      at += kRiffHeaderSize;
      break;
    }
    at = NextChunk(at, size);
  }
  if (riffEnd < 0) return {};

  // Subchunks are searched only inside the form: bytes behind it belong to no
  // WAVE chunk, whatever they look like.
  while (walked++ < kMaxChunksWalked && riffEnd - at >= kChunkHeaderSize) {
    if (readAt(at, header, kChunkHeaderSize) != kChunkHeaderSize) return {};
    const uint32_t size = *ByteReader(header, sizeof(header)).U32LEAt(kSizeFieldOffset);
    if (std::memcmp(header, id, 4) == 0) {
      const int64_t dataAt = at + kChunkHeaderSize;
      // A size past the form's end (a truncated file, or 0xFFFFFFFF from a
      // streaming writer) is cut to the bytes that exist, so that no caller
      // allocates or plays bytes the file does not hold.
      return {dataAt, std::min(static_cast<int64_t>(size), riffEnd - dataAt)};
    }
    at = NextChunk(at, size);
  }
  return {};
}

}  // namespace

ChunkSpan FindWaveChunkSpan(const std::string& path, const char id[4]) {
  FileRecord file = FileOpen(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  if (!file.IsOpen()) return {};
  return WalkWaveChunks(FileLength(file), id, [&file](int64_t at, uint8_t* dest, int64_t count) {
    return FileReadAt(file, at, dest, count);
  });
}

ChunkSpan FindWaveChunkSpan(const ByteReader& file, const char id[4]) {
  return WalkWaveChunks(static_cast<int64_t>(file.size()), id, [&file](int64_t at, uint8_t* dest, int64_t count) {
    const std::optional<ByteReader> bytes = file.SubAt(static_cast<size_t>(at), static_cast<size_t>(count));
    if (!bytes) return int64_t{0};
    std::copy(bytes->data(), bytes->data() + count, dest);
    return count;
  });
}

ChunkLocation FindWaveChunk(const std::string& path, const char id[4]) {
  const ChunkSpan span = FindWaveChunkSpan(path, id);
  if (span.Offset > kMaxOffset32) return {};
  return {static_cast<int32_t>(span.Offset),
          static_cast<int32_t>(std::min(span.Size, kMaxOffset32 - span.Offset))};
}

WAVEFORMATEX BuildPCMFormat(int32_t sampleRate, int16_t channels, int16_t bitsPerSample) {
  WAVEFORMATEX f;
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = static_cast<uint16_t>(channels);
  f.nSamplesPerSec = static_cast<uint32_t>(sampleRate);
  f.wBitsPerSample = static_cast<uint16_t>(bitsPerSample);
  f.nBlockAlign = static_cast<uint16_t>(
      static_cast<int32_t>(std::nearbyint(channels * (bitsPerSample / 8.0))));
  f.nAvgBytesPerSec = static_cast<uint32_t>(sampleRate) * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

}  // namespace ortavo::platform
