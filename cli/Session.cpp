/*
 * Wraps one control on a headless host for a command-line program, and adds text helpers for
 * terminal output. The constructor installs the error handler that feeds `errors_` and `cause_`.
 * That handler prints each error, or, while `Quietly` runs, only records that one was raised.
 * `LastError`, `Failed` and `LastCause` read what it kept. `DamageNote` builds its line from
 * `EscapeForTerminal`, `WithThousands` and `MinutesSecondsTenths`.
 */
#include "Session.h"

#include <cstdio>

namespace ortavo::cli {

namespace {

// The length of the UTF-8 sequence at `at` when it is well formed and not a
// C1 control (U+0080 to U+009F, which terminals may obey); 0 otherwise.
size_t PrintableSequence(const std::string& text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // Leads 0x80–0xC1 (continuation bytes and overlong starts) and 0xF5 and up give 0, so they are
  // escaped byte by byte.
  const size_t length = lead >= 0xF0 ? (lead <= 0xF4 ? 4 : 0) : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // A sequence cut off by the end of the text counts as not well formed.
  if (length == 0 || text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  // C2 80 to C2 9F encode U+0080 to U+009F, the C1 controls.
  if (lead == 0xC2 && byte(at + 1) < 0xA0) return 0;
  return length;
}

}  // namespace

std::string EscapeForTerminal(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // DEL (0x7F) falls through and is escaped as \x7f.
    if (c >= 0x20 && c < 0x7F) {
      out += text[i++];
      continue;
    }
    // Only bytes from 0x80 up can start a sequence. For example, "é" (C3 A9) is copied whole.
    if (const size_t n = c >= 0x80 ? PrintableSequence(text, i) : 0; n > 0) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    // Four characters such as \x1b, plus the terminating zero.
    char escaped[5];
    if (c == '\n') std::snprintf(escaped, sizeof escaped, "\\n");
    else if (c == '\t') std::snprintf(escaped, sizeof escaped, "\\t");
    else if (c == '\r') std::snprintf(escaped, sizeof escaped, "\\r");
    else std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    out += escaped;
    ++i;
  }
  return out;
}

void PrintError(const std::string& prefix, int32_t number, const std::string& text) {
  std::fprintf(stderr, "%s: error %d: %s\n", prefix.c_str(), number, EscapeForTerminal(text).c_str());
}

std::string WithThousands(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  // Inserting from the right keeps earlier indices valid: 1234567 gets a comma at 4, then at 1,
  // giving "1,234,567".
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return n < 0 ? "-" + digits : digits;
}

std::string MinutesSecondsTenths(int64_t ms) {
  if (ms < 0) ms = 0;
  // Tenths are cut, not rounded, so that 59.96 s never shows as 0:60.0.
  const int64_t tenths = ms / 100;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                static_cast<long long>(tenths / 10 % 60), static_cast<long long>(tenths % 10));
  return text;
}

std::string DamageNote(const std::string& source, int64_t skippedBytes, int64_t firstSkipMs) {
  // No skipped bytes means no note.
  if (skippedBytes <= 0) return {};
  return EscapeForTerminal(source) + ": " + WithThousands(skippedBytes) + " damaged " +
         (skippedBytes == 1 ? "byte" : "bytes") + " skipped (first at " +
         MinutesSecondsTenths(firstSkipMs) + ")";
}

std::string DamageNote(const std::string& source, const control::cOrtavo& c) {
  return DamageNote(source, c.Info_SkippedBytes(), c.Info_FirstSkipPosition());
}

// `host_` is declared before `control_`, so it exists when the control receives its address.
Session::Session(std::string errorPrefix) : control_(&host_), errorPrefix_(std::move(errorPrefix)) {
  control_.OnError([this](int32_t& number, std::string& text) {
    if (quiet_) {
      raisedQuietly_ = true;
      return;
    }
    errors_.emplace_back(number, text);
    // Read when the error fires, so the cause always belongs to the last kept error.
    cause_ = control_.ErrorCause();
    // An empty prefix still keeps errors, so `Failed` works without printing.
    if (errorPrefix_.empty()) return;
    PrintError(errorPrefix_, number, text);
    // The numbered error is the control's; the line after it says what lay
    // behind it, in terms of the user's files.
    if (!cause_.empty()) std::fprintf(stderr, "%s: %s\n", errorPrefix_.c_str(), EscapeForTerminal(cause_).c_str());
  });
}

std::string Session::LastError() const {
  if (errors_.empty()) return {};
  std::string line = "error " + std::to_string(errors_.back().first) + ": " + errors_.back().second;
  if (!cause_.empty()) line += " (" + EscapeForTerminal(cause_) + ")";
  return line;
}

void Session::Init() { control_.Init(); }

bool Session::Quietly(const std::function<void()>& call) {
  quiet_ = true;
  raisedQuietly_ = false;
  try {
    call();
  } catch (...) {
    quiet_ = false;
    throw;
  }
  quiet_ = false;
  return !raisedQuietly_;
}

}  // namespace ortavo::cli
