// Tags carried through conversions, as a user runs them: `ortavo convert
// --copy-tags` over fixtures that mutagen, ffmpeg and a hand-built ID3v2.2
// writer tagged, the outputs read back by mutagen (and ffprobe for WAV).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "JsonLines.h"
#include "TestSupport.h"

namespace ortavo::test {
namespace {

const std::string kOrtavo = BinPath("ortavo");

CommandResult Ortavo(std::vector<std::string> args) {
  args.insert(args.begin(), kOrtavo);
  return test::Run(args);
}

std::string Tags(const std::string& name) { return DataPath("tags/" + name); }

// What mutagen reads from each file, one object a file (dump_tags.py).
std::vector<nlohmann::json> Dump(const std::vector<std::string>& paths) {
  std::vector<std::string> argv = {kPython, DataPath("tags/dump_tags.py")};
  argv.insert(argv.end(), paths.begin(), paths.end());
  const CommandResult r = test::Run(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return JsonLines(r.out);
}

// Each frame as "hash key=value": mutagen's key names the frame's kind and
// its description and language ("COMM:Note:eng"); the value is its texts
// joined by "/", its URL, or the SHA-256 of its bytes.
std::multiset<std::string> Frames(const nlohmann::json& dump) {
  std::multiset<std::string> out;
  if (!dump.contains("frames") || dump["frames"].is_null()) return out;
  for (const nlohmann::json& frame : dump["frames"]) {
    std::string value;
    if (frame.contains("text") && frame["text"].is_array()) {
      for (const auto& text : frame["text"]) value += (value.empty() ? "" : "/") + text.get<std::string>();
    } else if (frame.contains("url")) {
      value = frame["url"].get<std::string>();
    } else if (frame.contains("data_sha256")) {
      value = frame["data_sha256"].get<std::string>();
    }
    out.insert(frame["hash_key"].get<std::string>() + "=" + value);
  }
  return out;
}

// The frames of `dump` whose key begins with `prefix`.
std::multiset<std::string> Only(const std::multiset<std::string>& frames, const std::string& prefix) {
  std::multiset<std::string> out;
  for (const std::string& frame : frames)
    if (frame.compare(0, prefix.size(), prefix) == 0) out.insert(frame);
  return out;
}

void ExpectOnlyVersion23Encodings(const nlohmann::json& dump) {
  ASSERT_TRUE(dump.contains("version")) << dump.dump();
  EXPECT_EQ(dump["version"], nlohmann::json::array({2, 3, 0})) << dump["file"];
  for (const nlohmann::json& frame : dump["frames"]) {
    if (!frame.contains("encoding") || frame["encoding"].is_null()) continue;
    const int encoding = frame["encoding"].get<int>();
    EXPECT_TRUE(encoding == 0 || encoding == 1) << frame.dump();
  }
}

struct Carried {
  const char* source;
  std::vector<std::string> present;  // frames expected as "key=value"
  std::vector<std::string> absent;   // keys that must not be there
};

// Converts each case's source to MP3 with --copy-tags, then reads source and
// output with mutagen: the dumps in pairs, source first.
std::vector<nlohmann::json> CopiedToMp3(const std::vector<Carried>& cases, TempDir& dir) {
  std::vector<std::string> paths;
  for (const Carried& c : cases) {
    const std::string out = dir.File(std::string("out_") + c.source + ".mp3");
    const CommandResult r = Ortavo({"convert", "-q", "--copy-tags", Tags(c.source), out});
    EXPECT_EQ(r.exitCode, 0) << c.source << ": " << r.err;
    paths.push_back(Tags(c.source));
    paths.push_back(out);
  }
  return Dump(paths);
}

// MP3 → MP3, every frame of the source where the carrying table says.
TEST(TagCarrying, Mp3ToMp3KeepsEveryFrameTheTableCarries) {
  const std::vector<Carried> cases = {
      {"v22_handmade.mp3",
       {"TIT2=v2.2 Title", "TPE1=v2.2 Artist", "TALB=v2.2 Album", "TYER=1998", "TCON=(17)",
        "COMM::eng=v2.2 comment", "TRCK=3/12", "TPOS=1/2", "TCOM=Antonín Dvořák",
        "TXXX:MusicBrainz Album Id=0b9d8a3e-1c44-4b7e-9a7f-2f0c6f1d5e01", "USLT::eng=First line\nSecond line"},
       {"TLEN", "TENC", "PIC"}},
      {"v23_mutagen.mp3",
       {"TIT2=東京の夜", "TPE1=v2.3 Artist", "TYER=2003", "TDAT=0504", "TPE2=Album Artist", "TBPM=128",
        "TSRC=QZABC0300001", "TCON=(17)Rock", "COMM::eng=v2.3 comment", "COMM:Note:eng=described comment",
        "USLT::eng=La la la\nLa la", "TXXX:REPLAYGAIN_TRACK_GAIN=-6.50 dB", "TSOP=Artist, v2.3",
        "WOAR:http://example.org/artist=http://example.org/artist", "WXXX:Homepage=http://example.org/band"},
       {"TLEN", "TENC", "ETCO"}},
      {"v24_every_frame.mp3",
       {"TIT2=Ünïcödé Ω 東京", "TPE1=Artist One/Artist Two", "TALB=Album in UTF-16BE Ж", "TYER=2003",
        "TDAT=0504", "TIME=0607", "TORY=1999", "TCON=(17)Eurodance", "TPE2=Various", "TPOS=1/2", "TRCK=3/12",
        "TBPM=120", "TSOA=Album, The", "TSOP=One, Artist", "TSOT=Title, The", "TXXX:TMOO=Calm",
        "TXXX:TPRO=2003 Label", "TXXX:TSST=Disc subtitle", "TXXX:compressed=zipped text",
        "COMM::eng=English comment", "COMM::deu=Deutscher Kommentar", "USLT::eng=Line one\nLine two",
        "WXXX:Homepage=http://example.org/band"},
       {"TLEN", "TENC", "ETCO", "RVA2", "ENCR", "TIT3", "TDRC", "TDOR", "TIPL", "TMCL", "TXXX:discard me"}},
      {"v24_big_picture.mp3", {"TIT2=Big picture"}, {}},
  };
  TempDir dir;
  const std::vector<nlohmann::json> dumps = CopiedToMp3(cases, dir);
  ASSERT_EQ(dumps.size(), 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].source);
    const std::multiset<std::string> source = Frames(dumps[2 * i]);
    const std::multiset<std::string> carried = Frames(dumps[2 * i + 1]);
    ExpectOnlyVersion23Encodings(dumps[2 * i + 1]);
    for (const std::string& frame : cases[i].present) EXPECT_EQ(carried.count(frame), 1u) << frame;
    for (const std::string& key : cases[i].absent) EXPECT_TRUE(Only(carried, key).empty()) << key;
    // Pictures and binary frames byte for byte: the same SHA-256 as read.
    for (const char* kind : {"APIC", "UFID", "POPM", "PRIV", "MCDI", "PCNT"})
      EXPECT_EQ(Only(carried, kind), Only(source, kind)) << kind;
  }
  // Both pictures of the v2.4 file, the big one whole.
  EXPECT_EQ(Only(Frames(dumps[5]), "APIC").size(), 2u);
  EXPECT_EQ(Only(Frames(dumps[7]), "APIC").size(), 1u);
}

// WAV → MP3: the INFO list's texts and the id3 chunk's frames, the id3
// chunk's winning where both hold a text; damaged chunks give what they can.
TEST(TagCarrying, WavToMp3CarriesTheInfoListAndTheId3Chunk) {
  const std::vector<Carried> cases = {
      {"wav_info_ffmpeg.wav",
       {"TIT2=INFO title", "TPE1=Björk Ω", "TALB=INFO album", "TYER=2004", "TCON=Rock", "COMM::eng=INFO comment",
        "TRCK=5", "TCOP=(C) 2004 Nobody", "TXXX:ITCH=Someone"},
       {}},
      {"wav_id3_mutagen.wav",
       {"TIT2=ID3 title", "TPE1=Björk Ω", "TALB=ID3 album", "TYER=2005", "COMM::eng=ID3 comment",
        "TXXX:ID3 only=not in INFO"},
       {}},
      {"wav_info_and_id3.wav",
       {"TIT2=ID3 title", "TALB=ID3 album", "TPE1=Björk Ω", "TCON=Rock", "TRCK=5", "TXXX:ID3 only=not in INFO"},
       {}},
      // Bytes that are no UTF-8 are Latin-1.
      {"wav_info_latin1.wav", {"TIT2=Café", "TPE1=Zoë Müller", "COMM::eng=© 1999 Señor"}, {}},
      // The id3 chunk claims more than the file holds; its tag is whole.
      {"wav_damaged_chunks.wav",
       {"TIT2=id3 past the end", "TALB=Unterminated", "TPE1=Odd artist", "COMM::eng=cut short"},
       {}},
  };
  TempDir dir;
  const std::vector<nlohmann::json> dumps = CopiedToMp3(cases, dir);
  ASSERT_EQ(dumps.size(), 2 * cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].source);
    const std::multiset<std::string> carried = Frames(dumps[2 * i + 1]);
    ExpectOnlyVersion23Encodings(dumps[2 * i + 1]);
    for (const std::string& frame : cases[i].present) EXPECT_EQ(carried.count(frame), 1u) << frame;
    EXPECT_EQ(Only(carried, "APIC"), Only(Frames(dumps[2 * i]), "APIC"));
  }
}

// MP3 → WAV: the tags after the audio, read by mutagen and ffprobe; the audio
// the same as without them. MP3 → WAV → MP3: every frame as a direct MP3 →
// MP3 conversion carries it.
TEST(TagCarrying, Mp3ToWavAndBackKeepsEveryFrame) {
  TempDir dir;
  const std::string source = Tags("v24_every_frame.mp3");
  for (const auto& [out, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {dir.File("tagged.wav"), {"--copy-tags", source}},
           {dir.File("bare.wav"), {source}},
           {dir.File("direct.mp3"), {"--copy-tags", source}},
       }) {
    std::vector<std::string> argv = {"convert", "-q"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(out);
    const CommandResult r = Ortavo(argv);
    ASSERT_EQ(r.exitCode, 0) << out << ": " << r.err;
  }
  const CommandResult back = Ortavo({"convert", "-q", "--copy-tags", dir.File("tagged.wav"), dir.File("back.mp3")});
  ASSERT_EQ(back.exitCode, 0) << back.err;

  const std::vector<nlohmann::json> dumps = Dump({dir.File("tagged.wav"), dir.File("direct.mp3"), dir.File("back.mp3")});
  ASSERT_EQ(dumps.size(), 3u);
  ExpectOnlyVersion23Encodings(dumps[0]);
  EXPECT_EQ(Frames(dumps[0]), Frames(dumps[1]));
  EXPECT_EQ(Frames(dumps[2]), Frames(dumps[1]));
  EXPECT_EQ(dumps[0]["ffprobe_tags"]["title"], "Ünïcödé Ω 東京");
  EXPECT_EQ(dumps[0]["ffprobe_tags"]["artist"], "Artist One/Artist Two");
  // The audio, as sox reads it, is the untagged conversion's.
  const auto samples = [](const std::string& wav) {
    return test::Run({"sox", wav, "-t", "raw", "-"}).out;
  };
  const std::string tagged = samples(dir.File("tagged.wav"));
  EXPECT_FALSE(tagged.empty());
  EXPECT_EQ(tagged, samples(dir.File("bare.wav")));
}

// A text the user sets replaces the frame the source gave it, and any frame
// ID3v2.3 holds once under the same key (a comment of the same language and
// description); the source's other frames stay.
TEST(TagCarrying, ATextSetOnTheCommandLineReplacesItsFrameOnly) {
  TempDir dir;
  const std::string out = dir.File("out.mp3");
  const CommandResult r = Ortavo({"convert", "-q", "--copy-tags", "--artist", "New Artist", "--comment", "New",
                                  Tags("v24_every_frame.mp3"), out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::multiset<std::string> frames = Frames(Dump({out})[0]);
  EXPECT_EQ(Only(frames, "TPE1"), std::multiset<std::string>{"TPE1=New Artist"});
  // The last comment read gave the comment text (German): it is replaced,
  // and the new comment takes the English one's key.
  EXPECT_EQ(Only(frames, "COMM"), std::multiset<std::string>{"COMM::eng=New"});
  EXPECT_EQ(frames.count("USLT::eng=Line one\nLine two"), 1u);
  EXPECT_EQ(frames.count("TIT2=Ünïcödé Ω 東京"), 1u);
}

// Without --copy-tags nothing of the source's tags is carried: the output is
// the same file the untagged audio gives.
TEST(TagCarrying, WithoutCopyTagsTheOutputIsAsFromUntaggedAudio) {
  TempDir dir;
  const std::string bare = dir.File("bare.mp3");
  const CommandResult strip = test::Run({kPython, "-c",
                                   "import shutil, sys, mutagen.id3\n"
                                   "shutil.copy(sys.argv[1], sys.argv[2])\n"
                                   "mutagen.id3.delete(sys.argv[2])",
                                   Tags("v24_every_frame.mp3"), bare});
  ASSERT_EQ(strip.exitCode, 0) << strip.err;
  ASSERT_EQ(Ortavo({"convert", "-q", Tags("v24_every_frame.mp3"), dir.File("a.mp3")}).exitCode, 0);
  ASSERT_EQ(Ortavo({"convert", "-q", bare, dir.File("b.mp3")}).exitCode, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("a.mp3")), ReadFileBytes(dir.File("b.mp3")));
}

}  // namespace
}  // namespace ortavo::test
