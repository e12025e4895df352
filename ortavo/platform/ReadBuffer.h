#pragma once

#include <cstdint>
#include <memory>

#include "platform/modFileAccess.h"

namespace ortavo::platform {

// Serves a reader's many small reads of one open file from blocks read at
// once, with a file pointer of its own: a source handed 2,000 bytes at a time
// asks the system once per block instead of three times per call. Offsets
// are absolute; nothing is cached across Reset.
class ReadBuffer {
 public:
  // Bytes fetched per system read.
  static constexpr int32_t kBlockBytes = 64 * 1024;

  // Forgets the bytes held and where the descriptor stands (a new file, or
  // one read behind the buffer's back); the pointer goes to 0.
  void Reset();
  // Moves the pointer; no system call.
  void Seek(int64_t offset) { pointer_ = offset; }
  int64_t Tell() const { return pointer_; }
  // Up to `count` bytes from the pointer on, as FileRead counts them: fewer
  // only at the end of the file, -1 when the system failed before any byte.
  int32_t Read(FileRecord& file, void* address, int32_t count);

 private:
  bool Fill(FileRecord& file);

  std::unique_ptr<uint8_t[]> block_;  // kBlockBytes, made by the first fill
  int32_t held_ = 0;                   // of which the file's bytes
  int64_t blockAt_ = 0;                // the file offset of block_[0]
  int64_t descriptorAt_ = -1;          // where the descriptor stands; -1 when unknown
  int64_t pointer_ = 0;
};

}  // namespace ortavo::platform
