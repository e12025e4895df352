#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Mp3TestSupport.h"
#include "TestSupport.h"
#include "ortavo/id3/ID3Frames.h"

namespace ortavo::test {
namespace {

const std::string kOrtavo = BinPath("ortavo");

CommandResult Ortavo(std::vector<std::string> args) {
  args.insert(args.begin(), kOrtavo);
  return test::Run(args);
}

std::vector<int16_t> SamplesOf(const std::string& wavPath) {
  // Read through sox, an independent reader, as raw 16-bit samples.
  CommandResult r = test::Run({"sox", wavPath, "-t", "raw", "-e", "signed", "-b", "16", "-"});
  std::vector<int16_t> out(r.out.size() / 2);
  std::memcpy(out.data(), r.out.data(), out.size() * 2);
  return out;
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
       "ortavo: error 6: Can't init formats conversion\nortavo: /dev/full is a device\n"},
      {{"convert", "--to", "wav", dir.File("a.wav"), dir.path()},
       "ortavo: error 6: Can't init formats conversion\nortavo: " + dir.path() + " is a directory\n"},
      // Written in place or not, a file of the kernel's is no destination,
      // and nothing suggests writing it in place.
      {{"convert", "--to", "wav", dir.File("a.wav"), "/proc/self/mem"},
       "ortavo: error 6: Can't init formats conversion\nortavo: /proc/self/mem is a kernel interface "
       "(proc), not a regular file\n"},
      {{"convert", "--in-place-fallback", "--to", "wav", dir.File("a.wav"), "/proc/self/mem"},
       "ortavo: error 6: Can't init formats conversion\nortavo: /proc/self/mem is a kernel interface "
       "(proc), not a regular file\n"},
      {{"convert", dir.File("a.wav"), dir.File("a.wav")}, "Destination is the source file"},
      // A name's control characters are shown as escapes, never sent to the terminal.
      {{"convert", dir.File("a.wav"), dir.File("no\x1b[2Jdir/o.wav")},
       "ortavo: error 1: Can't create " + dir.File("no\\x1b[2Jdir/o.wav") + ": No such file or directory\n"},
      {{"convert", dir.File("a.wav"), dir.File("no\x7f" "dir/o.wav")},
       "ortavo: error 1: Can't create " + dir.File("no\\x7fdir/o.wav") + ": No such file or directory\n"},
      {{"convert", dir.File("a.wav"), dir.File("no\xc2\x9b" "dir/o.wav")},  // C1 CSI in UTF-8
       "ortavo: error 1: Can't create " + dir.File("no\\xc2\\x9bdir/o.wav") + ": No such file or directory\n"},
      {{"convert", dir.File("a.wav"), dir.File("out.ogg")}, "use --to wav|mp3"},
  };
  for (const Case& c : cases) {
    CommandResult r = Ortavo(c.args);
    EXPECT_NE(r.exitCode, 0) << c.args[1];
    EXPECT_NE(r.err.find(c.error), std::string::npos) << c.args[1] << ": " << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.args[1];
  }
  EXPECT_EQ(ReadFileBytes(dir.File("a.wav")).size(), 44u + 4410 * 4);  // never truncated
}

// One frame header and then bytes that hold no frame at all: nothing
// decodes, and the run must not call an empty file a success.
TEST(OrtavoCommand, AudioThatCannotBeDecodedIsAnErrorNotDone) {
  TempDir dir;
  std::vector<uint8_t> noise(20000);
  uint32_t state = 16;
  for (auto& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
  const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
  std::copy(std::begin(header), std::end(header), noise.begin());
  WriteFileBytes(dir.File("noise.mp3"), noise);
  CommandResult r = Ortavo({"convert", "-q", dir.File("noise.mp3"), dir.File("out.wav")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ortavo: error 8: Can't decode part of the source file\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.wav")));
}

// Two MP3 streams of different rates glued together: like ffmpeg, the
// command converts all of it in the first one's rate, and nothing of it is
// damage.
TEST(OrtavoCommand, Mp3ThatChangesRateConvertsWholeInTheFirstRate) {
  TempDir dir;
  auto first = ReadFileBytes(DataPath("mp3/cbr_128k.mp3"));
  const auto second = ReadFileBytes(DataPath("mp3/cbr_320k_48khz.mp3"));
  first.insert(first.end(), second.begin(), second.end());
  WriteFileBytes(dir.File("mixed.mp3"), first);
  CommandResult r = Ortavo({"convert", "-q", dir.File("mixed.mp3"), dir.File("out.wav")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  CommandResult rate = test::Run({"soxi", "-r", dir.File("out.wav")});
  EXPECT_EQ(rate.out, "44100\n");
  CommandResult ffmpeg = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", dir.File("mixed.mp3"), "-f",
                                    "s16le", "-ac", "2", "-ar", "44100", "-"});
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
  const double frames = static_cast<double>(SamplesOf(dir.File("out.wav")).size() / 2);
  EXPECT_NEAR(frames, static_cast<double>(ffmpeg.out.size() / 4), 3 * 1152);
}

// Damage is passed over as mpg123 and ffmpeg pass it: the rest converts, to
// either target, one warning line says how much was skipped and where, and
// the command succeeds.
TEST(OrtavoCommand, DamagedMp3ConvertsWithAWarning) {
  TempDir dir;
  const std::string source = DataPath("mp3/damaged/zeroed_stretch.mp3");
  for (const char* out : {"out.wav", "out.mp3"}) {
    SCOPED_TRACE(out);
    CommandResult r = Ortavo({"convert", "-q", source, dir.File(out)});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "ortavo: warning: " + source + ": 1,045 damaged bytes skipped (first at 0:01.4)\n");
    EXPECT_GT(std::filesystem::file_size(dir.File(out)), 10000u);
  }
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
  EXPECT_NE(r.out.find(Ortavo({"--version"}).out), std::string::npos) << r.out;
}

// The run of digits and dots that follows `after` in text.
std::string VersionAfter(const std::string& text, const std::string& after) {
  const size_t at = text.find(after);
  if (at == std::string::npos) return {};
  const size_t start = at + after.size();
  return text.substr(start, text.find_first_not_of("0123456789.", start) - start);
}

// --version names the versions ortavo was built with, `about` those the
// loaded libraries report; lame and pkg-config tell which ones are installed,
// which both must be here.
TEST(OrtavoCommand, VersionNamesTheProgramAndLibraryVersions) {
  const std::string lame = VersionAfter(test::Run({"lame", "--version"}).out, "version ");
  const std::string mpg123 = VersionAfter(test::Run({"pkg-config", "--modversion", "libmpg123"}).out, "");
  const std::string soxr = VersionAfter(test::Run({"pkg-config", "--modversion", "soxr"}).out, "");
  ASSERT_FALSE(lame.empty() || mpg123.empty() || soxr.empty());
  for (const char* flag : {"--version", "-V"}) {
    CommandResult r = Ortavo({flag});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.rfind("ortavo " ORTAVO_TEST_VERSION, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nlibmp3lame " + lame + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nlibmpg123 " + mpg123 + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nlibsoxr " + soxr + "\n"), std::string::npos) << r.out;
  }
  // Built from a checkout, the version names its commit.
  const CommandResult head = test::Run({"git", "-C", ORTAVO_TEST_SOURCE_DIR, "rev-parse", "--short=7", "HEAD"});
  if (head.exitCode == 0) {
    EXPECT_NE(Ortavo({"--version"}).out.find(" (git "), std::string::npos);
  }
}

// The shared objects a run maps, as the loader lists them: each kind of run
// loads only the audio libraries it uses, and --version none (a start that
// loaded them all took twice mpg123's).
TEST(OrtavoCommand, EachRunLoadsOnlyTheAudioLibrariesItUses) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  ASSERT_EQ(test::Run({"lame", "--quiet", dir.File("a.wav"), dir.File("a.mp3")}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> loads;
  };
  const std::vector<Case> cases = {
      {{"--version"}, {}},
      {{"convert", "-q", dir.File("a.mp3"), dir.File("b.wav")}, {"libmpg123.so"}},
      {{"convert", "-q", dir.File("a.wav"), dir.File("b.mp3")}, {"liblame_enc.so", "libmp3lame.so"}},
      {{"convert", "-q", "--rate", "48000", dir.File("a.wav"), dir.File("c.wav")}, {"libsoxr.so"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> command = {"env", "LD_DEBUG=files", kOrtavo};
    command.insert(command.end(), c.args.begin(), c.args.end());
    const CommandResult r = test::Run(command);
    ASSERT_EQ(r.exitCode, 0) << c.args[0] << " " << c.args.back();
    // "file=/path/liblame_enc.so [0];  generating link map": the file names.
    std::vector<std::string> mapped;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("file=");
      if (at == std::string::npos || line.find("generating link map") == std::string::npos) continue;
      const std::string file = line.substr(at + 5, line.find(' ', at) - at - 5);
      mapped.push_back(file.substr(file.rfind('/') + 1));
    }
    for (const char* name : {"liblame_enc.so", "libmp3lame.so", "libmpg123.so", "libsoxr.so", "libgsm.so"}) {
      const std::string library = name;
      const bool loaded = std::any_of(mapped.begin(), mapped.end(),
                                      [&](const std::string& file) { return file.rfind(library, 0) == 0; });
      const bool expected = std::find(c.loads.begin(), c.loads.end(), library) != c.loads.end();
      EXPECT_EQ(loaded, expected) << library << " for " << c.args[0] << " " << c.args.back();
    }
  }
}

TEST(OrtavoCommand, NoClobberKeepsAnExistingDestination) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  WriteFileText(dir.File("kept.mp3"), "an existing file");
  const auto before = ReadFileBytes(dir.File("kept.mp3"));
  for (const char* flag : {"-n", "--no-clobber"}) {
    CommandResult r = Ortavo({"convert", "-q", flag, dir.File("a.wav"), dir.File("kept.mp3")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ortavo: error 1: " + dir.File("kept.mp3") + " exists; not overwritten (--no-clobber)\n");
    EXPECT_EQ(ReadFileBytes(dir.File("kept.mp3")), before);
  }
  // A new destination converts; without -n an existing one is overwritten, like lame and sox.
  CommandResult fresh = Ortavo({"convert", "-q", "-n", dir.File("a.wav"), dir.File("new.mp3")});
  EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
  CommandResult again = Ortavo({"convert", "-q", dir.File("a.wav"), dir.File("kept.mp3")});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(ReadFileBytes(dir.File("kept.mp3")), ReadFileBytes(dir.File("new.mp3")));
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
  EXPECT_GE(mp3::FitLevel(input, decoded, 0).snrDb, 30.0);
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

// What mutagen reads from an MP3's ID3v2 tag: its version, then one line a
// frame, in the tag's order: the identifier and, for a picture, its type,
// MIME type, description and the SHA-256 of its bytes.
std::string MutagenFrames(const std::string& path) {
  CommandResult r = test::Run({kPython, "-c",
                               "import sys, hashlib, mutagen.id3 as m\n"
                               "t = m.ID3(sys.argv[1], load_v1=False, translate=False)\n"
                               "print('v2.%d' % t.version[1])\n"
                               "for f in t.values():\n"
                               "  if f.FrameID == 'APIC':\n"
                               "    print('APIC', int(f.type), f.mime, repr(f.desc), hashlib.sha256(f.data).hexdigest())\n"
                               "  else: print(f.FrameID)\n",
                               path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> PictureLines(const std::string& frames) {
  std::vector<std::string> pictures;
  for (const std::string& line : Lines(frames))
    if (line.rfind("APIC ", 0) == 0) pictures.push_back(line);
  return pictures;
}

std::string Sha256(const std::string& path) {
  CommandResult r = test::Run({"sha256sum", path});
  return r.out.substr(0, 64);
}

// --no-pictures leaves the pictures behind and every other frame carried.
TEST(OrtavoCommand, NoPicturesDropsThePicturesAndKeepsTheRest) {
  TempDir dir;
  const std::string source = DataPath("tags/v24_every_frame.mp3");
  ASSERT_EQ(Ortavo({"convert", "-q", "--copy-tags", source, dir.File("all.mp3")}).exitCode, 0);
  CommandResult r = Ortavo({"convert", "-q", "--copy-tags", "--no-pictures", source, dir.File("bare.mp3")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> expected;
  for (const std::string& line : Lines(MutagenFrames(dir.File("all.mp3"))))
    if (line.rfind("APIC ", 0) != 0) expected.push_back(line);
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(Lines(MutagenFrames(dir.File("bare.mp3"))), expected);
}

// --picture takes the place of the source's front cover, its type sniffed
// from its bytes whatever its name, and leaves the back cover as it was; a
// source without pictures gets it too.
TEST(OrtavoCommand, PictureReplacesTheFrontCoverAndIsSniffed) {
  TempDir dir;
  const std::string source = DataPath("tags/v24_every_frame.mp3");
  const std::string cover = dir.File("cover.bin");
  ASSERT_EQ(test::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=1", "-frames:v", "1",
                       "-c:v", "png", "-f", "image2", cover})
                .exitCode,
            0);
  const std::string sha = Sha256(cover);
  CommandResult r = Ortavo({"convert", "-q", "--copy-tags", "--picture", cover, source, dir.File("out.mp3")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The source holds the back cover first; the new front cover goes in
  // the place of the first picture, where players that show the first one
  // find it.
  const std::vector<std::string> before = PictureLines(MutagenFrames(source));
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(before[0].rfind("APIC 4 image/png 'back' ", 0), 0u);
  EXPECT_EQ(PictureLines(MutagenFrames(dir.File("out.mp3"))),
            (std::vector<std::string>{"APIC 3 image/png '' " + sha, before[0]}));

  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  r = Ortavo({"convert", "-q", "--picture", cover, "--title", "Covered", dir.File("a.wav"), dir.File("a.mp3")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(MutagenFrames(dir.File("a.mp3")), "v2.3\nTIT2\nAPIC 3 image/png '' " + sha + "\n");

  // Into a WAV's id3 chunk alike, in place of the WAV source's own cover.
  r = Ortavo({"convert", "-q", "--copy-tags", "--picture", cover, DataPath("tags/wav_info_and_id3.wav"),
              dir.File("b.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  CommandResult wav = test::Run({kPython, "-c",
                                 "import sys, hashlib, mutagen.wave\n"
                                 "for p in mutagen.wave.WAVE(sys.argv[1]).tags.getall('APIC'):\n"
                                 "  print(int(p.type), p.mime, hashlib.sha256(p.data).hexdigest())\n",
                                 dir.File("b.wav")});
  EXPECT_EQ(wav.out, "3 image/png " + sha + "\n") << wav.err;
}

// A picture that cannot be used stops convert and batch before they create
// anything, with the cause.
TEST(OrtavoCommand, PictureThatIsNoPictureFailsBeforeAnythingIsCreated) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  WriteFileText(dir.File("cover.txt"), "a text, not a picture\n");
  std::filesystem::create_directory(dir.File("in"));
  WritePcmWav(dir.File("in/b.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  const std::string notAPicture = dir.File("cover.txt") + " is not a JPEG, PNG, GIF or WebP picture\n";
  const std::string missing = dir.File("missing.png") + ": No such file or directory\n";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"convert", "-q", "--picture", dir.File("cover.txt"), dir.File("a.wav"), dir.File("o.mp3")},
       "ortavo: error 6: Can't init formats conversion\nortavo: " + notAPicture},
      {{"convert", "-q", "--picture", dir.File("missing.png"), dir.File("a.wav"), dir.File("o.wav")},
       "ortavo: error 6: Can't init formats conversion\nortavo: " + missing},
      {{"convert", "-q", "--picture", dir.path(), dir.File("a.wav"), dir.File("o.mp3")},
       "ortavo: error 6: Can't init formats conversion\nortavo: " + dir.path() + " is not a file\n"},
      {{"batch", "-q", "--to", "mp3", "--picture", dir.File("cover.txt"), dir.File("in"), dir.File("out")},
       "ortavo: error 1: " + notAPicture},
  };
  for (const auto& c : cases) {
    CommandResult r = Ortavo(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.args[3];
    EXPECT_EQ(r.err, c.error);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "cover.txt", "in"}));
}

// Groff text back to plain UTF-8: the escapes the manual page writes.
std::string Unroff(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "\\-") == 0) {
      out += '-';
      i += 2;
    } else if (text.compare(i, 2, "\\e") == 0) {
      out += '\\';
      i += 2;
    } else if (text.compare(i, 2, "\\&") == 0) {
      i += 2;
    } else if (text.compare(i, 3, "\\[u") == 0 && text.find(']', i) != std::string::npos) {
      const size_t end = text.find(']', i);
      const unsigned long code = std::stoul(text.substr(i + 3, end - i - 3), nullptr, 16);
      if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
      } else {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      }
      out += static_cast<char>(0x80 | (code & 0x3F));
      i = end + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The installed manual page's TAGS CARRIED section lists the frame carrying
// table line for line, nothing more and nothing else.
TEST(OrtavoCommand, ManualPageListsTheFrameCarryingTable) {
  const std::vector<uint8_t> bytes = ReadFileBytes(BinPath("../doc/ortavo.1"));
  const std::string page(bytes.begin(), bytes.end());
  const size_t start = page.find("\n.SH TAGS CARRIED\n");
  ASSERT_NE(start, std::string::npos);
  const std::string section = page.substr(start + 1, page.find("\n.SH ", start + 1) - start);
  std::vector<std::string> listed;
  const std::vector<std::string> lines = Lines(section);
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] != ".TP" || lines[i + 1].rfind(".B ", 0) != 0) continue;
    listed.push_back(Unroff(lines[i + 1].substr(3)) + " | " + Unroff(lines[i + 2]));
  }
  std::vector<std::string> table;
  for (const id3::FrameCarryingLine& line : id3::FrameCarryingTable())
    table.push_back(line.id + " | " + (line.dropped ? "Dropped: " : "Carried: ") + line.what);
  EXPECT_EQ(listed.size(), table.size());
  for (size_t i = 0; i < std::min(listed.size(), table.size()); ++i) EXPECT_EQ(listed[i], table[i]);
  for (const char* rule : {"Latin\\-1", "UTF\\-16", "carried as they are", "replaces the frame of its kind",
                           "TLEN is not written"}) {
    EXPECT_NE(section.find(rule), std::string::npos) << rule;
  }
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

// --threads: how many threads encode one MP3. Any count makes a valid file
// of the source's length; a source under a minute takes one thread unless
// told otherwise, a longer one every core; a count outside 1-64 is refused
// before anything is written.
TEST(OrtavoCommand, ConvertThreadsSetsTheEncodingThreads) {
  TempDir dir;
  const std::vector<int16_t> shortPcm = mp3::Music(44100, 2, 20 * 44100);
  WritePcmWav(dir.File("short.wav"), 44100, 2, 16, PcmBytes(shortPcm));
  WritePcmWav(dir.File("long.wav"), 44100, 2, 16, PcmBytes(mp3::Music(44100, 2, 61 * 44100)));
  const auto convert = [&](const std::string& source, const std::vector<std::string>& threads,
                           const std::string& out) {
    std::vector<std::string> args = {"convert", "-q", "--bitrate", "128"};
    args.insert(args.end(), threads.begin(), threads.end());
    args.push_back(dir.File(source));
    args.push_back(dir.File(out));
    return Ortavo(args);
  };
  ASSERT_EQ(convert("short.wav", {"--threads", "1"}, "one.mp3").exitCode, 0);
  ASSERT_EQ(convert("short.wav", {"--threads", "2"}, "two.mp3").exitCode, 0);
  ASSERT_EQ(convert("short.wav", {}, "default.mp3").exitCode, 0);
  for (const char* name : {"one.mp3", "two.mp3"}) {
    SCOPED_TRACE(name);
    const mp3::Decoded decoded = mp3::DecodeWithMpg123(dir.File(name));
    EXPECT_EQ(decoded.errors, "");
    EXPECT_EQ(decoded.samples.size(), shortPcm.size());
    const CommandResult check = test::Run({"mp3val", dir.File(name)});
    EXPECT_EQ(check.out.find("WARNING"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("ERROR"), std::string::npos) << check.out;
  }
  EXPECT_EQ(ReadFileBytes(dir.File("default.mp3")), ReadFileBytes(dir.File("one.mp3")));

  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  ASSERT_EQ(convert("long.wav", {"--threads", cores}, "cores.mp3").exitCode, 0);
  ASSERT_EQ(convert("long.wav", {}, "long.mp3").exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("long.mp3")), ReadFileBytes(dir.File("cores.mp3")));

  for (const char* count : {"0", "65", "two"}) {
    SCOPED_TRACE(count);
    const CommandResult r = convert("short.wav", {"--threads", count}, "refused.mp3");
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("--threads: Value " + std::string(count) + " not in range 1 to 64"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("refused.mp3")));
  }
}

// At 32 kbit/s LAME, like the lame command, encodes 44.1 kHz stereo at
// 16 kHz; info reports that rate and WAV output keeps it.
TEST(OrtavoCommand, LowBitRateMp3IsEncodedAtTheRateLameChooses) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100)));
  ASSERT_EQ(Ortavo({"convert", "-q", "--bitrate", "32", dir.File("a.wav"), dir.File("a.mp3")}).exitCode, 0);
  CommandResult info = Ortavo({"info", "--json", dir.File("a.mp3")});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(nlohmann::json::parse(info.out)["Info_Samplerate"], 16000);
  EXPECT_EQ(Soxi("-r", dir.File("a.mp3")), "16000");  // an independent reader agrees
  ASSERT_EQ(Ortavo({"convert", "-q", dir.File("a.mp3"), dir.File("b.wav")}).exitCode, 0);
  EXPECT_EQ(Soxi("-r", dir.File("b.wav")), "16000");
  EXPECT_EQ(Soxi("-c", dir.File("b.wav")), "2");
}

// Starts ortavo without waiting for it; SIGINT ignored in it when asked, as
// nohup and the background jobs of scripts leave it.
pid_t SpawnOrtavo(std::vector<std::string> argv, bool ignoreInterrupt = false) {
  argv.insert(argv.begin(), kOrtavo);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
  if (ignoreInterrupt) sigdelset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const auto previous = ignoreInterrupt ? std::signal(SIGINT, SIG_IGN) : SIG_DFL;
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, kOrtavo.c_str(), nullptr, &attributes, args.data(), environ);
  if (ignoreInterrupt) std::signal(SIGINT, previous);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

// The temporary file a conversion into folder/name writes; empty when none.
std::string TemporaryFileOf(const std::string& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind("." + name + ".ortavo-", 0) == 0) return entry.path().string();
  }
  return {};
}

// Waits until the conversion into folder/name has written audio.
void WaitForAudio(const std::string& folder, const std::string& name) {
  for (int i = 0; i < 4000; ++i) {
    std::error_code ec;
    const std::string temporary = TemporaryFileOf(folder, name);
    if (!temporary.empty() && std::filesystem::file_size(temporary, ec) > 100000 && !ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int ExitStatusOf(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double DecodedSeconds(const std::string& path) {
  CommandResult probe = test::Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                   "default=nw=1:nk=1", path});
  EXPECT_EQ(probe.exitCode, 0) << probe.err;
  CommandResult decode = test::Run({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
  EXPECT_EQ(decode.exitCode, 0);
  EXPECT_EQ(decode.err, "");
  return probe.exitCode == 0 ? std::stod(probe.out) : -1.0;
}

// Ctrl-C, timeout's SIGTERM and a closed terminal's SIGHUP all stop after the
// block in hand and finish the file, which then replaces the destination.
// Each run is made to take a while (one encoding thread, a change of rate):
// a plain copy to WAV ends in a fifth of a second, and on a loaded machine
// it could end between two looks at the temporary file.
TEST(OrtavoCommand, StopSignalsLeaveAShorterValidFile) {
  TempDir dir;
  WritePcmWav(dir.File("long.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 120)));
  const struct {
    int signal;
    int exitCode;
    const char* name;
    const char* option;
    const char* value;
  } cases[] = {{SIGINT, 130, "int.mp3", "--threads", "1"},
               {SIGTERM, 143, "term.wav", "--rate", "96000"},
               {SIGHUP, 129, "hup.mp3", "--threads", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.File(c.name);
    WriteFileText(out, "old");
    const pid_t pid = SpawnOrtavo({"convert", "-q", c.option, c.value, dir.File("long.wav"), out});
    ASSERT_GT(pid, 0);
    WaitForAudio(dir.path(), c.name);
    ::kill(pid, c.signal);
    EXPECT_EQ(ExitStatusOf(pid), c.exitCode);
    // At least what was written before the signal (100,000 bytes: a quarter
    // of a second at 96 kHz; the stop may come before the block in hand fills).
    const double seconds = DecodedSeconds(out);
    EXPECT_GT(seconds, 0.25);
    EXPECT_LT(seconds, 119.0);
    EXPECT_EQ(TemporaryFileOf(dir.path(), c.name), "");
  }
}

// Behind its audio this file holds 1.5 GB with no frame in it: 4 MiB of a
// free-format header repeated every eight bytes, then a hole of zeros. No
// block fills while it is scanned, yet a stop takes effect within a second,
// and the audio converted before it replaces the destination.
TEST(OrtavoCommand, StopSignalInALongStretchOfJunkStopsWithinASecond) {
  TempDir dir;
  const std::string source = dir.File("junk.mp3");
  std::vector<uint8_t> bytes = ReadFileBytes(DataPath("mp3/cbr_128k.mp3"));
  for (int i = 0; i < 512 * 1024; ++i) bytes.insert(bytes.end(), {0xFF, 0xFB, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44});
  WriteFileBytes(source, bytes);
  std::filesystem::resize_file(source, std::uintmax_t{1536} << 20);  // a hole: no disk space taken
  const pid_t pid = SpawnOrtavo({"convert", "-q", source, dir.File("out.wav")});
  ASSERT_GT(pid, 0);
  // The audio before the junk is written a block at a time; then the scan.
  for (int i = 0; i < 4000; ++i) {
    std::error_code ec;
    const std::string temporary = TemporaryFileOf(dir.path(), "out.wav");
    if (!temporary.empty() && std::filesystem::file_size(temporary, ec) > 65536 && !ec) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto signalled = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0 &&
         std::chrono::steady_clock::now() - signalled < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto took = std::chrono::steady_clock::now() - signalled;
  if (took >= std::chrono::seconds(60)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 143);
  EXPECT_EQ(TemporaryFileOf(dir.path(), "out.wav"), "");
  EXPECT_NEAR(DecodedSeconds(dir.File("out.wav")), 0.55, 0.05);
}

// A second signal exits at once: whether or not the first had finished the
// file, the destination is either the old file or the whole new one.
TEST(OrtavoCommand, SecondSignalExitsAtOnceLeavingNoBrokenDestination) {
  TempDir dir;
  WritePcmWav(dir.File("long.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 120)));
  WriteFileText(dir.File("out.mp3"), "old");
  // One encoding thread: the run takes about a second (see above).
  const pid_t pid =
      SpawnOrtavo({"convert", "-q", "--threads", "1", dir.File("long.wav"), dir.File("out.mp3")});
  ASSERT_GT(pid, 0);
  WaitForAudio(dir.path(), "out.mp3");
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGTERM);
  EXPECT_EQ(ExitStatusOf(pid), 143);
  if (ReadFileBytes(dir.File("out.mp3")).size() != 3) {
    const double seconds = DecodedSeconds(dir.File("out.mp3"));
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 119.0);
  }
}

// A killed conversion leaves the destination as it was and its one
// temporary file beside it. One encoding thread: the run takes about a
// second (see above).
TEST(OrtavoCommand, KilledConversionLeavesTheDestinationAsItWas) {
  TempDir dir;
  WritePcmWav(dir.File("long.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 120)));
  WriteFileText(dir.File("old.mp3"), "the old file");
  for (const char* name : {"old.mp3", "new.mp3"}) {
    SCOPED_TRACE(name);
    const pid_t pid = SpawnOrtavo({"convert", "-q", "--threads", "1", dir.File("long.wav"), dir.File(name)});
    ASSERT_GT(pid, 0);
    WaitForAudio(dir.path(), name);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(ExitStatusOf(pid), 128 + SIGKILL);
    const std::string temporary = TemporaryFileOf(dir.path(), name);
    EXPECT_NE(temporary, "");
    std::filesystem::remove(temporary);
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"long.wav", "old.mp3"}));
  EXPECT_EQ(ReadFileBytes(dir.File("old.mp3")).size(), std::string("the old file").size());
}

// nohup and scripts' background jobs ignore SIGINT; so does the conversion.
TEST(OrtavoCommand, IgnoredInterruptStaysIgnored) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 20)));
  const pid_t pid = SpawnOrtavo({"convert", "-q", dir.File("a.wav"), dir.File("a.mp3")}, true);
  ASSERT_GT(pid, 0);
  WaitForAudio(dir.path(), "a.mp3");
  ::kill(pid, SIGINT);
  EXPECT_EQ(ExitStatusOf(pid), 0);
  EXPECT_NEAR(DecodedSeconds(dir.File("a.mp3")), 20.0, 0.1);
}

// Two conversions into one name: the later rename wins, and the file is one
// of the two, whole, never a mix.
TEST(OrtavoCommand, SimultaneousConversionsIntoOneNameLeaveOneWholeFile) {
  TempDir dir;
  WritePcmWav(dir.File("five.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 44100 * 5)));
  WritePcmWav(dir.File("seven.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 7)));
  const pid_t first = SpawnOrtavo({"convert", "-q", dir.File("five.wav"), dir.File("out.mp3")});
  const pid_t second = SpawnOrtavo({"convert", "-q", dir.File("seven.wav"), dir.File("out.mp3")});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(ExitStatusOf(first), 0);
  EXPECT_EQ(ExitStatusOf(second), 0);
  const double seconds = DecodedSeconds(dir.File("out.mp3"));
  EXPECT_TRUE(std::abs(seconds - 5.0) < 0.1 || std::abs(seconds - 7.0) < 0.1) << seconds;
  EXPECT_EQ(TemporaryFileOf(dir.path(), "out.mp3"), "");
}

// A file the user may not write is refused, not replaced behind its back by
// a rename, and the cause says why. Root may write anything: the command then
// runs as nobody, in a folder nobody may write.
TEST(OrtavoCommand, ReadOnlyDestinationIsRefusedWithItsCause) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 4410)));
  WriteFileText(dir.File("locked.mp3"), "old");
  ::chmod(dir.File("locked.mp3").c_str(), 0444);
  std::vector<std::string> command = {kOrtavo, "convert", "-q", dir.File("a.wav"), dir.File("locked.mp3")};
  if (::geteuid() == 0) {
    command = test::AsNobody(command);
    ::chmod(dir.path().c_str(), 0777);
  }
  CommandResult r = test::Run(command);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ortavo: error 6: Can't init formats conversion\nortavo: can't write " +
                       dir.File("locked.mp3") + ": Permission denied\n");
  EXPECT_EQ(ReadFileBytes(dir.File("locked.mp3")), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// As root into a sticky folder anyone may write (/tmp, a shared drop
// folder): a link nobody planted there is not written through, as lame and
// sox would not follow it either, and its target stays as it was; a link of
// root's own there still leads to its target.
TEST(OrtavoCommand, PlantedLinkInAStickyFolderIsRefusedAndAnOwnLinkFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's link needs root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 4410)));
  WriteFileText(dir.File("secret"), "root's own");
  ::chmod(dir.File("secret").c_str(), 0600);
  std::filesystem::create_directory(dir.File("pub"));
  ::chmod(dir.File("pub").c_str(), 01777);
  const std::string planted = dir.File("pub/out.mp3");
  ASSERT_EQ(test::Run(test::AsNobody({"ln", "-s", dir.File("secret"), planted})).exitCode, 0);
  CommandResult r = Ortavo({"convert", "-q", dir.File("a.wav"), planted});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ortavo: error 6: Can't init formats conversion\nortavo: won't follow " + planted +
                       ": a symlink of another user's in a sticky folder anyone may write (as "
                       "fs.protected_symlinks)\n");
  const std::vector<uint8_t> secret = ReadFileBytes(dir.File("secret"));
  EXPECT_EQ(std::string(secret.begin(), secret.end()), "root's own");
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::filesystem::create_symlink(dir.File("mine.mp3"), dir.File("pub/own.mp3"));
  r = Ortavo({"convert", "-q", dir.File("a.wav"), dir.File("pub/own.mp3")});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NEAR(DecodedSeconds(dir.File("mine.mp3")), 0.1, 0.05);
}

// A private file stays private, and root converting over a user's file
// leaves it the user's.
TEST(OrtavoCommand, ReplacedDestinationKeepsItsModeAndOwner) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 4410)));
  const bool root = ::geteuid() == 0;
  for (const char* name : {"private.mp3", "private.wav"}) {
    SCOPED_TRACE(name);
    WriteFileText(dir.File(name), "old");
    ::chmod(dir.File(name).c_str(), 0600);
    if (root) {
      ASSERT_EQ(::chown(dir.File(name).c_str(), 65534, 65534), 0);
    }
    CommandResult r = Ortavo({"convert", "-q", dir.File("a.wav"), dir.File(name)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, root ? 65534u : ::geteuid());
    EXPECT_EQ(st.st_gid, root ? 65534u : ::getegid());
    EXPECT_GT(st.st_size, 1000);
  }
}

// -n holds to the end: a file that appears at the name while the run goes on
// survives it, and the run fails with the "exists" cause.
TEST(OrtavoCommand, NoClobberKeepsAFileThatAppearedDuringTheRun) {
  TempDir dir;
  WritePcmWav(dir.File("long.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 120)));
  const pid_t pid = SpawnOrtavo({"convert", "-q", "-n", dir.File("long.wav"), dir.File("out.mp3")});
  ASSERT_GT(pid, 0);
  WaitForAudio(dir.path(), "out.mp3");
  WriteFileText(dir.File("out.mp3"), "theirs");
  // A stopped conversion commits what it wrote: the same rename as at the end.
  ::kill(pid, SIGINT);
  EXPECT_EQ(ExitStatusOf(pid), 1);
  EXPECT_EQ(ReadFileBytes(dir.File("out.mp3")), (std::vector<uint8_t>{'t', 'h', 'e', 'i', 'r', 's'}));
  EXPECT_EQ(TemporaryFileOf(dir.path(), "out.mp3"), "");
}

// /dev/stdout into a pipe is named as a pipe.
TEST(OrtavoCommand, PipeDestinationIsRefusedAsAPipe) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 4410)));
  CommandResult r = test::Run({"bash", "-c", ShellQuote(kOrtavo) + " convert -q --to wav " +
                                                  ShellQuote(dir.File("a.wav")) + " /dev/stdout | cat"});
  EXPECT_NE(r.err.find("ortavo: /dev/stdout is a pipe\n"), std::string::npos) << r.err;
}

// A rename bound to fail is found before the encode, not after it: as
// nobody over root's file in a sticky folder (EPERM), and over a file that is
// a bind mount (EBUSY).
TEST(OrtavoCommand, DestinationARenameCannotReplaceIsRefusedBeforeTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user and a bind mount need root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 4410)));
  ::chmod(dir.File("a.wav").c_str(), 0644);
  std::filesystem::create_directory(dir.File("pub"));
  ::chmod(dir.File("pub").c_str(), 01777);
  WriteFileText(dir.File("pub/roots.mp3"), "old");
  ::chmod(dir.File("pub/roots.mp3").c_str(), 0666);
  CommandResult r =
      test::Run(test::AsNobody({kOrtavo, "convert", "-q", dir.File("a.wav"), dir.File("pub/roots.mp3")}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ortavo: error 6: Can't init formats conversion\nortavo: can't replace " +
                       dir.File("pub/roots.mp3") +
                       ", another user's file in a sticky folder: Operation not permitted\n");
  EXPECT_EQ(ReadFileBytes(dir.File("pub/roots.mp3")), (std::vector<uint8_t>{'o', 'l', 'd'}));

  WriteFileText(dir.File("mounted"), "mounted");
  WriteFileText(dir.File("bound.wav"), "old");
  if (test::Run({"mount", "--bind", dir.File("mounted"), dir.File("bound.wav")}).exitCode != 0) {
    GTEST_SKIP() << "no bind mounts here";
  }
  r = Ortavo({"convert", "-q", dir.File("a.wav"), dir.File("bound.wav")});
  test::Run({"umount", dir.File("bound.wav")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ortavo: error 6: Can't init formats conversion\nortavo: can't replace " +
                       dir.File("bound.wav") + ", a mount point: Device or resource busy\n");
  EXPECT_EQ(ReadFileBytes(dir.File("mounted")), (std::vector<uint8_t>{'m', 'o', 'u', 'n', 't', 'e', 'd'}));
  EXPECT_EQ(TemporaryFileOf(dir.path(), "bound.wav"), "");
}

// A full disk is named in the system's words, for either writer, and what
// stood at the destination is still there; a small tmpfs is the full disk.
TEST(OrtavoCommand, DiskFullNamesNoSpaceLeftOnDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 10)));
  std::filesystem::create_directory(dir.File("full"));
  if (test::Run({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", dir.File("full")}).exitCode != 0) {
    GTEST_SKIP() << "no tmpfs mounts here";
  }
  for (const char* name : {"out.mp3", "out.wav"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.File("full/") + name;
    WriteFileText(out, "old");
    CommandResult r = Ortavo({"convert", "-q", dir.File("a.wav"), out});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("ortavo: can't write " + out + ": No space left on device\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(TemporaryFileOf(dir.File("full"), name), "");
  }
  test::Run({"umount", dir.File("full")});
}

// A folder that takes no new file, holding a file that may be written: the
// replacement could not end in its place, so the run is refused before it
// starts, unless the user asks for the file to be written in place, as lame
// writes it. As nobody, over nobody's file in root's folder.
TEST(OrtavoCommand, LockedFolderIsRefusedUnlessWritingInPlaceIsAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user's needs root";
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100)));
  ::chmod(dir.File("a.wav").c_str(), 0644);
  for (const char* name : {"out.mp3", "out.wav"}) {
    SCOPED_TRACE(name);
    const std::string out = dir.File(name);
    WriteFileText(out, "old");
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    struct stat before {};
    ASSERT_EQ(::stat(out.c_str(), &before), 0);
    const std::vector<std::string> asNobody = test::AsNobody({kOrtavo, "convert", "-q"});
    std::vector<std::string> command = asNobody;
    command.insert(command.end(), {dir.File("a.wav"), out});
    CommandResult r = test::Run(command);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "ortavo: error 1: Can't replace " + out +
                         ": its folder takes no new file: Permission denied (--in-place-fallback writes over it "
                         "in place)\n");
    EXPECT_EQ(ReadFileBytes(out), (std::vector<uint8_t>{'o', 'l', 'd'}));

    command = asNobody;
    command.insert(command.end(), {"--in-place-fallback", dir.File("a.wav"), out});
    r = test::Run(command);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NEAR(DecodedSeconds(out), 1.0, 0.06);
    struct stat after {};
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, written over
    EXPECT_EQ(after.st_uid, 65534u);
  }
}

// --keep-times dates a file that ends with Done as its source, to the
// nanosecond, renamed into place or written in place, where the finishing run
// also takes the unfinished mark off. The access time is the one from before
// the run read the source, which relatime then moves on. A file cut short by
// Ctrl-C is dated now, so that no check by date takes it for a finished one;
// so is every file without the option.
TEST(OrtavoCommand, KeepTimesDatesOnlyAFinishedOutputAsItsSource) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string shortWav = dir.File("short.wav"), longWav = dir.File("long.wav");
  WritePcmWav(shortWav, 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100)));
  WritePcmWav(longWav, 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 44100 * 120)));
  // A folder that takes no new file over a file that may be written; under
  // root the run goes as nobody, over nobody's file, as a user's would.
  const std::string locked = dir.File("locked");
  ASSERT_TRUE(std::filesystem::create_directory(locked));
  WriteFileText(locked + "/in-place.mp3", "old");
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((locked + "/in-place.mp3").c_str(), 65534, 65534), 0);
  }
  ::chmod(locked.c_str(), 0555);
  const std::vector<std::string> lockedCommand =
      ::geteuid() == 0 ? test::AsNobody({kOrtavo}) : std::vector<std::string>{kOrtavo};
  const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool interrupted;
    bool kept;
  } cases[] = {{"kept.mp3", {"--keep-times"}, false, true},
               {"kept.wav", {"--keep-times"}, false, true},
               {"plain.mp3", {}, false, false},
               {"cut.mp3", {"--keep-times", "--threads", "1"}, true, false},
               {"locked/in-place.mp3", {"--keep-times", "--in-place-fallback"}, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.interrupted ? longWav : shortWav;
    const std::string out = dir.File(c.name);
    const bool inPlace = c.name == std::string("locked/in-place.mp3");
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    const time_t started = ::time(nullptr);
    std::vector<std::string> args = {"convert", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {source, out});
    if (c.interrupted) {
      const pid_t pid = SpawnOrtavo(args);
      ASSERT_GT(pid, 0);
      WaitForAudio(dir.path(), c.name);
      ::kill(pid, SIGINT);
      EXPECT_EQ(ExitStatusOf(pid), 130);
    } else {
      std::vector<std::string> command = inPlace ? lockedCommand : std::vector<std::string>{kOrtavo};
      command.insert(command.end(), args.begin(), args.end());
      const CommandResult r = test::Run(command);
      EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    // Before the decoders read the file and so move its access time on.
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    const double seconds = DecodedSeconds(out);
    if (c.interrupted) {
      EXPECT_LT(seconds, 119.0);
    } else {
      EXPECT_NEAR(seconds, 1.0, 0.06);
    }
    if (c.kept) {
      EXPECT_EQ(std::make_pair(st.st_atim.tv_sec, st.st_atim.tv_nsec),
                std::make_pair(times[0].tv_sec, times[0].tv_nsec));
      EXPECT_EQ(std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec),
                std::make_pair(times[1].tv_sec, times[1].tv_nsec));
    } else {
      EXPECT_GE(st.st_mtim.tv_sec, started - 1);
    }
    EXPECT_LT(::getxattr(out.c_str(), "user.ortavo.unfinished", nullptr, 0), 0);
  }
  ::chmod(locked.c_str(), 0755);
}

// Nothing opens a FIFO destination (which would wait for a reader for ever).
TEST(OrtavoCommand, FifoDestinationFailsAtOnce) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 2, 16, PcmBytes(Sine(1000, 44100, 2, 4410)));
  ASSERT_EQ(::mkfifo(dir.File("out.wav").c_str(), 0600), 0);
  CommandResult r = Ortavo({"convert", "-q", dir.File("a.wav"), dir.File("out.wav")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ortavo: error 6: Can't init formats conversion\nortavo: " + dir.File("out.wav") +
                       " is a FIFO\n");
}

}  // namespace
}  // namespace ortavo::test
