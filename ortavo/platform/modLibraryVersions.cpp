#include "platform/modLibraryVersions.h"

#include <gsm/gsm.h>
#include <lame/lame.h>
#include <mpg123.h>
#include <soxr.h>

#include <cstring>

namespace ortavo::platform {

namespace {

std::string Mpg123Version() {
#if MPG123_API_VERSION >= 48
  return mpg123_distversion(nullptr, nullptr, nullptr);
#else
  return ORTAVO_MPG123_BUILD_VERSION;
#endif
}

std::string SoxrVersion() {
  // soxr_version() answers "libsoxr-0.1.3".
  std::string version = soxr_version();
  constexpr const char* kPrefix = "libsoxr-";
  if (version.rfind(kPrefix, 0) == 0) version.erase(0, std::strlen(kPrefix));
  return version;
}

// libgsm cannot tell its version at run time; this is the one it was built
// against.
std::string GsmVersion() {
  return std::to_string(GSM_MAJOR) + "." + std::to_string(GSM_MINOR) + "." + std::to_string(GSM_PATCHLEVEL);
}

}  // namespace

std::vector<LibraryVersion> LibraryVersions() {
  return {{"libmp3lame", get_lame_version()}, {"libmpg123", Mpg123Version()}, {"libsoxr", SoxrVersion()},
          {"libgsm", GsmVersion()}};
}

}  // namespace ortavo::platform
