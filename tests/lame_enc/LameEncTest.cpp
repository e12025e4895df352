#include "lame_enc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "Mp3TestSupport.h"
#include "TestSupport.h"

namespace {

using ortavo::test::ReadFileBytes;
using ortavo::test::TempDir;
using ortavo::test::WriteFileBytes;
namespace mp3 = ortavo::test::mp3;

// The record as the MP3 writer fills it, before its four settings.
BE_CONFIG WriterConfig(uint32_t rate, int channels, uint32_t bitrate) {
  BE_CONFIG c{};
  c.dwConfig = BE_CONFIG_LAME;
  c.dwStructVersion = 1;
  c.dwStructSize = sizeof(BE_CONFIG);
  c.dwSampleRate = rate;
  c.nMode = channels == 1 ? BE_MP3_MODE_MONO : BE_MP3_MODE_JSTEREO;
  c.dwBitrate = bitrate;
  c.bWriteVBRHeader = 1;
  c.nVbrMethod = VBR_METHOD_NEW;
  c.bNoRes = 1;
  c.nQuality = 0x7708;
  return c;
}

// A stream opened for a test and closed with it.
struct OpenStream {
  explicit OpenStream(const BE_CONFIG& config) {
    result = beInitStream(&config, &samples, &bufferSize, &handle);
    output.resize(bufferSize);
  }
  ~OpenStream() {
    if (result == BE_ERR_SUCCESSFUL && !closed) beCloseStream(handle);
  }
  // Encodes `count` values from `pcm` and appends the MP3 bytes to `mp3`.
  BE_ERR Encode(const int16_t* pcm, uint32_t count, std::vector<uint8_t>& mp3) {
    uint32_t produced = 0;
    BE_ERR r = beEncodeChunk(handle, count, pcm, output.data(), &produced);
    if (r == BE_ERR_SUCCESSFUL) mp3.insert(mp3.end(), output.begin(), output.begin() + produced);
    return r;
  }
  // Encodes the piece of `pcm` at `at` that fits in `step` values.
  BE_ERR EncodeAt(const std::vector<int16_t>& pcm, size_t at, uint32_t step, std::vector<uint8_t>& mp3) {
    return Encode(pcm.data() + at, static_cast<uint32_t>(std::min<size_t>(step, pcm.size() - at)), mp3);
  }
  // Encodes all of `pcm` in pieces of `piece` values (0: whole chunks).
  void EncodeAll(const std::vector<int16_t>& pcm, uint32_t piece, std::vector<uint8_t>& mp3) {
    const uint32_t step = piece ? piece : samples;
    for (size_t at = 0; at < pcm.size(); at += step) ASSERT_EQ(EncodeAt(pcm, at, step, mp3), BE_ERR_SUCCESSFUL);
  }
  // Flushes into `mp3` and closes; the header is then ready for the thread.
  void Finish(std::vector<uint8_t>& mp3) {
    uint32_t produced = 0;
    ASSERT_EQ(beDeinitStream(handle, output.data(), &produced), BE_ERR_SUCCESSFUL);
    mp3.insert(mp3.end(), output.begin(), output.begin() + produced);
    ASSERT_EQ(beCloseStream(handle), BE_ERR_SUCCESSFUL);
    closed = true;
  }

  BE_ERR result;
  uint32_t samples = 0;
  uint32_t bufferSize = 0;
  HBE_STREAM handle = 0;
  std::vector<uint8_t> output;
  bool closed = false;
};

// Encodes `pcm` in pieces of `piece` values into `path`, with its header.
void EncodeFile(const BE_CONFIG& config, const std::vector<int16_t>& pcm, uint32_t piece,
                const std::string& path) {
  OpenStream s(config);
  ASSERT_EQ(s.result, BE_ERR_SUCCESSFUL);
  std::vector<uint8_t> mp3;
  s.EncodeAll(pcm, piece, mp3);
  s.Finish(mp3);
  WriteFileBytes(path, mp3);
  ASSERT_EQ(beWriteVBRHeader(path.c_str()), BE_ERR_SUCCESSFUL);
}

std::vector<int16_t> TestTone(uint32_t rate, int channels) {
  return ortavo::test::Sine(1000.0, static_cast<int>(rate), channels, static_cast<int>(rate / 2));
}

TEST(LameEnc, InitReportsOneFrameOfEveryChannelAndTheBufferItNeeds) {
  struct Case {
    uint32_t rate;
    int channels;
    uint32_t samples;
  } cases[] = {{44100, 2, 2304}, {48000, 1, 1152}, {32000, 2, 2304}, {22050, 2, 1152}, {16000, 1, 576}};
  for (const Case& c : cases) {
    OpenStream s(WriterConfig(c.rate, c.channels, 128));
    ASSERT_EQ(s.result, BE_ERR_SUCCESSFUL) << c.rate;
    EXPECT_EQ(s.samples, c.samples) << c.rate;
    const uint32_t frames = c.samples / static_cast<uint32_t>(c.channels);
    EXPECT_GE(s.bufferSize, frames * 5 / 4 + 7200) << c.rate;
    EXPECT_NE(s.handle, 0u);
  }
}

TEST(LameEnc, InitRefusesRecordsItCannotServe) {
  struct Case {
    const char* what;
    void (*edit)(BE_CONFIG&);
    BE_ERR expected;
  } cases[] = {
      {"other format", [](BE_CONFIG& c) { c.dwConfig = 0; }, BE_ERR_INVALID_FORMAT},
      {"version 0", [](BE_CONFIG& c) { c.dwStructVersion = 0; }, BE_ERR_INVALID_FORMAT},
      {"short record", [](BE_CONFIG& c) { c.dwStructSize = 330; }, BE_ERR_INVALID_FORMAT},
      {"unknown mode", [](BE_CONFIG& c) { c.nMode = 4; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"rate 0", [](BE_CONFIG& c) { c.dwSampleRate = 0; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"rate too high", [](BE_CONFIG& c) { c.dwSampleRate = 192001; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"tuned preset", [](BE_CONFIG& c) { c.nPreset = 6; }, BE_ERR_INVALID_FORMAT_PARAMETERS},
      {"unknown VBR method", [](BE_CONFIG& c) {
         c.bEnableVBR = 1;
         c.nVbrMethod = 5;
       },
       BE_ERR_INVALID_FORMAT_PARAMETERS},
  };
  for (const Case& c : cases) {
    BE_CONFIG config = WriterConfig(44100, 2, 128);
    c.edit(config);
    uint32_t samples = 7, bufferSize = 7;
    HBE_STREAM handle = 7;
    EXPECT_EQ(beInitStream(&config, &samples, &bufferSize, &handle), c.expected) << c.what;
    EXPECT_EQ(handle, 7u) << c.what;  // outputs untouched on failure
  }
  BE_CONFIG config = WriterConfig(44100, 2, 128);
  uint32_t samples = 0, bufferSize = 0;
  EXPECT_EQ(beInitStream(&config, &samples, &bufferSize, nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
  EXPECT_EQ(beInitStream(nullptr, &samples, &bufferSize, nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
}

TEST(LameEnc, UnknownAndClosedHandlesAreRefused) {
  std::vector<uint8_t> out(16384);
  uint32_t produced = 0;
  int16_t pcm[4] = {};
  EXPECT_EQ(beEncodeChunk(0, 4, pcm, out.data(), &produced), BE_ERR_INVALID_HANDLE);
  EXPECT_EQ(beDeinitStream(0xDEADBEEF, out.data(), &produced), BE_ERR_INVALID_HANDLE);
  EXPECT_EQ(beCloseStream(0xDEADBEEF), BE_ERR_INVALID_HANDLE);

  OpenStream a(WriterConfig(44100, 2, 128));
  OpenStream b(WriterConfig(44100, 2, 128));
  EXPECT_NE(a.handle, b.handle);
  std::vector<uint8_t> mp3;
  a.Finish(mp3);
  EXPECT_EQ(beEncodeChunk(a.handle, 4, pcm, out.data(), &produced), BE_ERR_INVALID_HANDLE);
  EXPECT_EQ(beCloseStream(a.handle), BE_ERR_INVALID_HANDLE);
  EXPECT_EQ(b.Encode(pcm, 4, mp3), BE_ERR_SUCCESSFUL);
}

TEST(LameEnc, ChunkTakesFewerValuesButNotMore) {
  OpenStream s(WriterConfig(44100, 2, 128));
  ASSERT_EQ(s.result, BE_ERR_SUCCESSFUL);
  std::vector<int16_t> pcm(s.samples + 2);
  std::vector<uint8_t> mp3;
  EXPECT_EQ(s.Encode(pcm.data(), s.samples + 2, mp3), BE_ERR_INVALID_FORMAT_PARAMETERS);
  EXPECT_EQ(s.Encode(pcm.data(), s.samples, mp3), BE_ERR_SUCCESSFUL);
  EXPECT_EQ(s.Encode(pcm.data(), s.samples / 2, mp3), BE_ERR_SUCCESSFUL);
  EXPECT_EQ(s.Encode(pcm.data(), 0, mp3), BE_ERR_SUCCESSFUL);
  s.Finish(mp3);
  std::vector<uint8_t> later;
  EXPECT_EQ(s.Encode(pcm.data(), 2, later), BE_ERR_INVALID_HANDLE);  // flushed: no more samples
}

TEST(LameEnc, OddPiecesAndOddAddressesGiveTheSameBytes) {
  TempDir dir;
  const std::vector<int16_t> pcm = TestTone(44100, 2);
  EncodeFile(WriterConfig(44100, 2, 128), pcm, 0, dir.File("whole.mp3"));
  // 17 values: every other call leaves half a stereo frame for the next.
  EncodeFile(WriterConfig(44100, 2, 128), pcm, 17, dir.File("pieces.mp3"));
  // The same samples one byte off their natural alignment.
  std::vector<uint8_t> shifted(pcm.size() * 2 + 1);
  std::memcpy(shifted.data() + 1, pcm.data(), pcm.size() * 2);
  {
    OpenStream s(WriterConfig(44100, 2, 128));
    std::vector<uint8_t> mp3;
    for (size_t at = 0; at < pcm.size(); at += s.samples) {
      const auto count = static_cast<uint32_t>(std::min<size_t>(s.samples, pcm.size() - at));
      const auto* p = reinterpret_cast<const int16_t*>(shifted.data() + 1 + at * 2);
      ASSERT_EQ(s.Encode(p, count, mp3), BE_ERR_SUCCESSFUL);
    }
    s.Finish(mp3);
    WriteFileBytes(dir.File("shifted.mp3"), mp3);
    ASSERT_EQ(beWriteVBRHeader(dir.File("shifted.mp3").c_str()), BE_ERR_SUCCESSFUL);
  }
  const auto whole = ReadFileBytes(dir.File("whole.mp3"));
  EXPECT_EQ(ReadFileBytes(dir.File("pieces.mp3")), whole);
  EXPECT_EQ(ReadFileBytes(dir.File("shifted.mp3")), whole);
}

// Each row: a record and the lame command options that mean the same.
// LAME marks its output "original" unless told -o; the writer's record has
// bOriginal 0. ReplayGain analysis is the command's own extra. The writer's
// nQuality (0x7708) fails its check: no -q.
TEST(LameEnc, RecordMeansTheSameAsTheLameCommandOptions) {
  struct Case {
    const char* what;
    void (*edit)(BE_CONFIG&);
    uint32_t rate;
    int channels;
    std::vector<std::string> options;
  } cases[] = {
      {"writer's CBR 128", [](BE_CONFIG&) {}, 44100, 2, {"-b", "128", "-m", "j", "--nores", "-o"}},
      {"checked quality 8", [](BE_CONFIG& c) { c.nQuality = 0xF708; }, 44100, 2,
       {"-b", "128", "-m", "j", "-q", "8", "--nores", "-o"}},
      {"unchecked quality, reservoir, flags",
       [](BE_CONFIG& c) {
         c.dwBitrate = 64;
         c.nQuality = 8;  // no check byte: LAME's default quality
         c.bNoRes = 0;
         c.bCRC = 1;
         c.bCopyright = 1;
         c.bOriginal = 1;
       },
       22050, 1, {"-b", "64", "-m", "m", "-p", "-c"}},
      {"output rate named", [](BE_CONFIG& c) {
         c.dwBitrate = 64;
         c.dwReSampleRate = 22050;
       },
       44100, 2, {"-b", "64", "--resample", "22.05", "-m", "j", "--nores", "-o"}},
      {"new VBR", [](BE_CONFIG& c) {
         c.bEnableVBR = 1;
         c.nVBRQuality = 3;
         c.dwBitrate = 32;
         c.dwMaxBitrate = 192;
       },
       44100, 2, {"-V", "3", "-b", "32", "-B", "192", "-m", "j", "--nores", "-o"}},
      {"old VBR, stereo", [](BE_CONFIG& c) {
         c.bEnableVBR = 1;
         c.nVbrMethod = VBR_METHOD_OLD;
         c.nVBRQuality = 5;
         c.dwBitrate = 0;  // LAME's own minimum
         c.nMode = BE_MP3_MODE_STEREO;
         c.nQuality = 0xFA05;
       },
       48000, 2, {"-V", "5", "--vbr-old", "-m", "s", "-q", "5", "--nores", "-o"}},
      {"mean rate asks for ABR", [](BE_CONFIG& c) {
         c.bEnableVBR = 1;
         c.dwVbrAbr_bps = 160000;
       },
       44100, 2, {"--abr", "160", "-b", "128", "-m", "j", "--nores", "-o"}},
      {"high quality preset", [](BE_CONFIG& c) { c.nPreset = 2; }, 44100, 2,
       {"-b", "128", "-m", "j", "-q", "2", "--nores", "-o"}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    BE_CONFIG config = WriterConfig(c.rate, c.channels, 128);
    c.edit(config);
    const std::vector<int16_t> pcm = TestTone(c.rate, c.channels);
    EncodeFile(config, pcm, 0, dir.File("ours.mp3"));
    ortavo::test::WritePcmWav(dir.File("in.wav"), static_cast<int>(c.rate), c.channels, 16, mp3::AsBytes(pcm));
    std::vector<std::string> argv = {"lame", "--quiet", "--noreplaygain"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(dir.File("in.wav"));
    argv.push_back(dir.File("lame.mp3"));
    ASSERT_EQ(ortavo::test::Run(argv).exitCode, 0) << c.what;
    EXPECT_EQ(ReadFileBytes(dir.File("ours.mp3")), ReadFileBytes(dir.File("lame.mp3"))) << c.what;
  }
}

TEST(LameEnc, StreamsKeepNoStateInCommon) {
  TempDir dir;
  const BE_CONFIG stereo = WriterConfig(44100, 2, 128);
  BE_CONFIG mono = WriterConfig(22050, 1, 64);
  mono.bEnableVBR = 1;
  const std::vector<int16_t> pcmStereo = TestTone(44100, 2);
  const std::vector<int16_t> pcmMono = TestTone(22050, 1);
  EncodeFile(stereo, pcmStereo, 0, dir.File("stereo-alone.mp3"));
  EncodeFile(mono, pcmMono, 0, dir.File("mono-alone.mp3"));

  // Interleaved on one thread.
  {
    OpenStream a(stereo), b(mono);
    std::vector<uint8_t> mp3a, mp3b;
    for (size_t i = 0; i * a.samples < pcmStereo.size() || i * b.samples < pcmMono.size(); ++i) {
      if (i * a.samples < pcmStereo.size()) {
        ASSERT_EQ(a.EncodeAt(pcmStereo, i * a.samples, a.samples, mp3a), BE_ERR_SUCCESSFUL);
      }
      if (i * b.samples < pcmMono.size()) {
        ASSERT_EQ(b.EncodeAt(pcmMono, i * b.samples, b.samples, mp3b), BE_ERR_SUCCESSFUL);
      }
    }
    a.Finish(mp3a);
    b.Finish(mp3b);
    WriteFileBytes(dir.File("a.mp3"), mp3a);
    WriteFileBytes(dir.File("b.mp3"), mp3b);
    // The header belongs to the stream closed last on this thread: b's.
    EXPECT_EQ(beWriteVBRHeader(dir.File("a.mp3").c_str()), BE_ERR_FILE);
    EXPECT_EQ(beWriteVBRHeader(dir.File("b.mp3").c_str()), BE_ERR_SUCCESSFUL);
    EXPECT_EQ(ReadFileBytes(dir.File("b.mp3")), ReadFileBytes(dir.File("mono-alone.mp3")));
  }

  // On two threads at once, each writing the header of its own stream.
  std::thread t1([&] { EncodeFile(stereo, pcmStereo, 100, dir.File("t1.mp3")); });
  std::thread t2([&] { EncodeFile(mono, pcmMono, 100, dir.File("t2.mp3")); });
  t1.join();
  t2.join();
  EXPECT_EQ(ReadFileBytes(dir.File("t1.mp3")), ReadFileBytes(dir.File("stereo-alone.mp3")));
  EXPECT_EQ(ReadFileBytes(dir.File("t2.mp3")), ReadFileBytes(dir.File("mono-alone.mp3")));
}

// A thread's kept header ends with the thread: threads that come later,
// often given the ended thread's id, have none to write.
TEST(LameEnc, HeaderOfAnEndedThreadIsNotLeftToTheNext) {
  TempDir dir;
  const std::vector<int16_t> pcm = TestTone(44100, 2);
  for (int i = 0; i < 4; ++i) {
    std::thread([&] { EncodeFile(WriterConfig(44100, 2, 128), pcm, 0, dir.File("done.mp3")); }).join();
    std::thread([&] { EXPECT_EQ(beWriteVBRHeader(dir.File("done.mp3").c_str()), BE_ERR_INVALID_HANDLE); }).join();
  }
}

TEST(LameEnc, HeaderGoesBehindAnID3v2TagAndNeverIntoAStrangeFile) {
  TempDir dir;
  const std::vector<int16_t> pcm = TestTone(44100, 2);
  EncodeFile(WriterConfig(44100, 2, 128), pcm, 0, dir.File("plain.mp3"));
  const std::vector<uint8_t> finished = ReadFileBytes(dir.File("plain.mp3"));

  // The raw stream again, behind a 40-byte ID3v2.4 tag (header, 20 bytes of
  // body, footer): the header lands on the reserved frame behind it.
  OpenStream s(WriterConfig(44100, 2, 128));
  std::vector<uint8_t> mp3;
  s.EncodeAll(pcm, 0, mp3);
  s.Finish(mp3);
  EXPECT_NE(mp3, finished);  // the reserved frame is still blank
  std::vector<uint8_t> tagged = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 20};
  tagged.resize(40, 0);
  tagged.insert(tagged.end(), mp3.begin(), mp3.end());
  WriteFileBytes(dir.File("tagged.mp3"), tagged);
  ASSERT_EQ(beWriteVBRHeader(dir.File("tagged.mp3").c_str()), BE_ERR_SUCCESSFUL);
  const std::vector<uint8_t> result = ReadFileBytes(dir.File("tagged.mp3"));
  EXPECT_EQ(std::vector<uint8_t>(result.begin() + 40, result.end()), finished);

  // Files that do not hold the stream stay as they were.
  const std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'm', 'p', '3'};
  WriteFileBytes(dir.File("text.mp3"), text);
  EXPECT_EQ(beWriteVBRHeader(dir.File("text.mp3").c_str()), BE_ERR_FILE);
  EXPECT_EQ(ReadFileBytes(dir.File("text.mp3")), text);
  EXPECT_EQ(beWriteVBRHeader(dir.File("missing.mp3").c_str()), BE_ERR_FILE);
  EXPECT_EQ(beWriteVBRHeader(dir.path().c_str()), BE_ERR_FILE);
  EXPECT_EQ(beWriteVBRHeader(nullptr), BE_ERR_FILE);
}

TEST(LameEnc, WithoutHeaderOrFinishedStreamNothingIsWritten) {
  TempDir dir;
  // A thread that closed no stream has no header to write.
  std::thread([&] { EXPECT_EQ(beWriteVBRHeader(dir.File("x.mp3").c_str()), BE_ERR_INVALID_HANDLE); }).join();

  // An abandoned stream (closed without flushing) leaves no header behind.
  {
    OpenStream s(WriterConfig(44100, 2, 128));
    ASSERT_EQ(beCloseStream(s.handle), BE_ERR_SUCCESSFUL);
    s.closed = true;
    EXPECT_EQ(beWriteVBRHeader(dir.File("x.mp3").c_str()), BE_ERR_INVALID_HANDLE);
  }

  // bWriteVBRHeader 0: no frame is reserved and there is nothing to write.
  BE_CONFIG config = WriterConfig(44100, 2, 128);
  config.bWriteVBRHeader = 0;
  const std::vector<int16_t> pcm = TestTone(44100, 2);
  EncodeFile(config, pcm, 0, dir.File("noheader.mp3"));
  const auto frames = mp3::LeadingFrames(ReadFileBytes(dir.File("noheader.mp3")), 1);
  ASSERT_EQ(frames.size(), 1u);
  const mp3::Decoded decoded = mp3::DecodeWithMpg123(dir.File("noheader.mp3"));
  EXPECT_EQ(decoded.errors, "");
  EXPECT_GT(decoded.samples.size(), pcm.size());  // without the header nothing trims the delay
}

}  // namespace

// The version record names the libmp3lame in use, as the lame command built
// on it prints it; the fields it has nothing for stay zero.
TEST(LameEnc, VersionIsTheLibrarysInUse) {
  const std::string text = ortavo::test::Run({"lame", "--version"}).out;
  const size_t at = text.find("version ");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t start = at + std::strlen("version ");
  const std::string expected = text.substr(start, text.find_first_not_of("0123456789.", start) - start);

  BE_VERSION version;
  std::memset(&version, 0xAB, sizeof version);
  beVersion(&version);
  EXPECT_EQ(std::to_string(version.byMajorVersion) + "." + std::to_string(version.byMinorVersion), expected);
  EXPECT_GE(version.byDLLMajorVersion, 1);
  const std::string homepage(version.zHomepage, strnlen(version.zHomepage, sizeof version.zHomepage));
  EXPECT_LT(homepage.size(), sizeof version.zHomepage);
  EXPECT_FALSE(homepage.empty());
  EXPECT_NE(text.find("(" + homepage + ")"), std::string::npos) << homepage;
  EXPECT_EQ(version.byDay + version.byMonth + version.wYear + version.byMMXEnabled, 0);
  for (const uint8_t b : version.btReserved) EXPECT_EQ(b, 0);
  beVersion(nullptr);  // ignored, no crash
}
