#include "convert/AudioCodecs.h"

#include <algorithm>
#include <array>

#include "platform/ByteReader.h"

namespace ortavo::convert {

using platform::ByteReader;

namespace {

// IMA ADPCM step sizes and index changes (IMA Digital Audio Focus and
// Technical Working Groups, "Recommended Practices", 1992).
constexpr std::array<int32_t, 89> kImaStepSizes = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<int32_t, 16> kImaIndexChanges = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                      -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int32_t kImaMaxIndex = 88;

// Microsoft ADPCM step adaptation, in 1/256 units.
constexpr std::array<int32_t, 16> kMsAdaptation = {230, 230, 230, 230, 307, 409, 512, 614,
                                                   768, 614, 512, 409, 307, 230, 230, 230};
constexpr int32_t kMsMinDelta = 16;
// Far above anything a real encoder reaches; keeps hostile blocks from
// overflowing the step arithmetic.
constexpr int32_t kMsMaxDelta = 0x7FFFFFFF / 1024;

int16_t Clamp16(int64_t v) {
  return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// The frame counts below keep every read inside the block; a read that
// still missed would give silence rather than bytes beyond it.
int16_t S16At(const ByteReader& block, std::size_t offset) {
  return static_cast<int16_t>(block.U16LEAt(offset).value_or(0));
}
uint8_t U8At(const ByteReader& block, std::size_t offset) { return block.U8At(offset).value_or(0); }

struct ImaChannel {
  int32_t predictor = 0;
  int32_t index = 0;

  int16_t Decode(uint8_t nibble) {
    const int32_t step = kImaStepSizes[static_cast<std::size_t>(index)];
    int32_t diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    predictor = Clamp16(static_cast<int64_t>(predictor) + ((nibble & 8) ? -diff : diff));
    index = std::clamp(index + kImaIndexChanges[nibble], 0, kImaMaxIndex);
    return static_cast<int16_t>(predictor);
  }
};

}  // namespace

int16_t ALawToLinear(uint8_t code) {
  // ITU-T G.711: even bits inverted, sign bit set for positive values.
  const uint8_t a = code ^ 0x55;
  int32_t t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  t += (seg == 0) ? 8 : 0x108;
  if (seg > 1) t <<= seg - 1;
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t MuLawToLinear(uint8_t code) {
  // ITU-T G.711: all bits inverted, bias 0x84.
  const uint8_t u = static_cast<uint8_t>(~code);
  int32_t t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

std::size_t ImaAdpcmFramesIn(std::size_t bytes, int channels) {
  const std::size_t header = 4 * static_cast<std::size_t>(channels);
  if (bytes < header) return 0;
  // Each further group of 4 bytes per channel carries 8 frames.
  return 1 + (bytes - header) / header * 8;
}

void DecodeImaAdpcmBlock(const uint8_t* block, std::size_t bytes, int channels,
                         std::size_t frames, int16_t* out) {
  const std::size_t ch = static_cast<std::size_t>(channels);
  frames = std::min(frames, ImaAdpcmFramesIn(bytes, channels));
  if (frames == 0) return;
  const ByteReader bytesIn(block, bytes);
  std::vector<ImaChannel> state(ch);
  for (std::size_t c = 0; c < ch; ++c) {
    const std::size_t h = 4 * c;
    state[c].predictor = S16At(bytesIn, h);
    // An index out of range restarts at the smallest step, as sox does.
    const uint8_t index = U8At(bytesIn, h + 2);
    state[c].index = index <= kImaMaxIndex ? index : 0;
    out[c] = static_cast<int16_t>(state[c].predictor);
  }
  // After the headers: per group, 4 bytes of channel 0, 4 of channel 1, ...;
  // each byte holds two frames, low nibble first.
  const std::size_t data = 4 * ch;
  const std::size_t groups = (frames - 1 + 7) / 8;
  for (std::size_t g = 0; g < groups; ++g) {
    for (std::size_t c = 0; c < ch; ++c) {
      const std::size_t p = data + (g * ch + c) * 4;
      for (std::size_t k = 0; k < 8; ++k) {
        const std::size_t frame = 1 + g * 8 + k;
        if (frame >= frames) break;
        const uint8_t byte = U8At(bytesIn, p + k / 2);
        const uint8_t nibble = (k & 1) ? (byte >> 4) : (byte & 0x0F);
        out[frame * ch + c] = state[c].Decode(nibble);
      }
    }
  }
}

std::size_t MsAdpcmFramesIn(std::size_t bytes, int channels) {
  const std::size_t ch = static_cast<std::size_t>(channels);
  if (bytes < 7 * ch) return 0;
  // Two frames stored whole in the header, then one nibble per sample.
  return 2 + (bytes - 7 * ch) * 2 / ch;
}

void DecodeMsAdpcmBlock(const uint8_t* block, std::size_t bytes, int channels,
                        const std::vector<MsAdpcmCoefficient>& coefficients, std::size_t frames,
                        int16_t* out) {
  const std::size_t ch = static_cast<std::size_t>(channels);
  frames = std::min(frames, MsAdpcmFramesIn(bytes, channels));
  if (frames == 0) return;
  struct State {
    int64_t coef1, coef2, delta, sample1, sample2;
  };
  const ByteReader bytesIn(block, bytes);
  std::vector<State> state(ch);
  // Header: predictor indexes, then deltas, then sample1s, then sample2s,
  // each one entry per channel.
  for (std::size_t c = 0; c < ch; ++c) {
    const uint8_t predictor = U8At(bytesIn, c);
    if (predictor >= coefficients.size()) {
      std::fill(out, out + frames * ch, int16_t{0});
      return;
    }
    state[c].coef1 = coefficients[predictor].Coef1;
    state[c].coef2 = coefficients[predictor].Coef2;
    state[c].delta = S16At(bytesIn, ch + 2 * c);
    state[c].sample1 = S16At(bytesIn, 3 * ch + 2 * c);
    state[c].sample2 = S16At(bytesIn, 5 * ch + 2 * c);
  }
  for (std::size_t c = 0; c < ch; ++c) {
    out[c] = static_cast<int16_t>(state[c].sample2);
    if (frames > 1) out[ch + c] = static_cast<int16_t>(state[c].sample1);
  }
  // Nibbles run through the channels in turn, high nibble first.
  const std::size_t data = 7 * ch;
  const std::size_t samples = (frames - 2) * ch;
  for (std::size_t i = 0; i < samples; ++i) {
    const uint8_t byte = U8At(bytesIn, data + i / 2);
    const uint8_t nibble = (i & 1) ? (byte & 0x0F) : (byte >> 4);
    State& s = state[i % ch];
    const int64_t predicted = (s.sample1 * s.coef1 + s.sample2 * s.coef2) >> 8;
    const int64_t signedNibble = (nibble & 8) ? nibble - 16 : nibble;
    const int16_t sample = Clamp16(predicted + signedNibble * s.delta);
    s.delta = std::clamp<int64_t>((kMsAdaptation[nibble] * s.delta) >> 8, kMsMinDelta, kMsMaxDelta);
    s.sample2 = s.sample1;
    s.sample1 = sample;
    out[2 * ch + i] = sample;
  }
}

}  // namespace ortavo::convert
