#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/AudioConverter.h"
#include "encoders/IEncoder.h"
#include "platform/modFileAccess.h"

namespace ortavo::encoders {

// Writes RIFF/WAVE files: every block of input PCM passes through the format
// converter to the stored target format, and the file's header is finished
// when the file is closed. A file too long for RIFF's 32-bit sizes is written
// as RF64 (EBU Tech 3306), which sox and ffmpeg read; any shorter file stays
// plain RIFF. When the tag record has anything to carry, a LIST/INFO chunk
// and an "id3 " chunk (the ID3v2.3 tag the MP3 writer writes) follow the
// audio, as ffmpeg and mutagen place them; the bytes up to the audio's end
// are those of an untagged file but for the form's size.
class EncoderWAV final : public IEncoder {
 public:
  // The RIFF size field (file length - 8) is an unsigned 32-bit number.
  static constexpr uint64_t kMaxRiffFileBytes = 0xFFFFFFFFull + 8;
  // RF64 sizes are 64-bit; file offsets end first.
  static constexpr uint64_t kMaxFileBytes = 0x7FFFFFFFFFFFFFFFull;
  static constexpr int32_t kBlockSize = 16384;

  // `maxFileBytes` caps the output file and `maxRiffFileBytes` is the longest
  // file written as plain RIFF; only tests lower them.
  explicit EncoderWAV(uint64_t maxFileBytes = kMaxFileBytes, uint64_t maxRiffFileBytes = kMaxRiffFileBytes);
  // An unfinished file is closed as it stands, without its header.
  ~EncoderWAV() override = default;
  EncoderWAV(const EncoderWAV&) = delete;
  EncoderWAV& operator=(const EncoderWAV&) = delete;

  std::string Extension() const override { return "wav"; }
  // Non-zero when the flush, the tags or the header could not be written in
  // full. A file whose audio is not whole (an Encode failed) gets no tags.
  int32_t DeInit() override;
  int32_t Init(const std::string& dstFilename, int32_t srcSampleRate, int16_t srcChannels,
               int16_t srcBitsPerSample, int32_t& cbPCMData) override;
  int32_t Encode(const uint8_t* ptr, int32_t bytes) override;

  // Stores `bytes` bytes at `ptr` as the target format record.
  void SetFormat(const uint8_t* ptr, int32_t bytes, const std::string& strFmtID,
                 const std::string& strFmtTag);
  // Stores a PCM target format.
  void SetFormatX(int32_t lSampleRate, int16_t nChannels, int16_t nBitsPerSample);

  // The length of the audio the next Init will be fed, as its source tells
  // it: a file expected to outgrow RIFF is laid out as RF64 from the start,
  // so that its audio need not be moved when it closes. Init forgets it.
  void ExpectDuration(int32_t lMilliseconds) { ExpectedMilliseconds_ = std::max<int32_t>(lMilliseconds, 0); }

  bool WriteWAVHeader() const { return WriteWAVHeader_; }
  void WriteWAVHeader(bool value) { WriteWAVHeader_ = value; }
  const std::string& FormatTag() const { return FormatTag_; }
  const std::string& FormatID() const { return FormatID_; }

 private:
  bool IsOpen() const { return file_.IsOpen(); }
  int32_t EncodeBlock(const uint8_t* ptr, int32_t bytes);
  // Appends converter output, within the size the header can describe.
  int32_t Append(const uint8_t* data, uint32_t bytes);
  // A chunk written behind the audio.
  struct TagChunk {
    const char* id;
    std::vector<uint8_t> data;
  };
  // The tag chunks the shared texts call for; none when nothing is to be
  // carried.
  std::vector<TagChunk> TagChunks() const;
  static uint64_t TagChunkBytes(const std::vector<TagChunk>& tags);
  // Writes the tag chunks behind the audio, then the header that counts them.
  bool UpdateWAVHeader(const std::vector<TagChunk>& tags);
  // Writes the chunks from `at` on, after a pad byte with `padAudio`.
  bool WriteTagChunks(const std::vector<TagChunk>& tags, int64_t at, bool padAudio);
  // Moves `length` bytes of audio from `from` to `to` within the file.
  bool MoveAudio(int64_t from, int64_t to, int64_t length);
  void Abandon();
  // "RIFF", its size and "WAVE" (12), then the headers of the "fmt " and
  // "data" chunks (8 each), around the format record.
  static constexpr uint64_t kPlainHeaderFrame = 12 + 8 + 8;
  uint64_t PlainHeaderBytes() const { return kPlainHeaderFrame + Format_.size(); }
  uint64_t HeaderBytes() const;

  std::vector<uint8_t> Format_;
  std::string FormatTag_;
  std::string FormatID_;
  // One block and the part of an input frame that the last block ended in:
  // blocks need not hold whole frames, and the converter takes whole frames
  // only, so the rest waits here for the next block.
  std::vector<uint8_t> SourceBuffer_;
  uint32_t Carried_ = 0;
  uint32_t InputFrameBytes_ = 1;
  std::vector<uint8_t> DestinationBuffer_;
  convert::AudioConverter Converter_;
  platform::FileRecord file_;
  bool WriteWAVHeader_ = true;
  uint64_t fileBytes_ = 0;  // bytes written to the file so far
  uint64_t maxFileBytes_;
  uint64_t maxRiffFileBytes_;
  int32_t ExpectedMilliseconds_ = 0;
  // The header in the file has room for RF64's "ds64" chunk.
  bool Rf64Layout_ = false;
  // An Encode failed since Init: audio is missing, and tags would pass the
  // file off as whole.
  bool EncodeFailed_ = false;
};

}  // namespace ortavo::encoders
