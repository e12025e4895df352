#include "encoders/SegmentedMP3Stream.h"

#include <algorithm>
#include <cstring>

#include "encoders/IEncoder.h"

namespace ortavo::encoders {

namespace {

// Closes a stream on every way out unless it is handed on.
class StreamCloser {
 public:
  StreamCloser(platform::clsDLL& dll, HBE_STREAM stream) : dll_(dll), stream_(stream) {}
  ~StreamCloser() {
    if (stream_ == 0) return;
    try {
      dll_.CallFunc<decltype(beCloseStream)>("beCloseStream", stream_);
    } catch (...) {
      // Nothing more can be released.
    }
  }
  StreamCloser(const StreamCloser&) = delete;
  StreamCloser& operator=(const StreamCloser&) = delete;
  HBE_STREAM Release() { return std::exchange(stream_, 0); }

 private:
  platform::clsDLL& dll_;
  HBE_STREAM stream_;
};

}  // namespace

SegmentedMP3Stream::SegmentedMP3Stream(platform::clsDLL& dll, const BE_CONFIG& config, int threads,
                                       int channels, uint32_t frameSamples, platform::FileRecord& file)
    : dll_(dll),
      config_(config),
      threads_(static_cast<size_t>(std::max(threads, 1))),
      channels_(channels),
      frameValues_(static_cast<size_t>(frameSamples) * static_cast<size_t>(channels)),
      file_(file) {}

SegmentedMP3Stream::~SegmentedMP3Stream() {
  for (auto& segment : inFlight_) {
    try {
      const Encoded encoded = segment.get();
      StreamCloser closer(dll_, encoded.stream);
    } catch (...) {
      // The segment failed; its stream is closed already.
    }
  }
  StreamCloser closer(dll_, headerStream_);
}

int32_t SegmentedMP3Stream::Encode(const uint8_t* bytes, size_t values) {
  const size_t at = pending_.size();
  pending_.resize(at + values);
  if (values != 0) std::memcpy(pending_.data() + at, bytes, values * sizeof(int16_t));
  valuesIn_ += values;

  const uint64_t segmentValues = uint64_t{kSegmentFrames} * frameValues_;
  for (;;) {
    const uint64_t k = nextSegment_;
    const uint64_t start = k == 0 ? 0 : k * segmentValues - uint64_t{kPrimingFrames} * frameValues_;
    const uint64_t end = (k + 1) * segmentValues + uint64_t{kTrailingFrames} * frameValues_;
    if (pendingStart_ + pending_.size() < end) break;
    Segment segment;
    segment.pcm.assign(pending_.begin() + static_cast<std::ptrdiff_t>(start - pendingStart_),
                       pending_.begin() + static_cast<std::ptrdiff_t>(end - pendingStart_));
    segment.first = k == 0;
    // Every stream begins with its own Info frame: the first segment's
    // becomes the file's, the others go with the priming.
    segment.drop = segment.first ? 0 : 1 + kPrimingFrames;
    segment.keep = segment.first ? 1 + kSegmentFrames : kSegmentFrames;
    const uint64_t nextStart = (k + 1) * segmentValues - uint64_t{kPrimingFrames} * frameValues_;
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(nextStart - pendingStart_));
    pendingStart_ = nextStart;
    ++nextSegment_;
    Submit(std::move(segment));
  }
  return status_;
}

int32_t SegmentedMP3Stream::Finish() {
  const uint64_t k = nextSegment_;
  const uint64_t segmentValues = uint64_t{kSegmentFrames} * frameValues_;
  const uint64_t start = k == 0 ? 0 : k * segmentValues - uint64_t{kPrimingFrames} * frameValues_;
  Segment segment;
  segment.pcm.assign(pending_.begin() + static_cast<std::ptrdiff_t>(start - pendingStart_), pending_.end());
  // A lone value is half a stereo frame: it cannot be encoded.
  segment.pcm.resize(segment.pcm.size() - segment.pcm.size() % static_cast<size_t>(channels_));
  segment.first = k == 0;
  segment.drop = segment.first ? 0 : 1 + kPrimingFrames;
  segment.keep = 0;
  pending_.clear();
  pending_.shrink_to_fit();
  ++nextSegment_;
  Submit(std::move(segment));
  while (!inFlight_.empty()) WriteOldest();
  return status_;
}

HBE_STREAM SegmentedMP3Stream::TakeHeaderStream() { return std::exchange(headerStream_, 0); }

void SegmentedMP3Stream::Submit(Segment segment) {
  WriteFinished();
  while (inFlight_.size() >= threads_) WriteOldest();
  inFlight_.push_back(std::async(std::launch::async, &SegmentedMP3Stream::EncodeSegment, std::ref(dll_),
                                 std::cref(config_), std::move(segment)));
}

void SegmentedMP3Stream::WriteFinished() {
  while (!inFlight_.empty() &&
         inFlight_.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    WriteOldest();
}

void SegmentedMP3Stream::WriteOldest() {
  std::future<Encoded> oldest = std::move(inFlight_.front());
  inFlight_.pop_front();
  Encoded encoded = oldest.get();
  if (encoded.stream != 0) headerStream_ = encoded.stream;
  if (status_ != kEncoderOK) return;
  if (encoded.status != kEncoderOK) {
    status_ = encoded.status;
    return;
  }
  const std::vector<uint8_t>& bytes = encoded.frames;
  size_t at = 0;
  while (bytes.size() - at > 0) {
    const std::optional<MP3Frame> frame = ReadMP3Frame(&bytes[at], bytes.size() - at);
    if (!frame || bytes.size() - at < frame->length) break;
    // The file's Info frame describes the frames behind it, not itself.
    if (firstWritten_ || at != 0) tally_.Add(&bytes[at], *frame);
    at += frame->length;
  }
  firstWritten_ = true;
  const auto size = static_cast<int32_t>(bytes.size());
  if (platform::FileWrite(file_, bytes.data(), size) != size) status_ = kEncoderWriteFailed;
}

SegmentedMP3Stream::Encoded SegmentedMP3Stream::EncodeSegment(platform::clsDLL& dll, const BE_CONFIG& config,
                                                              Segment segment) {
  Encoded result;
  result.status = kEncoderRefused;
  uint32_t chunkValues = 0;
  uint32_t bufferSize = 0;
  HBE_STREAM handle = 0;
  if (dll.CallFunc<decltype(beInitStream)>("beInitStream", &config, &chunkValues, &bufferSize, &handle) !=
          BE_ERR_SUCCESSFUL ||
      handle == 0 || chunkValues == 0)
    return result;
  StreamCloser stream(dll, handle);

  std::vector<uint8_t> output(bufferSize);
  std::vector<uint8_t> bytes;
  const std::vector<int16_t>& pcm = segment.pcm;
  for (size_t at = 0; at < pcm.size(); at += chunkValues) {
    const auto count = static_cast<uint32_t>(std::min<size_t>(chunkValues, pcm.size() - at));
    uint32_t produced = 0;
    if (dll.CallFunc<decltype(beEncodeChunk)>("beEncodeChunk", handle, count, pcm.data() + at, output.data(),
                                              &produced) != BE_ERR_SUCCESSFUL ||
        produced > output.size())
      return result;
    bytes.insert(bytes.end(), output.begin(), output.begin() + produced);
  }
  segment.pcm = std::vector<int16_t>();
  uint32_t produced = 0;
  if (dll.CallFunc<decltype(beDeinitStream)>("beDeinitStream", handle, output.data(), &produced) !=
          BE_ERR_SUCCESSFUL ||
      produced > output.size())
    return result;
  bytes.insert(bytes.end(), output.begin(), output.begin() + produced);

  // Frames [drop, drop + keep) are the segment's.
  size_t at = 0;
  size_t begin = 0;
  uint32_t index = 0;
  const uint32_t last = segment.keep == 0 ? UINT32_MAX : segment.drop + segment.keep;
  while (bytes.size() - at > 0 && index < last) {
    const std::optional<MP3Frame> frame = ReadMP3Frame(&bytes[at], bytes.size() - at);
    if (!frame || bytes.size() - at < frame->length) return result;
    at += frame->length;
    if (++index == segment.drop) begin = at;
  }
  if (index < segment.drop || (segment.keep != 0 && index < last)) return result;
  result.frames.assign(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at));
  if (segment.first) result.stream = stream.Release();
  result.status = kEncoderOK;
  return result;
}

}  // namespace ortavo::encoders
