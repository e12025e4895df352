// EncoderMP3 throughput. Without arguments: Google Benchmark over ten seconds
// of generated PCM. With "--encode IN.wav OUT.mp3 cbr128|vbr3": one whole
// conversion of a 16-bit PCM WAV file, block by block as the control runs it,
// for encode_vs_lame.sh to time beside the lame command.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "encoders/EncoderMP3.h"
#include "platform/modFileAccess.h"

namespace {

using ortavo::encoders::EncoderMP3;
using ortavo::encoders::kEncoderOK;
namespace platform = ortavo::platform;

// The control's MP3 settings for the two runs: CBR 128 kbit/s, or VBR
// quality 3 between the control's default 32 and 192 kbit/s.
bool ApplyMode(EncoderMP3& encoder, const std::string& mode) {
  // Any other mode returns false with the encoder untouched; in vbr3 Bitrate(32) is the lower
  // bound.
  if (mode == "cbr128") {
    encoder.VBR(false);
    encoder.Bitrate(128);
  } else if (mode == "vbr3") {
    encoder.VBR(true);
    encoder.Bitrate(32);
    encoder.VBRMaxBitrate(192);
    encoder.VBRQuality(3);
  } else {
    return false;
  }
  return true;
}

// Filled by ReadWavFormat; rate stays 0 until a "fmt " chunk is read, and dataOffset is the file
// position of the first sample byte.
struct PcmFormat {
  int32_t rate = 0;
  int16_t channels = 0;
  int16_t bits = 0;
  int64_t dataOffset = 0;
  int64_t dataSize = 0;
};

// p[3] is widened before the shift, since as a promoted int a byte of 128 or more shifted by 24
// would not fit.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Walks the RIFF chunks for "fmt " and "data".
std::optional<PcmFormat> ReadWavFormat(platform::FileRecord& file) {
  // The RIFF size in bytes 4 to 7 is not checked.
  uint8_t riff[12];
  if (platform::FileRead(file, riff, 12) != 12 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return std::nullopt;
  PcmFormat format;
  int64_t at = 12;
  // At most 64 chunks are visited, so a file of endless small chunks ends in nullopt.
  for (int chunks = 0; chunks < 64; ++chunks) {
    uint8_t header[8];
    // Each header is sought explicitly, because a "fmt " chunk longer than 16 bytes leaves the
    // position inside it.
    if (platform::FileSeek(file, at, platform::FILE_BEGIN) != at || platform::FileRead(file, header, 8) != 8)
      return std::nullopt;
    const uint32_t size = Le32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
      uint8_t fmt[16];
      // Only format tag 1, integer PCM, is accepted; a "fmt " chunk under 16 bytes is skipped like
      // any other chunk.
      if (platform::FileRead(file, fmt, 16) != 16 || Le16(fmt) != 1) return std::nullopt;
      format.channels = static_cast<int16_t>(Le16(fmt + 2));
      format.rate = static_cast<int32_t>(Le32(fmt + 4));
      format.bits = static_cast<int16_t>(Le16(fmt + 14));
    } else if (std::memcmp(header, "data", 4) == 0) {
      // A "data" chunk before any "fmt " chunk refuses the file.
      if (format.rate == 0) return std::nullopt;
      format.dataOffset = at + 8;
      format.dataSize = size;
      return format;
    }
    // Bodies are padded to even length: at 12 with size 17 the next header is at 12 + 8 + 18 = 38.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

int EncodeFile(const std::string& in, const std::string& out, const std::string& mode) {
  platform::FileRecord file =
      platform::FileOpen(in, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
  const std::optional<PcmFormat> format = file.IsOpen() ? ReadWavFormat(file) : std::nullopt;
  if (!format) {
    std::fprintf(stderr, "%s: not a PCM WAV file\n", in.c_str());
    return 1;
  }
  EncoderMP3 encoder;
  if (!ApplyMode(encoder, mode)) {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 1;
  }
  int32_t block = 0;
  if (encoder.Init(out, format->rate, format->channels, format->bits, block) != kEncoderOK) {
    std::fprintf(stderr, "the encoder refused %s\n", out.c_str());
    return 1;
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(block));
  // The header walk left the position elsewhere, so reading restarts at the samples.
  platform::FileSeek(file, format->dataOffset, platform::FILE_BEGIN);
  int64_t left = format->dataSize;
  while (left > 0) {
    // The last read asks only for what remains: 1000 bytes left with block 4608 reads 1000; a file
    // shorter than its data size stops at got <= 0 and still finalizes.
    const auto want = static_cast<int32_t>(std::min<int64_t>(left, block));
    const int32_t got = platform::FileRead(file, buffer.data(), want);
    if (got <= 0) break;
    if (encoder.Encode(buffer.data(), got) != kEncoderOK) return 1;
    left -= got;
  }
  return encoder.DeInit() == kEncoderOK ? 0 : 1;
}

void BM_EncodeTenSeconds(benchmark::State& state, const char* mode) {
  // 441000 stereo frames, 1,764,000 bytes; the left channel peaks at most 11000, so both sums fit
  // int16.
  const int rate = 44100, frames = rate * 10;
  std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    pcm[2 * static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t) + 3000 * std::sin(2 * M_PI * 3100 * t));
    pcm[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 660 * t));
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  const size_t total = pcm.size() * 2;
  const std::string out = "/tmp/ortavo-bench-encoder-mp3.mp3";
  EncoderMP3 encoder;
  // The result is ignored; both captured modes are ones ApplyMode knows.
  ApplyMode(encoder, mode);
  // Each iteration is a whole Init, Encode, DeInit cycle, so the times include setup and writing
  // the file.
  for (auto _ : state) {
    int32_t block = 0;
    if (encoder.Init(out, rate, 2, 16, block) != kEncoderOK) {
      state.SkipWithError("the encoder library is missing");
      break;
    }
    for (size_t at = 0; at < total; at += static_cast<size_t>(block))
      encoder.Encode(bytes + at, static_cast<int32_t>(std::min<size_t>(block, total - at)));
    encoder.DeInit();
  }
  std::remove(out.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(total));
}
BENCHMARK_CAPTURE(BM_EncodeTenSeconds, cbr128, "cbr128")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EncodeTenSeconds, vbr3, "vbr3")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Exactly three arguments after "--encode" run one conversion; anything else goes to Google
  // Benchmark.
  if (argc == 5 && std::string(argv[1]) == "--encode") return EncodeFile(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
