#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "formats/MpegFrameSync.h"

struct mpg123_handle_struct;

// MPEG audio Layers I, II and III through libmpg123's feed interface: bytes
// go in as they arrive, decoded frames come out one at a time as signed
// 16-bit interleaved samples in the channel count asked for, at the rate of
// the frames. Only frames that MpegFrameSync vouches for reach libmpg123:
// damage is passed over and counted, never an end to the stream.
namespace ortavo::convert {

class MpegDecoder {
 public:
  enum class Result { Frame, NeedMore, Error };

  MpegDecoder();
  ~MpegDecoder();
  MpegDecoder(MpegDecoder&&) noexcept;
  MpegDecoder& operator=(MpegDecoder&&) noexcept;

  // False with LastError() when libmpg123 refuses; gapless trimming follows
  // a LAME/Xing header when the stream has one. Opening again for the same
  // channel count keeps libmpg123's handle and restarts it.
  bool Open(long rate, int channels);
  // Forgets everything fed so far: the next byte starts a new stream.
  bool Restart();
  bool Feed(const uint8_t* data, std::size_t bytes);
  // No more bytes will come: the frames held back for a look at what
  // follows them are decoded too.
  void Finish() { sync_.Finish(); }
  // The next decoded frame and its rate; `samples` stays valid until the
  // next call. A frame trimmed away entirely, or whose main data lay in
  // damage passed over, comes back as a Frame of 0 frames. Error only when libmpg123 itself fails, never for bad input.
  Result Next(const int16_t*& samples, std::size_t& frames, long& rate);
  const std::string& LastError() const { return error_; }

  // Bytes passed over since the last restart: damage between frames, frames
  // no header vouched for, frames libmpg123 could not decode.
  uint64_t SkippedBytes() const { return sync_.SkippedBytes() + lostFrameBytes_; }
  // Seconds of audio handed out before the first of them; negative when none.
  double FirstSkipSeconds() const { return firstSkipSeconds_; }

 private:
  struct Closer {
    void operator()(mpg123_handle_struct* handle) const;
  };
  std::unique_ptr<mpg123_handle_struct, Closer> handle_;
  long rate_ = 0;
  int channels_ = 0;
  std::string error_;
  // The output format libmpg123 set up last.
  long outputRate_ = 0;
  int outputChannels_ = 0;
  int outputEncoding_ = 0;

  formats::MpegFrameSync sync_;
  std::size_t fedFrameBytes_ = 0;  // the frame libmpg123 holds
  // Frames fed and not yet decoded, by their offset in what libmpg123 was
  // fed since it was last opened: libmpg123 names a decoded frame by that
  // offset, and may hold a frame back for a look at the next one.
  struct FedFrame {
    int64_t at = 0;
    bool mainDataLost = false;
  };
  std::deque<FedFrame> fed_;
  int64_t fedBytes_ = 0;
  // The header of the frame fed last, and whether a copy of it went in
  // behind the stream's end (see Next).
  std::array<uint8_t, 4> lastHeader_{};
  bool trailerFed_ = false;
  bool feedOpen_ = false;  // and fed nothing since when fedBytes_ is 0
  uint64_t lostFrameBytes_ = 0;
  double decodedSeconds_ = 0;
  double firstSkipSeconds_ = -1;

  bool Fail(const char* what, int code);
  bool OpenFeed();
  bool DecodedFrameLost();
  void NoteSkip();
};

}  // namespace ortavo::convert
