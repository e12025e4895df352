#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "TestSupport.h"

namespace ortavo::test {
namespace {

const std::string kOrtavo = BinPath("ortavo");

CommandResult Ortavo(std::vector<std::string> args) {
  args.insert(args.begin(), kOrtavo);
  return test::Run(args);
}

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

std::vector<int16_t> SamplesOf(const std::string& wavPath) {
  // Read through sox, an independent reader, as raw 16-bit samples.
  CommandResult r = test::Run({"sox", wavPath, "-t", "raw", "-e", "signed", "-b", "16", "-"});
  std::vector<int16_t> out(r.out.size() / 2);
  std::memcpy(out.data(), r.out.data(), out.size() * 2);
  return out;
}

// Signal-to-noise ratio after scaling the reference to the decoded level:
// LAME lowers the level a little at some bit rates, which is not noise.
double SnrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
  const size_t n = std::min(reference.size(), decoded.size());
  double xy = 0, xx = 0;
  for (size_t i = 0; i < n; ++i) {
    xy += double(reference[i]) * decoded[i];
    xx += double(reference[i]) * reference[i];
  }
  const double gain = xx > 0 ? xy / xx : 1.0;
  double signal = 0, noise = 0;
  for (size_t i = 0; i < n; ++i) {
    const double s = gain * reference[i];
    signal += s * s;
    noise += (decoded[i] - s) * (decoded[i] - s);
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

std::string Soxi(const std::string& flag, const std::string& path) {
  std::string out = test::Run({"soxi", flag, path}).out;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(OrtavoCommand, InfoJsonUsesThePropertyNames) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 22050, 1, 16, PcmBytes(Sine(1000, 22050, 1, 22050)));
  CommandResult r = Ortavo({"info", "--json", dir.File("a.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["Info_Samplerate"], 22050);
  EXPECT_EQ(j["Info_Channels"], 1);
  EXPECT_EQ(j["Info_BitsPerSample"], 16);
  EXPECT_EQ(j["Info_Duration"], 1000);
  EXPECT_EQ(j["Info_Bitrate"], 352800);
  for (const char* key : {"Tag_Artist", "Tag_Album", "Tag_Title", "Tag_SongYear", "Tag_Genre",
                          "Tag_Comment", "Tag_TrackNumber"}) {
    EXPECT_EQ(j[key], "") << key;
  }
  CommandResult text = Ortavo({"info", dir.File("a.wav")});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_NE(text.out.find("22050 Hz"), std::string::npos) << text.out;
}

TEST(OrtavoCommand, BadInputsGiveAClearErrorAndExitCode) {
  TempDir dir;
  WriteFileText(dir.File("text.mp3"), "plain text, not audio\n");
  WriteFileText(dir.File("text.wav"), "plain text, not audio\n");
  WriteFileBytes(dir.File("empty.wav"), {});
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 4410)));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"info", dir.File("missing.wav")}, "ortavo: error 1: File doen't exist"},
      {{"info", dir.File("text.mp3")}, "ortavo: error 1: Could not open file"},
      {{"info", dir.File("text.wav")}, "ortavo: error 1: Could not open file"},
      {{"info", dir.File("empty.wav")}, "ortavo: error 1: Could not open file"},
      {{"info", dir.File("a.flac")}, "ortavo: error 1: File doen't exist"},
      {{"convert", dir.File("missing.wav"), dir.File("o.mp3")}, "ortavo: error 1: Can't open source file"},
      {{"convert", dir.File("text.mp3"), dir.File("o.wav")}, "ortavo: error 1: Could not open file"},
      {{"convert", dir.File("a.wav"), "/nonexistent-dir/o.mp3"},
       "ortavo: error 1: Can't create /nonexistent-dir/o.mp3: No such file or directory"},
      {{"convert", dir.File("a.wav"), "/nonexistent-dir/o.wav"},
       "ortavo: error 1: Can't create /nonexistent-dir/o.wav: No such file or directory"},
      {{"convert", dir.File("a.wav"), dir.File("a.wav/o.wav")},
       "Can't create " + dir.File("a.wav/o.wav") + ": "},
      {{"convert", "--to", "mp3", dir.File("a.wav"), "/dev/full"},
       "ortavo: error 10: Can't write destination file"},
      {{"convert", dir.File("a.wav"), dir.File("a.wav")}, "Destination is the source file"},
      {{"convert", dir.File("a.wav"), dir.File("out.ogg")}, "use --to wav|mp3"},
  };
  for (const Case& c : cases) {
    CommandResult r = Ortavo(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args[1];
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args[1] << ": " << r.err;
  }
  EXPECT_EQ(ReadFileBytes(dir.File("a.wav")).size(), 44u + 4410 * 4);  // never truncated
}

// Two MP3 streams of different rates glued together: the second cannot be
// told in the first one's rate, and the run must not call that a success.
TEST(OrtavoCommand, AudioThatCannotBeDecodedIsAnErrorNotDone) {
  TempDir dir;
  auto first = ReadFileBytes(DataPath("mp3/cbr_128k.mp3"));
  const auto second = ReadFileBytes(DataPath("mp3/cbr_320k_48khz.mp3"));
  first.insert(first.end(), second.begin(), second.end());
  WriteFileBytes(dir.File("mixed.mp3"), first);
  CommandResult r = Ortavo({"convert", "-q", dir.File("mixed.mp3"), dir.File("out.wav")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ortavo: error 8: Can't decode part of the source file\n");
  // Nothing of the 48 kHz stream is passed off as 44.1 kHz audio.
  CommandResult alone = Ortavo({"convert", "-q", DataPath("mp3/cbr_128k.mp3"), dir.File("alone.wav")});
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  EXPECT_LE(std::stol(Soxi("-s", dir.File("out.wav"))), std::stol(Soxi("-s", dir.File("alone.wav"))));
}

// G.711 and ADPCM carry 13 to 16 bits behind their short codes: they decode to
// 16-bit PCM, so they become MP3 files and full-precision WAV files.
TEST(OrtavoCommand, CompressedWavBecomesMp3AndSixteenBitWav) {
  TempDir dir;
  for (const char* name : {"alaw", "ulaw", "ima_adpcm", "ms_adpcm"}) {
    SCOPED_TRACE(name);
    const std::string source = DataPath(std::string("wav/") + name + ".wav");
    CommandResult mp3 = Ortavo({"convert", "-q", source, dir.File("out.mp3")});
    ASSERT_EQ(mp3.exitCode, 0) << mp3.err;
    EXPECT_EQ(test::Run({"ffmpeg", "-v", "error", "-i", dir.File("out.mp3"), "-f", "null", "-"}).err, "");
    CommandResult wav = Ortavo({"convert", "-q", source, dir.File("out.wav")});
    ASSERT_EQ(wav.exitCode, 0) << wav.err;
    const auto ours = SamplesOf(dir.File("out.wav"));
    const auto sox = SamplesOf(source);
    ASSERT_EQ(ours.size(), sox.size());
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - sox[i]));
    EXPECT_LE(worst, 1);
  }
}

TEST(OrtavoCommand, AboutPrintsTheAboutBox) {
  CommandResult r = Ortavo({"about"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Ortavo - Convert WAV files to MP3, and MP3 to WAV files."), std::string::npos);
}

TEST(OrtavoCommand, WavToMp3ToWavKeepsLengthAndSignal) {
  TempDir dir;
  const int frames = 44100 * 2 + 123;  // not a whole number of MP3 frames
  auto input = Sine(1000, 44100, 2, frames);
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(input));
  CommandResult toMp3 = Ortavo({"convert", "-q", "--bitrate", "128", "--title", "Sine", "--artist",
                                "Ortavo", dir.File("a.wav"), dir.File("a.mp3")});
  ASSERT_EQ(toMp3.exitCode, 0) << toMp3.err;
  CommandResult toWav = Ortavo({"convert", "-q", dir.File("a.mp3"), dir.File("b.wav")});
  ASSERT_EQ(toWav.exitCode, 0) << toWav.err;
  auto decoded = SamplesOf(dir.File("b.wav"));
  EXPECT_EQ(decoded.size(), input.size());
  EXPECT_GE(SnrDb(input, decoded), 30.0);
  EXPECT_EQ(Soxi("-r", dir.File("b.wav")), "44100");
  EXPECT_EQ(Soxi("-c", dir.File("b.wav")), "2");
}

TEST(OrtavoCommand, CopyTagsCarriesAnMp3sTags) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 44100)));
  ASSERT_EQ(Ortavo({"convert", "-q", dir.File("a.wav"), dir.File("a.mp3"), "--title", "Título ünïcode",
                    "--artist", "Артист", "--album", "Album", "--year", "2024", "--genre", "Rock",
                    "--comment", "A comment", "--track", "7"})
                .exitCode,
            0);
  // The source's tags are copied; a tag given on the command line still wins.
  CommandResult r = Ortavo({"convert", "-q", "--copy-tags", "--album", "Explicit album", "--bitrate", "64",
                            dir.File("a.mp3"), dir.File("b.mp3")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  CommandResult tags = test::Run({kPython, "-c",
                            "import sys, mutagen.id3 as m\n"
                            "t = m.ID3(sys.argv[1], translate=False)\n"
                            "print(t.version[1])\n"
                            "for k in ['TIT2','TPE1','TALB','TYER','TCON','TRCK']: print(t[k].text[0])\n"
                            "print(t.getall('COMM')[0].text[0])\n",
                            dir.File("b.mp3")});
  ASSERT_EQ(tags.exitCode, 0) << tags.err;
  EXPECT_EQ(tags.out, "3\nTítulo ünïcode\nАртист\nExplicit album\n2024\n(17)Rock\n7\nA comment\n");
}

TEST(OrtavoCommand, WavSettingsReachTheOutput) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100)));
  CommandResult r = Ortavo({"convert", "-q", "--rate", "22050", "--channels", "1", "--bits", "8",
                            dir.File("a.wav"), dir.File("b.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Soxi("-r", dir.File("b.wav")), "22050");
  EXPECT_EQ(Soxi("-c", dir.File("b.wav")), "1");
  EXPECT_EQ(Soxi("-b", dir.File("b.wav")), "8");
  const long samples = std::stol(Soxi("-s", dir.File("b.wav")));
  EXPECT_NEAR(samples, 22050, 8);
}

TEST(OrtavoCommand, WavOutputKeepsTheSourcesRateAndChannelsByDefault) {
  TempDir dir;
  WritePcmWav(dir.File("mono.wav"), 32000, 1, 16, PcmBytes(Sine(1000, 32000, 1, 16000)));
  const struct {
    std::string source;
    std::string rate, channels;
  } cases[] = {{dir.File("mono.wav"), "32000", "1"},
               {DataPath("mp3/mpeg2_22khz.mp3"), "22050", "2"},
               {DataPath("mp3/mono_64k.mp3"), "44100", "1"}};
  for (const auto& c : cases) {
    const std::string out = dir.File("out.wav");
    CommandResult r = Ortavo({"convert", "-q", c.source, out});
    ASSERT_EQ(r.exitCode, 0) << c.source << ": " << r.err;
    EXPECT_EQ(Soxi("-r", out), c.rate) << c.source;
    EXPECT_EQ(Soxi("-c", out), c.channels) << c.source;
    EXPECT_EQ(Soxi("-b", out), "16") << c.source;
  }
}

TEST(OrtavoCommand, InterruptLeavesAShorterValidFile) {
  TempDir dir;
  WritePcmWav(dir.File("long.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 120)));
  const std::string out = dir.File("long.mp3");
  std::vector<std::string> argv = {kOrtavo, "convert", "-q", dir.File("long.wav"), out};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, kOrtavo.c_str(), nullptr, nullptr, args.data(), environ), 0);
  // Wait until audio is being written, then interrupt as Ctrl-C would.
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(out, ec);
    if (!ec && size > 100000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  CommandResult probe = test::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                             "default=nw=1:nk=1", out});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  const double seconds = std::stod(probe.out);
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 119.0);
  CommandResult decode = test::Run({"ffmpeg", "-v", "error", "-i", out, "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.err, "");
}

TEST(OrtavoCommand, BatchConvertsATreeAndGoesOnPastABadFile) {
  TempDir src, dst;
  std::filesystem::create_directories(src.File("album/disc2"));
  for (const char* name : {"one.wav", "album/two.wav", "album/disc2/three.WAV"}) {
    WritePcmWav(src.File(name), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 8820)));
  }
  WriteFileText(src.File("album/broken.mp3"), "not audio");
  WriteFileText(src.File("notes.txt"), "ignored");
  CommandResult r = Ortavo({"batch", "-q", "-j", "2", "--to", "mp3", src.path(), dst.path()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("3 converted, 1 failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.mp3"), std::string::npos) << r.err;
  for (const char* name : {"one.mp3", "album/two.mp3", "album/disc2/three.mp3"}) {
    EXPECT_EQ(test::Run({"ffprobe", "-v", "error", dst.File(name)}).exitCode, 0) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dst.File("notes.mp3")));
}

TEST(OrtavoCommand, BatchIntoTheSourceTreeConvertsWithoutEmptyingASource) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("music/wav"));
  WritePcmWav(dir.File("music/wav/a.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  WritePcmWav(dir.File("music/wav/b.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  // A destination that holds the source tree still converts everything.
  CommandResult up = Ortavo({"batch", "-q", "--to", "mp3", dir.File("music/wav"), dir.File("music")});
  EXPECT_EQ(up.exitCode, 0) << up.err;
  EXPECT_NE(up.err.find("2 converted, 0 failed"), std::string::npos) << up.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("music/a.mp3")));
  // Converting a tree into itself: b.mp3 would be written over by b.wav's
  // output while being a source of its own.
  WriteFileBytes(dir.File("music/wav/b.mp3"), ReadFileBytes(dir.File("music/a.mp3")));
  const auto before = ReadFileBytes(dir.File("music/wav/b.mp3"));
  CommandResult same = Ortavo({"batch", "-q", "--to", "mp3", dir.File("music/wav"), dir.File("music/wav")});
  EXPECT_EQ(same.exitCode, 1) << same.err;
  EXPECT_EQ(ReadFileBytes(dir.File("music/wav/b.mp3")), before);
}

}  // namespace
}  // namespace ortavo::test
