#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ortavo/control/HeadlessHost.h"
#include "ortavo/control/cOrtavo.h"

namespace ortavo::cli {

// One control on a headless host, as a command-line program hosts it. Error
// events are collected and, unless a prefix is withheld, printed as
// "ortavo: error N: TEXT".
class Session {
 public:
  explicit Session(std::string errorPrefix = "ortavo");

  control::cOrtavo& Control() { return control_; }
  control::HeadlessHost& Host() { return host_; }
  const std::vector<std::pair<int32_t, std::string>>& Errors() const { return errors_; }
  bool Failed() const { return !errors_.empty(); }
  // The last error as one line, for summaries, with its cause when known.
  std::string LastError() const;
  // What lay behind the last error, in terms of the user's files; empty when
  // the control knew nothing more.
  const std::string& LastCause() const { return cause_; }

  // Init, with the errors the control raises turned into a failed session.
  void Init();
  // Runs `call` with the control's errors neither printed nor kept; true
  // when it raised none.
  bool Quietly(const std::function<void()>& call);

 private:
  control::HeadlessHost host_;
  control::cOrtavo control_;
  std::string errorPrefix_;
  std::vector<std::pair<int32_t, std::string>> errors_;
  std::string cause_;  // the cause behind the last error, if the control knew one
  bool quiet_ = false;
  bool raisedQuietly_ = false;
};

// `text` with control characters and bytes that are not printable shown as
// escapes (\n, \t, \x1b), so that a file name cannot move the cursor,
// clear the screen or forge a line of output.
std::string EscapeForTerminal(const std::string& text);

// Prints "ortavo: error N: TEXT" to standard error.
void PrintError(const std::string& prefix, int32_t number, const std::string& text);

// 4000 as "4,000".
std::string WithThousands(int64_t n);
// Milliseconds as minutes, seconds and tenths: 4900 as "0:04.9".
std::string MinutesSecondsTenths(int64_t ms);
// "SOURCE: 4,000 damaged bytes skipped (first at 0:04.9)": what the last run
// of `c` passed over, empty when nothing.
std::string DamageNote(const std::string& source, const control::cOrtavo& c);
std::string DamageNote(const std::string& source, int64_t skippedBytes, int64_t firstSkipMs);

}  // namespace ortavo::cli
