#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "JsonLines.h"
#include "TestSupport.h"

namespace ortavo::test {
namespace {

namespace fs = std::filesystem;

const std::string kOrtavo = BinPath("ortavo");

CommandResult Ortavo(std::vector<std::string> args) {
  args.insert(args.begin(), kOrtavo);
  return test::Run(args);
}

void WriteSine(const std::string& path, int seconds) {
  WritePcmWav(path, 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 44100 * seconds)));
}

// Every file below a folder with its bytes, by path relative to it.
std::map<std::string, std::vector<uint8_t>> Tree(const std::string& folder) {
  std::map<std::string, std::vector<uint8_t>> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      tree[fs::relative(entry.path(), folder).string()] = ReadFileBytes(entry.path().string());
    }
  }
  return tree;
}

// Names, sizes and times: what a run that changes nothing leaves as it was.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> Listing(const std::string& folder) {
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> listing;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const uintmax_t size = entry.is_regular_file() ? entry.file_size() : 0;
    listing[fs::relative(entry.path(), folder).string()] = {size, entry.last_write_time()};
  }
  return listing;
}

// Runs the command `argv`, sends it `signal` once `ready()` holds (or after
// 20 s), and returns its wait status; -1 when it did not start.
template <typename Ready>
int SignalledRun(std::vector<std::string> argv, Ready ready, int signal) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  for (int i = 0; i < 4000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// Runs `ortavo ARGS` and interrupts it as Ctrl-C would once `ready()` holds.
template <typename Ready>
int InterruptedRun(std::vector<std::string> argv, Ready ready) {
  argv.insert(argv.begin(), kOrtavo);
  return SignalledRun(std::move(argv), ready, SIGINT);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(BatchCommand, InterruptedRunResumedWithSkipExistingEqualsAWholeRun) {
  TempDir src, whole, resumed;
  const std::vector<std::string> names = {"a/01.wav", "a/02.wav", "a/03.wav", "b/04.wav",
                                          "b/05.wav", "b/06.wav", "b/07.wav", "b/08.wav"};
  fs::create_directories(src.File("a"));
  fs::create_directories(src.File("b"));
  for (const std::string& name : names) WriteSine(src.File(name), 10);
  CommandResult first = Ortavo({"batch", "-q", "-j", "1", "--to", "mp3", src.path(), whole.path()});
  ASSERT_EQ(first.exitCode, 0) << first.err;

  // Interrupt as Ctrl-C would once the third file is being written.
  const int status = InterruptedRun({"batch", "-q", "-j", "1", "--to", "mp3", src.path(), resumed.path()},
                                    [&] { return fs::exists(resumed.File("a/03.mp3")); });
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);

  std::set<std::string> present, missing;
  for (const std::string& name : names) {
    const std::string out = fs::path(name).replace_extension(".mp3").string();
    (fs::exists(resumed.File(out)) ? present : missing).insert(src.File(name));
  }
  EXPECT_GE(present.size(), 2u);
  ASSERT_FALSE(missing.empty()) << "the run ended before the interrupt";

  CommandResult again = Ortavo({"batch", "-q", "-j", "1", "--skip-existing", "--json", "--to", "mp3",
                                src.path(), resumed.path()});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  std::set<std::string> converted, skipped;
  for (const nlohmann::json& line : JsonLines(again.out)) {
    if (line.contains("summary")) continue;
    (line["status"] == "converted" ? converted : skipped).insert(line["source"].get<std::string>());
  }
  EXPECT_EQ(converted, missing);
  EXPECT_EQ(skipped, present);
  EXPECT_NE(again.err.find(std::to_string(missing.size()) + " converted, 0 failed, " +
                           std::to_string(present.size()) + " skipped"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(Tree(resumed.path()), Tree(whole.path()));
}

TEST(BatchCommand, SkipExistingConvertsOnlyASourceNewerThanItsDestination) {
  TempDir src, dst;
  WriteSine(src.File("old.wav"), 1);
  WriteSine(src.File("new.wav"), 1);
  WriteSine(src.File("same.wav"), 1);
  ASSERT_EQ(Ortavo({"batch", "-q", "--to", "mp3", src.path(), dst.path()}).exitCode, 0);
  const auto later = fs::last_write_time(dst.File("new.mp3")) + std::chrono::seconds(5);
  fs::last_write_time(src.File("new.wav"), later);
  // Equal times count as finished, as make counts them.
  fs::last_write_time(src.File("same.wav"), fs::last_write_time(dst.File("same.mp3")));
  CommandResult r = Ortavo({"batch", "-q", "--skip-existing", "--json", "--to", "mp3", src.path(), dst.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> statuses;
  for (const nlohmann::json& line : JsonLines(r.out)) {
    if (!line.contains("summary")) statuses[line["source"]] = line["status"];
  }
  const std::map<std::string, std::string> expected = {{src.File("new.wav"), "converted"},
                                                       {src.File("old.wav"), "skipped"},
                                                       {src.File("same.wav"), "skipped"}};
  EXPECT_EQ(statuses, expected);
}

// With --keep-times each output is dated as its source, to the nanosecond,
// so that a batch resumed with --skip-existing skips every file the first
// one finished; without it, each is dated when it was written.
TEST(BatchCommand, KeepTimesDatesEachOutputAsItsSourceAndAResumedBatchSkipsThem) {
  TempDir src;
  const std::vector<std::string> names = {"a.wav", "b/c.wav", "b/d.wav"};
  fs::create_directories(src.File("b"));
  for (size_t i = 0; i < names.size(); ++i) {
    WriteSine(src.File(names[i]), 1);
    const struct timespec times[2] = {{1000000000 + static_cast<time_t>(i), 123456789},
                                      {1200000000 + static_cast<time_t>(i), 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.File(names[i]).c_str(), times, 0), 0);
  }
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "--keep-times" : "without");
    TempDir dst;
    std::vector<std::string> args = {"batch", "-q", "--to", "mp3", src.path(), dst.path()};
    if (keep) args.insert(args.begin() + 1, "--keep-times");
    const CommandResult first = Ortavo(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
    for (size_t i = 0; i < names.size(); ++i) {
      struct stat out {};
      ASSERT_EQ(::stat(dst.File(fs::path(names[i]).replace_extension(".mp3").string()).c_str(), &out), 0);
      const std::pair<time_t, long> modified = {out.st_mtim.tv_sec, out.st_mtim.tv_nsec};
      if (keep) {
        EXPECT_EQ(modified, std::make_pair(1200000000 + static_cast<time_t>(i), 987654321L)) << names[i];
        EXPECT_EQ(std::make_pair(out.st_atim.tv_sec, out.st_atim.tv_nsec),
                  std::make_pair(1000000000 + static_cast<time_t>(i), 123456789L))
            << names[i];
      } else {
        EXPECT_GT(modified.first, 1200000000 + 1000) << names[i];
      }
    }
    if (!keep) continue;
    args.insert(args.begin() + 1, {"--skip-existing", "--json"});
    const CommandResult again = Ortavo(args);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const std::vector<nlohmann::json> lines = JsonLines(again.out);
    ASSERT_EQ(lines.size(), names.size() + 1) << again.out;
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(lines[i]["status"], "skipped") << lines[i];
    EXPECT_EQ(lines.back()["summary"]["skipped"], names.size());
  }
}

TEST(BatchCommand, JsonGivesTheBytesOfNamesThatAreNotUtf8) {
  TempDir src, dst;
  WriteSine(src.File("a\xff.wav"), 1);
  WriteSine(src.File("ok.wav"), 1);
  for (const char* mode : {"--dry-run", "-q"}) {
    SCOPED_TRACE(mode);
    CommandResult r = Ortavo({"batch", mode, "--json", "--to", "mp3", src.path(), dst.path()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<nlohmann::json> lines;
    for (const nlohmann::json& line : JsonLines(r.out))
      if (!line.contains("summary")) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const size_t odd = lines[0]["source"] == src.File("ok.wav") ? 1 : 0;
    EXPECT_EQ(lines[odd]["source_bytes"], Base64OfName(src.File("a\xff.wav")));
    EXPECT_EQ(lines[odd]["destination_bytes"], Base64OfName(dst.File("a\xff.mp3")));
    EXPECT_EQ(lines[1 - odd]["source"], src.File("ok.wav"));
    EXPECT_FALSE(lines[1 - odd].contains("source_bytes"));
    EXPECT_FALSE(lines[1 - odd].contains("destination_bytes"));
  }
}

TEST(BatchCommand, DryRunListsEveryFileAndChangesNothing) {
  TempDir src, dst;
  fs::create_directories(src.File("album"));
  WriteSine(src.File("album/done.wav"), 1);
  WriteSine(src.File("album/song.wav"), 1);
  ASSERT_EQ(Ortavo({"batch", "-q", "--to", "mp3", src.path(), dst.path()}).exitCode, 0);
  fs::remove(dst.File("album/song.mp3"));
  WriteSine(src.File("album/twin.wav"), 1);
  WriteFileBytes(src.File("album/twin.mp3"), ReadFileBytes(dst.File("album/done.mp3")));
  const auto srcBefore = Listing(src.path());
  const auto dstBefore = Listing(dst.path());

  CommandResult r = Ortavo({"batch", "--dry-run", "--skip-existing", "--to", "mp3", src.path(), dst.path()});
  EXPECT_EQ(r.exitCode, 1) << r.err;  // a real run would refuse a file
  EXPECT_EQ(r.out, "skip    " + src.File("album/done.wav") + " -> " + dst.File("album/done.mp3") + "\n" +
                       "convert " + src.File("album/song.wav") + " -> " + dst.File("album/song.mp3") + "\n" +
                       "convert " + src.File("album/twin.mp3") + " -> " + dst.File("album/twin.mp3") + "\n" +
                       "refuse  " + src.File("album/twin.wav") + ": same destination as " +
                       src.File("album/twin.mp3") + "\n");
  EXPECT_EQ(r.err, "ortavo: dry run: 2 to convert, 1 to skip, 1 refused\n");
  EXPECT_EQ(Listing(src.path()), srcBefore);
  EXPECT_EQ(Listing(dst.path()), dstBefore);

  // Into a folder that does not exist yet: nothing is created.
  CommandResult json = Ortavo({"batch", "--dry-run", "--json", "--to", "wav", src.path(), dst.File("new")});
  EXPECT_FALSE(fs::exists(dst.File("new")));
  const std::vector<nlohmann::json> lines = JsonLines(json.out);
  ASSERT_EQ(lines.size(), 4u) << json.out;
  EXPECT_EQ(lines[0]["status"], "convert");
  EXPECT_EQ(lines[0]["destination"], dst.File("new/album/done.wav"));
}

// Locks `dst` so that it takes no new file while its file `name` may be
// written, and gives the command that meets it as such: root writes in every
// folder, so under root the command runs as nobody.
std::vector<std::string> CommandBeforeALockedFolder(const TempDir& src, const TempDir& dst, const std::string& name) {
  std::vector<std::string> command = {kOrtavo};
  if (::geteuid() == 0) {
    command = test::AsNobody({kOrtavo});
    ::chmod(src.path().c_str(), 0755);
  }
  ::chmod(dst.File(name).c_str(), 0666);
  ::chmod(dst.path().c_str(), 0555);
  return command;
}

// A destination folder that takes no new file, over a file that may be
// written: the dry run says what the run does, with --in-place-fallback and
// without, in the run's own words.
TEST(BatchCommand, DryRunAnswersAsTheRunDoesInAFolderThatTakesNoNewFile) {
  TempDir src, dst;
  WriteSine(src.File("a.wav"), 1);
  WriteFileBytes(dst.File("a.mp3"), std::vector<uint8_t>(100, 0x55));
  const std::vector<std::string> command = CommandBeforeALockedFolder(src, dst, "a.mp3");
  const auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(src.path());
    argv.push_back(dst.path());
    return test::Run(argv);
  };
  const CommandResult refused = run({"batch", "--dry-run", "--to", "mp3"});
  const CommandResult listed = run({"batch", "--dry-run", "--in-place-fallback", "--to", "mp3"});
  const CommandResult converted = run({"batch", "-q", "--in-place-fallback", "--to", "mp3"});
  ::chmod(dst.path().c_str(), 0755);

  EXPECT_EQ(refused.exitCode, 1) << refused.err;
  EXPECT_NE(refused.out.find("refuse  " + src.File("a.wav") + ": Can't replace " + dst.File("a.mp3") +
                             ": its folder takes no new file"),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.out, "convert " + src.File("a.wav") + " -> " + dst.File("a.mp3") + "\n");
  EXPECT_EQ(converted.exitCode, 0) << converted.err;
  EXPECT_GT(fs::file_size(dst.File("a.mp3")), 100u);
}

// A file written in place is marked unfinished before its first byte, so
// that a batch killed outright leaves it for --skip-existing to convert
// again, not to count as done. A two-minute source on one encoding thread
// takes about a second: long enough to be killed in the act.
TEST(BatchCommand, FileWrittenInPlaceByAKilledBatchIsConvertedAgain) {
  TempDir src, dst;
  WriteSine(src.File("long.wav"), 120);
  WriteFileBytes(dst.File("long.mp3"), std::vector<uint8_t>(100, 0x55));
  const std::vector<std::string> command = CommandBeforeALockedFolder(src, dst, "long.mp3");
  const auto batch = [&](std::vector<std::string> options) {
    std::vector<std::string> argv = command;
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"--in-place-fallback", "--to", "mp3", src.path(), dst.path()});
    return argv;
  };
  const int status = SignalledRun(batch({"batch", "-q", "-j", "1"}), [&] {
    std::error_code ec;
    return fs::file_size(dst.File("long.mp3"), ec) > 100000 && !ec;
  }, SIGKILL);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before the kill";
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  const uintmax_t cut = fs::file_size(dst.File("long.mp3"));

  const CommandResult again = test::Run(batch({"batch", "-q", "-j", "1", "--skip-existing", "--json"}));
  ::chmod(dst.path().c_str(), 0755);
  EXPECT_EQ(again.exitCode, 0) << again.err;
  const std::vector<nlohmann::json> lines = JsonLines(again.out);
  ASSERT_EQ(lines.size(), 2u) << again.out;
  EXPECT_EQ(lines[0]["status"], "converted");
  EXPECT_EQ(lines[1]["summary"]["skipped"], 0);
  EXPECT_GT(fs::file_size(dst.File("long.mp3")), cut);
  // Finished, it is dated as any new file is, and a third run skips it.
  const CommandResult third = test::Run(batch({"batch", "-q", "--skip-existing", "--json"}));
  EXPECT_EQ(JsonLines(third.out).at(0)["status"], "skipped") << third.out;
}

// A destination dated at the epoch is what a batch that wrote in place and
// did not finish leaves: it is converted again, even from a source dated at
// the epoch as well (unpacked from an archive that kept no times).
TEST(BatchCommand, SkipExistingConvertsADestinationDatedAtTheEpoch) {
  TempDir src, dst;
  WriteSine(src.File("a.wav"), 1);
  ASSERT_EQ(Ortavo({"batch", "-q", "--to", "mp3", src.path(), dst.path()}).exitCode, 0);
  const struct timespec epoch[2] = {{0, 0}, {0, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.File("a.wav").c_str(), epoch, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, dst.File("a.mp3").c_str(), epoch, 0), 0);
  CommandResult r = Ortavo({"batch", "-q", "--skip-existing", "--json", "--to", "mp3", src.path(), dst.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(JsonLines(r.out).at(0)["status"], "converted") << r.out;
}

// A linked file converts to its place in the tree, not next to the file it
// points to; a destination folder that is a link into the source tree still
// cannot write over a source.
TEST(BatchCommand, LinksKeepEveryOutputInTheDestinationTree) {
  TempDir elsewhere, src, dst;
  WriteSine(elsewhere.File("a.wav"), 1);
  fs::create_directories(src.File("sub"));
  fs::create_symlink(elsewhere.File("a.wav"), src.File("sub/link.wav"));
  WriteSine(src.File("song.wav"), 1);
  ASSERT_EQ(Ortavo({"batch", "-q", "--to", "mp3", src.path(), dst.path()}).exitCode, 0);
  fs::copy_file(dst.File("song.mp3"), src.File("song.mp3"));
  fs::create_symlink(src.path(), dst.File("mirror"));
  fs::create_directories(src.File("mirror"));
  WriteSine(src.File("mirror/song.wav"), 1);
  const auto elsewhereBefore = Listing(elsewhere.path());
  const auto sourceBefore = ReadFileBytes(src.File("song.mp3"));

  CommandResult r = Ortavo({"batch", "--dry-run", "--to", "mp3", src.path(), dst.path()});
  EXPECT_EQ(r.out, "refuse  " + src.File("mirror/song.wav") + ": would overwrite " + src.File("song.mp3") + "\n" +
                       "convert " + src.File("song.mp3") + " -> " + dst.File("song.mp3") + "\n" +
                       "refuse  " + src.File("song.wav") + ": same destination as " + src.File("song.mp3") +
                       "\n" + "convert " + src.File("sub/link.wav") + " -> " + dst.File("sub/link.mp3") + "\n");
  r = Ortavo({"batch", "-q", "--to", "mp3", src.path(), dst.path()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_GT(fs::file_size(dst.File("sub/link.mp3")), 1000u);
  EXPECT_EQ(Listing(elsewhere.path()), elsewhereBefore);
  EXPECT_EQ(ReadFileBytes(src.File("song.mp3")), sourceBefore);
}

// A destination that is a link out of the destination tree is refused, and
// what it points at stays as it was.
TEST(BatchCommand, DestinationLinkOutOfTheTreeIsRefused) {
  TempDir elsewhere, src, dst;
  WriteSine(src.File("a.wav"), 1);
  WriteSine(src.File("b.wav"), 1);
  WriteFileText(elsewhere.File("victim"), "old");
  fs::create_symlink(elsewhere.File("victim"), dst.File("a.mp3"));
  CommandResult r = Ortavo({"batch", "-q", "--to", "mp3", src.path(), dst.path()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find(dst.File("a.mp3") + " leads outside " + dst.path() + " (to " + elsewhere.File("victim") +
                       ")"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFileBytes(elsewhere.File("victim")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_GT(fs::file_size(dst.File("b.mp3")), 1000u);
}

// Files whose names start like a conversion's temporary file.
std::vector<std::string> TemporaryFiles(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(".ortavo-") != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// Ctrl-C during a second run over a finished tree: the job in hand drops
// what it wrote, and every output of the first run stays byte for byte.
TEST(BatchCommand, InterruptedRunOverAFinishedTreeKeepsEveryOldOutput) {
  TempDir src, dst;
  for (const char* name : {"1.wav", "2.wav", "3.wav"}) WriteSine(src.File(name), 10);
  ASSERT_EQ(Ortavo({"batch", "-q", "-j", "1", "--to", "mp3", src.path(), dst.path()}).exitCode, 0);
  const auto before = Tree(dst.path());
  ASSERT_EQ(before.size(), 3u);

  // Another bit rate, so that any output replaced would differ; interrupted
  // once the job in hand has written part of its file.
  const int status = InterruptedRun(
      {"batch", "-q", "-j", "1", "--bitrate", "64", "--to", "mp3", src.path(), dst.path()}, [&] {
        const auto temporary = TemporaryFiles(dst.path());
        std::error_code ec;
        return !temporary.empty() && fs::file_size(temporary[0], ec) > 20000 && !ec;
      });
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(Tree(dst.path()), before);
}

// A reader that goes away (| head -c 1) stops the batch as Ctrl-C does: the
// summary still comes, and no temporary file stays behind.
TEST(BatchCommand, ClosedPipeStopsTheBatchLeavingNoTemporaryFile) {
  TempDir src, dst;
  for (int i = 0; i < 6; ++i) WriteSine(src.File(std::to_string(i) + ".wav"), 3);
  CommandResult r = test::Run({"bash", "-c",
                               ShellQuote(kOrtavo) + " batch -q -j 2 --json --to mp3 " + ShellQuote(src.path()) +
                                   " " + ShellQuote(dst.path()) + " | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}"});
  EXPECT_EQ(r.exitCode, 128 + SIGPIPE) << r.err;
  EXPECT_NE(r.err.find(" interrupted\n"), std::string::npos) << r.err;
  EXPECT_EQ(TemporaryFiles(dst.path()), std::vector<std::string>{});
}

TEST(BatchCommand, JsonGivesOneObjectPerFileAndASummary) {
  TempDir src, dst;
  WriteSine(src.File("one.wav"), 1);
  WriteSine(src.File("two.wav"), 1);
  WriteFileText(src.File("broken.mp3"), "not audio");
  CommandResult r = Ortavo({"batch", "-q", "-j", "2", "--json", "--to", "mp3", src.path(), dst.path()});
  EXPECT_EQ(r.exitCode, 1);
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  std::map<std::string, nlohmann::json> files;
  for (size_t i = 0; i < 3; ++i) files[fs::path(lines[i]["source"].get<std::string>()).filename()] = lines[i];
  ASSERT_EQ(files.size(), 3u);
  for (const char* name : {"one", "two"}) {
    const nlohmann::json& j = files[std::string(name) + ".wav"];
    EXPECT_EQ(j["destination"], dst.File(std::string(name) + ".mp3"));
    EXPECT_EQ(j["status"], "converted");
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_GT(j["seconds"].get<double>(), 0.0);
  }
  const nlohmann::json& broken = files["broken.mp3"];
  EXPECT_EQ(broken["status"], "failed");
  EXPECT_EQ(broken["error"]["number"], 1);
  EXPECT_EQ(broken["error"]["text"], "Can't open source file");
  const nlohmann::json expected = {
      {"converted", 2}, {"with_damage", 0}, {"failed", 1}, {"skipped", 0}, {"interrupted", 0},
      {"folders_not_read", 0}};
  nlohmann::json summary = lines[3]["summary"];
  EXPECT_GE(summary["seconds"].get<double>(), 0.0);
  summary.erase("seconds");
  EXPECT_EQ(summary, expected);
  // The failure is on standard error too, once; no progress off a terminal.
  EXPECT_EQ(r.err, "ortavo: " + src.File("broken.mp3") + ": error 1: Can't open source file\n" +
                       "ortavo: 2 converted, 1 failed\n");
}

// Files converted past damage count as converted, and apart in the summary;
// each says on standard error and in its JSON object what was skipped.
TEST(BatchCommand, DamagedFilesAreConvertedAndCountedWithDamage) {
  TempDir src, dst;
  for (const char* name : {"original.mp3", "zeroed_stretch.mp3", "random_stretch.mp3"}) {
    fs::copy_file(DataPath(std::string("mp3/damaged/") + name), src.File(name));
  }
  CommandResult r = Ortavo({"batch", "-q", "-j", "1", "--json", "--to", "wav", src.path(), dst.path()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  std::map<std::string, nlohmann::json> files;
  for (size_t i = 0; i < 3; ++i) files[fs::path(lines[i]["source"].get<std::string>()).filename()] = lines[i];
  EXPECT_EQ(files["original.mp3"]["damaged_bytes"], 0);
  EXPECT_TRUE(files["original.mp3"]["first_damage_ms"].is_null());
  EXPECT_EQ(files["zeroed_stretch.mp3"]["damaged_bytes"], 1045);
  EXPECT_EQ(files["zeroed_stretch.mp3"]["first_damage_ms"], 1464);
  EXPECT_EQ(files["random_stretch.mp3"]["damaged_bytes"], 418);
  for (const auto& [name, j] : files) EXPECT_EQ(j["status"], "converted") << name;
  EXPECT_EQ(lines[3]["summary"]["converted"], 3);
  EXPECT_EQ(lines[3]["summary"]["with_damage"], 2);
  EXPECT_EQ(r.err,
            "ortavo: warning: " + src.File("random_stretch.mp3") + ": 418 damaged bytes skipped (first at 0:01.4)\n" +
                "ortavo: warning: " + src.File("zeroed_stretch.mp3") +
                ": 1,045 damaged bytes skipped (first at 0:01.4)\n" + "ortavo: 3 converted, 2 with damage, 0 failed\n");
}

// Runs ortavo on a pseudo-terminal and returns all it drew there.
std::string RunOnTerminal(const std::vector<std::string>& args, int& exitCode) {
  std::vector<std::string> argv = {kOrtavo};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& a : argv) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execv(kOrtavo.c_str(), cargs.data());
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the program has ended
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

TEST(BatchCommand, ProgressLineOnATerminalReachesTheEndAndNamesEachFailureOnce) {
  TempDir src, dst;
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) WriteSine(src.File(name), 3);
  WriteFileText(src.File("bad1.mp3"), "not audio");
  WriteFileText(src.File("bad2.wav"), "not audio either");
  int exitCode = 0;
  const std::string screen =
      RunOnTerminal({"batch", "-j", "2", "--to", "mp3", src.path(), dst.path()}, exitCode);
  EXPECT_EQ(exitCode, 1) << screen;
  EXPECT_EQ(Count(screen, "bad1.mp3"), 1u) << screen;
  EXPECT_EQ(Count(screen, "bad2.wav"), 1u) << screen;
  EXPECT_NE(screen.find("ortavo: " + src.File("bad1.mp3") + ": error 1: Can't open source file"),
            std::string::npos)
      << screen;
  // The last drawing of the line, just before the summary.
  const size_t summary = screen.find("ortavo: 4 converted, 2 failed");
  ASSERT_NE(summary, std::string::npos) << screen;
  const size_t lastDraw = screen.rfind("\r\033[K", summary);
  ASSERT_NE(lastDraw, std::string::npos) << screen;
  const std::string line = screen.substr(lastDraw + 4, summary - lastDraw - 4);
  EXPECT_EQ(line.find("6/6 files  100%"), 0u) << line;
  EXPECT_NE(line.find(" elapsed "), std::string::npos) << line;
  EXPECT_NE(line.find("x  ETA 0:00"), std::string::npos) << line;

  // -q draws nothing but the failures and the summary.
  fs::remove_all(dst.path());
  const std::string quiet =
      RunOnTerminal({"batch", "-q", "-j", "2", "--to", "mp3", src.path(), dst.path()}, exitCode);
  EXPECT_EQ(quiet.find(" files "), std::string::npos) << quiet;
  EXPECT_EQ(Count(quiet, "bad1.mp3"), 1u) << quiet;
}

TEST(BatchCommand, BatchConvertsATreeAndGoesOnPastABadFile) {
  TempDir src, dst;
  std::filesystem::create_directories(src.File("album/disc2"));
  for (const char* name : {"one.wav", "album/two.wav", "album/disc2/three.WAV"}) {
    WritePcmWav(src.File(name), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 8820)));
  }
  WriteFileText(src.File("album/broken.mp3"), "not audio");
  WriteFileText(src.File("notes.txt"), "ignored");
  CommandResult r = Ortavo({"batch", "-q", "-j", "2", "--to", "mp3", src.path(), dst.path()});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("3 converted, 1 failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.mp3"), std::string::npos) << r.err;
  for (const char* name : {"one.mp3", "album/two.mp3", "album/disc2/three.mp3"}) {
    EXPECT_EQ(test::Run({"ffprobe", "-v", "error", dst.File(name)}).exitCode, 0) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dst.File("notes.mp3")));
}

// Four workers, each with a control of its own, set streams up while the
// others encode; every file comes out as one worker makes it, both ways.
TEST(BatchCommand, BatchOnFourWorkersMakesTheFilesOfOne) {
  TempDir src, one, four, back1, back4;
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) {
    names.push_back("f" + std::to_string(i));
    const int rate = i % 2 ? 22050 : 44100;
    WritePcmWav(src.File(names.back() + ".wav"), rate, 1 + i % 2, 16,
                PcmBytes(Sine(300 + 50 * i, rate, 1 + i % 2, rate / 2)));
  }
  ASSERT_EQ(Ortavo({"batch", "-q", "-j", "1", "--to", "mp3", src.path(), one.path()}).exitCode, 0);
  CommandResult r = Ortavo({"batch", "-q", "-j", "4", "--to", "mp3", src.path(), four.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(Ortavo({"batch", "-q", "-j", "1", "--to", "wav", one.path(), back1.path()}).exitCode, 0);
  r = Ortavo({"batch", "-q", "-j", "4", "--to", "wav", one.path(), back4.path()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (const std::string& name : names) {
    const std::vector<uint8_t> mp3 = ReadFileBytes(one.File(name + ".mp3"));
    ASSERT_GT(mp3.size(), 1000u) << name;
    EXPECT_TRUE(ReadFileBytes(four.File(name + ".mp3")) == mp3) << name;
    const std::vector<uint8_t> wav = ReadFileBytes(back1.File(name + ".wav"));
    ASSERT_GT(wav.size(), 1000u) << name;
    EXPECT_TRUE(ReadFileBytes(back4.File(name + ".wav")) == wav) << name;
  }
}

// A folder batch cannot read is named, the rest still converts, and the run
// does not pass for a success.
TEST(BatchCommand, BatchReportsAFolderItCannotRead) {
  TempDir src, dst;
  // Root reads every folder: the command then runs as nobody, who may read
  // and write these two folders but not the locked one.
  std::vector<std::string> command = {kOrtavo};
  if (::geteuid() == 0) {
    command = test::AsNobody({kOrtavo});
    ::chmod(src.path().c_str(), 0755);
    ::chmod(dst.path().c_str(), 0777);
  }
  std::filesystem::create_directories(src.File("open"));
  std::filesystem::create_directories(src.File("locked\x1b[2J"));
  WritePcmWav(src.File("open/a.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  WritePcmWav(src.File("locked\x1b[2J/b.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  ::chmod(src.File("locked\x1b[2J").c_str(), 0);
  for (const char* arg : {"batch", "-q", "--to", "mp3"}) command.push_back(arg);
  command.push_back(src.path());
  command.push_back(dst.path());
  CommandResult r = test::Run(command);
  ::chmod(src.File("locked\x1b[2J").c_str(), 0700);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  // The name is shown, its escape sequence as text rather than obeyed.
  EXPECT_NE(r.err.find("ortavo: error 1: Can't read " + src.File("locked\\x1b[2J") + ": Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_NE(r.err.find("1 converted, 0 failed, 1 folders not read"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dst.File("open/a.mp3")));
}

TEST(BatchCommand, BatchIntoTheSourceTreeConvertsWithoutEmptyingASource) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("music/wav"));
  WritePcmWav(dir.File("music/wav/a.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  WritePcmWav(dir.File("music/wav/b.wav"), 44100, 2, 16, PcmBytes(Sine(440, 44100, 2, 4410)));
  // A destination that holds the source tree still converts everything.
  CommandResult up = Ortavo({"batch", "-q", "--to", "mp3", dir.File("music/wav"), dir.File("music")});
  EXPECT_EQ(up.exitCode, 0) << up.err;
  EXPECT_NE(up.err.find("2 converted, 0 failed"), std::string::npos) << up.err;
  EXPECT_TRUE(std::filesystem::exists(dir.File("music/a.mp3")));
  // Converting a tree into itself: b.mp3 would be written over by b.wav's
  // output while being a source of its own.
  WriteFileBytes(dir.File("music/wav/b.mp3"), ReadFileBytes(dir.File("music/a.mp3")));
  const auto before = ReadFileBytes(dir.File("music/wav/b.mp3"));
  CommandResult same = Ortavo({"batch", "-q", "--to", "mp3", dir.File("music/wav"), dir.File("music/wav")});
  EXPECT_EQ(same.exitCode, 1) << same.err;
  EXPECT_EQ(ReadFileBytes(dir.File("music/wav/b.mp3")), before);
}

}  // namespace
}  // namespace ortavo::test
