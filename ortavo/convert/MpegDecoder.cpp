#include "convert/MpegDecoder.h"

#include <mpg123.h>

#include <algorithm>

#include "platform/SystemLibrary.h"

namespace ortavo::convert {

using platform::SystemLibrary;

namespace {

// libmpg123 loads only for a run that decodes MPEG audio.
struct Mpg123Api {
  decltype(&mpg123_close) close = nullptr;
  decltype(&mpg123_delete) destroy = nullptr;
  decltype(&mpg123_strerror) strerror = nullptr;
  decltype(&mpg123_plain_strerror) plain_strerror = nullptr;
  decltype(&mpg123_new) create = nullptr;
  decltype(&mpg123_param) param = nullptr;
  decltype(&mpg123_format_none) format_none = nullptr;
  decltype(&mpg123_rates) rates = nullptr;
  decltype(&mpg123_format) format = nullptr;
  decltype(&mpg123_open_feed) open_feed = nullptr;
  decltype(&mpg123_framepos) framepos = nullptr;
  decltype(&mpg123_decode_frame) decode_frame = nullptr;
  decltype(&mpg123_getformat) getformat = nullptr;
  decltype(&mpg123_feed) feed = nullptr;
};

// The functions, or null with the reason in `error`.
const Mpg123Api* Mpg123(std::string* error) {
  static SystemLibrary library("libmpg123.so.0");
  static Mpg123Api api;
  const bool loaded = library.Load([](SystemLibrary& lib) {
    return lib.Bind(api.close, "mpg123_close") &&
           lib.Bind(api.destroy, "mpg123_delete") &&
           lib.Bind(api.strerror, "mpg123_strerror") &&
           lib.Bind(api.plain_strerror, "mpg123_plain_strerror") &&
           lib.Bind(api.create, "mpg123_new") &&
           lib.Bind(api.param, "mpg123_param") &&
           lib.Bind(api.format_none, "mpg123_format_none") &&
           lib.Bind(api.rates, "mpg123_rates") &&
           lib.Bind(api.format, "mpg123_format") &&
           lib.Bind(api.open_feed, "mpg123_open_feed") &&
           lib.Bind(api.framepos, "mpg123_framepos") &&
           lib.Bind(api.decode_frame, "mpg123_decode_frame") &&
           lib.Bind(api.getformat, "mpg123_getformat") &&
           lib.Bind(api.feed, "mpg123_feed");
  });
  if (loaded) return &api;
  if (error) *error = library.Error();
  return nullptr;
}

}  // namespace


void MpegDecoder::Closer::operator()(mpg123_handle_struct* handle) const {
  Mpg123(nullptr)->close(handle);
  Mpg123(nullptr)->destroy(handle);
}

MpegDecoder::MpegDecoder() = default;
MpegDecoder::~MpegDecoder() = default;
MpegDecoder::MpegDecoder(MpegDecoder&&) noexcept = default;
MpegDecoder& MpegDecoder::operator=(MpegDecoder&&) noexcept = default;

bool MpegDecoder::Fail(const char* what, int code) {
  error_ = std::string(what) + ": " +
           (handle_ && code == MPG123_ERR ? Mpg123(nullptr)->strerror(handle_.get())
                                          : Mpg123(nullptr)->plain_strerror(code));
  return false;
}

bool MpegDecoder::Open(long rate, int channels) {
  std::string loadError;
  if (!Mpg123(&loadError)) {
    error_ = "libmpg123: " + loadError;
    return false;
  }
  if (handle_ && channels == channels_) {
    rate_ = rate;
    return Restart();
  }
  int code = MPG123_OK;
  // Set only once the handle is set up, so that a failed set-up is not reused.
  channels_ = 0;
  feedOpen_ = false;
  handle_.reset(Mpg123(nullptr)->create(nullptr, &code));
  if (!handle_) return Fail("mpg123_new", code);
  rate_ = rate;
  // 16-bit samples in the record's channel count only, so that libmpg123 mixes
  // a frame with the other count into it; no MPG123_AUTO_RESAMPLE guesswork
  // either. Every rate is allowed: frames at another rate than the record's
  // come out at their own, for the converter to resample, where a refused
  // output format would have libmpg123 print to standard error even with
  // MPG123_QUIET. No resync limit: only vouched-for frames are fed.
  if ((code = Mpg123(nullptr)->param(handle_.get(), MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0)) !=
          MPG123_OK ||
      (code = Mpg123(nullptr)->format_none(handle_.get())) != MPG123_OK) {
    return Fail("mpg123 setup", code);
  }
  const long* rates = nullptr;
  std::size_t rateCount = 0;
  Mpg123(nullptr)->rates(&rates, &rateCount);
  for (std::size_t i = 0; i < rateCount; ++i) {
    code = Mpg123(nullptr)->format(handle_.get(), rates[i], channels == 1 ? MPG123_MONO : MPG123_STEREO,
                         MPG123_ENC_SIGNED_16);
    if (code != MPG123_OK) return Fail("mpg123 setup", code);
  }
  channels_ = channels;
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
  if (!handle_) {
    error_ = "mpg123_open_feed: no decoder open";
    return false;
  }
  // A feed that took no byte yet is as good as a new one, and opening one
  // allocates libmpg123's buffers afresh.
  if (fedBytes_ == 0 && feedOpen_) return true;
  fed_.clear();
  fedBytes_ = 0;
  trailerFed_ = false;
  feedOpen_ = false;
  Mpg123(nullptr)->close(handle_.get());
  const int code = Mpg123(nullptr)->open_feed(handle_.get());
  if (code != MPG123_OK) return Fail("mpg123_open_feed", code);
  feedOpen_ = true;
  return true;
}

bool MpegDecoder::DecodedFrameLost() {
  const int64_t at = Mpg123(nullptr)->framepos(handle_.get());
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
  if (!handle_) {
    error_ = "mpg123_decode_frame: no decoder open";
    return Result::Error;
  }
  for (;;) {
    off_t frameNumber = 0;
    unsigned char* audio = nullptr;
    std::size_t bytes = 0;
    const int code = Mpg123(nullptr)->decode_frame(handle_.get(), &frameNumber, &audio, &bytes);
    if (code == MPG123_NEW_FORMAT) {
      // libmpg123 announces a format only when it differs from the one it
      // set up last, even across a restart; so the format in force is kept
      // here and every frame is judged by it.
      Mpg123(nullptr)->getformat(handle_.get(), &outputRate_, &outputChannels_, &outputEncoding_);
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
      formats::MpegFrameSync::Frame frame;
      const bool got = sync_.Next(frame);
      NoteSkip();
      if (!got) {
        // libmpg123 decodes the first frame of a feed only once it has seen
        // the header after it, and a feed knows no end: a stream whose
        // second frame never came whole (a download cut short) would give
        // nothing. A copy of the last header stands in for the next one;
        // alone it decodes to nothing.
        if (!sync_.Finished() || fed_.empty() || trailerFed_) return Result::NeedMore;
        trailerFed_ = true;
        if (Mpg123(nullptr)->feed(handle_.get(), lastHeader_.data(), lastHeader_.size()) != MPG123_OK) {
          Fail("mpg123_feed", MPG123_ERR);
          return Result::Error;
        }
        continue;
      }
      // Bytes after the end go on the stream: the stand-in header must go.
      if (trailerFed_ && !OpenFeed()) return Result::Error;
      if (!handle_ || Mpg123(nullptr)->feed(handle_.get(), frame.data, frame.bytes) != MPG123_OK) {
        Fail("mpg123_feed", MPG123_ERR);
        return Result::Error;
      }
      std::copy_n(frame.data, lastHeader_.size(), lastHeader_.begin());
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
