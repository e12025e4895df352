#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>
#include <nlohmann/json.hpp>

#include "Commands.h"
#include "JsonFileName.h"
#include "Session.h"

namespace ortavo::cli {

namespace {

// The control's seven tag properties, in the order --json lists them: the
// one table from which a file's texts are read and both outputs are made.
struct TagProperty {
  const char* name;   // the --json key, the property's own name
  const char* label;  // the text output's label
  const std::string& (control::cOrtavo::*get)() const;
};
constexpr std::array<TagProperty, 7> kTagProperties = {{
    {"Tag_Artist", "Artist:", &control::cOrtavo::Tag_Artist},
    {"Tag_Album", "Album:", &control::cOrtavo::Tag_Album},
    {"Tag_Title", "Title:", &control::cOrtavo::Tag_Title},
    {"Tag_SongYear", "Year:", &control::cOrtavo::Tag_SongYear},
    {"Tag_Genre", "Genre:", &control::cOrtavo::Tag_Genre},
    {"Tag_Comment", "Comment:", &control::cOrtavo::Tag_Comment},
    {"Tag_TrackNumber", "Track:", &control::cOrtavo::Tag_TrackNumber},
}};
// The text output leads with the title, as players show a track.
constexpr std::array<std::size_t, 7> kTextOrder = {2, 0, 1, 3, 4, 5, 6};

// Frames whose fields are texts, shown as such; any other frame is shown by
// its size.
bool IsTextFrame(const std::string& id) {
  return (!id.empty() && (id[0] == 'T' || id[0] == 'W')) || id == "COMM" || id == "USLT" || id == "USER" ||
         id == "IPLS";
}

// A frame whose text one of the seven labelled lines already shows whole:
// the one the control filled that text from, still holding it. Its other
// frames (TDAT beside TYER) and a frame of several values, of which the
// line shows one, have lines of their own. ID3Frame::field counts the
// record's texts in the order of kTagProperties.
bool ShownByATagLine(const id3::ID3Frame& frame, const id3::FrameView& view, const FileInfo& info) {
  if (frame.field < 0 || static_cast<std::size_t>(frame.field) >= kTagProperties.size()) return false;
  const std::string& text = info.tags[static_cast<std::size_t>(frame.field)];
  return !text.empty() && text == frame.shown && text == view.text;
}

}  // namespace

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
  for (std::size_t i = 0; i < kTagProperties.size(); ++i) info.tags[i] = (c.*kTagProperties[i].get)();
  info.frames = c.Tag_Frames();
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
  // A label too long for the column still keeps a space before its value.
  auto line = [&out](const std::string& label, const std::string& value) {
    out += label + std::string(label.size() < 17 ? 17 - label.size() : 1, ' ') + value + "\n";
  };
  line("File:", EscapeForTerminal(path));
  line("Sample rate:", std::to_string(info.samplerate) + " Hz");
  line("Channels:", std::to_string(info.channels));
  line("Bits per sample:", std::to_string(info.bitsPerSample));
  line("Bit rate:", std::to_string(info.bitrate / 1000) + " kbit/s");
  line("Duration:", FormatDuration(info.duration));
  for (const std::size_t i : kTextOrder) {
    if (!info.tags[i].empty()) line(kTagProperties[i].label, Printable(info.tags[i]));
  }
  if (!info.frames) return out;
  std::vector<id3::FrameView> pictures;
  for (const id3::ID3Frame& frame : *info.frames) {
    id3::FrameView view = id3::ViewFrame(frame);
    if (view.picture) {
      pictures.push_back(std::move(view));
      continue;
    }
    if (ShownByATagLine(frame, view, info)) continue;
    std::string qualifiers = view.language;
    if (!view.description.empty()) qualifiers += (qualifiers.empty() ? "" : ", ") + view.description;
    const std::string label =
        Printable(frame.id) + (qualifiers.empty() ? "" : " (" + Printable(qualifiers) + ")") + ":";
    const int64_t size = static_cast<int64_t>(frame.body.size());
    line(label, IsTextFrame(frame.id) ? Printable(view.text) : WithThousands(size) + " bytes");
  }
  for (const id3::FrameView& picture : pictures) {
    std::string value = id3::PictureTypeName(picture.pictureType) + ", " + Printable(picture.mimeType) + ", " +
                        WithThousands(static_cast<int64_t>(picture.dataSize)) + " bytes";
    if (!picture.description.empty()) value += ", \"" + Printable(picture.description) + "\"";
    line("Picture:", value);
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
  for (std::size_t i = 0; i < kTagProperties.size(); ++i) j[kTagProperties[i].name] = info.tags[i];
  // Every frame, those the Tag_* texts came from included: a program reads
  // them whole (several values, descriptions) rather than as shown above.
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
  if (info.frames) {
    for (const id3::ID3Frame& frame : *info.frames) {
      const id3::FrameView view = id3::ViewFrame(frame);
      if (view.picture) {
        pictures.push_back({{"type", view.pictureType},
                            {"type_name", id3::PictureTypeName(view.pictureType)},
                            {"mime", view.mimeType},
                            {"size", view.dataSize},
                            {"description", view.description}});
        continue;
      }
      nlohmann::ordered_json entry = {{"id", frame.id}};
      if (!view.language.empty()) entry["language"] = view.language;
      if (!view.description.empty()) entry["description"] = view.description;
      if (IsTextFrame(frame.id)) entry["text"] = view.text;
      else entry["size"] = frame.body.size();
      frames.push_back(std::move(entry));
    }
  }
  j["frames"] = std::move(frames);
  j["pictures"] = std::move(pictures);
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
