#include "platform/MpegFrameSync.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "platform/ByteReader.h"

namespace ortavo::platform {

namespace {

// Header fields (ISO/IEC 11172-3 §2.4.2.3): version in byte 1 bits 4-3
// (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1), layer in bits 2-1 (1 III, 2 II, 3 I),
// bit-rate index in byte 2 bits 7-4, sample-rate index in bits 3-2, padding
// in bit 1, channel mode in byte 3 bits 7-6 (3 single channel).
constexpr int kVersionMpeg1 = 3;
constexpr int kVersionReserved = 1;
constexpr int kLayerII = 2;
constexpr int kLayerI = 3;
constexpr int kFreeFormat = 0;
constexpr int kBadBitrate = 15;
constexpr int kBadRate = 3;
constexpr int kSingleChannel = 3;

// kbit/s by bit-rate index 0-14: MPEG-1 Layers I, II, III (ISO/IEC 11172-3),
// then the low-sampling-frequency rows of ISO/IEC 13818-3, Layer I and
// Layers II and III.
constexpr std::array<std::array<uint16_t, 15>, 5> kBitrates{{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
}};
// Hz by version (MPEG-2.5, reserved, MPEG-2, MPEG-1) and sample-rate index.
constexpr std::array<std::array<uint32_t, 3>, 4> kRates{{
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
}};

struct Header {
  // What a decoder's output depends on: version, layer, sample rate, mono.
  uint32_t format = 0;
  // Bytes of the frame, padding included; 0 for free format.
  std::size_t length = 0;
};

std::optional<Header> ParseHeader(const uint8_t* at, std::size_t available) {
  if (available < 4 || at[0] != 0xFF || (at[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (at[1] >> 3) & 3;
  const int layer = (at[1] >> 1) & 3;
  const int bitrateIndex = at[2] >> 4;
  const int rateIndex = (at[2] >> 2) & 3;
  if (version == kVersionReserved || layer == 0 || bitrateIndex == kBadBitrate || rateIndex == kBadRate) {
    return std::nullopt;
  }
  const int padding = (at[2] >> 1) & 1;
  const bool mono = (at[3] >> 6) == kSingleChannel;
  Header h;
  h.format = static_cast<uint32_t>((version << 5) | (layer << 3) | (rateIndex << 1) | (mono ? 1 : 0));
  if (bitrateIndex == kFreeFormat) return h;
  const bool mpeg1 = version == kVersionMpeg1;
  const std::size_t row = mpeg1 ? static_cast<std::size_t>(kLayerI - layer) : (layer == kLayerI ? 3 : 4);
  const uint64_t bitrate = kBitrates[row][static_cast<std::size_t>(bitrateIndex)] * uint64_t{1000};
  const uint64_t rate = kRates[static_cast<std::size_t>(version)][static_cast<std::size_t>(rateIndex)];
  if (layer == kLayerI) {
    h.length = static_cast<std::size_t>((12 * bitrate / rate + static_cast<uint64_t>(padding)) * 4);
  } else if (layer == kLayerII || mpeg1) {
    h.length = static_cast<std::size_t>(144 * bitrate / rate + static_cast<uint64_t>(padding));
  } else {
    h.length = static_cast<std::size_t>(72 * bitrate / rate + static_cast<uint64_t>(padding));
  }
  return h;
}

// The bytes of a tag that starts at `at`, or 0. Known only for accounting:
// tag bytes are not damage.
uint64_t TagLength(const uint8_t* at, std::size_t available) {
  const ByteReader r(at, available);
  if (available >= 3 && std::memcmp(at, "TAG", 3) == 0) return 128;  // ID3v1
  if (available >= 10 && std::memcmp(at, "ID3", 3) == 0) {
    // ID3v2 §3.1: version 2 to 4, then a 28-bit syncsafe size without the
    // header (and without the footer that flag 0x10 announces).
    const uint8_t major = at[3];
    if (major < 2 || major > 4) return 0;
    uint64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
      if (at[i] & 0x80) return 0;
      size = (size << 7) | at[i];
    }
    return 10 + size + ((at[5] & 0x10) ? 10 : 0);
  }
  if (available >= 32 && std::memcmp(at, "APETAGEX", 8) == 0) {
    // APEv2 header: size (items and footer) at 12, flags at 20, bit 29 set on
    // a header; a footer alone ends a tag whose items lie behind it.
    const uint32_t size = r.U32LEAt(12).value_or(0);
    const uint32_t flags = r.U32LEAt(20).value_or(0);
    return (flags & (1u << 29)) ? 32 + uint64_t{size} : 32;
  }
  return 0;
}

bool StartsTag(const uint8_t* at, std::size_t available) {
  return (available >= 3 && (std::memcmp(at, "TAG", 3) == 0 || std::memcmp(at, "ID3", 3) == 0)) ||
         (available >= 4 && std::memcmp(at, "APET", 4) == 0);
}

}  // namespace

void MpegFrameSync::Reset() {
  buffer_.clear();
  position_ = 0;
  finished_ = false;
  hasFormat_ = false;
  inStep_ = false;
  format_ = 0;
  skipped_ = 0;
  tagLeft_ = 0;
}

void MpegFrameSync::Push(const uint8_t* data, std::size_t bytes) {
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ = 0;
  if (bytes == 0) return;
  buffer_.insert(buffer_.end(), data, data + bytes);
  // Bytes after the end make the stream go on: its tail is judged afresh.
  finished_ = false;
}

void MpegFrameSync::Finish() { finished_ = true; }

void MpegFrameSync::Pass(std::size_t bytes) {
  const uint64_t inTag = std::min<uint64_t>(tagLeft_, bytes);
  tagLeft_ -= inTag;
  skipped_ += bytes - inTag;
  position_ += bytes;
  inStep_ = false;
}

MpegFrameSync::Verdict MpegFrameSync::Judge(const uint8_t* at, std::size_t available,
                                            std::size_t& length) const {
  // How long the frame at `offset` is: from its header, or for free format
  // the distance to the next header of its kind.
  const auto frameLength = [&](std::size_t offset, const Header& h, std::size_t& bytes) {
    if (h.length > 0) {
      bytes = h.length;
      return Verdict::Take;
    }
    const std::size_t room = available - offset;
    const std::size_t last = std::min(room, kMaxFreeFrameBytes + 4);
    for (std::size_t q = 4; q + 4 <= last; ++q) {
      const std::optional<Header> next = ParseHeader(at + offset + q, 4);
      if (next && next->format == h.format && next->length == 0) {
        bytes = q;
        return Verdict::Take;
      }
    }
    if (room < kMaxFreeFrameBytes + 4 && !finished_) return Verdict::NeedMore;
    // The last free-format frame runs to the end of the data.
    if (finished_ && room <= kMaxFreeFrameBytes) {
      bytes = room;
      return Verdict::Take;
    }
    return Verdict::Drop;
  };
  // Whether what lies at `offset` vouches for the frame that ends there.
  const auto confirmed = [&](std::size_t offset) {
    if (offset > available) return finished_ ? Verdict::Drop : Verdict::NeedMore;
    const std::size_t room = available - offset;
    if (room < 4) {
      if (!finished_) return Verdict::NeedMore;
      // A complete frame with at most three stray bytes behind it ends the data.
      return Verdict::Take;
    }
    if (StartsTag(at + offset, room) || ParseHeader(at + offset, room)) return Verdict::Take;
    return Verdict::Drop;
  };

  const std::optional<Header> h = ParseHeader(at, available);
  if (!h) return Verdict::Drop;
  Verdict v = frameLength(0, *h, length);
  if (v != Verdict::Take) return v;
  if (inStep_ && hasFormat_ && h->format == format_) {
    if (length <= available) return Verdict::Take;
    return finished_ ? Verdict::Drop : Verdict::NeedMore;
  }
  if ((v = confirmed(length)) != Verdict::Take) return v;
  if (hasFormat_ && h->format == format_) return Verdict::Take;

  // A new format, or the first: the next frame must have it too and be
  // vouched for in turn. Only a stream's single frame stands alone.
  const std::size_t room = available - length;
  if (room < 4 || StartsTag(at + length, room)) return hasFormat_ ? Verdict::Drop : Verdict::Take;
  const std::optional<Header> second = ParseHeader(at + length, room);
  if (!second || second->format != h->format) return Verdict::Drop;
  std::size_t secondLength = 0;
  if ((v = frameLength(length, *second, secondLength)) != Verdict::Take) return v;
  return confirmed(length + secondLength);
}

bool MpegFrameSync::Next(Frame& frame) {
  for (;;) {
    const std::size_t available = buffer_.size() - position_;
    if (available == 0) return false;
    const uint8_t* at = buffer_.data() + position_;
    if (available < 4) {
      if (!finished_) return false;
      Pass(available);
      continue;
    }
    if (tagLeft_ == 0) tagLeft_ = TagLength(at, available);
    std::size_t length = 0;
    const Verdict v = Judge(at, available, length);
    if (v == Verdict::NeedMore) return false;
    if (v == Verdict::Drop) {
      Pass(1);
      continue;
    }
    const std::optional<Header> h = ParseHeader(at, available);
    hasFormat_ = true;
    inStep_ = true;
    format_ = h->format;
    frame.data = at;
    frame.bytes = length;
    position_ += length;
    tagLeft_ -= std::min<uint64_t>(tagLeft_, length);
    return true;
  }
}

}  // namespace ortavo::platform
