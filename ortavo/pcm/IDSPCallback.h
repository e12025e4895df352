#pragma once

#include <cstdint>

namespace ortavo::pcm {

// Receives each converted chunk of 16-bit samples before any of it is handed
// out; it may change them in place. Chunks of other widths (8-bit sources,
// and those kept at more than 16 bits for a WAV writer) do not come here.
class IDSPCallback {
 public:
  virtual ~IDSPCallback() = default;
  // intSamples: interleaved samples; datalength: valid bytes (not samples).
  virtual void Samples(int16_t* intSamples, int32_t datalength, int16_t channels) = 0;
};

}  // namespace ortavo::pcm
