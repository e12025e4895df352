#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "id3/ID3TagInfo.h"
#include "ortavo/sources/ISoundInfo.h"
#include "ortavo/sources/ISoundStream.h"
#include "ortavo/sources/StreamTags.h"
#include "platform/ReadBuffer.h"
#include "platform/WaveFormat.h"
#include "platform/modFileAccess.h"
#include "sources/MP3FrameHeader.h"

namespace ortavo::sources {

// The source for MPEG audio files. Hands out the file's bytes from the first
// valid frame on, undecoded, described by an MPEGLAYER3WAVEFORMAT; timing and
// seeking are estimated from the first frame's header, its "Xing" header and
// the file size.
class StreamMP3 : public ISoundStream, public ISoundInfo {
 public:
  // The frame scan's window: this many bytes behind its start (see ScanEnd).
  static constexpr int32_t kScanLimit = 64 * 1024;

  StreamMP3() = default;
  StreamMP3(const StreamMP3&) = delete;
  StreamMP3& operator=(const StreamMP3&) = delete;

  // ISoundStream
  ISoundInfo& Info() override { return *this; }
  std::vector<std::string> Extensions() const override { return {"mp3"}; }
  bool EndOfStream() override;
  bool Seekable() const override { return true; }
  const uint8_t* WFXPointer() const override { return FormatBytes_.data(); }
  std::size_t WFXSize() const override { return FormatBytes_.size(); }
  int32_t OpenSource(const std::string& Source) override;
  int32_t CloseSource() override;
  int32_t Read(uint8_t* pBuffer, int32_t cBytes, int32_t& cBytesRead) override;
  int32_t SeekTo(int32_t value, int32_t mode) override;

  // ISoundInfo
  StreamTags& Tags() override { return Tags_; }
  std::shared_ptr<const id3::ID3FrameList> TagFrames() const override { return TagFrames_; }
  bool Force16Bit() const override { return true; }
  int32_t samplerate() const override;
  int16_t channels() const override;
  int16_t bitspersample() const override { return 16; }
  int32_t Bitrate() const override;
  int32_t position() override;
  int32_t Duration() override;

  // What the last successful open found.
  int32_t FirstFrame() const { return FirstFrame_; }
  const MP3FrameHeader& Header() const { return Header_; }
  const XingHeader& Xing() const { return Xing_; }
  const platform::MPEGLAYER3WAVEFORMAT& Format() const { return Format_; }
  // Bytes of the first frame: FrameLength of its header, or for a free-format
  // frame the distance to the next frame (0 when none was found).
  int32_t FirstFrameLength() const { return FrameLength_; }

  // Audio bytes as the timing formulas count them: the "Xing" byte count, else
  // one more than the bytes from the first frame to the end; 0 when closed.
  int64_t AudioBytes();
  // The "Xing" frame count, else AudioBytes / FirstFrameLength.
  int64_t FrameCount();
  // The absolute file offset that the next Read starts from; -1 when closed.
  int64_t FilePointer();

  // The first frame from `start` up to and including ScanEnd(start) that the
  // decoder's frame sync takes (formats::MpegFrameSync: a valid header that
  // the next frame's header, a tag or the end of the file vouches for), so
  // that the frame the source describes is the frame decoding starts from;
  // `frameBytes` gets its length. When the window holds none, the first
  // valid header (length 0 for free format); -1 when there is none either.
  // What vouches may lie past the window.
  static int32_t FindFirstFrame(platform::FileRecord& file, int64_t start, int32_t* frameBytes = nullptr);
  // The last offset the scan from `start` looks at: kScanLimit bytes behind
  // the start, and at least kScanLimit itself.
  static int64_t ScanEnd(int64_t start);

 private:
  // Clears the tag list and refills it from the ID3v2 tag, else the ID3v1 tag,
  // of the open file. Returns the ID3v2 reading's record, whose TagOffset and
  // TagSize tell where a leading tag ends.
  id3::ID3TagInfo ReadTags(platform::FileRecord& file);
  // Bits per second: the header's rate, or for free format the rate that the
  // measured frame length gives (0 when unknown).
  double EffectiveBitrate() const;
  // The file's length in bytes. The run asks the duration and position
  // after every block, and a system call for each (two per 16 KB) cost more
  // than reading the file: the length seen last is kept, and asked of the
  // system again once reading reaches it (once per place there), so a file
  // that grows while it is read still ends where its bytes end.
  int64_t Length();

  platform::FileRecord File_;
  int64_t Length_ = 0;
  int64_t LengthAskedAt_ = -1;  // the file pointer when Length_ was asked
  // Read, the file pointer and the position go through it once the file is
  // open; the descriptor's own offset is the buffer's business.
  platform::ReadBuffer Buffer_;
  int32_t FirstFrame_ = 0;
  MP3FrameHeader Header_;
  XingHeader Xing_;
  int32_t FrameLength_ = 0;
  platform::MPEGLAYER3WAVEFORMAT Format_;
  std::array<uint8_t, platform::kMpegLayer3WaveFormatSize> FormatBytes_{};
  StreamTags Tags_;
  std::shared_ptr<const id3::ID3FrameList> TagFrames_;
};

}  // namespace ortavo::sources
