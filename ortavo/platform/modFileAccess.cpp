/*
 * Wraps POSIX descriptors in FileRecord, which owns one descriptor; FileOpen and FileReopen are
 * the only places a descriptor is stored, and FileClose, the destructor and the move operations
 * release or hand it on. The seek, read, write, grow and cut calls act on that descriptor and
 * share its single file position, so FileReadAt and FileWriteAt move it as well. Reads and writes
 * loop over short transfers and EINTR. IdentityOf taken earlier lets NameLeadsTo and FileReopen
 * check later that a name still leads to the same device and inode.
 */
#include "platform/modFileAccess.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace ortavo::platform {

namespace {

// Hands back the descriptor only when it is an ordinary file; anything else is closed and -1
// returned.
int OpenForReading(const std::string& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is cleared once the
  // descriptor is known to be an ordinary file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kInvalidHandle;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kInvalidHandle;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

FileRecord FileOpen(const std::string& path, uint32_t access, uint32_t /*share*/,
                    uint32_t creation) {
  FileRecord record;
  record.Path = path;
  // An empty path gives a record with handle -1 and an empty Path.
  if (path.empty()) return record;

  const bool read = (access & GENERIC_READ) != 0;
  const bool write = (access & GENERIC_WRITE) != 0;
  // Without write access only read plus OPEN_EXISTING opens anything; no access at all, or read
  // with CREATE_ALWAYS, leaves the handle at -1.
  if (!write) {
    if (read && creation == OPEN_EXISTING) record.Handle_ = OpenForReading(path);
    return record;
  }

  // Without CREATE_ALWAYS there is no O_CREAT, so a missing file fails to open; 0666 is narrowed
  // by the process umask.
  int flags = O_CLOEXEC | (read ? O_RDWR : O_WRONLY);
  if (creation == CREATE_ALWAYS) flags |= O_CREAT | O_TRUNC;
  int fd;
  // An open cut short by a signal is tried again.
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    struct stat st {};
    // A directory that did open is closed again, so the record holds -1.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      fd = kInvalidHandle;
    }
  }
  record.Handle_ = fd < 0 ? kInvalidHandle : fd;
  return record;
}

bool FileExists(const std::string& path) {
  // What opening it as an input file would find, asked without opening it, so
  // that a caller who opens the file next opens it once: an ordinary file
  // (not a directory, device or FIFO) that this process may read.
  struct stat st {};
  // AT_EACCESS checks read permission with the effective user and group IDs, the ones a later open
  // would use.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
}

bool StampOf(const std::string& path, FileStamp& stamp) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  constexpr int64_t kNsPerSecond = 1000000000;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  stamp.size = static_cast<int64_t>(st.st_size);
  // Seconds and nanoseconds fold into one count: 2 s and 5 ns give 2000000005.
  stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * kNsPerSecond + st.st_mtim.tv_nsec;
  stamp.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * kNsPerSecond + st.st_ctim.tv_nsec;
  return true;
}

std::optional<FileTimes> TimesOf(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileTimes times;
  // Access time first, then modification time, the order futimens expects.
  times.times[0] = st.st_atim;
  times.times[1] = st.st_mtim;
  return times;
}

FileRecord::~FileRecord() { FileClose(*this); }

// The source is left with -1 and an empty Path, so its destructor closes nothing.
FileRecord::FileRecord(FileRecord&& other) noexcept
    : Path(std::move(other.Path)), Handle_(std::exchange(other.Handle_, kInvalidHandle)) {
  other.Path.clear();
}

FileRecord& FileRecord::operator=(FileRecord&& other) noexcept {
  // The self-move check keeps FileClose from closing the very descriptor about to be kept.
  if (this != &other) {
    FileClose(*this);
    Handle_ = std::exchange(other.Handle_, kInvalidHandle);
    Path = std::move(other.Path);
    other.Path.clear();
  }
  return *this;
}

void FileClose(FileRecord& record) {
  if (record.Handle() != kInvalidHandle) ::close(record.Handle());
  // Resetting the handle makes a second FileClose, or the destructor after it, do nothing.
  record.Handle_ = kInvalidHandle;
  record.Path.clear();
}

int64_t FileSeek(FileRecord& record, int64_t distance, int method) {
  if (record.Handle() == kInvalidHandle) return -1;
  // Any method other than FILE_CURRENT or FILE_END counts as FILE_BEGIN.
  int whence = method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : SEEK_SET;
  off_t result = ::lseek(record.Handle(), static_cast<off_t>(distance), whence);
  return result < 0 ? -1 : static_cast<int64_t>(result);
}

int64_t FileTell(FileRecord& record) { return FileSeek(record, 0, FILE_CURRENT); }

int64_t FileLength(FileRecord& record) {
  if (record.Handle() == kInvalidHandle) return -1;
  struct stat st {};
  if (::fstat(record.Handle(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// On a closed record both sides are -1, so the answer is true.
bool FileAtEnd(FileRecord& record) { return FileTell(record) >= FileLength(record); }

namespace {

// Repeats a read or write until `count` bytes have moved, the file ends or
// the system fails: a short transfer is what the caller sees, -1 only when
// nothing moved at all.
template <typename Byte, typename Call>
int32_t Transfer(FileRecord& record, Byte* bytes, int32_t count, Call call) {
  // A closed record or a count of zero or less moves nothing and returns 0.
  if (record.Handle() == kInvalidHandle || count <= 0) return 0;
  int32_t total = 0;
  while (total < count) {
    ssize_t n = call(record.Handle(), bytes + total, static_cast<size_t>(count - total));
    if (n < 0) {
      if (errno == EINTR) continue;
      // A failure after some bytes moved reports those bytes; only a failure with nothing moved
      // gives -1.
      return total > 0 ? total : -1;
    }
    // A zero-byte transfer is the end of the file for a read; the loop stops with what it has.
    if (n == 0) break;
    total += static_cast<int32_t>(n);
  }
  return total;
}

}  // namespace

int32_t FileRead(FileRecord& record, void* address, int32_t count) {
  return Transfer(record, static_cast<unsigned char*>(address), count, ::read);
}

int32_t FileWrite(FileRecord& record, const void* address, int32_t count) {
  return Transfer(record, static_cast<const unsigned char*>(address), count, ::write);
}

int64_t FileReadAt(FileRecord& record, int64_t offset, void* address, int64_t count) {
  // A negative offset or a seek that lands elsewhere returns 0 with nothing read.
  if (offset < 0 || FileSeek(record, offset, FILE_BEGIN) != offset) return 0;
  auto* dest = static_cast<unsigned char*>(address);
  int64_t total = 0;
  while (total < count) {
    // FileRead takes a 32-bit count, so large requests go in pieces: 5000000000 bytes become
    // 2147483647, 2147483647 and 705032706.
    const int32_t want =
        static_cast<int32_t>(std::min<int64_t>(count - total, std::numeric_limits<int32_t>::max()));
    const int32_t got = FileRead(record, dest + total, want);
    // The end of the file (0) or a failure (-1) ends the loop; the bytes gathered so far are
    // returned.
    if (got <= 0) break;
    total += got;
  }
  return total;
}

bool FileWriteAt(FileRecord& record, int64_t offset, const void* address, int64_t count) {
  if (FileSeek(record, offset, FILE_BEGIN) != offset) return false;
  const auto* src = static_cast<const unsigned char*>(address);
  int64_t total = 0;
  while (total < count) {
    const int32_t want =
        static_cast<int32_t>(std::min<int64_t>(count - total, std::numeric_limits<int32_t>::max()));
    const int32_t put = FileWrite(record, src + total, want);
    // A positive short write just continues the loop; only a piece that writes nothing fails the
    // call.
    if (put <= 0) return false;
    total += put;
  }
  return true;
}

bool FileGrow(FileRecord& record, int64_t length, int64_t extra) {
  // posix_fallocate returns its error number rather than setting errno.
  const int rc = ::posix_fallocate(record.Handle(), static_cast<off_t>(length), static_cast<off_t>(extra));
  if (rc == 0) return true;
  if (rc == ENOSPC || rc == EFBIG) {
    // A partial reservation may have lengthened the file; the data is untouched.
    (void)::ftruncate(record.Handle(), static_cast<off_t>(length));
    return false;
  }
  // File systems without allocation support: plain extension.
  return ::ftruncate(record.Handle(), static_cast<off_t>(length + extra)) == 0;
}

bool FileSetEnd(FileRecord& record, int64_t length) {
  // A closed record or a negative length is refused before ftruncate.
  if (!record.IsOpen() || length < 0) return false;
  return ::ftruncate(record.Handle(), static_cast<off_t>(length)) == 0;
}

std::optional<FileIdentity> IdentityOf(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

bool NameLeadsTo(const std::string& path, const FileIdentity& expected) {
  struct stat st {};
  // lstat does not follow a link, so a symlink at the name fails the S_ISREG test.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == expected;
}

FileRecord FileReopen(const std::string& path, uint32_t access, uint32_t creation, const FileIdentity& expected) {
  FileRecord record;
  record.Path = path;
  if (path.empty()) return record;
  const bool read = (access & GENERIC_READ) != 0;
  const bool write = (access & GENERIC_WRITE) != 0;
  // O_NONBLOCK: a FIFO put at the name must not block the open.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP) errno = ESTALE;  // a link stands at the name
    return record;
  }
  struct stat st {};
  // fstat on the opened descriptor checks the file actually opened, not whatever the name leads to
  // by now.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      !(FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} == expected)) {
    ::close(fd);
    errno = ESTALE;
    return record;
  }
  const int set = ::fcntl(fd, F_GETFL);
  if (set >= 0) ::fcntl(fd, F_SETFL, set & ~O_NONBLOCK);
  // Truncation waits until the identity check has passed, so only the expected file is emptied.
  if (write && creation == CREATE_ALWAYS && ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return record;
  }
  record.Handle_ = fd;
  return record;
}

namespace {

struct KernelFileSystem {
  uint32_t magic;
  const char* name;
};

// The file systems the kernel mounts to show and take its own state, by the
// magic numbers statfs gives them (linux/magic.h), all 32 bits wide.
constexpr std::array<KernelFileSystem, 14> kKernelFileSystems = {{
    {PROC_SUPER_MAGIC, "proc"},
    {SYSFS_MAGIC, "sysfs"},
    {DEBUGFS_MAGIC, "debugfs"},
    {TRACEFS_MAGIC, "tracefs"},
    {SECURITYFS_MAGIC, "securityfs"},
    {CGROUP_SUPER_MAGIC, "cgroup"},
    {CGROUP2_SUPER_MAGIC, "cgroup2"},
    {BPF_FS_MAGIC, "bpf"},
    {EFIVARFS_MAGIC, "efivarfs"},
    {PSTOREFS_MAGIC, "pstore"},
    {SELINUX_MAGIC, "selinuxfs"},
    {SMACK_MAGIC, "smackfs"},
    {BINFMTFS_MAGIC, "binfmt_misc"},
    {NSFS_MAGIC, "nsfs"},
}};

}  // namespace

std::string KernelFileSystemOf(const std::string& path) {
  struct statfs fs {};
  if (path.empty() || ::statfs(path.c_str(), &fs) != 0) return {};
  for (const KernelFileSystem& kernel : kKernelFileSystems) {
    // f_type differs in width between platforms; the table's values are 32 bits, so it is compared
    // at that width.
    if (static_cast<uint32_t>(fs.f_type) == kernel.magic) return kernel.name;
  }
  return {};
}

void FileAllowOwnerWrite(const std::string& path) {
  struct stat st {};
  // A file that already has owner write, or cannot be stat'ed, is left alone; 07777 keeps the
  // existing permission, setuid, setgid and sticky bits.
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWUSR) != 0) return;
  ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace ortavo::platform
