#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

// Thin file layer over POSIX descriptors. Every call goes straight to the
// operating system; nothing is buffered. Offsets are 64-bit here; the callers
// keep the 32-bit widths of the records they store.
namespace ortavo::platform {

// Desired access, share mode and creation disposition, with their classic
// values. Share modes have no POSIX counterpart and are accepted as given.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;

inline constexpr int FILE_BEGIN = 0;
inline constexpr int FILE_CURRENT = 1;
inline constexpr int FILE_END = 2;

inline constexpr int kInvalidHandle = -1;

struct FileIdentity;

// An open file's descriptor (-1 when closed or when the open failed) and the
// path it was opened with (empty after FileClose). The record owns the
// descriptor: it closes it when it goes, and moving it hands the descriptor
// on, leaving -1 behind, so no descriptor has two owners or none.
struct FileRecord {
  std::string Path;

  FileRecord() = default;
  ~FileRecord();
  FileRecord(FileRecord&& other) noexcept;
  // Closes this record's own file first.
  FileRecord& operator=(FileRecord&& other) noexcept;
  FileRecord(const FileRecord&) = delete;
  FileRecord& operator=(const FileRecord&) = delete;

  int Handle() const { return Handle_; }
  bool IsOpen() const { return Handle_ != kInvalidHandle; }

 private:
  // Only the file functions open and close the descriptor.
  friend FileRecord FileOpen(const std::string& path, uint32_t access, uint32_t share, uint32_t creation);
  friend FileRecord FileReopen(const std::string& path, uint32_t access, uint32_t creation,
                               const FileIdentity& expected);
  friend void FileClose(FileRecord& record);

  int Handle_ = kInvalidHandle;
};

// Opens `path`. Reading opens only ordinary files (a directory or a device
// counts as missing, and a FIFO never blocks the open); CREATE_ALWAYS creates
// or empties the file. The record holds -1 when the open failed.
FileRecord FileOpen(const std::string& path, uint32_t access, uint32_t share, uint32_t creation);

// True when `path` would open as an input file; it is not opened.
bool FileExists(const std::string& path);

// Which file a path names and the size and times it has: two equal stamps
// taken apart mean the same bytes, as far as the system can tell.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
  }
};
// The stamp of the file at `path`; false when there is none.
bool StampOf(const std::string& path, FileStamp& stamp);

// A file's access and modification times, to the nanosecond, in the order
// futimens takes them.
struct FileTimes {
  struct timespec times[2] = {};
};
// The times of the file at `path`, links followed; none when it has none.
std::optional<FileTimes> TimesOf(const std::string& path);

void FileClose(FileRecord& record);

// Moves the file pointer; returns the new offset from the start, -1 on failure.
int64_t FileSeek(FileRecord& record, int64_t distance, int method);
int64_t FileTell(FileRecord& record);
// The file's size in bytes; -1 on failure.
int64_t FileLength(FileRecord& record);
bool FileAtEnd(FileRecord& record);

// Reads up to `count` bytes; the count read (0 at the end of the file), -1 on
// failure, 0 on a closed record.
int32_t FileRead(FileRecord& record, void* address, int32_t count);
// Writes `count` bytes; the count written (short when the device filled up
// part way), -1 on failure, 0 on a closed record.
int32_t FileWrite(FileRecord& record, const void* address, int32_t count);

// Reads up to `count` bytes at `offset`; the count that arrived (short at the
// end of the file, 0 when the offset cannot be reached).
int64_t FileReadAt(FileRecord& record, int64_t offset, void* address, int64_t count);
// Writes `count` bytes at `offset`; false unless every byte was written.
bool FileWriteAt(FileRecord& record, int64_t offset, const void* address, int64_t count);
// Makes the file of `length` bytes `extra` bytes longer before any data moves,
// so that a full disk fails the call while the file is still whole.
bool FileGrow(FileRecord& record, int64_t length, int64_t extra);
// Cuts the file to `length` bytes; false on failure.
bool FileSetEnd(FileRecord& record, int64_t length);
// Gives the owner write permission when the file lacks it; failures ignored.
void FileAllowOwnerWrite(const std::string& path);
// The name of the file system `path` lies on when its files are the kernel's
// settings and views (proc, sysfs, debugfs, ...): they pass for regular files,
// but what is written to one is a command to the kernel, not data kept.
// Empty for any other file system, or when `path` cannot be reached.
std::string KernelFileSystemOf(const std::string& path);

// Which file an open descriptor is. A name opened again is checked against
// it, so that a name swapped for a link or another file is noticed.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
std::optional<FileIdentity> IdentityOf(int fd);
// Whether `path` itself, not a link there, is the ordinary file `expected`.
bool NameLeadsTo(const std::string& path, const FileIdentity& expected);
// Opens `path` as FileOpen does, but only while it is still the ordinary file
// `expected`: a link there is not followed, another file is closed again
// before anything is written, and CREATE_ALWAYS empties the file only once it
// is known to be that one. The record holds -1 otherwise, with errno ESTALE
// for another file or a link.
FileRecord FileReopen(const std::string& path, uint32_t access, uint32_t creation, const FileIdentity& expected);

}  // namespace ortavo::platform
