#pragma once

#include <cstdint>

#include "ortavo/sources/StreamTags.h"

namespace ortavo::sources {

// The information side of a source. Units: samplerate in Hz, Bitrate in bits
// per second, position and Duration in milliseconds.
class ISoundInfo {
 public:
  virtual ~ISoundInfo() = default;

  // The source's own list, the same object every time.
  virtual StreamTags& Tags() = 0;
  // True when the preparator must produce 16-bit output whatever it chose.
  virtual bool Force16Bit() const = 0;
  virtual int32_t samplerate() const = 0;
  virtual int16_t channels() const = 0;
  virtual int16_t bitspersample() const = 0;
  virtual int32_t Bitrate() const = 0;
  // Play time up to the file pointer, as the source estimates it.
  virtual int32_t position() = 0;
  virtual int32_t Duration() = 0;
};

}  // namespace ortavo::sources
