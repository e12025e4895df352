/*
 * Decodes the four-byte MPEG audio frame header into its bit fields, then uses fixed tables to
 * derive the bit rate, the sample rate, the samples per frame, the frame length and the Layer III
 * side-information layout. ParseHeader comes first, and each other function works on the record it
 * returns. IsValidHeader is the check a caller applies before trusting the derived numbers. Most
 * derived values come out as 0 for reserved bits instead of indexing a table. MainDataBegin runs
 * the chain itself: parse, validate, locate the side information, then read its first bits.
 */
#include "formats/MpegHeader.h"

#include <algorithm>

#include "platform/ByteReader.h"

namespace ortavo::formats {

using platform::ByteReader;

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
// Rows are indexed directly by the two version bits, so the reserved row gives 0 Hz, and
// FrameLength then returns 0.
constexpr std::array<RateRow, 4> kSampleRates{{
    {11025, 12000, 8000},   // MPEG-2.5
    {0, 0, 0},              // reserved
    {22050, 24000, 16000},  // MPEG-2
    {44100, 48000, 32000},  // MPEG-1
}};

constexpr uint8_t kForbiddenBitrate = 15;
constexpr uint8_t kReservedRate = 3;
constexpr std::size_t kCrcBytes = 2;

bool IsMpeg1(const MpegHeader& h) { return h.Version == kVersionMpeg1; }
// Guards the table lookups, since reserved version or layer bits have no row.
bool IsReserved(const MpegHeader& h) { return h.Version == kVersionReserved || h.Layer == 0; }

}  // namespace

MpegHeader ParseHeader(const uint8_t* bytes, std::size_t size, std::size_t start) {
  MpegHeader h;
  // Compares start with size before subtracting, so size - start cannot wrap; any failure returns
  // the default all-zero record.
  if (bytes == nullptr || start > size || size - start < kFrameHeaderSize) return h;
  std::copy_n(bytes + start, kFrameHeaderSize, h.Bytes.begin());
  const uint8_t b1 = h.Bytes[1];
  const uint8_t b2 = h.Bytes[2];
  const uint8_t b3 = h.Bytes[3];
  // Byte 1 holds the last three sync bits, then version, layer and protection; for example, 0xFB
  // gives version 3, layer bits 1 (Layer III) and protection 1.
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

bool IsValidHeader(const MpegHeader& header) {
  // The 11 sync bits are all of byte 0 and the top three of byte 1.
  const bool sync = header.Bytes[0] == 0xFF && (header.Bytes[1] & 0xE0) == 0xE0;
  return sync && header.Version != kVersionReserved && header.Layer != 0 &&
         header.BitrateIndex != kForbiddenBitrate && header.SampleRateIndex != kReservedRate;
}

int32_t FrameBitrate(const MpegHeader& header) {
  if (IsReserved(header) || header.BitrateIndex >= kForbiddenBitrate) return 0;
  const BitrateRow* row = nullptr;
  switch (header.Layer) {
    case kLayerBitsI: row = IsMpeg1(header) ? &kMpeg1LayerI : &kLsfLayerI; break;
    case kLayerBitsII: row = IsMpeg1(header) ? &kMpeg1LayerII : &kLsfLayerIIandIII; break;
    default: row = IsMpeg1(header) ? &kMpeg1LayerIII : &kLsfLayerIIandIII; break;
  }
  // Entry 0 of each row is 0, so a free-format header has no bit rate here, and FrameLength gives
  // 0 for it.
  return (*row)[header.BitrateIndex];
}

int32_t FrameSampleRate(const MpegHeader& header) {
  if (header.SampleRateIndex >= kReservedRate || header.Version > 3) return 0;
  return kSampleRates[header.Version][header.SampleRateIndex];
}

int32_t LayerNumber(const MpegHeader& header) {
  // Layer bits count down: 3 is Layer I, 2 is Layer II and 1 is Layer III.
  return header.Layer == 0 || header.Layer > 3 ? 0 : 4 - header.Layer;
}

int16_t ChannelCount(const MpegHeader& header) {
  return header.ChannelMode == kChannelModeSingle ? 1 : 2;
}

int32_t SamplesPerFrame(const MpegHeader& header) {
  if (IsReserved(header)) return 0;
  switch (header.Layer) {
    case kLayerBitsI: return 384;
    case kLayerBitsII: return 1152;
    default: return IsMpeg1(header) ? 1152 : 576;
  }
}

int32_t FrameLength(const MpegHeader& header) {
  // Widened to 64 bits so the products with 144000 stay in range.
  const int64_t rate = FrameSampleRate(header);
  const int64_t kbps = FrameBitrate(header);
  if (rate == 0 || kbps == 0) return 0;
  const int64_t padding = header.Padding;
  switch (header.Layer) {
    case kLayerBitsI: return static_cast<int32_t>((12000 * kbps / rate + padding) * 4);
    case kLayerBitsII: return static_cast<int32_t>(144000 * kbps / rate + padding);
    default: {
      // For example, MPEG-1 at 128 kbit/s and 44100 Hz gives 144000*128/44100 = 417 after
      // truncation, or 418 with padding.
      const int64_t slotsPerKbps = IsMpeg1(header) ? 144000 : 72000;
      return static_cast<int32_t>(slotsPerKbps * kbps / rate + padding);
    }
  }
}

int32_t MinFreeFormatFrameLength(const MpegHeader& header) {
  if (!IsValidHeader(header)) return 0;
  MpegHeader lowest = header;
  // Index 1 is the lowest non-zero entry of every row; for example, MPEG-2 Layer III at 24000 Hz
  // gives 72000*8/24000 = 24 bytes.
  lowest.BitrateIndex = 1;
  lowest.Padding = 0;
  return FrameLength(lowest);
}

std::size_t SideInfoBytes(const MpegHeader& header) {
  const bool mono = header.ChannelMode == kChannelModeSingle;
  // ISO/IEC 11172-3 §2.4.1.7 and ISO/IEC 13818-3 §2.4.1.7: one granule
  // fewer and shorter fields at the low sampling frequencies.
  if (IsMpeg1(header)) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

std::size_t SideInfoOffset(const MpegHeader& header) {
  // The offset is 6 when the CRC is present and 4 when it is not.
  return kFrameHeaderSize + (header.Protection == 0 ? kCrcBytes : 0);
}

std::optional<uint32_t> MainDataBegin(const uint8_t* frame, std::size_t size) {
  const MpegHeader h = ParseHeader(frame, size, 0);
  if (!IsValidHeader(h) || h.Layer != kLayerBitsIII) return std::nullopt;
  // Reading through ByteReader means a frame too short to hold the side information yields
  // nullopt, not a read past size.
  const ByteReader bytes(frame, size);
  const std::size_t at = SideInfoOffset(h);
  const std::optional<uint8_t> first = bytes.U8At(at);
  const std::optional<uint8_t> second = bytes.U8At(at + 1);
  if (!first || !second) return std::nullopt;
  // Nine bits in MPEG-1, eight at the low sampling frequencies.
  if (IsMpeg1(h)) return static_cast<uint32_t>((*first << 1) | (*second >> 7));
  return *first;
}

}  // namespace ortavo::formats
