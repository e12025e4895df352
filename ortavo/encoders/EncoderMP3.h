#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "encoders/IEncoder.h"
#include "encoders/LameStream.h"
#include "encoders/SegmentedMP3Stream.h"
#include "lame_enc.h"
#include "platform/clsDLL.h"
#include "platform/modFileAccess.h"

namespace ortavo::encoders {

// Writes MP3 files through the lame_enc library, loaded when the first file
// is started, and tags the finished file with ID3v1 and ID3v2.3.
class EncoderMP3 final : public IEncoder {
 public:
  // The library's name, as LoadDLL takes it.
  static constexpr const char* kLibraryName = "lame_enc.dll";

  EncoderMP3();
  // The same with another library, named as LoadDLL takes it.
  explicit EncoderMP3(const std::string& strDLL);
  // Abandons an unfinished file: the stream and the file are closed, the file
  // gets neither VBR header nor tags.
  ~EncoderMP3() override;
  EncoderMP3(const EncoderMP3&) = delete;
  EncoderMP3& operator=(const EncoderMP3&) = delete;

  std::string Extension() const override { return "mp3"; }
  int32_t DeInit() override;
  int32_t Init(const std::string& dstFilename, int32_t srcSampleRate, int16_t srcChannels,
               int16_t srcBitsPerSample, int32_t& cbPCMData) override;
  int32_t Encode(const uint8_t* ptr, int32_t bytes) override;
  std::string FailureCause() const override {
    return loadTried_ && !dllLoaded_ ? dll_.LoadError() : IEncoder::FailureCause();
  }
  // Segments still on their threads when the source ends.
  bool WritesLate() const override { return segmented_ != nullptr; }

  // The settings live in the library's configuration record and stay there
  // from one conversion to the next. Rates in kbit/s.
  int32_t VBRQuality() const { return config_.nVBRQuality; }
  void VBRQuality(int32_t value) { config_.nVBRQuality = value; }
  int32_t VBRMaxBitrate() const { return static_cast<int32_t>(config_.dwMaxBitrate); }
  void VBRMaxBitrate(int32_t value) { config_.dwMaxBitrate = static_cast<uint32_t>(value); }
  bool VBR() const { return config_.bEnableVBR != 0; }
  void VBR(bool value) { config_.bEnableVBR = value ? 1 : 0; }
  int32_t Bitrate() const { return static_cast<int32_t>(config_.dwBitrate); }
  void Bitrate(int32_t value) { config_.dwBitrate = static_cast<uint32_t>(value); }
  // Library streams that encode one file at once (SegmentedMP3Stream). 1,
  // the default, encodes on one stream: the lame command's bytes. Files the
  // library resamples, or whose frames are too small for an Info frame, are
  // always encoded on one stream.
  int32_t Threads() const { return threads_; }
  void Threads(int32_t value) { threads_ = std::max<int32_t>(value, 1); }

 private:
  // Loads the library on the first call; whether it is loaded.
  bool LoadEncoderLibrary();
  bool WriteTags(const std::string& fileName);
  // beWriteVBRHeader opens the file by its name: with an expected output the
  // name is checked before and after. False when it no longer leads there.
  bool WriteVBRHeader(const std::string& fileName);
  // Puts the whole file's figures into the Info frame at its start:
  // `sampleFrames` is the length of the audio that was encoded.
  bool RewriteInfo(const std::string& fileName, const InfoFrameTally& tally, uint64_t sampleFrames);
  // Whether the settings allow segments: a trial stream must write an Info
  // frame and keep the input's rate. `frameSamples` gets its frame length,
  // `chunkValues` the largest block of values a stream takes,
  // `paddingPeriod` the frames after which its padded frames repeat.
  bool CanSegment(int32_t srcSampleRate, uint32_t& frameSamples, uint32_t& chunkValues, uint32_t& paddingPeriod);
  // Closes the segmented file and gives it the Info frame of the whole.
  int32_t FinishSegmented();

  // Members go in the reverse order: the streams before the file they write
  // to, and all before the library they came from.
  platform::clsDLL dll_;
  std::string dllName_;
  bool loadTried_ = false;
  bool dllLoaded_ = false;
  BE_CONFIG config_{};
  platform::FileRecord file_;
  LameStream stream_;
  std::vector<uint8_t> output_;
  std::string fileName_;
  // A block of an odd number of bytes ends inside a 16-bit value: its last
  // byte waits to be joined with the first byte of the next block.
  std::optional<uint8_t> heldByte_;
  std::vector<uint8_t> joined_;
  int32_t threads_ = 1;
  std::unique_ptr<SegmentedMP3Stream> segmented_;
};

}  // namespace ortavo::encoders
