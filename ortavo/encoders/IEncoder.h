#pragma once

#include <cstdint>
#include <string>

#include "id3/ID3TagInfo.h"

namespace ortavo::encoders {

// Writer statuses. 0, 1, 4, 6 and 8 are the classic ones; the last two are
// ours, for failures the classic writers let pass as success.
inline constexpr int32_t kEncoderOK = 0;
inline constexpr int32_t kEncoderCannotCreate = 1;
inline constexpr int32_t kEncoderRefused = 4;
inline constexpr int32_t kEncoderBlockTooLarge = 6;
inline constexpr int32_t kEncoderConversionFailed = 8;
inline constexpr int32_t kEncoderWriteFailed = 10;   // a file write failed or fell short
inline constexpr int32_t kEncoderDataTooLarge = 11;  // the output outgrew its 32-bit sizes

// A writer of one output format: tag texts, then Init, Encode per block of
// PCM, DeInit.
class IEncoder {
 public:
  virtual ~IEncoder() = default;

#define ORTAVO_ENCODER_TEXT(Name)                               \
  const std::string& Name() const { return texts_.Name; }      \
  void Name(const std::string& value) { texts_.Name = value; }
  ORTAVO_ENCODER_TEXT(Title)
  ORTAVO_ENCODER_TEXT(Album)
  ORTAVO_ENCODER_TEXT(Artist)
  ORTAVO_ENCODER_TEXT(SongYear)
  ORTAVO_ENCODER_TEXT(Genre)
  ORTAVO_ENCODER_TEXT(Comment)
  ORTAVO_ENCODER_TEXT(TrackNr)
  ORTAVO_ENCODER_TEXT(EncodedBy)
  ORTAVO_ENCODER_TEXT(LinkTo)
  ORTAVO_ENCODER_TEXT(Copyright)
  ORTAVO_ENCODER_TEXT(Composer)
  ORTAVO_ENCODER_TEXT(OrigArtist)
#undef ORTAVO_ENCODER_TEXT

  // All twelve texts at once, as the record the tag writers take.
  void Texts(const id3::ID3TagInfo& texts) { texts_ = texts; }

  // The usual extension of the output, without a dot.
  virtual std::string Extension() const = 0;
  virtual int32_t DeInit() = 0;
  // cbPCMData receives the largest block, in bytes, that Encode accepts.
  virtual int32_t Init(const std::string& dstFilename, int32_t srcSampleRate, int16_t srcChannels,
                       int16_t srcBitsPerSample, int32_t& cbPCMData) = 0;
  virtual int32_t Encode(const uint8_t* ptr, int32_t bytes) = 0;
  // Whether much of the audio given to Encode is still to be encoded when
  // the last block is in, so that DeInit takes a while: the run then holds
  // its progress below 100 until the file is complete.
  virtual bool WritesLate() const { return false; }
  // Why the last Init failed, when the writer can say more than its status
  // (which library is missing, where it was looked for); empty otherwise.
  virtual std::string FailureCause() const { return {}; }

 protected:
  // The twelve texts in the record the tag writers take.
  const id3::ID3TagInfo& Texts() const { return texts_; }

 private:
  id3::ID3TagInfo texts_;
};

}  // namespace ortavo::encoders
