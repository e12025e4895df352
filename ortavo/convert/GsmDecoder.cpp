#include "convert/GsmDecoder.h"

#include <gsm/gsm.h>

#include "platform/SystemLibrary.h"

namespace ortavo::convert {

using platform::SystemLibrary;

namespace {

// libgsm loads only for a run that decodes GSM 06.10.
struct GsmApi {
  decltype(&gsm_create) create = nullptr;
  decltype(&gsm_destroy) destroy = nullptr;
  decltype(&gsm_option) option = nullptr;
  decltype(&gsm_decode) decode = nullptr;
};

// The functions, or null with the reason in `error`.
const GsmApi* Gsm(std::string* error) {
  static SystemLibrary library("libgsm.so.1");
  static GsmApi api;
  const bool loaded = library.Load([](SystemLibrary& lib) {
    return lib.Bind(api.create, "gsm_create") && lib.Bind(api.destroy, "gsm_destroy") &&
           lib.Bind(api.option, "gsm_option") && lib.Bind(api.decode, "gsm_decode");
  });
  if (loaded) return &api;
  if (error) *error = library.Error();
  return nullptr;
}

// The first frame of a block takes 33 bytes (its last nibble belongs to the
// second frame), the second the remaining 32.
constexpr std::size_t kSecondFrameOffset = 33;
constexpr std::size_t kFrameSamples = 160;

}  // namespace

// A handle exists only once the library loaded.
void GsmDecoder::Closer::operator()(gsm_state* handle) const { Gsm(nullptr)->destroy(handle); }

GsmDecoder::GsmDecoder() = default;
GsmDecoder::~GsmDecoder() = default;
GsmDecoder::GsmDecoder(GsmDecoder&&) noexcept = default;
GsmDecoder& GsmDecoder::operator=(GsmDecoder&&) noexcept = default;

bool GsmDecoder::Open() {
  handle_.reset();
  std::string loadError;
  const GsmApi* api = Gsm(&loadError);
  if (!api) {
    error_ = "libgsm: " + loadError;
    return false;
  }
  handle_.reset(api->create());
  if (!handle_) {
    error_ = "gsm_create: out of memory";
    return false;
  }
  int wav49 = 1;
  // gsm_option answers -1 for an option the library was built without.
  if (api->option(handle_.get(), GSM_OPT_WAV49, &wav49) < 0) {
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
  const GsmApi* api = Gsm(nullptr);
  if (api->decode(handle_.get(), bytes, out) < 0 ||
      api->decode(handle_.get(), bytes + kSecondFrameOffset, out + kFrameSamples) < 0) {
    error_ = "gsm_decode: invalid GSM 6.10 block";
    return false;
  }
  return true;
}

}  // namespace ortavo::convert
