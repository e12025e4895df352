#include "sources/MP3FrameHeader.h"

#include <algorithm>
#include <optional>

#include "platform/ByteReader.h"

namespace ortavo::sources {

namespace {

// Bit-rate tables in kbit/s by bit-rate index 0..14 (index 0 is free format).
using BitrateRow = std::array<int32_t, 15>;
// ISO/IEC 11172-3 Table 3-B.7 (MPEG-1).
constexpr BitrateRow kMpeg1LayerI{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448};
constexpr BitrateRow kMpeg1LayerII{0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr BitrateRow kMpeg1LayerIII{0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
// ISO/IEC 13818-3 Table B.1, the low sampling frequencies; MPEG-2.5 uses the same rows.
constexpr BitrateRow kLsfLayerI{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
constexpr BitrateRow kLsfLayerIIandIII{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};

// Sample rates in Hz by sample-rate index 0..2, indexed by version bits.
using RateRow = std::array<int32_t, 3>;
constexpr std::array<RateRow, 4> kSampleRates{{
    {11025, 12000, 8000},   // MPEG-2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
}};

constexpr std::array<char, 4> kXingMark{'X', 'i', 'n', 'g'};

// Four bytes read as a big-endian number; bytes past the end count as zero,
// so a "Xing" header cut short by the end of its frame keeps what it has.
uint32_t BigEndian32OrZeros(const platform::ByteReader& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes.U8At(at + i).value_or(0);
  return value;
}

bool IsMpeg1(const MP3FrameHeader& h) { return h.Version == kVersionMpeg1; }
bool IsReserved(const MP3FrameHeader& h) {
  return h.Version == kVersionReserved || h.Layer == 0;
}

}  // namespace

MP3FrameHeader ParseHeader(const uint8_t* bytes, std::size_t size, std::size_t start) {
  MP3FrameHeader h;
  if (bytes == nullptr || start > size || size - start < kFrameHeaderSize) return h;
  std::copy_n(bytes + start, kFrameHeaderSize, h.Bytes.begin());
  const uint8_t b1 = h.Bytes[1];
  const uint8_t b2 = h.Bytes[2];
  const uint8_t b3 = h.Bytes[3];
  h.Version = (b1 >> 3) & 0x03;
  h.Layer = (b1 >> 1) & 0x03;
  h.Protection = b1 & 0x01;
  h.BitrateIndex = (b2 >> 4) & 0x0F;
  h.SampleRateIndex = (b2 >> 2) & 0x03;
  h.Padding = (b2 >> 1) & 0x01;
  h.Private = b2 & 0x01;
  h.ChannelMode = (b3 >> 6) & 0x03;
  h.ModeExtension = (b3 >> 4) & 0x03;
  h.Copyright = (b3 >> 3) & 0x01;
  h.Original = (b3 >> 2) & 0x01;
  h.Emphasis = b3 & 0x03;
  return h;
}

bool IsValidHeader(const MP3FrameHeader& header) {
  const bool sync = header.Bytes[0] == 0xFF && (header.Bytes[1] & 0xE0) == 0xE0;
  return sync && header.Version != kVersionReserved && header.Layer != 0 &&
         header.BitrateIndex != 15 && header.SampleRateIndex != 3;
}

int32_t FrameBitrate(const MP3FrameHeader& header) {
  if (IsReserved(header) || header.BitrateIndex >= 15) return 0;
  const BitrateRow* row = nullptr;
  switch (header.Layer) {
    case kLayerBitsI: row = IsMpeg1(header) ? &kMpeg1LayerI : &kLsfLayerI; break;
    case kLayerBitsII: row = IsMpeg1(header) ? &kMpeg1LayerII : &kLsfLayerIIandIII; break;
    default: row = IsMpeg1(header) ? &kMpeg1LayerIII : &kLsfLayerIIandIII; break;
  }
  return (*row)[header.BitrateIndex];
}

int32_t FrameSampleRate(const MP3FrameHeader& header) {
  if (header.SampleRateIndex >= 3 || header.Version > 3) return 0;
  return kSampleRates[header.Version][header.SampleRateIndex];
}

int32_t LayerNumber(const MP3FrameHeader& header) {
  return header.Layer == 0 || header.Layer > 3 ? 0 : 4 - header.Layer;
}

int16_t ChannelCount(const MP3FrameHeader& header) {
  return header.ChannelMode == kChannelModeSingle ? 1 : 2;
}

int32_t SamplesPerFrame(const MP3FrameHeader& header) {
  if (IsReserved(header)) return 0;
  switch (header.Layer) {
    case kLayerBitsI: return 384;
    case kLayerBitsII: return 1152;
    default: return IsMpeg1(header) ? 1152 : 576;
  }
}

int32_t FrameLength(const MP3FrameHeader& header) {
  const int64_t rate = FrameSampleRate(header);
  const int64_t kbps = FrameBitrate(header);
  if (rate == 0 || kbps == 0) return 0;
  const int64_t padding = header.Padding;
  switch (header.Layer) {
    case kLayerBitsI: return static_cast<int32_t>((12000 * kbps / rate + padding) * 4);
    case kLayerBitsII: return static_cast<int32_t>(144000 * kbps / rate + padding);
    default: {
      const int64_t slotsPerKbps = IsMpeg1(header) ? 144000 : 72000;
      return static_cast<int32_t>(slotsPerKbps * kbps / rate + padding);
    }
  }
}

uint32_t SwapBytes32(uint32_t n) {
  return ((n & 0x000000FFu) << 24) | ((n & 0x0000FF00u) << 8) | ((n & 0x00FF0000u) >> 8) |
         ((n & 0xFF000000u) >> 24);
}

XingHeader ReadXingHeader(const uint8_t* frame, std::size_t size) {
  XingHeader xing;
  const platform::ByteReader bytes(frame, size);
  const uint8_t* begin = bytes.data();
  const uint8_t* end = begin + bytes.size();
  const uint8_t* mark = std::search(begin, end, kXingMark.begin(), kXingMark.end(),
                                    [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  if (begin == nullptr || mark == end) return xing;

  std::size_t at = static_cast<std::size_t>(mark - begin) + kXingMark.size();
  auto next32 = [&]() {
    const auto value = static_cast<int32_t>(BigEndian32OrZeros(bytes, at));
    at += 4;
    return value;
  };
  xing.Flags = next32();
  if (xing.Flags & kXingFrames) xing.Frames = next32();
  if (xing.Flags & kXingBytes) xing.Bytes = next32();
  if (xing.Flags & kXingTOC) {
    for (std::size_t i = 0; i < kXingTOCSize; ++i) {
      const std::optional<uint8_t> entry = bytes.U8At(at + i);
      if (!entry) break;
      xing.TOC[i] = *entry;
    }
  }
  xing.Found = true;
  return xing;
}

}  // namespace ortavo::sources
