#include "ortavo/control/cOrtavo.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "ByteBuilders.h"
#include "Mp3TestSupport.h"
#include "TestSupport.h"
#include "id3/modID3Tags.h"
#include "ortavo/platform/OrtavoError.h"
#include "platform/WaveFormat.h"
#include "sources/MP3FrameHeader.h"
#include "sources/StreamMP3.h"
#include "sources/StreamWAV.h"

namespace ortavo::control {
namespace {

using platform::OrtavoError;
using test::FileSizeLimit;
using test::TempDir;

// Records everything the control asks of its host.
class RecordingHost : public IControlHost {
 public:
  void DoEvents() override {
    ++doEvents;
    if (onDoEvents) onDoEvents();
  }
  void Timer1Changed(bool enabled) override { timerChanges.push_back(enabled); }
  void PropertyChanged(const std::string& name) override { changed.push_back(name); }
  void ShowModal(const frmAbout& form) override { shown.push_back(form.Caption); }

  int doEvents = 0;
  std::function<void()> onDoEvents;
  std::vector<bool> timerChanges;
  std::vector<std::string> changed;
  std::vector<std::string> shown;
};

// The control with every event written down in order.
struct Fixture {
  RecordingHost host;
  cOrtavo control{&host};
  std::vector<std::string> events;
  std::vector<int32_t> progress;

  Fixture() {
    control.OnProgress([this](int32_t& p) {
      progress.push_back(p);
      events.push_back("Progress");
    });
    control.OnDone([this] { events.push_back("Done"); });
    control.OnStoped([this] { events.push_back("Stoped"); });
    control.OnError([this](int32_t& n, std::string& text) {
      events.push_back("Error " + std::to_string(n) + ": " + text);
    });
  }
  std::vector<std::string> Errors() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.rfind("Error", 0) == 0) out.push_back(e);
    return out;
  }
};

std::vector<uint8_t> SineBytes(int rate, int channels, int frames) {
  auto pcm = test::Sine(1000, rate, channels, frames);
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

int ExpectRaised(const std::function<void()>& call) {
  try {
    call();
  } catch (const OrtavoError& e) {
    return e.Number();
  }
  return 0;
}

// The data chunk of a canonical WAV file written by the control, by its
// size: tag chunks may follow it.
std::vector<uint8_t> DataOf(const std::string& path) {
  auto bytes = test::ReadFileBytes(path);
  if (bytes.size() < 46) return {};
  const std::size_t size = std::min<std::size_t>(platform::ReadLE32(&bytes[42]), bytes.size() - 46);
  return std::vector<uint8_t>(bytes.begin() + 46, bytes.begin() + 46 + static_cast<std::ptrdiff_t>(size));
}

TEST(cOrtavoSurface, BeforeInitNoSourceMatches) {
  TempDir dir;
  test::WritePcmWav(dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 100));
  Fixture f;
  EXPECT_EQ(f.control.OpenFile(dir.File("a.wav")), 2);
  EXPECT_EQ(f.control.OpenFile(dir.File("missing.wav")), 1);
  EXPECT_EQ(f.Errors(), (std::vector<std::string>{"Error 1: Format not supported",
                                                  "Error 1: File doen't exist"}));
}

TEST(cOrtavoSurface, FailuresRaisedRatherThanReturned) {
  Fixture f;
  EXPECT_EQ(ExpectRaised([&] { f.control.Info_Duration(); }), platform::kErrObjectNotSet);
  EXPECT_EQ(ExpectRaised([&] { f.control.Info_Channels(); }), platform::kErrObjectNotSet);
  EXPECT_EQ(ExpectRaised([&] { f.control.CloseFile(); }), platform::kErrObjectNotSet);
  EXPECT_EQ(ExpectRaised([&] { f.control.ConvertTo(40000); }), platform::kErrOverflow);
  EXPECT_EQ(ExpectRaised([&] { f.control.ConvertTo(-40000); }), platform::kErrOverflow);
  EXPECT_EQ(ExpectRaised([&] { f.control.ConvertTo(CONVERT_TO_MP3); }), 0);
  EXPECT_TRUE(f.events.empty());
}

TEST(cOrtavoSurface, SettingsNotifyTheirNames) {
  Fixture f;
  f.control.MP3_VBR(true);
  f.control.MP3_Bitrate(128);
  f.control.MP3_MaxVBR(256);
  f.control.MP3_VBRQuality(2);
  f.control.WAV_SampleRate(22050);
  f.control.WAV_BitsPerSample(8);
  f.control.WAV_Cahnnels(1);
  f.control.Tag_Title("x");  // tag texts are not announced
  EXPECT_EQ(f.host.changed,
            (std::vector<std::string>{"MP3_VBR", "MP3_Bitrate", "MP3_MaxVBR", "MP3_VBRQuality",
                                      "WAV_SampleRate", "WAV_BitsPerSample", "WAV_Cahnnels"}));
  EXPECT_EQ(f.control.Tag_Title(), "x");
}

TEST(cOrtavoSurface, AboutBoxGoesToTheHost) {
  Fixture f;
  f.control.ShowAboutBox();
  EXPECT_EQ(f.host.shown, std::vector<std::string>{"Ortavo"});
  frmAbout form;
  EXPECT_EQ(form.Label1.Caption, "Ortavo - Convert WAV files to MP3, and MP3 to WAV files.");
  EXPECT_EQ(form.Width, 4680);
  EXPECT_EQ(form.cmdOK.Caption, "OK");
}

TEST(cOrtavoSources, FindSourceLooksAtTheLastThreeCharacters) {
  TempDir dir;
  Fixture f;
  f.control.Init();
  EXPECT_EQ(f.control.SourceCount(), 2);
  auto mp3 = f.control.FindSource("song.mp3");
  ASSERT_NE(mp3, nullptr);
  EXPECT_EQ(mp3->Extensions(), std::vector<std::string>{"mp3"});
  EXPECT_EQ(f.control.FindSource("song.MP3"), mp3);
  EXPECT_EQ(f.control.FindSource("songmp3"), mp3);
  EXPECT_EQ(f.control.FindSource("song.Wav")->Extensions(), std::vector<std::string>{"wav"});
  EXPECT_EQ(f.control.FindSource("song.wave"), nullptr);
  EXPECT_EQ(f.control.FindSource("p3"), mp3);  // shorter than three: the whole name

  test::WriteFileText(dir.File("song.wave"), "x");
  EXPECT_EQ(f.control.OpenFile(dir.File("song.wave")), 2);
  EXPECT_EQ(f.Errors(), std::vector<std::string>{"Error 1: Format not supported"});

  f.control.Init();  // a second pair is appended; the first pair still answers
  EXPECT_EQ(f.control.SourceCount(), 4);
  EXPECT_EQ(f.control.FindSource("a.mp3"), mp3);
}

TEST(cOrtavoSources, OpenFileKeepsTheOpenSourceWhenTheFileIsMissing) {
  TempDir dir;
  test::WritePcmWav(dir.File("a.wav"), 22050, 1, 16, SineBytes(22050, 1, 22050));
  Fixture f;
  f.control.Init();
  f.control.CopySourceTags(true);
  f.control.Tag_Artist("kept");
  ASSERT_EQ(f.control.OpenFile(dir.File("a.wav")), 0);
  EXPECT_EQ(f.control.Tag_Artist(), "kept");  // a WAV name copies nothing
  EXPECT_EQ(f.control.OpenFile(dir.File("gone.wav")), 1);
  EXPECT_EQ(f.control.Info_Duration(), 1000);
  EXPECT_EQ(f.control.Info_Samplerate(), 22050);
  EXPECT_EQ(f.control.Info_Channels(), 1);
  EXPECT_EQ(f.control.Info_BitsPerSample(), 16);
  EXPECT_EQ(f.control.Info_Bitrate(), 352800);
  f.control.CloseFile();
  EXPECT_EQ(f.control.Info_Samplerate(), 22050);  // the closed source still answers
}

// A WAV file that fails to open after its chunks were found leaves the last
// good file's record whole: its duration is not the new data chunk's size
// read at the old file's byte rate.
TEST(cOrtavoSources, FailedWavOpenKeepsTheLastGoodFileWhole) {
  using test::Bytes;
  TempDir dir;
  test::WritePcmWav(dir.File("good.wav"), 22050, 1, 16, SineBytes(22050, 1, 22050));
  // A 16-bit mono 22,050 Hz "fmt " record cut to 14 bytes, and 4 s of data.
  const Bytes fmt16 = test::Concat({test::LE32(0x00010001), test::LE32(22050), test::LE32(44100), {2, 0, 16, 0}});
  const Bytes shortFmt(fmt16.begin(), fmt16.begin() + 14);
  const Bytes fourSeconds(176400, 0);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"short_fmt.wav", test::Riff(test::Concat({test::Chunk("fmt ", shortFmt), test::Chunk("data", fourSeconds)}))},
      {"no_fmt.wav", test::Riff(test::Chunk("data", fourSeconds))},
      {"no_data.wav", test::Riff(test::Chunk("LIST", fourSeconds))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteFileBytes(dir.File(c.name), c.bytes);
    Fixture f;
    f.control.Init();
    ASSERT_EQ(f.control.OpenFile(dir.File("good.wav")), 0);
    EXPECT_EQ(f.control.OpenFile(dir.File(c.name)), 3);
    EXPECT_EQ(f.Errors(), std::vector<std::string>{"Error 1: Could not open file"});
    EXPECT_EQ(f.control.Info_Duration(), 1000);
    EXPECT_EQ(f.control.Info_Samplerate(), 22050);
    EXPECT_EQ(f.control.Info_Channels(), 1);
    EXPECT_EQ(f.control.Info_BitsPerSample(), 16);
    EXPECT_EQ(f.control.Info_Bitrate(), 352800);
    // The failed file is not open: the next good one opens as ever.
    ASSERT_EQ(f.control.OpenFile(dir.File("good.wav")), 0);
    EXPECT_EQ(f.control.Info_Duration(), 1000);
  }
}

// A run takes on the source OpenFile left open only while it is that file,
// unchanged, and from the start of its data whatever the host read of it;
// a file rewritten in between is opened afresh.
TEST(cOrtavoRun, RunTakesOnTheOpenedSourceOnlyWhileItsFileIsUnchanged) {
  TempDir dir;
  const std::vector<uint8_t> first = SineBytes(22050, 1, 22050);
  const std::vector<uint8_t> second = SineBytes(22050, 1, 33075);
  const struct {
    const char* name;
    bool rewrite;
    const std::vector<uint8_t>& expected;
  } cases[] = {{"unchanged", false, first}, {"rewritten", true, second}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = dir.File(std::string(c.name) + ".wav");
    test::WritePcmWav(source, 22050, 1, 16, first);
    Fixture f;
    f.control.Init();
    ASSERT_EQ(f.control.OpenFile(source), 0);
    std::vector<uint8_t> some(1000);
    int32_t got = 0;
    ASSERT_EQ(f.control.CurrentSource()->Read(some.data(), 1000, got), sources::kSourceOK);
    if (c.rewrite) test::WritePcmWav(source, 22050, 1, 16, second);
    f.control.SourceFile(source);
    f.control.Destination(dir.File(std::string(c.name) + "_out.wav"));
    f.control.ConvertTo(CONVERT_TO_WAV);
    f.control.WAV_SampleRate(22050);
    f.control.WAV_Cahnnels(1);
    EXPECT_EQ(f.control.ConvertX(), 0);
    EXPECT_EQ(f.Errors(), std::vector<std::string>{});
    EXPECT_EQ(DataOf(dir.File(std::string(c.name) + "_out.wav")), c.expected);
  }
}

TEST(cOrtavoSources, GetAudioInfoCopiesAllSevenTagsOnce) {
  Fixture f;
  f.control.Init();
  f.control.Tag_Album("host's");
  f.control.Tag_SongYear("host's");
  f.control.Tag_Comment("host's");
  f.control.CopySourceTags(true);
  // ffmpeg wrote only a title and an artist: the other five fields empty.
  EXPECT_EQ(f.control.GetAudioInfo(test::DataPath("mp3/ffmpeg_id3v24.mp3")), 0);
  EXPECT_EQ(f.control.Tag_Title(), "ffmpeg title");
  EXPECT_EQ(f.control.Tag_Artist(), "ffmpeg artist");
  EXPECT_EQ(f.control.Tag_Album(), "");
  EXPECT_EQ(f.control.Tag_SongYear(), "");
  EXPECT_EQ(f.control.Tag_Comment(), "");
  EXPECT_EQ(f.control.Info_Bitrate(), 96000);
  // The flag the host set was consumed: the next open copies nothing.
  ASSERT_EQ(f.control.OpenFile(test::DataPath("mp3/id3v2_and_id3v1.mp3")), 0);
  EXPECT_EQ(f.control.Tag_Title(), "ffmpeg title");
  // An MP3 with only an ID3v1 tag fills the seven fields from it.
  EXPECT_EQ(f.control.GetAudioInfo(test::DataPath("mp3/id3v1_only.mp3")), 0);
  EXPECT_EQ(f.control.Tag_Title(), "V1 title");
  EXPECT_EQ(f.control.Tag_TrackNumber(), "5");
  EXPECT_EQ(f.control.Tag_Genre(), "Pop");
  EXPECT_TRUE(f.events.empty());
}

// The frames copied with a file's texts belong to that file: opened again
// it keeps them, but another file opened without copying loses them, while
// the texts a host sees stay as they always have.
TEST(cOrtavoSources, AFilesFramesAreNotCarriedIntoAnotherFile) {
  TempDir dir;
  Fixture f;
  f.control.Init();
  const std::string pictured = test::DataPath("tags/v23_mutagen.mp3");
  EXPECT_EQ(f.control.GetAudioInfo(pictured), 0);
  const auto carriedPictures = [&](const std::string& source) {
    const std::string out = dir.File("out.mp3");
    f.control.SourceFile(source);
    f.control.Destination(out);
    f.control.ConvertTo(CONVERT_TO_MP3);
    EXPECT_EQ(f.control.ConvertX(), 0);
    id3::ID3TagInfo read;
    id3::ReadID3v2Tag(out, read);
    EXPECT_EQ(read.Title, "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C");
    int pictures = 0;
    if (read.Frames)
      for (const id3::ID3Frame& frame : *read.Frames) pictures += frame.id == "APIC";
    return pictures;
  };
  EXPECT_EQ(carriedPictures(pictured), 1);
  EXPECT_EQ(carriedPictures(test::DataPath("mp3/cbr_128k.mp3")), 0);
  EXPECT_EQ(f.Errors(), std::vector<std::string>{});
}

TEST(cOrtavoSources, CouldNotOpenFile) {
  TempDir dir;
  test::WriteFileText(dir.File("text.wav"), "this is not a wave file at all");
  test::WriteFileText(dir.File("text.mp3"), "neither is this an mp3 file");
  Fixture f;
  f.control.Init();
  EXPECT_EQ(f.control.OpenFile(dir.File("text.wav")), 3);
  EXPECT_EQ(f.control.OpenFile(dir.File("text.mp3")), 3);
  EXPECT_EQ(f.control.GetAudioInfo(dir.File("missing.mp3")), 0);
  EXPECT_EQ(f.Errors(), (std::vector<std::string>{"Error 1: Could not open file",
                                                  "Error 1: Could not open file",
                                                  "Error 1: File doen't exist"}));
}

// The names in a folder, sorted: what a run leaves behind, temporary files included.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(cOrtavoStartup, DeInitReleasesWritersAndTheCurrentSource) {
  TempDir dir;
  test::WritePcmWav(dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 441));
  Fixture f;
  f.control.Init();
  ASSERT_EQ(f.control.OpenFile(dir.File("a.wav")), 0);
  EXPECT_EQ(f.control.DeInit(), 0);
  EXPECT_EQ(f.control.DeInit(), 0);
  EXPECT_EQ(ExpectRaised([&] { f.control.Info_Duration(); }), platform::kErrObjectNotSet);
  // The registry survives: files still open, but a run has no writer.
  EXPECT_EQ(f.control.OpenFile(dir.File("a.wav")), 0);
  f.control.SourceFile(dir.File("a.wav"));
  f.control.Destination(dir.File("out.wav"));
  f.control.ConvertTo(CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.Errors().size(), 1u);
  EXPECT_EQ(f.Errors()[0].rfind("Error 91: ", 0), 0u);
}

// --- The run ---

struct RunFixture : Fixture {
  TempDir dir;
  RunFixture() { control.Init(); }
  void Prepare(const std::string& source, const std::string& destination, int16_t target) {
    control.SourceFile(source);
    control.Destination(destination);
    control.ConvertTo(target);
  }
};

TEST(cOrtavoRun, EarlyFailures) {
  RunFixture f;
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 441));
  EXPECT_EQ(f.control.ConvertX(), 1);  // no source file set
  f.Prepare(f.dir.File("missing.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 2);
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), 0);
  EXPECT_EQ(f.control.ConvertX(), 4);
  EXPECT_EQ(f.Errors(), (std::vector<std::string>{
                            "Error 1: Empty source file", "Error 1: File doen't exist",
                            "Error 1: Can't open source file", "Error 4: Doesn't support file format"}));
  EXPECT_FALSE(test::ReadFileBytes(f.dir.File("o.wav")).size());
}

// Out of descriptors, the source cannot be opened, and the cause says so in
// the system's words. A first run warms up what the sanitizers open
// themselves, so that only the control meets the limit.
TEST(cOrtavoRun, NoDescriptorLeftGivesTheSystemsCause) {
  RunFixture f;
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 441));
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  ASSERT_EQ(f.control.ConvertX(), 0);
  ASSERT_EQ(f.Errors(), std::vector<std::string>{});
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit none = previous;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  f.control.ConvertX();
  const std::string cause = f.control.ErrorCause();
  ::setrlimit(RLIMIT_NOFILE, &previous);
  // The file is there (its existence is asked without a descriptor); opening
  // it is what fails.
  EXPECT_EQ(f.Errors(), (std::vector<std::string>{"Error 1: Could not open file", "Error 1: Can't open source file"}));
  EXPECT_EQ(cause, f.dir.File("a.wav") + ": Too many open files");
}

// The MP3 writer takes 16-bit PCM of one or two channels; the run widens an
// 8-bit source on the way. The decoded MP3 has the source's length (LAME's
// header lets mpg123 drop the encoder's delay and padding) and its sound.
TEST(cOrtavoRun, EightBitWavBecomesMp3OfTheSourceLengthAndSound) {
  constexpr int kRate = 44100;
  for (int16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    const std::vector<int16_t> sine = test::Sine(1000, kRate, channels, kRate, 0.8);
    std::vector<uint8_t> pcm8(sine.size());
    std::vector<int16_t> reference(sine.size());
    for (std::size_t i = 0; i < sine.size(); ++i) {
      pcm8[i] = static_cast<uint8_t>(128 + (sine[i] >> 8));  // unsigned 8-bit
      reference[i] = static_cast<int16_t>((pcm8[i] - 128) * 256);
    }
    RunFixture f;
    test::WritePcmWav(f.dir.File("a.wav"), kRate, channels, 8, pcm8);
    f.control.MP3_Bitrate(128);
    f.Prepare(f.dir.File("a.wav"), f.dir.File("o.mp3"), CONVERT_TO_MP3);
    EXPECT_EQ(f.control.ConvertX(), 0);
    EXPECT_TRUE(f.Errors().empty()) << f.Errors().front();
    const test::mp3::Decoded decoded = test::mp3::DecodeWithMpg123(f.dir.File("o.mp3"));
    EXPECT_EQ(decoded.errors, "");
    ASSERT_EQ(decoded.samples.size(), reference.size());
    EXPECT_GE(test::mp3::FitLevel(reference, decoded.samples, 2 * channels).snrDb, 20.0);
  }
}

// More than two channels become a stereo MP3: the standard downmix, scaled so
// that full scale on every channel at once (in phase, the worst case) stays a
// clean sine on both sides instead of clipping.
TEST(cOrtavoRun, MultichannelWavBecomesStereoMp3WithoutClipping) {
  constexpr int kRate = 44100;
  const std::vector<int16_t> reference = test::Sine(1000, kRate, 1, kRate, 1.0);
  for (int16_t channels : {3, 4, 6, 8}) {
    SCOPED_TRACE(channels);
    std::vector<int16_t> pcm;
    for (int16_t v : reference) pcm.insert(pcm.end(), static_cast<std::size_t>(channels), v);
    std::vector<uint8_t> bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    RunFixture f;
    test::WritePcmWav(f.dir.File("a.wav"), kRate, channels, 16, bytes);
    f.control.MP3_Bitrate(128);
    f.Prepare(f.dir.File("a.wav"), f.dir.File("o.mp3"), CONVERT_TO_MP3);
    EXPECT_EQ(f.control.ConvertX(), 0);
    EXPECT_TRUE(f.Errors().empty()) << f.Errors().front();

    const test::CommandResult probe = test::Run(
        {"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=channels", "-of", "csv=p=0", f.dir.File("o.mp3")});
    EXPECT_EQ(probe.out, "2\n");
    const test::mp3::Decoded decoded = test::mp3::DecodeWithMpg123(f.dir.File("o.mp3"));
    EXPECT_EQ(decoded.errors, "");
    ASSERT_EQ(decoded.samples.size(), reference.size() * 2);
    for (std::size_t side = 0; side < 2; ++side) {
      SCOPED_TRACE(side == 0 ? "left" : "right");
      std::vector<int16_t> one(reference.size());
      for (std::size_t i = 0; i < one.size(); ++i) one[i] = decoded.samples[2 * i + side];
      const test::mp3::LevelFit fit = test::mp3::FitLevel(reference, one, 2);
      EXPECT_GE(fit.snrDb, 20.0);
      EXPECT_GT(fit.gain, 0.8);  // the front pair at full weight
    }
  }
}

// GSM 6.10 from sox: to 16-bit WAV, exactly the samples sox decodes (libgsm
// underneath both); to MP3, the same sound at the same length.
TEST(cOrtavoRun, GsmWavConvertsToTheSamplesSoxDecodes) {
  const std::string source = test::DataPath("wav/gsm610.wav");
  const test::CommandResult sox = test::Run({"sox", source, "-t", "raw", "-e", "signed", "-b", "16", "-"});
  ASSERT_EQ(sox.exitCode, 0) << sox.err;
  const std::vector<uint8_t> expected(sox.out.begin(), sox.out.end());
  std::vector<int16_t> reference(expected.size() / 2);
  std::memcpy(reference.data(), expected.data(), expected.size());

  RunFixture f;
  f.control.WAV_SampleRate(8000);
  f.control.WAV_Cahnnels(1);
  f.control.WAV_BitsPerSample(16);
  f.Prepare(source, f.dir.File("o.wav"), CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_EQ(DataOf(f.dir.File("o.wav")), expected);

  f.control.MP3_Bitrate(32);
  f.Prepare(source, f.dir.File("o.mp3"), CONVERT_TO_MP3);
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events.back(), "Done");
  const test::mp3::Decoded decoded = test::mp3::DecodeWithMpg123(f.dir.File("o.mp3"));
  EXPECT_EQ(decoded.errors, "");
  ASSERT_EQ(decoded.samples.size(), reference.size());
  EXPECT_GE(test::mp3::FitLevel(reference, decoded.samples, 2).snrDb, 10.0);
}

TEST(cOrtavoRun, WavToWavWithDefaultSettingsKeepsEverySample) {
  RunFixture f;
  // 2.5 s: several 16384-byte blocks, and a tail the preparator still holds
  // when the source reports its end.
  auto input = SineBytes(44100, 2, 110250);
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, input);
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 0);
  ASSERT_FALSE(f.events.empty());
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_TRUE(f.Errors().empty());
  EXPECT_EQ(DataOf(f.dir.File("o.wav")), input);
  for (size_t i = 1; i < f.progress.size(); ++i) EXPECT_LE(f.progress[i], 100);
  EXPECT_GT(f.host.doEvents, 1);

  sources::StreamWAV check;
  ASSERT_EQ(check.OpenSource(f.dir.File("o.wav")), 0);
  EXPECT_EQ(check.samplerate(), 44100);
  EXPECT_EQ(check.channels(), 2);
  EXPECT_EQ(check.bitspersample(), 16);
}

// Files whose first four header-like bytes are not the audio's: each opens
// with the rate and channels ffprobe reads and converts to exactly the
// samples mpg123 decodes.
TEST(cOrtavoRun, FalseFrameSyncsConvertToWhatMpg123Decodes) {
  for (const char* name : {"false_sync_in_junk.mp3", "two_id3v2_tags.mp3", "damaged_first_frame.mp3",
                           "junk_after_id3v2.mp3"}) {
    SCOPED_TRACE(name);
    const std::string path = test::DataPath(std::string("mp3/") + name);
    const test::CommandResult probe = test::Run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                 "stream=sample_rate,channels", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    const auto comma = probe.out.find(',');
    ASSERT_NE(comma, std::string::npos) << probe.out;
    const int32_t rate = std::stoi(probe.out.substr(0, comma));
    const int16_t channels = static_cast<int16_t>(std::stoi(probe.out.substr(comma + 1)));
    const test::CommandResult mpg123 = test::Run({"/usr/bin/mpg123", "-q", "-s", path});
    ASSERT_EQ(mpg123.exitCode, 0) << mpg123.err;

    RunFixture f;
    f.control.GetAudioInfo(path);
    EXPECT_EQ(f.control.Info_Samplerate(), rate);
    EXPECT_EQ(f.control.Info_Channels(), channels);
    f.control.WAV_SampleRate(rate);
    f.control.WAV_Cahnnels(channels);
    f.control.WAV_BitsPerSample(16);
    f.Prepare(path, f.dir.File("o.wav"), CONVERT_TO_WAV);
    EXPECT_EQ(f.control.ConvertX(), 0);
    EXPECT_TRUE(f.Errors().empty()) << f.Errors().front();
    const std::vector<uint8_t> data = DataOf(f.dir.File("o.wav"));
    EXPECT_EQ(data.size(), mpg123.out.size());
    EXPECT_TRUE(data == std::vector<uint8_t>(mpg123.out.begin(), mpg123.out.end()));
  }
}

// --- Damaged MP3 sources (tests/data/mp3/damaged/make.sh) ---

// Samples mpg123 decodes from a file: 16-bit, interleaved.
std::vector<int16_t> Mpg123Samples(const std::string& path) {
  const test::CommandResult r = test::Run({"/usr/bin/mpg123", "-q", "-s", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<int16_t> samples(r.out.size() / 2);
  std::memcpy(samples.data(), r.out.data(), samples.size() * 2);
  return samples;
}

// Frames ffmpeg decodes from a file, in the rate and channels given.
std::size_t FfmpegFrames(const std::string& path, int channels) {
  const test::CommandResult r = test::Run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f",
                                           "s16le", "-ac", std::to_string(channels), "-ar", "44100", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.size() / (2 * static_cast<std::size_t>(channels));
}

std::vector<int16_t> SamplesOf(const std::vector<uint8_t>& data) {
  std::vector<int16_t> samples(data.size() / 2);
  std::memcpy(samples.data(), data.data(), samples.size() * 2);
  return samples;
}

// The lines of a fixture's list, split at spaces.
std::vector<std::vector<std::string>> Words(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(text, line);) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (!words.empty()) lines.push_back(words);
  }
  return lines;
}

constexpr std::size_t kFrameSamples = 1152;  // MPEG-1 Layer III
// What mpg123 trims from the start of lame's output, as the LAME header
// says: lame's 576 samples of delay and the decoder's 529.
constexpr std::size_t kGaplessDelay = 576 + 529;
constexpr std::size_t kReservoirBytes = 511;

struct DamagedRun {
  std::vector<int16_t> samples;
  int32_t skippedBytes = 0;
  int32_t firstSkip = -1;
};

DamagedRun ConvertDamaged(const std::string& path, int16_t channels, int32_t rate = 44100) {
  RunFixture f;
  f.control.WAV_SampleRate(rate);
  f.control.WAV_Cahnnels(channels);
  f.control.WAV_BitsPerSample(16);
  f.Prepare(path, f.dir.File("o.wav"), CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_TRUE(f.Errors().empty()) << f.Errors().front();
  return {SamplesOf(DataOf(f.dir.File("o.wav"))), f.control.Info_SkippedBytes(),
          f.control.Info_FirstSkipPosition()};
}

// Each damaged copy converts with Done, as long as ffmpeg's decode within
// three frames, and away from the damaged frames and the two after them
// (which lean on the bit reservoir) holds the very samples mpg123 decodes
// from the undamaged original, shifted by the whole frames lost.
TEST(cOrtavoRun, DamagedMp3ConvertsAllThatDecodesLikeMpg123) {
  const std::string folder = test::DataPath("mp3/damaged/");
  const std::vector<uint8_t> original = test::ReadFileBytes(folder + "original.mp3");
  const std::vector<int16_t> reference = Mpg123Samples(folder + "original.mp3");
  const std::size_t referenceFrames = reference.size() / 2;
  // Where each frame of the original starts; frame 0 is lame's Info frame.
  std::vector<std::size_t> frameStarts;
  for (std::size_t at = 0; original.size() - at >= 4;) {
    const sources::MP3FrameHeader h = sources::ParseHeader(original.data(), original.size(), at);
    ASSERT_TRUE(sources::IsValidHeader(h)) << at;
    frameStarts.push_back(at);
    at += static_cast<std::size_t>(sources::FrameLength(h));
  }
  // The first sample of frame i in the decoded output.
  const auto outputStart = [&](std::size_t frame) {
    const std::size_t ideal = frame < 1 ? 0 : (frame - 1) * kFrameSamples;
    return std::min(ideal > kGaplessDelay ? ideal - kGaplessDelay : 0, referenceFrames);
  };

  for (const auto& line : Words(folder + "ranges.txt")) {
    SCOPED_TRACE(line[0]);
    const std::string path = folder + line[0];
    const DamagedRun run = ConvertDamaged(path, 2);
    const std::size_t frames = run.samples.size() / 2;
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(FfmpegFrames(path, 2)), 3.0 * kFrameSamples);

    // The stretches of the reference that the damage leaves alone: before
    // the damaged frames, and after the frames whose bit reservoir reaches
    // back into them (main_data_begin, up to 511 bytes, ISO/IEC 11172-3
    // §2.4.1.7) and the one after those, whose output overlaps theirs.
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    std::size_t keptFrom = 0;
    std::size_t damagedBytes = 0;
    for (std::size_t i = 1; i < line.size(); ++i) {
      const std::size_t dash = line[i].find('-');
      const std::size_t from = std::stoul(line[i].substr(0, dash));
      const std::size_t to = std::stoul(line[i].substr(dash + 1));
      damagedBytes += to - from;
      const auto first = static_cast<std::size_t>(
          std::upper_bound(frameStarts.begin(), frameStarts.end(), from) - frameStarts.begin() - 1);
      auto after = static_cast<std::size_t>(std::lower_bound(frameStarts.begin(), frameStarts.end(), to) -
                                            frameStarts.begin());
      const std::size_t damageEnd = after < frameStarts.size() ? frameStarts[after] : original.size();
      while (after < frameStarts.size() && frameStarts[after] < damageEnd + kReservoirBytes) ++after;
      kept.emplace_back(keptFrom, outputStart(first));
      keptFrom = outputStart(after + 1);
    }
    // The encoder's padding at the end is trimmed by the frame count the
    // LAME header gives, which frames lost put out of step.
    kept.emplace_back(keptFrom, referenceFrames > 2 * kFrameSamples ? referenceFrames - 2 * kFrameSamples : 0);

    // libmpg123's SIMD synthesis rounds by where a frame falls in its ring
    // of filter buffers, so frames lost may move a sample by one step.
    const auto same = [](int16_t a, int16_t b) { return std::abs(a - b) <= 1; };
    std::size_t shift = 0;  // whole frames lost so far
    for (const auto& [from, to] : kept) {
      if (to <= from) continue;
      SCOPED_TRACE(from);
      bool found = false;
      for (; shift <= 16; ++shift) {
        const std::size_t lost = shift * kFrameSamples;
        if (from < lost) break;
        const std::size_t end = std::min(to - lost, frames);
        if (end <= from - lost) break;
        found = std::equal(run.samples.begin() + static_cast<long>(2 * (from - lost)),
                           run.samples.begin() + static_cast<long>(2 * end),
                           reference.begin() + static_cast<long>(2 * from), same);
        if (found) break;
      }
      EXPECT_TRUE(found);
    }

    // Stretches inside frames leave every header whole: nothing is passed
    // over, the frames decode to noise as they do in ffmpeg.
    if (line[0] == "random_stretches.mp3") {
      EXPECT_EQ(run.skippedBytes, 0);
    } else {
      EXPECT_GT(run.skippedBytes, 0);
      EXPECT_LE(static_cast<std::size_t>(run.skippedBytes), damagedBytes + 2 * 418);
      EXPECT_GE(run.firstSkip, 0);
    }
  }
}

// Where a stream is cut short, spliced or followed by junk, the frames taken
// are those mpg123 takes, or those of the undamaged file
// (tests/data/mp3/sync/make.sh).
TEST(cOrtavoRun, Mp3FramesAroundCutsSplicesAndJunkAreThoseTheDecodersTake) {
  const std::string folder = test::DataPath("mp3/sync/");
  {
    SCOPED_TRACE("a download cut short behind its first frame");
    const DamagedRun run = ConvertDamaged(folder + "cut_after_one_frame.mp3", 2);
    EXPECT_EQ(run.samples, Mpg123Samples(folder + "cut_after_one_frame.mp3"));
    EXPECT_EQ(run.skippedBytes, 180);
  }
  {
    // Two stray bytes between two frames lose nothing of the bit reservoir,
    // and false syncs in the junk behind the last frame, each followed by a
    // header of another version or layer, are no frames: every sample is
    // the undamaged file's.
    SCOPED_TRACE("stray bytes, then junk");
    const DamagedRun run = ConvertDamaged(folder + "gap_then_junk.mp3", 2);
    EXPECT_EQ(run.samples, Mpg123Samples(folder + "gap_then_junk_undamaged.mp3"));
    EXPECT_EQ(run.skippedBytes, 3002);
  }
  {
    // The second frame is taken in step with the first although a frame of
    // another encode starts 41 bytes before its end; that frame's rest is
    // what is passed over. Both decoders put out the splice's overlap of two
    // encodes differently for three frames (576 samples each at 16 kHz), and
    // libmpg123's synthesis may round a sample one step apart after it.
    SCOPED_TRACE("a splice");
    const std::string path = folder + "splice_overlap.mp3";
    const std::vector<int16_t> reference = Mpg123Samples(path);
    const DamagedRun run = ConvertDamaged(path, 2, 16000);
    ASSERT_EQ(run.samples.size(), reference.size());
    const std::ptrdiff_t frame = 2 * 576;
    const auto same = [](int16_t a, int16_t b) { return std::abs(a - b) <= 1; };
    EXPECT_TRUE(std::equal(run.samples.begin(), run.samples.begin() + 2 * frame, reference.begin()));
    EXPECT_TRUE(
        std::equal(run.samples.begin() + 5 * frame, run.samples.end(), reference.begin() + 5 * frame, same));
    EXPECT_EQ(run.skippedBytes, 648 - 41);
  }
}

// Two files glued together, the second in another rate or channel count:
// all of it converts, in the first one's format, with the first one's
// samples as mpg123 decodes them, and nothing counts as damage.
TEST(cOrtavoRun, Mp3ThatChangesFormatConvertsToTheFirstFormat) {
  const std::string folder = test::DataPath("mp3/damaged/");
  for (const auto& line : Words(folder + "glued.txt")) {
    SCOPED_TRACE(line[0]);
    const std::string path = folder + line[0];
    const int16_t channels = line[0] == "mono_then_stereo.mp3" ? 1 : 2;
    TempDir dir;
    const std::vector<uint8_t> whole = test::ReadFileBytes(path);
    const auto cut = static_cast<long>(std::stoul(line[1]));
    test::WriteFileBytes(dir.File("first.mp3"), std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    const std::vector<int16_t> first = Mpg123Samples(dir.File("first.mp3"));

    const DamagedRun run = ConvertDamaged(path, channels);
    const std::size_t frames = run.samples.size() / static_cast<std::size_t>(channels);
    EXPECT_NEAR(static_cast<double>(frames), static_cast<double>(FfmpegFrames(path, channels)),
                3.0 * kFrameSamples);
    ASSERT_GT(run.samples.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), run.samples.begin()));
    EXPECT_EQ(run.skippedBytes, 0);
    EXPECT_EQ(run.firstSkip, -1);
  }
}

// The same damage reaches the run through every way in: MP3 to MP3, and
// MP3 data inside a WAV file (format 0x55) to WAV.
TEST(cOrtavoRun, DamagedMp3InsideWavAndToMp3IsPassedOverAlike) {
  const std::string path = test::DataPath("mp3/damaged/random_stretch.mp3");
  const DamagedRun direct = ConvertDamaged(path, 2);
  ASSERT_GT(direct.skippedBytes, 0);

  RunFixture f;
  const std::vector<uint8_t> mp3 = test::ReadFileBytes(path);
  // MPEGLAYER3WAVEFORMAT: 44.1 kHz stereo, 8,000 bytes a second, block
  // align 1, 0 bits, 12 extra bytes: ID 1, flags 2, block size 209, one
  // frame a block, codec delay 1393.
  const test::Bytes format = test::Concat(
      {{0x55, 0, 2, 0}, test::LE32(44100), test::LE32(8000), {1, 0, 0, 0, 12, 0, 1, 0},
       test::LE32(2), {209, 0, 1, 0, 0x71, 0x05}});
  test::WriteFileBytes(f.dir.File("in.wav"),
                       test::Riff(test::Concat({test::Chunk("fmt ", format), test::Chunk("data", mp3)})));
  f.control.WAV_SampleRate(44100);
  f.control.WAV_Cahnnels(2);
  f.control.WAV_BitsPerSample(16);
  f.Prepare(f.dir.File("in.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_EQ(SamplesOf(DataOf(f.dir.File("o.wav"))), direct.samples);
  EXPECT_EQ(f.control.Info_SkippedBytes(), direct.skippedBytes);
  EXPECT_EQ(f.control.Info_FirstSkipPosition(), direct.firstSkip);

  f.events.clear();
  f.control.MP3_Bitrate(128);  // at the control's 32 kbit/s lame would lower the rate
  f.Prepare(path, f.dir.File("o.mp3"), CONVERT_TO_MP3);
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_EQ(f.control.Info_SkippedBytes(), direct.skippedBytes);
  const std::size_t decoded = Mpg123Samples(f.dir.File("o.mp3")).size() / 2;
  EXPECT_NEAR(static_cast<double>(decoded), static_cast<double>(direct.samples.size() / 2), 2.0 * kFrameSamples);
}

// Every channel count and sample width: the 16,384-byte blocks the run hands
// to the WAV writer end inside a frame whenever the frame size does not
// divide them, and the samples must still all arrive, in their channels.
// The values are 16-bit ones in every container (the run works through
// 16-bit PCM), different in every channel and frame.
TEST(cOrtavoRun, WavToWavKeepsEverySampleAtAnyChannelCountAndWidth) {
  constexpr int kRate = 48000;
  constexpr int kFrames = 5 * kRate;
  const struct {
    const char* what;
    int16_t bits;
    bool isFloat;
  } widths[] = {{"16-bit", 16, false}, {"24-bit", 24, false}, {"32-bit", 32, false}, {"float", 32, true}};
  for (int16_t channels = 1; channels <= 8; ++channels) {
    for (const auto& w : widths) {
      SCOPED_TRACE(testing::Message() << channels << " channels, " << w.what);
      const std::size_t bytesPerSample = static_cast<std::size_t>(w.bits) / 8;
      std::vector<uint8_t> input(static_cast<std::size_t>(kFrames) * channels * bytesPerSample);
      std::vector<uint8_t> expected(input.size());
      uint32_t state = 12345u + static_cast<uint32_t>(channels);
      for (std::size_t i = 0; i < static_cast<std::size_t>(kFrames) * channels; ++i) {
        state = state * 1664525u + 1013904223u;
        const auto value = static_cast<int16_t>(state >> 16);
        // Left-justified in its container, as every integer width stores it.
        const uint32_t justified = static_cast<uint32_t>(static_cast<uint16_t>(value)) << (w.bits - 16);
        for (std::size_t b = 0; b < bytesPerSample; ++b) {
          expected[i * bytesPerSample + b] = static_cast<uint8_t>(justified >> (8 * b));
        }
        if (w.isFloat) {
          const float f = static_cast<float>(value) / 32768.0f;
          std::memcpy(&input[i * 4], &f, 4);
        }
      }
      if (!w.isFloat) input = expected;

      RunFixture f;
      test::WritePcmWav(f.dir.File("a.wav"), kRate, channels, w.bits, input);
      if (w.isFloat) {
        std::vector<uint8_t> file = test::ReadFileBytes(f.dir.File("a.wav"));
        file[20] = platform::WAVE_FORMAT_IEEE_FLOAT;
        test::WriteFileBytes(f.dir.File("a.wav"), file);
      }
      f.control.WAV_SampleRate(kRate);
      f.control.WAV_Cahnnels(channels);
      f.control.WAV_BitsPerSample(w.bits);
      f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
      EXPECT_EQ(f.control.ConvertX(), 0);
      EXPECT_TRUE(f.Errors().empty());
      const std::vector<uint8_t> data = DataOf(f.dir.File("o.wav"));
      EXPECT_EQ(data.size(), expected.size());
      EXPECT_TRUE(data == expected);
    }
  }
}

// Little-endian signed samples of `bytes` bytes each, or 32-bit floats, as
// reals of full scale 1.
std::vector<double> FullScale(const std::vector<uint8_t>& raw, std::size_t bytes, bool isFloat) {
  std::vector<double> out(raw.size() / bytes);
  for (std::size_t i = 0; i < out.size(); ++i) {
    uint32_t v = 0;
    for (std::size_t b = 0; b < bytes; ++b) v |= static_cast<uint32_t>(raw[i * bytes + b]) << (8 * (b + 4 - bytes));
    if (isFloat) {
      float f;
      std::memcpy(&f, &v, sizeof f);
      out[i] = f;
    } else {
      out[i] = static_cast<int32_t>(v) / 2147483648.0;
    }
  }
  return out;
}

std::vector<uint8_t> SoxRaw(const std::vector<std::string>& argv) {
  const test::CommandResult r = test::Run(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

// A WAV of more than 16 bits from a source of more than 16 bits keeps the
// source's precision through the resampler and the channel matrix: the one
// narrowing is the writer's, to the width asked for. Sources and references
// are sox's (no dither anywhere).
TEST(cOrtavoRun, WavOfMoreThan16BitsKeepsTheSourcesPrecision) {
  enum class Check { Identical, WithinOneStep, AtLeast130dB };
  const struct Case {
    const char* what;
    std::vector<std::string> made;       // sox's output format and synth, after the file
    int32_t rate;
    int16_t channels, bits;
    std::vector<std::string> reference;  // sox's raw output format and effects, after "-"
    Check check;
  } cases[] = {
      {"24-bit, same rate", {"-r", "48000", "-c", "2", "-b", "24"}, 48000, 2, 24,
       {"-e", "signed", "-b", "24"}, Check::Identical},
      {"32-bit float to 24-bit", {"-r", "48000", "-c", "2", "-b", "32", "-e", "floating-point"}, 48000, 2, 24,
       {"-e", "signed", "-b", "24"}, Check::WithinOneStep},
      {"24-bit 96 kHz to 48 kHz", {"-r", "96000", "-c", "2", "-b", "24"}, 48000, 2, 24,
       {"-e", "floating-point", "-b", "32", "rate", "48000"}, Check::AtLeast130dB},
      {"24-bit to 32-bit", {"-r", "48000", "-c", "2", "-b", "24"}, 48000, 2, 32,
       {"-e", "signed", "-b", "32"}, Check::Identical},
      {"5.1 24-bit", {"-r", "48000", "-c", "6", "-b", "24"}, 48000, 6, 24,
       {"-e", "signed", "-b", "24"}, Check::Identical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture f;
    const std::string source = f.dir.File("source.wav");
    std::vector<std::string> make = {"sox", "-D", "-n"};
    make.insert(make.end(), c.made.begin(), c.made.end());
    // A tone per channel, under full scale: every bit of the source in use.
    // Faded in and out as a recording is: a tone that starts at full level
    // has content up to the source's Nyquist frequency, where sox's rate
    // effect and libsoxr, filters of the same design, ring apart.
    make.insert(make.end(), {source, "synth", "0.5"});
    const char* tones[] = {"997", "1499", "211", "61", "3001", "5003"};
    for (int i = 0; i < c.channels; ++i) make.insert(make.end(), {"sine", tones[i]});
    make.insert(make.end(), {"vol", "0.9", "fade", "q", "0.01", "0.5", "0.01"});
    const test::CommandResult made = test::Run(make);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    std::vector<std::string> sox = {"sox", "-D", source, "-t", "raw"};
    sox.insert(sox.end(), c.reference.begin(), c.reference.begin() + 4);
    sox.push_back("-");
    sox.insert(sox.end(), c.reference.begin() + 4, c.reference.end());
    const std::vector<uint8_t> expected = SoxRaw(sox);

    f.control.WAV_SampleRate(c.rate);
    f.control.WAV_Cahnnels(c.channels);
    f.control.WAV_BitsPerSample(c.bits);
    f.Prepare(source, f.dir.File("o.wav"), CONVERT_TO_WAV);
    EXPECT_EQ(f.control.ConvertX(), 0);
    EXPECT_TRUE(f.Errors().empty());
    const std::vector<uint8_t> data = DataOf(f.dir.File("o.wav"));
    const std::size_t bytes = static_cast<std::size_t>(c.bits) / 8;
    switch (c.check) {
      case Check::Identical:
        EXPECT_TRUE(data == expected) << data.size() << " bytes against " << expected.size();
        break;
      case Check::WithinOneStep: {
        ASSERT_EQ(data.size(), expected.size());
        const std::vector<double> ours = FullScale(data, bytes, false);
        const std::vector<double> theirs = FullScale(expected, bytes, false);
        double worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
        EXPECT_LE(worst * 8388608.0, 1.0);
        break;
      }
      case Check::AtLeast130dB: {
        const std::vector<double> ours = FullScale(data, bytes, false);
        const std::vector<double> theirs = FullScale(expected, 4, true);
        EXPECT_EQ(ours.size(), theirs.size());
        const test::mp3::LevelFit fit = test::mp3::FitLevel(theirs, ours, 0);
        EXPECT_NEAR(fit.gain, 1.0, 1e-6);
        EXPECT_GE(fit.snrDb, 130.0);
        break;
      }
    }
  }
}

TEST(cOrtavoRun, CancelFromProgressStopsAfterTheNextBlock) {
  RunFixture f;
  auto input = SineBytes(44100, 2, 88200);  // 2 s
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, input);
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  f.control.OnProgress([&](int32_t&) { f.control.Cancel(); });
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events, (std::vector<std::string>{"Progress", "Stoped"}));
  const auto data = DataOf(f.dir.File("o.wav"));
  EXPECT_EQ(data.size(), 2u * 16384u);  // the block that saw Cancel was written
  EXPECT_TRUE(std::equal(data.begin(), data.end(), input.begin()));
}

// A long MP3 on one thread and on two: Cancel from Progress part way leaves
// a valid, shorter MP3 whose every sample is audio the run had read; a full
// disk ends either run with error 10 and leaves the destination as it was.
TEST(cOrtavoRun, Mp3OnSeveralThreadsStopsAndFailsAsOnOne) {
  size_t stoppedLength = 0;
  for (int32_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    RunFixture f;
    const std::vector<int16_t> pcm = test::mp3::Music(44100, 2, 40 * 44100);
    test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, test::mp3::AsBytes(pcm));
    f.Prepare(f.dir.File("a.wav"), f.dir.File("o.mp3"), CONVERT_TO_MP3);
    f.control.MP3_Bitrate(128);
    f.control.MP3_Threads(threads);
    f.control.OnProgress([&](int32_t& percent) {
      if (percent >= 50) f.control.Cancel();
    });
    EXPECT_EQ(f.control.ConvertX(), 0);
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events.back(), "Stoped");
    const test::mp3::Decoded decoded = test::mp3::DecodeWithMpg123(f.dir.File("o.mp3"));
    EXPECT_EQ(decoded.errors, "");
    EXPECT_GT(decoded.samples.size(), pcm.size() * 2 / 5);
    EXPECT_LT(decoded.samples.size(), pcm.size() * 3 / 5);
    if (threads == 1) stoppedLength = decoded.samples.size();
    EXPECT_EQ(decoded.samples.size(), stoppedLength);
    EXPECT_GE(test::mp3::FitLevel(pcm, decoded.samples, 0).snrDb, 10.0);
    const test::CommandResult check = test::Run({"mp3val", f.dir.File("o.mp3")});
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;

    f.events.clear();
    f.control.OnProgress([](int32_t&) {});
    const std::vector<uint8_t> old(1000, 'x');
    test::WriteFileBytes(f.dir.File("full.mp3"), old);
    f.Prepare(f.dir.File("a.wav"), f.dir.File("full.mp3"), CONVERT_TO_MP3);
    {
      FileSizeLimit limit(200000);
      EXPECT_EQ(f.control.ConvertX(), 0);
    }
    EXPECT_EQ(f.Errors(), std::vector<std::string>{"Error 10: Can't write destination file"});
    EXPECT_EQ(test::ReadFileBytes(f.dir.File("full.mp3")), old);
  }
}

// On several threads the last segments are still being encoded when the
// source has been read: Progress holds at 99 until the file is complete and
// in its place, then says 100 once, before Done.
TEST(cOrtavoRun, Mp3OnSeveralThreadsReaches100OnlyWhenTheFileIsComplete) {
  RunFixture f;
  const std::vector<int16_t> pcm = test::mp3::Music(44100, 2, 40 * 44100);
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, test::mp3::AsBytes(pcm));
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.mp3"), CONVERT_TO_MP3);
  f.control.MP3_Bitrate(128);
  f.control.MP3_Threads(2);
  std::vector<bool> destinationThere;
  f.control.OnProgress([&](int32_t&) { destinationThere.push_back(std::filesystem::exists(f.dir.File("o.mp3"))); });
  EXPECT_EQ(f.control.ConvertX(), 0);
  ASSERT_GE(f.progress.size(), 3u);
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_EQ(f.events[f.events.size() - 2], "Progress");
  EXPECT_EQ(f.progress.back(), 100);
  EXPECT_TRUE(destinationThere.back());
  // The source is read to its end well before the encoding is done.
  EXPECT_EQ(f.progress[f.progress.size() - 2], 99);
  for (size_t i = 0; i + 1 < f.progress.size(); ++i) {
    EXPECT_LE(f.progress[i], 99) << i;
    EXPECT_FALSE(destinationThere[i]) << i;
  }
  EXPECT_EQ(test::mp3::DecodeWithMpg123(f.dir.File("o.mp3")).samples.size(), pcm.size());
}

TEST(cOrtavoRun, CancelOnTheLastBlockStillEndsWithDone) {
  RunFixture f;
  // 89,200 bytes: five whole blocks before the source reports its end, then
  // a short last block.
  auto input = SineBytes(44100, 2, 22300);
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, input);
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  f.control.OnProgress([&](int32_t&) {
    if (f.progress.size() == 5) f.control.Cancel();
  });
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events, (std::vector<std::string>{"Progress", "Progress", "Progress", "Progress",
                                                "Progress", "Done"}));
  EXPECT_EQ(DataOf(f.dir.File("o.wav")), input);
}

TEST(cOrtavoRun, DeInitDuringTheRunEndsItWithAnError) {
  RunFixture f;
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 88200));
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  f.control.OnProgress([&](int32_t&) { f.control.DeInit(); });
  EXPECT_EQ(f.control.ConvertX(), 0);
  ASSERT_EQ(f.events.size(), 2u);
  EXPECT_EQ(f.events[1].rfind("Error 91: ", 0), 0u) << f.events[1];
  // A run that ends in an error leaves no output, and nothing half written.
  EXPECT_EQ(Listing(f.dir.path()), std::vector<std::string>{"a.wav"});
}

TEST(cOrtavoRun, ConvertRunsOnTheTimerTick) {
  RunFixture f;
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 441));
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  f.control.Cancel();  // before Convert: the run clears it and goes to its end
  f.control.Convert();
  f.control.Convert();  // already pending: nothing changes
  EXPECT_TRUE(f.control.Timer1Enabled());
  EXPECT_TRUE(f.events.empty());
  f.control.Timer1_Timer();
  EXPECT_FALSE(f.control.Timer1Enabled());
  EXPECT_EQ(f.host.timerChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(f.events, std::vector<std::string>{"Done"});
}

TEST(cOrtavoRun, WriteFailureIsAnErrorNotDone) {
  // The file system fills up: the MP3 writer finds out at a block or at its
  // tags, the WAV writer at a block or already at its header placeholder.
  const struct {
    int16_t target;
    rlim_t limit;
    int32_t result;
    std::string error;
  } cases[] = {{CONVERT_TO_MP3, 4096, 0, "Error 10: Can't write destination file"},
               {CONVERT_TO_WAV, 20000, 0, "Error 10: Can't write destination file"},
               {CONVERT_TO_WAV, 20, 6, "Error 6: Can't init formats conversion"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    RunFixture f;
    test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 44100));
    const std::vector<uint8_t> old(1000, 'x');
    test::WriteFileBytes(f.dir.File("o.out"), old);
    f.Prepare(f.dir.File("a.wav"), f.dir.File("o.out"), c.target);
    {
      FileSizeLimit limit(c.limit);
      EXPECT_EQ(f.control.ConvertX(), c.result);
    }
    ASSERT_FALSE(f.events.empty());
    EXPECT_EQ(f.events.back(), c.error);
    EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "Done"), 0);
    EXPECT_EQ(test::ReadFileBytes(f.dir.File("o.out")), old);
    EXPECT_EQ(Listing(f.dir.path()), (std::vector<std::string>{"a.wav", "o.out"}));
  }
}

// An existing destination stays byte for byte as it was when the run fails:
// the encoder refuses the stream, the source gives no audio.
TEST(cOrtavoRun, FailedRunLeavesTheExistingDestinationAsItWas) {
  TempDir dir;
  // 384 kHz is beyond every MP3 rate: the encoder library refuses the stream.
  test::WritePcmWav(dir.File("384k.wav"), 384000, 2, 16, SineBytes(384000, 2, 3840));
  // One MP3 frame header, then bytes that decode to nothing.
  std::vector<uint8_t> noise(20000);
  std::mt19937 random(16);
  for (auto& b : noise) b = static_cast<uint8_t>(random());
  const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
  std::copy(std::begin(header), std::end(header), noise.begin());
  test::WriteFileBytes(dir.File("noise.mp3"), noise);
  const struct {
    std::string source;
    int16_t target;
    int32_t result;
    std::string error;
  } cases[] = {{"384k.wav", CONVERT_TO_MP3, 6, "Error 6: Can't init formats conversion"},
               {"noise.mp3", CONVERT_TO_WAV, 0, "Error 8: Can't decode part of the source file"},
               {"noise.mp3", CONVERT_TO_MP3, 0, "Error 8: Can't decode part of the source file"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Fixture f;
    f.control.Init();
    const std::vector<uint8_t> old(5000, 'x');
    test::WriteFileBytes(dir.File("old.out"), old);
    f.control.SourceFile(dir.File(c.source));
    f.control.Destination(dir.File("old.out"));
    f.control.ConvertTo(c.target);
    EXPECT_EQ(f.control.ConvertX(), c.result);
    EXPECT_EQ(f.Errors(), std::vector<std::string>{c.error});
    EXPECT_EQ(test::ReadFileBytes(dir.File("old.out")), old);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"384k.wav", "noise.mp3", "old.out"}));
  }
}

// A folder, a FIFO or a device is never opened, written or replaced; the
// cause names the destination.
TEST(cOrtavoRun, DestinationThatIsNotARegularFileIsRefused) {
  RunFixture f;
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 4410));
  ASSERT_EQ(::mkfifo(f.dir.File("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(f.dir.File("folder"));
  const struct {
    std::string destination;
    std::string cause;
  } cases[] = {{f.dir.File("fifo"), f.dir.File("fifo") + " is a FIFO"},
               {f.dir.File("folder"), f.dir.File("folder") + " is a directory"},
               {"/dev/null", "/dev/null is a device"}};
  for (const auto& c : cases) {
    for (int16_t target : {CONVERT_TO_WAV, CONVERT_TO_MP3}) {
      f.events.clear();
      f.Prepare(f.dir.File("a.wav"), c.destination, target);
      EXPECT_EQ(f.control.ConvertX(), 6);
      EXPECT_EQ(f.events, std::vector<std::string>{"Error 6: Can't init formats conversion"});
      EXPECT_EQ(f.control.ErrorCause(), c.cause);
    }
  }
  EXPECT_EQ(Listing(f.dir.path()), (std::vector<std::string>{"a.wav", "fifo", "folder"}));
}

// The output replaces the destination whole and keeps its mode (a private
// file stays private); through a symlink it replaces the link's target and
// the link stays.
TEST(cOrtavoRun, OutputReplacesTheDestinationOrTheTargetOfItsSymlink) {
  RunFixture f;
  auto input = SineBytes(44100, 2, 4410);
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, input);
  std::filesystem::create_directory(f.dir.File("elsewhere"));
  test::WriteFileText(f.dir.File("elsewhere/target.wav"), "old");
  ::chmod(f.dir.File("elsewhere/target.wav").c_str(), 0600);
  std::filesystem::create_symlink("elsewhere/target.wav", f.dir.File("link.wav"));
  f.Prepare(f.dir.File("a.wav"), f.dir.File("link.wav"), CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_TRUE(std::filesystem::is_symlink(f.dir.File("link.wav")));
  EXPECT_EQ(DataOf(f.dir.File("elsewhere/target.wav")), input);
  EXPECT_EQ(Listing(f.dir.File("elsewhere")), std::vector<std::string>{"target.wav"});

  struct stat st {};
  ASSERT_EQ(::stat(f.dir.File("elsewhere/target.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The destination's folder moved or deleted while the run writes: the run
// fails, the cause says what became of the folder, and no temporary file is
// left in the folder where it went. Moved or deleted at the first Progress,
// with every writer still to finish its file.
TEST(cOrtavoRun, DestinationFolderMovedOrDeletedDuringTheRunFailsWithItsCause) {
  const struct {
    const char* name;
    int16_t target;
    bool deleted;
  } cases[] = {{"x.mp3", CONVERT_TO_MP3, false},
               {"x.wav", CONVERT_TO_WAV, false},
               {"x.mp3", CONVERT_TO_MP3, true},
               {"x.wav", CONVERT_TO_WAV, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.deleted ? " deleted" : " moved"));
    RunFixture f;
    test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 88200));
    const std::string folder = f.dir.File("out");
    std::filesystem::create_directory(folder);
    const std::string destination = folder + "/" + c.name;
    f.Prepare(f.dir.File("a.wav"), destination, c.target);
    bool acted = false;
    f.control.OnProgress([&](int32_t&) {
      if (std::exchange(acted, true)) return;
      if (c.deleted) {
        std::filesystem::remove_all(folder);
      } else {
        std::filesystem::rename(folder, f.dir.File("moved"));
      }
    });
    EXPECT_EQ(f.control.ConvertX(), 0);
    EXPECT_EQ(f.Errors(), std::vector<std::string>{"Error 10: Can't write destination file"});
    EXPECT_EQ(f.control.ErrorCause(), "can't write " + destination + ": its folder " + folder + " was " +
                                          (c.deleted ? "deleted" : "moved or renamed") + " during the run");
    EXPECT_EQ(Listing(f.dir.path()),
              (c.deleted ? std::vector<std::string>{"a.wav"} : std::vector<std::string>{"a.wav", "moved"}));
    if (!c.deleted) {
      EXPECT_EQ(Listing(f.dir.File("moved")), std::vector<std::string>{});
    }
  }
}

// A tag text beyond the bound is refused before anything is created, named
// with its length; the destination stays as it was. Both writers write tags.
TEST(cOrtavoRun, TagTextAboveTheBoundIsRefusedBeforeAnyFileIsCreated) {
  const std::string tooLong(id3::kMaxTagTextBytes + 1, 't');
  const struct {
    const char* name;
    void (cOrtavo::*set)(const std::string&);
  } cases[] = {{"title", &cOrtavo::Tag_Title},     {"artist", &cOrtavo::Tag_Artist},
               {"album", &cOrtavo::Tag_Album},     {"year", &cOrtavo::Tag_SongYear},
               {"genre", &cOrtavo::Tag_Genre},     {"comment", &cOrtavo::Tag_Comment},
               {"tracknumber", &cOrtavo::Tag_TrackNumber}};
  for (const auto& c : cases) {
    for (const auto& [output, target] : {std::pair{"o.mp3", CONVERT_TO_MP3}, {"o.wav", CONVERT_TO_WAV}}) {
      SCOPED_TRACE(std::string(c.name) + " to " + output);
      RunFixture f;
      test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 4410));
      test::WriteFileText(f.dir.File(output), "old");
      (f.control.*c.set)(tooLong);
      f.Prepare(f.dir.File("a.wav"), f.dir.File(output), target);
      EXPECT_EQ(f.control.ConvertX(), 6);
      EXPECT_EQ(f.events, std::vector<std::string>{"Error 6: Can't init formats conversion"});
      EXPECT_EQ(f.control.ErrorCause(), std::string("the ") + c.name +
                                            " tag is 16,777,217 bytes long; a tag text may hold at most "
                                            "16,777,216 bytes (16 MiB)");
      EXPECT_EQ(Listing(f.dir.path()), (std::vector<std::string>{"a.wav", output}));
      EXPECT_EQ(test::ReadFileBytes(f.dir.File(output)), (std::vector<uint8_t>{'o', 'l', 'd'}));
    }
  }
}

// A picture that cannot be written fails the run before it creates
// anything, whatever the target, with the cause; one past the bound is
// refused by its size, unread.
TEST(cOrtavoRun, PictureThatCannotBeWrittenIsRefusedBeforeAnyFileIsCreated) {
  RunFixture f;
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 4410));
  test::WriteFileText(f.dir.File("cover.txt"), "a text\n");
  test::WriteFileBytes(f.dir.File("empty.png"), {});
  test::WriteFileBytes(f.dir.File("big.jpg"), {0xFF, 0xD8, 0xFF, 0xE0});
  std::filesystem::resize_file(f.dir.File("big.jpg"), cOrtavo::kMaxPictureBytes + 1);
  const struct {
    const char* name;
    std::string cause;
  } cases[] = {
      {"cover.txt", f.dir.File("cover.txt") + " is not a JPEG, PNG, GIF or WebP picture"},
      {"empty.png", f.dir.File("empty.png") + " is not a JPEG, PNG, GIF or WebP picture"},
      {"big.jpg", f.dir.File("big.jpg") +
                      " is 16,777,217 bytes long; a picture may hold at most 16,777,216 bytes (16 MiB)"},
      {"missing.png", f.dir.File("missing.png") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    for (const int16_t target : {CONVERT_TO_MP3, CONVERT_TO_WAV}) {
      SCOPED_TRACE(std::string(c.name) + (target == CONVERT_TO_MP3 ? " to MP3" : " to WAV"));
      f.events.clear();
      f.control.Tag_Picture(f.dir.File(c.name));
      f.Prepare(f.dir.File("a.wav"), f.dir.File(target == CONVERT_TO_MP3 ? "o.mp3" : "o.wav"), target);
      EXPECT_EQ(f.control.ConvertX(), 6);
      EXPECT_EQ(f.events, std::vector<std::string>{"Error 6: Can't init formats conversion"});
      EXPECT_EQ(f.control.ErrorCause(), c.cause);
      EXPECT_EQ(cOrtavo::PictureProblem(f.dir.File(c.name)), c.cause);
    }
  }
  EXPECT_EQ(Listing(f.dir.path()), (std::vector<std::string>{"a.wav", "big.jpg", "cover.txt", "empty.png"}));
}

std::vector<const id3::ID3Frame*> PicturesOf(const std::shared_ptr<const id3::ID3FrameList>& frames) {
  std::vector<const id3::ID3Frame*> pictures;
  if (frames) {
    for (const id3::ID3Frame& frame : *frames)
      if (frame.id == "APIC") pictures.push_back(&frame);
  }
  return pictures;
}

std::vector<std::string> IdsBesidePictures(const std::shared_ptr<const id3::ID3FrameList>& frames) {
  std::vector<std::string> ids;
  if (frames) {
    for (const id3::ID3Frame& frame : *frames)
      if (frame.id != "APIC") ids.push_back(frame.id);
  }
  return ids;
}

// A run's cover takes the place of the source's front cover and leaves the
// back cover; without pictures carried only the pictures go. Either way the
// control's own frames stay as the source gave them.
TEST(cOrtavoRun, PictureSettingsChangeOnlyWhatTheRunWrites) {
  RunFixture f;
  const std::string source = test::DataPath("tags/v24_every_frame.mp3");
  const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  test::WriteFileBytes(f.dir.File("cover"), gif);
  ASSERT_EQ(f.control.GetAudioInfo(source), 0);
  const std::shared_ptr<const id3::ID3FrameList> frames = f.control.Tag_Frames();
  const std::vector<const id3::ID3Frame*> sourcePictures = PicturesOf(frames);
  ASSERT_EQ(sourcePictures.size(), 2u);
  f.control.Tag_Picture(f.dir.File("cover"));
  f.Prepare(source, f.dir.File("covered.mp3"), CONVERT_TO_MP3);
  EXPECT_EQ(f.control.ConvertX(), 0);
  ASSERT_EQ(f.events.back(), "Done");
  EXPECT_EQ(f.control.Tag_Frames(), frames);

  f.control.Tag_Picture("");
  f.control.CarryPictures(false);
  f.Prepare(source, f.dir.File("bare.mp3"), CONVERT_TO_MP3);
  EXPECT_EQ(f.control.ConvertX(), 0);
  ASSERT_EQ(f.events.back(), "Done");
  EXPECT_EQ(f.control.Tag_Frames(), frames);

  ASSERT_EQ(f.control.GetAudioInfo(f.dir.File("covered.mp3")), 0);
  const std::shared_ptr<const id3::ID3FrameList> covered = f.control.Tag_Frames();
  const std::vector<const id3::ID3Frame*> pictures = PicturesOf(covered);
  ASSERT_EQ(pictures.size(), 2u);
  const id3::FrameView front = id3::ViewFrame(*pictures[0]);
  EXPECT_EQ(front.pictureType, id3::kPictureFrontCover);
  EXPECT_EQ(front.mimeType, "image/gif");
  EXPECT_EQ(std::vector<uint8_t>(pictures[0]->body.begin() + static_cast<std::ptrdiff_t>(front.dataOffset),
                                 pictures[0]->body.end()),
            gif);
  // The source holds its back cover first: the new front cover took its
  // place in the order, and it follows.
  ASSERT_EQ(id3::ViewFrame(*sourcePictures[0]).pictureType, 4);
  EXPECT_EQ(pictures[1]->body, sourcePictures[0]->body);
  ASSERT_EQ(f.control.GetAudioInfo(f.dir.File("bare.mp3")), 0);
  EXPECT_TRUE(PicturesOf(f.control.Tag_Frames()).empty());
  EXPECT_EQ(IdsBesidePictures(f.control.Tag_Frames()), IdsBesidePictures(covered));
}

// A WAV file's INFO list and id3 chunk reach the file a run writes, MP3 or
// WAV, beside the host's texts, while opening it fills none of the host's
// seven texts: only an MP3 name does.
TEST(cOrtavoRun, WavSourceTagsAreCarriedWithoutFillingTagProperties) {
  RunFixture f;
  const std::string source = test::DataPath("tags/wav_info_and_id3.wav");
  f.control.CopySourceTags(true);
  ASSERT_EQ(f.control.OpenFile(source), 0);
  for (const std::string& text : {f.control.Tag_Title(), f.control.Tag_Artist(), f.control.Tag_Album(),
                                  f.control.Tag_SongYear(), f.control.Tag_Genre(), f.control.Tag_Comment(),
                                  f.control.Tag_TrackNumber()}) {
    EXPECT_EQ(text, "");
  }
  f.control.Tag_Album("Host album");
  f.Prepare(source, f.dir.File("o.mp3"), CONVERT_TO_MP3);
  ASSERT_EQ(f.control.ConvertX(), 0);
  f.Prepare(source, f.dir.File("o.wav"), CONVERT_TO_WAV);
  ASSERT_EQ(f.control.ConvertX(), 0);
  ASSERT_EQ(f.Errors(), std::vector<std::string>{});

  const test::CommandResult mutagen = test::Run(
      {test::kPython, "-c",
       "import sys, mutagen.id3, mutagen.wave\n"
       "for tags in (mutagen.id3.ID3(sys.argv[1], load_v1=False), mutagen.wave.WAVE(sys.argv[2]).tags):\n"
       "    shown = [k + '=' + (str(tags[k]) if hasattr(tags[k], 'text') else 'picture') for k in sorted(tags.keys())]\n"
       "    print(' '.join(shown))\n",
       f.dir.File("o.mp3"), f.dir.File("o.wav")});
  ASSERT_EQ(mutagen.exitCode, 0) << mutagen.err;
  const std::string tags =
      "APIC:front=picture COMM::eng=ID3 comment TALB=Host album TCON=Rock TCOP=(C) 2004 Nobody TDRC=2005 "
      "TIT2=ID3 title TPE1=Bj\xC3\xB6rk \xCE\xA9 TRCK=5 TXXX:ID3 only=not in INFO TXXX:ITCH=Someone\n";
  EXPECT_EQ(mutagen.out, tags + tags);
  const test::CommandResult probe =
      test::Run({"ffprobe", "-v", "error", "-show_entries", "format_tags", "-of", "flat", f.dir.File("o.wav")});
  EXPECT_EQ(probe.out,
            "format.tags.artist=\"Bj\xC3\xB6rk \xCE\xA9\"\n"
            "format.tags.comment=\"ID3 comment\"\n"
            "format.tags.copyright=\"(C) 2004 Nobody\"\n"
            "format.tags.date=\"2005\"\n"
            "format.tags.genre=\"Rock\"\n"
            "format.tags.title=\"ID3 title\"\n"
            "format.tags.album=\"Host album\"\n"
            "format.tags.track=\"5\"\n"
            "format.tags.encoded_by=\"Someone\"\n");
}

// Texts of some MiB, in Latin-1 and beyond it, reach the file whole: mutagen
// reads every byte back.
TEST(cOrtavoRun, LargeTagTextsReachTheFileWhole) {
  RunFixture f;
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 4410));
  std::string title, comment;
  while (title.size() < (3u << 20)) title += "Caf\xC3\xA9 " + std::to_string(title.size()) + " ";
  while (comment.size() < (2u << 20)) comment += "\xD0\x96 \xF0\x9D\x84\x9E " + std::to_string(comment.size());
  f.control.Tag_Title(title);
  f.control.Tag_Comment(comment);
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.mp3"), CONVERT_TO_MP3);
  EXPECT_EQ(f.control.ConvertX(), 0);
  ASSERT_EQ(f.events.back(), "Done");
  const test::CommandResult read = test::Run(
      {test::kPython, "-c",
       "import sys\n"
       "from mutagen.id3 import ID3\n"
       "tag = ID3(sys.argv[1])\n"
       "sys.stdout.buffer.write(str(tag['TIT2'].text[0]).encode() + b'\\0' + "
       "str(tag.getall('COMM')[0].text[0]).encode())\n",
       f.dir.File("o.mp3")});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  // Compared whole, but not printed whole when they differ.
  const std::string expected = title + '\0' + comment;
  EXPECT_TRUE(read.out == expected) << read.out.size() << " bytes read back, " << expected.size() << " written";
}

// The writer shares the control's tag texts for the run rather than copy
// them, yet the run writes the texts it started with: one set during the
// run is the control's from then on, for the next run.
TEST(cOrtavoRun, TagSetDuringTheRunIsLeftForTheNextRun) {
  RunFixture f;
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 88200));
  f.control.Tag_Title("first");
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.mp3"), CONVERT_TO_MP3);
  f.control.OnProgress([&](int32_t&) { f.control.Tag_Title("second"); });
  EXPECT_EQ(f.control.ConvertX(), 0);
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_EQ(f.control.Tag_Title(), "second");
  id3::ID3TagInfo written;
  ASSERT_TRUE(id3::ReadID3v2Tag(f.dir.File("o.mp3"), written));
  EXPECT_EQ(written.Title, "first");
  EXPECT_EQ(f.control.ConvertX(), 0);
  ASSERT_TRUE(id3::ReadID3v2Tag(f.dir.File("o.mp3"), written));
  EXPECT_EQ(written.Title, "second");
}

TEST(cOrtavoRun, ZeroDurationTakesTheFailurePathAndClosesTheOutput) {
  RunFixture f;
  auto input = SineBytes(44100, 2, 44100);
  test::WritePcmWav(f.dir.File("a.wav"), 44100, 2, 16, input);
  // nAvgBytesPerSec = 0: the source cannot tell its duration, and the run
  // refuses it before any work rather than divide by it.
  auto bytes = test::ReadFileBytes(f.dir.File("a.wav"));
  std::fill(bytes.begin() + 28, bytes.begin() + 32, 0);
  test::WriteFileBytes(f.dir.File("a.wav"), bytes);
  f.Prepare(f.dir.File("a.wav"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 5);
  EXPECT_EQ(f.events, std::vector<std::string>{"Error 5: Can't init conversion"});
  EXPECT_NE(f.control.ErrorCause().find("0 bytes per second"), std::string::npos) << f.control.ErrorCause();
  // Closed behind the failure, and no output made.
  EXPECT_EQ(Listing(f.dir.path()), std::vector<std::string>{"a.wav"});
}

// A PCM source whose position follows a script, to see how the run turns
// position and duration into Progress.
class ScriptedSource : public sources::ISoundStream, public sources::ISoundInfo {
 public:
  ScriptedSource(std::vector<int32_t> positions, int32_t duration, int32_t dataBytes)
      : positions_(std::move(positions)), duration_(duration), dataBytes_(dataBytes) {
    platform::WAVEFORMATEX f;
    f.wFormatTag = platform::WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.nAvgBytesPerSec = 176400;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    platform::WriteWaveFormat(f, format_);
  }

  ISoundInfo& Info() override { return *this; }
  std::vector<std::string> Extensions() const override { return {"fak"}; }
  bool EndOfStream() override { return offset_ >= dataBytes_; }
  bool Seekable() const override { return true; }
  const uint8_t* WFXPointer() const override { return format_; }
  std::size_t WFXSize() const override { return sizeof format_; }
  int32_t OpenSource(const std::string&) override {
    offset_ = 0;
    open_ = true;
    return 0;
  }
  int32_t CloseSource() override {
    open_ = false;
    return 0;
  }
  int32_t Read(uint8_t* buffer, int32_t cBytes, int32_t& cBytesRead) override {
    if (!open_) return 1;
    cBytesRead = std::min(cBytes, dataBytes_ - offset_);
    std::memset(buffer, 0, static_cast<size_t>(cBytesRead));
    offset_ += cBytesRead;
    return offset_ >= dataBytes_ ? 5 : 0;
  }
  int32_t SeekTo(int32_t, int32_t) override { return 0; }

  sources::StreamTags& Tags() override { return tags_; }
  bool Force16Bit() const override { return false; }
  int32_t samplerate() const override { return 44100; }
  int16_t channels() const override { return 2; }
  int16_t bitspersample() const override { return 16; }
  int32_t Bitrate() const override { return 1411200; }
  int32_t position() override {
    const int32_t p = positions_[std::min(next_, positions_.size() - 1)];
    ++next_;
    return p;
  }
  int32_t Duration() override { return duration_; }

 private:
  std::vector<int32_t> positions_;
  size_t next_ = 0;
  int32_t duration_;
  int32_t dataBytes_;
  int32_t offset_ = 0;
  bool open_ = false;
  uint8_t format_[18] = {};
  sources::StreamTags tags_;
};

TEST(cOrtavoRun, ProgressIsRoundedHalfToEvenAndCappedAt100) {
  RunFixture f;
  // 2.5 % -> 2, 3.5 % -> 4, 4.5 % -> 4, 150 % -> 100, and a negative
  // position passes through.
  f.control.RegisterSource(std::make_shared<ScriptedSource>(
      std::vector<int32_t>{25, 35, 45, 1500, -20, 500}, 1000, 16384 * 12));
  test::WriteFileText(f.dir.File("a.fak"), "");
  f.Prepare(f.dir.File("a.fak"), f.dir.File("o.wav"), CONVERT_TO_WAV);
  EXPECT_EQ(f.control.ConvertX(), 0);
  ASSERT_GE(f.progress.size(), 6u);
  EXPECT_EQ(std::vector<int32_t>(f.progress.begin(), f.progress.begin() + 6),
            (std::vector<int32_t>{2, 4, 4, 100, -2, 50}));
  // Ten blocks come before the source reports its end (two 500 ms chunks of
  // 88,200 bytes); the two blocks drained behind it raise no Progress.
  EXPECT_EQ(f.progress.size(), 10u);
  EXPECT_EQ(f.events.back(), "Done");
  EXPECT_EQ(DataOf(f.dir.File("o.wav")).size(), 16384u * 12);
}

// The bit rate of an MP3's first frame, read back through the MP3 source.
int32_t FirstFrameBitrate(const std::string& path) {
  sources::StreamMP3 mp3;
  return mp3.OpenSource(path) == 0 ? mp3.Bitrate() : -1;
}

// The VBR scale that LAME stores after the table of contents of its header,
// which follows the VBR quality it encoded with.
int32_t XingVbrScale(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  const uint8_t mark[] = {'X', 'i', 'n', 'g'};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(mark), std::end(mark));
  if (bytes.end() - at < 8) return -1;
  size_t p = static_cast<size_t>(at - bytes.begin()) + 4;
  const uint32_t flags = platform::ReadLE32(&bytes[p]);
  const uint32_t flagsBE = __builtin_bswap32(flags);
  p += 4;
  if (flagsBE & 1) p += 4;
  if (flagsBE & 2) p += 4;
  if (flagsBE & 4) p += 100;
  if (!(flagsBE & 8) || bytes.size() - p < 4) return -1;
  return static_cast<int32_t>(__builtin_bswap32(platform::ReadLE32(&bytes[p])));
}

TEST(cOrtavoRun, Mp3SettingsOfZeroKeepTheEncodersValue) {
  TempDir dir;
  test::WritePcmWav(dir.File("a.wav"), 44100, 2, 16, SineBytes(44100, 2, 22050));
  Fixture f;
  f.control.MP3_Bitrate(128);
  f.control.Init();  // back to 32
  f.control.SourceFile(dir.File("a.wav"));
  f.control.ConvertTo(CONVERT_TO_MP3);
  auto convert = [&](const std::string& name) {
    f.control.Destination(dir.File(name));
    EXPECT_EQ(f.control.ConvertX(), 0);
    return dir.File(name);
  };
  EXPECT_EQ(FirstFrameBitrate(convert("default.mp3")), 32000);
  f.control.MP3_Bitrate(192);
  EXPECT_EQ(FirstFrameBitrate(convert("192.mp3")), 192000);
  f.control.MP3_Bitrate(0);
  EXPECT_EQ(FirstFrameBitrate(convert("still192.mp3")), 192000);

  f.control.MP3_VBR(true);
  const int32_t quality3 = XingVbrScale(convert("vbr3.mp3"));
  f.control.MP3_VBRQuality(9);
  const int32_t quality9 = XingVbrScale(convert("vbr9.mp3"));
  f.control.MP3_VBRQuality(0);
  const int32_t quality0 = XingVbrScale(convert("vbr0.mp3"));
  EXPECT_NE(quality3, -1);
  EXPECT_NE(quality3, quality9);
  EXPECT_EQ(quality0, quality9);  // 0 is not handed on
  EXPECT_EQ(std::count(f.events.begin(), f.events.end(), "Done"), 6);
}

}  // namespace
}  // namespace ortavo::control
