#pragma once

#include <cstdint>

#include "lame_enc.h"
#include "platform/clsDLL.h"

namespace ortavo::encoders {

// One stream of the encoder library, closed with beCloseStream when its
// owner lets it go. Move-only: a stream has one owner, and a moved-from
// LameStream holds none.
class LameStream {
 public:
  LameStream() = default;
  // Takes `handle`, opened on `dll`, which must outlive it; 0 is no stream.
  LameStream(platform::clsDLL& dll, HBE_STREAM handle) : dll_(&dll), handle_(handle) {}
  // Opens a stream with beInitStream; empty when the library refuses the
  // settings. `samples` and `bufferSize` get what beInitStream tells.
  static LameStream Open(platform::clsDLL& dll, const BE_CONFIG& config, uint32_t& samples, uint32_t& bufferSize);
  // A library that lacks beCloseStream leaves nothing more to release.
  ~LameStream();
  LameStream(LameStream&& other) noexcept;
  LameStream& operator=(LameStream&& other) noexcept;
  LameStream(const LameStream&) = delete;
  LameStream& operator=(const LameStream&) = delete;

  explicit operator bool() const { return handle_ != 0; }
  HBE_STREAM get() const { return handle_; }
  // Closes the stream now; raises OrtavoError(1, "Export missing!") when the
  // library lacks beCloseStream (the stream is let go of all the same).
  void Close();

 private:
  platform::clsDLL* dll_ = nullptr;
  HBE_STREAM handle_ = 0;
};

}  // namespace ortavo::encoders
