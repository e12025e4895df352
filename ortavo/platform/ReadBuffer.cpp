#include "platform/ReadBuffer.h"

#include <algorithm>
#include <cstring>

namespace ortavo::platform {

void ReadBuffer::Reset() {
  held_ = 0;
  blockAt_ = 0;
  descriptorAt_ = -1;
  pointer_ = 0;
}

bool ReadBuffer::Fill(FileRecord& file) {
  // Reads that follow on from the last block need no seek.
  if (pointer_ != descriptorAt_ && FileSeek(file, pointer_, FILE_BEGIN) != pointer_) {
    descriptorAt_ = -1;
    return false;
  }
  // Left uninitialised: only the bytes read are ever looked at, and clearing
  // a whole block for a short file would cost more than reading it.
  if (!block_) block_.reset(new uint8_t[kBlockBytes]);
  const int32_t got = FileRead(file, block_.get(), kBlockBytes);
  if (got < 0) {
    held_ = 0;
    descriptorAt_ = -1;
    return false;
  }
  descriptorAt_ = pointer_ + got;
  // At the end the block read before stays: a source seeks back into the
  // last bytes of a file again and again (every pass over its end), and
  // they are still here.
  if (got == 0) return false;
  held_ = got;
  blockAt_ = pointer_;
  return true;
}

int32_t ReadBuffer::Read(FileRecord& file, void* address, int32_t count) {
  if (!file.IsOpen() || count <= 0) return 0;
  auto* dest = static_cast<uint8_t*>(address);
  int32_t total = 0;
  // A block shorter than asked for was read up to the end of the file (the
  // read that found nothing more was made), so the same call asks no more.
  bool reachedEnd = false;
  while (total < count) {
    const auto held = static_cast<int64_t>(held_);
    if (pointer_ < blockAt_ || pointer_ - blockAt_ >= held) {
      if (reachedEnd || !Fill(file)) return total > 0 || descriptorAt_ >= 0 ? total : -1;
      reachedEnd = held_ < kBlockBytes;
      continue;
    }
    const auto n = static_cast<int32_t>(std::min<int64_t>(count - total, held - (pointer_ - blockAt_)));
    std::memcpy(dest + total, block_.get() + (pointer_ - blockAt_), static_cast<std::size_t>(n));
    total += n;
    pointer_ += n;
  }
  return total;
}

}  // namespace ortavo::platform
