#include "platform/ReplacementFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// fs.protected_symlinks, as the kernel applies it to every path walk: a link
// in a sticky folder that anyone may write is followed only when it belongs
// to the caller or to the folder's owner. Anyone can plant a link there, and
// the rename that replaces its target is no path walk the kernel would stop.
std::string PlantedLinkProblem(const std::string& link, const struct stat& linkStat) {
  struct stat folder {};
  if (::stat(FolderOf(link).c_str(), &folder) != 0) {
    return "can't follow " + link + ": " + std::strerror(errno);
  }
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & kShared) != kShared) return {};
  if (linkStat.st_uid == ::geteuid() || linkStat.st_uid == folder.st_uid) return {};
  return "won't follow " + link +
         ": a symlink of another user's in a sticky folder anyone may write (as fs.protected_symlinks)";
}

// The file a write to `path` would reach: symlinks followed, the last one
// possibly dangling (its target is then created). Empty, with `cause`, when
// the links go round or one of them may not be followed.
std::string ResolveTarget(const std::string& path, std::string& cause) {
  std::string current = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (hops == kMaxSymlinks) {
      cause = path + ": " + std::strerror(ELOOP);
      return {};
    }
    cause = PlantedLinkProblem(current, st);
    if (!cause.empty()) return {};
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
  if (const std::string kernel = KernelFileSystemOf(target); !kernel.empty()) {
    return shown + " is a kernel interface (" + kernel + "), not a regular file";
  }
  // The rename would replace a read-only file without asking; writing in
  // place would have been refused, and so is this.
  if (::access(target.c_str(), W_OK) != 0) return "can't write " + shown + ": " + std::strerror(errno);
  return {};
}

// /dev/stdout and /proc/self/fd/N lead to a pipe or a socket through a link
// whose text ("pipe:[1234]") names no file: what the destination opens to is
// then what must be named, not a folder in /proc.
std::string NamelessTargetProblem(const std::string& destination, const std::string& target) {
  struct stat reached {}, named {};
  if (::lstat(target.c_str(), &named) == 0 || errno != ENOENT) return {};
  if (::stat(destination.c_str(), &reached) != 0) return {};
  if (S_ISFIFO(reached.st_mode)) return destination + " is a pipe";
  if (S_ISSOCK(reached.st_mode)) return destination + " is a socket";
  return destination + " is not a regular file";
}

// A rename bound to fail, found before the work rather than after it: over
// a file mounted on its own (a bind mount: EBUSY), or, in a sticky folder,
// over a file only its owner, the folder's owner or root may replace (EPERM).
std::string RenameProblem(const std::string& target, const std::string& shown) {
  struct statx st {};
  if (::statx(AT_FDCWD, target.c_str(), AT_SYMLINK_NOFOLLOW, STATX_UID, &st) != 0) return {};
  if ((st.stx_attributes_mask & st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return "can't replace " + shown + ", a mount point: " + std::strerror(EBUSY);
  }
  const uid_t caller = ::geteuid();
  struct stat folder {};
  if (caller == 0 || ::stat(FolderOf(target).c_str(), &folder) != 0) return {};
  if ((folder.st_mode & S_ISVTX) != 0 && st.stx_uid != caller && folder.st_uid != caller) {
    return "can't replace " + shown + ", another user's file in a sticky folder: " + std::strerror(EPERM);
  }
  return {};
}

// A file written in place carries this extended attribute from before its
// first byte until the run that writes it finishes. Unlike the file's date,
// which every write moves on, nothing but that run takes it off again, so
// that even a run killed outright leaves the file known to be unfinished.
constexpr char kUnfinishedMark[] = "user.ortavo.unfinished";

// Dates the file at the epoch: no check by date (make, batch --skip-existing)
// takes it for a finished one while no write has moved the date on since.
void DateAtEpoch(int fd) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
  (void)::futimens(fd, times);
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

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept { *this = std::move(other); }

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    Discard();
    temporary_ = std::exchange(other.temporary_, {});
    target_ = std::move(other.target_);
    cause_ = std::move(other.cause_);
    destination_ = std::move(other.destination_);
    folderPath_ = std::move(other.folderPath_);
    name_ = std::move(other.name_);
    targetName_ = std::move(other.targetName_);
    folder_ = std::exchange(other.folder_, -1);
    fd_ = std::exchange(other.fd_, -1);
    inPlace_ = std::exchange(other.inPlace_, false);
  }
  return *this;
}

std::string ReplacementFile::DestinationProblem(const std::string& destination) {
  std::string cause;
  const std::string target = ResolveTarget(destination, cause);
  if (target.empty()) return cause;
  if (std::string nameless = NamelessTargetProblem(destination, target); !nameless.empty()) return nameless;
  if (std::string problem = TargetProblem(target, destination); !problem.empty()) return problem;
  return RenameProblem(target, destination);
}

bool ReplacementFile::LeftUnfinished(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == 0 && st.st_mtim.tv_nsec == 0) return true;
  return ::getxattr(path.c_str(), kUnfinishedMark, nullptr, 0) >= 0;
}

bool ReplacementFile::Create(const std::string& destination, Fallback fallback) {
  Discard();
  cause_.clear();
  target_.clear();
  if (destination.empty()) {
    cause_ = "no destination file";
    return false;
  }
  const std::string target = ResolveTarget(destination, cause_);
  if (target.empty()) return false;
  cause_ = NamelessTargetProblem(destination, target);
  if (cause_.empty()) cause_ = TargetProblem(target, destination);
  if (cause_.empty()) cause_ = RenameProblem(target, destination);
  if (!cause_.empty()) return false;
  const std::string name = NameOf(target);
  if (name.empty() || name == "." || name == "..") {
    cause_ = destination + " is a directory";
    return false;
  }
  // 0666 before the umask, the mode any new file of the user's gets; over
  // an existing file no more than its own bits (and the owner's read and
  // write, which the writers need), so that a private file's new content is
  // never readable by more people than its old content while it is written.
  mode_t mode = 0666;
  struct stat old {};
  if (::lstat(target.c_str(), &old) == 0) mode = (old.st_mode & 0777) | S_IRUSR | S_IWUSR;
  const std::string folder = FolderOf(target);
  // Held from here on: whatever becomes of the folder's name during the run,
  // the file is made, renamed and removed in the folder it was made in.
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    cause_ = "can't create a file in " + folder + ": " + std::strerror(errno);
    return false;
  }
  destination_ = destination;
  folderPath_ = folder;
  targetName_ = name;
  const std::string stem = "." + name.substr(0, kMaxNameStem) + ".ortavo-";
  int error = EEXIST;
  for (int attempt = 0; attempt < kMaxNameAttempts && error == EEXIST; ++attempt) {
    const std::string candidate = stem + RandomSuffix();
    const int fd = ::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      fd_ = fd;
      name_ = candidate;
      temporary_ = Join(folder, candidate);
      target_ = target;
      return true;
    }
    error = errno == EINTR ? EEXIST : errno;
  }
  // A folder closed to new files while the file itself is open to writes
  // (TargetProblem found it writable): only the user's word lets the file
  // be written in place, which gives up the whole-or-nothing replacement.
  const bool existing = S_ISREG(old.st_mode);
  if (existing && (error == EACCES || error == EPERM) && fallback == Fallback::InPlace) {
    const int fd = ::openat(folder_, name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened {};
    if (fd >= 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_ino == old.st_ino &&
        opened.st_dev == old.st_dev) {
      // Marked before the writers empty the file. A file system without
      // user extended attributes (FAT, NFSv3) keeps only the date, which
      // the first write moves on.
      (void)::fsetxattr(fd, kUnfinishedMark, "", 0, 0);
      DateAtEpoch(fd);
      fd_ = fd;
      name_ = name;
      temporary_ = target;
      target_ = target;
      inPlace_ = true;
      return true;
    }
    if (fd >= 0) ::close(fd);
  }
  cause_ = "can't create a file in " + folder + ": " + std::strerror(error);
  if (existing && (error == EACCES || error == EPERM)) {
    cause_ = "can't replace " + destination + ", its folder " + folder + " takes no new file: " +
             std::strerror(error);
  }
  Discard();
  return false;
}

std::string ReplacementFile::FolderProblem() const {
  struct stat held {}, named {};
  if (folder_ < 0 || ::fstat(folder_, &held) != 0) return {};
  const std::string cause = "can't write " + destination_ + ": its folder " + folderPath_;
  // A folder removed keeps no link: not even its own ".".
  if (held.st_nlink == 0) return cause + " was deleted during the run";
  if (::stat(folderPath_.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
    return cause + " was moved or renamed during the run";
  }
  return {};
}

bool ReplacementFile::StillNamed() const {
  struct stat made {}, named {};
  return fd_ >= 0 && folder_ >= 0 && ::fstat(fd_, &made) == 0 &&
         ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && made.st_dev == named.st_dev &&
         made.st_ino == named.st_ino;
}

void ReplacementFile::CarryOverOwnerAndMode() {
  struct stat old {};
  // A new file keeps the mode it was created with.
  if (::fstatat(folder_, targetName_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode)) return;
  // Root may give the file back to its owner, as sed -i and rsync do; anyone
  // else keeps the old group when a member of it. Failures leave the caller's.
  if (::geteuid() == 0) {
    (void)::fchown(fd_, old.st_uid, old.st_gid);
  } else {
    (void)::fchown(fd_, static_cast<uid_t>(-1), old.st_gid);
  }
  // Set-user and set-group bits are not carried: they belonged to the old
  // content, and a change of owner would have cleared them anyway.
  (void)::fchmod(fd_, old.st_mode & 0777);
}

bool ReplacementFile::Rename(Existing existing) {
  const char* from = name_.c_str();
  const char* to = targetName_.c_str();
  if (existing == Existing::Replace) {
    if (::renameat(folder_, from, folder_, to) == 0) return true;
    cause_ = "can't replace " + target_ + ": " + std::strerror(errno);
    return false;
  }
  const std::string exists = target_ + " exists; not overwritten";
  if (::renameat2(folder_, from, folder_, to, RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    cause_ = exists;
    return false;
  }
  // A file system without RENAME_NOREPLACE: a hard link is refused as well
  // when the name is taken, and the temporary name then goes.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    cause_ = "can't create " + target_ + ": " + std::strerror(errno);
    return false;
  }
  if (::linkat(folder_, from, folder_, to, 0) != 0) {
    cause_ = errno == EEXIST ? exists : "can't create " + target_ + ": " + std::strerror(errno);
    return false;
  }
  ::unlinkat(folder_, from, 0);
  return true;
}

bool ReplacementFile::Commit(Existing existing, const std::optional<FileTimes>& times) {
  if (temporary_.empty()) return false;
  if (inPlace_) {
    // Written where it stands: nothing to put in place. Finished, the file
    // is dated and loses its mark; killed between the two, it keeps the
    // mark and is merely converted once more. Another user's file takes
    // only the current time from a writer, and must not stay at the epoch.
    if (!times || ::futimens(fd_, times->times) != 0) (void)::futimens(fd_, nullptr);
    (void)::fremovexattr(fd_, kUnfinishedMark);
    temporary_.clear();
    Discard();
    return existing == Existing::Replace;
  }
  // A folder moved away would take the file where the destination is not.
  cause_ = FolderProblem();
  // Something may have taken the destination's name while the run went on;
  // a folder or a device is never renamed over.
  if (cause_.empty()) cause_ = TargetProblem(target_, target_);
  // Only the file Create made goes in place: its name may have been taken
  // over in a folder others can write.
  if (cause_.empty() && !StillNamed()) cause_ = temporary_ + " was replaced during the run";
  if (!cause_.empty()) {
    Discard();
    return false;
  }
  CarryOverOwnerAndMode();
  if (!Rename(existing)) {
    Discard();
    return false;
  }
  // Only now: a temporary file that a failure removes never carries them,
  // and the descriptor reaches the file renamed whatever took the name since.
  if (times) (void)::futimens(fd_, times->times);
  temporary_.clear();  // the name is the destination's now
  Discard();
  return true;
}

void ReplacementFile::Discard() {
  // A file written in place is the destination: it stays as it now is, cut
  // short, with its mark, and dated at the epoch again.
  if (!temporary_.empty() && inPlace_ && fd_ >= 0) DateAtEpoch(fd_);
  // Removed from the folder it was made in, wherever that now is, and only
  // while the name still leads to it: a name taken over in a folder others
  // can write is not ours to remove.
  if (!temporary_.empty() && !inPlace_ && StillNamed()) ::unlinkat(folder_, name_.c_str(), 0);
  inPlace_ = false;
  temporary_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

}  // namespace ortavo::platform
