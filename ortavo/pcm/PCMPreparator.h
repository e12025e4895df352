#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/AudioConverter.h"
#include "ortavo/pcm/IDSPCallback.h"
#include "ortavo/sources/ISoundStream.h"
#include "platform/WaveFormat.h"

namespace ortavo::pcm {

// Turns an open source into 8- or 16-bit PCM (32-bit for a source of more
// than 16 bits when the writer keeps them) at the source's own rate and
// channel count (or its stereo downmix when asked), converted 500 ms at a
// time and handed out in blocks of any size. One preparator serves one run.
class PCMPreparator {
 public:
  PCMPreparator() = default;
  PCMPreparator(const PCMPreparator&) = delete;
  PCMPreparator& operator=(const PCMPreparator&) = delete;

  // Chooses the output depth, opens the conversion stream and sizes the
  // buffers. The source and the callback (which may be null) are kept until
  // the preparator ends; the callback is not owned. With StereoDownmix a
  // source of more than two channels comes out as their stereo downmix (for
  // writers that take one or two channels only). With KeepPrecision (a
  // writer that keeps more than 16 bits) a source of more than 16 bits, PCM
  // or float, comes out as 32-bit PCM instead of 16, unless 16 bits are forced.
  bool InitConversion(std::shared_ptr<sources::ISoundStream> stream, IDSPCallback* DSPCallback,
                      const bool& Force16Bit, bool StereoDownmix = false, bool KeepPrecision = false);
  // Fills up to cBytes bytes at pBuffer; fewer only once the source is
  // exhausted or a stop was asked for. False only when InitConversion never
  // succeeded.
  bool GetSamples(uint8_t* pBuffer, int32_t cBytes, int32_t& cBytesReturned);
  // Asked before each chunk of the source is read: true ends GetSamples
  // early with what it has. A block can take the whole source to fill (a
  // source of junk gives no audio), and a stop must not wait for it.
  void StopWhen(std::function<bool()> stop) { Stop_ = std::move(stop); }
  bool EndOfStream() const { return EndOfStream_; }
  bool CloseConverter();
  // Chunks whose conversion failed since InitConversion: their audio is
  // missing from the output, which a caller must not pass off as complete.
  int32_t FailedChunks() const { return FailedChunks_; }
  // Why the last InitConversion failed, in the converter's words; empty
  // when it did not.
  const std::string& FailureCause() const { return ConversionStream_.LastError(); }
  // MPEG sources: the source bytes passed over since InitConversion as
  // undecodable (junk, broken or stray frames), and where the first of them
  // lay, in milliseconds of output (-1 when none). Read before CloseConverter.
  int64_t SkippedBytes() const { return static_cast<int64_t>(ConversionStream_.SkippedBytes()); }
  int64_t FirstSkipMilliseconds() const { return ConversionStream_.FirstSkipMilliseconds(); }
  // Bytes read from the source since InitConversion.
  int64_t SourceBytesRead() const { return SourceBytesRead_; }

  int32_t OutputSamplerate() const { return static_cast<int32_t>(OutputFormat_.nSamplesPerSec); }
  int16_t OutputChannels() const { return static_cast<int16_t>(OutputFormat_.nChannels); }
  int16_t OutputBitsPerSample() const { return static_cast<int16_t>(OutputFormat_.wBitsPerSample); }

 private:
  bool Refill();
  bool ConvertChunk(int32_t n, int32_t m, bool endFlag, int32_t& written);
  void NotifyDSP();
  bool OpenStream();

  platform::WAVEFORMATEX SourceFormat_;
  platform::WAVEFORMATEX OutputFormat_;
  convert::AudioConverter ConversionStream_;
  std::vector<uint8_t> SourceBuffer_;
  std::vector<int16_t> OutputBuffer_;
  int32_t SourceBufferSize_ = 0;
  int32_t OutputBufferSize_ = 0;
  int32_t ReadPosition_ = 0;
  int32_t BytesAvailable_ = 0;
  bool EndOfStream_ = false;
  bool FirstChunk_ = false;
  std::shared_ptr<sources::ISoundStream> Stream_;
  IDSPCallback* DSPCallback_ = nullptr;
  std::function<bool()> Stop_;
  int32_t LeftoverBytes_ = 0;
  int32_t FailedChunks_ = 0;
  int64_t SourceBytesRead_ = 0;
  // After the end flag: whether the converter may still hold output (the
  // last chunk filled the room or left source bytes) that must be drained.
  bool Drained_ = true;

  uint8_t* OutputBytes() { return reinterpret_cast<uint8_t*>(OutputBuffer_.data()); }
};

}  // namespace ortavo::pcm
