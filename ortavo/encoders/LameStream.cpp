#include "encoders/LameStream.h"

#include <utility>

#include "ortavo/platform/OrtavoError.h"

namespace ortavo::encoders {

LameStream LameStream::Open(platform::clsDLL& dll, const BE_CONFIG& config, uint32_t& samples,
                            uint32_t& bufferSize) {
  HBE_STREAM handle = 0;
  // What a library that refuses leaves in the handle is no stream to close.
  if (dll.CallFunc<decltype(beInitStream)>("beInitStream", &config, &samples, &bufferSize, &handle) !=
      BE_ERR_SUCCESSFUL) {
    return {};
  }
  return LameStream(dll, handle);
}

LameStream::~LameStream() {
  try {
    Close();
  } catch (const platform::OrtavoError&) {
    // The library lacks beCloseStream: nothing more can be released.
  }
}

LameStream::LameStream(LameStream&& other) noexcept
    : dll_(other.dll_), handle_(std::exchange(other.handle_, 0)) {}

LameStream& LameStream::operator=(LameStream&& other) noexcept {
  if (this != &other) {
    LameStream old(std::move(*this));
    dll_ = other.dll_;
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

void LameStream::Close() {
  const HBE_STREAM handle = std::exchange(handle_, 0);
  if (handle != 0) dll_->CallFunc<decltype(beCloseStream)>("beCloseStream", handle);
}

}  // namespace ortavo::encoders
