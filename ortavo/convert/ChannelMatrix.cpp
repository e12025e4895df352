#include "convert/ChannelMatrix.h"

#include <algorithm>
#include <cmath>

namespace ortavo::convert {

namespace {

// Stereo downmix weights (ITU-R BS.775, as ffmpeg and sox mix): front pair as
// is, centre and surround pairs at -3 dB; speakers in the middle of a pair's
// line (back centre, top centres) and unnamed channels reach both sides at -6 dB.
constexpr double kMinus3dB = 0.7071067811865476;
constexpr double kMinus6dB = 0.5;

// WAVEFORMATEXTENSIBLE dwChannelMask speaker bits (ksmedia.h SPEAKER_*).
enum Speaker : uint32_t {
  kFrontLeft = 0x1,
  kFrontRight = 0x2,
  kFrontCenter = 0x4,
  kLowFrequency = 0x8,
  kBackLeft = 0x10,
  kBackRight = 0x20,
  kFrontLeftOfCenter = 0x40,
  kFrontRightOfCenter = 0x80,
  kBackCenter = 0x100,
  kSideLeft = 0x200,
  kSideRight = 0x400,
  kTopCenter = 0x800,
  kTopFrontLeft = 0x1000,
  kTopFrontCenter = 0x2000,
  kTopFrontRight = 0x4000,
  kTopBackLeft = 0x8000,
  kTopBackCenter = 0x10000,
  kTopBackRight = 0x20000,
};
constexpr int kNamedSpeakers = 18;

struct StereoWeights {
  double left = kMinus6dB;
  double right = kMinus6dB;
};

// Where one speaker goes in a stereo downmix; the LFE is left out, as ffmpeg
// and sox leave it out by default.
StereoWeights WeightsOf(uint32_t speaker) {
  switch (speaker) {
    case kFrontLeft:
    case kFrontLeftOfCenter:
      return {1.0, 0.0};
    case kFrontRight:
    case kFrontRightOfCenter:
      return {0.0, 1.0};
    case kFrontCenter:
      return {kMinus3dB, kMinus3dB};
    case kLowFrequency:
      return {0.0, 0.0};
    case kBackLeft:
    case kSideLeft:
    case kTopFrontLeft:
    case kTopBackLeft:
      return {kMinus3dB, 0.0};
    case kBackRight:
    case kSideRight:
    case kTopFrontRight:
    case kTopBackRight:
      return {0.0, kMinus3dB};
    default:  // back and top centres, unnamed channels
      return {};
  }
}

// The layout a file without a channel mask is taken to have: the usual one
// for its channel count (mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1), else
// the mask's bit order.
uint32_t DefaultChannelMask(int channels) {
  switch (channels) {
    case 1: return kFrontCenter;
    case 2: return kFrontLeft | kFrontRight;
    case 3: return kFrontLeft | kFrontRight | kFrontCenter;
    case 4: return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
    case 5: return kFrontLeft | kFrontRight | kFrontCenter | kBackLeft | kBackRight;
    case 6: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight;
    case 7:
      return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackCenter | kSideLeft | kSideRight;
    case 8:
      return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kSideLeft |
             kSideRight;
    default:
      return static_cast<uint32_t>((uint64_t{1} << std::min(channels, kNamedSpeakers)) - 1);
  }
}

// A channels x 2 downmix, row-major by output (left row, then right row),
// scaled so that neither side's weights add up to more than 1: full scale on
// every input channel at once still cannot clip. Channel i is the speaker of
// the i-th bit set in `mask` (WAV order); channels beyond its bits are unnamed.
std::vector<double> StereoDownmix(int channels, uint32_t mask) {
  if (mask == 0) mask = DefaultChannelMask(channels);
  const auto sc = static_cast<std::size_t>(channels);
  std::vector<double> matrix(2 * sc, 0.0);
  uint32_t remaining = mask;
  for (std::size_t i = 0; i < sc; ++i) {
    const uint32_t speaker = remaining & (~remaining + 1);  // lowest bit left
    remaining &= ~speaker;
    const StereoWeights w = speaker != 0 ? WeightsOf(speaker) : StereoWeights{};
    matrix[i] = w.left;
    matrix[sc + i] = w.right;
  }
  double largest = 1.0;
  for (std::size_t o = 0; o < 2; ++o) {
    double sum = 0;
    for (std::size_t i = 0; i < sc; ++i) sum += matrix[o * sc + i];
    largest = std::max(largest, sum);
  }
  for (double& w : matrix) w /= largest;
  return matrix;
}

}  // namespace

std::vector<double> ChannelMatrix(int sourceChannels, int destinationChannels, uint32_t channelMask) {
  if (destinationChannels == 2) return StereoDownmix(sourceChannels, channelMask);
  const std::size_t sc = static_cast<std::size_t>(sourceChannels);
  const std::size_t dc = static_cast<std::size_t>(destinationChannels);
  std::vector<double> matrix(dc * sc, 0.0);
  if (dc < sc) {
    for (std::size_t i = 0; i < sc; ++i) {
      const std::size_t o = i % dc;
      const std::size_t shared = sc / dc + (o < sc % dc ? 1 : 0);
      matrix[o * sc + i] = 1.0 / static_cast<double>(shared);
    }
  } else {
    for (std::size_t i = 0; i < sc; ++i) matrix[i * sc + i] = 1.0;
  }
  return matrix;
}

void MixFrames(const std::vector<double>& matrix, int sourceChannels, int destinationChannels,
               const int32_t* in, std::size_t frames, int32_t* out) {
  const std::size_t sc = static_cast<std::size_t>(sourceChannels);
  const std::size_t dc = static_cast<std::size_t>(destinationChannels);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t o = 0; o < dc; ++o) {
      double acc = 0;
      for (std::size_t i = 0; i < sc; ++i) acc += matrix[o * sc + i] * in[f * sc + i];
      out[f * dc + o] = static_cast<int32_t>(std::clamp(std::floor(acc + 0.5), -2147483648.0, 2147483647.0));
    }
  }
}

}  // namespace ortavo::convert
