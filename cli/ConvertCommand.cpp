#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "Commands.h"
#include "Interrupt.h"
#include "Session.h"
#include "platform/modFileAccess.h"

namespace ortavo::cli {

namespace {

namespace fs = std::filesystem;

std::string LowerExtension(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext.empty() ? ext : ext.substr(1);
}

// Draws "[#####.....]  42%  0:07  12.5x" on standard error from Progress.
class ProgressBar {
 public:
  explicit ProgressBar(bool enabled) : enabled_(enabled), start_(Clock::now()) {}

  // durationMs 0 keeps the duration seen last (the source is closed by the
  // time Done arrives).
  void Update(int32_t percent, int32_t durationMs) {
    if (!enabled_) return;
    if (durationMs > 0) durationMs_ = durationMs;
    const int shown = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    const double audio = durationMs_ / 1000.0 * shown / 100.0;
    char bar[31];
    const int filled = shown * 30 / 100;
    for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
    bar[30] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %d:%02d  %5.1fx ", bar, shown,
                 static_cast<int>(elapsed) / 60, static_cast<int>(elapsed) % 60,
                 elapsed > 0 ? audio / elapsed : 0.0);
    drawn_ = true;
  }

  void Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool drawn_ = false;
  int32_t durationMs_ = 0;
  Clock::time_point start_;
};

}  // namespace

void AddConvertOptions(CLI::App& command, ConvertSettings& s) {
  command.add_option("--to", s.to, "Target format (default: from the destination's extension)")
      ->check(CLI::IsMember({"wav", "mp3"}));
  command.add_option("--bitrate", s.bitrate,
                     "MP3 bit rate in kbit/s (default 128; with --vbr the minimum, default 32)")
      ->check(CLI::Range(8, 320));
  command.add_flag("--vbr", s.vbr, "Encode MP3 with a variable bit rate");
  command.add_option("--max-bitrate", s.maxBitrate, "Highest MP3 bit rate with --vbr, kbit/s")
      ->check(CLI::Range(8, 320));
  command.add_option("--vbr-quality", s.vbrQuality, "MP3 VBR quality, 0 (best) to 9")
      ->check(CLI::Range(0, 9));
  command.add_option("--rate", s.rate, "WAV sample rate in Hz (default: the source's)")
      ->check(CLI::Range(1000, 192000));
  command.add_option("--channels", s.channels, "WAV channels (default: the source's)")
      ->check(CLI::Range(1, 8));
  command.add_option("--bits", s.bits, "WAV bits per sample (default 16)")
      ->check(CLI::IsMember({8, 16, 24, 32}));
  command.add_option("--title", s.title, "Title tag");
  command.add_option("--artist", s.artist, "Artist tag");
  command.add_option("--album", s.album, "Album tag");
  command.add_option("--year", s.year, "Year tag");
  command.add_option("--genre", s.genre, "Genre tag");
  command.add_option("--comment", s.comment, "Comment tag");
  command.add_option("--track", s.track, "Track number tag");
  command.add_flag("--copy-tags", s.copyTags,
                   "Copy the source's tags (an MP3's ID3 frames, a WAV's INFO list and id3 chunk) into the new file (tag options still win)");
  command.add_option("--picture", s.picture,
                     "A JPEG, PNG, GIF or WebP file (at most 16 MiB) to write as the front cover, in place "
                     "of one copied from the source")
      ->type_name("FILE");
  command.add_flag("--no-pictures", s.noPictures, "Leave the source's pictures out of the tags copied");
  command.add_flag("-q,--quiet", s.quiet, "Draw no progress");
  command.add_flag("--in-place-fallback", s.inPlaceFallback,
                   "Where a destination's folder takes no new file but the file may be written, write "
                   "over it in place (a run that does not finish then leaves it cut short)");
  command.add_flag("--keep-times", s.keepTimes,
                   "Give each finished file the source's modification and access times (a file cut "
                   "short by an interrupt is dated now)");
}

std::string TargetFor(const ConvertSettings& s, const std::string& destination) {
  if (!s.to.empty()) return s.to;
  const std::string ext = LowerExtension(destination);
  return ext == "wav" || ext == "mp3" ? ext : std::string();
}

namespace {

void AddThreadsOption(CLI::App& command, ConvertSettings& s) {
  command.add_option("--threads", s.threads,
                     "Threads encoding the MP3 (default: the number of cores for a source of a "
                     "minute or more, else 1; 1 encodes as lame does)")
      ->check(CLI::Range(1, 64));
}

}  // namespace

// A long file is worth every core; a short one is done before more threads
// would pay for their start.
int32_t EncodingThreads(const ConvertSettings& s, const SourceProbe& probe) {
  if (s.threads) return *s.threads;
  constexpr int32_t kOneMinuteMs = 60000;
  if (probe.durationMs < kOneMinuteMs) return 1;
  return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

std::string ParseConvertOptions(const std::vector<std::string>& options, ConvertSettings& s) {
  CLI::App app;
  AddConvertOptions(app, s);
  AddThreadsOption(app, s);
  std::vector<std::string> reversed(options.rbegin(), options.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return e.what();
  }
  return {};
}

SourceProbe ApplySettings(Session& session, const ConvertSettings& s, const std::string& source,
                          const std::string& destination, const std::string& target) {
  control::cOrtavo& c = session.Control();
  // The run's own control opens the source and keeps it open: the run takes
  // it on as it is instead of reading it again. A failure here is the run's
  // to report, so it is not reported twice. With --copy-tags the control
  // copies the source's tags; the texts given below then win.
  SourceProbe probe;
  probe.opened = session.Quietly([&] {
    if (s.copyTags) c.GetAudioInfo(source);
    else c.OpenFile(source);
  });
  if (probe.opened) {
    probe.rate = c.Info_Samplerate();
    probe.channels = c.Info_Channels();
    probe.durationMs = c.Info_Duration();
  }
  // The control falls back to 44.1 kHz stereo; like sox and mpg123, the
  // command keeps the source's rate and channels unless told otherwise.
  if (target == "wav" && probe.rate > 0 && probe.channels > 0) {
    if (!s.rate) c.WAV_SampleRate(probe.rate);
    if (!s.channels) c.WAV_Cahnnels(probe.channels);
  }
  c.SourceFile(source);
  c.Destination(destination);
  c.ConvertTo(target == "mp3" ? control::CONVERT_TO_MP3 : control::CONVERT_TO_WAV);
  c.CopySourceTags(false);
  c.InPlaceFallback(s.inPlaceFallback);
  c.KeepTimes(s.keepTimes);
  c.Tag_Picture(s.picture);
  c.CarryPictures(!s.noPictures);
  c.MP3_VBR(s.vbr);
  // The control's own default of 32 kbit/s suits a VBR floor, not music at a
  // constant rate: like lame, the command encodes at 128 unless told otherwise.
  if (s.bitrate) c.MP3_Bitrate(*s.bitrate);
  else if (!s.vbr) c.MP3_Bitrate(128);
  if (s.maxBitrate) c.MP3_MaxVBR(*s.maxBitrate);
  if (s.vbrQuality) c.MP3_VBRQuality(*s.vbrQuality);
  if (s.rate) c.WAV_SampleRate(*s.rate);
  if (s.channels) c.WAV_Cahnnels(static_cast<int16_t>(*s.channels));
  if (s.bits) c.WAV_BitsPerSample(static_cast<int16_t>(*s.bits));
  if (s.title) c.Tag_Title(*s.title);
  if (s.artist) c.Tag_Artist(*s.artist);
  if (s.album) c.Tag_Album(*s.album);
  if (s.year) c.Tag_SongYear(*s.year);
  if (s.genre) c.Tag_Genre(*s.genre);
  if (s.comment) c.Tag_Comment(*s.comment);
  if (s.track) c.Tag_TrackNumber(*s.track);
  return probe;
}

std::string CheckPaths(const std::string& source, const std::string& destination, bool inPlaceFallback) {
  std::error_code ec;
  // Creating the destination empties it before the source is read.
  if (fs::exists(destination, ec) && fs::equivalent(source, destination, ec)) {
    return "Destination is the source file";
  }
  // A folder, a device, a pipe or a kernel interface (/proc/self/mem) is
  // named for what it is by the control; none is ever written in place.
  if (fs::exists(destination, ec) &&
      (!fs::is_regular_file(destination, ec) || !platform::KernelFileSystemOf(destination).empty())) {
    return {};
  }
  // The control reports a destination it cannot create only as a failed
  // start; the folder says why, before anything is opened.
  const fs::path folder = fs::path(destination).parent_path();
  const std::string dir = folder.empty() ? "." : folder.string();
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    const int error = errno;
    // A file that may be written in a folder that takes no new file: the
    // replacement cannot end in its place, writing in place could.
    if (fs::is_regular_file(destination, ec) && ::access(destination.c_str(), W_OK) == 0) {
      if (inPlaceFallback) return {};
      return "Can't replace " + destination + ": its folder takes no new file: " + std::strerror(error) +
             " (--in-place-fallback writes over it in place)";
    }
    return "Can't create " + destination + ": " + std::strerror(error);
  }
  return {};
}

int ConvertOne(const ConvertSettings& s, const std::string& source, const std::string& destination) {
  const std::string target = TargetFor(s, destination);
  if (target.empty()) {
    PrintError("ortavo", 1, "Can't tell the target format from " + destination + "; use --to wav|mp3");
    return 2;
  }
  if (std::string problem = CheckPaths(source, destination, s.inPlaceFallback); !problem.empty()) {
    PrintError("ortavo", 1, problem);
    return 1;
  }
  std::error_code ec;
  if (s.noClobber && fs::exists(fs::symlink_status(destination, ec))) {
    PrintError("ortavo", 1, destination + " exists; not overwritten (--no-clobber)");
    return 1;
  }
  Session session;
  session.Init();
  control::cOrtavo& c = session.Control();
  const SourceProbe probe = ApplySettings(session, s, source, destination, target);
  // The check above is only the early answer: a file that appears at that
  // name during the run is kept as well, by the rename that ends it.
  if (s.noClobber) c.ReplaceExisting(false);
  if (target == "mp3") c.MP3_Threads(EncodingThreads(s, probe));

  ProgressBar bar(!s.quiet && ::isatty(STDERR_FILENO));
  bool stopped = false, done = false;
  c.OnProgress([&](int32_t& percent) { bar.Update(percent, c.Info_Duration()); });
  c.OnDone([&] { done = true; });
  c.OnStoped([&] { stopped = true; });
  bool cancelled = false;
  session.Host().OnDoEvents = [&] {
    if (!cancelled && InterruptRequested()) {
      cancelled = true;
      c.Cancel();
    }
  };
  session.Host().OnStopRequested = InterruptRequested;
  InstallInterruptHandler();
  c.ConvertX();
  if (done) bar.Update(100, 0);
  bar.Finish();
  // Like mpg123 and ffmpeg, damage passed over is a warning, not a failure.
  if (done || stopped) {
    if (const std::string note = DamageNote(source, c); !note.empty()) {
      std::fprintf(stderr, "ortavo: warning: %s\n", note.c_str());
    }
  }
  if (stopped) {
    std::fprintf(stderr, "ortavo: interrupted; %s holds the audio converted so far\n",
                 EscapeForTerminal(destination).c_str());
    return InterruptExitCode();
  }
  return session.Failed() || !done ? 1 : 0;
}

void AddConvertCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand("convert", "Convert one WAV or MP3 file to WAV or MP3");
  auto settings = std::make_shared<ConvertSettings>();
  auto source = std::make_shared<std::string>();
  auto destination = std::make_shared<std::string>();
  command->add_option("SRC", *source, "The WAV or MP3 file to convert")->required();
  command->add_option("DST", *destination, "The file to write")->required();
  AddConvertOptions(*command, *settings);
  command->add_flag("-n,--no-clobber", settings->noClobber, "Never overwrite an existing DST");
  // Not a batch option: a batch's jobs already fill the cores, one file each.
  AddThreadsOption(*command, *settings);
  command->callback([=, &exitCode] { exitCode = ConvertOne(*settings, *source, *destination); });
}

}  // namespace ortavo::cli
