/*
 * Implements the shared test helpers: temporary folders, whole-file I/O, running outside programs
 * with their output captured, and sine and WAV fixtures. Run is the path through which every
 * outside tool is called; it feeds the child /dev/null as input and reads its standard output and
 * error through two pipes until both close, then reaps it. FileSizeLimit changes process-wide
 * state, the soft file-size limit and the SIGXFSZ disposition, until it is destroyed, so nested
 * ones must be destroyed in reverse order.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

// Passed to the child so that it inherits this process's environment, PATH included.
extern char** environ;

namespace ortavo::test {

std::string DataPath(const std::string& name) { return std::string(ORTAVO_TEST_DATA) + "/" + name; }
std::string BinPath(const std::string& name) { return std::string(ORTAVO_BIN_DIR) + "/" + name; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/ortavo-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // mkdtemp fills the six X's in place, so it needs this writable, NUL-terminated copy.
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives the owner back full rights on the folder itself, so remove_all can list and delete it
  // after a test took them away; ec keeps the destructor from throwing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<std::string> AsNobody(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return argv;
}

CommandResult Run(const std::vector<std::string>& argv) {
  CommandResult result;
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps the read ends out of the child; dup2 onto 1 and 2 clears the flag there. On
  // failure exitCode stays -1.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The child reads end of file at once instead of waiting on the test's input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent's write ends must be closed before reading, or the pipes would never report end of
  // file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (rc != 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    // exitCode stays -1, which tells a failed start from any exit status.
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // Both pipes are polled together: draining one before the other could block forever once the
  // child fills the other's buffer.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer has closed may report only POLLHUP; its read then returns 0 and it is
      // dropped.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so this entry is ignored from here on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by signal maps to 128 plus its number, as shells do: SIGKILL (9) gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  // Each quote becomes '\'' (close, escaped quote, reopen): it's gives 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<int16_t> Sine(double frequency, int sampleRate, int channels, int frames,
                          double amplitude) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
  for (int i = 0; i < frames; ++i) {
    double v = amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * i / sampleRate);
    for (int c = 0; c < channels; ++c) pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lrint(v));
  }
  return pcm;
}

std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& pcm) {
  std::vector<uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

void WritePcmWav(const std::string& path, int sampleRate, int channels, int bitsPerSample,
                 const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(44);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto put16 = [&](size_t at, uint16_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  std::memcpy(&out[0], "RIFF", 4);
  // RIFF size counts all after its first 8 bytes: 36 header bytes plus the data.
  put32(4, static_cast<uint32_t>(36 + data.size()));
  std::memcpy(&out[8], "WAVEfmt ", 8);
  put32(16, 16);
  // For 2 channels of 16 bits, 4 bytes a frame; at 44100 Hz the byte rate is 176400.
  const int blockAlign = channels * bitsPerSample / 8;
  put16(20, 1);
  put16(22, static_cast<uint16_t>(channels));
  put32(24, static_cast<uint32_t>(sampleRate));
  put32(28, static_cast<uint32_t>(sampleRate * blockAlign));
  put16(32, static_cast<uint16_t>(blockAlign));
  put16(34, static_cast<uint16_t>(bitsPerSample));
  std::memcpy(&out[36], "data", 4);
  put32(40, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // The pad byte after odd data is left out of both sizes.
  if (data.size() % 2) out.push_back(0);
  WriteFileBytes(path, out);
}

size_t OpenDescriptors() {
  size_t count = 0;
  // The listing's own open descriptor is counted too, so compare counts taken the same way.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  // With SIGXFSZ ignored, a write past the limit fails or falls short instead of ending the
  // process.
  previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  ::getrlimit(RLIMIT_FSIZE, &previous_);
  rlimit limit = previous_;
  // Only the soft limit is lowered, so the destructor can raise it back.
  limit.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &previous_);
  std::signal(SIGXFSZ, previousHandler_);
}

}  // namespace ortavo::test
