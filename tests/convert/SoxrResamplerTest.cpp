/*
 * Tests SoxrResampler through Resample, which feeds the input in pieces of a given frame count,
 * appends every block handed to the callback, and ends with a null, zero-frame call for the tail.
 * The tests compare the outputs of whole and cut input, of a cleared stream and of reopened ones.
 */
#include "convert/SoxrResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace ortavo::convert {
namespace {

std::vector<int32_t> Resample(SoxrResampler& r, const std::vector<int32_t>& in, std::size_t piece) {
  std::vector<int32_t> out;
  const auto keep = [&out](const int32_t* block, std::size_t frames) { out.insert(out.end(), block, block + frames); };
  for (std::size_t at = 0; at < in.size(); at += piece) {
    EXPECT_TRUE(r.Process(in.data() + at, std::min(piece, in.size() - at), keep)) << r.LastError();
  }
  EXPECT_TRUE(r.Process(nullptr, 0, keep)) << r.LastError();  // the tail
  return out;
}

std::vector<int32_t> Sine(std::size_t frames) {
  std::vector<int32_t> s(frames);
  // An amplitude of 1e9 stays inside int32; a step of 0.05 rad gives a period of about 126 frames.
  for (std::size_t i = 0; i < frames; ++i) s[i] = static_cast<int32_t>(1e9 * std::sin(i * 0.05));
  return s;
}

// 1 s at 8 kHz becomes 1 s at 11.025 kHz, whatever the pieces it arrives in.
TEST(SoxrResampler, OutputLengthFollowsTheRatioAndNotThePieces) {
  const std::vector<int32_t> in = Sine(8000);
  SoxrResampler whole;
  ASSERT_TRUE(whole.Open(8000, 11025, 1, 256)) << whole.LastError();
  const std::vector<int32_t> a = Resample(whole, in, in.size());
  // 8000 frames × 11025 / 8000 = 11025 frames, with 2 frames of slack.
  EXPECT_NEAR(static_cast<double>(a.size()), 11025.0, 2.0);
  SoxrResampler pieces;
  ASSERT_TRUE(pieces.Open(8000, 11025, 1, 256));
  // 8000 = 470 × 17 + 10, so the last piece is 10 frames.
  EXPECT_EQ(Resample(pieces, in, 17), a);
}

TEST(SoxrResampler, ClearStartsANewStream) {
  const std::vector<int32_t> in = Sine(4000);
  SoxrResampler r;
  ASSERT_TRUE(r.Open(44100, 48000, 1, 1024));
  const std::vector<int32_t> first = Resample(r, in, 1000);
  r.Clear();
  EXPECT_EQ(Resample(r, in, 1000), first);
}

TEST(SoxrResampler, OpeningAgainStartsANewStreamAtAnyRates) {
  const std::vector<int32_t> in = Sine(4000);
  SoxrResampler fresh;
  ASSERT_TRUE(fresh.Open(44100, 48000, 1, 1024));
  const std::vector<int32_t> up = Resample(fresh, in, 1000);
  ASSERT_TRUE(fresh.Open(48000, 44100, 1, 512));
  const std::vector<int32_t> down = Resample(fresh, in, 1000);

  SoxrResampler r;
  ASSERT_TRUE(r.Open(44100, 48000, 1, 1024));
  // This partial run's output is dropped; reopening must forget its state.
  Resample(r, in, 700);
  // The same rates: the handle is kept and cleared.
  ASSERT_TRUE(r.Open(44100, 48000, 1, 1024));
  EXPECT_EQ(Resample(r, in, 1000), up);
  ASSERT_TRUE(r.Open(48000, 44100, 1, 512));
  EXPECT_EQ(Resample(r, in, 1000), down);
  r.Close();
  EXPECT_FALSE(r.IsOpen());
}

TEST(SoxrResampler, RefusedRatesSayWhy) {
  SoxrResampler r;
  EXPECT_FALSE(r.Open(-1, 48000, 1, 256));
  EXPECT_FALSE(r.IsOpen());
  EXPECT_NE(r.LastError().find("soxr_create"), std::string::npos);
}

}  // namespace
}  // namespace ortavo::convert
