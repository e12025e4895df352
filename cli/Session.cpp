#include "Session.h"

#include <cstdio>

namespace ortavo::cli {

void PrintError(const std::string& prefix, int32_t number, const std::string& text) {
  std::fprintf(stderr, "%s: error %d: %s\n", prefix.c_str(), number, text.c_str());
}

Session::Session(std::string errorPrefix) : control_(&host_), errorPrefix_(std::move(errorPrefix)) {
  control_.OnError([this](int32_t& number, std::string& text) {
    errors_.emplace_back(number, text);
    if (!errorPrefix_.empty()) PrintError(errorPrefix_, number, text);
  });
}

std::string Session::LastError() const {
  if (errors_.empty()) return {};
  return "error " + std::to_string(errors_.back().first) + ": " + errors_.back().second;
}

void Session::Init() { control_.Init(); }

}  // namespace ortavo::cli
