#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct gsm_state;

// GSM 06.10 full-rate speech in the Microsoft WAV layout (WAVE_FORMAT_GSM610,
// libgsm's WAV49 option): each 65-byte block packs two 160-sample frames
// into 32.5 bytes each, and the second frame's first nibble is carried in the
// first frame's last byte, so a block decodes only whole and in order.
namespace ortavo::convert {

class GsmDecoder {
 public:
  static constexpr std::size_t kBlockBytes = 65;
  static constexpr std::size_t kBlockFrames = 320;

  GsmDecoder();
  ~GsmDecoder();
  GsmDecoder(GsmDecoder&&) noexcept;
  GsmDecoder& operator=(GsmDecoder&&) noexcept;

  // A fresh decoder; false with LastError() when libgsm refuses.
  bool Open();
  // Forgets the past: the next block starts a new stream.
  bool Restart() { return Open(); }
  // Decodes one block of kBlockBytes at `block` into kBlockFrames signed
  // 16-bit samples at `out`.
  bool DecodeBlock(const uint8_t* block, int16_t* out);
  const std::string& LastError() const { return error_; }

 private:
  struct Closer {
    void operator()(gsm_state* handle) const;
  };
  std::unique_ptr<gsm_state, Closer> handle_;
  std::string error_;
};

}  // namespace ortavo::convert
