#include "platform/ReplacementFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
      // The kernel's own files look regular, but a write to them is a command
      // to the kernel, not data kept.
      {"/proc/self/mem", "/proc/self/mem is a kernel interface (proc), not a regular file"},
      {"/sys/kernel/uevent_seqnum", "/sys/kernel/uevent_seqnum is a kernel interface (sysfs), not a regular file"},
  };
  for (const auto& c : cases) {
    for (const auto fallback : {ReplacementFile::Fallback::None, ReplacementFile::Fallback::InPlace}) {
      ReplacementFile output;
      EXPECT_FALSE(output.Create(c.destination, fallback)) << c.destination;
      EXPECT_EQ(output.Cause(), c.cause);
      EXPECT_EQ(output.TemporaryPath(), "");
    }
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

// The folder moved or deleted during the run: Commit names what became of
// it, and the temporary file goes from the folder it was made in, wherever
// that now is.
TEST(ReplacementFile, FolderMovedOrDeletedDuringTheRunIsNamedAndLeftClean) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "moved");
    TempDir dir;
    fs::create_directory(dir.File("out"));
    ReplacementFile output;
    ASSERT_TRUE(output.Create(dir.File("out/song.mp3")));
    EXPECT_EQ(output.FolderProblem(), "");
    test::WriteFileText(output.TemporaryPath(), "new");
    if (deleted) {
      fs::remove_all(dir.File("out"));
    } else {
      fs::rename(dir.File("out"), dir.File("moved"));
    }
    const std::string cause = "can't write " + dir.File("out/song.mp3") + ": its folder " + dir.File("out") +
                              (deleted ? " was deleted" : " was moved or renamed") + " during the run";
    EXPECT_EQ(output.FolderProblem(), cause);
    EXPECT_FALSE(output.Commit());
    EXPECT_EQ(output.Cause(), cause);
    EXPECT_EQ(Listing(dir.path()), deleted ? std::vector<std::string>{} : std::vector<std::string>{"moved"});
    if (!deleted) {
      EXPECT_EQ(Listing(dir.File("moved")), std::vector<std::string>{});
    }
  }
}


constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A link in a sticky folder anyone may write is followed only when it is the
// caller's or the folder owner's, as the kernel follows links in a path walk
// under fs.protected_symlinks; elsewhere every link is followed.
TEST(ReplacementFile, LinksOfOtherUsersInStickyFoldersAreNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root to make";
  TempDir dir;
  test::WriteFileText(dir.File("secret"), "old");
  const struct {
    const char* folder;
    mode_t mode;
    uid_t folderOwner;
    uid_t linkOwner;
    bool followed;
  } cases[] = {
      {"public", 01777, 0, kNobody, false},    // /tmp: nobody's link, root's folder
      {"own-link", 01777, 0, 0, true},         // the caller's own link
      {"owners-link", 01777, kNobody, kNobody, true},  // the folder owner's link
      {"not-sticky", 0777, 0, kNobody, true},  // no sticky bit: the kernel follows it
      {"not-shared", 01775, 0, kNobody, true},  // sticky, but only a group may write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = dir.File(c.folder);
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, 0), 0);
    const std::string link = folder + "/out.mp3";
    fs::create_symlink(dir.File("secret"), link);
    ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);
    const std::string problem =
        "won't follow " + link + ": a symlink of another user's in a sticky folder anyone may write (as "
        "fs.protected_symlinks)";
    EXPECT_EQ(ReplacementFile::DestinationProblem(link), c.followed ? "" : problem);
    ReplacementFile output;
    EXPECT_EQ(output.Create(link), c.followed);
    if (c.followed) {
      EXPECT_EQ(output.Target(), dir.File("secret"));
    } else {
      EXPECT_EQ(output.Cause(), problem);
      EXPECT_EQ(output.TemporaryPath(), "");
    }
  }
  EXPECT_EQ(test::ReadFileBytes(dir.File("secret")), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// The replaced file keeps the permission bits the user gave the old one (a
// private file stays private); a new file gets 0666 less the umask.
TEST(ReplacementFile, TheReplacedFileKeepsItsModeAndANewFileTheUsual) {
  TempDir dir;
  const mode_t umask = ::umask(022);
  for (const mode_t mode : {0600, 0640, 0664, 0755}) {
    SCOPED_TRACE(mode);
    const std::string path = dir.File("old-" + std::to_string(mode));
    test::WriteFileText(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ReplacementFile output;
    ASSERT_TRUE(output.Create(path)) << output.Cause();
    // While it is written, no one the old file kept out may read it.
    EXPECT_EQ(ModeOf(output.TemporaryPath()) & ~mode & 0077, 0u);
    ASSERT_TRUE(output.Commit()) << output.Cause();
    EXPECT_EQ(ModeOf(path), mode);
  }
  ReplacementFile output;
  ASSERT_TRUE(output.Create(dir.File("new")));
  ASSERT_TRUE(output.Commit());
  EXPECT_EQ(ModeOf(dir.File("new")), 0644u);
  ::umask(umask);
}

// Root converting over a user's file gives it back to its owner.
TEST(ReplacementFile, RootKeepsTheOwnerAndGroupOfTheReplacedFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file away";
  TempDir dir;
  test::WriteFileText(dir.File("theirs.mp3"), "old");
  ASSERT_EQ(::chown(dir.File("theirs.mp3").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(dir.File("theirs.mp3").c_str(), 0600), 0);
  ReplacementFile output;
  ASSERT_TRUE(output.Create(dir.File("theirs.mp3")));
  test::WriteFileText(output.TemporaryPath(), "new");
  ASSERT_TRUE(output.Commit()) << output.Cause();
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("theirs.mp3").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::ReadFileBytes(dir.File("theirs.mp3")), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// Keeping an existing file holds until the rename: a file that appeared at
// the name during the run survives it, and the temporary file goes.
TEST(ReplacementFile, KeepingAnExistingFileHoldsUntilTheRename) {
  TempDir dir;
  ReplacementFile first;
  ASSERT_TRUE(first.Create(dir.File("out.wav")));
  ReplacementFile second;
  ASSERT_TRUE(second.Create(dir.File("out.wav")));
  test::WriteFileText(first.TemporaryPath(), "first");
  test::WriteFileText(second.TemporaryPath(), "second");
  ASSERT_TRUE(first.Commit(ReplacementFile::Existing::Keep)) << first.Cause();
  EXPECT_FALSE(second.Commit(ReplacementFile::Existing::Keep));
  EXPECT_EQ(second.Cause(), dir.File("out.wav") + " exists; not overwritten");
  EXPECT_EQ(test::ReadFileBytes(dir.File("out.wav")), (std::vector<uint8_t>{'f', 'i', 'r', 's', 't'}));
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"out.wav"});
}

// A temporary name that another file took over during the run is not put in
// the destination's place.
TEST(ReplacementFile, CommitRefusesATemporaryFileSwappedForAnother) {
  TempDir dir;
  test::WriteFileText(dir.File("out.wav"), "old");
  ReplacementFile output;
  ASSERT_TRUE(output.Create(dir.File("out.wav")));
  const std::string temporary = output.TemporaryPath();
  fs::remove(temporary);
  test::WriteFileText(temporary, "planted");
  EXPECT_FALSE(output.Commit());
  EXPECT_EQ(output.Cause(), temporary + " was replaced during the run");
  EXPECT_EQ(test::ReadFileBytes(dir.File("out.wav")), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

// /dev/stdout into a pipe leads to no file by name; it is named for what it is.
TEST(ReplacementFile, APipeReachedThroughProcIsNamedAsAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
  EXPECT_EQ(ReplacementFile::DestinationProblem(path), path + " is a pipe");
  ReplacementFile output;
  EXPECT_FALSE(output.Create(path));
  EXPECT_EQ(output.Cause(), path + " is a pipe");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace ortavo::platform
