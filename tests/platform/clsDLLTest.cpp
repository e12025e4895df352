/*
 * Tests clsDLL, which maps Windows library names to shared-object files, loads them and calls
 * their exports by name through CallFunc. A missing export only surfaces when it is called, as an
 * OrtavoError. Calls after UnloadDLL also throw. Bare or relative names are never resolved against
 * the working directory.
 */
#include "platform/clsDLL.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "TestSupport.h"
#include "lame_enc.h"
#include "ortavo/platform/OrtavoError.h"

namespace ortavo::platform {
namespace {

using test::BinPath;
using test::TempDir;

TEST(clsDLL, WindowsNamesStandForThePlatformFile) {
  struct Case {
    const char* given;
    const char* file;
  } cases[] = {
      {"lame_enc.dll", "liblame_enc.so"},
      {"LAME_ENC.DLL", "libLAME_ENC.so"},
      {"libfoo.dll", "libfoo.so"},
      {"/opt/x/lame_enc.dll", "/opt/x/liblame_enc.so"},
      {"liblame_enc.so", "liblame_enc.so"},
  };
  // A .dll suffix in either case becomes .so, and lib is put before the file part but not the
  // folder. The base keeps its case: "LAME_ENC.DLL" gives "libLAME_ENC.so". A name already ending
  // in .so is left alone.
  for (const Case& c : cases) EXPECT_EQ(clsDLL::PlatformLibraryName(c.given), c.file) << c.given;
}

TEST(clsDLL, FindsTheLibraryBesideTheProgramAndCallsItsExports) {
  clsDLL dll;
  dll.IsCDECL(true);
  ASSERT_TRUE(dll.LoadDLL("lame_enc.dll"));
  EXPECT_FALSE(dll.IsCDECL());  // LoadDLL resets it
  // An export that answers without side effects: an unknown handle.
  EXPECT_EQ(dll.CallFunc<decltype(beCloseStream)>("beCloseStream", HBE_STREAM{12345}), BE_ERR_INVALID_HANDLE);
  dll.UnloadDLL();
  EXPECT_FALSE(dll.IsLoaded());
}

TEST(clsDLL, MissingExportRaisesError1WhenCalled) {
  clsDLL dll;
  // This library lacks beWriteVBRHeader, yet it loads and its other exports still answer.
  ASSERT_TRUE(dll.LoadDLL(BinPath("liblame_enc_without_vbr_header.so")));
  EXPECT_EQ(dll.CallFunc<decltype(beCloseStream)>("beCloseStream", HBE_STREAM{1}), BE_ERR_INVALID_HANDLE);
  for (int attempt = 0; attempt < 2; ++attempt) {  // the second from the remembered lookup
    try {
      dll.CallFunc<decltype(beWriteVBRHeader)>("beWriteVBRHeader", "x.mp3");
      ADD_FAILURE() << "no error raised";
    } catch (const OrtavoError& e) {
      EXPECT_EQ(e.Number(), 1);
      EXPECT_EQ(e.Description(), "Export missing!");
    }
  }
  dll.UnloadDLL();
  // Once unloaded, even an export the library has throws.
  EXPECT_THROW(dll.CallFunc<decltype(beCloseStream)>("beCloseStream", HBE_STREAM{1}), OrtavoError);
}

TEST(clsDLL, NeverLoadsFromTheWorkingDirectoryOrARelativePath) {
  TempDir dir;
  std::filesystem::copy_file(BinPath("liblame_enc.so"), dir.File("libortavo_cwd_probe.so"));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  clsDLL dll;
  // All three names would reach the probe copied into the working directory, yet none of them
  // loads.
  EXPECT_FALSE(dll.LoadDLL("ortavo_cwd_probe.dll"));
  EXPECT_FALSE(dll.LoadDLL("./libortavo_cwd_probe.so"));
  EXPECT_FALSE(dll.LoadDLL("libortavo_cwd_probe.so"));
  EXPECT_TRUE(dll.LoadDLL(dir.File("libortavo_cwd_probe.so")));  // an absolute path is taken as given
  std::filesystem::current_path(previous);
  // After the successful load above, this failed load leaves nothing loaded.
  EXPECT_FALSE(dll.LoadDLL("ortavo_no_such_library.dll"));
  EXPECT_FALSE(dll.IsLoaded());
}

}  // namespace
}  // namespace ortavo::platform
