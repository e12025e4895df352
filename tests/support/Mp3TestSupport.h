#pragma once

// Checks shared by the tests of the lame_enc library and of the MP3 writer:
// a frame-header and ID3v2-size reader of their own, and decoding by the
// mpg123 program. The readers re-implement the core's on purpose, as an
// independent oracle: a fault in the core's decoder must not hide itself.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace ortavo::test::mp3 {

// ISO 11172-3 §2.4.2.3 bit rates (kbit/s) of layer III, by bitrate_index.
constexpr std::array<int, 16> kMpeg1Rates = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
constexpr std::array<int, 16> kMpeg2Rates = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1};
constexpr std::array<int, 4> kMpeg1SampleRates = {44100, 48000, 32000, -1};

// Header field "mode".
constexpr int kModeStereo = 0;
constexpr int kModeJointStereo = 1;
constexpr int kModeMono = 3;

struct FrameHeader {
  int sampleRate = 0;
  int bitrate = 0;  // kbit/s
  int mode = 0;
  bool original = false;
  size_t length = 0;  // bytes, header included
};

// Decodes a layer III frame header; nothing for anything else.
inline std::optional<FrameHeader> ParseFrameHeader(const uint8_t* b, size_t size) {
  if (size < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (b[1] >> 3) & 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
  const int layer = (b[1] >> 1) & 3;    // 1: layer III
  const int rateIndex = b[2] >> 4;
  const int srIndex = (b[2] >> 2) & 3;
  if (version == 1 || layer != 1 || srIndex == 3) return std::nullopt;
  FrameHeader h;
  const int divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
  h.sampleRate = kMpeg1SampleRates[static_cast<size_t>(srIndex)] / divisor;
  h.bitrate = (version == 3 ? kMpeg1Rates : kMpeg2Rates)[static_cast<size_t>(rateIndex)];
  if (h.bitrate <= 0) return std::nullopt;
  h.mode = b[3] >> 6;
  h.original = (b[3] & 0x04) != 0;
  const int padding = (b[2] >> 1) & 1;
  const int slotsPerKbit = version == 3 ? 144000 : 72000;
  h.length = static_cast<size_t>(slotsPerKbit * h.bitrate / h.sampleRate + padding);
  return h;
}

// Bytes taken by an ID3v2 tag at the start (header, syncsafe body, footer).
inline size_t ID3v2Span(const std::vector<uint8_t>& file) {
  if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) return 0;
  size_t size = 0;
  for (size_t i = 6; i < 10; ++i) size = (size << 7) | (file[i] & 0x7F);
  return 10 + size + ((file[5] & 0x10) ? 10 : 0);
}

// The MP3 frames of a file: what lies between an ID3v2 tag at the start and
// an ID3v1 tag at the end.
inline std::vector<uint8_t> AudioFrames(const std::vector<uint8_t>& file) {
  size_t begin = ID3v2Span(file);
  size_t end = file.size();
  if (end - begin >= 128 && std::memcmp(&file[end - 128], "TAG", 3) == 0) end -= 128;
  if (begin > end) return {};
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(begin),
                              file.begin() + static_cast<std::ptrdiff_t>(end));
}

// The headers of the first `count` frames of the audio.
inline std::vector<FrameHeader> LeadingFrames(const std::vector<uint8_t>& audio, size_t count) {
  std::vector<FrameHeader> frames;
  size_t at = 0;
  while (frames.size() < count && at < audio.size()) {
    auto h = ParseFrameHeader(audio.data() + at, audio.size() - at);
    if (!h) break;
    frames.push_back(*h);
    at += h->length;
  }
  return frames;
}

struct Decoded {
  std::vector<int16_t> samples;  // interleaved, as mpg123 gives them
  std::string errors;            // mpg123's complaints, empty when none
};

// Decodes the file with mpg123, which trims the encoder delay and padding
// named in LAME's header (gapless decoding).
inline Decoded DecodeWithMpg123(const std::string& path) {
  CommandResult r = Run({"mpg123", "-q", "-s", path});
  Decoded d;
  d.samples.resize(r.out.size() / 2);
  std::memcpy(d.samples.data(), r.out.data(), d.samples.size() * 2);
  d.errors = r.err;
  if (r.exitCode != 0) d.errors += "exit code " + std::to_string(r.exitCode);
  return d;
}

struct LevelFit {
  double gain = 0;   // decoded level against the reference
  double snrDb = 0;  // reference power against what the gain leaves unexplained
};

// Fits `decoded` to `reference` at the alignment (within +-maxLag values) and
// gain that explain it best. The gain is kept apart from the noise: LAME
// lowers the level on purpose at some bit rates (its presets scale the input
// by 0.95 at 128 kbit/s to keep the decoded signal from clipping). Samples of
// any type: 16-bit ones from decoders, full-scale reals for finer widths.
template <typename Sample>
LevelFit FitLevel(const std::vector<Sample>& reference, const std::vector<Sample>& decoded, int maxLag) {
  LevelFit best{0, -1e9};
  const auto decodedAt = [&](size_t i, int lag, double& d) {
    const long j = static_cast<long>(i) + lag;
    if (j < 0 || static_cast<size_t>(j) >= decoded.size()) return false;
    d = static_cast<double>(decoded[static_cast<size_t>(j)]);
    return true;
  };
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double rr = 0, rd = 0, d = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      if (!decodedAt(i, lag, d)) continue;
      const double r = static_cast<double>(reference[i]);
      rr += r * r;
      rd += r * d;
    }
    if (rr <= 0) continue;
    const double gain = rd / rr;
    // Summed apart, not as dd - 2 g rd + g^2 rr: that difference of large
    // sums loses the noise of a close match (beyond some 110 dB) to rounding.
    double noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
      if (!decodedAt(i, lag, d)) continue;
      const double e = d - gain * static_cast<double>(reference[i]);
      noise += e * e;
    }
    const double snr = 10.0 * std::log10(gain * gain * rr / std::max(noise, rr * 1e-30));
    if (snr > best.snrDb) best = {gain, snr};
  }
  return best;
}

// Whether LAME's header frame ("Xing" or "Info") leads the audio.
inline bool HasLameHeader(const std::vector<uint8_t>& audio) {
  const auto first = ParseFrameHeader(audio.data(), audio.size());
  if (!first) return false;
  const std::string frame(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(std::min(first->length, audio.size())));
  return frame.find("Xing") != std::string::npos || frame.find("Info") != std::string::npos;
}

// Deterministic stand-in for music: three tones under a slow swell, with a
// little noise, the channels a little apart so that joint stereo has work.
inline std::vector<int16_t> Music(int sampleRate, int channels, int frames) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * static_cast<size_t>(channels));
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sampleRate;
    const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 0.7 * t);
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (static_cast<double>(noise >> 16) / 65536.0 - 0.5) * 0.05;
      const double v = swell * (0.3 * std::sin(2.0 * M_PI * (220.0 + 3.0 * c) * t) +
                                0.15 * std::sin(2.0 * M_PI * 1375.0 * t) +
                                0.08 * std::sin(2.0 * M_PI * (5200.0 - 40.0 * c) * t)) +
                       hiss;
      pcm[static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          static_cast<int16_t>(std::lrint(v * 32767.0));
    }
  }
  return pcm;
}

// The frames behind the first of `audio`: what follows LAME's header frame.
inline std::vector<uint8_t> FramesAfterFirst(const std::vector<uint8_t>& audio) {
  const auto first = ParseFrameHeader(audio.data(), audio.size());
  if (!first || first->length > audio.size()) return {};
  return std::vector<uint8_t>(audio.begin() + static_cast<std::ptrdiff_t>(first->length), audio.end());
}

inline std::vector<uint8_t> AsBytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

}  // namespace ortavo::test::mp3
