#include "convert/MpegDecoder.h"

#include <mpg123.h>

namespace ortavo::convert {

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
  // either. Every rate is allowed: frames at another rate than the record's
  // come out at their own, for the converter to resample, where a refused
  // output format would have libmpg123 print to standard error even with
  // MPG123_QUIET. No resync limit: only vouched-for frames are fed.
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
  sync_.Reset();
  fedFrameBytes_ = 0;
  lostFrameBytes_ = 0;
  decodedSeconds_ = 0;
  firstSkipSeconds_ = -1;
  return OpenFeed();
}

bool MpegDecoder::OpenFeed() {
  fed_.clear();
  fedBytes_ = 0;
  mpg123_close(handle_.get());
  const int code = mpg123_open_feed(handle_.get());
  if (code != MPG123_OK) return Fail("mpg123_open_feed", code);
  return true;
}

bool MpegDecoder::DecodedFrameLost() {
  const int64_t at = mpg123_framepos(handle_.get());
  while (!fed_.empty() && fed_.front().at < at) fed_.pop_front();
  if (fed_.empty() || fed_.front().at != at) return false;
  const bool lost = fed_.front().mainDataLost;
  fed_.pop_front();
  return lost;
}

bool MpegDecoder::Feed(const uint8_t* data, std::size_t bytes) {
  sync_.Push(data, bytes);
  return true;
}

void MpegDecoder::NoteSkip() {
  if (firstSkipSeconds_ < 0 && SkippedBytes() > 0) firstSkipSeconds_ = decodedSeconds_;
}

MpegDecoder::Result MpegDecoder::Next(const int16_t*& samples, std::size_t& frames, long& rate) {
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
      if (outputChannels_ != channels_ || outputEncoding_ != MPG123_ENC_SIGNED_16 || outputRate_ <= 0) {
        error_ = "mpg123: the stream changed to a format the decoder was not set up for";
        return Result::Error;
      }
      samples = reinterpret_cast<const int16_t*>(audio);
      // What such a frame decodes to is noise made of other frames' bits
      // (ffmpeg loses these frames too); the frames after it are whole.
      frames = DecodedFrameLost() ? 0 : bytes / (sizeof(int16_t) * static_cast<std::size_t>(channels_));
      rate = outputRate_;
      decodedSeconds_ += static_cast<double>(frames) / static_cast<double>(outputRate_);
      return Result::Frame;
    }
    if (code == MPG123_NEED_MORE || code == MPG123_DONE) {
      MpegFrameSync::Frame frame;
      const bool got = sync_.Next(frame);
      NoteSkip();
      if (!got) return Result::NeedMore;
      if (!handle_ || mpg123_feed(handle_.get(), frame.data, frame.bytes) != MPG123_OK) {
        Fail("mpg123_feed", MPG123_ERR);
        return Result::Error;
      }
      fedFrameBytes_ = frame.bytes;
      fed_.push_back({fedBytes_, frame.mainDataLost});
      fedBytes_ += static_cast<int64_t>(frame.bytes);
      continue;
    }
    // A frame libmpg123 cannot decode is lost like any other damage; the
    // decoder starts afresh from the next one.
    lostFrameBytes_ += fedFrameBytes_;
    fedFrameBytes_ = 0;
    NoteSkip();
    sync_.Interrupt();
    if (!OpenFeed()) return Result::Error;
  }
}

}  // namespace ortavo::convert
