#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct soxr;

// Sample-rate conversion through libsoxr: interleaved left-justified signed
// 32-bit frames in and out, high quality, no dither, so that the same input
// gives the same output on every run; rounding is to nearest, clipping.
namespace ortavo::convert {

class SoxrResampler {
 public:
  SoxrResampler();
  ~SoxrResampler();
  SoxrResampler(SoxrResampler&&) noexcept;
  SoxrResampler& operator=(SoxrResampler&&) noexcept;

  // False with LastError() when soxr refuses. Output comes in blocks of at
  // most `blockFrames` frames. Opening again with the same rates and channels
  // keeps the handle and starts a new stream on it, as Clear does.
  bool Open(double inputRate, double outputRate, int channels, std::size_t blockFrames);
  bool IsOpen() const { return handle_ != nullptr; }
  // Forgets the past: the next frame starts a new stream.
  void Clear();
  // Closes the handle: IsOpen() is false until the next Open.
  void Close() { handle_.reset(); }
  // Resamples `frames` frames at `in`, or with a null `in` drains the tail
  // the filter still holds (the input has ended). Every block of output goes
  // to `emit` as it is made. False with LastError() when soxr fails.
  bool Process(const int32_t* in, std::size_t frames,
               const std::function<void(const int32_t*, std::size_t)>& emit);
  const std::string& LastError() const { return error_; }

  // The version the library in use reports ("libsoxr-0.1.3"), loading it;
  // empty with the reason in `error` when it cannot be loaded.
  static std::string LibraryVersion(std::string* error = nullptr);

 private:
  struct Deleter {
    void operator()(soxr* handle) const;
  };
  std::unique_ptr<soxr, Deleter> handle_;
  double inputRate_ = 0;
  double outputRate_ = 0;
  std::size_t channels_ = 0;
  // Nothing went in since the handle was made or cleared: clearing it again
  // would only redesign the same filter, which is most of soxr's set-up.
  bool fresh_ = false;
  std::vector<int32_t> block_;  // one block of output
  std::string error_;
};

}  // namespace ortavo::convert
