#include "convert/AudioConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "convert/AudioCodecs.h"
#include "convert/ChannelMatrix.h"
#include "convert/FormatLayout.h"
#include "convert/GsmDecoder.h"
#include "convert/MpegDecoder.h"
#include "convert/PendingOutput.h"
#include "convert/SampleFormats.h"
#include "convert/SoxrResampler.h"

namespace ortavo::convert {

using platform::WAVEFORMATEX;

namespace {

// The widest rate change a stream accepts, either way.
constexpr double kMaxRateRatio = 256.0;
// Source frames that pass through mixing and resampling at a time.
constexpr std::size_t kStepFrames = 4096;
// Resampler output per soxr_process call, in frames.
constexpr std::size_t kMaxResampleFrames = 32768;
// Undelivered output beyond which the stream takes no more source bytes in
// one call: a caller that keeps offering too little room is told so through
// the source bytes used instead of growing the stream's memory.
constexpr std::size_t kPendingLimit = 8u << 20;
// MPEG bytes fed to the decoder between two rounds of decoding.
constexpr std::size_t kMpegFeedBytes = 16384;
constexpr std::size_t kMpegMaxFrameSamples = 1152;

// Scratch space each step writes before it reads: sized for the largest
// step, left uninitialised, so that only the pages a stream's steps use are
// ever touched (an MPEG stream fills a frame's worth of them, a short file a
// few; zeroing them all cost a page fault each at every start).
template <typename T>
struct Uninitialised : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Uninitialised<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <typename T>
using Scratch = std::vector<T, Uninitialised<T>>;

}  // namespace

struct AudioConverter::Stream {
  SourceLayout src;
  DestinationLayout dst;
  enum class Mix { Identity, CopyMono, Matrix } mix = Mix::Identity;
  std::vector<double> matrix;  // dst.channels rows of src.channels weights
  bool passthrough = false;    // same PCM layout both sides: bytes are copied
  double ratio = 1.0;          // destination rate / source rate

  MpegDecoder mpeg;
  GsmDecoder gsm;
  SoxrResampler foreign;      // MPEG frames at another rate than the record's
  long foreignRate = 0;       // their rate while `foreign` is open
  Scratch<int32_t> foreignIn;
  SoxrResampler resampler;  // open only when the rates differ
  std::array<int16_t, 256> g711{};  // A-law or µ-law code to linear

  Scratch<int16_t> blockSamples;  // one decoded ADPCM or GSM block
  Scratch<int32_t> decoded, mixed;
  Scratch<uint8_t> stage;
  PendingOutput pending;
  bool flushed = false;
  std::string error;

  void EmitSamples(const int32_t* samples, std::size_t frames, OutputSink& sink) {
    const std::size_t count = frames * static_cast<std::size_t>(dst.channels);
    Quantize(samples, count, dst.sampleBytes, stage.data());
    pending.Put(stage.data(), count * dst.sampleBytes, sink);
  }

  bool Resample(const int32_t* in, std::size_t frames, OutputSink& sink) {
    if (resampler.Process(in, frames, [&](const int32_t* out, std::size_t n) { EmitSamples(out, n, sink); }))
      return true;
    error = resampler.LastError();
    return false;
  }

  // Channel mixing, then resampling, then the output width.
  bool Process(const int32_t* in, std::size_t frames, OutputSink& sink) {
    const std::size_t dc = static_cast<std::size_t>(dst.channels);
    const int32_t* frameData = in;
    if (mix == Mix::CopyMono) {
      for (std::size_t f = 0; f < frames; ++f) std::fill_n(&mixed[f * dc], dc, in[f]);
      frameData = mixed.data();
    } else if (mix == Mix::Matrix) {
      MixFrames(matrix, src.channels, dst.channels, in, frames, mixed.data());
      frameData = mixed.data();
    }
    if (resampler.IsOpen()) return Resample(frameData, frames, sink);
    EmitSamples(frameData, frames, sink);
    return true;
  }

  bool ProcessInt16(const int16_t* in, std::size_t frames, OutputSink& sink) {
    const std::size_t sc = static_cast<std::size_t>(src.channels);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Decoded 16-bit samples bound for 16-bit output unchanged (the MP3 to
    // WAV run) are already the output's bytes: widening them and narrowing
    // them back gives the same values and took a tenth of such a run.
    if (mix == Mix::Identity && !resampler.IsOpen() && dst.sampleBytes == 2) {
      pending.Put(reinterpret_cast<const uint8_t*>(in), frames * sc * 2, sink);
      return true;
    }
#endif
    for (std::size_t start = 0; start < frames; start += kStepFrames) {
      const std::size_t n = std::min(kStepFrames, frames - start);
      for (std::size_t i = 0; i < n * sc; ++i) {
        decoded[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(in[start * sc + i])) << 16);
      }
      if (!Process(decoded.data(), n, sink)) return false;
    }
    return true;
  }

  // Decodes whole frames of PCM, float or G.711; returns the bytes consumed.
  std::size_t StepSampled(const uint8_t* in, std::size_t bytes, OutputSink& sink, bool& ok) {
    const std::size_t frames = std::min(bytes / src.blockAlign, kStepFrames);
    const std::size_t consumed = frames * src.blockAlign;
    if (passthrough) {
      pending.Put(in, consumed, sink);
      return consumed;
    }
    const std::size_t samples = frames * static_cast<std::size_t>(src.channels);
    switch (src.kind) {
      case SourceKind::Pcm:
        for (std::size_t i = 0; i < samples; ++i) {
          decoded[i] = FromContainer(in + i * src.containerBytes, src.containerBytes);
        }
        break;
      case SourceKind::Float:
        for (std::size_t i = 0; i < samples; ++i) {
          decoded[i] = FromFloatContainer(in + i * src.containerBytes, src.containerBytes);
        }
        break;
      default:  // G.711
        for (std::size_t i = 0; i < samples; ++i) {
          decoded[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(g711[in[i]])) << 16);
        }
        break;
    }
    ok = Process(decoded.data(), frames, sink);
    return consumed;
  }

  // One ADPCM block; a short last block only when the stream ends.
  std::size_t StepBlock(const uint8_t* in, std::size_t bytes, bool end, OutputSink& sink, bool& ok) {
    if (bytes < src.blockAlign && !end) return 0;
    const std::size_t take = std::min(bytes, src.blockAlign);
    std::size_t frames = src.kind == SourceKind::ImaAdpcm ? ImaAdpcmFramesIn(take, src.channels)
                                                    : MsAdpcmFramesIn(take, src.channels);
    frames = std::min(frames, src.framesPerBlock);
    if (src.kind == SourceKind::ImaAdpcm) {
      DecodeImaAdpcmBlock(in, take, src.channels, frames, blockSamples.data());
    } else {
      DecodeMsAdpcmBlock(in, take, src.channels, src.coefficients, frames, blockSamples.data());
    }
    ok = ProcessInt16(blockSamples.data(), frames, sink);
    return take;
  }

  // One GSM block. A block cut short at the end cannot be decoded (its two
  // frames share a byte); it is dropped, as sox does.
  std::size_t StepGsm(const uint8_t* in, std::size_t bytes, bool end, OutputSink& sink, bool& ok) {
    if (bytes < src.blockAlign) return end ? bytes : 0;
    if (!gsm.DecodeBlock(in, blockSamples.data())) {
      error = gsm.LastError();
      ok = false;
      return src.blockAlign;
    }
    ok = ProcessInt16(blockSamples.data(), src.framesPerBlock, sink);
    return src.blockAlign;
  }

  // A frame at the record's rate goes straight on; one of a lasting change
  // to another rate (two streams glued together) is first brought to the
  // record's rate, so that nothing of it is lost or played at the wrong speed.
  bool ProcessMpegFrame(const int16_t* samples, std::size_t frames, long rate, OutputSink& sink) {
    if (rate == static_cast<long>(src.rate)) {
      if (!FlushForeignRate(sink)) return false;
      return ProcessInt16(samples, frames, sink);
    }
    if (foreignRate != rate) {
      if (!FlushForeignRate(sink)) return false;
      if (!foreign.Open(static_cast<double>(rate), src.rate, src.channels, kStepFrames)) {
        error = foreign.LastError();
        return false;
      }
      foreignRate = rate;
    }
    const std::size_t sc = static_cast<std::size_t>(src.channels);
    bool ok = true;
    for (std::size_t start = 0; ok && start < frames; start += kStepFrames) {
      const std::size_t n = std::min(kStepFrames, frames - start);
      for (std::size_t i = 0; i < n * sc; ++i) {
        foreignIn[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(samples[start * sc + i])) << 16);
      }
      if (!foreign.Process(foreignIn.data(), n, [&](const int32_t* out, std::size_t m) {
            if (ok) ok = Process(out, m, sink);
          })) {
        error = foreign.LastError();
        return false;
      }
    }
    return ok;
  }

  // The tail of a stretch at another rate, once that stretch has ended.
  bool FlushForeignRate(OutputSink& sink) {
    if (foreignRate == 0) return true;
    bool ok = true;
    if (!foreign.Process(nullptr, 0, [&](const int32_t* out, std::size_t m) {
          if (ok) ok = Process(out, m, sink);
        })) {
      error = foreign.LastError();
      return false;
    }
    // Closed: a stretch at another rate is rare, and clearing the handle for
    // the next one would cost as much as making it afresh.
    foreign.Close();
    foreignRate = 0;
    return ok;
  }

  bool DrainMpeg(OutputSink& sink) {
    for (;;) {
      const int16_t* samples = nullptr;
      std::size_t frames = 0;
      long rate = 0;
      const MpegDecoder::Result r = mpeg.Next(samples, frames, rate);
      if (r == MpegDecoder::Result::NeedMore) return true;
      if (r == MpegDecoder::Result::Error) {
        error = mpeg.LastError();
        // Whatever was fed is gone with the decoder state; start clean.
        mpeg.Restart();
        return false;
      }
      if (!ProcessMpegFrame(samples, frames, rate, sink)) return false;
    }
  }

  std::size_t StepMpeg(const uint8_t* in, std::size_t bytes, OutputSink& sink, bool& ok) {
    const std::size_t feed = std::min(bytes, kMpegFeedBytes);
    if (!mpeg.Feed(in, feed)) {
      ok = false;
      error = mpeg.LastError();
      return feed;
    }
    ok = DrainMpeg(sink);
    return feed;
  }

  // The end of an MPEG stream: the frames held back for a look at their
  // successor, then the tail of a stretch at another rate.
  bool FinishMpeg(OutputSink& sink) {
    mpeg.Finish();
    return DrainMpeg(sink) && FlushForeignRate(sink);
  }

  // Consumes some source bytes (0 when nothing more can be taken now).
  std::size_t Step(const uint8_t* in, std::size_t bytes, bool end, OutputSink& sink, bool& ok) {
    switch (src.kind) {
      case SourceKind::ImaAdpcm:
      case SourceKind::MsAdpcm:
        return StepBlock(in, bytes, end, sink, ok);
      case SourceKind::Gsm610:
        return StepGsm(in, bytes, end, sink, ok);
      case SourceKind::Mpeg:
        return StepMpeg(in, bytes, sink, ok);
      default: {
        const std::size_t consumed = StepSampled(in, bytes, sink, ok);
        // A partial frame at the very end can never be completed: drop it.
        return consumed == 0 && end ? bytes : consumed;
      }
    }
  }

  // The source's decoder made afresh (`open`) or started on a new stream of
  // the same format; false with the reason in `why` when it cannot be.
  bool StartDecoder(bool open, std::string& why) {
    if (src.kind == SourceKind::Mpeg && !(open ? mpeg.Open(src.rate, src.channels) : mpeg.Restart())) {
      why = mpeg.LastError();
      return false;
    }
    if (src.kind == SourceKind::Gsm610 && !(open ? gsm.Open() : gsm.Restart())) {
      why = gsm.LastError();
      return false;
    }
    foreign.Close();
    foreignRate = 0;
    return true;
  }

  bool Restart() {
    pending.Clear();
    flushed = false;
    if (!StartDecoder(false, error)) return false;
    resampler.Clear();
    return true;
  }

  // Sets the stream up for `source` to `destination`; kAcmNotPossible with
  // the reason in `why` when it cannot be.
  int32_t Open(const uint8_t* source, std::size_t sourceSize, const WAVEFORMATEX& destination,
               std::string& why) {
    std::optional<SourceLayout> parsed = ParseSourceFormat(source, sourceSize, why);
    if (!parsed) return kAcmNotPossible;
    std::optional<DestinationLayout> wanted = ParseDestinationFormat(destination, why);
    if (!wanted) return kAcmNotPossible;
    src = std::move(*parsed);
    dst = *wanted;
    ratio = static_cast<double>(dst.rate) / src.rate;
    if (ratio > kMaxRateRatio || ratio < 1.0 / kMaxRateRatio) {
      why = "sample rate change too wide";
      return kAcmNotPossible;
    }

    const std::size_t sc = static_cast<std::size_t>(src.channels);
    const std::size_t dc = static_cast<std::size_t>(dst.channels);
    matrix.clear();
    if (sc == dc) {
      mix = Mix::Identity;
    } else if (sc == 1) {
      mix = Mix::CopyMono;
    } else {
      mix = Mix::Matrix;
      matrix = ChannelMatrix(src.channels, dst.channels, src.channelMask);
    }

    const bool samePcm = src.kind == SourceKind::Pcm && sc == dc && src.rate == dst.rate &&
                         src.containerBytes == dst.sampleBytes;
    // 8-bit WAV data is unsigned on both sides, the rest signed: bytes carry over.
    passthrough = samePcm;

    if (src.kind == SourceKind::ALaw || src.kind == SourceKind::MuLaw) {
      for (int code = 0; code < 256; ++code) {
        g711[static_cast<std::size_t>(code)] = src.kind == SourceKind::ALaw
                                                   ? ALawToLinear(static_cast<uint8_t>(code))
                                                   : MuLawToLinear(static_cast<uint8_t>(code));
      }
    }
    if (!StartDecoder(true, why)) return kAcmNotPossible;

    std::size_t outFrames = kStepFrames;
    if (src.rate != dst.rate) {
      outFrames = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(kStepFrames * ratio)) + 64, 256,
                                          kMaxResampleFrames);
      if (!resampler.Open(src.rate, dst.rate, dst.channels, outFrames)) {
        why = resampler.LastError();
        return kAcmNotPossible;
      }
    } else {
      resampler.Close();
    }

    // Sized, not cleared: every element is written before it is read.
    decoded.resize(kStepFrames * sc);
    if (src.kind == SourceKind::Mpeg) foreignIn.resize(kStepFrames * sc);
    if (mix != Mix::Identity) mixed.resize(kStepFrames * dc);
    if (src.kind == SourceKind::ImaAdpcm || src.kind == SourceKind::MsAdpcm || src.kind == SourceKind::Gsm610) {
      blockSamples.resize(src.framesPerBlock * sc);
    }
    stage.resize(std::max(kStepFrames, outFrames) * dst.blockAlign);
    pending.Clear();
    // Room for the overhang of a few steps (an MPEG frame, a resampler burst)
    // so that steady running does not reallocate.
    pending.Reserve(std::max<std::size_t>(kMpegMaxFrameSamples * 8, kStepFrames * 2) * dst.blockAlign);
    flushed = false;
    error.clear();
    return kAcmOK;
  }
};

AudioConverter::AudioConverter() = default;
AudioConverter::~AudioConverter() = default;
AudioConverter::AudioConverter(AudioConverter&&) noexcept = default;
AudioConverter& AudioConverter::operator=(AudioConverter&&) noexcept = default;

bool AudioConverter::IsOpen() const { return stream_ != nullptr; }

void AudioConverter::Close() { stream_.reset(); }

int32_t AudioConverter::Open(const uint8_t* source, std::size_t sourceSize,
                             const WAVEFORMATEX& destination) {
  error_.clear();
  // A stream opened before lends its buffers and its decoders' handles to the
  // new one; everything it knew of its own stream is set afresh.
  std::unique_ptr<Stream> s = stream_ ? std::move(stream_) : std::make_unique<Stream>();
  const int32_t status = s->Open(source, sourceSize, destination, error_);
  if (status == kAcmOK) stream_ = std::move(s);
  return status;
}

uint64_t AudioConverter::SkippedBytes() const {
  return stream_ && stream_->src.kind == SourceKind::Mpeg ? stream_->mpeg.SkippedBytes() : 0;
}

int64_t AudioConverter::FirstSkipMilliseconds() const {
  if (SkippedBytes() == 0) return -1;
  return static_cast<int64_t>(std::nearbyint(stream_->mpeg.FirstSkipSeconds() * 1000.0));
}

int32_t AudioConverter::SizeForDestination(uint32_t destinationBytes, uint32_t& sourceBytes) const {
  if (!stream_) return kAcmInvalidHandle;
  const Stream& s = *stream_;
  const uint64_t dstFrames = destinationBytes / s.dst.blockAlign;
  const uint64_t srcFrames = dstFrames * s.src.rate / s.dst.rate;
  uint64_t bytes = 0;
  switch (s.src.kind) {
    case SourceKind::ImaAdpcm:
    case SourceKind::MsAdpcm:
    case SourceKind::Gsm610:
      bytes = std::max<uint64_t>(1, srcFrames / s.src.framesPerBlock) * s.src.blockAlign;
      break;
    case SourceKind::Mpeg:
      // Bit rates vary frame by frame: assume the lowest the stream can
      // have, so that no offer ever decodes to more than the room.
      bytes = std::max<uint64_t>(1, srcFrames * s.src.mpegMinBytesPerSec / s.src.rate);
      break;
    default:
      bytes = std::max<uint64_t>(1, srcFrames) * s.src.blockAlign;
      break;
  }
  const uint64_t limit = std::numeric_limits<uint32_t>::max() / s.src.blockAlign * s.src.blockAlign;
  sourceBytes = static_cast<uint32_t>(std::min(bytes, limit));
  return kAcmOK;
}

int32_t AudioConverter::SizeForSource(uint32_t sourceBytes, uint32_t& destinationBytes) const {
  if (!stream_) return kAcmInvalidHandle;
  const Stream& s = *stream_;
  uint64_t srcFrames = 0;
  switch (s.src.kind) {
    case SourceKind::ImaAdpcm:
    case SourceKind::MsAdpcm:
    case SourceKind::Gsm610:
      srcFrames = (uint64_t{sourceBytes} + s.src.blockAlign - 1) / s.src.blockAlign * s.src.framesPerBlock;
      break;
    case SourceKind::Mpeg:
      // libmpg123 may hold back a frame and release it with the next one.
      srcFrames = uint64_t{sourceBytes} * s.src.rate / s.src.mpegMinBytesPerSec +
                  2 * kMpegMaxFrameSamples;
      break;
    default:
      srcFrames = sourceBytes / s.src.blockAlign;
      break;
  }
  // The resampler's output for a block may run a little ahead of the ideal.
  const uint64_t slack = s.resampler.IsOpen() ? 64 : 0;
  const uint64_t dstFrames = (srcFrames * s.dst.rate + s.src.rate - 1) / s.src.rate + slack;
  const uint64_t bytes = dstFrames * s.dst.blockAlign;
  if (bytes > std::numeric_limits<uint32_t>::max()) return kAcmInvalidParam;
  destinationBytes = static_cast<uint32_t>(bytes);
  return kAcmOK;
}

int32_t AudioConverter::Convert(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                uint32_t destinationLength, uint32_t flags, uint32_t& sourceUsed,
                                uint32_t& destinationUsed) {
  sourceUsed = 0;
  destinationUsed = 0;
  if (!stream_) return kAcmInvalidHandle;
  if ((sourceLength > 0 && source == nullptr) || (destinationLength > 0 && destination == nullptr)) {
    error_ = "null buffer";
    return kAcmInvalidParam;
  }
  Stream& s = *stream_;
  if ((flags & ACM_STREAMCONVERTF_START) && !s.Restart()) {
    error_ = s.error;
    return kAcmError;
  }
  const bool end = (flags & ACM_STREAMCONVERTF_END) != 0;
  OutputSink sink{destination, destinationLength, 0};
  s.pending.Drain(sink);

  // New data after an ended stream starts the resampler afresh.
  if (sourceLength > 0 && s.flushed) {
    s.resampler.Clear();
    s.flushed = false;
  }
  bool ok = true;
  std::size_t used = 0;
  while (ok && used < sourceLength && s.pending.Bytes() < kPendingLimit) {
    const std::size_t consumed = s.Step(source + used, sourceLength - used, end, sink, ok);
    if (consumed == 0) break;
    used += consumed;
  }
  if (ok && end && used == sourceLength && !s.flushed) {
    if (s.src.kind == SourceKind::Mpeg) ok = s.FinishMpeg(sink);
    if (ok && s.resampler.IsOpen()) ok = s.Resample(nullptr, 0, sink);
    s.flushed = ok;
  }
  sourceUsed = static_cast<uint32_t>(used);
  destinationUsed = static_cast<uint32_t>(sink.used);
  if (!ok) {
    error_ = s.error;
    return kAcmError;
  }
  return kAcmOK;
}

}  // namespace ortavo::convert
