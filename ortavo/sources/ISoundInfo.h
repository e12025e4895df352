#pragma once

#include <cstdint>
#include <memory>

#include "ortavo/id3/ID3Frames.h"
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
  // Every frame of the file's tags, carried whole to the tags a run writes
  // (the seven texts of Tags() among them); null when it has none, and for
  // a source that reads no tags.
  virtual std::shared_ptr<const id3::ID3FrameList> TagFrames() const { return nullptr; }
};

}  // namespace ortavo::sources
