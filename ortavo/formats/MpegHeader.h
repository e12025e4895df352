#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// MPEG audio frame headers (ISO/IEC 11172-3 §2.4.1.3, ISO/IEC 13818-3 §2.4.1.3)
// and the start of a Layer III frame's side information: the one decoder of
// them that the sources, the encoders and the frame sync share. Pure
// computation on bytes.
namespace ortavo::formats {

// The four header bytes as read and the fields decoded from them, one byte each.
struct MpegHeader {
  std::array<uint8_t, 4> Bytes{};
  uint8_t Version = 0;          // 0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1
  uint8_t Layer = 0;            // 0 reserved, 1 Layer III, 2 Layer II, 3 Layer I
  uint8_t Protection = 0;       // 0: a 16-bit CRC follows the header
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

// Decodes the four bytes at `start` of the `size` bytes at `bytes`. Fewer than
// four bytes there give the all-zero record, which is never a valid header.
MpegHeader ParseHeader(const uint8_t* bytes, std::size_t size, std::size_t start);

// Frame sync complete and no reserved version, layer, bit-rate or sample-rate
// index. Free format (bit-rate index 0) passes.
bool IsValidHeader(const MpegHeader& header);

// kbit/s; 0 for free format and for anything reserved.
int32_t FrameBitrate(const MpegHeader& header);
// Hz; 0 for a reserved index or version.
int32_t FrameSampleRate(const MpegHeader& header);
// 1, 2 or 3; 0 for the reserved layer bits.
int32_t LayerNumber(const MpegHeader& header);
int16_t ChannelCount(const MpegHeader& header);
int32_t SamplesPerFrame(const MpegHeader& header);
// Bytes in the frame, padding included; 0 when bit rate or sample rate is 0.
int32_t FrameLength(const MpegHeader& header);
// The fewest bytes a free-format frame of this header's version, layer and
// sample rate can hold: its length at the lowest bit rate of the table (24
// bytes at the least, more than a header, its CRC and the side information
// take). Frames measured shorter are junk repeating a header pattern, which
// no decoder takes; 0 for an invalid header.
int32_t MinFreeFormatFrameLength(const MpegHeader& header);

// The bytes of Layer III side information behind the header (and its CRC)
// in a frame of this version and channel mode.
std::size_t SideInfoBytes(const MpegHeader& header);
// Where a Layer III frame's side information starts: behind the header and
// the CRC that a clear protection bit announces.
std::size_t SideInfoOffset(const MpegHeader& header);
// Layer III main_data_begin (ISO/IEC 11172-3 §2.4.1.7): how many bytes before
// this frame's header its main data starts, in the main data of the frames
// before it. nullopt for the other layers or when the side information lies
// past the `size` bytes of the frame at `frame`.
std::optional<uint32_t> MainDataBegin(const uint8_t* frame, std::size_t size);

}  // namespace ortavo::formats
