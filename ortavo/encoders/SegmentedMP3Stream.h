#pragma once

#include <cstdint>
#include <deque>
#include <future>
#include <vector>

#include "encoders/modMP3InfoFrame.h"
#include "lame_enc.h"
#include "platform/clsDLL.h"
#include "platform/modFileAccess.h"

namespace ortavo::encoders {

// One file encoded on several library streams at once. With the bit
// reservoir off every frame carries all its bits, so frames of separate
// streams may follow one another: the PCM is cut into segments of whole
// frames, each encoded on its own stream that first hears the frames before
// the segment (their output thrown away, so that its psychoacoustic state
// has settled by the join) and goes on past the segment's end (the extra
// frames dropped, so that the last kept frames see the audio that follows).
// Frames go to the file in order. Values are 16-bit PCM, interleaved.
class SegmentedMP3Stream {
 public:
  // The first segment's stream writes the file's Info frame; the others'
  // Info frames are dropped. `frameSamples` per channel, as the probe found.
  SegmentedMP3Stream(platform::clsDLL& dll, const BE_CONFIG& config, int threads, int channels,
                     uint32_t frameSamples, platform::FileRecord& file);
  // Waits for the segments being encoded and closes every stream.
  ~SegmentedMP3Stream();
  SegmentedMP3Stream(const SegmentedMP3Stream&) = delete;
  SegmentedMP3Stream& operator=(const SegmentedMP3Stream&) = delete;

  // Takes `values` 16-bit values (2 * values bytes, at any address); a
  // segment goes to a thread once its audio and what follows it are in.
  // Blocks while all threads are busy. Writer statuses.
  int32_t Encode(const uint8_t* bytes, size_t values);
  // Encodes what is left and writes every frame.
  int32_t Finish();
  // After Finish: the first segment's stream, flushed but still open, for
  // beCloseStream and beWriteVBRHeader; 0 when there is none. The caller
  // owns it from here on.
  HBE_STREAM TakeHeaderStream();
  // After Finish: the Info frame's whole-file fields.
  const InfoFrameTally& Tally() const { return tally_; }
  // Sample frames (one value per channel) received.
  uint64_t SampleFrames() const { return valuesIn_ / static_cast<uint64_t>(channels_); }

  // Frames a stream hears before its segment; measured: from 8 on no
  // 4,608-sample window near a join is audibly worse than a serial encode.
  static constexpr uint32_t kPrimingFrames = 8;
  // Frames a stream encodes past its segment's end.
  static constexpr uint32_t kTrailingFrames = 2;
  // Frames per segment: long enough that priming costs a few percent.
  static constexpr uint32_t kSegmentFrames = 256;

 private:
  struct Segment {
    std::vector<int16_t> pcm;
    uint32_t drop = 0;   // leading frames that are priming or a stream's own Info frame
    uint32_t keep = 0;   // frames kept after those; 0 keeps all (the last segment)
    bool first = false;  // holds its stream open for the Info frame
  };
  struct Encoded {
    int32_t status = 0;
    std::vector<uint8_t> frames;
    HBE_STREAM stream = 0;
  };

  static Encoded EncodeSegment(platform::clsDLL& dll, const BE_CONFIG& config, Segment segment);
  void Submit(Segment segment);
  // Waits for the oldest segment and writes its frames.
  void WriteOldest();
  void WriteFinished();

  platform::clsDLL& dll_;
  const BE_CONFIG config_;
  const size_t threads_;
  const int channels_;
  const size_t frameValues_;
  platform::FileRecord& file_;

  std::vector<int16_t> pending_;  // the PCM from value pendingStart_ on
  uint64_t pendingStart_ = 0;
  uint64_t valuesIn_ = 0;
  uint64_t nextSegment_ = 0;
  std::deque<std::future<Encoded>> inFlight_;
  bool firstWritten_ = false;
  HBE_STREAM headerStream_ = 0;
  int32_t status_ = 0;
  InfoFrameTally tally_;
};

}  // namespace ortavo::encoders
