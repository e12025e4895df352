#include "encoders/SegmentedMP3Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

#include "encoders/IEncoder.h"

namespace ortavo::encoders {

namespace {

void Append(std::vector<uint8_t>& to, const uint8_t* data, size_t size) { to.insert(to.end(), data, data + size); }

}  // namespace

// Frame buffers used again once every stream has heard them: the audio of a
// long file passes through a few megabytes rather than through ever new pages.
class SegmentedMP3Stream::BlockPool : public std::enable_shared_from_this<BlockPool> {
 public:
  explicit BlockPool(size_t values) : values_(values) {}

  Block Take() {
    std::unique_ptr<std::vector<int16_t>> values;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        values = std::move(free_.back());
        free_.pop_back();
      }
    }
    if (!values) {
      values = std::make_unique<std::vector<int16_t>>();
      values->reserve(values_);
    }
    values->clear();
    return Block(values.release(), [pool = weak_from_this()](std::vector<int16_t>* released) {
      std::unique_ptr<std::vector<int16_t>> owned(released);
      if (const std::shared_ptr<BlockPool> alive = pool.lock()) alive->Return(std::move(owned));
    });
  }

 private:
  void Return(std::unique_ptr<std::vector<int16_t>> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(values));
  }

  const size_t values_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::vector<int16_t>>> free_;
};

void SegmentedMP3Stream::Finished::Add(uint64_t segment, std::vector<uint8_t>& frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  segments_[segment] = std::move(frames);
  frames = std::vector<uint8_t>();
}

void SegmentedMP3Stream::Finished::AddTail(std::vector<uint8_t>& frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  tail_ = std::move(frames);
  frames = std::vector<uint8_t>();
}

bool SegmentedMP3Stream::Finished::Take(uint64_t segment, std::vector<uint8_t>& frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = segments_.find(segment);
  if (found == segments_.end()) return false;
  frames = std::move(found->second);
  segments_.erase(found);
  return true;
}

std::vector<uint8_t> SegmentedMP3Stream::Finished::TakeTail() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(tail_);
}

// One thread and its stream, encoding the segments dealt to it and the
// frames around them. The stream's output frame n + 1 is made from the n-th
// frame fed (the first is the stream's Info frame), so a record per frame
// fed says what becomes of its output.
class SegmentedMP3Stream::Worker {
 public:
  struct Piece {
    Block block;
    uint64_t segment = 0;
    bool kept = false;         // one of the segment's own frames, not priming or trailing
    bool endsSegment = false;  // the segment's last frame
  };

  Worker(platform::clsDLL& dll, const BE_CONFIG& config, bool holdsInfoFrame, Finished& finished)
      : dll_(dll), config_(config), holdsInfoFrame_(holdsInfoFrame), finished_(finished) {
    thread_ = std::thread(&Worker::Run, this);
  }
  // Abandons the stream: what is still queued is not encoded.
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned_ = true;
    }
    fed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Feed(Piece piece) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (failed_) return;
      queue_.push_back(std::move(piece));
    }
    fed_.notify_one();
  }
  // Waits until everything fed is encoded; false when the stream failed.
  bool WaitIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return (queue_.empty() && !busy_) || failed_ || stopped_; });
    return !failed_;
  }
  // No more audio. `holdsLast`: the file ends in one of this stream's segments.
  void End(bool holdsLast) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      holdsLast_ = holdsLast;
    }
    fed_.notify_one();
  }
  // After End: waits for the last frames; false when the stream failed.
  bool Join() {
    if (thread_.joinable()) thread_.join();
    return !failed_;
  }
  // The Info frame's stream, flushed and open.
  LameStream TakeStream() { return std::move(stream_); }

 private:
  struct Fed {
    uint64_t segment;
    bool kept;
    bool endsSegment;
  };

  void Run() {
    bool ok = false;
    try {
      ok = Encode();
    } catch (...) {
      // An export is missing: the stream fails like a refused one.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = !ok;
    stopped_ = true;
    busy_ = false;
    queue_.clear();
    idle_.notify_all();
  }

  bool Encode() {
    uint32_t chunkValues = 0;
    uint32_t bufferSize = 0;
    LameStream stream = LameStream::Open(dll_, config_, chunkValues, bufferSize);
    if (!stream || chunkValues == 0) return false;
    const HBE_STREAM handle = stream.get();
    output_.resize(bufferSize);

    for (;;) {
      Piece piece;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        busy_ = false;
        if (queue_.empty()) idle_.notify_all();
        fed_.wait(lock, [&] { return !queue_.empty() || ended_ || abandoned_; });
        if (abandoned_) return true;
        if (queue_.empty()) {
          last_ = holdsLast_;
          break;
        }
        piece = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
      }
      fedRecords_.push_back({piece.segment, piece.kept, piece.endsSegment});
      const std::vector<int16_t>& values = *piece.block;
      for (size_t at = 0; at < values.size(); at += chunkValues) {
        const auto count = static_cast<uint32_t>(std::min<size_t>(chunkValues, values.size() - at));
        uint32_t produced = 0;
        if (dll_.CallFunc<decltype(beEncodeChunk)>("beEncodeChunk", handle, count, values.data() + at,
                                                   output_.data(), &produced) != BE_ERR_SUCCESSFUL ||
            !Take(produced))
          return false;
      }
    }
    // The Info frame's stream is flushed for it, the file's last for its
    // last frames, another when it still holds back frames to keep.
    const bool keptAhead = std::any_of(fedRecords_.begin(), fedRecords_.end(), [](const Fed& f) { return f.kept; });
    if (holdsInfoFrame_ || last_ || keptAhead) {
      uint32_t produced = 0;
      if (dll_.CallFunc<decltype(beDeinitStream)>("beDeinitStream", handle, output_.data(), &produced) !=
              BE_ERR_SUCCESSFUL ||
          !Take(produced) || !pending_.empty())
        return false;
    }
    if (collecting_) finished_.Add(collectingFor_, frames_);
    if (!tail_.empty()) finished_.AddTail(tail_);
    if (holdsInfoFrame_) stream_ = std::move(stream);
    return true;
  }

  // Appends `produced` bytes of output and sorts out every whole frame in.
  bool Take(uint32_t produced) {
    if (produced > output_.size()) return false;
    Append(pending_, output_.data(), produced);
    size_t at = 0;
    while (pending_.size() - at >= 4) {
      const std::optional<MP3Frame> frame = ReadMP3Frame(&pending_[at], pending_.size() - at);
      if (!frame) return false;
      if (pending_.size() - at < frame->length) break;
      OnFrame(&pending_[at], frame->length);
      at += frame->length;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

  void OnFrame(const uint8_t* frame, size_t length) {
    if (!infoFrameSeen_) {
      infoFrameSeen_ = true;
      if (!holdsInfoFrame_) return;
      Append(frames_, frame, length);
      collecting_ = true;
      collectingFor_ = 0;
      return;
    }
    if (fedRecords_.empty()) {
      // A flush's frames past the audio fed: the end of the file, when it is.
      if (last_) Append(tail_, frame, length);
      return;
    }
    const Fed fed = fedRecords_.front();
    fedRecords_.pop_front();
    if (!fed.kept) return;
    Append(frames_, frame, length);
    collecting_ = true;
    collectingFor_ = fed.segment;
    if (fed.endsSegment) {
      finished_.Add(fed.segment, frames_);
      collecting_ = false;
    }
  }

  platform::clsDLL& dll_;
  const BE_CONFIG config_;
  const bool holdsInfoFrame_;
  Finished& finished_;

  std::mutex mutex_;
  std::condition_variable fed_;
  std::condition_variable idle_;
  std::deque<Piece> queue_;
  bool busy_ = false;
  bool ended_ = false;
  bool holdsLast_ = false;
  bool abandoned_ = false;
  bool failed_ = false;
  bool stopped_ = false;

  // The encoding thread's own.
  bool last_ = false;
  std::vector<uint8_t> output_;
  std::vector<uint8_t> pending_;  // output not yet a whole frame
  std::deque<Fed> fedRecords_;    // frames fed whose output is still to come
  bool infoFrameSeen_ = false;
  std::vector<uint8_t> frames_;   // the kept frames of segment collectingFor_
  bool collecting_ = false;
  uint64_t collectingFor_ = 0;
  std::vector<uint8_t> tail_;
  LameStream stream_;  // the Info frame's, kept open once encoded
  std::thread thread_;
};

SegmentedMP3Stream::SegmentedMP3Stream(platform::clsDLL& dll, const BE_CONFIG& config, int threads,
                                       int channels, uint32_t frameSamples, uint32_t paddingPeriod,
                                       platform::FileRecord& file)
    : dll_(dll),
      channels_(channels),
      frameValues_(static_cast<size_t>(frameSamples) * static_cast<size_t>(channels)),
      paddingPeriod_(std::max<uint32_t>(paddingPeriod, 1)),
      file_(file),
      pool_(std::make_shared<BlockPool>(frameValues_)) {
  // Two at least: the frames around a join go to two streams.
  const size_t streams = static_cast<size_t>(std::max(threads, 2));
  // From one of its segments to the next a stream hears priming, segment
  // and trailing frames while the file moves on by a segment per stream.
  // Where the difference is a whole number of padding periods, the least
  // priming keeps its padded frames in step with the serial encode's.
  uint64_t leastExtra = paddingPeriod_;
  for (uint64_t frames = kSegmentFrames; frames + paddingPeriod_ > kSegmentFrames && leastExtra > 0; --frames) {
    const uint64_t extra = ((streams - 1) * frames - kTrailingFrames - kPrimingFrames) % paddingPeriod_;
    if (extra < leastExtra) {
      leastExtra = extra;
      segmentFrames_ = frames;
    }
  }
  if (segmentFrames_ == 0) segmentFrames_ = kSegmentFrames;
  for (size_t i = 0; i < streams; ++i) {
    workers_.push_back(std::make_unique<Worker>(dll, config, i == 0, finished_));
    Lane lane;
    lane.segment = i;
    PlanPriming(lane);
    lanes_.push_back(lane);
  }
}

SegmentedMP3Stream::~SegmentedMP3Stream() { workers_.clear(); }

void SegmentedMP3Stream::PlanPriming(Lane& lane) const {
  if (lane.segment == 0) {
    lane.heardFrom = 0;
    return;
  }
  // The stream's next frame is its frame `fed`; the earliest priming frame
  // it may hear is the one whose padding that frame has in the serial file.
  const uint64_t earliest = lane.segment * segmentFrames_ - kPrimingFrames;
  const uint64_t extra = (earliest % paddingPeriod_ + paddingPeriod_ - lane.fed % paddingPeriod_) % paddingPeriod_;
  lane.heardFrom = earliest - extra;
}

int32_t SegmentedMP3Stream::Encode(const uint8_t* bytes, size_t values) {
  valuesIn_ += values;
  while (values > 0) {
    if (!filling_) filling_ = pool_->Take();
    const size_t at = filling_->size();
    const size_t count = std::min(values, frameValues_ - at);
    filling_->resize(at + count);
    std::memcpy(filling_->data() + at, bytes, count * sizeof(int16_t));
    bytes += count * sizeof(int16_t);
    values -= count;
    if (filling_->size() < frameValues_) break;
    Dispatch(framesIn_++, std::move(filling_));
    filling_.reset();
  }
  return status_;
}

void SegmentedMP3Stream::Dispatch(uint64_t frameIndex, const Block& block) {
  const uint64_t segment = frameIndex / segmentFrames_;
  const uint64_t within = frameIndex % segmentFrames_;
  const size_t streams = workers_.size();
  if (segment > 0 && within < kTrailingFrames) {
    Lane& lane = lanes_[(segment - 1) % streams];
    workers_[(segment - 1) % streams]->Feed({block, segment - 1, false, false});
    ++lane.fed;
    if (within + 1 == kTrailingFrames) {
      lane.segment += streams;
      PlanPriming(lane);
    }
  }
  workers_[segment % streams]->Feed({block, segment, true, within + 1 == segmentFrames_});
  ++lanes_[segment % streams].fed;
  Lane& next = lanes_[(segment + 1) % streams];
  if (next.segment == segment + 1 && frameIndex >= next.heardFrom) {
    Worker& worker = *workers_[(segment + 1) % streams];
    // The stream first finishes the audio it has: what waits for the
    // threads is at most a segment or so each.
    if (frameIndex == next.heardFrom && !worker.WaitIdle() && status_ == kEncoderOK) status_ = kEncoderRefused;
    worker.Feed({block, segment + 1, false, false});
    ++next.fed;
  }
  WriteFinished();
}

void SegmentedMP3Stream::WriteFinished() {
  std::vector<uint8_t> frames;
  while (finished_.Take(nextToWrite_, frames)) {
    ++nextToWrite_;
    Write(frames);
  }
}

void SegmentedMP3Stream::Write(const std::vector<uint8_t>& frames) {
  if (status_ != kEncoderOK) return;
  size_t at = 0;
  while (frames.size() - at > 0) {
    const std::optional<MP3Frame> frame = ReadMP3Frame(&frames[at], frames.size() - at);
    if (!frame || frames.size() - at < frame->length) break;
    // The file's Info frame describes the frames behind it, not itself.
    if (firstWritten_) tally_.Add(&frames[at], *frame);
    firstWritten_ = true;
    at += frame->length;
  }
  const auto size = static_cast<int32_t>(frames.size());
  errno = 0;
  if (platform::FileWrite(file_, frames.data(), size) != size) {
    status_ = kEncoderWriteFailed;
    writeError_ = errno;
  }
}

int32_t SegmentedMP3Stream::Finish() {
  if (filling_) {
    // A lone value is half a stereo frame: it cannot be encoded.
    filling_->resize(filling_->size() - filling_->size() % static_cast<size_t>(channels_));
    if (!filling_->empty()) Dispatch(framesIn_++, std::move(filling_));
    filling_.reset();
  }
  const uint64_t lastSegment = framesIn_ == 0 ? 0 : (framesIn_ - 1) / segmentFrames_;
  for (size_t i = 0; i < workers_.size(); ++i) workers_[i]->End(i == lastSegment % workers_.size());
  bool ok = true;
  for (const auto& worker : workers_) ok = worker->Join() && ok;
  headerStream_ = workers_[0]->TakeStream();
  if (!ok && status_ == kEncoderOK) status_ = kEncoderRefused;
  WriteFinished();
  if (nextToWrite_ <= lastSegment && status_ == kEncoderOK) status_ = kEncoderRefused;
  Write(finished_.TakeTail());
  return status_;
}

LameStream SegmentedMP3Stream::TakeHeaderStream() { return std::move(headerStream_); }

}  // namespace ortavo::encoders
