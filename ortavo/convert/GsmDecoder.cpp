#include "convert/GsmDecoder.h"

#include <gsm/gsm.h>

namespace ortavo::convert {

namespace {

// The first frame of a block takes 33 bytes (its last nibble belongs to the
// second frame), the second the remaining 32.
constexpr std::size_t kSecondFrameOffset = 33;
constexpr std::size_t kFrameSamples = 160;

}  // namespace

void GsmDecoder::Closer::operator()(gsm_state* handle) const { gsm_destroy(handle); }

GsmDecoder::GsmDecoder() = default;
GsmDecoder::~GsmDecoder() = default;
GsmDecoder::GsmDecoder(GsmDecoder&&) noexcept = default;
GsmDecoder& GsmDecoder::operator=(GsmDecoder&&) noexcept = default;

bool GsmDecoder::Open() {
  handle_.reset(gsm_create());
  if (!handle_) {
    error_ = "gsm_create: out of memory";
    return false;
  }
  int wav49 = 1;
  // gsm_option answers -1 for an option the library was built without.
  if (gsm_option(handle_.get(), GSM_OPT_WAV49, &wav49) < 0) {
    handle_.reset();
    error_ = "gsm_option: this libgsm was built without the WAV49 layout";
    return false;
  }
  return true;
}

bool GsmDecoder::DecodeBlock(const uint8_t* block, int16_t* out) {
  if (!handle_) {
    error_ = "gsm_decode: no decoder open";
    return false;
  }
  // libgsm takes non-const pointers but only reads the block.
  auto* bytes = const_cast<gsm_byte*>(block);
  if (gsm_decode(handle_.get(), bytes, out) < 0 ||
      gsm_decode(handle_.get(), bytes + kSecondFrameOffset, out + kFrameSamples) < 0) {
    error_ = "gsm_decode: invalid GSM 6.10 block";
    return false;
  }
  return true;
}

}  // namespace ortavo::convert
