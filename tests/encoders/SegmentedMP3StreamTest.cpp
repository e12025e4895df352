#include "encoders/SegmentedMP3Stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "Mp3TestSupport.h"
#include "TestSupport.h"
#include "encoders/EncoderMP3.h"
#include "encoders/MP3InfoFrame.h"

// A file encoded on several streams against the same file encoded on one:
// same length for every decoder, same sound, an Info frame true to the
// whole file. Checked with mpg123, ffmpeg, ffprobe, mutagen and mp3val.
namespace ortavo::encoders {
namespace {

using test::FileSizeLimit;
using test::ReadFileBytes;
using test::TempDir;
namespace mp3 = test::mp3;

struct Settings {
  bool vbr = false;
  int32_t bitrate = 128;
  int32_t quality = 2;
};

int32_t Encode(const std::string& path, const Settings& s, int threads, int rate, int16_t channels,
               const std::vector<int16_t>& pcm) {
  EncoderMP3 encoder;
  encoder.VBR(s.vbr);
  encoder.Bitrate(s.bitrate);
  encoder.VBRMaxBitrate(320);
  encoder.VBRQuality(s.quality);
  encoder.Threads(threads);
  int32_t block = 0;
  int32_t status = encoder.Init(path, rate, channels, 16, block);
  if (status != kEncoderOK) return status;
  const std::vector<uint8_t> bytes = mp3::AsBytes(pcm);
  // The control's blocks, and an odd one first so that values straddle calls.
  size_t at = 0;
  for (size_t size = 1001; at < bytes.size() && status == kEncoderOK; size = static_cast<size_t>(block)) {
    const size_t count = std::min(bytes.size() - at, size);
    status = encoder.Encode(bytes.data() + at, static_cast<int32_t>(count));
    at += count;
  }
  const int32_t finished = encoder.DeInit();
  return status != kEncoderOK ? status : finished;
}

std::vector<int16_t> DecodeWithFfmpeg(const std::string& path) {
  const test::CommandResult r = test::Run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
  std::vector<int16_t> samples(r.out.size() / 2);
  std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
  return samples;
}

double FfprobeDuration(const std::string& path) {
  const test::CommandResult r = test::Run(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path});
  return std::stod(r.out);
}

double MutagenLength(const std::string& path) {
  const test::CommandResult r =
      test::Run({test::kPython, "-c", "import sys, mutagen.mp3; print(mutagen.mp3.MP3(sys.argv[1]).info.length)", path});
  return std::stod(r.out);
}

// SNR of `decoded` against `reference` per window of `window` values, at the
// gain and alignment fitted over the whole file.
std::vector<double> WindowSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                              double gain, size_t window) {
  std::vector<double> snr;
  for (size_t at = 0; at + window <= std::min(reference.size(), decoded.size()); at += window) {
    double signal = 0, noise = 0;
    for (size_t i = at; i < at + window; ++i) {
      const double r = gain * reference[i];
      signal += r * r;
      noise += (decoded[i] - r) * (decoded[i] - r);
    }
    snr.push_back(10.0 * std::log10(std::max(signal, 1e-9) / std::max(noise, 1e-9)));
  }
  return snr;
}

struct InfoFields {
  uint32_t frames = 0;
  uint32_t bytes = 0;
  std::vector<uint8_t> toc;
};

InfoFields ReadInfo(const std::vector<uint8_t>& audio) {
  const auto header = mp3::LeadingFrames(audio, 1);
  const std::string frame(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(header.at(0).length));
  size_t at = frame.find("Xing");
  if (at == std::string::npos) at = frame.find("Info");
  InfoFields f;
  const auto u32 = [&](size_t i) {
    return (uint32_t{audio[i]} << 24) | (uint32_t{audio[i + 1]} << 16) | (uint32_t{audio[i + 2]} << 8) | audio[i + 3];
  };
  f.frames = u32(at + 8);
  f.bytes = u32(at + 12);
  f.toc.assign(audio.begin() + static_cast<std::ptrdiff_t>(at + 16), audio.begin() + static_cast<std::ptrdiff_t>(at + 116));
  return f;
}

size_t CountFrames(const std::vector<uint8_t>& audio) { return mp3::LeadingFrames(audio, SIZE_MAX).size(); }

struct Case {
  const char* what;
  Settings settings;
  int16_t channels;
};
const Case kCases[] = {
    {"CBR 128 stereo", {false, 128}, 2},
    {"VBR 2 stereo", {true, 32, 2}, 2},
    {"CBR 96 mono", {false, 96}, 1},
    {"VBR 2 mono", {true, 32, 2}, 1},
};

// 30 s: four segments and a tail, and joins on both threads.
TEST(SegmentedMP3Stream, ParallelFileDecodesAndMeasuresAsTheSerialOne) {
  constexpr int kRate = 44100;
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<int16_t> pcm = mp3::Music(kRate, c.channels, 30 * kRate);
    const std::string serial = dir.File("serial.mp3");
    const std::string parallel = dir.File("parallel.mp3");
    ASSERT_EQ(Encode(serial, c.settings, 1, kRate, c.channels, pcm), kEncoderOK);
    ASSERT_EQ(Encode(parallel, c.settings, 2, kRate, c.channels, pcm), kEncoderOK);
    const std::vector<uint8_t> serialAudio = mp3::AudioFrames(ReadFileBytes(serial));
    const std::vector<uint8_t> parallelAudio = mp3::AudioFrames(ReadFileBytes(parallel));

    // The Info frame speaks for the whole file.
    const InfoFields serialInfo = ReadInfo(serialAudio);
    const InfoFields parallelInfo = ReadInfo(parallelAudio);
    EXPECT_EQ(parallelInfo.frames, serialInfo.frames);
    EXPECT_EQ(parallelInfo.frames + 1, CountFrames(parallelAudio));
    EXPECT_EQ(parallelInfo.bytes, parallelAudio.size());
    if (!c.settings.vbr) {
      // Each stream pads its own frames to hold the mean rate: a join may
      // move one padding byte.
      EXPECT_NEAR(static_cast<double>(parallelAudio.size()), static_cast<double>(serialAudio.size()), 8.0);
      EXPECT_EQ(parallelInfo.toc, serialInfo.toc);
    }

    // Every decoder trims the same delay and padding.
    const mp3::Decoded serialDecoded = mp3::DecodeWithMpg123(serial);
    const mp3::Decoded parallelDecoded = mp3::DecodeWithMpg123(parallel);
    EXPECT_EQ(parallelDecoded.errors, "");
    EXPECT_EQ(serialDecoded.samples.size(), pcm.size());
    EXPECT_EQ(parallelDecoded.samples.size(), pcm.size());
    EXPECT_EQ(DecodeWithFfmpeg(parallel).size(), DecodeWithFfmpeg(serial).size());
    EXPECT_EQ(DecodeWithFfmpeg(parallel).size(), pcm.size());
    EXPECT_DOUBLE_EQ(FfprobeDuration(parallel), FfprobeDuration(serial));
    EXPECT_DOUBLE_EQ(MutagenLength(parallel), MutagenLength(serial));

    // The sound: as good overall, and no stretch near a join noticeably worse.
    const mp3::LevelFit serialFit = mp3::FitLevel(pcm, serialDecoded.samples, 0);
    const mp3::LevelFit parallelFit = mp3::FitLevel(pcm, parallelDecoded.samples, 0);
    EXPECT_NEAR(parallelFit.snrDb, serialFit.snrDb, 0.1);
    const size_t window = 4608 * static_cast<size_t>(c.channels);
    const std::vector<double> serialWindows = WindowSnr(pcm, serialDecoded.samples, serialFit.gain, window);
    const std::vector<double> parallelWindows = WindowSnr(pcm, parallelDecoded.samples, parallelFit.gain, window);
    ASSERT_EQ(parallelWindows.size(), serialWindows.size());
    double worst = 0;
    for (size_t i = 0; i < serialWindows.size(); ++i) worst = std::max(worst, serialWindows[i] - parallelWindows[i]);
    EXPECT_LE(worst, 0.5);

    const test::CommandResult check = test::Run({"mp3val", parallel});
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("ERROR"), std::string::npos) << check.out;
  }
}

// Shorter than one segment and its trailing frames: one stream sees it all,
// and the Info frame put together from the frames is LAME's own, byte for byte.
TEST(SegmentedMP3Stream, FileOfOneSegmentIsTheSerialFile) {
  constexpr int kRate = 44100;
  TempDir dir;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<int16_t> pcm = mp3::Music(kRate, c.channels, 5 * kRate);
    ASSERT_EQ(Encode(dir.File("serial.mp3"), c.settings, 1, kRate, c.channels, pcm), kEncoderOK);
    ASSERT_EQ(Encode(dir.File("parallel.mp3"), c.settings, 3, kRate, c.channels, pcm), kEncoderOK);
    EXPECT_TRUE(ReadFileBytes(dir.File("serial.mp3")) == ReadFileBytes(dir.File("parallel.mp3")));
  }
}

// Settings under which the library resamples take one stream: the file is
// the serial one.
TEST(SegmentedMP3Stream, ResampledOutputStaysOnOneStream) {
  TempDir dir;
  const std::vector<int16_t> pcm = mp3::Music(44100, 2, 20 * 44100);
  ASSERT_EQ(Encode(dir.File("serial.mp3"), {false, 32}, 1, 44100, 2, pcm), kEncoderOK);
  ASSERT_EQ(Encode(dir.File("parallel.mp3"), {false, 32}, 2, 44100, 2, pcm), kEncoderOK);
  EXPECT_TRUE(ReadFileBytes(dir.File("serial.mp3")) == ReadFileBytes(dir.File("parallel.mp3")));
}

TEST(SegmentedMP3Stream, FailedWritesAreReported) {
  TempDir dir;
  const std::vector<int16_t> pcm = mp3::Music(44100, 2, 30 * 44100);
  {
    FileSizeLimit limit(100000);
    EXPECT_EQ(Encode(dir.File("x.mp3"), {false, 128}, 2, 44100, 2, pcm), kEncoderWriteFailed);
  }
  EXPECT_LE(std::filesystem::file_size(dir.File("x.mp3")), 100000u);
}

TEST(SegmentedMP3Stream, FrameHeadersReadAsTheStandardSays) {
  const struct {
    std::array<uint8_t, 4> header;
    size_t length;
    int kbps;
    int rate;
    uint32_t samples;
  } cases[] = {
      {{0xFF, 0xFB, 0x90, 0x64}, 417, 128, 44100, 1152},  // MPEG-1, 128 kbit/s, 44.1 kHz
      {{0xFF, 0xFB, 0x92, 0x64}, 418, 128, 44100, 1152},  // the same, padded
      {{0xFF, 0xF3, 0x88, 0xC4}, 288, 64, 16000, 576},    // MPEG-2, 64 kbit/s, 16 kHz
      {{0xFF, 0xE3, 0x18, 0xC4}, 72, 8, 8000, 576},      // MPEG-2.5, 8 kbit/s, 8 kHz
  };
  for (const auto& c : cases) {
    const std::optional<MP3Frame> frame = ReadMP3Frame(c.header.data(), c.header.size());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->length, c.length);
    EXPECT_EQ(frame->kbps, c.kbps);
    EXPECT_EQ(frame->sampleRate, c.rate);
    EXPECT_EQ(frame->samples, c.samples);
  }
  const uint8_t layerII[] = {0xFF, 0xFD, 0x90, 0x64};
  const uint8_t freeFormat[] = {0xFF, 0xFB, 0x00, 0x64};
  const uint8_t badRate[] = {0xFF, 0xFB, 0x9C, 0x64};
  EXPECT_FALSE(ReadMP3Frame(layerII, 4));
  EXPECT_FALSE(ReadMP3Frame(freeFormat, 4));
  EXPECT_FALSE(ReadMP3Frame(badRate, 4));
  EXPECT_FALSE(ReadMP3Frame(layerII, 3));
}

}  // namespace
}  // namespace ortavo::encoders
