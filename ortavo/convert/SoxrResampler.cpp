#include "convert/SoxrResampler.h"

#include <soxr.h>

namespace ortavo::convert {

void SoxrResampler::Deleter::operator()(soxr* handle) const { soxr_delete(handle); }

SoxrResampler::SoxrResampler() = default;
SoxrResampler::~SoxrResampler() = default;
SoxrResampler::SoxrResampler(SoxrResampler&&) noexcept = default;
SoxrResampler& SoxrResampler::operator=(SoxrResampler&&) noexcept = default;

bool SoxrResampler::Open(double inputRate, double outputRate, int channels, std::size_t blockFrames) {
  handle_.reset();
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
  io.flags |= SOXR_NO_DITHER;  // output must be the same on every run
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  handle_.reset(soxr_create(inputRate, outputRate, static_cast<unsigned>(channels), &err, &io,
                            &quality, &runtime));
  if (!handle_ || err) {
    handle_.reset();
    error_ = std::string("soxr_create: ") + (err ? err : "failed");
    return false;
  }
  channels_ = static_cast<std::size_t>(channels);
  block_.resize(blockFrames * channels_);
  return true;
}

void SoxrResampler::Clear() {
  if (handle_) soxr_clear(handle_.get());
}

bool SoxrResampler::Process(const int32_t* in, std::size_t frames,
                            const std::function<void(const int32_t*, std::size_t)>& emit) {
  const std::size_t outFrames = block_.size() / channels_;
  std::size_t offset = 0;
  // A null input tells soxr that the input has ended: it then drains.
  const bool flush = in == nullptr;
  for (;;) {
    std::size_t done = 0, produced = 0;
    const int32_t* at = flush ? nullptr : in + offset * channels_;
    const soxr_error_t err = soxr_process(handle_.get(), at, flush ? 0 : frames - offset, &done,
                                          block_.data(), outFrames, &produced);
    if (err) {
      error_ = std::string("soxr_process: ") + err;
      return false;
    }
    offset += done;
    emit(block_.data(), produced);
    if (flush ? produced == 0 : (offset >= frames && produced < outFrames)) return true;
  }
}

}  // namespace ortavo::convert
