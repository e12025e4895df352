#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ByteReader.h"

// The Windows audio format records as they are stored in files and handed
// between sources, the preparator and the writers: little-endian, packed.
namespace ortavo::platform {

inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;  // Microsoft ADPCM
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
inline constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
inline constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
inline constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
inline constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x0050;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// 18 bytes on disk; cbSize extra bytes may follow in a longer record.
struct WAVEFORMATEX {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};
inline constexpr std::size_t kWaveFormatExSize = 18;

// WAVEFORMATEX with cbSize 12 and the MPEG layer 3 fields: 30 bytes on disk.
struct MPEGLAYER3WAVEFORMAT {
  WAVEFORMATEX wfx;
  uint16_t wID = 0;
  uint32_t fdwFlags = 0;
  uint16_t nBlockSize = 0;
  uint16_t nFramesPerBlock = 0;
  uint16_t nCodecDelay = 0;
};
inline constexpr std::size_t kMpegLayer3WaveFormatSize = 30;

inline uint16_t ReadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t ReadLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void WriteLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Decodes the first 18 bytes of a record; std::nullopt when it is shorter.
std::optional<WAVEFORMATEX> ParseWaveFormat(const ByteReader& record);

// A "fmt " chunk as every reader of the record takes it.
struct FmtChunk {
  // The chunk's bytes, at least 18 and at most what cbSize can describe.
  std::vector<uint8_t> record;
  WAVEFORMATEX format;
};
// cbSize is 16 bits, so no record can describe more than this; bytes beyond
// it mean nothing to any reader and are not worth memory.
inline constexpr std::size_t kMaxFmtChunkBytes = kWaveFormatExSize + 0xFFFF;
// The 16-byte record of old PCM files has no cbSize; anything shorter cannot
// describe a format at all.
inline constexpr std::size_t kMinFmtChunkBytes = 16;
// Parses the data of a "fmt " chunk; std::nullopt when under 16 bytes.
std::optional<FmtChunk> ParseFmtChunk(const ByteReader& chunk);

// Decodes the first 18 bytes at `p`, which the caller knows are there (a null
// `p` gives the all-zero record).
inline WAVEFORMATEX ReadWaveFormat(const uint8_t* p) {
  return ParseWaveFormat(ByteReader(p, kWaveFormatExSize)).value_or(WAVEFORMATEX{});
}

// Encodes into 18 bytes at `p`.
inline void WriteWaveFormat(const WAVEFORMATEX& f, uint8_t* p) {
  WriteLE16(p, f.wFormatTag);
  WriteLE16(p + 2, f.nChannels);
  WriteLE32(p + 4, f.nSamplesPerSec);
  WriteLE32(p + 8, f.nAvgBytesPerSec);
  WriteLE16(p + 12, f.nBlockAlign);
  WriteLE16(p + 14, f.wBitsPerSample);
  WriteLE16(p + 16, f.cbSize);
}

// Encodes into 30 bytes at `p`.
inline void WriteMpegLayer3Format(const MPEGLAYER3WAVEFORMAT& f, uint8_t* p) {
  WriteWaveFormat(f.wfx, p);
  WriteLE16(p + 18, f.wID);
  WriteLE32(p + 20, f.fdwFlags);
  WriteLE16(p + 24, f.nBlockSize);
  WriteLE16(p + 26, f.nFramesPerBlock);
  WriteLE16(p + 28, f.nCodecDelay);
}

}  // namespace ortavo::platform
