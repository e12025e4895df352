#include "platform/modLibraryVersions.h"

#include <gsm/gsm.h>
#include <lame/lame.h>
#include <mpg123.h>
#include <soxr.h>

#include <cstring>

#include "platform/SoxrResampler.h"
#include "platform/SystemLibrary.h"

namespace ortavo::platform {

namespace {

// The version a library reports through `fn`, loading it (only to tell its
// version: the run itself loads what it needs); when it cannot be loaded,
// the loader's reason in parentheses.
template <typename Fn, typename... Args>
std::string AskLibrary(SystemLibrary& library, Fn*& fn, const char* name, Args... args) {
  if (!library.Load([&fn, name](SystemLibrary& lib) { return lib.Bind(fn, name); }))
    return "(" + library.Error() + ")";
  return fn(args...);
}

std::string LameVersion() {
  static SystemLibrary library("libmp3lame.so.0");
  static decltype(&get_lame_version) fn = nullptr;
  return AskLibrary(library, fn, "get_lame_version");
}

std::string Mpg123Version() {
#if MPG123_API_VERSION >= 48
  static SystemLibrary library("libmpg123.so.0");
  static decltype(&mpg123_distversion) fn = nullptr;
  return AskLibrary(library, fn, "mpg123_distversion", nullptr, nullptr, nullptr);
#else
  return ORTAVO_MPG123_BUILD_VERSION;
#endif
}

std::string SoxrVersion() {
  // soxr_version() answers "libsoxr-0.1.3".
  std::string error;
  std::string version = SoxrResampler::LibraryVersion(&error);
  if (version.empty()) return "(" + error + ")";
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
  return {{"libmp3lame", LameVersion()}, {"libmpg123", Mpg123Version()}, {"libsoxr", SoxrVersion()},
          {"libgsm", GsmVersion()}};
}

}  // namespace ortavo::platform
