// The C interface over the control: each handle is one cOrtavo on a headless
// host of its own. Every entry point catches everything, so that no C++
// exception unwinds into a C caller.
#include "ortavo/ortavo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ortavo/control/HeadlessHost.h"
#include "ortavo/control/cOrtavo.h"
#include "ortavo/id3/ID3Frames.h"
#include "ortavo/platform/OrtavoError.h"

// What one conversion reports back through the control's events.
struct OrtavoRun {
  ortavo_progress_fn progress = nullptr;
  void* user = nullptr;
  int32_t shown = -1;  // the percentage last handed to `progress`
  bool cancelled = false;
  bool done = false;
  bool stopped = false;
};

// Hidden: the library exports the C functions, not this type's members.
struct __attribute__((visibility("hidden"))) ortavo_s {
  ortavo_s() : control(&host) {}

  ortavo::control::HeadlessHost host;
  ortavo::control::cOrtavo control;
  int32_t errorNumber = 0;
  std::string errorText;
  std::string errorCause;
  int32_t lastResult = 0;
  OrtavoRun* run = nullptr;  // set while ortavo_convert runs
  bool freeAfterRun = false;  // ortavo_free was called from the run's callback
  std::array<std::string, 7> tagCopies;  // the texts ortavo_tag hands out, by id
  // The frames the readers hand out from, held so that their texts and a
  // picture's bytes stay put while the control moves on to other frames;
  // each frame's fields decoded, and where the pictures are among them.
  std::shared_ptr<const ortavo::id3::ID3FrameList> frames;
  std::vector<ortavo::id3::FrameView> views;
  std::vector<size_t> pictures;
};

namespace {

using ortavo::control::cOrtavo;
using ortavo::platform::OrtavoError;

constexpr int32_t kNoHandle = ortavo::platform::kErrObjectNotSet;
// What a call made from the progress callback with the converting handle answers.
constexpr int32_t kConverting = ortavo::platform::kErrInternal;

void SetError(ortavo_s& h, int32_t number, const char* text) noexcept {
  h.errorNumber = number;
  try {
    h.errorText = text;
  } catch (...) {
    h.errorText.clear();
  }
}

// Runs `body` on the handle with its error cleared first; a failure raised
// inside becomes the handle's error and `failed` is returned.
template <typename Result, typename Body>
Result Guarded(ortavo_t h, Result failed, Body&& body) noexcept {
  if (h == nullptr) return failed;
  // From the progress callback: refused, and the handle's error left alone,
  // for it is the run's, and the run's outcome is read from it.
  if (h->run != nullptr) return failed;
  h->errorNumber = 0;
  h->errorText.clear();
  h->errorCause.clear();
  try {
    return body(*h);
  } catch (const OrtavoError& e) {
    SetError(*h, e.Number(), e.Description().c_str());
  } catch (const std::bad_alloc&) {
    SetError(*h, ortavo::platform::kErrOutOfMemory, "Out of memory");
  } catch (const std::exception& e) {
    SetError(*h, ortavo::platform::kErrInternal, e.what());
  } catch (...) {
    SetError(*h, ortavo::platform::kErrInternal, "Unknown failure");
  }
  return failed;
}

// Runs `body` guarded and answers the handle's error number: 0 when neither
// an Error event nor a failure came.
template <typename Body>
int32_t Call(ortavo_t h, Body&& body) noexcept {
  if (h == nullptr) return kNoHandle;
  if (h->run != nullptr) return kConverting;
  Guarded(h, 0, [&](ortavo_s& handle) {
    body(handle);
    return 0;
  });
  return h->errorNumber;
}

std::string Text(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The control keeps channels and bits per sample in 16 bits, as ConvertTo.
int16_t Narrow16(int32_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    throw OrtavoError(ortavo::platform::kErrOverflow, "Overflow");
  }
  return static_cast<int16_t>(value);
}

// The control's tag getters and setters, indexed by ortavo_tag_id.
struct TagAccess {
  const std::string& (cOrtavo::*get)() const;
  void (cOrtavo::*set)(const std::string&);
};
const std::array<TagAccess, 7> kTags = {{
    {&cOrtavo::Tag_Title, &cOrtavo::Tag_Title},
    {&cOrtavo::Tag_Artist, &cOrtavo::Tag_Artist},
    {&cOrtavo::Tag_Album, &cOrtavo::Tag_Album},
    {&cOrtavo::Tag_SongYear, &cOrtavo::Tag_SongYear},
    {&cOrtavo::Tag_Genre, &cOrtavo::Tag_Genre},
    {&cOrtavo::Tag_Comment, &cOrtavo::Tag_Comment},
    {&cOrtavo::Tag_TrackNumber, &cOrtavo::Tag_TrackNumber},
}};

// A C caller may pass any 32-bit value as an id; the header fixes the type's
// range to all of them, so the test is on the integer.
bool KnownTag(ortavo_tag_id id) { return static_cast<uint32_t>(id) < kTags.size(); }

// The frame views the readers answer from, made afresh once the control
// carries other frames; not guarded, so that reading keeps the last error.
// Made whole before any is kept, so that running out of memory part way
// leaves the last ones as they were.
const ortavo_s& CarriedFrames(ortavo_s& h) {
  std::shared_ptr<const ortavo::id3::ID3FrameList> now = h.control.Tag_Frames();
  if (now == h.frames) return h;
  std::vector<ortavo::id3::FrameView> views;
  std::vector<size_t> pictures;
  if (now) {
    views.reserve(now->size());
    for (const ortavo::id3::ID3Frame& frame : *now) {
      views.push_back(ortavo::id3::ViewFrame(frame));
      if (views.back().picture) pictures.push_back(views.size() - 1);
    }
  }
  h.frames = std::move(now);
  h.views = std::move(views);
  h.pictures = std::move(pictures);
  return h;
}

// Frame `i`'s view, or null for a missing handle or an index outside the count.
const ortavo::id3::FrameView* FrameAt(ortavo_t h, int32_t i) noexcept {
  if (h == nullptr || i < 0) return nullptr;
  try {
    const ortavo_s& shown = CarriedFrames(*h);
    return static_cast<size_t>(i) < shown.views.size() ? &shown.views[static_cast<size_t>(i)] : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// Counts as C callers take them.
int32_t Count(size_t n) { return static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max())); }

// The index among the frames of picture `i`, or -1.
int64_t PictureAt(ortavo_t h, int32_t i) noexcept {
  if (h == nullptr || i < 0) return -1;
  try {
    const ortavo_s& shown = CarriedFrames(*h);
    if (static_cast<size_t>(i) >= shown.pictures.size()) return -1;
    return static_cast<int64_t>(shown.pictures[static_cast<size_t>(i)]);
  } catch (...) {
    return -1;
  }
}

int32_t Info(ortavo_t h, int32_t (*read)(const cOrtavo&)) {
  return Guarded(h, int32_t{-1}, [&](ortavo_s& handle) { return read(handle.control); });
}

// Hands a new percentage to the run's callback; a non-zero answer cancels.
void Report(ortavo_s& h, int32_t percent) {
  OrtavoRun* run = h.run;
  // Rising only: the position behind the percentage may step back by a
  // block at a damaged spot.
  if (run == nullptr || run->progress == nullptr || run->cancelled || percent <= run->shown) return;
  run->shown = percent;
  if (run->progress(run->user, percent) != 0) {
    run->cancelled = true;
    h.control.Cancel();
  }
}

// The handle's event handlers, added once: the control keeps its handlers
// for its whole life.
void Subscribe(ortavo_s& h) {
  // The first error of a call says what went wrong ("File doen't exist");
  // those after it follow from it ("Can't open source file").
  h.control.OnError([&h](int32_t& number, std::string& text) {
    if (h.errorNumber == 0) {
      h.errorNumber = number;
      h.errorText = text;
    }
    if (h.errorCause.empty()) h.errorCause = h.control.ErrorCause();
  });
  h.control.OnProgress([&h](int32_t& percent) { Report(h, percent < 0 ? 0 : percent > 100 ? 100 : percent); });
  h.control.OnDone([&h] {
    if (h.run != nullptr) h.run->done = true;
  });
  h.control.OnStoped([&h] {
    if (h.run != nullptr) h.run->stopped = true;
  });
}

}  // namespace

extern "C" {

const char* ortavo_version(void) { return ORTAVO_CAPI_VERSION; }

ortavo_t ortavo_new(void) {
  ortavo_t h = new (std::nothrow) ortavo_s;
  if (h == nullptr) return nullptr;
  Call(h, [](ortavo_s& handle) {
    Subscribe(handle);
    handle.control.Init();
  });
  return h;
}

void ortavo_free(ortavo_t h) {
  if (h == nullptr) return;
  // From the progress callback the control is still converting, further
  // up the same stack: ortavo_convert frees the handle once the run is over,
  // its temporary file removed or renamed as the run decides.
  if (h->run != nullptr) {
    h->freeAfterRun = true;
    return;
  }
  try {
    h->control.DeInit();
  } catch (...) {
    // Nothing can be reported from here; the handle goes regardless.
  }
  delete h;
}

int32_t ortavo_open_file(ortavo_t h, const char* path) {
  return Call(h, [&](ortavo_s& handle) { handle.lastResult = handle.control.OpenFile(Text(path)); });
}

int32_t ortavo_get_audio_info(ortavo_t h, const char* path) {
  return Call(h, [&](ortavo_s& handle) { handle.lastResult = handle.control.GetAudioInfo(Text(path)); });
}

int32_t ortavo_close_file(ortavo_t h) {
  return Call(h, [](ortavo_s& handle) { handle.control.CloseFile(); });
}

int32_t ortavo_info_bitrate(ortavo_t h) {
  return Info(h, [](const cOrtavo& c) { return c.Info_Bitrate(); });
}
int32_t ortavo_info_bits_per_sample(ortavo_t h) {
  return Info(h, [](const cOrtavo& c) { return c.Info_BitsPerSample(); });
}
int32_t ortavo_info_channels(ortavo_t h) {
  return Info(h, [](const cOrtavo& c) { return static_cast<int32_t>(c.Info_Channels()); });
}
int32_t ortavo_info_duration(ortavo_t h) {
  return Info(h, [](const cOrtavo& c) { return c.Info_Duration(); });
}
int32_t ortavo_info_samplerate(ortavo_t h) {
  return Info(h, [](const cOrtavo& c) { return c.Info_Samplerate(); });
}

const char* ortavo_tag(ortavo_t h, ortavo_tag_id id) {
  if (h == nullptr || !KnownTag(id)) return "";
  // A copy, so that the text stays put while the control's own string is
  // replaced; not guarded, so that reading a tag keeps the last error.
  try {
    std::string& copy = h->tagCopies[id];
    const std::string& current = (h->control.*kTags[id].get)();
    if (copy != current) copy = current;
    return copy.c_str();
  } catch (...) {
    return "";
  }
}

int32_t ortavo_set_tag(ortavo_t h, ortavo_tag_id id, const char* text) {
  return Call(h, [&](ortavo_s& handle) {
    if (!KnownTag(id)) throw OrtavoError(ortavo::platform::kErrSubscriptOutOfRange, "Subscript out of range");
    (handle.control.*kTags[id].set)(Text(text));
  });
}

int32_t ortavo_frame_count(ortavo_t h) {
  if (h == nullptr) return 0;
  try {
    return Count(CarriedFrames(*h).views.size());
  } catch (...) {
    return 0;
  }
}
const char* ortavo_frame_id(ortavo_t h, int32_t i) {
  const ortavo::id3::FrameView* view = FrameAt(h, i);
  return view ? view->id.c_str() : "";
}
const char* ortavo_frame_description(ortavo_t h, int32_t i) {
  const ortavo::id3::FrameView* view = FrameAt(h, i);
  return view ? view->description.c_str() : "";
}
const char* ortavo_frame_text(ortavo_t h, int32_t i) {
  const ortavo::id3::FrameView* view = FrameAt(h, i);
  return view ? view->text.c_str() : "";
}
int32_t ortavo_picture_count(ortavo_t h) {
  if (h == nullptr) return 0;
  try {
    return Count(CarriedFrames(*h).pictures.size());
  } catch (...) {
    return 0;
  }
}
int32_t ortavo_picture_type(ortavo_t h, int32_t i) {
  const int64_t at = PictureAt(h, i);
  return at < 0 ? -1 : h->views[static_cast<size_t>(at)].pictureType;
}
const char* ortavo_picture_mime(ortavo_t h, int32_t i) {
  const int64_t at = PictureAt(h, i);
  return at < 0 ? "" : h->views[static_cast<size_t>(at)].mimeType.c_str();
}
const uint8_t* ortavo_picture_data(ortavo_t h, int32_t i, int32_t* size) {
  if (size != nullptr) *size = 0;
  const int64_t at = PictureAt(h, i);
  if (at < 0) return nullptr;
  const ortavo::id3::FrameView& view = h->views[static_cast<size_t>(at)];
  const std::vector<uint8_t>& body = (*h->frames)[static_cast<size_t>(at)].body;
  if (size != nullptr) *size = Count(view.dataSize);
  return body.data() + view.dataOffset;
}

int32_t ortavo_set_source(ortavo_t h, const char* path) {
  return Call(h, [&](ortavo_s& handle) { handle.control.SourceFile(Text(path)); });
}
int32_t ortavo_set_destination(ortavo_t h, const char* path) {
  return Call(h, [&](ortavo_s& handle) { handle.control.Destination(Text(path)); });
}
int32_t ortavo_set_convert_to(ortavo_t h, int32_t target) {
  return Call(h, [&](ortavo_s& handle) { handle.control.ConvertTo(target); });
}
int32_t ortavo_set_copy_source_tags(ortavo_t h, int on) {
  return Call(h, [&](ortavo_s& handle) { handle.control.CopySourceTags(on != 0); });
}
int32_t ortavo_set_mp3_vbr(ortavo_t h, int on) {
  return Call(h, [&](ortavo_s& handle) { handle.control.MP3_VBR(on != 0); });
}
int32_t ortavo_set_mp3_bitrate(ortavo_t h, int32_t kbps) {
  return Call(h, [&](ortavo_s& handle) { handle.control.MP3_Bitrate(kbps); });
}
int32_t ortavo_set_mp3_max_vbr(ortavo_t h, int32_t kbps) {
  return Call(h, [&](ortavo_s& handle) { handle.control.MP3_MaxVBR(kbps); });
}
int32_t ortavo_set_mp3_vbr_quality(ortavo_t h, int32_t quality) {
  return Call(h, [&](ortavo_s& handle) { handle.control.MP3_VBRQuality(quality); });
}
int32_t ortavo_set_mp3_threads(ortavo_t h, int32_t threads) {
  return Call(h, [&](ortavo_s& handle) { handle.control.MP3_Threads(threads); });
}
int32_t ortavo_set_wav_sample_rate(ortavo_t h, int32_t hz) {
  return Call(h, [&](ortavo_s& handle) { handle.control.WAV_SampleRate(hz); });
}
int32_t ortavo_set_wav_channels(ortavo_t h, int32_t channels) {
  return Call(h, [&](ortavo_s& handle) { handle.control.WAV_Cahnnels(Narrow16(channels)); });
}
int32_t ortavo_set_wav_bits_per_sample(ortavo_t h, int32_t bits) {
  return Call(h, [&](ortavo_s& handle) { handle.control.WAV_BitsPerSample(Narrow16(bits)); });
}
int32_t ortavo_set_replace_existing(ortavo_t h, int on) {
  return Call(h, [&](ortavo_s& handle) { handle.control.ReplaceExisting(on != 0); });
}
int32_t ortavo_set_keep_stopped_output(ortavo_t h, int on) {
  return Call(h, [&](ortavo_s& handle) { handle.control.KeepStoppedOutput(on != 0); });
}
int32_t ortavo_set_keep_times(ortavo_t h, int on) {
  return Call(h, [&](ortavo_s& handle) { handle.control.KeepTimes(on != 0); });
}
int32_t ortavo_set_picture(ortavo_t h, const char* path) {
  return Call(h, [&](ortavo_s& handle) { handle.control.Tag_Picture(Text(path)); });
}
int32_t ortavo_set_carry_pictures(ortavo_t h, int on) {
  return Call(h, [&](ortavo_s& handle) { handle.control.CarryPictures(on != 0); });
}

ortavo_outcome ortavo_convert(ortavo_t h, ortavo_progress_fn progress, void* user) {
  const ortavo_outcome outcome = Guarded(h, ORTAVO_FAILED, [&](ortavo_s& handle) {
    OrtavoRun run;
    run.progress = progress;
    run.user = user;
    // Cleared on every way out, so that the handle is usable again.
    struct Attach {
      ortavo_s& handle;
      ~Attach() { handle.run = nullptr; }
    } attach{handle};
    handle.run = &run;
    handle.lastResult = handle.control.ConvertX();
    if (handle.errorNumber != 0) return ORTAVO_FAILED;
    if (run.stopped) return ORTAVO_STOPPED;
    if (!run.done) return ORTAVO_FAILED;
    if (run.shown != 100) Report(handle, 100);
    return ORTAVO_DONE;
  });
  // Not for a call refused inside the callback: the run it came from is not over.
  if (h != nullptr && h->run == nullptr && h->freeAfterRun) ortavo_free(h);
  return outcome;
}

int32_t ortavo_last_result(ortavo_t h) { return h == nullptr ? 0 : h->lastResult; }
int32_t ortavo_skipped_bytes(ortavo_t h) { return h == nullptr ? 0 : h->control.Info_SkippedBytes(); }
int32_t ortavo_first_skip_ms(ortavo_t h) { return h == nullptr ? -1 : h->control.Info_FirstSkipPosition(); }

int32_t ortavo_error_number(ortavo_t h) { return h == nullptr ? kNoHandle : h->errorNumber; }
const char* ortavo_error_text(ortavo_t h) { return h == nullptr ? "" : h->errorText.c_str(); }
const char* ortavo_error_cause(ortavo_t h) { return h == nullptr ? "" : h->errorCause.c_str(); }

}  // extern "C"
