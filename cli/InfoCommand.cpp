#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <tuple>
#include <vector>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "JsonFileName.h"
#include "Session.h"

namespace ortavo::cli {

bool ReadFileInfo(const std::string& path, FileInfo& info, const std::string& errorPrefix) {
  Session session(errorPrefix);
  session.Init();
  control::cOrtavo& c = session.Control();
  c.GetAudioInfo(path);
  if (session.Failed()) {
    std::tie(info.errorNumber, info.errorText) = session.Errors().back();
    info.errorCause = session.LastCause();
    return false;
  }
  info.bitrate = c.Info_Bitrate();
  info.bitsPerSample = c.Info_BitsPerSample();
  info.channels = c.Info_Channels();
  info.duration = c.Info_Duration();
  info.samplerate = c.Info_Samplerate();
  info.artist = c.Tag_Artist();
  info.album = c.Tag_Album();
  info.title = c.Tag_Title();
  info.year = c.Tag_SongYear();
  info.genre = c.Tag_Genre();
  info.comment = c.Tag_Comment();
  info.track = c.Tag_TrackNumber();
  c.CloseFile();
  return true;
}

namespace {

// Tag texts come from the file: control characters (an escape sequence can
// retitle or clear a terminal) are shown as "?". A line break stays a space.
std::string Printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\r') continue;
    if (c == '\n' || c == '\t') out += ' ';
    else if (c < 0x20 || c == 0x7F) out += '?';
    else out += static_cast<char>(c);
  }
  return out;
}

std::string FormatDuration(int32_t ms) {
  if (ms < 0) ms = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d.%03d", ms / 60000, (ms / 1000) % 60, ms % 1000);
  return buf;
}

}  // namespace

std::string FormatInfoText(const std::string& path, const FileInfo& info) {
  std::string out;
  auto line = [&out](const char* label, const std::string& value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%-17s", label);
    out += buf + value + "\n";
  };
  line("File:", EscapeForTerminal(path));
  line("Sample rate:", std::to_string(info.samplerate) + " Hz");
  line("Channels:", std::to_string(info.channels));
  line("Bits per sample:", std::to_string(info.bitsPerSample));
  line("Bit rate:", std::to_string(info.bitrate / 1000) + " kbit/s");
  line("Duration:", FormatDuration(info.duration));
  const std::pair<const char*, const std::string*> tags[] = {
      {"Title:", &info.title},   {"Artist:", &info.artist}, {"Album:", &info.album},
      {"Year:", &info.year},     {"Genre:", &info.genre},   {"Comment:", &info.comment},
      {"Track:", &info.track}};
  for (const auto& [label, value] : tags) {
    if (!value->empty()) line(label, Printable(*value));
  }
  return out;
}

std::string FormatInfoJson(const std::string& path, const FileInfo& info) {
  nlohmann::ordered_json j;
  PutFileName(j, "file", path);
  if (info.errorNumber != 0) {
    j["error"] = {{"number", info.errorNumber}, {"text", info.errorText}};
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  j["Info_Bitrate"] = info.bitrate;
  j["Info_BitsPerSample"] = info.bitsPerSample;
  j["Info_Channels"] = info.channels;
  j["Info_Duration"] = info.duration;
  j["Info_Samplerate"] = info.samplerate;
  j["Tag_Artist"] = info.artist;
  j["Tag_Album"] = info.album;
  j["Tag_Title"] = info.title;
  j["Tag_SongYear"] = info.year;
  j["Tag_Genre"] = info.genre;
  j["Tag_Comment"] = info.comment;
  j["Tag_TrackNumber"] = info.track;
  // Tags from damaged files (and file names) may hold invalid UTF-8; replace
  // rather than fail.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void AddInfoCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("info", "Show WAV or MP3 files' audio properties and tags");
  auto files = std::make_shared<std::vector<std::string>>();
  auto json = std::make_shared<bool>(false);
  command->add_option("FILE", *files, "The WAV or MP3 files")->required();
  command->add_flag("--json", *json,
                    "One JSON object a line, keyed \"file\" and by the control's property names");
  command->callback([files, json, &exitCode] {
    exitCode = 0;
    bool first = true;
    for (const std::string& file : *files) {
      FileInfo info;
      // With several files an error names the one it belongs to.
      const bool read = ReadFileInfo(file, info, files->size() > 1 ? "ortavo: " + EscapeForTerminal(file) : "ortavo");
      if (!read) exitCode = 1;
      if (*json) {
        std::puts(FormatInfoJson(file, info).c_str());
      } else if (read) {
        std::printf("%s%s", first ? "" : "\n", FormatInfoText(file, info).c_str());
        first = false;
      }
      std::fflush(stdout);
    }
  });
}

}  // namespace ortavo::cli
