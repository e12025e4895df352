#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ortavo::platform {

// A bounded view over bytes that a parser reads from untrusted input. Every
// read is checked against the end and fails (std::nullopt, or false) rather
// than run past it; the view never owns the bytes.
//
// Two styles over the same bounds: reads at a fixed offset (`U16LEAt`) for
// records whose fields sit at named offsets, and reads from a cursor
// (`ReadU32BE`, `Skip`) for records that are walked field by field. A failed
// cursor read leaves the cursor where it was.
class ByteReader {
 public:
  ByteReader() = default;
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}

  std::size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }

  // True when `need` bytes exist at `offset`; the subtraction cannot overflow.
  bool Has(std::size_t offset, std::size_t need) const { return offset <= size_ && size_ - offset >= need; }

  std::optional<uint8_t> U8At(std::size_t offset) const {
    if (!Has(offset, 1)) return std::nullopt;
    return data_[offset];
  }
  std::optional<uint16_t> U16LEAt(std::size_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
  }
  std::optional<uint32_t> U32LEAt(std::size_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
           (static_cast<uint32_t>(data_[offset + 2]) << 16) | (static_cast<uint32_t>(data_[offset + 3]) << 24);
  }
  std::optional<uint64_t> U64LEAt(std::size_t offset) const {
    if (!Has(offset, 8)) return std::nullopt;
    return static_cast<uint64_t>(*U32LEAt(offset)) | (static_cast<uint64_t>(*U32LEAt(offset + 4)) << 32);
  }
  std::optional<uint32_t> U32BEAt(std::size_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return (static_cast<uint32_t>(data_[offset]) << 24) | (static_cast<uint32_t>(data_[offset + 1]) << 16) |
           (static_cast<uint32_t>(data_[offset + 2]) << 8) | static_cast<uint32_t>(data_[offset + 3]);
  }
  // The `count` bytes at `offset` as a view of their own.
  std::optional<ByteReader> SubAt(std::size_t offset, std::size_t count) const {
    if (!Has(offset, count)) return std::nullopt;
    return ByteReader(data_ + offset, count);
  }
  // Everything from `offset` to the end; empty when `offset` lies beyond it.
  ByteReader From(std::size_t offset) const {
    return offset < size_ ? ByteReader(data_ + offset, size_ - offset) : ByteReader();
  }

  // The cursor: where the next sequential read starts, and what is left.
  std::size_t position() const { return position_; }
  std::size_t remaining() const { return size_ - position_; }
  bool Skip(std::size_t count) {
    if (!Has(position_, count)) return false;
    position_ += count;
    return true;
  }
  std::optional<uint8_t> ReadU8() { return Advance(U8At(position_), 1); }
  std::optional<uint16_t> ReadU16LE() { return Advance(U16LEAt(position_), 2); }
  std::optional<uint32_t> ReadU32LE() { return Advance(U32LEAt(position_), 4); }
  std::optional<uint32_t> ReadU32BE() { return Advance(U32BEAt(position_), 4); }

 private:
  template <typename T>
  std::optional<T> Advance(std::optional<T> value, std::size_t width) {
    if (value) position_ += width;
    return value;
  }

  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

}  // namespace ortavo::platform
