/*
 * Splits converter output between the caller's room and a pending store, and later hands the store
 * out oldest first; read_ counts store bytes already handed out.
 */
#include "convert/PendingOutput.h"

#include <algorithm>
#include <cstring>

namespace ortavo::convert {

void PendingOutput::Put(const uint8_t* bytes, std::size_t n, OutputSink& sink) {
  const std::size_t direct = std::min(n, sink.capacity - sink.used);
  if (direct > 0) {
    std::memcpy(sink.room + sink.used, bytes, direct);
    sink.used += direct;
  }
  if (direct < n) {
    // A store read to its end is emptied before new bytes go in, so its space is reused.
    if (read_ > 0 && read_ == bytes_.size()) Clear();
    bytes_.insert(bytes_.end(), bytes + direct, bytes + n);
  }
}

void PendingOutput::Drain(OutputSink& sink) {
  // Zero when nothing is pending or the room is full.
  const std::size_t n = std::min(Bytes(), sink.capacity - sink.used);
  if (n == 0) return;
  std::memcpy(sink.room + sink.used, bytes_.data() + read_, n);
  sink.used += n;
  read_ += n;
  if (read_ == bytes_.size()) {
    Clear();
  } else if (read_ > bytes_.size() / 2) {
    // Dropping what was read keeps the store from growing with every call.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(read_));
    read_ = 0;
  }
}

}  // namespace ortavo::convert
