#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "id3/ID3TagInfo.h"
#include "platform/modFileAccess.h"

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

#define ORTAVO_ENCODER_TEXT(Name)                                \
  const std::string& Name() const { return Texts().Name; }      \
  void Name(const std::string& value) { OwnTexts().Name = value; }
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

  // All twelve texts at once, as the record the tag writers take: a copy.
  void Texts(const id3::ID3TagInfo& texts) {
    shared_.reset();
    texts_ = texts;
  }
  // The same without a copy: the record itself, shared with its owner, who
  // makes a new one rather than change it while it is shared. Null goes
  // back to the writer's own texts.
  void ShareTexts(std::shared_ptr<const id3::ID3TagInfo> texts) { shared_ = std::move(texts); }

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
  // Why the last Init, Encode or DeInit failed, when the writer can say more
  // than its status (which library is missing, the system's word for a
  // failed write); empty otherwise.
  virtual std::string FailureCause() const { return failureCause_; }

  // The file a writer's name must still lead to each time the writer opens
  // it, the tags and the VBR header included, and the name its causes give
  // that file. A run sets it to the file it created, so that a name swapped
  // for a link or another file in a folder others can write is refused, not
  // written through. Unset, the default, names are opened as they stand.
  struct ExpectedOutput {
    platform::FileIdentity file;
    std::string shownAs;
  };
  void ExpectOutput(std::optional<ExpectedOutput> output) { expected_ = std::move(output); }

 protected:
  // Opens the writer's file `path` as platform::FileOpen does, or, with an
  // expected output, only while the name still leads to it. A failure
  // leaves its cause for FailureCause.
  platform::FileRecord OpenOutput(const std::string& path, uint32_t access, uint32_t creation);
  // Whether `path` still names the expected output, checked around calls
  // that open it by name themselves (the library's VBR header); true without
  // one. A failure leaves its cause.
  bool OutputStillAt(const std::string& path);
  const std::optional<ExpectedOutput>& Expected() const { return expected_; }
  void ClearFailureCause() { failureCause_.clear(); }
  // Keeps "can't write FILE: <the system's word for `error`>" as the cause;
  // call it right after the failed call, before errno changes.
  void WriteFailed(const std::string& path, int error = errno);
  // The name causes give the writer's file `path`.
  std::string Shown(const std::string& path) const { return expected_ ? expected_->shownAs : path; }

  // The twelve texts in the record the tag writers take.
  const id3::ID3TagInfo& Texts() const { return shared_ ? *shared_ : texts_; }

 private:
  // The writer's own texts, taken over from a shared record first.
  id3::ID3TagInfo& OwnTexts() {
    if (shared_) texts_ = *std::exchange(shared_, nullptr);
    return texts_;
  }

  id3::ID3TagInfo texts_;
  std::shared_ptr<const id3::ID3TagInfo> shared_;
  std::optional<ExpectedOutput> expected_;
  std::string failureCause_;
};

}  // namespace ortavo::encoders
