#include "encoders/EncoderMP3.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Mp3TestSupport.h"
#include "TestSupport.h"
#include "ortavo/platform/OrtavoError.h"

namespace ortavo::encoders {
namespace {

using test::BinPath;
using test::FileSizeLimit;
using test::OpenDescriptors;
using test::ReadFileBytes;
using test::TempDir;
namespace mp3 = test::mp3;

struct Settings {
  bool vbr = false;
  int32_t bitrate = 128;
  int32_t maxBitrate = 320;
  int32_t quality = 3;
};

void Apply(EncoderMP3& encoder, const Settings& s) {
  encoder.VBR(s.vbr);
  encoder.Bitrate(s.bitrate);
  encoder.VBRMaxBitrate(s.maxBitrate);
  encoder.VBRQuality(s.quality);
}

// Hands the PCM over as the control does, in blocks of cbPCMData bytes;
// stops at the first status that is not 0 and returns it.
int32_t EncodeBlocks(EncoderMP3& encoder, const std::vector<int16_t>& pcm, int32_t block) {
  const std::vector<uint8_t> bytes = mp3::AsBytes(pcm);
  for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(block)) {
    const auto count = static_cast<int32_t>(std::min(bytes.size() - at, static_cast<size_t>(block)));
    const int32_t status = encoder.Encode(bytes.data() + at, count);
    if (status != kEncoderOK) return status;
  }
  return kEncoderOK;
}

// Init, the blocks, DeInit.
void Convert(EncoderMP3& encoder, const std::string& path, int rate, int16_t channels,
             const std::vector<int16_t>& pcm) {
  int32_t block = 0;
  ASSERT_EQ(encoder.Init(path, rate, channels, 16, block), kEncoderOK);
  ASSERT_GT(block, 0);
  ASSERT_EQ(EncodeBlocks(encoder, pcm, block), kEncoderOK);
  ASSERT_EQ(encoder.DeInit(), kEncoderOK);
}

TEST(EncoderMP3, InitRefusesWhatItCannotEncodeWithoutTouchingFiles) {
  TempDir dir;
  struct Case {
    const char* what;
    const char* library;
    std::string path;
    int32_t rate;
    int16_t channels;
    int16_t bits;
  } cases[] = {
      {"library missing", "ortavo_no_such_library.dll", dir.File("a.mp3"), 44100, 2, 16},
      {"empty name", "lame_enc.dll", "", 44100, 2, 16},
      {"8-bit PCM", "lame_enc.dll", dir.File("b.mp3"), 44100, 2, 8},
      {"three channels", "lame_enc.dll", dir.File("c.mp3"), 44100, 3, 16},
      {"no channels", "lame_enc.dll", dir.File("d.mp3"), 44100, 0, 16},
      {"rate 0", "lame_enc.dll", dir.File("e.mp3"), 0, 2, 16},
  };
  for (const Case& c : cases) {
    EncoderMP3 encoder(c.library);
    int32_t block = -1;
    EXPECT_EQ(encoder.Init(c.path, c.rate, c.channels, c.bits, block), kEncoderRefused) << c.what;
    EXPECT_EQ(block, -1) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  EncoderMP3 encoder;
  int32_t block = 0;
  EXPECT_EQ(encoder.Init(dir.File("no/such/dir/x.mp3"), 44100, 2, 16, block), kEncoderCannotCreate);
}

TEST(EncoderMP3, RefusedStreamLeavesAnEmptyClosedFile) {
  TempDir dir;
  EncoderMP3 encoder;
  const size_t before = OpenDescriptors();
  int32_t block = 0;
  // The library takes input rates up to 192 kHz.
  EXPECT_EQ(encoder.Init(dir.File("x.mp3"), 200000, 2, 16, block), kEncoderRefused);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(std::filesystem::exists(dir.File("x.mp3")));
  EXPECT_EQ(std::filesystem::file_size(dir.File("x.mp3")), 0u);
}

TEST(EncoderMP3, SettingsLiveInTheRecordAcrossConversions) {
  EncoderMP3 encoder;
  EXPECT_EQ(encoder.Bitrate(), 0);
  EXPECT_FALSE(encoder.VBR());
  Apply(encoder, {true, 64, 256, 7});
  EXPECT_TRUE(encoder.VBR());
  EXPECT_EQ(encoder.Bitrate(), 64);
  EXPECT_EQ(encoder.VBRMaxBitrate(), 256);
  EXPECT_EQ(encoder.VBRQuality(), 7);
  EXPECT_EQ(encoder.Extension(), "mp3");

  TempDir dir;
  const std::vector<int16_t> pcm = test::Sine(1000, 44100, 2, 4410);
  encoder.VBR(false);
  encoder.Bitrate(320);
  Convert(encoder, dir.File("first.mp3"), 44100, 2, pcm);
  Convert(encoder, dir.File("second.mp3"), 44100, 2, pcm);  // nothing set again
  for (const char* name : {"first.mp3", "second.mp3"}) {
    const auto frames = mp3::LeadingFrames(mp3::AudioFrames(ReadFileBytes(dir.File(name))), 2);
    ASSERT_EQ(frames.size(), 2u) << name;
    EXPECT_EQ(frames[1].bitrate, 320) << name;
  }
}

struct MatrixCase {
  int rate;
  int16_t channels;
  Settings settings;
  // LAME leaves its header out when one frame at the rate cannot hold it
  // (32 kbit/s); decoders then cannot trim the encoder delay and padding.
  bool lameHeader = true;
  // The rate LAME encodes at when the record names none: lower than the
  // input's for low bit rates. 0: the input's.
  int outputRate = 0;
};

std::string Describe(const MatrixCase& c) {
  std::ostringstream s;
  s << c.rate << " Hz, " << c.channels << " ch, " << (c.settings.vbr ? "VBR q" : "CBR ")
    << (c.settings.vbr ? c.settings.quality : c.settings.bitrate);
  return s.str();
}

// Decodable by two independent decoders, first frame as requested, length
// equal to the input's once the decoder trims what LAME's header names.
TEST(EncoderMP3, EncodesEveryRateModeAndBitRate) {
  const MatrixCase cases[] = {
      {44100, 2, {false, 128}}, {48000, 2, {false, 128}}, {32000, 1, {false, 128}},
      {22050, 2, {false, 128}}, {16000, 1, {false, 128}}, {44100, 2, {false, 32}, false, 16000},
      {44100, 1, {false, 320}}, {48000, 2, {false, 320}}, {44100, 2, {true, 32, 320, 0}},
      {44100, 1, {true, 32, 320, 3}}, {22050, 2, {true, 32, 160, 9}}, {16000, 1, {true, 8, 64, 3}},
  };
  TempDir dir;
  EncoderMP3 encoder;
  for (const MatrixCase& c : cases) {
    const std::string what = Describe(c);
    const std::string path = dir.File("out.mp3");
    const std::vector<int16_t> pcm = test::Sine(440, c.rate, c.channels, c.rate * 3 / 4);
    Apply(encoder, c.settings);
    Convert(encoder, path, c.rate, c.channels, pcm);

    const std::vector<uint8_t> audio = mp3::AudioFrames(ReadFileBytes(path));
    EXPECT_EQ(mp3::HasLameHeader(audio), c.lameHeader) << what;
    const auto frames = mp3::LeadingFrames(audio, 2);
    ASSERT_EQ(frames.size(), 2u) << what;
    const int outputRate = c.outputRate ? c.outputRate : c.rate;
    // The input's length at the output rate.
    const size_t expected = pcm.size() * static_cast<size_t>(outputRate) / static_cast<size_t>(c.rate);
    for (const auto& frame : frames) {  // LAME's header frame, then the first audio frame
      EXPECT_EQ(frame.sampleRate, outputRate) << what;
      EXPECT_EQ(frame.mode, c.channels == 1 ? mp3::kModeMono : mp3::kModeJointStereo) << what;
      EXPECT_FALSE(frame.original) << what;
      if (!c.settings.vbr) {
        EXPECT_EQ(frame.bitrate, c.settings.bitrate) << what;
      }
    }

    const test::CommandResult probe = test::Run({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                                 "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.err, "") << what;
    EXPECT_EQ(probe.out, "mp3," + std::to_string(outputRate) + "," + std::to_string(c.channels) + "\n") << what;
    const mp3::Decoded decoded = mp3::DecodeWithMpg123(path);
    EXPECT_EQ(decoded.errors, "") << what;
    if (c.lameHeader) {
      EXPECT_EQ(decoded.samples.size(), expected) << what;
    } else {
      EXPECT_GT(decoded.samples.size(), expected) << what;
      EXPECT_LT(decoded.samples.size(), expected + 3 * 1152 * static_cast<size_t>(c.channels)) << what;
    }
  }
}

TEST(EncoderMP3, SineAt128KeepsThirtyDecibelsOfSignalToNoise) {
  TempDir dir;
  EncoderMP3 encoder;
  Apply(encoder, {false, 128});
  for (int16_t channels : {1, 2}) {
    const std::vector<int16_t> pcm = test::Sine(1000, 44100, channels, 44100);
    Convert(encoder, dir.File("sine.mp3"), 44100, channels, pcm);
    const mp3::Decoded decoded = mp3::DecodeWithMpg123(dir.File("sine.mp3"));
    ASSERT_EQ(decoded.samples.size(), pcm.size());
    const mp3::LevelFit fit = mp3::FitLevel(pcm, decoded.samples, 2 * channels);
    EXPECT_GE(fit.snrDb, 30.0) << channels << " channels";
    EXPECT_NEAR(fit.gain, 0.95, 0.01) << channels << " channels";  // LAME's preset scale at 128 kbit/s
  }
}

// The writer's record sets no algorithm quality (nQuality 0x7708 fails its
// check), no output rate, no reservoir and no original bit: it means the lame
// command without -q and --resample, with --nores -o. Every frame behind
// the header frame must be LAME's own; the header frame differs only in what
// the command adds (its ReplayGain analysis is turned off here).
TEST(EncoderMP3, FramesAreTheLameCommandsAtTheSameSettings) {
  struct Case {
    const char* what;
    Settings settings;
    int rate;
    int16_t channels;
    std::vector<std::string> options;
    int outputRate;
  } cases[] = {
      {"CBR 32 stereo", {false, 32}, 44100, 2, {"-b", "32", "-m", "j"}, 16000},
      {"CBR 64 stereo", {false, 64}, 44100, 2, {"-b", "64", "-m", "j"}, 0},
      {"CBR 128", {false, 128}, 44100, 2, {"-b", "128", "-m", "j"}, 44100},
      {"CBR 320", {false, 320}, 44100, 2, {"-b", "320", "-m", "j"}, 44100},
      {"CBR 64 mono 22050", {false, 64}, 22050, 1, {"-b", "64", "-m", "m"}, 0},
      {"VBR 3, 32..192", {true, 32, 192, 3}, 44100, 2, {"-V", "3", "-b", "32", "-B", "192", "-m", "j"}, 44100},
      {"VBR 0, 128..320", {true, 128, 320, 0}, 44100, 2, {"-V", "0", "-b", "128", "-B", "320", "-m", "j"}, 44100},
  };
  TempDir dir;
  for (const Case& c : cases) {
    EncoderMP3 encoder;
    Apply(encoder, c.settings);
    const std::vector<int16_t> pcm = mp3::Music(c.rate, c.channels, c.rate);
    Convert(encoder, dir.File("ours.mp3"), c.rate, c.channels, pcm);
    test::WritePcmWav(dir.File("in.wav"), c.rate, c.channels, 16, mp3::AsBytes(pcm));
    std::vector<std::string> argv = {"lame", "--quiet", "--noreplaygain", "--nores", "-o"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {dir.File("in.wav"), dir.File("lame.mp3")});
    ASSERT_EQ(test::Run(argv).exitCode, 0) << c.what;

    const std::vector<uint8_t> lame = ReadFileBytes(dir.File("lame.mp3"));
    const std::vector<uint8_t> ours = mp3::AudioFrames(ReadFileBytes(dir.File("ours.mp3")));
    const std::vector<uint8_t> ourFrames = mp3::FramesAfterFirst(ours);
    ASSERT_GT(ourFrames.size(), 1000u) << c.what;
    EXPECT_TRUE(ourFrames == mp3::FramesAfterFirst(lame)) << c.what;
    // Where a frame is too small for LAME's header, the first frame is audio.
    EXPECT_EQ(mp3::HasLameHeader(ours), mp3::HasLameHeader(lame)) << c.what;
    if (!mp3::HasLameHeader(ours)) {
      EXPECT_TRUE(ours == lame) << c.what;
    }
    const auto header = mp3::LeadingFrames(ourFrames, 1);
    ASSERT_EQ(header.size(), 1u) << c.what;
    if (c.outputRate != 0) {
      EXPECT_EQ(header[0].sampleRate, c.outputRate) << c.what;
    }
  }
}

TEST(EncoderMP3, FinishedFileCarriesTheSevenTextsInBothTags) {
  TempDir dir;
  EncoderMP3 encoder;
  Apply(encoder, {false, 128});
  encoder.Title("A Title");
  encoder.Artist("An Artist");
  encoder.Album("An Album");
  encoder.SongYear("1999");
  encoder.Genre("Rock");
  encoder.Comment("A comment");
  encoder.TrackNr("7");
  encoder.EncodedBy("ENCODEDBY-X");
  encoder.LinkTo("http://LINKTO-X.example");
  encoder.Copyright("COPYRIGHT-X");
  encoder.Composer("COMPOSER-X");
  encoder.OrigArtist("ORIGARTIST-X");
  const std::string path = dir.File("tagged.mp3");
  const std::vector<int16_t> pcm = test::Sine(1000, 44100, 2, 22050);
  Convert(encoder, path, 44100, 2, pcm);

  const std::vector<uint8_t> file = ReadFileBytes(path);
  ASSERT_GT(file.size(), 138u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("ID3\x03", 4));
  EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG");
  const std::string text(file.begin(), file.end());
  for (const char* absent : {"ENCODEDBY-X", "LINKTO-X", "COPYRIGHT-X", "COMPOSER-X", "ORIGARTIST-X"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;

  const char* script =
      "import sys\n"
      "from mutagen.id3 import ID3\n"
      "from mutagen.mp3 import MP3\n"
      "t = ID3(sys.argv[1], translate=False, load_v1=False)\n"
      "print(t.version)\n"
      "for k in ['TIT2','TPE1','TALB','TYER','TCON','TRCK']: print(k, t[k].text[0])\n"
      "print('COMM', t.getall('COMM')[0].text[0])\n"
      "print(t['TCON'].genres)\n"
      "print(sorted(f[:4] for f in t.keys()))\n"
      "print(round(MP3(sys.argv[1]).info.length, 1))\n";
  const test::CommandResult r = test::Run({test::kPython, "-c", script, path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "(2, 3, 0)\n"
            "TIT2 A Title\nTPE1 An Artist\nTALB An Album\nTYER 1999\nTCON (17)Rock\nTRCK 7\n"
            "COMM A comment\n"
            "['Rock']\n"
            "['COMM', 'TALB', 'TCON', 'TIT2', 'TPE1', 'TRCK', 'TYER']\n"
            "0.5\n");
  const test::CommandResult v1 = test::Run(
      {test::kPython, "-c",
       "import sys; d=open(sys.argv[1],'rb').read()[-128:]; print(d[3:33].rstrip(b'\\0').decode(), d[33:63].rstrip(b'\\0').decode(), d[126], d[127])",
       path});
  EXPECT_EQ(v1.out, "A Title An Artist 7 17\n");
}

TEST(EncoderMP3, InitWhileOpenCompletesTheEarlierFile) {
  TempDir dir;
  EncoderMP3 encoder;
  Apply(encoder, {false, 128});
  encoder.Title("Earlier");
  const std::vector<int16_t> pcm = test::Sine(1000, 44100, 2, 22050);
  int32_t block = 0;
  ASSERT_EQ(encoder.Init(dir.File("earlier.mp3"), 44100, 2, 16, block), kEncoderOK);
  ASSERT_EQ(EncodeBlocks(encoder, pcm, block), kEncoderOK);
  Convert(encoder, dir.File("later.mp3"), 44100, 2, pcm);

  for (const char* name : {"earlier.mp3", "later.mp3"}) {
    const std::vector<uint8_t> file = ReadFileBytes(dir.File(name));
    EXPECT_EQ(mp3::ID3v2Span(file) > 0, true) << name;
    EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG") << name;
    const mp3::Decoded decoded = mp3::DecodeWithMpg123(dir.File(name));
    EXPECT_EQ(decoded.errors, "") << name;
    EXPECT_EQ(decoded.samples.size(), pcm.size()) << name;  // flushed and given its header
  }
}

TEST(EncoderMP3, LibraryWithoutHeaderExportRaisesAtDeInitAfterTheAudio) {
  TempDir dir;
  EncoderMP3 encoder(BinPath("liblame_enc_without_vbr_header.so"));
  Apply(encoder, {false, 128});
  encoder.Title("Never written");
  const std::string path = dir.File("x.mp3");
  const std::vector<int16_t> pcm = test::Sine(1000, 44100, 2, 22050);
  const size_t before = OpenDescriptors();
  int32_t block = 0;
  ASSERT_EQ(encoder.Init(path, 44100, 2, 16, block), kEncoderOK);
  ASSERT_EQ(EncodeBlocks(encoder, pcm, block), kEncoderOK);
  try {
    encoder.DeInit();
    FAIL() << "no error raised";
  } catch (const platform::OrtavoError& e) {
    EXPECT_EQ(e.Number(), 1);
    EXPECT_EQ(e.Description(), "Export missing!");
  }
  EXPECT_EQ(OpenDescriptors(), before);  // the file was closed first
  const std::vector<uint8_t> file = ReadFileBytes(path);
  EXPECT_EQ(mp3::ID3v2Span(file), 0u);
  EXPECT_NE(std::string(file.end() - 128, file.end() - 125), "TAG");
  // All audio is there, flushed; only LAME's header (and so the trimming of
  // the encoder delay) is missing.
  const mp3::Decoded decoded = mp3::DecodeWithMpg123(path);
  EXPECT_EQ(decoded.errors, "");
  EXPECT_GE(decoded.samples.size(), pcm.size());
}

TEST(EncoderMP3, FailedWritesAreReported) {
  TempDir dir;
  EncoderMP3 encoder;
  Apply(encoder, {false, 320});
  const std::vector<int16_t> pcm = test::Sine(1000, 44100, 2, 44100);
  int32_t block = 0;
  {
    FileSizeLimit limit(4000);
    ASSERT_EQ(encoder.Init(dir.File("x.mp3"), 44100, 2, 16, block), kEncoderOK);
    EXPECT_EQ(EncodeBlocks(encoder, pcm, block), kEncoderWriteFailed);
    // The system's own word for the failure.
    EXPECT_EQ(encoder.FailureCause(), "can't write " + dir.File("x.mp3") + ": File too large");
    EXPECT_EQ(encoder.DeInit(), kEncoderWriteFailed);
  }
  EXPECT_LE(std::filesystem::file_size(dir.File("x.mp3")), 4000u);
}

// A run's file is opened by name again and again (the audio, the library's
// VBR header, both tags): in a folder others may write, the name can be
// swapped for a link to another file, or for another file, between two of
// them. The writer refuses the name then, and the other file is untouched.
TEST(EncoderMP3, ANameSwappedAwayFromTheExpectedFileIsRefused) {
  TempDir dir;
  test::WriteFileText(dir.File("secret"), "not yours");
  const std::vector<int16_t> pcm = test::Sine(1000, 44100, 2, 44100);
  const struct {
    const char* what;
    bool beforeInit;
    bool link;
  } cases[] = {
      {"a link before Init", true, true},
      {"another file before Init", true, false},
      {"a link before the VBR header and the tags", false, true},
      {"another file before the VBR header and the tags", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir.File("run.mp3");
    test::WriteFileText(name, "");
    const auto made = platform::IdentityOf(platform::FileOpen(name, platform::GENERIC_READ, platform::FILE_SHARE_READ,
                                                              platform::OPEN_EXISTING)
                                               .Handle());
    ASSERT_TRUE(made);
    const auto swap = [&] {
      std::filesystem::rename(name, dir.File("moved.mp3"));
      if (c.link) {
        std::filesystem::create_symlink(dir.File("secret"), name);
      } else {
        test::WriteFileText(name, "planted");
      }
    };
    EncoderMP3 encoder;
    Apply(encoder, {true, 128});
    encoder.Title("A title");
    encoder.ExpectOutput(IEncoder::ExpectedOutput{*made, "shown.mp3"});
    int32_t block = 0;
    if (c.beforeInit) {
      swap();
      EXPECT_EQ(encoder.Init(name, 44100, 2, 16, block), kEncoderCannotCreate);
    } else {
      ASSERT_EQ(encoder.Init(name, 44100, 2, 16, block), kEncoderOK);
      ASSERT_EQ(EncodeBlocks(encoder, pcm, block), kEncoderOK);
      swap();
      EXPECT_EQ(encoder.DeInit(), kEncoderWriteFailed);
      // The audio went to the file that was made, through its descriptor.
      EXPECT_GT(std::filesystem::file_size(dir.File("moved.mp3")), 10000u);
    }
    EXPECT_EQ(encoder.FailureCause(), name + " was replaced during the run");
    const std::vector<uint8_t> secret = ReadFileBytes(dir.File("secret"));
    EXPECT_EQ(std::string(secret.begin(), secret.end()), "not yours");
    if (!c.link) {
      const std::vector<uint8_t> planted = ReadFileBytes(name);
      EXPECT_EQ(std::string(planted.begin(), planted.end()), "planted");
    }
    std::filesystem::remove(name);
    std::filesystem::remove(dir.File("moved.mp3"));
  }
}

// The disk fills up while the tags go in: the audio is complete, but the
// file is not what was asked for, and DeInit says so.
TEST(EncoderMP3, TagsThatCannotBeWrittenAreReported) {
  TempDir dir;
  EncoderMP3 encoder;
  Apply(encoder, {false, 128});
  encoder.Title("A title");
  const std::vector<int16_t> pcm = test::Sine(1000, 44100, 2, 44100);
  Convert(encoder, dir.File("whole.mp3"), 44100, 2, pcm);
  // The whole file less its 2058-byte ID3v2 tag: room for audio and ID3v1.
  const auto audioAndV1 = std::filesystem::file_size(dir.File("whole.mp3")) - 2058;
  int32_t block = 0;
  ASSERT_EQ(encoder.Init(dir.File("x.mp3"), 44100, 2, 16, block), kEncoderOK);
  ASSERT_EQ(EncodeBlocks(encoder, pcm, block), kEncoderOK);
  {
    FileSizeLimit limit(audioAndV1 + 100);
    EXPECT_EQ(encoder.DeInit(), kEncoderWriteFailed);
  }
  // Nothing of the audio was lost on the way.
  EXPECT_EQ(std::filesystem::file_size(dir.File("x.mp3")), audioAndV1);
  EXPECT_EQ(mp3::DecodeWithMpg123(dir.File("x.mp3")).samples.size(), pcm.size());
}

}  // namespace
}  // namespace ortavo::encoders
