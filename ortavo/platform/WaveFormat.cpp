#include "platform/WaveFormat.h"

#include <algorithm>

namespace ortavo::platform {

namespace {

// Field offsets of WAVEFORMATEX.
constexpr std::size_t kFormatTag = 0, kChannels = 2, kSamplesPerSec = 4, kAvgBytesPerSec = 8,
                      kBlockAlign = 12, kBitsPerSample = 14, kCbSize = 16;

}  // namespace

std::optional<WAVEFORMATEX> ParseWaveFormat(const ByteReader& record) {
  if (!record.Has(0, kWaveFormatExSize)) return std::nullopt;
  WAVEFORMATEX f;
  f.wFormatTag = *record.U16LEAt(kFormatTag);
  f.nChannels = *record.U16LEAt(kChannels);
  f.nSamplesPerSec = *record.U32LEAt(kSamplesPerSec);
  f.nAvgBytesPerSec = *record.U32LEAt(kAvgBytesPerSec);
  f.nBlockAlign = *record.U16LEAt(kBlockAlign);
  f.wBitsPerSample = *record.U16LEAt(kBitsPerSample);
  f.cbSize = *record.U16LEAt(kCbSize);
  return f;
}

std::optional<FmtChunk> ParseFmtChunk(const ByteReader& chunk) {
  if (chunk.size() < kMinFmtChunkBytes) return std::nullopt;
  const std::size_t kept = std::min(chunk.size(), kMaxFmtChunkBytes);
  FmtChunk out;
  // A 16- or 17-byte chunk has no complete cbSize, yet every reader takes 18
  // bytes: the missing bytes read as zero, which for PCM is the right cbSize.
  out.record.assign(std::max(kept, kWaveFormatExSize), 0);
  std::copy(chunk.data(), chunk.data() + kept, out.record.begin());
  out.format = *ParseWaveFormat(ByteReader(out.record.data(), out.record.size()));
  return out;
}

}  // namespace ortavo::platform
