#include "ortavo/control/cOrtavo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "control/SettingDefaults.h"
#include "encoders/EncoderMP3.h"
#include "encoders/EncoderWAV.h"
#include "id3/ID3TagInfo.h"
#include "id3/modID3Tags.h"
#include "ortavo/control/HeadlessHost.h"
#include "ortavo/platform/OrtavoError.h"
#include "pcm/PCMPreparator.h"
#include "platform/ReplacementFile.h"
#include "platform/modFileAccess.h"
#include "sources/SourceTagFields.h"
#include "sources/StreamMP3.h"
#include "sources/StreamWAV.h"

namespace ortavo::control {

using platform::OrtavoError;

// An error the control raises: the number and the text a host receives.
struct ControlError {
  int32_t number;
  const char* description;
};

namespace {

using platform::kErrInternal;

// Every error the control raises itself. Hosts written for the original
// control compare these numbers and texts, so both stay exactly as they were,
// the misspelling and the shared number 1 included. For the same hosts the
// event `Stoped` and the property `WAV_Cahnnels` keep their spelling.
constexpr ControlError kFileDoesNotExist{1, "File doen't exist"};
constexpr ControlError kFormatNotSupported{1, "Format not supported"};
constexpr ControlError kCouldNotOpenFile{1, "Could not open file"};
constexpr ControlError kEmptySourceFile{1, "Empty source file"};
constexpr ControlError kCantOpenSourceFile{1, "Can't open source file"};
constexpr ControlError kUnsupportedTarget{4, "Doesn't support file format"};
constexpr ControlError kCantInitConversion{5, "Can't init conversion"};
constexpr ControlError kCantInitFormats{6, "Can't init formats conversion"};
// The writers' statuses, as the run's error numbers.
constexpr ControlError kUndecodablePart{encoders::kEncoderConversionFailed,
                                        "Can't decode part of the source file"};
constexpr ControlError kUnconvertiblePart{encoders::kEncoderConversionFailed,
                                          "Can't convert part of the source file"};
constexpr ControlError kDestinationTooLarge{encoders::kEncoderDataTooLarge, "Destination file too large"};
constexpr ControlError kCantWriteDestination{encoders::kEncoderWriteFailed, "Can't write destination file"};
// The runtime's own errors.
constexpr ControlError kOverflow{platform::kErrOverflow, "Overflow"};
constexpr ControlError kOutOfMemory{platform::kErrOutOfMemory, "Out of memory"};
constexpr ControlError kDivisionByZero{platform::kErrDivisionByZero, "Division by zero"};

OrtavoError Raised(const ControlError& error) { return OrtavoError(error.number, error.description); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The last three characters (bytes) of a path, or all of it when shorter.
std::string Tail3(const std::string& path) {
  return path.size() <= 3 ? path : path.substr(path.size() - 3);
}

// The most Progress says while a writer that encodes on other threads has
// not yet finished the file.
constexpr double kLastPercentBeforeComplete = 99.0;

// An encoder status that means the output on disk is incomplete.
bool IsWriteFailure(int32_t status) {
  return status == encoders::kEncoderWriteFailed || status == encoders::kEncoderDataTooLarge;
}

OrtavoError WriteFailureError(int32_t status) {
  return Raised(status == encoders::kEncoderDataTooLarge ? kDestinationTooLarge : kCantWriteDestination);
}

std::string WithThousands(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

// Why the tags could not be written, named by the first text past the
// bound; empty when every text is within it.
std::string OversizedTagText(const id3::ID3TagInfo& tags) {
  for (const sources::SourceTagField& field : sources::kSourceTagFields) {
    const size_t size = (tags.*field.field).size();
    if (size <= id3::kMaxTagTextBytes) continue;
    return "the " + std::string(field.name) + " tag is " + WithThousands(size) +
           " bytes long; a tag text may hold at most " + WithThousands(id3::kMaxTagTextBytes) + " bytes (" +
           std::to_string(id3::kMaxTagTextBytes >> 20) + " MiB)";
  }
  return {};
}

// A picture file's bytes and MIME type, or why it cannot be a tag's picture.
struct PictureFile {
  std::vector<uint8_t> bytes;
  std::string mimeType;
  std::string problem;
};

PictureFile ReadPictureFile(const std::string& path) {
  PictureFile picture;
  errno = 0;
  platform::FileRecord file =
      platform::FileOpen(path, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
  if (!file.IsOpen()) {
    // errno stays 0 for a folder, a device or a pipe, which the open refuses.
    picture.problem = errno != 0 ? path + ": " + std::strerror(errno) : path + " is not a file";
    return picture;
  }
  const int64_t length = platform::FileLength(file);
  if (length < 0) {
    picture.problem = path + ": " + std::strerror(errno);
    return picture;
  }
  if (static_cast<uint64_t>(length) > cOrtavo::kMaxPictureBytes) {
    picture.problem = path + " is " + WithThousands(static_cast<size_t>(length)) +
                      " bytes long; a picture may hold at most " + WithThousands(cOrtavo::kMaxPictureBytes) +
                      " bytes (" + std::to_string(cOrtavo::kMaxPictureBytes >> 20) + " MiB)";
    return picture;
  }
  picture.bytes.resize(static_cast<size_t>(length));
  errno = 0;
  if (platform::FileReadAt(file, 0, picture.bytes.data(), length) != length) {
    picture.problem = path + ": " + (errno != 0 ? std::strerror(errno) : "shorter than its size");
    return picture;
  }
  picture.mimeType = id3::SniffPictureMime(picture.bytes.data(), picture.bytes.size());
  if (picture.mimeType.empty()) picture.problem = path + " is not a JPEG, PNG, GIF or WebP picture";
  return picture;
}

// Why the writer failed. A destination folder moved or deleted under the run
// is what happened, where the writer only finds its file gone.
std::string WriteFailureCause(const platform::ReplacementFile& output, const encoders::IEncoder& encoder) {
  std::string folder = output.FolderProblem();
  return folder.empty() ? encoder.FailureCause() : folder;
}

}  // namespace

namespace {

// One part a run opened, closed once: where a finished run closes it, or
// else when the run ends, whichever way it ends.
class RunPart {
 public:
  RunPart() = default;
  explicit RunPart(std::function<void()> close) : close_(std::move(close)) {}
  RunPart(const RunPart&) = delete;
  RunPart& operator=(const RunPart&) = delete;
  RunPart& operator=(RunPart&&) = default;

  void Close() {
    if (auto close = std::exchange(close_, nullptr)) close();
  }
  // The run closes the part itself from here on, once, however that goes.
  void Release() { close_ = nullptr; }

 private:
  std::function<void()> close_;
};

}  // namespace

// What one run holds; nothing of it outlives the run.
struct cOrtavo::RunState {
  // Closes what is still open, in the order of a finished run, before the
  // output goes: no source, conversion stream or half-written output is left
  // open behind a run that failed or returned early.
  ~RunState() {
    try {
      sourceOpen.Close();
      conversionOpen.Close();
      encoderOpen.Close();
      textsShared.Close();
    } catch (const std::exception&) {
      // A failure has been reported; a second one while closing adds nothing.
    }
  }

  // The source the run opened: the host may empty CurrentSource during a
  // yield (DeInit), yet what the run opened must still be closed.
  std::shared_ptr<sources::ISoundStream> source;
  std::shared_ptr<encoders::IEncoder> encoder;
  std::unique_ptr<pcm::PCMPreparator> preparator;
  RunPart sourceOpen;
  RunPart conversionOpen;
  RunPart encoderOpen;
  // The tag record the writer shares for the run.
  RunPart textsShared;
  int32_t blockSize = 0;
  std::vector<uint8_t> block;
  int64_t pcmBytes = 0;  // PCM handed to the encoder
  bool stopped = false;
  // Progress stopped short of 100 while the writer was still at work.
  bool completionHeldBack = false;
  // What a finished output is dated with under KeepTimes.
  std::optional<platform::FileTimes> sourceTimes;
  // The writers write here; it takes the destination's place only when the
  // run ends with Done, or with Stoped while stopped output is kept, and is
  // removed with the run otherwise.
  // Declared last so that it goes after the encoder has finished with it.
  platform::ReplacementFile output;
  // The cause shown beside an error thrown out of the run.
  std::string cause;
};

// The file OpenFile opened, as it was just before: a run whose source file
// is that file, still open and unchanged, takes the source on as it is.
struct cOrtavo::OpenedFile {
  const sources::ISoundStream* source = nullptr;
  std::string path;
  platform::FileStamp stamp;
  // Before the open, whose reading may move the access time on.
  std::optional<platform::FileTimes> times;
};

cOrtavo::cOrtavo(IControlHost* host) : host_(host), Tags_(std::make_shared<id3::ID3TagInfo>()) {
  if (!host_) {
    ownHost_ = std::make_unique<HeadlessHost>();
    host_ = ownHost_.get();
  }
}

cOrtavo::~cOrtavo() = default;

// --- Events ---

void cOrtavo::RaiseProgress(int32_t percent) {
  for (auto& handler : progressHandlers_) {
    int32_t lPercent = percent;
    handler(lPercent);
  }
}

void cOrtavo::RaiseDone() {
  for (auto& handler : doneHandlers_) handler();
}

void cOrtavo::RaiseStoped() {
  for (auto& handler : stopedHandlers_) handler();
}

void cOrtavo::RaiseError(int32_t number, const std::string& description, const std::string& cause) {
  ErrorCause_ = cause;
  for (auto& handler : errorHandlers_) {
    int32_t lErrNum = number;
    std::string sErrDescription = description;
    handler(lErrNum, sErrDescription);
  }
}

void cOrtavo::RaiseError(const ControlError& error, const std::string& cause) {
  RaiseError(error.number, error.description, cause);
}

// --- Properties ---

void cOrtavo::ConvertTo(int32_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    throw Raised(kOverflow);
  }
  ConvertTo_ = static_cast<int16_t>(value);
}

void cOrtavo::NotifyChanged(const char* name) { host_->PropertyChanged(name); }

template <typename T>
void cOrtavo::StoreSetting(T& field, T value, const char* name) {
  field = value;
  NotifyChanged(name);
}

void cOrtavo::MP3_VBR(bool value) { StoreSetting(MP3_VBR_, value, "MP3_VBR"); }
void cOrtavo::MP3_Bitrate(int32_t value) { StoreSetting(MP3_Bitrate_, value, "MP3_Bitrate"); }
void cOrtavo::MP3_MaxVBR(int32_t value) { StoreSetting(MP3_MaxVBR_, value, "MP3_MaxVBR"); }
void cOrtavo::MP3_VBRQuality(int32_t value) { StoreSetting(MP3_VBRQuality_, value, "MP3_VBRQuality"); }
void cOrtavo::MP3_Threads(int32_t value) {
  StoreSetting(MP3_Threads_, std::max<int32_t>(value, 1), "MP3_Threads");
}
void cOrtavo::WAV_SampleRate(int32_t value) { StoreSetting(WAV_SampleRate_, value, "WAV_SampleRate"); }
void cOrtavo::WAV_BitsPerSample(int16_t value) {
  StoreSetting(WAV_BitsPerSample_, value, "WAV_BitsPerSample");
}
void cOrtavo::WAV_Cahnnels(int16_t value) { StoreSetting(WAV_Cahnnels_, value, "WAV_Cahnnels"); }

id3::ID3TagInfo& cOrtavo::EditTags() {
  if (Tags_.use_count() > 1) Tags_ = std::make_shared<id3::ID3TagInfo>(*Tags_);
  return *Tags_;
}

#define ORTAVO_TAG_PROPERTY(Name, Field)                                             \
  const std::string& cOrtavo::Name() const { return Tags_->Field; }                 \
  void cOrtavo::Name(const std::string& value) { EditTags().Field = value; }        \
  void cOrtavo::Name(std::string&& value) { EditTags().Field = std::move(value); }
ORTAVO_TAG_PROPERTY(Tag_Title, Title)
ORTAVO_TAG_PROPERTY(Tag_Album, Album)
ORTAVO_TAG_PROPERTY(Tag_Artist, Artist)
ORTAVO_TAG_PROPERTY(Tag_SongYear, SongYear)
ORTAVO_TAG_PROPERTY(Tag_Genre, Genre)
ORTAVO_TAG_PROPERTY(Tag_Comment, Comment)
ORTAVO_TAG_PROPERTY(Tag_TrackNumber, TrackNr)
#undef ORTAVO_TAG_PROPERTY

std::shared_ptr<const id3::ID3FrameList> cOrtavo::Tag_Frames() const { return Tags_->Frames; }

std::string cOrtavo::PictureProblem(const std::string& path) { return ReadPictureFile(path).problem; }

std::shared_ptr<const id3::ID3TagInfo> cOrtavo::TagsForRun(std::string& problem) const {
  if (Tag_Picture_.empty() && CarryPictures_) return Tags_;
  std::optional<id3::ID3Frame> cover;
  if (!Tag_Picture_.empty()) {
    PictureFile picture = ReadPictureFile(Tag_Picture_);
    if (!picture.problem.empty()) {
      problem = std::move(picture.problem);
      return nullptr;
    }
    cover = id3::MakePictureFrame(id3::kPictureFrontCover, picture.mimeType, picture.bytes);
  }
  auto frames = std::make_shared<id3::ID3FrameList>();
  // The new cover goes where the source's first picture was: players that
  // show a tag's first picture, whatever its type, then show this one.
  std::optional<size_t> coverAt;
  if (Tags_->Frames) {
    frames->reserve(Tags_->Frames->size() + 1);
    for (const id3::ID3Frame& frame : *Tags_->Frames) {
      if (frame.id == "APIC") {
        if (!CarryPictures_) continue;
        if (cover && !coverAt) coverAt = frames->size();
        if (cover && id3::ViewFrame(frame).pictureType == id3::kPictureFrontCover) continue;
      }
      frames->push_back(frame);
    }
  }
  if (cover) frames->insert(frames->begin() + static_cast<std::ptrdiff_t>(coverAt.value_or(frames->size())),
                            std::move(*cover));
  auto tags = std::make_shared<id3::ID3TagInfo>(*Tags_);
  tags->Frames = frames->empty() ? nullptr : std::move(frames);
  return tags;
}

sources::ISoundStream& cOrtavo::RequireSource() const {
  if (!CurrentSource_) throw platform::ObjectNotSetError();
  return *CurrentSource_;
}

int32_t cOrtavo::Info_Bitrate() const { return RequireSource().Info().Bitrate(); }
int32_t cOrtavo::Info_BitsPerSample() const { return RequireSource().Info().bitspersample(); }
int16_t cOrtavo::Info_Channels() const { return RequireSource().Info().channels(); }
int32_t cOrtavo::Info_Duration() const { return RequireSource().Info().Duration(); }
int32_t cOrtavo::Info_Samplerate() const { return RequireSource().Info().samplerate(); }

// --- Start-up and shut-down ---

void cOrtavo::Init() {
  WAVEncoder_ = std::make_shared<encoders::EncoderWAV>();
  WAVEncoder_->WriteWAVHeader(true);

  MP3Encoder_ = std::make_shared<encoders::EncoderMP3>();
  MP3_Bitrate_ = SettingDefaults::MP3_Bitrate;
  MP3_MaxVBR_ = SettingDefaults::MP3_MaxVBR;
  MP3_VBRQuality_ = SettingDefaults::MP3_VBRQuality;
  MP3_VBR_ = SettingDefaults::MP3_VBR;

  RegisterSource(std::make_shared<sources::StreamMP3>());
  RegisterSource(std::make_shared<sources::StreamWAV>());
}

int32_t cOrtavo::DeInit() {
  try {
    WAVEncoder_.reset();
    MP3Encoder_.reset();
    CurrentSource_.reset();
    Opened_.reset();
    return 0;
  } catch (const OrtavoError& e) {
    RaiseError(e.Number(), "FunDeInit:" + e.Description());
    return e.Number();
  } catch (const std::exception& e) {
    RaiseError(kErrInternal, std::string("FunDeInit:") + e.what());
    return kErrInternal;
  }
}

// --- Sources ---

void cOrtavo::RegisterSource(std::shared_ptr<sources::ISoundStream> source) {
  Sources_.push_back(std::move(source));
  ++SourceCount_;
}

std::shared_ptr<sources::ISoundStream> cOrtavo::FindSource(const std::string& path) const {
  const std::string tail = Lower(Tail3(path));
  for (const auto& source : Sources_) {
    std::string joined;
    for (const auto& extension : source->Extensions()) {
      if (!joined.empty()) joined += ';';
      joined += extension;
    }
    // By substring of the joined list, not by whole extension, as hosts of the
    // original control saw sources chosen: a name shorter than three
    // characters, such as "av", still finds the WAV source.
    if (Lower(joined).find(tail) != std::string::npos) return source;
  }
  return nullptr;
}

namespace {

// Failures that lie with the system rather than with the file's content.
bool IsSystemFailure(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO || error == EACCES ||
         error == EPERM || error == ELOOP || error == ENAMETOOLONG;
}

}  // namespace

int32_t cOrtavo::OpenFile(const std::string& strFile) {
  OpenCause_.clear();
  errno = 0;
  if (!platform::FileExists(strFile)) {
    // errno stays 0 for a folder or a device, which is not a file at all.
    if (errno != 0 && errno != ENOENT) OpenCause_ = strFile + ": " + std::strerror(errno);
    RaiseError(kFileDoesNotExist, OpenCause_);
    return 1;
  }
  if (CurrentSource_) CurrentSource_->CloseSource();
  CurrentSource_.reset();
  Opened_.reset();

  CurrentSource_ = FindSource(strFile);
  if (!CurrentSource_) {
    RaiseError(kFormatNotSupported);
    return 2;
  }
  // Taken before the open: a file replaced meanwhile then differs from its
  // stamp, and a run opens it afresh.
  auto opened = std::make_unique<OpenedFile>();
  const bool stamped = platform::StampOf(strFile, opened->stamp);
  opened->times = platform::TimesOf(strFile);
  errno = 0;
  if (CurrentSource_->OpenSource(strFile) != 0) {
    if (IsSystemFailure(errno)) OpenCause_ = strFile + ": " + std::strerror(errno);
    RaiseError(kCouldNotOpenFile, OpenCause_);
    return 3;
  }
  if (stamped) {
    opened->source = CurrentSource_.get();
    opened->path = strFile;
    Opened_ = std::move(opened);
  }
  if (CopySourceTags_) {
    CopyTagsFrom(*CurrentSource_, strFile);
  } else if (Tags_->Frames && FramesFile_ != strFile) {
    // The texts a host sees stay for the next file, but the frames belong
    // to the file they were read from: another file's cover art must not
    // end up in this one's output.
    EditTags().Frames = nullptr;
  }
  SourceFile_ = strFile;
  return 0;
}

bool cOrtavo::ResumeOpenedFile() {
  // Only the source OpenFile left open on this very file, with data still
  // ahead (a closed source is at its end), and only while the file is the
  // one it opened; the run then sees what a new open would give it.
  if (!Opened_ || !CurrentSource_ || Opened_->source != CurrentSource_.get() || Opened_->path != SourceFile_) {
    return false;
  }
  platform::FileStamp now;
  if (!platform::StampOf(SourceFile_, now) || !(now == Opened_->stamp) || CurrentSource_->EndOfStream()) {
    return false;
  }
  CurrentSource_->SeekTo(0, 0);
  if (CopySourceTags_) CopyTagsFrom(*CurrentSource_, SourceFile_);
  return true;
}

void cOrtavo::CopyTagsFrom(sources::ISoundStream& source, const std::string& strFile) {
  // Every frame of the file's tags travels beside the texts, whatever the
  // kind of file; it replaces what an earlier file left.
  const bool mp3Name = Upper(Tail3(strFile)) == "MP3";
  std::shared_ptr<const id3::ID3FrameList> frames = source.Info().TagFrames();
  FramesFile_ = strFile;
  if (frames || Tags_->Frames) {
    id3::ID3TagInfo& tags = EditTags();
    tags.Frames = std::move(frames);
    // The texts were filled from these very frames only when they were copied.
    tags.TextsFromFrames = mp3Name;
  }
  // Only an MP3 file name maps tag names to fields.
  if (!mp3Name) return;
  // By name, whatever the list's order: a host's own source may name its
  // tags in any case and order, and names of other tags are passed over.
  for (const auto& tag : source.Info().Tags()) {
    const std::string name = Lower(tag.TagName());
    for (const sources::SourceTagField& field : sources::kSourceTagFields) {
      if (name == field.name) EditTags().*field.field = tag.TagValue();
    }
  }
}

// Hosts call this for the side effects (Info_* and Tag_* filled, or the Error
// event) and read no status: tag copying is forced on for this one call and
// then off whatever the host had set, and the answer is always 0.
int32_t cOrtavo::GetAudioInfo(const std::string& strFile) {
  CopySourceTags_ = true;
  OpenFile(strFile);
  CopySourceTags_ = false;
  return 0;
}

void cOrtavo::CloseFile() {
  RequireSource().CloseSource();
  Opened_.reset();
}

void cOrtavo::ShowAboutBox() {
  frmAbout form;
  host_->ShowModal(form);
}

// The control is the preparator's callback only because the interface asks
// for one; the blocks reach the writer through the run, so these are ignored.
void cOrtavo::Samples(int16_t* /*intSamples*/, int32_t /*datalength*/, int16_t /*channels*/) {}

// --- The conversion run ---

void cOrtavo::SetTimer1(bool enabled) {
  if (timer1Enabled_ == enabled) return;
  timer1Enabled_ = enabled;
  host_->Timer1Changed(enabled);
}

void cOrtavo::Convert() { SetTimer1(true); }

void cOrtavo::Timer1_Timer() {
  SetTimer1(false);
  ConvertX();
}

void cOrtavo::ApplyWAVSettings() {
  if (WAV_SampleRate_ == 0) WAV_SampleRate_ = SettingDefaults::WAV_SampleRate;
  if (WAV_BitsPerSample_ == 0) WAV_BitsPerSample_ = SettingDefaults::WAV_BitsPerSample;
  if (WAV_Cahnnels_ == 0) WAV_Cahnnels_ = SettingDefaults::WAV_Cahnnels;
  if (!WAVEncoder_) throw platform::ObjectNotSetError();
  WAVEncoder_->SetFormatX(WAV_SampleRate_, WAV_Cahnnels_, WAV_BitsPerSample_);
  // So that a file that will outgrow RIFF is laid out as RF64 from the start.
  if (CurrentSource_) WAVEncoder_->ExpectDuration(CurrentSource_->Info().Duration());
}

void cOrtavo::ApplyMP3Settings() {
  if (!MP3Encoder_) throw platform::ObjectNotSetError();
  MP3Encoder_->VBR(MP3_VBR_);
  if (MP3_Bitrate_ != 0) MP3Encoder_->Bitrate(MP3_Bitrate_);
  if (MP3_MaxVBR_ != 0) MP3Encoder_->VBRMaxBitrate(MP3_MaxVBR_);
  if (MP3_VBRQuality_ != 0) MP3Encoder_->VBRQuality(MP3_VBRQuality_);
  MP3Encoder_->Threads(MP3_Threads_);
}

int32_t cOrtavo::ConvertX() {
  RunState run;
  try {
    return RunConversion(run);
  } catch (const OrtavoError& e) {
    RaiseError(e.Number(), e.Description(), run.cause);
  } catch (const std::bad_alloc&) {
    RaiseError(kOutOfMemory);
  } catch (const std::exception& e) {
    RaiseError(kErrInternal, e.what());
  }
  // The event is raised; what the run opened closes with it.
  return 0;
}

int32_t cOrtavo::RunConversion(RunState& run) {
  CancelRequested_ = false;
  Info_SkippedBytes_ = 0;
  Info_FirstSkipPosition_ = -1;
  if (SourceFile_.empty()) {
    RaiseError(kEmptySourceFile);
    return 1;
  }
  // A source the host has just opened is not read a second time; its times
  // are those from before the host's open.
  const bool resumed = ResumeOpenedFile();
  if (KeepTimes_) run.sourceTimes = resumed ? Opened_->times : platform::TimesOf(SourceFile_);
  if (!resumed && OpenFile(SourceFile_) != 0) {
    RaiseError(kCantOpenSourceFile, OpenCause_);
    return 2;
  }
  Opened_.reset();
  run.source = CurrentSource_;
  run.sourceOpen = RunPart([source = run.source] { source->CloseSource(); });
  run.preparator = std::make_unique<pcm::PCMPreparator>();

  if (ConvertTo_ == CONVERT_TO_WAV) {
    run.encoder = WAVEncoder_;
    ApplyWAVSettings();
  } else if (ConvertTo_ == CONVERT_TO_MP3) {
    run.encoder = MP3Encoder_;
    ApplyMP3Settings();
  } else {
    RaiseError(kUnsupportedTarget);
    return 4;
  }

  // Both writers write tags (the WAV writer its INFO list and id3 chunk). A
  // text past the bound is refused now, before anything is created, rather
  // than found too long for its tag once the audio is written.
  if (const std::string problem = OversizedTagText(*Tags_); !problem.empty()) {
    RaiseError(kCantInitFormats, problem);
    return 6;
  }
  // So is a cover that cannot be written: the writer takes the record as
  // it is.
  std::string pictureProblem;
  std::shared_ptr<const id3::ID3TagInfo> runTags = TagsForRun(pictureProblem);
  if (!runTags) {
    RaiseError(kCantInitFormats, pictureProblem);
    return 6;
  }
  encoders::IEncoder& encoder = *run.encoder;
  encoder.ShareTexts(std::move(runTags));
  run.textsShared = RunPart([writer = run.encoder] { writer->ShareTexts(nullptr); });

  // The MP3 writer takes 16-bit PCM of one or two channels only: an 8-bit or
  // multichannel source is widened and mixed down on the way, as lame, sox
  // and ffmpeg do. WAV output keeps what the host asked for: a WAV of more
  // than 16 bits gets a source's finer samples whole, narrowed only once, by
  // the writer, to the width asked for.
  const bool toMP3 = ConvertTo_ == CONVERT_TO_MP3;
  const bool keepPrecision = !toMP3 && WAV_BitsPerSample_ > 16;
  if (!run.preparator->InitConversion(CurrentSource_, this, toMP3, toMP3, keepPrecision)) {
    RaiseError(kCantInitConversion, run.preparator->FailureCause());
    return 5;
  }
  run.conversionOpen = RunPart([&preparator = *run.preparator] { preparator.CloseConverter(); });
  // Inside a block only the host's stop flag is asked; the block then ends
  // short and the run stops right behind it, as after Cancel.
  run.preparator->StopWhen([this] {
    if (!host_->StopRequested()) return false;
    CancelRequested_ = true;
    return true;
  });

  using Fallback = platform::ReplacementFile::Fallback;
  if (!run.output.Create(Destination_,
                         InPlaceFallback_ && ReplaceExisting_ ? Fallback::InPlace : Fallback::None)) {
    RaiseError(kCantInitFormats, run.output.Cause());
    return 6;
  }
  // Every open of the temporary file by name, the tags' and the VBR
  // header's included, must reach the file just created.
  const std::optional<platform::FileIdentity> made = run.output.Identity();
  if (!made) {
    RaiseError(kCantInitFormats, run.output.TemporaryPath() + ": " + std::strerror(errno));
    return 6;
  }
  encoder.ExpectOutput(encoders::IEncoder::ExpectedOutput{*made, Destination_});
  if (encoder.Init(run.output.TemporaryPath(), run.preparator->OutputSamplerate(),
                   run.preparator->OutputChannels(), run.preparator->OutputBitsPerSample(),
                   run.blockSize) != 0) {
    RaiseError(kCantInitFormats, encoder.FailureCause());
    return 6;
  }
  run.encoderOpen = RunPart([&encoder] { encoder.DeInit(); });
  run.block.assign(static_cast<size_t>(std::max<int32_t>(run.blockSize, 0)), 0);

  pcm::PCMPreparator& preparator = *run.preparator;
  bool encodeFailed = false;
  for (;;) {
    host_->DoEvents();
    int32_t count = 0;
    preparator.GetSamples(run.block.data(), run.blockSize, count);
    const bool ended = preparator.EndOfStream();
    // Once the source has ended the preparator may still hold converted audio:
    // a full block means more may follow, so the loop goes on until a short
    // or empty block has drained it.
    if (ended && count == 0) break;
    run.pcmBytes += count;
    // A block cut short by a stop may hold nothing at all.
    const int32_t status = count > 0 ? encoder.Encode(run.block.data(), count) : 0;
    if (IsWriteFailure(status)) {
      run.cause = WriteFailureCause(run.output, encoder);
      throw WriteFailureError(status);
    }
    if (status != 0) {
      encodeFailed = true;
      break;
    }
    if (ended && count < run.blockSize) break;
    if (CancelRequested_) {
      CancelRequested_ = false;
      run.stopped = true;
      break;
    }
    // Behind the source's end only its tail is left; the position stands at
    // the end, and no Progress follows the last block.
    if (ended) continue;
    sources::ISoundInfo& info = RequireSource().Info();
    const double position = info.position();
    const int32_t duration = info.Duration();
    if (duration == 0) throw Raised(kDivisionByZero);
    const double percent = std::nearbyint(position / duration * 100.0);
    // A writer that encodes on other threads is still at work when the
    // source ends: 100 waits until the file is complete.
    const bool late = encoder.WritesLate();
    const double most = late ? kLastPercentBeforeComplete : 100.0;
    if (late && percent > most) run.completionHeldBack = true;
    // No lower bound is set for the percentage, but it must stay a 32-bit number.
    RaiseProgress(static_cast<int32_t>(
        std::clamp(percent, static_cast<double>(std::numeric_limits<int32_t>::min()), most)));
  }

  RequireSource();  // error 91 when the host let go of the source during a yield
  run.sourceOpen.Close();
  const int32_t failedChunks = preparator.FailedChunks();
  const int64_t sourceBytes = preparator.SourceBytesRead();
  // Damage passed over is not a failure: the rest of the source is the output,
  // as mpg123 and ffmpeg give it; the host learns what was skipped here.
  Info_SkippedBytes_ = static_cast<int32_t>(
      std::min<int64_t>(preparator.SkippedBytes(), std::numeric_limits<int32_t>::max()));
  Info_FirstSkipPosition_ = static_cast<int32_t>(std::clamp<int64_t>(
      preparator.FirstSkipMilliseconds(), -1, std::numeric_limits<int32_t>::max()));
  run.conversionOpen.Close();
  run.encoderOpen.Release();
  const int32_t finished = encoder.DeInit();
  run.textsShared.Close();
  if (IsWriteFailure(finished)) run.cause = WriteFailureCause(run.output, encoder);
  run.encoder.reset();
  run.preparator.reset();
  // The source is closed by now, so this rewind does nothing; it stays for a
  // host's own source, which sees the same calls in the same order as ever.
  RequireSource().SeekTo(0, 0);
  if (IsWriteFailure(finished)) throw WriteFailureError(finished);
  // A chunk the converter could not decode is audio missing from the output,
  // and a source whose bytes gave no audio at all would leave an empty file:
  // neither run is a success.
  if (failedChunks > 0 || (sourceBytes > 0 && run.pcmBytes == 0)) {
    throw Raised(kUndecodablePart);
  }
  // A block the writer could not convert or encode is audio missing as well.
  if (encodeFailed) throw Raised(kUnconvertiblePart);
  using Existing = platform::ReplacementFile::Existing;
  if (run.stopped && !KeepStoppedOutput_) {
    run.output.Discard();
  } else if (!run.output.Commit(ReplaceExisting_ ? Existing::Replace : Existing::Keep,
                                 run.stopped ? std::nullopt : run.sourceTimes)) {
    run.cause = run.output.Cause();
    throw WriteFailureError(encoders::kEncoderWriteFailed);
  }

  if (run.stopped) {
    RaiseStoped();
  } else {
    if (run.completionHeldBack) RaiseProgress(100);
    RaiseDone();
  }
  return 0;
}

}  // namespace ortavo::control
