#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The MPEG audio frames the encoder library writes, and LAME's Info/Xing
// frame at the head of the file: what a file cut into segments needs in order
// to be put together and described as one. Lengths in bytes, durations in
// sample frames (one value per channel).
namespace ortavo::encoders {

struct MP3Frame {
  size_t length = 0;     // the whole frame, header included
  int kbps = 0;
  int sampleRate = 0;
  uint32_t samples = 0;  // per channel: 1152 for MPEG-1 layer III, 576 for MPEG-2 and 2.5
};

// The layer III frame whose header starts at `data`; nullopt when the bytes
// hold no such header (or only part of one).
std::optional<MP3Frame> ReadMP3Frame(const uint8_t* data, size_t size);

// CRC-16 as LAME's Info frame uses it (polynomial 0x8005 reflected, start 0).
uint16_t InfoCRC16(const uint8_t* data, size_t size, uint16_t crc = 0);

// Everything the Info frame says of the audio frames behind it, gathered as
// they are written: their count, their bytes, their CRC and LAME's table of
// contents, built the way LAME builds it so that a file written in one
// piece is described byte for byte as LAME would describe it.
class InfoFrameTally {
 public:
  void Add(const uint8_t* frame, const MP3Frame& header);
  uint32_t Frames() const { return frames_; }
  uint64_t Bytes() const { return bytes_; }
  uint16_t MusicCRC() const { return crc_; }
  // Entry i: the share of the audio bytes, in 256ths, before i percent of
  // the duration.
  std::array<uint8_t, 100> TableOfContents() const;

 private:
  // LAME samples the running bit-rate sum every `want_` frames into a fixed
  // bag and halves the bag (doubling `want_`) whenever it fills.
  static constexpr size_t kBagSize = 400;
  std::array<int64_t, kBagSize> bag_{};
  size_t pos_ = 0;
  uint32_t want_ = 1;
  uint32_t seen_ = 0;
  int64_t sum_ = 0;
  uint32_t frames_ = 0;
  uint64_t bytes_ = 0;
  uint16_t crc_ = 0;
};

// Rewrites, in LAME's Info frame `frame`, every field that describes the
// whole file (frames, bytes, table of contents, padding, music length, music
// CRC, the tag's own CRC) from `tally` and the padding at the end; the
// fields that describe the settings stay. False when `frame` is no LAME
// Info frame.
bool RewriteInfoFrame(std::vector<uint8_t>& frame, const InfoFrameTally& tally, uint32_t padding);

// The encoder delay LAME's Info frame records (samples before the audio
// proper); nullopt when `frame` is no LAME Info frame.
std::optional<uint32_t> InfoFrameDelay(const std::vector<uint8_t>& frame);

}  // namespace ortavo::encoders
