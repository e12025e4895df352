#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ortavo/sources/ISoundInfo.h"

namespace ortavo::sources {

// Source statuses returned by OpenSource, CloseSource, Read and SeekTo.
inline constexpr int32_t kSourceOK = 0;
inline constexpr int32_t kSourceNotOpen = 1;       // cannot open / not of this kind / not open
inline constexpr int32_t kSourceOutOfRange = 3;    // SeekTo value out of range
inline constexpr int32_t kSourceEndOfData = 5;     // Read reached the end of the audio data

// The stream side of a source: raw audio bytes exactly as stored, described
// by the format record at WFXPointer.
class ISoundStream {
 public:
  virtual ~ISoundStream() = default;

  virtual ISoundInfo& Info() = 0;
  // Lower-case extensions without the dot ("wav", "mp3").
  virtual std::vector<std::string> Extensions() const = 0;
  virtual bool EndOfStream() = 0;
  virtual bool Seekable() const = 0;
  // The format record (WAVEFORMATEX and its extra bytes) describing what Read
  // delivers; valid until the next OpenSource or the source's end.
  virtual const uint8_t* WFXPointer() const = 0;
  // How many bytes lie at WFXPointer, so that no reader trusts cbSize alone.
  virtual std::size_t WFXSize() const = 0;

  virtual int32_t OpenSource(const std::string& Source) = 0;
  virtual int32_t CloseSource() = 0;
  virtual int32_t Read(uint8_t* pBuffer, int32_t cBytes, int32_t& cBytesRead) = 0;
  // mode 0: percent 0..100; mode 1: whole seconds 0..Duration/1000.
  virtual int32_t SeekTo(int32_t value, int32_t mode) = 0;
};

}  // namespace ortavo::sources
