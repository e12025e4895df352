/*
 * Keeps a batch's progress and outcome report, shared by worker threads under one mutex. The
 * constructor counts the work and draws the first line. Progress then moves a running job's share
 * of audio, and Finished folds that share into the finished totals and prints the job's error,
 * damage warning and JSON line. Summary comes last: it leaves the final progress line in place and
 * prints the counts. Every draw and print happens with lock_ held, so the line and the messages
 * never interleave.
 */
#include "BatchReport.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Interrupt.h"
#include "JsonFileName.h"
#include "Session.h"

namespace ortavo::cli {

namespace {

// A terminal redraws the line at most this often; a file's end always shows.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

// Pending, and any value outside the enum, falls out of the switch to "pending".
const char* StatusName(JobStatus status) {
  switch (status) {
    case JobStatus::Converted: return "converted";
    case JobStatus::Failed: return "failed";
    case JobStatus::Skipped: return "skipped";
    case JobStatus::Interrupted: return "interrupted";
    case JobStatus::Pending: break;
  }
  return "pending";
}

// puts adds the newline; the line counts as written only if both the write and the flush succeed.
void PrintJsonLine(const nlohmann::ordered_json& j) {
  // File names need not be UTF-8; replace rather than fail.
  errno = 0;
  const bool written =
      std::puts(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str()) >= 0 &&
      // A job runner reads each line as the file finishes, not when a buffer fills.
      std::fflush(stdout) == 0;
  // A reader that went away while SIGPIPE is ignored: no one reads the rest.
  if (!written && errno == EPIPE) RequestStop(SIGPIPE);
}

}  // namespace

// Seconds are truncated and negatives become 0: 65 gives "1:05", 3725 gives "1:02:05".
std::string FormatClock(double seconds) {
  const long total = seconds < 0 ? 0 : static_cast<long>(seconds);
  char buf[32];
  if (total >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", total / 60, total % 60);
  }
  return buf;
}

BatchReport::BatchReport(const Options& options, const std::vector<BatchJob>& jobs)
    : options_(options), jobs_(jobs), start_(Clock::now()), convertedMs_(jobs.size(), 0) {
  // Files refused before the run fail in it: they count as work done.
  for (const BatchJob& job : jobs) {
    // Converted, Skipped and Interrupted jobs are left out of both the file count and the audio
    // total.
    if (job.status != JobStatus::Pending && job.status != JobStatus::Failed) continue;
    ++filesToDo_;
    totalMs_ += job.durationMs;
  }
  // DrawLocked expects lock_ held, even here where no worker runs yet.
  std::lock_guard<std::mutex> lock(lock_);
  DrawLocked(true);
}

void BatchReport::Progress(size_t index, int32_t percent) {
  if (!options_.progress) return;
  const int32_t shown = percent < 0 ? 0 : percent > 100 ? 100 : percent;
  std::lock_guard<std::mutex> lock(lock_);
  // The product stays in int64 before the division: 180000 ms at 42 % gives 75600.
  const int64_t converted = jobs_[index].durationMs * shown / 100;
  // Adding only the change keeps runningMs_ equal to the sum of convertedMs_.
  runningMs_ += converted - convertedMs_[index];
  convertedMs_[index] = converted;
  DrawLocked(false);
}

void BatchReport::Finished(size_t index) {
  const BatchJob& job = jobs_[index];
  std::lock_guard<std::mutex> lock(lock_);
  // The running share is removed before the full duration is added to finishedMs_, so no audio
  // counts twice.
  runningMs_ -= convertedMs_[index];
  convertedMs_[index] = 0;
  // A file that failed is done with as well: the line reaches 100 % when
  // every file has had its turn.
  if (job.status == JobStatus::Converted || job.status == JobStatus::Failed) {
    ++filesDone_;
    finishedMs_ += job.durationMs;
  }
  if (job.status == JobStatus::Failed) {
    // The progress line is erased first so the message starts on a clean line; the forced draw at
    // the end puts the line back below it.
    ClearLineLocked();
    std::string reason = job.errorText;
    if (!job.errorCause.empty()) reason += " (" + job.errorCause + ")";
    std::fprintf(stderr, "ortavo: %s: error %d: %s\n", EscapeForTerminal(job.source.string()).c_str(),
                 job.errorNumber, EscapeForTerminal(reason).c_str());
  }
  if (job.status == JobStatus::Converted && job.skippedBytes > 0) {
    ClearLineLocked();
    std::fprintf(stderr, "ortavo: warning: %s\n",
                 DamageNote(job.source.string(), job.skippedBytes, job.firstSkipMs).c_str());
  }
  if (options_.json) {
    nlohmann::ordered_json j;
    PutFileName(j, "source", job.source.string());
    PutFileName(j, "destination", job.destination.string());
    j["status"] = StatusName(job.status);
    if (job.status == JobStatus::Failed) {
      j["error"] = {{"number", job.errorNumber}, {"text", job.errorText}};
      if (!job.errorCause.empty()) j["error"]["cause"] = job.errorCause;
    } else {
      j["error"] = nullptr;
    }
    j["damaged_bytes"] = job.skippedBytes;
    if (job.skippedBytes > 0) {
      j["first_damage_ms"] = job.firstSkipMs;
    } else {
      j["first_damage_ms"] = nullptr;
    }
    j["seconds"] = job.seconds;
    PrintJsonLine(j);
  }
  DrawLocked(true);
}

void BatchReport::Summary(size_t foldersNotRead) {
  std::lock_guard<std::mutex> lock(lock_);
  DrawLocked(true);
  // The newline keeps the last progress line on screen above the counts.
  if (lineShown_) std::fputc('\n', stderr);
  lineShown_ = false;
  // Indexed by the enum's value, Pending through Interrupted as 0 to 4.
  size_t counts[5] = {};
  size_t damaged = 0;
  for (const BatchJob& job : jobs_) {
    ++counts[static_cast<int>(job.status)];
    if (job.status == JobStatus::Converted && job.skippedBytes > 0) ++damaged;
  }
  const size_t converted = counts[static_cast<int>(JobStatus::Converted)];
  const size_t failed = counts[static_cast<int>(JobStatus::Failed)];
  const size_t skipped = counts[static_cast<int>(JobStatus::Skipped)];
  // Jobs a stop left unstarted never left Pending.
  const size_t interrupted =
      counts[static_cast<int>(JobStatus::Interrupted)] + counts[static_cast<int>(JobStatus::Pending)];
  std::fprintf(stderr, "ortavo: %zu converted", converted);
  if (damaged) std::fprintf(stderr, ", %zu with damage", damaged);
  std::fprintf(stderr, ", %zu failed", failed);
  if (skipped) std::fprintf(stderr, ", %zu skipped", skipped);
  if (interrupted) std::fprintf(stderr, ", %zu interrupted", interrupted);
  if (foldersNotRead) std::fprintf(stderr, ", %zu folders not read", foldersNotRead);
  std::fputc('\n', stderr);
  if (options_.json) {
    nlohmann::ordered_json j;
    j["summary"] = {{"converted", converted},
                    {"with_damage", damaged},
                    {"failed", failed},
                    {"skipped", skipped},
                    {"interrupted", interrupted},
                    {"folders_not_read", foldersNotRead},
                    {"seconds", std::chrono::duration<double>(Clock::now() - start_).count()}};
    PrintJsonLine(j);
  }
}

void BatchReport::ClearLineLocked() {
  // Returns the cursor to the line's start and erases to its end.
  if (lineShown_) std::fputs("\r\033[K", stderr);
}

void BatchReport::DrawLocked(bool force) {
  if (!options_.progress) return;
  const Clock::time_point now = Clock::now();
  // Unforced draws within 100 ms of the last one are dropped; forced ones always draw.
  if (!force && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const int64_t doneMs = finishedMs_ + runningMs_;
  // Without any audio duration (every source unreadable) the files tell.
  int percent = 100;
  // Audio share first: 45000 of 180000 ms gives 25.
  if (totalMs_ > 0) percent = static_cast<int>(doneMs * 100 / totalMs_);
  else if (filesToDo_ > 0) percent = static_cast<int>(filesDone_ * 100 / filesToDo_);
  // 100 % means every file has ended, not that the last one has its audio.
  if (filesDone_ < filesToDo_ && percent > 99) percent = 99;
  const double speed = elapsed > 0 ? doneMs / 1000.0 / elapsed : 0.0;
  std::string left = "--:--";
  // With every file done the time left is 0:00; it stays "--:--" while no audio has been
  // converted.
  if (filesDone_ == filesToDo_) left = FormatClock(0);
  else if (speed > 0) left = FormatClock((totalMs_ - doneMs) / 1000.0 / speed);
  std::fprintf(stderr, "\r\033[K%zu/%zu files  %3d%%  %s elapsed  %.1fx  ETA %s", filesDone_, filesToDo_,
               percent, FormatClock(elapsed).c_str(), speed, left.c_str());
  std::fflush(stderr);
  lineShown_ = true;
}

}  // namespace ortavo::cli
