#pragma once

#include <cstdint>

namespace ortavo::pcm {

// Receives each converted chunk of 16-bit samples before any of it is handed
// out; it may change them in place.
class IDSPCallback {
 public:
  virtual ~IDSPCallback() = default;
  // intSamples: interleaved samples; datalength: valid bytes (not samples).
  virtual void Samples(int16_t* intSamples, int32_t datalength, int16_t channels) = 0;
};

}  // namespace ortavo::pcm
