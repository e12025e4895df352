#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct mpg123_handle_struct;

// MPEG audio Layers I, II and III through libmpg123's feed interface: bytes
// go in as they arrive, decoded frames come out one at a time as signed
// 16-bit interleaved samples at the rate and channel count asked for.
namespace ortavo::platform {

class MpegDecoder {
 public:
  enum class Result { Frame, NeedMore, Error };

  MpegDecoder();
  ~MpegDecoder();
  MpegDecoder(MpegDecoder&&) noexcept;
  MpegDecoder& operator=(MpegDecoder&&) noexcept;

  // False with LastError() when libmpg123 refuses; gapless trimming follows
  // a LAME/Xing header when the stream has one.
  bool Open(long rate, int channels);
  // Forgets everything fed so far: the next byte starts a new stream.
  bool Restart();
  bool Feed(const uint8_t* data, std::size_t bytes);
  // The next decoded frame; `samples` stays valid until the next call. A
  // frame trimmed away entirely comes back as a Frame of 0 frames.
  Result Next(const int16_t*& samples, std::size_t& frames);
  const std::string& LastError() const { return error_; }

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

  bool Fail(const char* what, int code);
};

}  // namespace ortavo::platform
