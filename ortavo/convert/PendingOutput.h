#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The converter's output that did not fit the caller's room: kept in order
// and handed out first on the next call, so that too little room loses
// nothing.
namespace ortavo::convert {

// Where one Convert call puts its output: the caller's room first, then the
// stream's pending store.
struct OutputSink {
  uint8_t* room = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

class PendingOutput {
 public:
  std::size_t Bytes() const { return bytes_.size() - read_; }
  void Reserve(std::size_t bytes) { bytes_.reserve(bytes); }
  void Clear() {
    bytes_.clear();
    read_ = 0;
  }
  // Copies what fits into the sink's room and keeps the rest. The room is
  // full whenever anything is pending, so the order is kept.
  void Put(const uint8_t* bytes, std::size_t n, OutputSink& sink);
  // Moves pending bytes into the sink's room, oldest first.
  void Drain(OutputSink& sink);

 private:
  std::vector<uint8_t> bytes_;
  std::size_t read_ = 0;
};

}  // namespace ortavo::convert
