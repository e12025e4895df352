#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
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

}  // namespace
}  // namespace ortavo::test
