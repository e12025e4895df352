#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Commands.h"
#include "Interrupt.h"
#include "Session.h"

namespace ortavo::cli {

namespace {

namespace fs = std::filesystem;

struct Job {
  fs::path source;
  fs::path destination;
  std::string failure;  // empty when the file converted
  bool stopped = false;
};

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
  std::vector<Job> jobs;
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

// Every .wav and .mp3 below the source folder, in a stable order, mapped into
// the same tree below the destination folder.
JobList CollectJobs(const fs::path& sourceDir, const fs::path& destDir, const std::string& target) {
  JobList list;
  std::error_code ec;
  const fs::path sourceCanonical = fs::weakly_canonical(sourceDir, ec);
  const fs::path destCanonical = fs::weakly_canonical(destDir, ec);
  // A destination folder inside the source tree must not feed itself; one
  // that holds the source tree (or is it) leaves every source to convert.
  const bool skipDest = destCanonical != sourceCanonical && IsInside(destCanonical, sourceCanonical);
  for (const fs::path& path : ListAudioFiles(sourceDir, list.listingErrors)) {
    std::error_code fileError;
    const fs::path canonical = fs::weakly_canonical(path, fileError);
    if (skipDest && !fileError && IsInside(canonical, destCanonical)) continue;
    Job job;
    job.source = path;
    const fs::path relative = fs::relative(path, sourceDir, fileError);
    if (fileError) {
      job.failure = fileError.message();
    } else {
      job.destination = destDir / relative;
      job.destination.replace_extension("." + target);
    }
    list.jobs.push_back(std::move(job));
  }
  std::sort(list.listingErrors.begin(), list.listingErrors.end());

  std::vector<Job>& jobs = list.jobs;
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.source < b.source; });
  std::map<fs::path, const Job*> sources;
  for (const Job& job : jobs) sources.emplace(fs::weakly_canonical(job.source, ec), &job);
  // song.wav and song.mp3 in one folder would both become song.<target>, and
  // a destination may be another job's source, which it would empty.
  std::map<fs::path, const Job*> owners;
  for (Job& job : jobs) {
    if (!job.failure.empty()) continue;
    const fs::path destination = fs::weakly_canonical(job.destination, ec);
    const auto source = sources.find(destination);
    auto [owner, inserted] = owners.emplace(destination, &job);
    if (!inserted) {
      job.failure = "same destination as " + owner->second->source.string();
    } else if (source != sources.end() && source->second != &job) {
      job.failure = "would overwrite " + source->second->source.string();
    }
  }
  return list;
}

void ConvertJob(const ConvertSettings& settings, const std::string& target, Job& job) {
  std::error_code ec;
  fs::create_directories(job.destination.parent_path(), ec);
  if (std::string problem = CheckPaths(job.source, job.destination); !problem.empty()) {
    job.failure = problem;
    return;
  }
  Session session("");
  session.Init();
  control::cOrtavo& c = session.Control();
  ApplySettings(c, settings, job.source.string(), job.destination.string(), target);
  bool done = false;
  c.OnDone([&] { done = true; });
  c.OnStoped([&] { job.stopped = true; });
  bool cancelled = false;
  session.Host().OnDoEvents = [&] {
    if (!cancelled && InterruptRequested()) {
      cancelled = true;
      c.Cancel();
    }
  };
  c.ConvertX();
  if (session.Failed()) {
    job.failure = session.LastError();
  } else if (!done && !job.stopped) {
    job.failure = "conversion did not finish";
  }
}

int RunBatch(const ConvertSettings& settings, const std::string& sourceDir,
             const std::string& destDir, unsigned workers) {
  std::error_code ec;
  if (!fs::is_directory(sourceDir, ec)) {
    PrintError("ortavo", 1, "No such folder: " + sourceDir);
    return 1;
  }
  const std::string target = settings.to;
  JobList list = CollectJobs(sourceDir, destDir, target);
  for (const std::string& error : list.listingErrors) PrintError("ortavo", 1, "Can't read " + error);
  std::vector<Job>& jobs = list.jobs;
  if (jobs.empty()) {
    std::fprintf(stderr, "ortavo: no .wav or .mp3 files below %s\n", EscapeForTerminal(sourceDir).c_str());
    return list.listingErrors.empty() ? 0 : 1;
  }
  workers = std::max(1u, std::min<unsigned>(workers, static_cast<unsigned>(jobs.size())));
  InstallInterruptHandler();
  // An idle control for the whole batch keeps the encoder library loaded:
  // each job's control then finds it in memory instead of loading and
  // setting it up again, file after file.
  Session resident("");
  resident.Init();

  const bool drawProgress = !settings.quiet && ::isatty(STDERR_FILENO);
  std::atomic<size_t> next{0};
  std::atomic<size_t> finished{0};
  std::mutex printLock;
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
      Job& job = jobs[i];
      if (InterruptRequested()) {
        job.stopped = true;
      } else if (job.failure.empty()) {
        ConvertJob(settings, target, job);
      }
      const size_t count = ++finished;
      std::lock_guard<std::mutex> lock(printLock);
      if (!job.failure.empty()) {
        std::fprintf(stderr, "%sortavo: %s: %s\n", drawProgress ? "\r\033[K" : "",
                     EscapeForTerminal(job.source.string()).c_str(), EscapeForTerminal(job.failure).c_str());
      }
      if (drawProgress) {
        std::fprintf(stderr, "\r\033[K[%zu/%zu] %s", count, jobs.size(),
                     EscapeForTerminal(job.source.filename().string()).c_str());
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (drawProgress) std::fputs("\r\033[K", stderr);

  size_t failed = 0, stopped = 0;
  for (const Job& job : jobs) {
    if (!job.failure.empty()) ++failed;
    else if (job.stopped) ++stopped;
  }
  std::fprintf(stderr, "ortavo: %zu converted, %zu failed", jobs.size() - failed - stopped, failed);
  if (stopped) std::fprintf(stderr, ", %zu interrupted", stopped);
  if (!list.listingErrors.empty()) std::fprintf(stderr, ", %zu folders not read", list.listingErrors.size());
  std::fputc('\n', stderr);
  if (stopped) return InterruptExitCode();
  return failed || !list.listingErrors.empty() ? 1 : 0;
}

}  // namespace

void AddBatchCommand(CLI::App& app, int& exitCode) {
  auto* command = app.add_subcommand(
      "batch", "Convert every .wav and .mp3 below SRCDIR into the same tree below DSTDIR");
  auto settings = std::make_shared<ConvertSettings>();
  auto sourceDir = std::make_shared<std::string>();
  auto destDir = std::make_shared<std::string>();
  auto jobs = std::make_shared<unsigned>(std::max(1u, std::thread::hardware_concurrency()));
  command->add_option("SRCDIR", *sourceDir, "Folder to convert")->required();
  command->add_option("DSTDIR", *destDir, "Folder that receives the converted tree")->required();
  command->add_option("-j,--jobs", *jobs, "Parallel conversions (default: the number of cores)")
      ->check(CLI::PositiveNumber);
  AddConvertOptions(*command, *settings);
  command->get_option("--to")->required();
  command->callback([=, &exitCode] { exitCode = RunBatch(*settings, *sourceDir, *destDir, *jobs); });
}

}  // namespace ortavo::cli
