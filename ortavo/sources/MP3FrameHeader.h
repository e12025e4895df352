#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// MPEG audio frame headers (ISO/IEC 11172-3 §2.4.1.3, ISO/IEC 13818-3 §2.4.1.3)
// and the "Xing" header that VBR encoders store inside the first frame.
// Everything here is pure computation on bytes; file access belongs to StreamMP3.
namespace ortavo::sources {

// The four header bytes as read and the fields decoded from them, one byte each.
struct MP3FrameHeader {
  std::array<uint8_t, 4> Bytes{};
  uint8_t Version = 0;          // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  uint8_t Layer = 0;            // 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I
  uint8_t Protection = 0;
  uint8_t BitrateIndex = 0;     // 0 free format, 15 forbidden
  uint8_t SampleRateIndex = 0;  // 3 reserved
  uint8_t Padding = 0;
  uint8_t Private = 0;
  uint8_t ChannelMode = 0;      // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  uint8_t ModeExtension = 0;
  uint8_t Copyright = 0;
  uint8_t Original = 0;
  uint8_t Emphasis = 0;
};

inline constexpr uint8_t kVersionMpeg25 = 0;
inline constexpr uint8_t kVersionReserved = 1;
inline constexpr uint8_t kVersionMpeg2 = 2;
inline constexpr uint8_t kVersionMpeg1 = 3;
inline constexpr uint8_t kLayerBitsIII = 1;
inline constexpr uint8_t kLayerBitsII = 2;
inline constexpr uint8_t kLayerBitsI = 3;
inline constexpr uint8_t kChannelModeSingle = 3;
inline constexpr std::size_t kFrameHeaderSize = 4;

// "Xing" flags: which optional fields follow the flags word.
inline constexpr int32_t kXingFrames = 1;
inline constexpr int32_t kXingBytes = 2;
inline constexpr int32_t kXingTOC = 4;
inline constexpr std::size_t kXingTOCSize = 100;

// The "Xing" header of a first frame; all zero when none was found.
struct XingHeader {
  bool Found = false;
  int32_t Flags = 0;
  int32_t Frames = 0;  // frames in the file (flag 1)
  int32_t Bytes = 0;   // bytes in the file (flag 2)
  std::array<uint8_t, kXingTOCSize> TOC{};  // seek table, 0..255 (flag 4)
};

// Decodes the four bytes at `start` of the `size` bytes at `bytes`. Fewer than
// four bytes there give the all-zero record, which is never a valid header.
MP3FrameHeader ParseHeader(const uint8_t* bytes, std::size_t size, std::size_t start);

// Frame sync complete and no reserved version, layer, bit-rate or sample-rate
// index. Free format (bit-rate index 0) passes.
bool IsValidHeader(const MP3FrameHeader& header);

// kbit/s; 0 for free format and for anything reserved.
int32_t FrameBitrate(const MP3FrameHeader& header);
// Hz; 0 for a reserved index or version.
int32_t FrameSampleRate(const MP3FrameHeader& header);
// 1, 2 or 3; 0 for the reserved layer bits.
int32_t LayerNumber(const MP3FrameHeader& header);
int16_t ChannelCount(const MP3FrameHeader& header);
int32_t SamplesPerFrame(const MP3FrameHeader& header);
// Bytes in the frame, padding included; 0 when bit rate or sample rate is 0.
int32_t FrameLength(const MP3FrameHeader& header);

uint32_t SwapBytes32(uint32_t n);

// Finds the first "Xing" mark in a frame's `size` bytes and decodes the fields
// its flags announce. Announced fields that run past the bytes read the
// missing bytes as zero, as a frame read past the end of a file does.
XingHeader ReadXingHeader(const uint8_t* frame, std::size_t size);

}  // namespace ortavo::sources
