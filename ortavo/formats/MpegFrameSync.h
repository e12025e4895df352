#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts a byte stream of MPEG audio into frames, passing over whatever is not
// audio: junk, zeroed or random stretches, broken and truncated frames.
//
// Four bytes that look like a header are a guess, so a frame is taken only
// when what follows it agrees (another header, a tag, or the end of the
// data) or when it follows on from the frame taken last, in the stream's
// format: in step, a frame whose inside is damaged is still the stream's.
// The header that vouches must be of the frame's version, layer and sample
// rate, as mpg123 asks. The stream's format (those and mono or not) is set
// by two frames in a row of that format, so that one stray frame of another
// format inside junk (almost always a false sync) is dropped, while a lasting
// change of format (two files glued together) is followed. A free-format
// frame shorter than the format's lowest bit rate allows is junk repeating a
// header. Junk shorter than any frame between two frames lost no frame: the
// bit reservoir across it is whole. Lengths are bytes.
namespace ortavo::formats {

class MpegFrameSync {
 public:
  // One frame's bytes, valid until the next call.
  struct Frame {
    const uint8_t* data = nullptr;
    std::size_t bytes = 0;
    // Where the frame starts, counted from the first byte pushed since Reset.
    uint64_t offset = 0;
    // A Layer III frame whose main data starts (main_data_begin) in frames
    // before damage that was passed over: it cannot decode whole, and a
    // decoder fed it anyway (for the frames after it, whose main data it
    // holds) puts out noise for it.
    bool mainDataLost = false;
  };

  // Forgets everything: the next byte starts a new stream.
  void Reset();
  void Push(const uint8_t* data, std::size_t bytes);
  // No more bytes will come (until the next Push): the last frames are
  // judged without a successor.
  void Finish();
  bool Finished() const { return finished_; }
  // The next frame, or false when it needs more bytes (or, after Finish,
  // when nothing is left).
  bool Next(Frame& frame);

  // The frames taken so far did not all reach the decoder: the main data of
  // the next frames is counted afresh, as after damage.
  void Interrupt();

  // Bytes passed over that were neither a frame nor a tag (ID3v1, ID3v2 or
  // APE): the damage the stream held.
  uint64_t SkippedBytes() const { return skipped_; }

  // The longest frame any header can announce (Layer II at 8 kHz and 160 kbit/s).
  static constexpr std::size_t kMaxFrameBytes = 2881;
  // The longest free-format frame taken: libmpg123's limit (MAXFRAMESIZE),
  // twice the longest MPEG-1 frame the bit-rate tables give (Layer II or III
  // at 384 kbit/s and 32 kHz: 144 × 384,000 / 32,000 = 1,728 bytes). A
  // longer one is no frame a decoder takes.
  static constexpr std::size_t kMaxFreeFrameBytes = 3456;

 private:
  enum class Verdict { Take, Drop, NeedMore };

  std::vector<uint8_t> buffer_;
  uint64_t bufferAt_ = 0;     // the stream offset of buffer_[0]
  std::size_t position_ = 0;  // the first byte not yet judged
  bool finished_ = false;
  bool hasFormat_ = false;
  bool inStep_ = false;  // nothing passed over since the last frame taken
  uint32_t format_ = 0;
  uint64_t skipped_ = 0;
  uint64_t tagLeft_ = 0;  // bytes of a recognised tag still ahead
  uint64_t gap_ = 0;      // bytes passed over since the last frame taken, tags left out
  bool damageBehind_ = false;
  uint64_t mainDataSinceDamage_ = 0;  // Layer III main data taken since then

  // What the search for free-format headers of one format learnt, in stream
  // offsets: none lies in [clean, next), and one at `next` when `found`. The
  // candidates in junk each look a free-format frame's length ahead for
  // their successor, over the same bytes; this keeps that linear.
  struct FreeFormatSearch {
    uint64_t clean = 0;
    uint64_t next = 0;
    bool found = false;
  };
  // Formats are seven bits (see ReadHeader).
  std::array<FreeFormatSearch, 128> freeFormatSearches_{};

  Verdict Judge(const uint8_t* at, std::size_t available, std::size_t& length);
  // The stream offset of the first free-format header of `format` in
  // [begin, end), or `end`; the buffer holds four bytes from each.
  uint64_t FindFreeFormatHeader(uint64_t begin, uint64_t end, uint32_t format);
  void Pass(std::size_t bytes);
  // Counts the main data of the frame taken; true when its own main data
  // begins before the last damage.
  bool TallyMainData(const uint8_t* at, std::size_t length);
};

}  // namespace ortavo::formats
