#include "convert/LibraryVersions.h"

#include <gsm/gsm.h>
#include <mpg123.h>
#include <soxr.h>

#include <cstring>

#include "convert/SoxrResampler.h"
#include "lame_enc.h"
#include "ortavo/platform/OrtavoError.h"
#include "platform/SystemLibrary.h"
#include "platform/clsDLL.h"

namespace ortavo::convert {

namespace {

using platform::SystemLibrary;

// The version a library reports through `fn`, loading it (only to tell its
// version: the run itself loads what it needs); when it cannot be loaded,
// the loader's reason in parentheses.
template <typename Fn, typename... Args>
std::string AskLibrary(SystemLibrary& library, Fn*& fn, const char* name, Args... args) {
  if (!library.Load([&fn, name](SystemLibrary& lib) { return lib.Bind(fn, name); }))
    return "(" + library.Error() + ")";
  return fn(args...);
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

// libmp3lame is the encoder library's: its version is asked of that library,
// loaded for the question as the MP3 writer loads it, so that nothing here
// links libmp3lame.
std::string LameVersion() {
  platform::clsDLL library;
  if (!library.LoadDLL("lame_enc.dll")) return "unknown (encoder library not found)";
  BE_VERSION version{};
  try {
    library.CallFunc<void(BE_VERSION*)>("beVersion", &version);
  } catch (const platform::OrtavoError&) {
    return "unknown (encoder library too old)";
  }
  return std::to_string(version.byMajorVersion) + "." + std::to_string(version.byMinorVersion);
}

}  // namespace

std::vector<LibraryVersion> LibraryVersions() {
  return {{"libmp3lame", LameVersion()}, {"libmpg123", Mpg123Version()}, {"libsoxr", SoxrVersion()},
          {"libgsm", GsmVersion()}};
}

std::vector<LibraryVersion> BuiltLibraryVersions() {
  return {{"libmp3lame", ORTAVO_LAME_BUILD_VERSION}, {"libmpg123", ORTAVO_MPG123_BUILD_VERSION},
          {"libsoxr", SOXR_THIS_VERSION_STR}, {"libgsm", GsmVersion()}};
}

}  // namespace ortavo::convert
