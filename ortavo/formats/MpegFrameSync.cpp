#include "formats/MpegFrameSync.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "formats/MpegHeader.h"
#include "formats/TagSpan.h"
#include "platform/ByteReader.h"

namespace ortavo::formats {

using platform::ByteReader;

namespace {

struct Header {
  // What a decoder's output depends on: version, layer, sample rate, mono.
  uint32_t format = 0;
  // Bytes of the frame, padding included; 0 for free format.
  std::size_t length = 0;
  // The shortest frame the format allows (its lowest bit rate): the floor
  // for a free-format frame, and what junk must reach to have held a frame.
  std::size_t shortest = 0;
};

std::optional<Header> ReadHeader(const uint8_t* at, std::size_t available) {
  const MpegHeader h = ParseHeader(at, available, 0);
  if (!IsValidHeader(h)) return std::nullopt;
  const bool mono = h.ChannelMode == kChannelModeSingle;
  return Header{static_cast<uint32_t>((h.Version << 5) | (h.Layer << 3) | (h.SampleRateIndex << 1) | (mono ? 1 : 0)),
                static_cast<std::size_t>(FrameLength(h)),
                static_cast<std::size_t>(MinFreeFormatFrameLength(h))};
}

// The bytes a header (0xFF) or a tag can start with.
constexpr std::array<bool, 256> kMayStartSomething = [] {
  std::array<bool, 256> table{};
  table[0xFF] = true;
  for (int b = 0; b < 256; ++b) table[b] = table[b] || MayStartTag(static_cast<uint8_t>(b));
  return table;
}();

// The bytes of a tag that starts at `at`, or 0. Known only for accounting:
// tag bytes are not damage. A Lyrics3 tag states its length only at its end:
// it is known whole when its end is among the bytes pushed so far.
uint64_t TagLength(const uint8_t* at, std::size_t available) {
  return TagStartingAt(ByteReader(at, available)).bytes;
}

// The same version, layer and sample rate; mono or not may differ.
bool SameFamily(const Header& a, const Header& b) { return (a.format >> 1) == (b.format >> 1); }

bool StartsTag(const uint8_t* at, std::size_t available) {
  return TagMarkAt(ByteReader(at, available)) != TagKind::None;
}

}  // namespace

void MpegFrameSync::Reset() {
  buffer_.clear();
  bufferAt_ = 0;
  freeFormatSearches_.fill(FreeFormatSearch{});
  position_ = 0;
  finished_ = false;
  hasFormat_ = false;
  inStep_ = false;
  format_ = 0;
  skipped_ = 0;
  tagLeft_ = 0;
  gap_ = 0;
  damageBehind_ = false;
  mainDataSinceDamage_ = 0;
}

void MpegFrameSync::Push(const uint8_t* data, std::size_t bytes) {
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
  bufferAt_ += position_;
  position_ = 0;
  if (bytes == 0) return;
  buffer_.insert(buffer_.end(), data, data + bytes);
  // Bytes after the end make the stream go on: its tail is judged afresh.
  finished_ = false;
}

void MpegFrameSync::Finish() { finished_ = true; }

void MpegFrameSync::Interrupt() {
  damageBehind_ = true;
  mainDataSinceDamage_ = 0;
}

bool MpegFrameSync::TallyMainData(const uint8_t* at, std::size_t length) {
  const std::optional<uint32_t> begin = MainDataBegin(at, length);
  if (!begin) return false;
  const bool lost = damageBehind_ && *begin > mainDataSinceDamage_;
  const MpegHeader h = ParseHeader(at, length, 0);
  const std::size_t overhead = SideInfoOffset(h) + SideInfoBytes(h);
  // The reservoir never reaches back further than 511 bytes; counting on
  // past that only risks an overflow.
  constexpr uint64_t kEnough = 4096;
  if (length > overhead) mainDataSinceDamage_ = std::min(kEnough, mainDataSinceDamage_ + (length - overhead));
  return lost;
}

void MpegFrameSync::Pass(std::size_t bytes) {
  const uint64_t inTag = std::min<uint64_t>(tagLeft_, bytes);
  tagLeft_ -= inTag;
  skipped_ += bytes - inTag;
  gap_ += bytes - inTag;
  position_ += bytes;
  inStep_ = false;
}

uint64_t MpegFrameSync::FindFreeFormatHeader(uint64_t begin, uint64_t end, uint32_t format) {
  FreeFormatSearch& search = freeFormatSearches_[format];
  uint64_t from = begin;
  uint64_t clean = begin;
  if (search.clean <= begin && begin <= search.next) {
    if (search.found) return std::min(search.next, end);
    from = search.next;
    clean = search.clean;
  }
  if (from >= end) return end;
  const uint8_t* const data = buffer_.data();
  const auto stop = static_cast<std::size_t>(end - bufferAt_);
  for (auto i = static_cast<std::size_t>(from - bufferAt_); i < stop; ++i) {
    // Every header starts with the sync byte.
    const auto* sync = static_cast<const uint8_t*>(std::memchr(data + i, 0xFF, stop - i));
    if (sync == nullptr) break;
    i = static_cast<std::size_t>(sync - data);
    const std::optional<Header> h = ReadHeader(sync, 4);
    if (h && h->format == format && h->length == 0) {
      search = FreeFormatSearch{clean, bufferAt_ + i, true};
      return bufferAt_ + i;
    }
  }
  search = FreeFormatSearch{clean, end, false};
  return end;
}

MpegFrameSync::Verdict MpegFrameSync::Judge(const uint8_t* at, std::size_t available, std::size_t& length) {
  const uint64_t streamAt = bufferAt_ + static_cast<uint64_t>(at - buffer_.data());
  // How long the frame at `offset` is: from its header, or for free format
  // the distance to the next header of its kind.
  const auto frameLength = [&](std::size_t offset, const Header& h, std::size_t& bytes) {
    if (h.length > 0) {
      bytes = h.length;
      return Verdict::Take;
    }
    const std::size_t room = available - offset;
    const std::size_t last = std::min(room, kMaxFreeFrameBytes + 4);
    if (last >= 8) {
      const uint64_t first = streamAt + offset + 4;
      const uint64_t end = streamAt + offset + last - 3;
      const uint64_t next = FindFreeFormatHeader(first, end, h.format);
      if (next < end) {
        bytes = static_cast<std::size_t>(next - (streamAt + offset));
        // A header pattern repeated closer than any real frame (junk of
        // 8-byte "frames") is rejected here, whole: fed to libmpg123 one
        // tiny frame at a time it costs far more than its bytes, and no
        // decoder takes anything from it.
        return bytes < h.shortest ? Verdict::Drop : Verdict::Take;
      }
    }
    if (room < kMaxFreeFrameBytes + 4 && !finished_) return Verdict::NeedMore;
    // The stream's last free-format frame runs to the end of the data. Out
    // of step nothing vouches for such a frame, and it would swallow
    // whatever follows it (fixed-rate frames behind a false sync).
    const bool stepping = inStep_ && hasFormat_ && h.format == format_ && offset == 0;
    if (finished_ && stepping && room <= kMaxFreeFrameBytes && room >= h.shortest) {
      bytes = room;
      return Verdict::Take;
    }
    return Verdict::Drop;
  };
  // Whether what lies at `offset` vouches for the frame of `h` that ends there.
  const auto confirmed = [&](std::size_t offset, const Header& h) {
    if (offset > available) return finished_ ? Verdict::Drop : Verdict::NeedMore;
    const std::size_t room = available - offset;
    if (room < 4) {
      if (!finished_) return Verdict::NeedMore;
      // A complete frame with at most three stray bytes behind it ends the data.
      return Verdict::Take;
    }
    if (StartsTag(at + offset, room)) return Verdict::Take;
    // A header of the same version, layer and sample rate, as mpg123 asks:
    // some valid header or other turns up too easily in junk rich in 0xFF.
    const std::optional<Header> next = ReadHeader(at + offset, room);
    return next && SameFamily(*next, h) ? Verdict::Take : Verdict::Drop;
  };

  const std::optional<Header> h = ReadHeader(at, available);
  if (!h) return Verdict::Drop;
  Verdict v = frameLength(0, *h, length);
  if (v != Verdict::Take) return v;
  if (inStep_ && hasFormat_ && h->format == format_) {
    if (length <= available) return Verdict::Take;
    return finished_ ? Verdict::Drop : Verdict::NeedMore;
  }
  if ((v = confirmed(length, *h)) != Verdict::Take) return v;
  if (hasFormat_ && h->format == format_) return Verdict::Take;

  // A new format, or the first: the next frame must have it too. Only a
  // stream's single frame stands alone.
  const std::size_t room = available - length;
  if (room < 4 || StartsTag(at + length, room)) return hasFormat_ ? Verdict::Drop : Verdict::Take;
  const std::optional<Header> second = ReadHeader(at + length, room);
  if (!second || second->format != h->format) return Verdict::Drop;
  // The first format: two headers in a row settle it, as they do for mpg123
  // and ffmpeg, whatever follows the second frame (a splice, the end of a
  // download cut short); the second is then taken in step.
  if (!hasFormat_) return Verdict::Take;
  // A change of format inside a stream must be vouched for once more: one
  // stray pair in junk must not turn the stream.
  std::size_t secondLength = 0;
  if ((v = frameLength(length, *second, secondLength)) != Verdict::Take) return v;
  return confirmed(length + secondLength, *second);
}

bool MpegFrameSync::Next(Frame& frame) {
  for (;;) {
    const std::size_t available = buffer_.size() - position_;
    if (available == 0) return false;
    const uint8_t* at = buffer_.data() + position_;
    if (available < 4) {
      if (!finished_) return false;
      Pass(available);
      continue;
    }
    if (tagLeft_ == 0) tagLeft_ = TagLength(at, available);
    std::size_t length = 0;
    const Verdict v = Judge(at, available, length);
    if (v == Verdict::NeedMore) return false;
    // Linear in the bytes pushed, whatever they hold: each byte is judged as
    // a frame's start at most once (again only when it had to wait for more
    // bytes, once per Push); a judgement decodes a header or two and, for
    // free format, looks ahead for the next header, a look that the
    // remembered searches keep from covering the same bytes twice for one
    // format. Every frame handed on is at least 24 bytes long (the shortest
    // any format allows), so the decoder's cost per frame is bounded too.
    if (v == Verdict::Drop) {
      // Junk is passed over in one step up to the next byte where a header
      // or a tag could start.
      std::size_t skip = 1;
      while (skip < available && !kMayStartSomething[at[skip]]) ++skip;
      Pass(skip);
      continue;
    }
    const std::optional<Header> h = ReadHeader(at, available);
    // Junk shorter than any frame of the stream held no frame, so the bit
    // reservoir of the frames before it is whole (two stray bytes between
    // frames); a longer stretch may have held frames with main data.
    if (gap_ > 0 && (!hasFormat_ || gap_ >= h->shortest)) Interrupt();
    gap_ = 0;
    hasFormat_ = true;
    inStep_ = true;
    format_ = h->format;
    frame.data = at;
    frame.bytes = length;
    frame.offset = bufferAt_ + position_;
    frame.mainDataLost = TallyMainData(at, length);
    position_ += length;
    tagLeft_ -= std::min<uint64_t>(tagLeft_, length);
    return true;
  }
}

}  // namespace ortavo::formats
