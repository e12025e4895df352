#include "platform/MpegDecoder.h"

#include <mpg123.h>

namespace ortavo::platform {

void MpegDecoder::Closer::operator()(mpg123_handle_struct* handle) const {
  mpg123_close(handle);
  mpg123_delete(handle);
}

MpegDecoder::MpegDecoder() = default;
MpegDecoder::~MpegDecoder() = default;
MpegDecoder::MpegDecoder(MpegDecoder&&) noexcept = default;
MpegDecoder& MpegDecoder::operator=(MpegDecoder&&) noexcept = default;

bool MpegDecoder::Fail(const char* what, int code) {
  error_ = std::string(what) + ": " +
           (handle_ && code == MPG123_ERR ? mpg123_strerror(handle_.get())
                                          : mpg123_plain_strerror(code));
  return false;
}

bool MpegDecoder::Open(long rate, int channels) {
  int code = MPG123_OK;
  handle_.reset(mpg123_new(nullptr, &code));
  if (!handle_) return Fail("mpg123_new", code);
  rate_ = rate;
  channels_ = channels;
  // 16-bit samples in the record's channel count only, so that libmpg123 mixes
  // a frame with the other count into it; no MPG123_AUTO_RESAMPLE guesswork
  // either. Every rate is allowed, though: a frame at another rate than the
  // record's then arrives as a new format that Next refuses quietly, where a
  // refused output format would have libmpg123 print to standard error even
  // with MPG123_QUIET.
  if ((code = mpg123_param(handle_.get(), MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0)) !=
          MPG123_OK ||
      (code = mpg123_format_none(handle_.get())) != MPG123_OK) {
    return Fail("mpg123 setup", code);
  }
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; ++i) {
    code = mpg123_format(handle_.get(), rates[i], channels == 1 ? MPG123_MONO : MPG123_STEREO,
                         MPG123_ENC_SIGNED_16);
    if (code != MPG123_OK) return Fail("mpg123 setup", code);
  }
  return Restart();
}

bool MpegDecoder::Restart() {
  mpg123_close(handle_.get());
  const int code = mpg123_open_feed(handle_.get());
  if (code != MPG123_OK) return Fail("mpg123_open_feed", code);
  return true;
}

bool MpegDecoder::Feed(const uint8_t* data, std::size_t bytes) {
  if (bytes == 0) return true;
  const int code = mpg123_feed(handle_.get(), data, bytes);
  if (code != MPG123_OK) return Fail("mpg123_feed", code);
  return true;
}

MpegDecoder::Result MpegDecoder::Next(const int16_t*& samples, std::size_t& frames) {
  for (;;) {
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int code = mpg123_decode_frame(handle_.get(), &frameNumber, &audio, &bytes);
    if (code == MPG123_NEW_FORMAT) {
      // libmpg123 announces a format only when it differs from the one it
      // set up last, even across a restart; so the format in force is kept
      // here and every frame is judged by it.
      mpg123_getformat(handle_.get(), &outputRate_, &outputChannels_, &outputEncoding_);
      continue;
    }
    if (code == MPG123_OK) {
      // Frames at another rate than the record's would be handed out as the
      // record's rate.
      if (outputRate_ != rate_ || outputChannels_ != channels_ ||
          outputEncoding_ != MPG123_ENC_SIGNED_16) {
        error_ = "mpg123: the stream changed to a format the record does not describe";
        return Result::Error;
      }
      samples = reinterpret_cast<const int16_t*>(audio);
      frames = bytes / (sizeof(int16_t) * static_cast<std::size_t>(channels_));
      return Result::Frame;
    }
    if (code == MPG123_NEED_MORE || code == MPG123_DONE) return Result::NeedMore;
    Fail("mpg123_decode_frame", code);
    return Result::Error;
  }
}

}  // namespace ortavo::platform
