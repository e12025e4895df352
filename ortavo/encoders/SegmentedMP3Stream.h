#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "encoders/LameStream.h"
#include "encoders/MP3InfoFrame.h"
#include "lame_enc.h"
#include "platform/clsDLL.h"
#include "platform/modFileAccess.h"

namespace ortavo::encoders {

// One file encoded on several library streams at once. With the bit
// reservoir off every frame carries all its bits, so frames of separate
// streams may follow one another: the PCM is cut into segments of whole
// frames, dealt in turn to a few threads, each with one stream for the whole
// file. Before each of its segments a stream hears the frames that precede
// the segment (their output thrown away, so that its psychoacoustic state
// has settled by the join, whatever it heard before), and after it the
// frames that follow (their output thrown away too, so that the segment's
// last frames were made looking ahead at the real audio). Each stream is fed
// frame by frame as the PCM arrives and frames go to the file in order.
// Values are 16-bit PCM, interleaved.
class SegmentedMP3Stream {
 public:
  // The first thread's stream writes the file's Info frame; the others'
  // Info frames are dropped. `frameSamples` per channel, as the probe found;
  // `paddingPeriod`: the frames after which the pattern of padded frames
  // repeats (1 when no frame is padded).
  SegmentedMP3Stream(platform::clsDLL& dll, const BE_CONFIG& config, int threads, int channels,
                     uint32_t frameSamples, uint32_t paddingPeriod, platform::FileRecord& file);
  // Abandons what is being encoded and closes every stream.
  ~SegmentedMP3Stream();
  SegmentedMP3Stream(const SegmentedMP3Stream&) = delete;
  SegmentedMP3Stream& operator=(const SegmentedMP3Stream&) = delete;

  // Takes `values` 16-bit values (2 * values bytes, at any address). Blocks
  // while the thread due for the next segment still has audio to encode.
  // Writer statuses.
  int32_t Encode(const uint8_t* bytes, size_t values);
  // Encodes what is left and writes every frame.
  int32_t Finish();
  // After Finish: the first thread's stream, flushed but still open, for
  // beCloseStream and beWriteVBRHeader; empty when there is none.
  LameStream TakeHeaderStream();
  // After Finish: the Info frame's whole-file fields.
  const InfoFrameTally& Tally() const { return tally_; }
  // The errno of the write that failed (kEncoderWriteFailed), else 0.
  int WriteError() const { return writeError_; }
  // Sample frames (one value per channel) received.
  uint64_t SampleFrames() const { return valuesIn_ / static_cast<uint64_t>(channels_); }

  // Frames a stream hears before each of its segments, at least: with
  // fewer, a frame near a join now and then comes out worse than in a
  // serial encode (the measurements are in bench/README.md). More are heard
  // where that puts the stream's padded frames where the serial encode has
  // them.
  static constexpr uint32_t kPrimingFrames = 8;
  // Frames a stream hears after each of its segments: a frame is made from
  // its own audio and about a fifth of the next frame's.
  static constexpr uint32_t kTrailingFrames = 2;
  // Frames per segment, about: long enough that priming and trailing cost
  // one or two percent, short enough that the audio waiting for each thread
  // stays near two megabytes.
  static constexpr uint32_t kSegmentFrames = 512;

 private:
  // A frame of PCM, shared by the streams that hear it.
  using Block = std::shared_ptr<std::vector<int16_t>>;
  class BlockPool;
  class Worker;

  // The frames of each segment as the threads finish them, for the writer.
  class Finished {
   public:
    void Add(uint64_t segment, std::vector<uint8_t>& frames);
    // The frames a flush gives past the audio: the end of the file.
    void AddTail(std::vector<uint8_t>& frames);
    // Takes the segment's frames once they are all there.
    bool Take(uint64_t segment, std::vector<uint8_t>& frames);
    std::vector<uint8_t> TakeTail();

   private:
    std::mutex mutex_;
    std::map<uint64_t, std::vector<uint8_t>> segments_;
    std::vector<uint8_t> tail_;
  };

  // What the feeding thread knows of each stream.
  struct Lane {
    uint64_t segment = 0;    // the segment it encodes now, or next
    uint64_t heardFrom = 0;  // the first frame it hears for that segment
    uint64_t fed = 0;        // frames fed so far
  };

  // Hands frame `frameIndex` to every thread that hears it.
  void Dispatch(uint64_t frameIndex, const Block& block);
  // Where `lane` starts hearing its segment, given what it was fed before.
  void PlanPriming(Lane& lane) const;
  // Writes the segments finished so far, in order.
  void WriteFinished();
  void Write(const std::vector<uint8_t>& frames);

  platform::clsDLL& dll_;
  const int channels_;
  const size_t frameValues_;
  const uint32_t paddingPeriod_;
  uint64_t segmentFrames_ = 0;
  platform::FileRecord& file_;
  std::shared_ptr<BlockPool> pool_;
  Finished finished_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Lane> lanes_;  // one per worker

  Block filling_;  // the frame not yet complete
  uint64_t framesIn_ = 0;  // whole frames dispatched
  uint64_t valuesIn_ = 0;
  uint64_t nextToWrite_ = 0;
  bool firstWritten_ = false;
  LameStream headerStream_;
  int32_t status_ = 0;
  int writeError_ = 0;
  InfoFrameTally tally_;
};

}  // namespace ortavo::encoders
