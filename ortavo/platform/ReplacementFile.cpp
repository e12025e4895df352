#include "platform/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace ortavo::platform {

namespace {

// The kernel's own limit on symlinks followed in one lookup (ELOOP).
constexpr int kMaxSymlinks = 40;
// Attempts at a fresh temporary name before giving up: a clash is a one in
// 36^8 chance, so running out means something other than bad luck.
constexpr int kMaxNameAttempts = 100;
// Longest part of the destination's name kept in the temporary name, so that
// the prefix and suffix still fit in a 255-byte file name.
constexpr size_t kMaxNameStem = 200;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The file a write to `path` would reach: symlinks followed, the last one
// possibly dangling (its target is then created). Empty, with `cause`, when
// the links go round.
std::string ResolveTarget(const std::string& path, std::string& cause) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (hops == kMaxSymlinks) {
      cause = path + ": " + std::strerror(ELOOP);
      return {};
    }
    std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) {
      cause = "can't follow " + current + ": " + std::strerror(n < 0 ? errno : ENAMETOOLONG);
      return {};
    }
    const std::string target(link.data(), static_cast<size_t>(n));
    current = target[0] == '/' ? target : Join(FolderOf(current), target);
  }
}

// Why the existing file at `target` (shown as `shown`) must not be replaced.
std::string TargetProblem(const std::string& target, const std::string& shown) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    return errno == ENOENT ? std::string() : shown + ": " + std::strerror(errno);
  }
  if (S_ISDIR(st.st_mode)) return shown + " is a directory";
  if (S_ISFIFO(st.st_mode)) return shown + " is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return shown + " is a device";
  if (!S_ISREG(st.st_mode)) return shown + " is not a regular file";
  // The rename would replace a read-only file without asking; writing in
  // place would have been refused, and so is this.
  if (::access(target.c_str(), W_OK) != 0) return "can't write " + shown + ": " + std::strerror(errno);
  return {};
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device device;
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string suffix(8, '0');
  for (char& c : suffix) c = kAlphabet[pick(device)];
  return suffix;
}

}  // namespace

ReplacementFile::~ReplacementFile() { Discard(); }

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : temporary_(std::exchange(other.temporary_, {})),
      target_(std::move(other.target_)),
      cause_(std::move(other.cause_)) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    Discard();
    temporary_ = std::exchange(other.temporary_, {});
    target_ = std::move(other.target_);
    cause_ = std::move(other.cause_);
  }
  return *this;
}

std::string ReplacementFile::DestinationProblem(const std::string& destination) {
  std::string cause;
  const std::string target = ResolveTarget(destination, cause);
  if (target.empty()) return cause;
  return TargetProblem(target, destination);
}

bool ReplacementFile::Create(const std::string& destination) {
  Discard();
  cause_.clear();
  target_.clear();
  if (destination.empty()) {
    cause_ = "no destination file";
    return false;
  }
  const std::string target = ResolveTarget(destination, cause_);
  if (target.empty()) return false;
  cause_ = TargetProblem(target, destination);
  if (!cause_.empty()) return false;
  const std::string name = NameOf(target);
  if (name.empty() || name == "." || name == "..") {
    cause_ = destination + " is a directory";
    return false;
  }
  const std::string folder = FolderOf(target);
  const std::string stem = "." + name.substr(0, kMaxNameStem) + ".ortavo-";
  int error = EEXIST;
  for (int attempt = 0; attempt < kMaxNameAttempts && error == EEXIST; ++attempt) {
    const std::string candidate = Join(folder, stem + RandomSuffix());
    // 0666 before the umask: the mode any new file of the user's gets.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      ::close(fd);
      temporary_ = candidate;
      target_ = target;
      return true;
    }
    error = errno == EINTR ? EEXIST : errno;
  }
  cause_ = "can't create a file in " + folder + ": " + std::strerror(error);
  return false;
}

bool ReplacementFile::Commit() {
  if (temporary_.empty()) return false;
  // Something may have taken the destination's name while the run went on;
  // a folder or a device is never renamed over.
  cause_ = TargetProblem(target_, target_);
  if (cause_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    cause_ = "can't replace " + target_ + ": " + std::strerror(errno);
  }
  if (!cause_.empty()) {
    Discard();
    return false;
  }
  temporary_.clear();
  return true;
}

void ReplacementFile::Discard() {
  if (temporary_.empty()) return;
  ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace ortavo::platform
