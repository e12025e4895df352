#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ortavo/id3/ID3Frames.h"

namespace CLI {
class App;
}
namespace ortavo::control {
class cOrtavo;
}

// The ortavo subcommands. Each Add* registers its options on the app and
// returns the exit code through `exitCode` once the subcommand has run.
namespace ortavo::cli {

// Settings shared by convert and batch, named for what they set.
struct ConvertSettings {
  std::string to;  // "wav", "mp3" or empty (from the destination's extension)
  std::optional<int> bitrate, maxBitrate, vbrQuality, rate, channels, bits;
  bool vbr = false;
  std::optional<std::string> title, artist, album, year, genre, comment, track;
  bool copyTags = false;
  bool quiet = false;
  bool noClobber = false;  // convert -n: an existing destination is an error
  // A destination whose folder takes no new file is written over in place.
  bool inPlaceFallback = false;
  // A finished output takes the source's access and modification times.
  bool keepTimes = false;
  // A picture file written as the front cover; empty for none.
  std::string picture;
  // The source's pictures are left out of the tags copied.
  bool noPictures = false;
  // MP3 encoding threads for one file (convert only); unset: every core for
  // a source of a minute or more, else one.
  std::optional<int> threads;
};

void AddConvertOptions(CLI::App& command, ConvertSettings& settings);
// "wav" or "mp3": --to, else the destination's extension; empty when neither.
std::string TargetFor(const ConvertSettings& settings, const std::string& destination);
class Session;

// What opening the source told: its rate, channels and play time.
struct SourceProbe {
  bool opened = false;
  int32_t rate = 0;
  int16_t channels = 0;
  int32_t durationMs = 0;
};

// Sets the session's control up for one conversion, as a host would, after
// opening the source through it; the run then takes that open source on.
SourceProbe ApplySettings(Session& session, const ConvertSettings& settings, const std::string& source,
                          const std::string& destination, const std::string& target);
// Fills `settings` from convert's long options, each "--name=VALUE" or a
// flag "--name", checked as the command checks them; the problem found, empty
// when none.
std::string ParseConvertOptions(const std::vector<std::string>& options, ConvertSettings& settings);
// MP3 encoding threads for one file: the setting, else every core for a
// source of a minute or more, else one.
int32_t EncodingThreads(const ConvertSettings& settings, const SourceProbe& probe);
// Why converting source into destination would lose data or could not end
// in the destination's place; empty when it is safe. `inPlaceFallback`
// accepts a destination whose folder takes no new file when the file itself
// may be written.
std::string CheckPaths(const std::string& source, const std::string& destination, bool inPlaceFallback = false);
// Converts one file as `ortavo convert` does; returns the exit code.
int ConvertOne(const ConvertSettings& settings, const std::string& source,
               const std::string& destination);

void AddInfoCommand(CLI::App& app, int& exitCode);
// What --version prints: ortavo's version, then libmp3lame's, libmpg123's,
// libsoxr's and libgsm's, one a line; by default the versions it was built
// against (nothing is loaded), with `inUse` those of the copies loaded.
std::string VersionText(bool inUse = false);
void AddAboutCommand(CLI::App& app, int& exitCode);
void AddConvertCommand(CLI::App& app, int& exitCode);
void AddBatchCommand(CLI::App& app, int& exitCode);
// ortavo without a subcommand: makes a WAV, converts it to MP3 and back.
int RunDemo(const std::string& programPath);

}  // namespace ortavo::cli

namespace ortavo::cli {

// What `ortavo info` shows: the control's Info_* and Tag_* values, or the
// error it raised for the file.
struct FileInfo {
  int32_t bitrate = 0, bitsPerSample = 0, channels = 0, duration = 0, samplerate = 0;
  // The seven Tag_* texts, in the order of kTagProperties.
  std::array<std::string, 7> tags;
  // Every frame of the file's tags, as the control carries them; null when none.
  std::shared_ptr<const id3::ID3FrameList> frames;
  int32_t errorNumber = 0;  // 0 when the file was read
  std::string errorText;
  std::string errorCause;  // what lay behind the error, when the control knew
};

// Reads a file through a fresh control as a host would; false when the
// control raised an error, which is kept in `info` and printed as
// "<errorPrefix>: error N: TEXT".
bool ReadFileInfo(const std::string& path, FileInfo& info, const std::string& errorPrefix = "ortavo");
std::string FormatInfoText(const std::string& path, const FileInfo& info);
// One line of JSON Lines: "file", then the property values, "frames" (every
// frame but the pictures) and "pictures", or an "error" object (number, text).
std::string FormatInfoJson(const std::string& path, const FileInfo& info);

}  // namespace ortavo::cli
