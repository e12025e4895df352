/*
 * Exercises the WAV writer end to end. Setters such as SetFormatX, WriteWAVHeader, ExpectDuration
 * and the tag texts go before Init. Init opens the file, writes the header and reports the largest
 * block Encode accepts. Encode appends audio, converted when the target format differs from
 * Init's. DeInit flushes, patches the sizes and appends any tags. The helpers turn samples into
 * bytes and back, cut input into blocks, and check a RIFF or RF64 header against the file's real
 * length before handing back the audio; converted and tagged files are also checked with ffprobe,
 * sox, ffmpeg and mutagen.
 */
#include "encoders/EncoderWAV.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SignalFit.h"
#include "TestSupport.h"
#include "id3/ID3Frames.h"
#include "pcm/PCMPreparator.h"
#include "platform/WaveFormat.h"
#include "platform/modMultimediaAPI.h"
#include "sources/StreamWAV.h"

namespace ortavo::encoders {
namespace {

using platform::ReadLE16;
using platform::ReadLE32;
using test::ReadFileBytes;
using test::TempDir;

// Copies the samples' bytes in host order; comparing them with the file's little-endian audio
// therefore assumes a little-endian host. The empty check keeps memcpy away from the data pointer
// of an empty vector.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& s) {
  std::vector<uint8_t> out(s.size() * 2);
  if (!out.empty()) std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// An odd last byte is dropped by the division: 5 bytes give 2 samples.
std::vector<int16_t> Samples16(const uint8_t* p, std::size_t bytes) {
  std::vector<int16_t> out(bytes / 2);
  if (!out.empty()) std::memcpy(out.data(), p, out.size() * 2);
  return out;
}

// Checks the header against the file's length and returns the audio bytes.
std::vector<uint8_t> AudioOf(const std::vector<uint8_t>& file, uint32_t formatLength = 18) {
  // 12 bytes of RIFF header, 8 of fmt chunk header, the format record, then 8 of data chunk
  // header: 28 + 18 = 46 for the default record.
  const std::size_t header = 28 + formatLength;
  EXPECT_GE(file.size(), header);
  // Returning early keeps the fixed-offset reads below inside the vector.
  if (file.size() < header) return {};
  EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
  // The RIFF size leaves out its own 8 bytes, the tag and the size field.
  EXPECT_EQ(ReadLE32(&file[4]) + 8u, file.size());
  EXPECT_EQ(std::memcmp(&file[8], "WAVEfmt ", 8), 0);
  EXPECT_EQ(ReadLE32(&file[16]), formatLength);
  EXPECT_EQ(std::memcmp(&file[20 + formatLength], "data", 4), 0);
  // Data size plus header must equal the file's length, so any chunk after the audio, such as
  // tags, makes this check fail.
  EXPECT_EQ(ReadLE32(&file[24 + formatLength]) + header, file.size());
  return {file.begin() + static_cast<std::ptrdiff_t>(header), file.end()};
}

// The last block may be shorter: 60000 bytes in blocks of 10000 take six calls, 60001 take seven.
// The first status other than kEncoderOK stops the loop and is returned.
int32_t EncodeAll(EncoderWAV& w, const std::vector<uint8_t>& data, std::size_t block = 16384) {
  for (std::size_t at = 0; at < data.size(); at += block) {
    const int32_t n = static_cast<int32_t>(std::min(block, data.size() - at));
    const int32_t status = w.Encode(data.data() + at, n);
    if (status != kEncoderOK) return status;
  }
  return kEncoderOK;
}

// Without SetFormatX the target is 44.1 kHz stereo 16-bit. With no audio the RIFF size is 46 - 8 =
// 38, and the data size at 24 + 18 = 42 is zero.
TEST(EncoderWAV, NoEncodeGivesAnEmptyFortySixByteFile) {
  TempDir dir;
  EncoderWAV w;
  int32_t block = 0;
  ASSERT_EQ(w.Init(dir.File("out.wav"), 44100, 2, 16, block), kEncoderOK);
  EXPECT_EQ(block, 16384);
  EXPECT_EQ(w.DeInit(), kEncoderOK);
  const std::vector<uint8_t> file = ReadFileBytes(dir.File("out.wav"));
  ASSERT_EQ(file.size(), 46u);
  EXPECT_EQ(ReadLE32(&file[4]), 38u);
  EXPECT_EQ(ReadLE32(&file[42]), 0u);
  EXPECT_TRUE(AudioOf(file).empty());
}

// The target set equals Init's input, so Encode passes bytes through: 30000 mono samples are 60000
// bytes, sent in six blocks of 10000.
TEST(EncoderWAV, IdenticalFormatsWriteTheInputBytesOnce) {
  TempDir dir;
  EncoderWAV w;
  w.SetFormatX(22050, 1, 16);
  EXPECT_EQ(w.FormatTag(), "PCM");
  EXPECT_EQ(w.FormatID(), "22.05 kHz 16 Bit Mono");
  int32_t block = 0;
  ASSERT_EQ(w.Init(dir.File("same.wav"), 22050, 1, 16, block), kEncoderOK);
  const std::vector<uint8_t> data = Bytes(test::Sine(440, 22050, 1, 30000));
  EXPECT_EQ(EncodeAll(w, data, 10000), kEncoderOK);
  ASSERT_EQ(w.DeInit(), kEncoderOK);
  EXPECT_EQ(AudioOf(ReadFileBytes(dir.File("same.wav"))), data);
}

// Blocks need not hold whole frames: the part of a frame a block ends in is
// carried into the next block, so every byte arrives once, in order, whatever
// the frame size and the block size.
TEST(EncoderWAV, BlocksEndingInsideAFrameLoseNothing) {
  // Each case pairs a frame size with a block size that does not divide it.
  const struct {
    int16_t channels;
    int16_t bits;
    std::size_t block;
  } cases[] = {{3, 16, 16384}, {5, 16, 16384}, {7, 16, 16384}, {3, 24, 16384},
               {6, 24, 1000},  {5, 32, 17},    {1, 24, 16384}, {2, 16, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << " bits in blocks of " << c.block);
    TempDir dir;
    EncoderWAV w;
    w.SetFormatX(8000, c.channels, c.bits);
    int32_t block = 0;
    ASSERT_EQ(w.Init(dir.File("o.wav"), 8000, c.channels, c.bits, block), kEncoderOK);
    // An odd 9001 frames each time. With 3 channels of 16 bits a frame is 6 bytes, giving 54006
    // bytes, and 16384 / 6 leaves a remainder, so blocks end inside frames.
    std::vector<uint8_t> data(static_cast<std::size_t>(c.channels) * c.bits / 8 * 9001);
    // i * 7 alone repeats every 256 bytes; the i / 251 term shifts that pattern, so a dropped or
    // repeated run of bytes changes the comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    EXPECT_EQ(EncodeAll(w, data, c.block), kEncoderOK);
    ASSERT_EQ(w.DeInit(), kEncoderOK);
    // Comparing with == keeps a failure from printing both byte vectors.
    EXPECT_TRUE(AudioOf(ReadFileBytes(dir.File("o.wav"))) == data);
  }
}

// 16384 is the block size Init reported. One byte more is refused whole: the file keeps only the
// first block's 16384 bytes.
TEST(EncoderWAV, BlockOneByteTooLargeIsRefusedAndAddsNothing) {
  TempDir dir;
  EncoderWAV w;
  int32_t block = 0;
  ASSERT_EQ(w.Init(dir.File("b.wav"), 44100, 2, 16, block), kEncoderOK);
  const std::vector<uint8_t> data(16385, 1);
  EXPECT_EQ(w.Encode(data.data(), 16384), kEncoderOK);
  EXPECT_EQ(w.Encode(data.data(), 16385), kEncoderBlockTooLarge);
  ASSERT_EQ(w.DeInit(), kEncoderOK);
  EXPECT_EQ(AudioOf(ReadFileBytes(dir.File("b.wav"))).size(), 16384u);
}

// With the header turned off before Init, the file is the raw input: 1000 stereo frames, 4000
// bytes.
TEST(EncoderWAV, WithoutHeaderTheFileHoldsOnlyAudio) {
  TempDir dir;
  EncoderWAV w;
  w.WriteWAVHeader(false);
  int32_t block = 0;
  ASSERT_EQ(w.Init(dir.File("raw.wav"), 44100, 2, 16, block), kEncoderOK);
  const std::vector<uint8_t> data = Bytes(test::Sine(440, 44100, 2, 1000));
  EXPECT_EQ(EncodeAll(w, data), kEncoderOK);
  ASSERT_EQ(w.DeInit(), kEncoderOK);
  EXPECT_EQ(ReadFileBytes(dir.File("raw.wav")), data);
}

// Input is 22.05 kHz mono, but without SetFormatX the default 44.1 kHz stereo 16-bit target
// applies, so the writer both resamples and widens.
TEST(EncoderWAV, MonoHalfRateInputMeetsTheDefaultTargetAndReadsBackInFfprobe) {
  TempDir dir;
  EncoderWAV w;
  int32_t block = 0;
  const std::string out = dir.File("up.wav");
  ASSERT_EQ(w.Init(out, 22050, 1, 16, block), kEncoderOK);
  const std::vector<int16_t> mono = test::Sine(1000, 22050, 1, 22050, 0.5);
  EXPECT_EQ(EncodeAll(w, Bytes(mono)), kEncoderOK);
  ASSERT_EQ(w.DeInit(), kEncoderOK);

  const std::vector<uint8_t> file = ReadFileBytes(out);
  // The fmt record starts after the 12-byte RIFF header and the 8-byte fmt chunk header.
  const uint8_t* fmt = &file[20];
  EXPECT_EQ(ReadLE16(fmt), 1);
  EXPECT_EQ(ReadLE16(fmt + 2), 2);
  EXPECT_EQ(ReadLE32(fmt + 4), 44100u);
  // Byte rate is 44100 frames × 4 bytes = 176400; block align is 2 channels × 2 bytes = 4.
  EXPECT_EQ(ReadLE32(fmt + 8), 176400u);
  EXPECT_EQ(ReadLE16(fmt + 12), 4);
  EXPECT_EQ(ReadLE16(fmt + 14), 16);
  EXPECT_EQ(ReadLE16(fmt + 16), 0);
  const std::vector<uint8_t> audio = AudioOf(file);
  // One second of input should become about 44100 stereo frames; the resampler may add or drop up
  // to 4.
  EXPECT_NEAR(static_cast<double>(audio.size() / 4), 44100.0, 4.0);
  const std::vector<int16_t> s = Samples16(audio.data(), audio.size());
  // Mono is duplicated: left and right of each frame hold the same sample.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]);

  const test::CommandResult probe =
      test::Run({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
           "-of", "default=noprint_wrappers=1", out});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(probe.out, "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\n");
}

// The refusal comes before the output is opened for writing, so an existing file of that name
// keeps its bytes.
TEST(EncoderWAV, RefusedTargetLeavesAnExistingFileAlone) {
  TempDir dir;
  const std::string out = dir.File("keep.wav");
  test::WriteFileText(out, "precious");
  EncoderWAV w;
  // A-law: the converter never compresses.
  platform::WAVEFORMATEX alaw{platform::WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0};
  std::vector<uint8_t> record(18);
  platform::WriteWaveFormat(alaw, record.data());
  w.SetFormat(record.data(), 18, "8 kHz A-law", "A-law");
  int32_t block = 0;
  EXPECT_EQ(w.Init(out, 8000, 1, 16, block), kEncoderRefused);
  EXPECT_EQ(ReadFileBytes(out), (std::vector<uint8_t>{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
}

// Init does not create missing folders and reports kEncoderCannotCreate.
TEST(EncoderWAV, OutputInMissingFolderCannotBeCreated) {
  TempDir dir;
  EncoderWAV w;
  int32_t block = 0;
  EXPECT_EQ(w.Init(dir.File("no/such/folder/x.wav"), 44100, 2, 16, block), kEncoderCannotCreate);
}

// On Linux every write to /dev/full fails. With a header, Init's own write already fails.
TEST(EncoderWAV, FullDeviceIsReportedNotPassedAsSuccess) {
  const std::vector<uint8_t> data(16384, 7);
  int32_t block = 0;
  {
    EncoderWAV w;
    EXPECT_EQ(w.Init("/dev/full", 44100, 2, 16, block), kEncoderWriteFailed);
  }
  {
    EncoderWAV w;
    w.WriteWAVHeader(false);
    // Headerless, Init writes nothing and succeeds; the first Encode then fails.
    ASSERT_EQ(w.Init("/dev/full", 44100, 2, 16, block), kEncoderOK);
    EXPECT_EQ(w.Encode(data.data(), 16384), kEncoderWriteFailed);
    EXPECT_EQ(w.DeInit(), kEncoderOK);  // nothing left to flush
  }
  {
    // A resampler holds a tail back until the end: its flush fails too.
    EncoderWAV w;
    w.WriteWAVHeader(false);
    // 44.1 to 48 kHz needs a resampler, so Encode may hold output back; the test only requires
    // that neither Encode nor DeInit claims success.
    w.SetFormatX(48000, 2, 16);
    ASSERT_EQ(w.Init("/dev/full", 44100, 2, 16, block), kEncoderOK);
    EXPECT_NE(w.Encode(data.data(), 16384), kEncoderOK);
    EXPECT_NE(w.DeInit(), kEncoderOK);
  }
}

TEST(EncoderWAV, DataNeverOutgrowsWhatTheHeaderCanDescribe) {
  TempDir dir;
  // The constructor's argument caps the whole file at 1046 bytes, which leaves room for 1000 bytes
  // of audio.
  EncoderWAV w(46 + 1000);
  int32_t block = 0;
  ASSERT_EQ(w.Init(dir.File("cap.wav"), 44100, 2, 16, block), kEncoderOK);
  const std::vector<uint8_t> data(800, 3);
  EXPECT_EQ(w.Encode(data.data(), 800), kEncoderOK);
  // 800 + 800 would pass 1000, so the second block is refused whole and none of it is written;
  // DeInit still closes a valid file.
  EXPECT_EQ(w.Encode(data.data(), 800), kEncoderDataTooLarge);
  EXPECT_EQ(w.DeInit(), kEncoderOK);
  EXPECT_EQ(AudioOf(ReadFileBytes(dir.File("cap.wav"))).size(), 800u);
}

// Checks an RF64 header (EBU Tech 3306) against the file's length and
// returns the audio bytes.
std::vector<uint8_t> Rf64AudioOf(const std::vector<uint8_t>& file, uint32_t formatLength = 18) {
  // 12 bytes of RF64 header and 36 of ds64 chunk give 48, then fmt and data chunk headers: 64 + 18
  // = 82 for the default record.
  const std::size_t header = 64 + formatLength;
  EXPECT_GE(file.size(), header);
  if (file.size() < header) return {};
  // Builds a 64-bit value from two little-endian 32-bit halves, low half first.
  const auto le64 = [&file](std::size_t at) {
    return static_cast<uint64_t>(ReadLE32(&file[at])) | (static_cast<uint64_t>(ReadLE32(&file[at + 4])) << 32);
  };
  EXPECT_EQ(std::memcmp(file.data(), "RF64", 4), 0);
  // An all-ones 32-bit size means the real size is in ds64.
  EXPECT_EQ(ReadLE32(&file[4]), 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(&file[8], "WAVEds64", 8), 0);
  EXPECT_EQ(ReadLE32(&file[16]), 28u);
  EXPECT_EQ(le64(20) + 8, file.size());                         // form size
  EXPECT_EQ(le64(28) + header, file.size());                    // data size
  // Sample frames are audio bytes over block align, which lies 12 bytes into the fmt record at 56.
  EXPECT_EQ(le64(36), (file.size() - header) / ReadLE16(&file[56 + 12]));  // sample frames
  EXPECT_EQ(ReadLE32(&file[44]), 0u);                           // no table
  EXPECT_EQ(std::memcmp(&file[48], "fmt ", 4), 0);
  EXPECT_EQ(ReadLE32(&file[52]), formatLength);
  EXPECT_EQ(std::memcmp(&file[56 + formatLength], "data", 4), 0);
  EXPECT_EQ(ReadLE32(&file[60 + formatLength]), 0xFFFFFFFFu);
  return {file.begin() + static_cast<std::ptrdiff_t>(header), file.end()};
}

// With plain RIFF limited to 1046 bytes (1000 bytes of audio), a longer file
// is RF64 and a shorter one RIFF byte for byte as without any limit, whatever
// length the source announced: a wrong one costs a move of the audio only.
TEST(EncoderWAV, FilesPastTheRiffLimitAreRf64AndShorterOnesPlainRiff) {
  struct Case {
    const char* name;
    int32_t expectMs;  // 44.1 kHz stereo 16-bit: 176.4 bytes a millisecond
    std::size_t audioBytes;
    bool rf64;
  };
  const std::vector<Case> cases = {
      {"ShortAnnouncedShort", 5, 1000, false},  {"ShortAnnouncedLong", 6, 1000, false},
      {"LongAnnouncedLong", 200, 30000, true},   {"LongAnnouncedShort", 5, 1004, true},
      {"LongNotAnnounced", 0, 30000, true},      {"EmptyAnnouncedLong", 200, 0, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(c.audioBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string path = dir.File(std::string(c.name) + ".wav");
    // The first argument keeps the default file cap; the second limits plain RIFF to 1046 bytes.
    EncoderWAV w(EncoderWAV::kMaxFileBytes, 46 + 1000);
    // An announced 5 ms is 882 bytes, 6 ms about 1058 and 200 ms 35280. So "ShortAnnouncedLong"
    // announces more than 1000 bytes yet writes only 1000, and "LongAnnouncedShort" announces 882
    // but writes 1004.
    w.ExpectDuration(c.expectMs);
    int32_t block = 0;
    ASSERT_EQ(w.Init(path, 44100, 2, 16, block), kEncoderOK);
    ASSERT_EQ(EncodeAll(w, data), kEncoderOK);
    ASSERT_EQ(w.DeInit(), kEncoderOK);
    const std::vector<uint8_t> file = ReadFileBytes(path);
    if (!c.rf64) {
      EXPECT_EQ(AudioOf(file), data);
      // A writer with default limits writes the reference the short cases must match byte for
      // byte.
      EncoderWAV plain;
      ASSERT_EQ(plain.Init(dir.File("plain.wav"), 44100, 2, 16, block), kEncoderOK);
      ASSERT_EQ(EncodeAll(plain, data), kEncoderOK);
      ASSERT_EQ(plain.DeInit(), kEncoderOK);
      EXPECT_EQ(file, ReadFileBytes(dir.File("plain.wav")));
      continue;
    }
    EXPECT_EQ(Rf64AudioOf(file), data);
    // As sox and ffmpeg read it.
    EXPECT_EQ(test::Run({"soxi", "-s", path}).out, std::to_string(data.size() / 4) + "\n");
    const test::CommandResult decoded = test::Run({"ffmpeg", "-v", "error", "-i", path, "-f", "s16le", "-"});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(std::vector<uint8_t>(decoded.out.begin(), decoded.out.end()), data);
  }
  // The announced length is Init's alone: the next file starts unannounced.
  EncoderWAV w(EncoderWAV::kMaxFileBytes, 46 + 1000);
  w.ExpectDuration(200);
  int32_t block = 0;
  ASSERT_EQ(w.Init(dir.File("first.wav"), 44100, 2, 16, block), kEncoderOK);
  ASSERT_EQ(w.DeInit(), kEncoderOK);
  // Right after Init the second file holds only the 46-byte plain header, with no room kept for
  // ds64.
  ASSERT_EQ(w.Init(dir.File("second.wav"), 44100, 2, 16, block), kEncoderOK);
  EXPECT_EQ(ReadFileBytes(dir.File("second.wav")).size(), 46u);
  ASSERT_EQ(w.DeInit(), kEncoderOK);
}

// A WAV-to-WAV conversion the way the control's run does it.
std::string ConvertWav(const TempDir& dir, const std::string& in, int32_t rate, int16_t channels,
                       int16_t bits) {
  // The preparator reads the source and hands over PCM in its own output format, which goes to
  // Init. The writer then converts that to the format set by SetFormatX.
  auto source = std::make_shared<sources::StreamWAV>();
  EXPECT_EQ(source->OpenSource(in), sources::kSourceOK);
  pcm::PCMPreparator p;
  EXPECT_TRUE(p.InitConversion(source, nullptr, false));
  EncoderWAV w;
  w.SetFormatX(rate, channels, bits);
  int32_t block = 0;
  const std::string out = dir.File("out_" + std::to_string(rate) + "_" + std::to_string(channels) +
                                   "_" + std::to_string(bits) + ".wav");
  EXPECT_EQ(w.Init(out, p.OutputSamplerate(), p.OutputChannels(), p.OutputBitsPerSample(), block),
            kEncoderOK);
  // The buffer is sized to the block Init reported, so every Encode call stays within the limit.
  std::vector<uint8_t> buf(static_cast<std::size_t>(block));
  for (;;) {
    int32_t got = 0;
    EXPECT_TRUE(p.GetSamples(buf.data(), block, got));
    if (got > 0) {
      EXPECT_EQ(w.Encode(buf.data(), got), kEncoderOK);
    }
    // A short read ends the loop; if the source ends exactly on a block boundary, the next read
    // returns 0 and ends it.
    if (got < block) break;
  }
  p.CloseConverter();
  EXPECT_EQ(w.DeInit(), kEncoderOK);
  return out;
}

TEST(EncoderWAV, WavToWavResamplesSineBothWaysCleanly) {
  TempDir dir;
  struct Case {
    int from, to;
  };
  // One second of 1 kHz sine at 0.9 of full scale, resampled up and down.
  for (const Case rc : {Case{44100, 48000}, Case{48000, 44100}}) {
    const std::string in = dir.File("sine_" + std::to_string(rc.from) + ".wav");
    test::WritePcmWav(in, rc.from, 2, 16, Bytes(test::Sine(1000, rc.from, 2, rc.from, 0.9)));
    const std::string out = ConvertWav(dir, in, rc.to, 2, 16);
    const std::vector<uint8_t> audio = AudioOf(ReadFileBytes(out));
    const std::vector<int16_t> s = Samples16(audio.data(), audio.size());
    // About one second of output: rc.to stereo frames, give or take 4.
    EXPECT_NEAR(static_cast<double>(s.size() / 2), rc.to, 4.0) << rc.from << "->" << rc.to;
    EXPECT_GE(test::FitSine(s, 2, 1000, rc.to, 0.9, 200).snrDb, 90.0) << rc.from << "->" << rc.to;
    const test::CommandResult soxi = test::Run({"soxi", "-s", out});
    // sox's frame count must agree with the sizes in the header.
    EXPECT_EQ(soxi.out, std::to_string(s.size() / 2) + "\n");
  }
}

TEST(EncoderWAV, WavToWavWidthAndChannelChanges) {
  TempDir dir;
  // Half a second of mono at 8 kHz: 4000 samples.
  const std::vector<int16_t> mono = test::Sine(1000, 8000, 1, 4000, 0.7);
  const std::string in = dir.File("mono16.wav");
  test::WritePcmWav(in, 8000, 1, 16, Bytes(mono));

  // Identical formats: identical audio bytes.
  EXPECT_EQ(AudioOf(ReadFileBytes(ConvertWav(dir, in, 8000, 1, 16))), Bytes(mono));

  // Mono to stereo copies exactly.
  const std::vector<uint8_t> stereo = AudioOf(ReadFileBytes(ConvertWav(dir, in, 8000, 2, 16)));
  const std::vector<int16_t> s = Samples16(stereo.data(), stereo.size());
  ASSERT_EQ(s.size(), mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    EXPECT_EQ(s[2 * i], mono[i]);
    EXPECT_EQ(s[2 * i + 1], mono[i]);
  }

  // 16 -> 8 -> 16 stays within one 8-bit step.
  const std::string eight = ConvertWav(dir, in, 8000, 1, 8);
  EXPECT_EQ(test::Run({"soxi", "-b", eight}).out, "8\n");
  const std::vector<uint8_t> back = AudioOf(ReadFileBytes(ConvertWav(dir, eight, 8000, 1, 16)));
  const std::vector<int16_t> b = Samples16(back.data(), back.size());
  ASSERT_EQ(b.size(), mono.size());
  // One 8-bit step is 65536 / 256 = 256 on the 16-bit scale.
  for (std::size_t i = 0; i < mono.size(); ++i) EXPECT_LE(std::abs(b[i] - mono[i]), 256);
}

TEST(EncoderWAV, FloatSourceAboveFullScaleClips) {
  TempDir dir;
  const std::string in = dir.File("loud.wav");
  // sox keeps float samples as they are: a 1 kHz sine at twice full scale.
  const test::CommandResult made = test::Run({"sox", "-D", "-n", "-r", "8000", "-c", "1", "-b", "32", "-e",
                                        "floating-point", in, "synth", "0.05", "sine", "1000",
                                        "vol", "2.0"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::vector<uint8_t> audio = AudioOf(ReadFileBytes(ConvertWav(dir, in, 8000, 1, 16)));
  const std::vector<int16_t> s = Samples16(audio.data(), audio.size());
  ASSERT_EQ(s.size(), 400u);
  int top = 0, bottom = 0;
  // Counts samples pinned at either end of the 16-bit range; the loop starts at 1 so each sample
  // has a predecessor.
  for (std::size_t i = 1; i < s.size(); ++i) {
    top += s[i] == 32767;
    bottom += s[i] == -32768;
    // Wrap-around would jump straight across the range.
    EXPECT_LT(std::abs(s[i] - s[i - 1]), 40000) << i;
  }
  EXPECT_GT(top, 50);
  EXPECT_GT(bottom, 50);
}

// --- Tags ---

// `data` through a writer set up by `tag`, into `path`; returns the file.
std::vector<uint8_t> Written(const std::string& path, const std::vector<uint8_t>& data, int16_t channels,
                             int16_t bits, uint64_t maxRiffFileBytes, const std::function<void(EncoderWAV&)>& tag) {
  EncoderWAV w(EncoderWAV::kMaxFileBytes, maxRiffFileBytes);
  w.SetFormatX(8000, channels, bits);
  tag(w);
  int32_t block = 0;
  EXPECT_EQ(w.Init(path, 8000, channels, bits, block), kEncoderOK);
  EXPECT_EQ(EncodeAll(w, data), kEncoderOK);
  EXPECT_EQ(w.DeInit(), kEncoderOK);
  return ReadFileBytes(path);
}

// What ffprobe reads from the INFO list, and what mutagen reads from the
// id3 chunk (ID3v2.3 upgraded to v2.4, as mutagen does by default), one
// "key=value" a line in mutagen's case.
nlohmann::json FfprobeTags(const std::string& path) {
  // On failure this returns a null JSON value rather than parsing, so the comparison fails instead
  // of throwing.
  const test::CommandResult r =
      test::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "json", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.exitCode == 0 ? nlohmann::json::parse(r.out)["format"]["tags"] : nlohmann::json();
}

std::string MutagenTags(const std::string& path) {
  // Text frames print their text; any other frame prints its data length, so the 11-byte picture
  // shows as "APIC:=11".
  const test::CommandResult r = test::Run(
      {test::kPython, "-c",
       "import sys, mutagen.wave\n"
       "tags = mutagen.wave.WAVE(sys.argv[1]).tags\n"
       "for key in sorted(tags.keys()):\n"
       "    frame = tags[key]\n"
       "    print(key + '=' + (str(frame) if hasattr(frame, 'text') else str(len(frame.data))))\n",
       path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

// The seven texts a host sees, a text it does not, and frames carried from
// a source: an INFO list and an id3 chunk follow the audio (after its pad
// byte), ffprobe and mutagen read them, sox reads the audio as before, and
// every byte up to the audio's end is the untagged file's but the form's
// size. Even and odd audio, RIFF and RF64.
TEST(EncoderWAV, TagsFollowTheAudioAsFfprobeAndMutagenReadThem) {
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
  const auto tag = [&png](EncoderWAV& w) {
    id3::ID3TagInfo texts;
    texts.Title = "Wave title";
    texts.Artist = "Bj\xC3\xB6rk \xCE\xA9";
    texts.Album = "Wave album";
    texts.SongYear = "2004";
    texts.Genre = "Rock";
    texts.Comment = "Wave comment";
    texts.TrackNr = "3/12";
    // Composer is set here, yet the output keeps the carried TCOM: the writer does not put this
    // text over the carried frame.
    texts.Composer = "Not a tag property";
    // The title replaces the carried one; the date's day and month stay.
    texts.Frames = std::make_shared<const id3::ID3FrameList>(id3::ID3FrameList{
        id3::MakeTextFrame("TIT2", "Carried title"), id3::MakeTextFrame("TDAT", "0605"),
        id3::MakeTextFrame("TCOM", "Carried composer"),
        id3::MakeUserTextFrame("MusicBrainz Album Id", "0b9d8a3e-1c44-4b7e-9a7f-2f0c6f1d5e01"),
        id3::MakePictureFrame(id3::kPictureFrontCover, "image/png", png)});
    w.Texts(texts);
  };
  const struct {
    const char* name;
    int16_t channels;
    int16_t bits;
    std::size_t frames;
    uint64_t maxRiffFileBytes;
    std::size_t sizeField;  // where the form's size lies
    // 46 for a RIFF header and 82 for RF64, as the header helpers above compute.
    std::size_t audioAt;
  } cases[] = {
      {"EvenRiff", 2, 16, 1000, EncoderWAV::kMaxRiffFileBytes, 4, 46},
      {"OddRiff", 1, 8, 1001, EncoderWAV::kMaxRiffFileBytes, 4, 46},
      {"OddRf64", 1, 8, 1001, 46 + 1000, 20, 82},  // mutagen reads no RF64
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "OddRiff" and "OddRf64" have 1001 bytes of 8-bit mono audio, so a pad byte follows the
    // audio. In "OddRf64", 1001 bytes pass the 1000-byte RIFF limit.
    std::vector<uint8_t> data(c.frames * static_cast<std::size_t>(c.channels * c.bits / 8));
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string path = dir.File(std::string(c.name) + ".wav");
    const std::vector<uint8_t> plain =
        Written(dir.File("plain.wav"), data, c.channels, c.bits, c.maxRiffFileBytes, [](EncoderWAV&) {});
    std::vector<uint8_t> file = Written(path, data, c.channels, c.bits, c.maxRiffFileBytes, tag);
    // The untagged file is exactly header plus audio, so any later bytes belong to tags.
    ASSERT_EQ(plain.size(), c.audioAt + data.size());
    ASSERT_GT(file.size(), plain.size());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(c.audioAt),
                                   file.begin() + static_cast<std::ptrdiff_t>(plain.size())),
              data);
    // A RIFF form size is 32 bits at 4; an RF64 one is 64 bits in ds64 at 20.
    const uint64_t formSize = c.sizeField == 4 ? ReadLE32(&file[4])
                                               : ReadLE32(&file[20]) | uint64_t{ReadLE32(&file[24])} << 32;
    EXPECT_EQ(formSize + 8, file.size());

    // The chunks behind the audio, walked as a reader walks them.
    std::vector<std::string> chunks;
    // Starts past the pad byte of odd audio and steps 8 + size, plus a pad byte for odd sizes. It
    // stops when fewer than 8 bytes remain, and notes "end" only if a chunk finishes exactly at
    // the file's end.
    for (std::size_t at = plain.size() + (data.size() & 1); file.size() - at >= 8;) {
      const uint32_t size = ReadLE32(&file[at + 4]);
      chunks.push_back(std::string(&file[at], &file[at] + 4));
      at += 8 + size + (size & 1);
      if (at == file.size()) chunks.push_back("end");
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"LIST", "id3 ", "end"}));

    // Only the form size may differ, so copying the untagged value in must make the untagged file
    // a prefix of the tagged one.
    for (std::size_t i = 0; i < (c.sizeField == 4 ? 4u : 8u); ++i) file[c.sizeField + i] = plain[c.sizeField + i];
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), file.begin())) << "the untagged file is the tagged one's start";

    // The date joins the year text with the carried day and month, 0605 read as day then month,
    // into 2004-05-06.
    EXPECT_EQ(FfprobeTags(path),
              nlohmann::json::parse(R"({"IMUS": "Carried composer", "album": "Wave album",
                "artist": "Bj\u00f6rk \u03a9", "comment": "Wave comment", "date": "2004-05-06",
                "genre": "Rock", "title": "Wave title", "track": "3/12"})"));
    EXPECT_EQ(test::Run({"soxi", "-s", path}).out, std::to_string(c.frames) + "\n");
    if (c.sizeField != 4) continue;
    EXPECT_EQ(MutagenTags(path),
              "APIC:=11\n"
              "COMM::eng=Wave comment\n"
              "TALB=Wave album\n"
              "TCOM=Carried composer\n"
              "TCON=Rock\n"
              "TDRC=2004-05-06\n"
              "TIT2=Wave title\n"
              "TPE1=Bj\xC3\xB6rk \xCE\xA9\n"
              "TRCK=3/12\n"
              "TXXX:MusicBrainz Album Id=0b9d8a3e-1c44-4b7e-9a7f-2f0c6f1d5e01\n");
  }
}

// With nothing to carry the file is byte for byte the one written without
// tags; so it is when the audio is not whole.
TEST(EncoderWAV, NothingToCarryOrAudioMissingWritesNoTags) {
  // Blank or whitespace-only texts, and texts a host does not see, all count as nothing to write.
  const struct {
    const char* name;
    std::function<void(EncoderWAV&)> tag;
  } cases[] = {
      {"NoTexts", [](EncoderWAV&) {}},
      {"BlankTexts",
       [](EncoderWAV& w) {
         w.Title("  ");
         w.Comment("");
       }},
      {"OnlyTextsAHostDoesNotSee",
       [](EncoderWAV& w) {
         w.Composer("Composer");
         w.Copyright("(C)");
         w.EncodedBy("Encoder");
         w.LinkTo("http://example.org/");
         w.OrigArtist("Original");
       }},
  };
  TempDir dir;
  // 1001 mono 16-bit samples make 2002 bytes.
  const std::vector<uint8_t> data = Bytes(test::Sine(440, 8000, 1, 1001));
  const std::vector<uint8_t> plain = Written(dir.File("plain.wav"), data, 1, 16, EncoderWAV::kMaxRiffFileBytes,
                                             [](EncoderWAV&) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(dir.File("t.wav"), data, 1, 16, EncoderWAV::kMaxRiffFileBytes, c.tag), plain);
  }

  // A block refused part way (the file outgrew its cap) leaves audio out.
  EncoderWAV w(46 + 1000);
  w.Title("Title");
  int32_t block = 0;
  ASSERT_EQ(w.Init(dir.File("cut.wav"), 44100, 2, 16, block), kEncoderOK);
  const std::vector<uint8_t> more(800, 3);
  EXPECT_EQ(w.Encode(more.data(), 800), kEncoderOK);
  EXPECT_EQ(w.Encode(more.data(), 800), kEncoderDataTooLarge);
  EXPECT_EQ(w.DeInit(), kEncoderOK);
  EXPECT_EQ(AudioOf(ReadFileBytes(dir.File("cut.wav"))).size(), 800u);
}

}  // namespace
}  // namespace ortavo::encoders
