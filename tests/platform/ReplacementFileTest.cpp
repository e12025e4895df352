#include "platform/ReplacementFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "TestSupport.h"

namespace ortavo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ReplacementFile, CommitPutsTheTemporaryFileInTheDestinationsPlace) {
  TempDir dir;
  test::WriteFileText(dir.File("song.mp3"), "old");
  ReplacementFile output;
  ASSERT_TRUE(output.Create(dir.File("song.mp3")));
  const std::string name = fs::path(output.TemporaryPath()).filename().string();
  EXPECT_EQ(name.rfind(".song.mp3.ortavo-", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string(".song.mp3.ortavo-").size() + 8);
  EXPECT_EQ(fs::path(output.TemporaryPath()).parent_path(), fs::path(dir.path()));
  test::WriteFileText(output.TemporaryPath(), "new");
  EXPECT_EQ(test::ReadFileBytes(dir.File("song.mp3")).size(), 3u);
  ASSERT_TRUE(output.Commit());
  EXPECT_EQ(test::ReadFileBytes(dir.File("song.mp3")), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"song.mp3"});
}

TEST(ReplacementFile, WithoutCommitTheDestinationStaysAsItWas) {
  TempDir dir;
  test::WriteFileText(dir.File("song.mp3"), "old");
  {
    ReplacementFile output;
    ASSERT_TRUE(output.Create(dir.File("song.mp3")));
    test::WriteFileText(output.TemporaryPath(), "half");
    ReplacementFile moved(std::move(output));  // the new owner removes it
  }
  EXPECT_EQ(test::ReadFileBytes(dir.File("song.mp3")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"song.mp3"});
}

// A name near the 255-byte limit still leaves room for the temporary one's
// prefix and suffix.
TEST(ReplacementFile, LongNamesStillGetATemporaryFile) {
  TempDir dir;
  const std::string name(250, 'n');
  ReplacementFile output;
  ASSERT_TRUE(output.Create(dir.File(name))) << output.Cause();
  ASSERT_TRUE(output.Commit()) << output.Cause();
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{name});
}

TEST(ReplacementFile, DestinationsThatCannotBeReplacedAreNamedWithTheirCause) {
  TempDir dir;
  fs::create_directory(dir.File("folder"));
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  fs::create_symlink("loop-b", dir.File("loop-a"));
  fs::create_symlink("loop-a", dir.File("loop-b"));
  fs::create_symlink("folder", dir.File("link-to-folder"));
  const struct {
    std::string destination;
    std::string cause;
  } cases[] = {
      {dir.File("folder"), dir.File("folder") + " is a directory"},
      {dir.File("folder/"), dir.File("folder/") + " is a directory"},
      {dir.File("link-to-folder"), dir.File("link-to-folder") + " is a directory"},
      {dir.File("fifo"), dir.File("fifo") + " is a FIFO"},
      {"/dev/null", "/dev/null is a device"},
      {dir.File("loop-a"), dir.File("loop-a") + ": Too many levels of symbolic links"},
      {dir.File("missing/x.wav"), "can't create a file in " + dir.File("missing") + ": No such file or directory"},
      {"", "no destination file"},
  };
  for (const auto& c : cases) {
    ReplacementFile output;
    EXPECT_FALSE(output.Create(c.destination)) << c.destination;
    EXPECT_EQ(output.Cause(), c.cause);
    EXPECT_EQ(output.TemporaryPath(), "");
  }
  EXPECT_EQ(ReplacementFile::DestinationProblem(dir.File("fifo")), dir.File("fifo") + " is a FIFO");
  EXPECT_EQ(ReplacementFile::DestinationProblem(dir.File("new.wav")), "");
  EXPECT_EQ(Listing(dir.path()),
            (std::vector<std::string>{"fifo", "folder", "link-to-folder", "loop-a", "loop-b"}));
}

// A symlink is written through: its target, wherever it lies, is replaced,
// and a dangling link's target is created.
TEST(ReplacementFile, SymlinksAreFollowedToTheirTarget) {
  TempDir dir;
  fs::create_directory(dir.File("real"));
  test::WriteFileText(dir.File("real/a.wav"), "old");
  fs::create_symlink("real/a.wav", dir.File("a.wav"));
  fs::create_symlink(dir.File("real/b.wav"), dir.File("b.wav"));
  for (const char* name : {"a.wav", "b.wav"}) {
    ReplacementFile output;
    ASSERT_TRUE(output.Create(dir.File(name)));
    EXPECT_EQ(output.Target(), dir.File(std::string("real/") + name));
    test::WriteFileText(output.TemporaryPath(), "new");
    ASSERT_TRUE(output.Commit());
    EXPECT_TRUE(fs::is_symlink(dir.File(name)));
    EXPECT_EQ(test::ReadFileBytes(dir.File(name)), (std::vector<uint8_t>{'n', 'e', 'w'}));
  }
  EXPECT_EQ(Listing(dir.File("real")), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// Something that took the destination's name during the run is never
// renamed over.
TEST(ReplacementFile, CommitRefusesADestinationThatBecameAFolder) {
  TempDir dir;
  ReplacementFile output;
  ASSERT_TRUE(output.Create(dir.File("out.wav")));
  fs::create_directory(dir.File("out.wav"));
  EXPECT_FALSE(output.Commit());
  EXPECT_EQ(output.Cause(), dir.File("out.wav") + " is a directory");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.wav"});
  EXPECT_TRUE(fs::is_directory(dir.File("out.wav")));
}

}  // namespace
}  // namespace ortavo::platform
