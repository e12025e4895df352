/*
 * Resamples interleaved 32-bit frames through libsoxr, whose functions are bound on first use and
 * kept in one static table that every method reaches through Soxr. Open makes or reuses a handle
 * and sizes the output block, and Process feeds frames and hands each filled block to a callback.
 * fresh_ lets Clear skip soxr_clear when nothing has gone in since. Process relies on a successful
 * Open first.
 */
#include "convert/SoxrResampler.h"

#include <soxr.h>

#include "platform/SystemLibrary.h"

namespace ortavo::convert {

using platform::SystemLibrary;

namespace {

// libsoxr, and the libgomp it brings, load only for a run that resamples.
struct SoxrApi {
  decltype(&soxr_create) create = nullptr;
  decltype(&soxr_process) process = nullptr;
  decltype(&soxr_clear) clear = nullptr;
  decltype(&soxr_delete) destroy = nullptr;
  decltype(&soxr_io_spec) ioSpec = nullptr;
  decltype(&soxr_quality_spec) qualitySpec = nullptr;
  decltype(&soxr_runtime_spec) runtimeSpec = nullptr;
  decltype(&soxr_version) version = nullptr;
};

// The functions, or null with the reason in `error`.
const SoxrApi* Soxr(std::string* error) {
  static SystemLibrary library("libsoxr.so.0");
  static SoxrApi api;
  // The && chain stops at the first symbol that fails to bind.
  const bool loaded = library.Load([](SystemLibrary& lib) {
    return lib.Bind(api.create, "soxr_create") && lib.Bind(api.process, "soxr_process") &&
           lib.Bind(api.clear, "soxr_clear") && lib.Bind(api.destroy, "soxr_delete") &&
           lib.Bind(api.ioSpec, "soxr_io_spec") && lib.Bind(api.qualitySpec, "soxr_quality_spec") &&
           lib.Bind(api.runtimeSpec, "soxr_runtime_spec") && lib.Bind(api.version, "soxr_version");
  });
  if (loaded) return &api;
  if (error) *error = library.Error();
  return nullptr;
}

}  // namespace

std::string SoxrResampler::LibraryVersion(std::string* error) {
  const SoxrApi* api = Soxr(error);
  return api ? api->version() : std::string();
}

// A handle exists only once the library loaded.
void SoxrResampler::Deleter::operator()(soxr* handle) const { Soxr(nullptr)->destroy(handle); }

SoxrResampler::SoxrResampler() = default;
SoxrResampler::~SoxrResampler() = default;
SoxrResampler::SoxrResampler(SoxrResampler&&) noexcept = default;
SoxrResampler& SoxrResampler::operator=(SoxrResampler&&) noexcept = default;

bool SoxrResampler::Open(double inputRate, double outputRate, int channels, std::size_t blockFrames) {
  // The same rates and channel count keep the filter design, so the handle is only cleared; the
  // block is resized because blockFrames may differ.
  if (handle_ && inputRate == inputRate_ && outputRate == outputRate_ &&
      static_cast<std::size_t>(channels) == channels_) {
    Clear();
    block_.resize(blockFrames * channels_);
    return true;
  }
  handle_.reset();
  std::string loadError;
  const SoxrApi* api = Soxr(&loadError);
  if (!api) {
    error_ = "libsoxr: " + loadError;
    return false;
  }
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = api->ioSpec(SOXR_INT32_I, SOXR_INT32_I);
  io.flags |= SOXR_NO_DITHER;  // output must be the same on every run
  const soxr_quality_spec_t quality = api->qualitySpec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = api->runtimeSpec(1);
  handle_.reset(api->create(inputRate, outputRate, static_cast<unsigned>(channels), &err, &io,
                            &quality, &runtime));
  // A null handle and a set error both count as failure; the handle is dropped so that IsOpen
  // stays false.
  if (!handle_ || err) {
    handle_.reset();
    error_ = std::string("soxr_create: ") + (err ? err : "failed");
    return false;
  }
  inputRate_ = inputRate;
  outputRate_ = outputRate;
  channels_ = static_cast<std::size_t>(channels);
  // A new handle has had no input, so a Clear right after it skips soxr_clear.
  fresh_ = true;
  block_.resize(blockFrames * channels_);
  return true;
}

void SoxrResampler::Clear() {
  if (handle_ && !fresh_) Soxr(nullptr)->clear(handle_.get());
  fresh_ = true;
}

bool SoxrResampler::Process(const int32_t* in, std::size_t frames,
                            const std::function<void(const int32_t*, std::size_t)>& emit) {
  // With blockFrames 1024 and 2 channels, block_ holds 2048 values and outFrames is 1024.
  const std::size_t outFrames = block_.size() / channels_;
  fresh_ = false;
  std::size_t offset = 0;
  // A null input tells soxr that the input has ended: it then drains.
  const bool flush = in == nullptr;
  for (;;) {
    std::size_t done = 0, produced = 0;
    const int32_t* at = flush ? nullptr : in + offset * channels_;
    // soxr reports in done how many of the remaining frames it took, and offset advances by that.
    const soxr_error_t err = Soxr(nullptr)->process(handle_.get(), at, flush ? 0 : frames - offset, &done,
                                          block_.data(), outFrames, &produced);
    if (err) {
      error_ = std::string("soxr_process: ") + err;
      return false;
    }
    offset += done;
    emit(block_.data(), produced);
    // Feeding stops only once all input is taken and a block came back short, since a full block
    // may leave output waiting. Draining stops when soxr produces nothing.
    if (flush ? produced == 0 : (offset >= frames && produced < outFrames)) return true;
  }
}

}  // namespace ortavo::convert
