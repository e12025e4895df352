#pragma once

// Shared by the fuzz targets whose code under test opens files by path (the
// sources, the tag writer): each input goes into one in-memory file per
// fuzzing process, named by its /proc/self/fd path. No disk is touched, and
// rewriting it is two system calls.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace ortavo::fuzz {

class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("ortavo-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // The file's name for code that opens it again; each open gets its own
  // offset, as with any file.
  const std::string& Path() const { return path_; }

  // Replaces the content; false when it cannot be written.
  bool Write(const uint8_t* data, size_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
    size_t at = 0;
    while (at < size) {
      const ssize_t n = ::pwrite(fd_, data + at, size - at, static_cast<off_t>(at));
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::string path_;
};

// The process's one file, made on first use.
inline MemoryFile& Scratch() {
  static MemoryFile file;
  return file;
}

}  // namespace ortavo::fuzz
