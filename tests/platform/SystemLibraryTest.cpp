#include "platform/SystemLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace ortavo::platform {
namespace {

using VersionFn = const char*();

// What a load answers, and the words its error must hold when it fails.
TEST(SystemLibrary, LoadsBySonameOrSaysWhyNot) {
  struct Case {
    const char* soname;
    const char* function;
    bool loads;
    const char* errorHolds;
  } cases[] = {
      {"libsoxr.so.0", "soxr_version", true, ""},
      {"libortavo-absent.so.9", "soxr_version", false, "libortavo-absent.so.9"},
      {"libsoxr.so.0", "soxr_absent_function", false, "soxr_absent_function"},
  };
  for (const Case& c : cases) {
    SystemLibrary library(c.soname);
    VersionFn* fn = nullptr;
    const bool loaded = library.Load([&](SystemLibrary& lib) { return lib.Bind(fn, c.function); });
    EXPECT_EQ(loaded, c.loads) << c.soname << " " << c.function;
    if (loaded) {
      ASSERT_NE(fn, nullptr);
      EXPECT_EQ(std::string(fn()).rfind("libsoxr-", 0), 0u);
    } else {
      EXPECT_NE(library.Error().find(c.errorHolds), std::string::npos) << library.Error();
    }
  }
}

// The load and the binding run once; later calls answer the first outcome.
TEST(SystemLibrary, BindsOnce) {
  for (const char* soname : {"libsoxr.so.0", "libortavo-absent.so.9"}) {
    SystemLibrary library(soname);
    int binds = 0;
    VersionFn* fn = nullptr;
    auto bind = [&](SystemLibrary& lib) {
      ++binds;
      return lib.Bind(fn, "soxr_version");
    };
    const bool first = library.Load(bind);
    EXPECT_EQ(library.Load(bind), first) << soname;
    EXPECT_LE(binds, 1) << soname;
  }
}

}  // namespace
}  // namespace ortavo::platform
