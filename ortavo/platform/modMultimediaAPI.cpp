#include "platform/modMultimediaAPI.h"

#include <cmath>

namespace ortavo::platform {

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
