#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/WaveFormat.h"

// The audio format converter that the preparator and the WAV writer drive,
// shaped after the stream calls of the Windows Audio Compression Manager.
//
// API conventions
// - Every length and count that crosses this interface is in bytes: source
//   bytes as stored in the file, destination bytes of interleaved PCM. Frames
//   (one sample of every channel) appear only inside the implementation.
// - The destination is always integer PCM (WAVE_FORMAT_PCM, 8 bits unsigned
//   or 16, 24, 32 bits signed), little-endian, channels interleaved.
// - Calls return an MMRESULT-style status: 0 success, otherwise one of the
//   kAcm* values below; LastError() then holds a readable reason.
// - Convert consumes whole source blocks only (a frame of PCM, an ADPCM or GSM
//   block; MPEG input is consumed byte by byte as it is fed to the decoder,
//   which holds back up to two frames until it has seen what follows them, or
//   the END flag) and never
//   writes past the destination room. Output that does not fit stays inside
//   the stream and comes first in the next call, so a caller that offers too
//   little room loses nothing; calls with the END flag and no new source bytes
//   drain it.
// - Output is deterministic and never dithered or wrapped: float sources are
//   rounded halves away from zero, the resampler (soxr, dither off) rounds to
//   nearest, and narrowing to the destination width rounds halves upwards;
//   all three clip.
namespace ortavo::convert {

inline constexpr int32_t kAcmOK = 0;
inline constexpr int32_t kAcmError = 1;           // MMSYSERR_ERROR: the codec failed
inline constexpr int32_t kAcmInvalidHandle = 5;   // MMSYSERR_INVALHANDLE: no stream open
inline constexpr int32_t kAcmInvalidParam = 11;   // MMSYSERR_INVALPARAM
inline constexpr int32_t kAcmNotPossible = 512;   // ACMERR_NOTPOSSIBLE: formats refused

// acmStreamSize directions.
inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;
inline constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1;
// acmStreamConvert flags.
inline constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4;
inline constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;
inline constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;

// Decodes PCM 8 (unsigned) to 32 bits, IEEE float 32/64, A-law, µ-law, IMA and
// Microsoft ADPCM, GSM 6.10 (libgsm), WAVE_FORMAT_EXTENSIBLE (PCM or float)
// and MPEG Layers I-III;
// changes width, channel count (see ChannelMixing below) and sample rate.
//
// Channel changes: 1 -> N copies the channel; N -> 1 averages all channels;
// M -> 2 (M > 2) is the standard stereo downmix by speaker, the speakers named
// by WAVE_FORMAT_EXTENSIBLE's channel mask or else taken as the usual layout
// for M (5.1: L = FL + 0.7071 (FC + BL), R = FR + 0.7071 (FC + BR), LFE left
// out), scaled so that full scale on every channel cannot clip; any other
// M -> N folds input channel i onto output channel i mod N (averaging what
// lands together) when N < M, and copies the M channels and leaves the others
// silent when N > M.
class AudioConverter {
 public:
  AudioConverter();
  ~AudioConverter();
  AudioConverter(AudioConverter&&) noexcept;
  AudioConverter& operator=(AudioConverter&&) noexcept;
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  // acmStreamOpen: `source` is the whole format record (platform::WAVEFORMATEX and its
  // cbSize extra bytes) of `sourceSize` bytes. kAcmNotPossible for a format
  // that is unknown, malformed or not convertible to `destination`; all
  // buffers are allocated here. Opening an open stream again starts a new
  // stream in the buffers and decoder handles of the old one.
  int32_t Open(const uint8_t* source, std::size_t sourceSize, const platform::WAVEFORMATEX& destination);
  bool IsOpen() const;

  // acmStreamSize with ACM_STREAMSIZEF_DESTINATION: the source bytes (whole
  // blocks, at least one) whose output fits in `destinationBytes`.
  int32_t SizeForDestination(uint32_t destinationBytes, uint32_t& sourceBytes) const;
  // acmStreamSize with ACM_STREAMSIZEF_SOURCE: the most destination bytes that
  // `sourceBytes` can produce in one call.
  int32_t SizeForSource(uint32_t sourceBytes, uint32_t& destinationBytes) const;

  // acmStreamConvert. START begins a new stream (the decoder and the
  // resampler forget the past); END marks the last source bytes, so that a
  // short last block is decoded and the resampler's tail flushed.
  int32_t Convert(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                  uint32_t destinationLength, uint32_t flags, uint32_t& sourceUsed,
                  uint32_t& destinationUsed);

  // MPEG sources: the source bytes passed over since START because they held
  // no frame that could be decoded (junk, broken or stray frames), and where
  // the first of them lay, in milliseconds of output from the stream's
  // start (-1 when none). Damage never fails a conversion.
  uint64_t SkippedBytes() const;
  int64_t FirstSkipMilliseconds() const;

  // acmStreamClose; harmless on a closed stream.
  void Close();

  const std::string& LastError() const { return error_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  std::string error_;
};

}  // namespace ortavo::convert
