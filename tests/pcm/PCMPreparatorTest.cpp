/*
 * Tests how PCMPreparator turns a source's format record and bytes into output PCM, passes 16-bit
 * output to an optional DSP callback in chunks, and hands the result out through GetSamples.
 * FakeSource serves a record and data from memory, optionally in short reads. RecordingDSP logs
 * each chunk it is given and can change the samples in place. Drain pulls output until a short
 * block appears. Some tests check exact bytes and chunk sizes. Others decode fixture files and
 * compare the output with what the sox or mpg123 commands produce from the same file.
 */
#include "pcm/PCMPreparator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/WaveFormat.h"
#include "platform/modMultimediaAPI.h"
#include "sources/StreamMP3.h"
#include "sources/StreamWAV.h"

namespace ortavo::pcm {
namespace {

using platform::WAVEFORMATEX;
using test::DataPath;

// A source over bytes in memory that hands out at most `readLimit` bytes per
// Read, so that reads end in the middle of blocks.
class FakeSource : public sources::ISoundStream, public sources::ISoundInfo {
 public:
  // record is the raw format record that WFXPointer and WFXSize expose, force16 is what Force16Bit
  // reports, and readLimit caps the bytes each Read call may return.
  FakeSource(std::vector<uint8_t> record, std::vector<uint8_t> data, bool force16 = false,
             int32_t readLimit = INT32_MAX)
      : record_(std::move(record)), data_(std::move(data)), force16_(force16), readLimit_(readLimit) {}

  // Counts Read calls, so a test can show that a refused format reads nothing and that a small
  // read limit needs more calls.
  int reads = 0;

  ISoundInfo& Info() override { return *this; }
  std::vector<std::string> Extensions() const override { return {"raw"}; }
  // True once every byte has been handed out; empty data is at its end from the start.
  bool EndOfStream() override { return at_ == data_.size(); }
  bool Seekable() const override { return false; }
  const uint8_t* WFXPointer() const override { return record_.data(); }
  std::size_t WFXSize() const override { return record_.size(); }
  int32_t OpenSource(const std::string&) override { return sources::kSourceOK; }
  int32_t CloseSource() override { return sources::kSourceOK; }
  // Returns the smallest of the request, the limit and what is left, and reports kSourceEndOfData
  // on the call that takes the last byte, together with those bytes. For example, 1000 bytes with
  // limit 333 give reads of 333, 333, 333 and 1, and only the fourth reports the end.
  int32_t Read(uint8_t* pBuffer, int32_t cBytes, int32_t& cBytesRead) override {
    ++reads;
    const std::size_t n = std::min<std::size_t>(
        {static_cast<std::size_t>(cBytes), static_cast<std::size_t>(readLimit_), data_.size() - at_});
    if (n > 0) std::memcpy(pBuffer, data_.data() + at_, n);
    at_ += n;
    cBytesRead = static_cast<int32_t>(n);
    return at_ == data_.size() ? sources::kSourceEndOfData : sources::kSourceOK;
  }
  int32_t SeekTo(int32_t, int32_t) override { return sources::kSourceOK; }

  sources::StreamTags& Tags() override { return tags_; }
  bool Force16Bit() const override { return force16_; }
  // These all report 0, so the output rate, channel count and depth the tests check cannot come
  // from them.
  int32_t samplerate() const override { return 0; }
  int16_t channels() const override { return 0; }
  int16_t bitspersample() const override { return 0; }
  int32_t Bitrate() const override { return 0; }
  int32_t position() override { return 0; }
  int32_t Duration() override { return 0; }

 private:
  std::vector<uint8_t> record_;
  std::vector<uint8_t> data_;
  bool force16_;
  int32_t readLimit_;
  std::size_t at_ = 0;
  sources::StreamTags tags_;
};

class RecordingDSP : public IDSPCallback {
 public:
  // Byte length of each chunk passed to Samples, in call order.
  std::vector<int32_t> lengths;
  int16_t channels = 0;
  bool invert = false;
  void Samples(int16_t* intSamples, int32_t datalength, int16_t nChannels) override {
    lengths.push_back(datalength);
    channels = nChannels;
    if (invert) {
      for (int32_t i = 0; i < datalength / 2; ++i) {
        // -32768 has no positive int16 counterpart, so it is clamped to 32767 instead of
        // overflowing.
        intSamples[i] = static_cast<int16_t>(intSamples[i] == -32768 ? 32767 : -intSamples[i]);
      }
    }
  }
};

// Serialises a WAVEFORMATEX into the kWaveFormatExSize bytes a source exposes as its record.
std::vector<uint8_t> Record(const WAVEFORMATEX& f) {
  std::vector<uint8_t> r(platform::kWaveFormatExSize);
  platform::WriteWaveFormat(f, r.data());
  return r;
}

// Produces frames × channels int16 values of a 440 Hz sine at 0.8 amplitude, copied byte for byte,
// so the result is twice that many bytes.
std::vector<uint8_t> SineBytes(int rate, int channels, int frames) {
  const std::vector<int16_t> s = test::Sine(440, rate, channels, frames, 0.8);
  std::vector<uint8_t> out(s.size() * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// Everything the preparator hands out, in blocks of `block` bytes.
std::vector<uint8_t> Drain(PCMPreparator& p, int32_t block) {
  std::vector<uint8_t> out, buf(static_cast<std::size_t>(block));
  for (;;) {
    // Starts at -1 so a call that leaves the count unset would show up as a bad insert range.
    int32_t got = -1;
    EXPECT_TRUE(p.GetSamples(buf.data(), block, got));
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    // A short block, including one of 0 bytes when the data is an exact multiple of block, ends
    // the drain.
    if (got < block) break;
  }
  return out;
}

TEST(PCMPreparator, Pcm16StereoComesOutUnchangedInHalfSecondChunks) {
  const std::vector<uint8_t> data = SineBytes(44100, 2, 44100 + 1000);
  auto source = std::make_shared<FakeSource>(Record(platform::BuildPCMFormat(44100, 2, 16)), data);
  RecordingDSP dsp;
  PCMPreparator p;
  ASSERT_TRUE(p.InitConversion(source, &dsp, false));
  EXPECT_EQ(p.OutputSamplerate(), 44100);
  EXPECT_EQ(p.OutputChannels(), 2);
  EXPECT_EQ(p.OutputBitsPerSample(), 16);
  EXPECT_EQ(Drain(p, 16384), data);
  EXPECT_TRUE(p.EndOfStream());
  // 500 ms of output per chunk: 88200 bytes, then the rest.
  EXPECT_EQ(dsp.lengths, (std::vector<int32_t>{88200, 88200, 4000}));
  EXPECT_EQ(dsp.channels, 2);
}

TEST(PCMPreparator, EightBitMonoStaysEightBitWithoutDspCalls) {
  std::vector<uint8_t> data(10000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  auto source = std::make_shared<FakeSource>(Record(platform::BuildPCMFormat(8000, 1, 8)), data);
  RecordingDSP dsp;
  PCMPreparator p;
  ASSERT_TRUE(p.InitConversion(source, &dsp, false));
  EXPECT_EQ(p.OutputBitsPerSample(), 8);
  EXPECT_EQ(Drain(p, 3000), data);
  // The callback takes 16-bit samples, so 8-bit output never reaches it.
  EXPECT_TRUE(dsp.lengths.empty());
}

TEST(PCMPreparator, ForcedSixteenBitWidensEightBitSamples) {
  const std::vector<uint8_t> data = {0, 128, 255, 1};
  // 16 bits are forced once by the source's Force16Bit and once by InitConversion's third
  // argument.
  for (const bool sourceForces : {false, true}) {
    auto source = std::make_shared<FakeSource>(Record(platform::BuildPCMFormat(8000, 1, 8)), data,
                                               sourceForces);
    PCMPreparator p;
    ASSERT_TRUE(p.InitConversion(source, nullptr, !sourceForces));
    EXPECT_EQ(p.OutputBitsPerSample(), 16);
    const std::vector<uint8_t> out = Drain(p, 100);
    std::vector<int16_t> samples(out.size() / 2);
    std::memcpy(samples.data(), out.data(), out.size());
    // Each unsigned byte b becomes (b − 128) × 256: 0→−32768, 128→0, 255→32512, 1→−32512.
    EXPECT_EQ(samples, (std::vector<int16_t>{-32768, 0, 32512, -32512}));
  }
}

TEST(PCMPreparator, RefusedFormatLeavesGetSamplesFalseAndCountUntouched) {
  std::vector<uint8_t> record = Record(platform::BuildPCMFormat(8000, 1, 16));
  // Overwrites the low byte of wFormatTag.
  record[0] = 0x31;  // GSM 6.10, which nothing here decodes
  auto source = std::make_shared<FakeSource>(record, std::vector<uint8_t>(100));
  PCMPreparator p;
  EXPECT_FALSE(p.InitConversion(source, nullptr, false));
  uint8_t buf[16];
  int32_t got = 1234;
  EXPECT_FALSE(p.GetSamples(buf, 16, got));
  EXPECT_EQ(got, 1234);
  // A failed InitConversion has not read any source data.
  EXPECT_EQ(source->reads, 0);
}

TEST(PCMPreparator, LargeBlocksFillAcrossRefillsAndDrainedStreamGivesZero) {
  // 20000 mono 16-bit frames make 40000 bytes, and half a second at 8000 Hz is 8000 bytes.
  const std::vector<uint8_t> data = SineBytes(8000, 1, 20000);  // 2.5 chunks of 8000 bytes
  auto source = std::make_shared<FakeSource>(Record(platform::BuildPCMFormat(8000, 1, 16)), data);
  PCMPreparator p;
  ASSERT_TRUE(p.InitConversion(source, nullptr, false));
  std::vector<uint8_t> buf(30000);
  int32_t got = 0;
  ASSERT_TRUE(p.GetSamples(buf.data(), 30000, got));
  // A 30000-byte request is filled from several 8000-byte chunks.
  EXPECT_EQ(got, 30000);
  ASSERT_TRUE(p.GetSamples(buf.data(), 30000, got));
  // Only 40000 − 30000 = 10000 bytes remain.
  EXPECT_EQ(got, 10000);
  // A drained stream keeps returning true with 0 bytes, and it still does so after CloseConverter.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(p.GetSamples(buf.data(), 30000, got));
    EXPECT_EQ(got, 0);
  }
  EXPECT_TRUE(p.CloseConverter());
  EXPECT_TRUE(p.GetSamples(buf.data(), 30000, got));
  EXPECT_EQ(got, 0);
}

TEST(PCMPreparator, DspChangesAreWhatIsHandedOut) {
  const std::vector<uint8_t> data = SineBytes(8000, 1, 100);
  auto source = std::make_shared<FakeSource>(Record(platform::BuildPCMFormat(8000, 1, 16)), data);
  RecordingDSP dsp;
  dsp.invert = true;
  PCMPreparator p;
  ASSERT_TRUE(p.InitConversion(source, &dsp, false));
  // The 100 bytes form one chunk shorter than half a second, so the callback sees all of it before
  // the 64-byte blocks are read.
  const std::vector<uint8_t> out = Drain(p, 64);
  ASSERT_EQ(out.size(), data.size());
  std::vector<int16_t> in(50), got(50);
  std::memcpy(in.data(), data.data(), 100);
  std::memcpy(got.data(), out.data(), 100);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(got[i], -in[i]);
}

std::vector<uint8_t> SoxDecode(const std::string& path, int bits) {
  // -D turns off sox's dither. 8-bit output is unsigned and wider output is signed, and the raw
  // samples go to standard output.
  const test::CommandResult r = test::Run({"sox", "-D", path, "-t", "raw", "-e",
                                           bits == 8 ? "unsigned" : "signed", "-b",
                                           std::to_string(bits), "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return {r.out.begin(), r.out.end()};
}

struct WavCase {
  const char* file;
  int bits;       // the depth the preparator chooses
  int tolerance;  // in steps of that depth
};

// Runs MatchesSox once for each WavCase in the Fixtures list.
class PCMPreparatorAgainstSox : public ::testing::TestWithParam<WavCase> {};

TEST_P(PCMPreparatorAgainstSox, MatchesSox) {
  const std::string path = DataPath(GetParam().file);
  auto source = std::make_shared<sources::StreamWAV>();
  ASSERT_EQ(source->OpenSource(path), sources::kSourceOK);
  PCMPreparator p;
  ASSERT_TRUE(p.InitConversion(source, nullptr, false));
  ASSERT_EQ(p.OutputBitsPerSample(), GetParam().bits);
  const std::vector<uint8_t> got = Drain(p, 16384);
  const std::vector<uint8_t> expected = SoxDecode(path, GetParam().bits);
  // sox may stop at a "fact" length short of the last block's padding.
  ASSERT_GE(got.size(), expected.size());
  // Up to 4096 bytes of block padding beyond sox's length are accepted.
  ASSERT_LE(got.size() - expected.size(), 4096u);
  int worst = 0;
  if (GetParam().bits == 8) {
    // For 8 bits each byte is one sample, and the uint8_t difference is taken as int.
    for (std::size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(got[i] - expected[i]));
  } else {
    for (std::size_t i = 0; i + 1 < expected.size(); i += 2) {
      // Byte pairs are read as little-endian signed 16-bit samples.
      const int a = static_cast<int16_t>(got[i] | (got[i + 1] << 8));
      const int b = static_cast<int16_t>(expected[i] | (expected[i + 1] << 8));
      worst = std::max(worst, std::abs(a - b));
    }
  }
  EXPECT_LE(worst, GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PCMPreparatorAgainstSox,
    ::testing::Values(WavCase{"wav/pcm16_stereo.wav", 16, 0}, WavCase{"wav/pcm8_mono.wav", 8, 0},
                      WavCase{"wav/pcm24_mono.wav", 16, 0}, WavCase{"wav/float32_mono.wav", 16, 0},
                      WavCase{"wav/extensible_3ch.wav", 16, 0}, WavCase{"wav/alaw.wav", 16, 0},
                      WavCase{"wav/ulaw.wav", 16, 0}, WavCase{"wav/ima_adpcm.wav", 16, 1},
                      WavCase{"wav/ms_adpcm.wav", 16, 1}, WavCase{"wav/list_before_data.wav", 16, 0},
                      WavCase{"pcm/ima_adpcm_stereo.wav", 16, 1},
                      WavCase{"pcm/ms_adpcm_stereo.wav", 16, 1}));

// With KeepPrecision (a WAV writer of more than 16 bits) only sources of more
// than 16 bits come out wider: as 32-bit PCM, sox's own 32-bit decoding of
// them, with no DSP call (it takes 16-bit samples). Every other source, and a
// forced 16 bits, comes out byte for byte as without it.
TEST(PCMPreparator, KeepPrecisionWidensOnlySourcesOfMoreThan16Bits) {
  // force16 overrides the wider output, so the 24-bit file with force16 set must come out at 16
  // bits.
  const struct {
    const char* file;
    bool force16;
    int bits;
  } cases[] = {
      {"wav/pcm24_mono.wav", false, 32},     {"wav/float32_mono.wav", false, 32},
      {"pcm/float64_mono.wav", false, 32},   {"pcm/pcm32_mono.wav", false, 32},
      {"wav/pcm24_mono.wav", true, 16},      {"wav/pcm16_stereo.wav", false, 16},
      {"wav/extensible_3ch.wav", false, 16}, {"wav/pcm8_mono.wav", false, 8},
      {"wav/alaw.wav", false, 16},           {"wav/ima_adpcm.wav", false, 16},
      {"mp3/cbr_128k.mp3", false, 16},
  };
  // Picks StreamMP3 for a ".mp3" suffix and StreamWAV otherwise. EXPECT_EQ is used because an
  // ASSERT cannot return from a lambda that yields a value.
  const auto open = [](const std::string& path) -> std::shared_ptr<sources::ISoundStream> {
    std::shared_ptr<sources::ISoundStream> s;
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mp3") == 0) {
      s = std::make_shared<sources::StreamMP3>();
    } else {
      s = std::make_shared<sources::StreamWAV>();
    }
    EXPECT_EQ(s->OpenSource(path), sources::kSourceOK);
    return s;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = DataPath(c.file);
    RecordingDSP dsp;
    PCMPreparator p;
    // The last argument is true, which the heading comment calls KeepPrecision.
    ASSERT_TRUE(p.InitConversion(open(path), &dsp, c.force16, false, true));
    ASSERT_EQ(p.OutputBitsPerSample(), c.bits);
    const std::vector<uint8_t> got = Drain(p, 16384);
    if (c.bits == 32) {
      EXPECT_TRUE(dsp.lengths.empty());
      const std::vector<uint8_t> expected = SoxDecode(path, 32);
      ASSERT_EQ(got.size(), expected.size());
      int64_t worst = 0;
      // Reads 4-byte little-endian samples as signed values and keeps the difference in int64_t so
      // it cannot overflow.
      for (std::size_t i = 0; i + 3 < got.size(); i += 4) {
        const int64_t a = static_cast<int32_t>(platform::ReadLE32(&got[i]));
        const int64_t b = static_cast<int32_t>(platform::ReadLE32(&expected[i]));
        worst = std::max<int64_t>(worst, a > b ? a - b : b - a);
      }
      // A 64-bit float may fall between two 32-bit steps.
      EXPECT_LE(worst, 1);
    } else {
      PCMPreparator plain;
      ASSERT_TRUE(plain.InitConversion(open(path), nullptr, c.force16));
      // Output that stays at 16 or 8 bits must equal a preparator set up with no DSP callback and
      // without the two extra arguments.
      EXPECT_TRUE(got == Drain(plain, 16384));
    }
  }
}

// WAVE_FORMAT_EXTENSIBLE says how many bits of its container are valid: a
// 24-bit container with 16 valid bits carries 16, and comes out as 16.
TEST(PCMPreparator, KeepPrecisionCountsTheValidBitsOfAnExtensibleRecord) {
  for (const uint16_t valid : {uint16_t{16}, uint16_t{24}}) {
    // Mono at 48000 Hz, 144000 bytes per second (48000 × 3), a 3-byte block, a 24-bit container
    // and 22 extension bytes, which are appended below.
    std::vector<uint8_t> record = Record({platform::WAVE_FORMAT_EXTENSIBLE, 1, 48000, 144000, 3, 24, 22});
    const uint8_t extension[22] = {static_cast<uint8_t>(valid), 0,  // wValidBitsPerSample
                                   4, 0, 0, 0,                      // dwChannelMask: front centre
                                   // KSDATAFORMAT_SUBTYPE_PCM
                                   0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                   0x00, 0x38, 0x9B, 0x71};
    record.insert(record.end(), std::begin(extension), std::end(extension));
    const std::vector<uint8_t> data = {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0};  // +0.5, -0.5
    PCMPreparator p;
    ASSERT_TRUE(p.InitConversion(std::make_shared<FakeSource>(record, data), nullptr, false, false, true));
    // 16 valid bits give 16-bit output even though the container is 24 bits.
    EXPECT_EQ(p.OutputBitsPerSample(), valid == 16 ? 16 : 32) << valid;
  }
}

TEST(PCMPreparator, AdpcmReadsEndingMidBlockCarryTheRestOver) {
  auto wav = std::make_shared<sources::StreamWAV>();
  ASSERT_EQ(wav->OpenSource(DataPath("pcm/ima_adpcm_stereo.wav")), sources::kSourceOK);
  // Takes the real record from the WAV file and a single read of up to 64 KiB of its data, trimmed
  // to what was returned.
  const std::vector<uint8_t> record(wav->WFXPointer(), wav->WFXPointer() + wav->WFXSize());
  std::vector<uint8_t> data(1 << 16);
  int32_t n = 0;
  wav->Read(data.data(), static_cast<int32_t>(data.size()), n);
  data.resize(static_cast<std::size_t>(n));

  auto whole = std::make_shared<FakeSource>(record, data);
  // 333 does not divide 512, so most reads end inside a block.
  auto pieces = std::make_shared<FakeSource>(record, data, false, 333);  // blocks are 512 bytes
  PCMPreparator a, b;
  ASSERT_TRUE(a.InitConversion(whole, nullptr, true));
  ASSERT_TRUE(b.InitConversion(pieces, nullptr, true));
  const std::vector<uint8_t> expected = Drain(a, 1000);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(Drain(b, 1000), expected);
  // This shows that the short reads actually happened.
  EXPECT_GT(pieces->reads, whole->reads);
}

TEST(PCMPreparator, Mp3DecodesGaplessToTheSamplesOfLibmpg123) {
  const std::string path = DataPath("pcm/lame_header_stereo.mp3");
  auto source = std::make_shared<sources::StreamMP3>();
  ASSERT_EQ(source->OpenSource(path), sources::kSourceOK);
  RecordingDSP dsp;
  PCMPreparator p;
  // The MP3 source asks for 16 bits itself.
  ASSERT_TRUE(p.InitConversion(source, &dsp, false));
  EXPECT_EQ(p.OutputBitsPerSample(), 16);
  EXPECT_EQ(p.OutputSamplerate(), 44100);
  EXPECT_EQ(p.OutputChannels(), 2);
  const std::vector<uint8_t> got = Drain(p, 16384);
  // 22050 stereo 16-bit frames × 4 bytes = 88200 bytes.
  EXPECT_EQ(got.size(), 22050u * 4);  // exactly the 0.5 s lame was given
  const test::CommandResult r = test::Run({"mpg123", "-q", "-s", path});
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_EQ(got, std::vector<uint8_t>(r.out.begin(), r.out.end()));
  // No chunk passed to the callback is longer than half a second of 44100 Hz stereo 16-bit output,
  // which is 88200 bytes.
  for (const int32_t length : dsp.lengths) EXPECT_LE(length, 88200);
}

}  // namespace
}  // namespace ortavo::pcm
