#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ortavo/control/IControlHost.h"
#include "ortavo/pcm/IDSPCallback.h"
#include "ortavo/sources/ISoundStream.h"

namespace ortavo::encoders {
class EncoderWAV;
class EncoderMP3;
}  // namespace ortavo::encoders
namespace ortavo::id3 {
struct ID3TagInfo;
}  // namespace ortavo::id3

namespace ortavo::control {

enum eConvertTo : int16_t { CONVERT_TO_WAV = 1, CONVERT_TO_MP3 = 2 };

struct ControlError;

// The Ortavo control: opens WAV and MP3 files, reports their properties and
// tags, and converts them, reporting through four events. Everything runs on
// the host's thread; the run yields to the host once per block.
//
// Properties follow the host's view: a getter `T Name() const` and a setter
// `void Name(T)`; write-only properties have no getter. Failures the control
// raises rather than returns are platform::OrtavoError.
class cOrtavo : public pcm::IDSPCallback {
 public:
  // Event handlers; arguments are passed by reference as the host receives them.
  using ProgressHandler = std::function<void(int32_t& lPercent)>;
  using DoneHandler = std::function<void()>;
  using StopedHandler = std::function<void()>;
  using ErrorHandler = std::function<void(int32_t& lErrNum, std::string& sErrDescription)>;

  // Without a host the control uses an internal headless one.
  explicit cOrtavo(IControlHost* host = nullptr);
  ~cOrtavo() override;
  cOrtavo(const cOrtavo&) = delete;
  cOrtavo& operator=(const cOrtavo&) = delete;

  // Subscribing to the events (Progress, Done, Stoped, Error, in that order).
  void OnProgress(ProgressHandler handler) { progressHandlers_.push_back(std::move(handler)); }
  void OnDone(DoneHandler handler) { doneHandlers_.push_back(std::move(handler)); }
  void OnStoped(StopedHandler handler) { stopedHandlers_.push_back(std::move(handler)); }
  void OnError(ErrorHandler handler) { errorHandlers_.push_back(std::move(handler)); }

  // --- Properties ---
  void SourceFile(const std::string& value) { SourceFile_ = value; }
  void Destination(const std::string& value) { Destination_ = value; }
  // Stored as 16 bits; a value outside that range raises an overflow (6).
  void ConvertTo(int32_t value);
  void CopySourceTags(bool value) { CopySourceTags_ = value; }

  // The tag texts. A run to MP3 refuses one longer than
  // id3::kMaxTagTextBytes (16 MiB) before it creates anything. A text
  // handed over (std::move) is kept without a copy.
  const std::string& Tag_Title() const;
  void Tag_Title(const std::string& value);
  void Tag_Title(std::string&& value);
  const std::string& Tag_Album() const;
  void Tag_Album(const std::string& value);
  void Tag_Album(std::string&& value);
  const std::string& Tag_Artist() const;
  void Tag_Artist(const std::string& value);
  void Tag_Artist(std::string&& value);
  const std::string& Tag_SongYear() const;
  void Tag_SongYear(const std::string& value);
  void Tag_SongYear(std::string&& value);
  const std::string& Tag_Genre() const;
  void Tag_Genre(const std::string& value);
  void Tag_Genre(std::string&& value);
  const std::string& Tag_Comment() const;
  void Tag_Comment(const std::string& value);
  void Tag_Comment(std::string&& value);
  const std::string& Tag_TrackNumber() const;
  void Tag_TrackNumber(const std::string& value);
  void Tag_TrackNumber(std::string&& value);

  // Read afresh from the current source; with none they raise error 91.
  int32_t Info_Bitrate() const;
  int32_t Info_BitsPerSample() const;
  int16_t Info_Channels() const;
  int32_t Info_Duration() const;
  int32_t Info_Samplerate() const;
  // What the last run had to pass over in its source as undecodable (junk,
  // broken or stray MPEG frames): the byte count, and where the first of
  // those bytes lay in the output, in milliseconds (-1 when none). Kept
  // from the run, whatever the current source; 0 and -1 before any run.
  int32_t Info_SkippedBytes() const { return Info_SkippedBytes_; }
  int32_t Info_FirstSkipPosition() const { return Info_FirstSkipPosition_; }

  void MP3_VBR(bool value);
  void MP3_Bitrate(int32_t value);
  void MP3_MaxVBR(int32_t value);
  void MP3_VBRQuality(int32_t value);
  // Threads that encode one MP3 file at once; 1 (the default) encodes it on
  // one stream, byte for byte as before. Values below 1 count as 1.
  int32_t MP3_Threads() const { return MP3_Threads_; }
  void MP3_Threads(int32_t value);
  void WAV_SampleRate(int32_t value);
  void WAV_BitsPerSample(int16_t value);
  void WAV_Cahnnels(int16_t value);

  // --- Methods ---
  void Init();
  int32_t DeInit();
  int32_t OpenFile(const std::string& strFile);
  int32_t GetAudioInfo(const std::string& strFile);
  void CloseFile();
  void Convert();
  int32_t ConvertX();
  void Cancel() { CancelRequested_ = true; }
  void ShowAboutBox();
  // The dispatch identifier of a control's About command (DISPID_ABOUTBOX), by
  // which a design-time host offers ShowAboutBox.
  static constexpr int32_t ShowAboutBoxDispId = -552;

  // Timer1: 1 ms, disabled at creation; the host ticks it while enabled.
  bool Timer1Enabled() const { return timer1Enabled_; }
  int32_t Timer1Interval() const { return 1; }
  void Timer1_Timer();

  // The source registry: Init registers the MP3 source, then the WAV source.
  void RegisterSource(std::shared_ptr<sources::ISoundStream> source);
  std::shared_ptr<sources::ISoundStream> FindSource(const std::string& path) const;
  int32_t SourceCount() const { return SourceCount_; }
  std::shared_ptr<sources::ISoundStream> CurrentSource() const { return CurrentSource_; }

  // Whether a run may replace a file that stands at the destination when it
  // ends (true, the default). False fails the run with error 10 and the
  // cause "DST exists; not overwritten" instead, even for a file that
  // appeared there during the run.
  void ReplaceExisting(bool value) { ReplaceExisting_ = value; }
  // Whether a run ended by Cancel puts what it wrote so far in the
  // destination's place (true, the default) or discards it and leaves the
  // destination as it was (false).
  void KeepStoppedOutput(bool value) { KeepStoppedOutput_ = value; }
  // Whether a run whose destination's folder takes no new file, while the
  // destination itself may be written, writes over that file in place, as
  // the classic command-line encoders do (true), or fails before converting
  // with the cause (false, the default). In place, a run that fails or stops leaves the file cut short.
  // Never with ReplaceExisting(false).
  void InPlaceFallback(bool value) { InPlaceFallback_ = value; }
  // Whether a run that ends with Done gives its output the source's access
  // and modification times, as the source stood before it was read (true),
  // or leaves it dated now (false, the default). A stopped run's output is
  // dated now either way: a date check would take it for a finished one.
  void KeepTimes(bool value) { KeepTimes_ = value; }

  // The cause behind the last Error event, naming the file or library it
  // concerns ("out.wav is a directory"); empty when the error says it all.
  const std::string& ErrorCause() const { return ErrorCause_; }

  // The preparator hands each chunk here; the control leaves it unchanged.
  void Samples(int16_t* intSamples, int32_t datalength, int16_t channels) override;

 private:
  struct RunState;
  struct OpenedFile;

  void RaiseProgress(int32_t percent);
  void RaiseDone();
  void RaiseStoped();
  void RaiseError(int32_t number, const std::string& description, const std::string& cause = {});
  void RaiseError(const ControlError& error, const std::string& cause = {});
  void SetTimer1(bool enabled);
  void NotifyChanged(const char* name);
  // Stores a setting, then sends the property-change notification.
  template <typename T>
  void StoreSetting(T& field, T value, const char* name);
  sources::ISoundStream& RequireSource() const;
  // The tag record to change: a new one while a run's writer shares it.
  id3::ID3TagInfo& EditTags();
  void CopyTagsFrom(sources::ISoundStream& source, const std::string& strFile);
  void ApplyWAVSettings();
  void ApplyMP3Settings();
  int32_t RunConversion(RunState& run);
  bool ResumeOpenedFile();

  IControlHost* host_;
  std::unique_ptr<IControlHost> ownHost_;

  std::shared_ptr<encoders::EncoderWAV> WAVEncoder_;
  std::shared_ptr<encoders::EncoderMP3> MP3Encoder_;
  std::vector<std::shared_ptr<sources::ISoundStream>> Sources_;
  int32_t SourceCount_ = 0;
  std::shared_ptr<sources::ISoundStream> CurrentSource_;
  // What OpenFile opened last, for a run to take on; empty after a failure.
  std::unique_ptr<OpenedFile> Opened_;
  bool CancelRequested_ = false;
  std::string SourceFile_;
  std::string Destination_;
  // The seven Tag_* texts, in the record that carries them from the source's
  // tags to the writer; the record's other texts stay empty here. A run
  // shares it with its writer rather than copy texts of up to 16 MiB; a
  // change during the run goes to a new record (EditTags), so that the run
  // writes the texts it started with.
  std::shared_ptr<id3::ID3TagInfo> Tags_;
  bool CopySourceTags_ = false;
  // The file the record's frames were copied from.
  std::string FramesFile_;
  bool MP3_VBR_ = false;
  int32_t MP3_Bitrate_ = 0;
  int32_t MP3_MaxVBR_ = 0;
  int32_t MP3_VBRQuality_ = 0;
  int32_t MP3_Threads_ = 1;
  int32_t WAV_SampleRate_ = 0;
  int16_t WAV_Cahnnels_ = 0;
  int16_t WAV_BitsPerSample_ = 0;
  int16_t ConvertTo_ = 0;
  bool timer1Enabled_ = false;
  std::string ErrorCause_;
  // The system's word for why the last OpenFile could not open its file
  // ("f.wav: Too many open files"); empty when the file itself was at fault.
  std::string OpenCause_;
  int32_t Info_SkippedBytes_ = 0;
  int32_t Info_FirstSkipPosition_ = -1;
  bool ReplaceExisting_ = true;
  bool KeepStoppedOutput_ = true;
  bool InPlaceFallback_ = false;
  bool KeepTimes_ = false;

  std::vector<ProgressHandler> progressHandlers_;
  std::vector<DoneHandler> doneHandlers_;
  std::vector<StopedHandler> stopedHandlers_;
  std::vector<ErrorHandler> errorHandlers_;
};

}  // namespace ortavo::control
