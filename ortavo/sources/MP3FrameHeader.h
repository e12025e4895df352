#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/MpegHeader.h"
#include "formats/XingHeader.h"

// MPEG audio frame headers and the "Xing" header that VBR encoders store
// inside the first frame.
// Everything here is pure computation on bytes; file access belongs to StreamMP3.
namespace ortavo::sources {

// The header decoder is the platform's, shared with the encoders and the
// frame sync; the names here are those the MP3 source has always used.
using MP3FrameHeader = formats::MpegHeader;
using formats::kChannelModeSingle;
using formats::kFrameHeaderSize;
using formats::kLayerBitsI;
using formats::kLayerBitsII;
using formats::kLayerBitsIII;
using formats::kVersionMpeg1;
using formats::kVersionMpeg2;
using formats::kVersionMpeg25;
using formats::kVersionReserved;

// "Xing" flags: which optional fields follow the flags word.
inline constexpr int32_t kXingFrames = formats::kXingHasFrames;
inline constexpr int32_t kXingBytes = formats::kXingHasBytes;
inline constexpr int32_t kXingTOC = formats::kXingHasToc;
inline constexpr std::size_t kXingTOCSize = formats::kXingTocEntries;

// The "Xing" header of a first frame; all zero when none was found.
struct XingHeader {
  bool Found = false;
  int32_t Flags = 0;
  int32_t Frames = 0;  // frames in the file (flag 1)
  int32_t Bytes = 0;   // bytes in the file (flag 2)
  std::array<uint8_t, kXingTOCSize> TOC{};  // seek table, 0..255 (flag 4)
};

using formats::ChannelCount;
using formats::FrameBitrate;
using formats::FrameLength;
using formats::FrameSampleRate;
using formats::IsValidHeader;
using formats::LayerNumber;
using formats::ParseHeader;
using formats::SamplesPerFrame;

// `n` with its four bytes in reverse order. The "Xing" reader now reads its
// big-endian fields through ByteReader; this is kept as part of the frame
// header module's published interface, for code written against it.
uint32_t SwapBytes32(uint32_t n);

// Finds the first "Xing" mark in a frame's `size` bytes and decodes the fields
// its flags announce. Announced fields that run past the bytes read the
// missing bytes as zero, as a frame read past the end of a file does.
XingHeader ReadXingHeader(const uint8_t* frame, std::size_t size);

}  // namespace ortavo::sources
