#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/AudioCodecs.h"
#include "platform/WaveFormat.h"

// The format records the converter accepts, parsed from their bytes into the
// layout it works with. Pure: no file, no codec, no state; a record is taken
// whole or refused with a readable reason.
namespace ortavo::convert {

inline constexpr int kMaxChannels = 32;
inline constexpr uint32_t kMaxRate = 768000;

enum class SourceKind { Pcm, Float, ALaw, MuLaw, ImaAdpcm, MsAdpcm, Gsm610, Mpeg };

struct SourceLayout {
  SourceKind kind = SourceKind::Pcm;
  int channels = 0;
  uint32_t rate = 0;
  std::size_t blockAlign = 0;       // bytes of one frame, or of one ADPCM or GSM block
  std::size_t containerBytes = 0;   // PCM and float: bytes per sample
  std::size_t framesPerBlock = 1;   // ADPCM, GSM: frames of one full block
  std::vector<MsAdpcmCoefficient> coefficients;
  uint32_t mpegMinBytesPerSec = 0;  // MPEG: the lowest bit rate the stream can have
  uint32_t channelMask = 0;         // WAVE_FORMAT_EXTENSIBLE speakers; 0 when not stated
};

struct DestinationLayout {
  int channels = 0;
  uint32_t rate = 0;
  std::size_t sampleBytes = 0;
  std::size_t blockAlign = 0;
};

// `data` is the whole record (platform::WAVEFORMATEX and its cbSize extra bytes) of
// `size` bytes; std::nullopt with `why` set for a format that is unknown,
// malformed or out of range.
std::optional<SourceLayout> ParseSourceFormat(const uint8_t* data, std::size_t size, std::string& why);
// The converter writes integer PCM of 8, 16, 24 or 32 bits only.
std::optional<DestinationLayout> ParseDestinationFormat(const platform::WAVEFORMATEX& f, std::string& why);

}  // namespace ortavo::convert
