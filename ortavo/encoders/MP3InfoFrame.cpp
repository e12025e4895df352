/*
 * Reads layer III frame headers, computes the CRC-16 that LAME's Info frame uses, and keeps a
 * running record of the audio frames as they are written. That record is then used to rewrite the
 * Info frame's whole-file fields. Each frame behind the Info frame goes to InfoFrameTally::Add in
 * file order; RewriteInfoFrame then fills the Info frame from the tally and the end padding.
 * MarkOffset gates both the rewrite and InfoFrameDelay: it insists on the "LAME" version string
 * inside the frame's bounds.
 */
#include "encoders/MP3InfoFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/MpegHeader.h"
#include "formats/XingHeader.h"
#include "platform/ByteReader.h"

namespace ortavo::encoders {

namespace {

using formats::kLameBytesAt;
using formats::kLameDelayPaddingAt;
using formats::kLameFramesAt;
using formats::kLameInfoEnd;
using formats::kLameMusicCRCAt;
using formats::kLameMusicLengthAt;
using formats::kLameTagCRCAt;
using formats::kLameTocAt;
using formats::kLameVersionAt;

// Each entry is the byte's remainder after eight shift steps with 0xA001, the reflected form of
// 0x8005.
std::array<uint16_t, 256> MakeCRCTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

// Writes the low `bytes` bytes of `value`, most significant first: 0x1234 with 4 bytes gives 00 00
// 12 34.
void PutBigEndian(uint8_t* at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// Where the "Xing" or "Info" mark of a LAME Info frame sits: behind the
// header and the side information, whose size depends on version and mode.
std::optional<size_t> MarkOffset(const std::vector<uint8_t>& frame) {
  const platform::ByteReader bytes(frame.data(), frame.size());
  const std::optional<size_t> at = formats::StandardXingMarkOffset(bytes);
  // The whole LAME block must lie inside the frame before any of its fields is read.
  if (!at || !bytes.Has(*at, kLameInfoEnd)) return std::nullopt;
  if (std::memcmp(&frame[*at + kLameVersionAt], "LAME", 4) != 0) return std::nullopt;
  return at;
}

}  // namespace

std::optional<MP3Frame> ReadMP3Frame(const uint8_t* data, size_t size) {
  const formats::MpegHeader h = formats::ParseHeader(data, size, 0);
  if (!formats::IsValidHeader(h) || h.Layer != formats::kLayerBitsIII) return std::nullopt;
  MP3Frame frame;
  frame.kbps = formats::FrameBitrate(h);
  // A free-format header carries no bitrate, so the frame length cannot be derived from it.
  if (frame.kbps <= 0) return std::nullopt;  // free format
  frame.sampleRate = formats::FrameSampleRate(h);
  frame.samples = static_cast<uint32_t>(formats::SamplesPerFrame(h));
  frame.length = static_cast<size_t>(formats::FrameLength(h));
  return frame;
}

uint16_t InfoCRC16(const uint8_t* data, size_t size, uint16_t crc) {
  static const std::array<uint16_t, 256> table = MakeCRCTable();
  // The caller's `crc` is the starting value, so a sum can run across calls, as Add does frame by
  // frame.
  for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
  return crc;
}

void InfoFrameTally::Add(const uint8_t* frame, const MP3Frame& header) {
  ++frames_;
  bytes_ += header.length;
  crc_ = InfoCRC16(frame, header.length, crc_);
  sum_ += header.kbps;
  // A sample is taken only when `want_` frames have passed since the last one.
  if (++seen_ < want_) return;
  if (pos_ < kBagSize) {
    bag_[pos_++] = sum_;
    seen_ = 0;
  }
  // A full bag keeps every second sample and halves `pos_`: with want_ 1, after 400 frames entries
  // 1, 3, …, 399 move to 0..199, pos_ becomes 200 and want_ becomes 2.
  if (pos_ == kBagSize) {
    for (size_t i = 1; i < kBagSize; i += 2) bag_[i / 2] = bag_[i];
    want_ *= 2;
    pos_ /= 2;
  }
}

std::array<uint8_t, 100> InfoFrameTally::TableOfContents() const {
  std::array<uint8_t, 100> toc{};
  // With no samples the table stays all zeros.
  if (pos_ == 0) return toc;
  for (size_t i = 1; i < toc.size(); ++i) {
    // LAME's own arithmetic, float then double, so that the entries match its.
    const float share = static_cast<float>(i) / 100.0f;
    // For pos_ 200 and i 50, index is 100, and the entry is 256 × bag_[100] / sum_, capped at 255.
    size_t index = static_cast<size_t>(std::floor(share * static_cast<float>(pos_)));
    index = std::min(index, pos_ - 1);
    const auto act = static_cast<float>(bag_[index]);
    const auto sum = static_cast<float>(sum_);
    toc[i] = static_cast<uint8_t>(std::min(255, static_cast<int>(256.0 * act / sum)));
  }
  return toc;
}

std::optional<uint32_t> InfoFrameDelay(const std::vector<uint8_t>& frame) {
  const std::optional<size_t> at = MarkOffset(frame);
  if (!at) return std::nullopt;
  const uint8_t* d = &frame[*at + kLameDelayPaddingAt];
  // The delay is the top 12 bits of the three-byte field; the padding is the low 12.
  return (static_cast<uint32_t>(d[0]) << 4) | (d[1] >> 4);
}

bool RewriteInfoFrame(std::vector<uint8_t>& frame, const InfoFrameTally& tally, uint32_t padding) {
  const std::optional<size_t> found = MarkOffset(frame);
  if (!found) return false;
  uint8_t* info = &frame[*found];
  // The tally leaves out the Info frame, so its own size is added here.
  const uint64_t streamBytes = frame.size() + tally.Bytes();
  PutBigEndian(info + kLameFramesAt, tally.Frames(), 4);
  PutBigEndian(info + kLameBytesAt, streamBytes, 4);
  const std::array<uint8_t, 100> toc = tally.TableOfContents();
  std::copy(toc.begin(), toc.end(), info + kLameTocAt);
  // The padding has 12 bits; a longer one (never written by LAME) is cut.
  const uint32_t pad = std::min<uint32_t>(padding, 0xFFF);
  uint8_t* d = info + kLameDelayPaddingAt;
  // The high nibble of d[1] holds the delay's low bits, which must stay.
  d[1] = static_cast<uint8_t>((d[1] & 0xF0) | (pad >> 8));
  d[2] = static_cast<uint8_t>(pad & 0xFF);
  PutBigEndian(info + kLameMusicLengthAt, streamBytes, 4);
  PutBigEndian(info + kLameMusicCRCAt, tally.MusicCRC(), 2);
  const size_t crcAt = *found + kLameTagCRCAt;
  // The tag CRC covers every byte before it, so it is computed last, once all other fields are in
  // place.
  PutBigEndian(&frame[crcAt], InfoCRC16(frame.data(), crcAt), 2);
  return true;
}

}  // namespace ortavo::encoders
