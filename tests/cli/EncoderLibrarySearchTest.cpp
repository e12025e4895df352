#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "TestSupport.h"

// Where ortavo looks for liblame_enc.so: only trusted absolute folders, so a
// library planted where the user's files are is never loaded.
namespace ortavo::test {
namespace {

namespace fs = std::filesystem;

const std::string kOrtavo = BinPath("ortavo");

struct PlantedFolder {
  TempDir dir;
  PlantedFolder() {
    fs::copy_file(ORTAVO_PLANTED_LIBRARY, dir.File("liblame_enc.so"));
    fs::create_directory(dir.File("rel"));
    fs::copy_file(ORTAVO_PLANTED_LIBRARY, dir.File("rel/liblame_enc.so"));
    auto pcm = Sine(1000, 44100, 2, 4410);
    std::vector<uint8_t> bytes(pcm.size() * 2);
    std::memcpy(bytes.data(), pcm.data(), bytes.size());
    WritePcmWav(dir.File("a.wav"), 44100, 2, 16, bytes);
  }
  std::string Marker() const { return dir.File("marker"); }
  bool Loaded() const { return fs::exists(Marker()); }
};

// ortavo run through a symlink beside the planted library, or told by
// `exec -a` that it lives there, still loads its own library and converts.
TEST(EncoderLibrarySearch, ThePlantedLibraryBesideASymlinkOrAFakeArgv0IsNeverLoaded) {
  PlantedFolder planted;
  fs::create_symlink(kOrtavo, planted.dir.File("ortavo"));
  const std::string link = planted.dir.File("ortavo");
  const std::vector<std::vector<std::string>> commands = {
      {"env", "ORTAVO_PLANTED_MARKER=" + planted.Marker(), link, "convert", "-q",
       planted.dir.File("a.wav"), planted.dir.File("out.mp3")},
      {"env", "ORTAVO_PLANTED_MARKER=" + planted.Marker(), "bash", "-c", "exec -a \"$0\" \"$1\" \"${@:2}\"",
       link, kOrtavo, "convert", "-q", planted.dir.File("a.wav"), planted.dir.File("out.mp3")},
  };
  for (const auto& command : commands) {
    CommandResult r = test::Run(command);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(planted.Loaded()) << command[2];
    EXPECT_EQ(test::Run({"ffprobe", "-v", "error", planted.dir.File("out.mp3")}).exitCode, 0);
  }
}

// A copy of ortavo, with the libortavo it finds beside itself, and no encoder
// library there: the working directory and LD_LIBRARY_PATH's empty, "." and
// relative entries are never searched, and the failure names the library and
// the folders looked in.
TEST(EncoderLibrarySearch, WorkingDirectoryAndRelativeLibraryPathsAreNeverSearched) {
  PlantedFolder planted;
  TempDir alone;
  fs::copy_file(kOrtavo, alone.File("ortavo"));
  fs::permissions(alone.File("ortavo"), fs::perms::owner_all);
  fs::copy_file(fs::canonical(BinPath("libortavo.so.0")), alone.File("libortavo.so.0"));
  for (const char* path : {"", ":", ".", "rel", ":/nonexistent"}) {
    SCOPED_TRACE(std::string("LD_LIBRARY_PATH=") + path);
    CommandResult r = test::Run({"env", "-C", planted.dir.path(), std::string("LD_LIBRARY_PATH=") + path,
                           "ORTAVO_PLANTED_MARKER=" + planted.Marker(), alone.File("ortavo"), "convert",
                           "-q", "a.wav", "out.mp3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(planted.Loaded());
    EXPECT_EQ(r.err.rfind("ortavo: error 6: Can't init formats conversion\n"
                          "ortavo: can't load liblame_enc.so (looked in " + alone.path() + ", ",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(fs::exists(planted.dir.File("out.mp3")));
  }
}

}  // namespace
}  // namespace ortavo::test
