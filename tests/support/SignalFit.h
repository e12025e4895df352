#pragma once

// The one measure of how closely decoded or converted audio follows what it
// should be: a signal-to-noise ratio after fitting level and alignment.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ortavo::test {

struct LevelFit {
  double gain = 0;   // decoded level against the reference
  double snrDb = 0;  // reference power against what the gain leaves unexplained
};

// Fits `decoded` to `reference` at the alignment (within +-maxLag values) and
// gain that explain it best. The gain is kept apart from the noise: LAME
// lowers the level on purpose at some bit rates (its presets scale the input
// by 0.95 at 128 kbit/s to keep the decoded signal from clipping). Samples of
// any type: 16-bit ones from decoders, full-scale reals for finer widths or
// an ideal signal.
template <typename Reference, typename Sample>
LevelFit FitLevel(const std::vector<Reference>& reference, const std::vector<Sample>& decoded, int maxLag) {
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

// The fit of interleaved 16-bit audio to the sine it should hold (amplitude
// `amp` of full scale, phase zero at the first frame, on every channel),
// leaving out `skip` frames at each end where a resampler settles.
inline LevelFit FitSine(const std::vector<int16_t>& got, int channels, double freq, int rate, double amp,
                        std::size_t skip) {
  const std::size_t frames = got.size() / static_cast<std::size_t>(channels);
  std::vector<double> ideal;
  std::vector<int16_t> kept;
  for (std::size_t i = skip; i + skip < frames; ++i) {
    const double v = amp * 32767.0 * std::sin(2.0 * M_PI * freq * static_cast<double>(i) / rate);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
      ideal.push_back(v);
      kept.push_back(got[i * static_cast<std::size_t>(channels) + c]);
    }
  }
  return FitLevel(ideal, kept, 0);
}

}  // namespace ortavo::test
