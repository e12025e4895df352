#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace ortavo::cli {

enum class JobStatus { Pending, Converted, Failed, Skipped, Interrupted };

// One file of a batch: where it goes and how it ended.
struct BatchJob {
  std::filesystem::path source;
  std::filesystem::path destination;
  JobStatus status = JobStatus::Pending;
  int32_t errorNumber = 0;  // with status Failed
  std::string errorText;
  std::string errorCause;  // what lay behind the error, when known
  int64_t durationMs = 0;  // the source's audio; known only when progress is drawn
  int32_t skippedBytes = 0;  // damaged bytes a converted file's run passed over
  int32_t firstSkipMs = -1;  // where the first of them lay in the output
  double seconds = 0;      // time spent converting
};

// What a batch shows while it runs. Failures go to standard error as
// "ortavo: SOURCE: error N: TEXT", each once, and damage passed over in a
// converted file as "ortavo: warning: SOURCE: N damaged bytes skipped ...". On a terminal one overall progress
// line sits below them: files done of total, the share of the audio
// converted, elapsed time, speed against real time and the time left. With
// --json each finished file and the final summary are one line of JSON each
// on standard output. Calls may come from several worker threads.
class BatchReport {
 public:
  struct Options {
    bool progress = false;  // draw the progress line
    bool json = false;      // JSON Lines on standard output
  };

  // Counts the jobs still Pending, and those refused already, as the work to do.
  BatchReport(const Options& options, const std::vector<BatchJob>& jobs);

  // The running conversion of jobs[index] is at `percent` of its source.
  void Progress(size_t index, int32_t percent);
  // jobs[index] has its final status.
  void Finished(size_t index);
  // The last state of the progress line, then the counts of each outcome
  // and of the folders that could not be listed.
  void Summary(size_t foldersNotRead);

 private:
  using Clock = std::chrono::steady_clock;
  void DrawLocked(bool force);
  void ClearLineLocked();

  Options options_;
  const std::vector<BatchJob>& jobs_;
  std::mutex lock_;
  Clock::time_point start_;
  Clock::time_point lastDraw_;
  size_t filesToDo_ = 0, filesDone_ = 0;
  int64_t totalMs_ = 0;
  int64_t finishedMs_ = 0;          // audio of the jobs that ended
  int64_t runningMs_ = 0;           // audio converted so far by the running jobs
  std::vector<int64_t> convertedMs_;  // each running job's share of runningMs_
  bool lineShown_ = false;
};

// "1:05" or "1:02:05".
std::string FormatClock(double seconds);

}  // namespace ortavo::cli
