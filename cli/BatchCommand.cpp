#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "BatchReport.h"
#include "Commands.h"
#include "Interrupt.h"
#include "JsonFileName.h"
#include "Session.h"
#include "encoders/EncoderMP3.h"
#include "platform/ReplacementFile.h"
#include "platform/clsDLL.h"

namespace ortavo::cli {

namespace {

namespace fs = std::filesystem;

// Marks a job as one the batch will not convert, with the reason.
void Refuse(BatchJob& job, const std::string& reason) {
  job.status = JobStatus::Failed;
  job.errorNumber = 1;
  job.errorText = reason;
}

bool IsAudioFile(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".wav" || ext == ".mp3";
}

bool IsInside(const fs::path& path, const fs::path& folder) {
  auto mismatch = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch.first == folder.end();
}

struct JobList {
  std::vector<BatchJob> jobs;
  std::vector<std::string> listingErrors;  // folders that could not be read
};

// Every .wav and .mp3 below `top`, folder by folder, so that a folder that
// cannot be read is reported by name and the rest of the tree still goes.
// Symlinks to folders are not followed, as a loop of them would never end.
std::vector<fs::path> ListAudioFiles(const fs::path& top, std::vector<std::string>& listingErrors) {
  std::vector<fs::path> files;
  std::vector<fs::path> folders{top};
  while (!folders.empty()) {
    const fs::path folder = std::move(folders.back());
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      if (it->is_directory(typeError) && !it->is_symlink(typeError)) {
        folders.push_back(it->path());
      } else if (it->is_regular_file(typeError) && IsAudioFile(it->path())) {
        files.push_back(it->path());
      }
    }
    // A listing that stopped early would otherwise pass for a smaller folder.
    if (ec) listingErrors.push_back(folder.string() + ": " + ec.message());
  }
  return files;
}

// fs::weakly_canonical, each folder's answer kept: the library reads every
// link of the path from the root, five times a file where relative paths
// are taken, and a batch asks for every file of a tree before its first
// conversion starts.
class CanonicalPaths {
 public:
  fs::path Of(const fs::path& path, std::error_code& ec) {
    const fs::path name = path.filename();
    const fs::path parent = path.parent_path();
    struct stat st {};
    // A link is resolved to where it points, which its folder does not tell.
    const bool plain = !name.empty() && name != "." && name != ".." && !parent.empty() &&
                       (::lstat(path.c_str(), &st) == 0 ? !S_ISLNK(st.st_mode) : errno == ENOENT);
    if (!plain) return fs::weakly_canonical(path, ec);
    auto [folder, added] = folders_.try_emplace(parent);
    if (added) folder->second.path = fs::weakly_canonical(parent, folder->second.error);
    ec = folder->second.error;
    return ec ? fs::path() : folder->second.path / name;
  }

 private:
  struct Answer {
    fs::path path;
    std::error_code error;
  };
  std::map<fs::path, Answer> folders_;
};

// Every .wav and .mp3 below the source folder, in a stable order, mapped into
// the same tree below the destination folder.
JobList CollectJobs(const fs::path& sourceDir, const fs::path& destDir, const std::string& target) {
  JobList list;
  CanonicalPaths canonical;
  std::error_code ec;
  const fs::path sourceCanonical = canonical.Of(sourceDir, ec);
  const fs::path destCanonical = canonical.Of(destDir, ec);
  // A destination folder inside the source tree must not feed itself; one
  // that holds the source tree (or is it) leaves every source to convert.
  const bool skipDest = destCanonical != sourceCanonical && IsInside(destCanonical, sourceCanonical);
  std::vector<fs::path> files = ListAudioFiles(sourceDir, list.listingErrors);
  std::sort(files.begin(), files.end());
  std::sort(list.listingErrors.begin(), list.listingErrors.end());
  std::vector<BatchJob>& jobs = list.jobs;
  std::map<fs::path, const BatchJob*> sources;
  jobs.reserve(files.size());  // `sources` points into it
  for (const fs::path& path : files) {
    std::error_code fileError;
    const fs::path resolved = canonical.Of(path, fileError);
    if (skipDest && !fileError && IsInside(resolved, destCanonical)) continue;
    BatchJob job;
    job.source = path;
    // Where the file sits in the tree, not where a link to it points: a
    // linked file's output stays below the destination folder.
    job.destination = destDir / path.lexically_relative(sourceDir);
    job.destination.replace_extension("." + target);
    jobs.push_back(std::move(job));
    sources.emplace(resolved, &jobs.back());
  }
  // song.wav and song.mp3 in one folder would both become song.<target>, and
  // a destination may be another job's source, which it would empty.
  std::map<fs::path, const BatchJob*> owners;
  for (BatchJob& job : jobs) {
    if (job.status != JobStatus::Pending) continue;
    const fs::path destination = canonical.Of(job.destination, ec);
    const auto source = sources.find(destination);
    auto [owner, inserted] = owners.emplace(destination, &job);
    if (!inserted) {
      Refuse(job, "same destination as " + owner->second->source.string());
    } else if (source != sources.end() && source->second != &job) {
      Refuse(job, "would overwrite " + source->second->source.string());
    } else if (!ec && !IsInside(destination, destCanonical)) {
      // A link in the destination tree, planted or left over, would have the
      // batch write over a file anywhere the user may write.
      Refuse(job, job.destination.string() + " leads outside " + destDir.string() + " (to " +
                      destination.string() + ")");
    }
  }
  return list;
}

// A destination written since its source last changed is a finished one:
// conversions write whole files or none, and a stopped batch keeps no part
// of a file, so a run resumed with --skip-existing leaves it alone. An equal
// time counts as written since, as make counts it, for file systems with
// coarse times. A file written in place is the exception: one that no run
// finished (it failed, stopped or was killed) is cut short whatever its
// date, and is converted again.
bool UpToDate(const BatchJob& job) {
  std::error_code ec;
  if (!fs::is_regular_file(job.destination, ec)) return false;
  if (platform::ReplacementFile::LeftUnfinished(job.destination)) return false;
  const auto written = fs::last_write_time(job.destination, ec);
  if (ec) return false;
  const auto changed = fs::last_write_time(job.source, ec);
  return !ec && written >= changed;
}

// Why the run would refuse a job that nothing else refuses: a destination
// that is a folder, or a folder that cannot be created or written. Where
// the folder is there, the run's own check answers, --in-place-fallback and
// its wording included.
std::string WhyRefused(const BatchJob& job, bool inPlaceFallback) {
  std::error_code ec;
  if (fs::is_directory(job.destination, ec)) return job.destination.string() + " is a folder";
  fs::path folder = job.destination.parent_path();
  if (fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) {
    return CheckPaths(job.source.string(), job.destination.string(), inPlaceFallback);
  }
  while (!folder.empty() && !fs::exists(folder, ec) && folder != folder.parent_path()) {
    folder = folder.parent_path();
  }
  const std::string dir = folder.empty() ? "." : folder.string();
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return "Can't create " + job.destination.string() + ": " + std::strerror(errno);
  }
  return {};
}

// --dry-run: what the run would do with each file, and nothing done.
int ListJobs(std::vector<BatchJob>& jobs, bool json, bool inPlaceFallback) {
  size_t toConvert = 0, toSkip = 0, refused = 0;
  for (BatchJob& job : jobs) {
    if (job.status == JobStatus::Pending) {
      if (std::string reason = WhyRefused(job, inPlaceFallback); !reason.empty()) Refuse(job, reason);
    }
    const char* action = job.status == JobStatus::Pending ? "convert"
                         : job.status == JobStatus::Skipped ? "skip"
                                                            : "refuse";
    if (json) {
      nlohmann::ordered_json j;
      PutFileName(j, "source", job.source.string());
      PutFileName(j, "destination", job.destination.string());
      j["status"] = action;
      if (job.status == JobStatus::Failed) {
        j["error"] = {{"number", job.errorNumber}, {"text", job.errorText}};
      } else {
        j["error"] = nullptr;
      }
      std::puts(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    } else if (job.status == JobStatus::Failed) {
      std::printf("refuse  %s: %s\n", EscapeForTerminal(job.source.string()).c_str(),
                  EscapeForTerminal(job.errorText).c_str());
    } else {
      std::printf("%-7s %s -> %s\n", action, EscapeForTerminal(job.source.string()).c_str(),
                  EscapeForTerminal(job.destination.string()).c_str());
    }
    if (job.status == JobStatus::Pending) ++toConvert;
    else if (job.status == JobStatus::Skipped) ++toSkip;
    else ++refused;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "ortavo: dry run: %zu to convert, %zu to skip, %zu refused\n", toConvert, toSkip,
               refused);
  return refused ? 1 : 0;
}

// The audio length of each job to convert, read by `workers` controls at
// once, so that the progress line weighs a long file above a short one.
void ReadDurations(std::vector<BatchJob>& jobs, unsigned workers) {
  std::atomic<size_t> next{0};
  auto reader = [&] {
    Session session("");
    session.Init();
    control::cOrtavo& c = session.Control();
    for (size_t i; !InterruptRequested() && (i = next.fetch_add(1)) < jobs.size();) {
      BatchJob& job = jobs[i];
      if (job.status != JobStatus::Pending) continue;
      const size_t errors = session.Errors().size();
      c.GetAudioInfo(job.source.string());
      if (session.Errors().size() == errors) job.durationMs = std::max<int32_t>(0, c.Info_Duration());
      c.CloseFile();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(reader);
  for (auto& t : threads) t.join();
}

void ConvertJob(const ConvertSettings& settings, const std::string& target, BatchJob& job,
                const std::function<void(int32_t)>& onProgress) {
  std::error_code ec;
  fs::create_directories(job.destination.parent_path(), ec);
  if (std::string problem = CheckPaths(job.source, job.destination, settings.inPlaceFallback); !problem.empty()) {
    Refuse(job, problem);
    return;
  }
  Session session("");
  session.Init();
  control::cOrtavo& c = session.Control();
  ApplySettings(session, settings, job.source.string(), job.destination.string(), target);
  bool done = false, stopped = false;
  c.OnProgress([&](int32_t& percent) { onProgress(percent); });
  c.OnDone([&] { done = true; });
  c.OnStoped([&] { stopped = true; });
  // A stopped job's part-file would replace a finished output of an earlier
  // run, and --skip-existing would then take it for a whole one.
  c.KeepStoppedOutput(false);
  bool cancelled = false;
  session.Host().OnDoEvents = [&] {
    if (!cancelled && InterruptRequested()) {
      cancelled = true;
      c.Cancel();
    }
  };
  session.Host().OnStopRequested = InterruptRequested;
  c.ConvertX();
  if (session.Failed()) {
    job.status = JobStatus::Failed;
    std::tie(job.errorNumber, job.errorText) = session.Errors().back();
    job.errorCause = session.LastCause();
  } else if (stopped) {
    job.status = JobStatus::Interrupted;
  } else if (!done) {
    Refuse(job, "conversion did not finish");
  } else {
    job.status = JobStatus::Converted;
    job.skippedBytes = c.Info_SkippedBytes();
    job.firstSkipMs = c.Info_FirstSkipPosition();
  }
}

// Every job's encoder takes some 700 KiB in blocks of up to 144 KiB and
// frees them at its end. By default glibc hands that memory back to the
// system after each file (unmapping pages interrupts the other workers'
// cores to flush their address caches) and faults it in again, zeroed, for
// the next one, partly while the encoder library keeps the other workers
// from encoding. Blocks of up to 1 MiB come from the heap instead, and up to
// 2 MiB stays free in each worker's arena for the next job.
void KeepJobMemory() {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 2 << 20);
}

struct BatchOptions {
  unsigned workers = 1;
  bool skipExisting = false;
  bool dryRun = false;
  bool json = false;
};

int RunBatch(const ConvertSettings& settings, const std::string& sourceDir, const std::string& destDir,
             const BatchOptions& options) {
  std::error_code ec;
  if (!fs::is_directory(sourceDir, ec)) {
    PrintError("ortavo", 1, "No such folder: " + sourceDir);
    return 1;
  }
  // Every job would refuse it, one by one, after their folders were made.
  if (!settings.picture.empty()) {
    if (const std::string problem = control::cOrtavo::PictureProblem(settings.picture); !problem.empty()) {
      PrintError("ortavo", 1, problem);
      return 1;
    }
  }
  const std::string target = settings.to;
  JobList list = CollectJobs(sourceDir, destDir, target);
  for (const std::string& error : list.listingErrors) PrintError("ortavo", 1, "Can't read " + error);
  std::vector<BatchJob>& jobs = list.jobs;
  if (jobs.empty()) {
    std::fprintf(stderr, "ortavo: no .wav or .mp3 files below %s\n", EscapeForTerminal(sourceDir).c_str());
    return list.listingErrors.empty() ? 0 : 1;
  }
  if (options.skipExisting) {
    for (BatchJob& job : jobs) {
      if (job.status == JobStatus::Pending && UpToDate(job)) job.status = JobStatus::Skipped;
    }
  }
  if (options.dryRun) {
    return ListJobs(jobs, options.json, settings.inPlaceFallback) || !list.listingErrors.empty() ? 1 : 0;
  }

  const unsigned workers = std::max(1u, std::min<unsigned>(options.workers, static_cast<unsigned>(jobs.size())));
  InstallInterruptHandler();
  KeepJobMemory();
  // A batch that writes MP3s holds the encoder library for its whole run:
  // each job's control then finds it in memory instead of loading and
  // setting it up again, file after file.
  platform::clsDLL encoderLibrary;
  if (target == "mp3") encoderLibrary.LoadDLL(encoders::EncoderMP3::kLibraryName);
  const bool drawProgress = !settings.quiet && ::isatty(STDERR_FILENO);
  if (drawProgress) ReadDurations(jobs, workers);
  BatchReport report({drawProgress, options.json}, jobs);
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      BatchJob& job = jobs[i];
      if (job.status == JobStatus::Pending) {
        if (InterruptRequested()) {
          job.status = JobStatus::Interrupted;
        } else {
          const auto start = std::chrono::steady_clock::now();
          ConvertJob(settings, target, job, [&report, i](int32_t percent) { report.Progress(i, percent); });
          job.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
      }
      report.Finished(i);
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  report.Summary(list.listingErrors.size());

  bool failed = !list.listingErrors.empty(), stopped = false;
  for (const BatchJob& job : jobs) {
    failed = failed || job.status == JobStatus::Failed;
    stopped = stopped || job.status == JobStatus::Interrupted;
  }
  if (stopped) return InterruptExitCode();
  return failed ? 1 : 0;
}

}  // namespace

void AddBatchCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand(
      "batch", "Convert every .wav and .mp3 below SRCDIR into the same tree below DSTDIR");
  auto settings = std::make_shared<ConvertSettings>();
  auto sourceDir = std::make_shared<std::string>();
  auto destDir = std::make_shared<std::string>();
  auto options = std::make_shared<BatchOptions>();
  options->workers = std::max(1u, std::thread::hardware_concurrency());
  command->add_option("SRCDIR", *sourceDir, "Folder to convert")->required();
  command->add_option("DSTDIR", *destDir, "Folder that receives the converted tree")->required();
  command->add_option("-j,--jobs", options->workers, "Parallel conversions (default: the number of cores)")
      ->check(CLI::PositiveNumber);
  command->add_flag("--skip-existing", options->skipExisting,
                    "Skip files whose destination is newer than the source (resumes a run)");
  command->add_flag("--dry-run", options->dryRun, "List what would be converted, skipped or refused");
  command->add_flag("--json", options->json, "One JSON object a line per finished file, then a summary");
  AddConvertOptions(*command, *settings);
  command->get_option("--to")->required();
  command->callback([=, &exitCode] { exitCode = RunBatch(*settings, *sourceDir, *destDir, *options); });
}

}  // namespace ortavo::cli
