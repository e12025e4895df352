#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "JsonLines.h"
#include "TestSupport.h"

namespace ortavo::test {
namespace {

nlohmann::json OrtavoInfo(const std::string& path) {
  CommandResult r = test::Run({BinPath("ortavo"), "info", "--json", path});
  EXPECT_EQ(r.exitCode, 0) << path << ": " << r.err;
  return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::object();
}

nlohmann::json FfprobeStream(const std::string& path) {
  CommandResult r = test::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_streams",
                               "-show_format", "-of", "json", path});
  auto j = nlohmann::json::parse(r.out);
  nlohmann::json stream = j["streams"][0];
  stream["format_duration"] = j["format"]["duration"];
  return stream;
}

int Number(const nlohmann::json& value) { return std::stoi(value.get<std::string>()); }

// What the command reports for real files made by sox, ffmpeg and lame, next
// to what ffprobe reads from the same files.
TEST(InfoCommand, ReportsWhatFfprobeReads) {
  const struct {
    const char* file;
    bool constantRate;  // Info_Bitrate and Info_Duration follow ffprobe's rate
  } cases[] = {
      {"wav/pcm16_stereo.wav", true},   {"wav/pcm8_mono.wav", true},
      {"wav/pcm24_mono.wav", true},     {"wav/float32_mono.wav", true},
      {"wav/extensible_3ch.wav", true}, {"wav/list_before_data.wav", true},
      {"wav/fmt_after_data.wav", true}, {"wav/odd_chunk_padded.wav", true},
      {"wav/alaw.wav", true},           {"wav/ulaw.wav", true},
      {"wav/ima_adpcm.wav", false},     {"wav/ms_adpcm.wav", false},
      {"mp3/cbr_128k.mp3", true},       {"mp3/cbr_320k_48khz.mp3", true},
      {"mp3/cbr_32k_32khz.mp3", true},  {"mp3/mono_64k.mp3", true},
      {"mp3/mpeg2_22khz.mp3", true},    {"mp3/mpeg25_8khz.mp3", true},
      {"mp3/layer2.mp3", true},         {"mp3/junk_before_frame.mp3", true},
      {"mp3/lame_vbr_xing.mp3", false}, {"mp3/id3v2_4k.mp3", true},
      {"mp3/id3v2_beyond_64k.mp3", true},
  };
  for (const auto& c : cases) {
    const std::string path = DataPath(c.file);
    const nlohmann::json ours = OrtavoInfo(path);
    const nlohmann::json theirs = FfprobeStream(path);
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ours["Info_Samplerate"], Number(theirs["sample_rate"]));
    EXPECT_EQ(ours["Info_Channels"], theirs["channels"].get<int>());
    if (c.constantRate) {
      EXPECT_EQ(ours["Info_Bitrate"], Number(theirs["bit_rate"]));
      const double seconds = std::stod(theirs["format_duration"].get<std::string>());
      // MP3 durations come from the file size (a tag included), WAV ones from the data.
      EXPECT_NEAR(ours["Info_Duration"].get<int>(), seconds * 1000, 60);
    }
    const bool pcm = theirs["codec_name"].get<std::string>().rfind("pcm_", 0) == 0;
    if (pcm && theirs["codec_name"] != "pcm_alaw" && theirs["codec_name"] != "pcm_mulaw") {
      EXPECT_EQ(ours["Info_BitsPerSample"], theirs["bits_per_sample"].get<int>());
    }
  }
}

TEST(InfoCommand, BadFilesGiveCouldNotOpenFile) {
  for (const char* file : {"wav/mp3_named.wav", "wav/text_named.wav"}) {
    CommandResult r = test::Run({BinPath("ortavo"), "info", "--json", DataPath(file)});
    EXPECT_NE(r.exitCode, 0) << file;
    EXPECT_EQ(r.err, "ortavo: error 1: Could not open file\n") << file;
    // The JSON line carries the error and no property values.
    const nlohmann::json expected = {{"file", DataPath(file)},
                                     {"error", {{"number", 1}, {"text", "Could not open file"}}}};
    EXPECT_EQ(nlohmann::json::parse(r.out), expected) << file;
  }
}

TEST(InfoCommand, SeveralFilesGiveOneJsonLineEachAndFailWhenOneFails) {
  TempDir dir;
  WriteFileText(dir.File("broken.mp3"), "not audio");
  const std::vector<std::string> files = {DataPath("wav/pcm16_stereo.wav"), dir.File("broken.mp3"),
                                          DataPath("mp3/cbr_128k.mp3")};
  CommandResult r = test::Run({BinPath("ortavo"), "info", "--json", files[0], files[1], files[2]});
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i]["file"], files[i]);
  EXPECT_EQ(lines[0]["Info_Samplerate"], Number(FfprobeStream(files[0])["sample_rate"]));
  EXPECT_EQ(lines[1]["error"]["number"], 1);
  EXPECT_EQ(lines[1]["error"]["text"], "Could not open file");
  EXPECT_FALSE(lines[1].contains("Info_Samplerate"));
  EXPECT_EQ(lines[2]["Info_Samplerate"], Number(FfprobeStream(files[2])["sample_rate"]));
  // On standard error the failure names its file.
  EXPECT_EQ(r.err, "ortavo: " + files[1] + ": error 1: Could not open file\n");

  // For a person: one block per file that opened.
  CommandResult text = test::Run({BinPath("ortavo"), "info", files[0], files[2]});
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("File:            " + files[0] + "\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\n\nFile:            " + files[2] + "\n"), std::string::npos) << text.out;
}

// Names that are not UTF-8 both print with U+FFFD; their bytes tell them apart.
TEST(InfoCommand, JsonGivesTheBytesOfANameThatIsNotUtf8) {
  TempDir dir;
  const std::vector<std::string> files = {dir.File("a\xff.wav"), dir.File("a\xfe.wav"), dir.File("caf\xc3\xa9.wav")};
  for (const std::string& file : files) WriteFileBytes(file, ReadFileBytes(DataPath("wav/pcm16_stereo.wav")));
  CommandResult r = test::Run({BinPath("ortavo"), "info", "--json", files[0], files[1], files[2]});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0]["file"], lines[1]["file"]);
  EXPECT_EQ(lines[0]["file_bytes"], Base64OfName(files[0]));
  EXPECT_EQ(lines[1]["file_bytes"], Base64OfName(files[1]));
  EXPECT_EQ(lines[2]["file"], files[2]);
  EXPECT_FALSE(lines[2].contains("file_bytes"));
}

TEST(InfoCommand, TruncatedWavReportsWhatIsThere) {
  const nlohmann::json info = OrtavoInfo(DataPath("wav/truncated.wav"));
  const nlohmann::json whole = FfprobeStream(DataPath("wav/truncated.wav"));
  EXPECT_EQ(info["Info_Samplerate"], Number(whole["sample_rate"]));
  EXPECT_GT(info["Info_Duration"].get<int>(), 0);
}

TEST(InfoCommand, ControlCharactersInTagsNeverReachTheTerminal) {
  TempDir dir;
  WritePcmWav(dir.File("a.wav"), 44100, 1, 16, std::vector<uint8_t>(8820, 0));
  ASSERT_EQ(test::Run({BinPath("ortavo"), "convert", "-q", "--title", "Evil\x1b]0;retitled\x07\x1b[2J",
                       dir.File("a.wav"), dir.File("a.mp3")})
                .exitCode,
            0);
  CommandResult r = test::Run({BinPath("ortavo"), "info", dir.File("a.mp3")});
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("Evil?]0;retitled??[2J"), std::string::npos) << r.out;
  // JSON carries the text as it is, escaped.
  EXPECT_EQ(OrtavoInfo(dir.File("a.mp3"))["Tag_Title"], "Evil\x1b]0;retitled\x07\x1b[2J");
}

TEST(InfoCommand, ReadsTheTagsMutagenReads) {
  const std::string path = DataPath("mp3/id3v2_and_id3v1.mp3");
  const nlohmann::json info = OrtavoInfo(path);
  CommandResult tags = test::Run(
      {kPython, "-c",
       "import sys, json, mutagen.id3 as m\n"
       "t = m.ID3(sys.argv[1], translate=False)\n"
       "g = lambda k: str(t[k].text[0]) if k in t else ''\n"
       "print(json.dumps([g('TPE1'), g('TALB'), g('TIT2')]))\n",
       path});
  ASSERT_EQ(tags.exitCode, 0) << tags.err;
  const auto expected = nlohmann::json::parse(tags.out);
  EXPECT_EQ(info["Tag_Artist"], expected[0]);
  EXPECT_EQ(info["Tag_Album"], expected[1]);
  EXPECT_EQ(info["Tag_Title"], expected[2]);
  EXPECT_NE(info["Tag_Title"], "");
}

// The pictures as mutagen reads them, in the order of the tag, as --json
// lists them.
nlohmann::json MutagenPictures(const std::string& path) {
  CommandResult r = test::Run(
      {kPython, "-c",
       "import sys, json, mutagen.id3 as m\n"
       "t = m.ID3(sys.argv[1], load_v1=False)\n"
       "print(json.dumps([{'type': int(p.type), 'mime': p.mime, 'size': len(p.data), 'description': p.desc}\n"
       "                  for p in t.getall('APIC')]))\n",
       path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.exitCode == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::array();
}

// Beyond the seven texts: the frames they do not show, one a line, and each
// picture, with its type, MIME type, size and description as mutagen reads
// them; the frames the texts came from are not shown twice.
TEST(InfoCommand, ShowsThePicturesAndTheOtherFramesOfAnId3v24Tag) {
  const std::string path = DataPath("tags/v24_every_frame.mp3");
  CommandResult r = test::Run({BinPath("ortavo"), "info", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* expected : {
           "Title:           Ünïcödé Ω 東京\n",
           // Both artists, of which the line above shows the first; the
           // date's day beside its year.
           "TPE1:            Artist One/Artist Two\n",
           "TDAT:            0504\n",
           "TPE2:            Various\n",
           "TSRC:            QZABC0300002\n",
           "COMM (eng):      English comment\n",
           "USLT (eng):      Line one Line two\n",
           "TXXX (MusicBrainz Album Id): 0b9d8a3e-1c44-4b7e-9a7f-2f0c6f1d5e01\n",
           "WXXX (Homepage): http://example.org/band\n",
           // ID3v2.3 has no TMOO: it is carried as a TXXX of that name.
           "TXXX (TMOO):     Calm\n",
           "TXXX (compressed): zipped text\n",
           // The owner, its terminator and the 36-byte identifier.
           "UFID:            59 bytes\n",
           "Picture:         Front cover, image/jpeg, 3,894 bytes, \"front\"\n",
           "Picture:         Back cover, image/png, 554 bytes, \"back\"\n",
       }) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  // Shown above as Title, Album, Track and Comment; TLEN and ETCO describe
  // the old audio and are not carried.
  for (const char* absent : {"TIT2:", "TALB:", "TRCK:", "COMM (deu)", "TLEN:", "ETCO:", "APIC"}) {
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
  }
  // The pictures' lines come last.
  std::istringstream tail(r.out.substr(r.out.find("Picture:")));
  for (std::string line; std::getline(tail, line);) EXPECT_EQ(line.rfind("Picture:", 0), 0u) << r.out;

  const nlohmann::json info = OrtavoInfo(path);
  nlohmann::json pictures = info["pictures"];
  for (nlohmann::json& picture : pictures) {
    EXPECT_EQ(picture["type_name"], picture["type"] == 3 ? "Front cover" : "Back cover");
    picture.erase("type_name");
  }
  EXPECT_EQ(pictures, MutagenPictures(path));
  const nlohmann::json& frames = info["frames"];
  const auto has = [&frames](const nlohmann::json& frame) {
    return std::find(frames.begin(), frames.end(), frame) != frames.end();
  };
  EXPECT_TRUE(has({{"id", "TPE2"}, {"text", "Various"}})) << frames;
  EXPECT_TRUE(has({{"id", "TPE1"}, {"text", "Artist One/Artist Two"}})) << frames;
  EXPECT_TRUE(has({{"id", "COMM"}, {"language", "deu"}, {"text", "Deutscher Kommentar"}})) << frames;
  EXPECT_TRUE(has({{"id", "TXXX"}, {"description", "compressed"}, {"text", "zipped text"}})) << frames;
  EXPECT_TRUE(has({{"id", "UFID"}, {"size", 59}})) << frames;
  for (const nlohmann::json& frame : frames) EXPECT_NE(frame["id"], "APIC");
  // The keys there were before are as they were.
  EXPECT_EQ(info["Tag_Artist"], "Artist One");
  EXPECT_EQ(info["Tag_Album"], "Album in UTF-16BE Ж");
}

// A WAV file fills none of the seven texts: its id3 chunk and INFO list show
// as its frames, and its picture as mutagen reads it.
TEST(InfoCommand, AWavsTagsShowAsItsFrames) {
  const std::string path = DataPath("tags/wav_info_and_id3.wav");
  CommandResult r = test::Run({BinPath("ortavo"), "info", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const char* expected : {"TIT2:            ID3 title\n", "TPE1:            Björk Ω\n",
                               "TXXX (ID3 only): not in INFO\n", "TCOP:            (C) 2004 Nobody\n",
                               "Picture:         Front cover, image/png, 390 bytes, \"front\"\n"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("Title:"), std::string::npos) << r.out;

  const nlohmann::json info = OrtavoInfo(path);
  EXPECT_EQ(info["Tag_Title"], "");
  CommandResult mutagen = test::Run(
      {kPython, "-c",
       "import sys, json, mutagen.wave\n"
       "print(json.dumps([{'type': int(p.type), 'type_name': 'Front cover', 'mime': p.mime, 'size': len(p.data),\n"
       "                   'description': p.desc} for p in mutagen.wave.WAVE(sys.argv[1]).tags.getall('APIC')]))\n",
       path});
  ASSERT_EQ(mutagen.exitCode, 0) << mutagen.err;
  EXPECT_EQ(info["pictures"], nlohmann::json::parse(mutagen.out));
}

// A file without a tag lists no frames and no pictures, in both forms.
TEST(InfoCommand, AFileWithoutTagsHasEmptyFrameAndPictureLists) {
  const std::string path = DataPath("wav/pcm16_stereo.wav");
  const nlohmann::json info = OrtavoInfo(path);
  EXPECT_EQ(info["frames"], nlohmann::json::array());
  EXPECT_EQ(info["pictures"], nlohmann::json::array());
  CommandResult r = test::Run({BinPath("ortavo"), "info", path});
  EXPECT_EQ(r.out.find("Picture:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace ortavo::test
