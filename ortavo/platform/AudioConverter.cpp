#include "platform/AudioConverter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/ByteReader.h"
#include "platform/MpegDecoder.h"
#include "platform/modAudioCodecs.h"

namespace ortavo::platform {

namespace {

constexpr int kMaxChannels = 32;
constexpr uint32_t kMaxRate = 768000;
// The widest rate change a stream accepts, either way.
constexpr double kMaxRateRatio = 256.0;
// Source frames that pass through mixing and resampling at a time.
constexpr std::size_t kStepFrames = 4096;
// Resampler output per soxr_process call, in frames.
constexpr std::size_t kMaxResampleFrames = 32768;
// Undelivered output beyond which the stream takes no more source bytes in
// one call: a caller that keeps offering too little room is told so through
// the source bytes used instead of growing the stream's memory.
constexpr std::size_t kPendingLimit = 8u << 20;
// MPEG bytes fed to the decoder between two rounds of decoding.
constexpr std::size_t kMpegFeedBytes = 16384;
constexpr std::size_t kMpegMaxFrameSamples = 1152;

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT share everything after the format tag.
constexpr std::array<uint8_t, 12> kSubFormatGuidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// MPEGLAYER3WAVEFORMAT.wID for MPEG layer 3 data.
constexpr uint16_t kMpegLayer3IdMpeg = 1;
// MPEG1WAVEFORMAT.fwHeadLayer bits (ACM_MPEG_LAYER1..3).
constexpr uint16_t kMpegHeadLayerBits = 0x0001 | 0x0002 | 0x0004;
constexpr std::array<uint32_t, 9> kMpegRates = {8000,  11025, 12000, 16000, 22050,
                                                24000, 32000, 44100, 48000};

// Stereo downmix weights (ITU-R BS.775, as ffmpeg and sox mix): front pair as
// is, centre and surround pairs at -3 dB; speakers in the middle of a pair's
// line (back centre, top centres) and unnamed channels reach both sides at -6 dB.
constexpr double kMinus3dB = 0.7071067811865476;
constexpr double kMinus6dB = 0.5;

// WAVEFORMATEXTENSIBLE dwChannelMask speaker bits (ksmedia.h SPEAKER_*).
enum Speaker : uint32_t {
  kFrontLeft = 0x1,
  kFrontRight = 0x2,
  kFrontCenter = 0x4,
  kLowFrequency = 0x8,
  kBackLeft = 0x10,
  kBackRight = 0x20,
  kFrontLeftOfCenter = 0x40,
  kFrontRightOfCenter = 0x80,
  kBackCenter = 0x100,
  kSideLeft = 0x200,
  kSideRight = 0x400,
  kTopCenter = 0x800,
  kTopFrontLeft = 0x1000,
  kTopFrontCenter = 0x2000,
  kTopFrontRight = 0x4000,
  kTopBackLeft = 0x8000,
  kTopBackCenter = 0x10000,
  kTopBackRight = 0x20000,
};
constexpr int kNamedSpeakers = 18;

struct StereoWeights {
  double left = kMinus6dB;
  double right = kMinus6dB;
};

// Where one speaker goes in a stereo downmix; the LFE is left out, as ffmpeg
// and sox leave it out by default.
StereoWeights WeightsOf(uint32_t speaker) {
  switch (speaker) {
    case kFrontLeft:
    case kFrontLeftOfCenter:
      return {1.0, 0.0};
    case kFrontRight:
    case kFrontRightOfCenter:
      return {0.0, 1.0};
    case kFrontCenter:
      return {kMinus3dB, kMinus3dB};
    case kLowFrequency:
      return {0.0, 0.0};
    case kBackLeft:
    case kSideLeft:
    case kTopFrontLeft:
    case kTopBackLeft:
      return {kMinus3dB, 0.0};
    case kBackRight:
    case kSideRight:
    case kTopFrontRight:
    case kTopBackRight:
      return {0.0, kMinus3dB};
    default:  // back and top centres, unnamed channels
      return {};
  }
}

// The layout a file without a channel mask is taken to have: the usual one
// for its channel count (mono, stereo, 3.0, quad, 5.0, 5.1, 6.1, 7.1), else
// the mask's bit order.
uint32_t DefaultChannelMask(int channels) {
  switch (channels) {
    case 1: return kFrontCenter;
    case 2: return kFrontLeft | kFrontRight;
    case 3: return kFrontLeft | kFrontRight | kFrontCenter;
    case 4: return kFrontLeft | kFrontRight | kBackLeft | kBackRight;
    case 5: return kFrontLeft | kFrontRight | kFrontCenter | kBackLeft | kBackRight;
    case 6: return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight;
    case 7:
      return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackCenter | kSideLeft | kSideRight;
    case 8:
      return kFrontLeft | kFrontRight | kFrontCenter | kLowFrequency | kBackLeft | kBackRight | kSideLeft |
             kSideRight;
    default:
      return static_cast<uint32_t>((uint64_t{1} << std::min(channels, kNamedSpeakers)) - 1);
  }
}

// A channels x 2 downmix, row-major by output (left row, then right row),
// scaled so that neither side's weights add up to more than 1: full scale on
// every input channel at once still cannot clip. Channel i is the speaker of
// the i-th bit set in `mask` (WAV order); channels beyond its bits are unnamed.
std::vector<double> StereoDownmix(int channels, uint32_t mask) {
  if (mask == 0) mask = DefaultChannelMask(channels);
  const auto sc = static_cast<std::size_t>(channels);
  std::vector<double> matrix(2 * sc, 0.0);
  uint32_t remaining = mask;
  for (std::size_t i = 0; i < sc; ++i) {
    const uint32_t speaker = remaining & (~remaining + 1);  // lowest bit left
    remaining &= ~speaker;
    const StereoWeights w = speaker != 0 ? WeightsOf(speaker) : StereoWeights{};
    matrix[i] = w.left;
    matrix[sc + i] = w.right;
  }
  double largest = 1.0;
  for (std::size_t o = 0; o < 2; ++o) {
    double sum = 0;
    for (std::size_t i = 0; i < sc; ++i) sum += matrix[o * sc + i];
    largest = std::max(largest, sum);
  }
  for (double& w : matrix) w /= largest;
  return matrix;
}

enum class Kind { Pcm, Float, ALaw, MuLaw, ImaAdpcm, MsAdpcm, Mpeg };

struct SourceLayout {
  Kind kind = Kind::Pcm;
  int channels = 0;
  uint32_t rate = 0;
  std::size_t blockAlign = 0;       // bytes of one frame, or of one ADPCM block
  std::size_t containerBytes = 0;   // PCM and float: bytes per sample
  std::size_t framesPerBlock = 1;   // ADPCM: frames of one full block
  std::vector<MsAdpcmCoefficient> coefficients;
  uint32_t mpegMinBytesPerSec = 0;  // MPEG: the lowest bit rate the stream can have
  uint32_t channelMask = 0;         // WAVE_FORMAT_EXTENSIBLE speakers; 0 when not stated
};

struct DestinationLayout {
  int channels = 0;
  uint32_t rate = 0;
  std::size_t sampleBytes = 0;
  std::size_t blockAlign = 0;
};

bool Refuse(std::string& why, const char* reason) {
  why = reason;
  return false;
}

bool ParsePcmLike(Kind kind, const WAVEFORMATEX& f, std::size_t bits, SourceLayout& out,
                  std::string& why) {
  out.kind = kind;
  if (kind == Kind::Float) {
    if (bits != 32 && bits != 64) return Refuse(why, "float data must have 32 or 64 bits");
  } else if (bits == 0 || bits > 32) {
    return Refuse(why, "PCM data must have 1 to 32 bits per sample");
  }
  out.containerBytes = (bits + 7) / 8;
  if (f.nBlockAlign != out.containerBytes * static_cast<std::size_t>(f.nChannels)) {
    return Refuse(why, "block alignment does not match channels and sample width");
  }
  out.blockAlign = f.nBlockAlign;
  return true;
}

bool ParseExtensible(const WAVEFORMATEX& f, const ByteReader& record, SourceLayout& out,
                     std::string& why) {
  // WAVEFORMATEXTENSIBLE: wValidBitsPerSample, dwChannelMask, SubFormat GUID.
  constexpr std::size_t kValidBits = 18, kChannelMask = 20, kSubFormat = 24, kExtensibleExtra = 22;
  if (f.cbSize < kExtensibleExtra || !record.Has(kWaveFormatExSize, kExtensibleExtra)) {
    return Refuse(why, "WAVE_FORMAT_EXTENSIBLE record too short");
  }
  const uint16_t validBits = *record.U16LEAt(kValidBits);
  out.channelMask = *record.U32LEAt(kChannelMask);
  const uint32_t subTag = *record.U32LEAt(kSubFormat);
  const std::optional<ByteReader> guidTail = record.SubAt(kSubFormat + 4, kSubFormatGuidTail.size());
  if (!guidTail || std::memcmp(guidTail->data(), kSubFormatGuidTail.data(), kSubFormatGuidTail.size()) != 0 ||
      (subTag != WAVE_FORMAT_PCM && subTag != WAVE_FORMAT_IEEE_FLOAT)) {
    return Refuse(why, "WAVE_FORMAT_EXTENSIBLE sub-format is neither PCM nor float");
  }
  // Valid bits below the container width leave the low bits to be ignored,
  // which the left-justified samples do anyway.
  if (validBits > f.wBitsPerSample) return Refuse(why, "more valid bits than the container");
  return ParsePcmLike(subTag == WAVE_FORMAT_PCM ? Kind::Pcm : Kind::Float, f, f.wBitsPerSample,
                      out, why);
}

bool ParseImaAdpcm(const WAVEFORMATEX& f, const ByteReader& record, SourceLayout& out,
                   std::string& why) {
  out.kind = Kind::ImaAdpcm;
  const std::size_t ch = f.nChannels;
  if (f.wBitsPerSample != 4) return Refuse(why, "IMA ADPCM must have 4 bits per sample");
  // wSamplesPerBlock follows the record.
  if (f.cbSize < 2 || !record.Has(kWaveFormatExSize, 2)) {
    return Refuse(why, "IMA ADPCM record lacks samples per block");
  }
  if (f.nBlockAlign < 4 * ch || (f.nBlockAlign - 4 * ch) % (4 * ch) != 0) {
    return Refuse(why, "IMA ADPCM block alignment is not whole channel groups");
  }
  const std::size_t perBlock = *record.U16LEAt(kWaveFormatExSize);
  if (perBlock == 0 || perBlock > ImaAdpcmFramesIn(f.nBlockAlign, f.nChannels)) {
    return Refuse(why, "IMA ADPCM samples per block do not fit the block");
  }
  out.blockAlign = f.nBlockAlign;
  out.framesPerBlock = perBlock;
  return true;
}

bool ParseMsAdpcm(const WAVEFORMATEX& f, const ByteReader& record, SourceLayout& out,
                  std::string& why) {
  out.kind = Kind::MsAdpcm;
  const std::size_t ch = f.nChannels;
  if (f.wBitsPerSample != 4) return Refuse(why, "MS ADPCM must have 4 bits per sample");
  // wSamplesPerBlock, wNumCoef, then wNumCoef pairs of 16-bit coefficients.
  constexpr std::size_t kPerBlock = 18, kNumCoef = 20, kCoefs = 22;
  if (f.cbSize < 4 || !record.Has(kWaveFormatExSize, 4)) {
    return Refuse(why, "MS ADPCM record lacks its block layout");
  }
  const std::size_t perBlock = *record.U16LEAt(kPerBlock);
  const std::size_t numCoef = *record.U16LEAt(kNumCoef);
  if (numCoef == 0 || numCoef > 256) return Refuse(why, "MS ADPCM coefficient count out of range");
  if (f.cbSize < 4 + 4 * numCoef || !record.Has(kCoefs, 4 * numCoef)) {
    return Refuse(why, "MS ADPCM coefficient table runs past the record");
  }
  if (f.nBlockAlign < 7 * ch) return Refuse(why, "MS ADPCM block smaller than its header");
  if (perBlock < 2 || perBlock > MsAdpcmFramesIn(f.nBlockAlign, f.nChannels)) {
    return Refuse(why, "MS ADPCM samples per block do not fit the block");
  }
  out.coefficients.resize(numCoef);
  for (std::size_t i = 0; i < numCoef; ++i) {
    out.coefficients[i].Coef1 = static_cast<int16_t>(*record.U16LEAt(kCoefs + 4 * i));
    out.coefficients[i].Coef2 = static_cast<int16_t>(*record.U16LEAt(kCoefs + 4 * i + 2));
  }
  out.blockAlign = f.nBlockAlign;
  out.framesPerBlock = perBlock;
  return true;
}

bool ParseMpeg(const WAVEFORMATEX& f, const ByteReader& record, SourceLayout& out,
               std::string& why) {
  out.kind = Kind::Mpeg;
  if (f.nChannels > 2) return Refuse(why, "MPEG audio has one or two channels");
  if (std::find(kMpegRates.begin(), kMpegRates.end(), f.nSamplesPerSec) == kMpegRates.end()) {
    return Refuse(why, "not an MPEG audio sample rate");
  }
  if (f.wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
    // MPEGLAYER3WAVEFORMAT: wID, fdwFlags, nBlockSize, nFramesPerBlock, nCodecDelay.
    if (f.cbSize < 12 || !record.Has(kWaveFormatExSize, 12)) {
      return Refuse(why, "MPEGLAYER3WAVEFORMAT record too short");
    }
    if (*record.U16LEAt(kWaveFormatExSize) != kMpegLayer3IdMpeg) {
      return Refuse(why, "MPEGLAYER3WAVEFORMAT wID is not MPEG");
    }
  } else {
    // MPEG1WAVEFORMAT: fwHeadLayer first; 22 extra bytes in all.
    if (f.cbSize < 22 || !record.Has(kWaveFormatExSize, 22)) {
      return Refuse(why, "MPEG1WAVEFORMAT record too short");
    }
    const uint16_t layers = *record.U16LEAt(kWaveFormatExSize);
    if (layers == 0 || (layers & ~kMpegHeadLayerBits) != 0) {
      return Refuse(why, "MPEG1WAVEFORMAT names no known layer");
    }
  }
  // MPEG-1 streams start at 32 kbit/s; MPEG-2 and 2.5 Layers II/III at 8.
  out.mpegMinBytesPerSec = (f.nSamplesPerSec >= 32000 ? 32000 : 8000) / 8;
  out.blockAlign = 1;
  return true;
}

std::optional<SourceLayout> ParseSource(const uint8_t* data, std::size_t size, std::string& why) {
  if (data == nullptr || size < kWaveFormatExSize) {
    why = "format record shorter than a WAVEFORMATEX";
    return std::nullopt;
  }
  const ByteReader record(data, size);
  const WAVEFORMATEX f = ReadWaveFormat(data);
  if (f.nChannels == 0 || f.nChannels > kMaxChannels) {
    why = "channel count out of range";
    return std::nullopt;
  }
  if (f.nSamplesPerSec == 0 || f.nSamplesPerSec > kMaxRate) {
    why = "sample rate out of range";
    return std::nullopt;
  }
  SourceLayout out;
  out.channels = f.nChannels;
  out.rate = f.nSamplesPerSec;
  bool ok = false;
  switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM:
      ok = ParsePcmLike(Kind::Pcm, f, f.wBitsPerSample, out, why);
      break;
    case WAVE_FORMAT_IEEE_FLOAT:
      ok = ParsePcmLike(Kind::Float, f, f.wBitsPerSample, out, why);
      break;
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      out.kind = f.wFormatTag == WAVE_FORMAT_ALAW ? Kind::ALaw : Kind::MuLaw;
      out.blockAlign = f.nChannels;
      ok = f.wBitsPerSample == 8 && f.nBlockAlign == f.nChannels;
      if (!ok) why = "G.711 data must have 8 bits per sample, one byte per channel";
      break;
    case WAVE_FORMAT_EXTENSIBLE:
      ok = ParseExtensible(f, record, out, why);
      break;
    case WAVE_FORMAT_IMA_ADPCM:
      ok = ParseImaAdpcm(f, record, out, why);
      break;
    case WAVE_FORMAT_ADPCM:
      ok = ParseMsAdpcm(f, record, out, why);
      break;
    case WAVE_FORMAT_MPEG:
    case WAVE_FORMAT_MPEGLAYER3:
      ok = ParseMpeg(f, record, out, why);
      break;
    default:
      why = "unsupported format tag";
      break;
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<DestinationLayout> ParseDestination(const WAVEFORMATEX& f, std::string& why) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) {
    why = "the destination must be PCM";
    return std::nullopt;
  }
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 &&
      f.wBitsPerSample != 32) {
    why = "destination width must be 8, 16, 24 or 32 bits";
    return std::nullopt;
  }
  if (f.nChannels == 0 || f.nChannels > kMaxChannels || f.nSamplesPerSec == 0 ||
      f.nSamplesPerSec > kMaxRate) {
    why = "destination channels or rate out of range";
    return std::nullopt;
  }
  DestinationLayout out;
  out.channels = f.nChannels;
  out.rate = f.nSamplesPerSec;
  out.sampleBytes = f.wBitsPerSample / 8u;
  out.blockAlign = out.sampleBytes * f.nChannels;
  if (f.nBlockAlign != out.blockAlign) {
    why = "destination block alignment does not match channels and width";
    return std::nullopt;
  }
  return out;
}

// Samples travel between the stages as left-justified signed 32-bit values.
int32_t FromContainer(const uint8_t* p, std::size_t bytes) {
  switch (bytes) {
    case 1:  // WAV stores 8-bit samples unsigned, offset by 128
      return static_cast<int32_t>(static_cast<uint32_t>(p[0] ^ 0x80) << 24);
    case 2:
      return static_cast<int32_t>(static_cast<uint32_t>(ReadLE16(p)) << 16);
    case 3:
      return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 8) |
                                  (static_cast<uint32_t>(p[1]) << 16) |
                                  (static_cast<uint32_t>(p[2]) << 24));
    default:
      return static_cast<int32_t>(ReadLE32(p));
  }
}

// Full scale +-1.0 maps to the 32-bit range, rounding halves away from zero
// and clipping as sox does; NaN becomes silence.
int32_t FromReal(double x) {
  constexpr double kScale = 2147483648.0;
  const double d = x * kScale;
  if (std::isnan(d)) return 0;
  if (d < 0) {
    return d <= -kScale - 0.5 ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(d - 0.5);
  }
  return d >= kScale - 0.5 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(d + 0.5);
}

int32_t FromFloatContainer(const uint8_t* p, std::size_t bytes) {
  if (bytes == 4) {
    const uint32_t bits = ReadLE32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return FromReal(f);
  }
  const uint64_t bits = static_cast<uint64_t>(ReadLE32(p)) | (static_cast<uint64_t>(ReadLE32(p + 4)) << 32);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return FromReal(d);
}

// Rounds a left-justified sample to `bits` bits, halves upwards, clipping
// at the top instead of wrapping.
template <int Bits>
int32_t Narrow(int32_t v) {
  constexpr int kShift = 32 - Bits;
  constexpr int32_t kHalf = int32_t{1} << (kShift - 1);
  constexpr int32_t kMax = (int32_t{1} << (Bits - 1)) - 1;
  if (v > std::numeric_limits<int32_t>::max() - kHalf) return kMax;
  return (v + kHalf) >> kShift;
}

void Quantize(const int32_t* in, std::size_t samples, std::size_t sampleBytes, uint8_t* out) {
  switch (sampleBytes) {
    case 1:
      for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<uint8_t>(Narrow<8>(in[i]) + 128);
      break;
    case 2:
      for (std::size_t i = 0; i < samples; ++i) {
        WriteLE16(out + 2 * i, static_cast<uint16_t>(Narrow<16>(in[i])));
      }
      break;
    case 3:
      for (std::size_t i = 0; i < samples; ++i) {
        const uint32_t v = static_cast<uint32_t>(Narrow<24>(in[i]));
        out[3 * i] = static_cast<uint8_t>(v);
        out[3 * i + 1] = static_cast<uint8_t>(v >> 8);
        out[3 * i + 2] = static_cast<uint8_t>(v >> 16);
      }
      break;
    default:
      for (std::size_t i = 0; i < samples; ++i) WriteLE32(out + 4 * i, static_cast<uint32_t>(in[i]));
      break;
  }
}

struct SoxrDeleter {
  void operator()(soxr* handle) const { soxr_delete(handle); }
};
using SoxrHandle = std::unique_ptr<soxr, SoxrDeleter>;

// Where one Convert call puts its output: the caller's room first, then the
// stream's own pending store.
struct Sink {
  uint8_t* room = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
};

}  // namespace

struct AudioConverter::Stream {
  SourceLayout src;
  DestinationLayout dst;
  enum class Mix { Identity, CopyMono, Matrix } mix = Mix::Identity;
  std::vector<double> matrix;  // dst.channels rows of src.channels weights
  bool passthrough = false;    // same PCM layout both sides: bytes are copied
  double ratio = 1.0;          // destination rate / source rate

  MpegDecoder mpeg;
  SoxrHandle resampler;
  std::array<int16_t, 256> g711{};  // A-law or µ-law code to linear

  std::vector<int16_t> blockSamples;  // one decoded ADPCM block
  std::vector<int32_t> decoded, mixed, resampled;
  std::vector<uint8_t> stage;
  std::vector<uint8_t> pending;
  std::size_t pendingRead = 0;
  bool flushed = false;
  std::string error;

  std::size_t PendingBytes() const { return pending.size() - pendingRead; }

  void Emit(const uint8_t* bytes, std::size_t n, Sink& sink) {
    const std::size_t direct = std::min(n, sink.capacity - sink.used);
    if (direct > 0) {
      std::memcpy(sink.room + sink.used, bytes, direct);
      sink.used += direct;
    }
    if (direct < n) {
      if (pendingRead > 0 && pendingRead == pending.size()) {
        pending.clear();
        pendingRead = 0;
      }
      pending.insert(pending.end(), bytes + direct, bytes + n);
    }
  }

  void DrainPending(Sink& sink) {
    const std::size_t n = std::min(PendingBytes(), sink.capacity - sink.used);
    if (n == 0) return;
    std::memcpy(sink.room + sink.used, pending.data() + pendingRead, n);
    sink.used += n;
    pendingRead += n;
    if (pendingRead == pending.size()) {
      pending.clear();
      pendingRead = 0;
    } else if (pendingRead > pending.size() / 2) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pendingRead));
      pendingRead = 0;
    }
  }

  void EmitSamples(const int32_t* samples, std::size_t frames, Sink& sink) {
    const std::size_t count = frames * static_cast<std::size_t>(dst.channels);
    Quantize(samples, count, dst.sampleBytes, stage.data());
    Emit(stage.data(), count * dst.sampleBytes, sink);
  }

  bool Resample(const int32_t* in, std::size_t frames, Sink& sink) {
    const std::size_t outFrames = resampled.size() / static_cast<std::size_t>(dst.channels);
    std::size_t offset = 0;
    // A null input tells soxr that the input has ended: it then drains.
    const bool flush = in == nullptr;
    for (;;) {
      std::size_t done = 0, produced = 0;
      const int32_t* at = flush ? nullptr : in + offset * static_cast<std::size_t>(dst.channels);
      const soxr_error_t err = soxr_process(resampler.get(), at, flush ? 0 : frames - offset,
                                            &done, resampled.data(), outFrames, &produced);
      if (err) {
        error = std::string("soxr_process: ") + err;
        return false;
      }
      offset += done;
      EmitSamples(resampled.data(), produced, sink);
      if (flush ? produced == 0 : (offset >= frames && produced < outFrames)) return true;
    }
  }

  // Channel mixing, then resampling, then the output width.
  bool Process(const int32_t* in, std::size_t frames, Sink& sink) {
    const std::size_t sc = static_cast<std::size_t>(src.channels);
    const std::size_t dc = static_cast<std::size_t>(dst.channels);
    const int32_t* frameData = in;
    if (mix == Mix::CopyMono) {
      for (std::size_t f = 0; f < frames; ++f) std::fill_n(&mixed[f * dc], dc, in[f]);
      frameData = mixed.data();
    } else if (mix == Mix::Matrix) {
      for (std::size_t f = 0; f < frames; ++f) {
        for (std::size_t o = 0; o < dc; ++o) {
          double acc = 0;
          for (std::size_t i = 0; i < sc; ++i) acc += matrix[o * sc + i] * in[f * sc + i];
          mixed[f * dc + o] = static_cast<int32_t>(std::clamp(
              std::floor(acc + 0.5), -2147483648.0, 2147483647.0));
        }
      }
      frameData = mixed.data();
    }
    if (resampler) return Resample(frameData, frames, sink);
    EmitSamples(frameData, frames, sink);
    return true;
  }

  bool ProcessInt16(const int16_t* in, std::size_t frames, Sink& sink) {
    const std::size_t sc = static_cast<std::size_t>(src.channels);
    for (std::size_t start = 0; start < frames; start += kStepFrames) {
      const std::size_t n = std::min(kStepFrames, frames - start);
      for (std::size_t i = 0; i < n * sc; ++i) {
        decoded[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(in[start * sc + i])) << 16);
      }
      if (!Process(decoded.data(), n, sink)) return false;
    }
    return true;
  }

  // Decodes whole frames of PCM, float or G.711; returns the bytes consumed.
  std::size_t StepSampled(const uint8_t* in, std::size_t bytes, Sink& sink, bool& ok) {
    const std::size_t frames = std::min(bytes / src.blockAlign, kStepFrames);
    const std::size_t consumed = frames * src.blockAlign;
    if (passthrough) {
      Emit(in, consumed, sink);
      return consumed;
    }
    const std::size_t samples = frames * static_cast<std::size_t>(src.channels);
    switch (src.kind) {
      case Kind::Pcm:
        for (std::size_t i = 0; i < samples; ++i) {
          decoded[i] = FromContainer(in + i * src.containerBytes, src.containerBytes);
        }
        break;
      case Kind::Float:
        for (std::size_t i = 0; i < samples; ++i) {
          decoded[i] = FromFloatContainer(in + i * src.containerBytes, src.containerBytes);
        }
        break;
      default:  // G.711
        for (std::size_t i = 0; i < samples; ++i) {
          decoded[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(g711[in[i]])) << 16);
        }
        break;
    }
    ok = Process(decoded.data(), frames, sink);
    return consumed;
  }

  // One ADPCM block; a short last block only when the stream ends.
  std::size_t StepBlock(const uint8_t* in, std::size_t bytes, bool end, Sink& sink, bool& ok) {
    if (bytes < src.blockAlign && !end) return 0;
    const std::size_t take = std::min(bytes, src.blockAlign);
    std::size_t frames = src.kind == Kind::ImaAdpcm ? ImaAdpcmFramesIn(take, src.channels)
                                                    : MsAdpcmFramesIn(take, src.channels);
    frames = std::min(frames, src.framesPerBlock);
    if (src.kind == Kind::ImaAdpcm) {
      DecodeImaAdpcmBlock(in, take, src.channels, frames, blockSamples.data());
    } else {
      DecodeMsAdpcmBlock(in, take, src.channels, src.coefficients, frames, blockSamples.data());
    }
    ok = ProcessInt16(blockSamples.data(), frames, sink);
    return take;
  }

  std::size_t StepMpeg(const uint8_t* in, std::size_t bytes, Sink& sink, bool& ok) {
    const std::size_t feed = std::min(bytes, kMpegFeedBytes);
    if (!mpeg.Feed(in, feed)) {
      ok = false;
      error = mpeg.LastError();
      return feed;
    }
    for (;;) {
      const int16_t* samples = nullptr;
      std::size_t frames = 0;
      const MpegDecoder::Result r = mpeg.Next(samples, frames);
      if (r == MpegDecoder::Result::NeedMore) break;
      if (r == MpegDecoder::Result::Error) {
        error = mpeg.LastError();
        ok = false;
        // Whatever was fed is gone with the decoder state; start clean.
        mpeg.Restart();
        break;
      }
      if (!ProcessInt16(samples, frames, sink)) {
        ok = false;
        break;
      }
    }
    return feed;
  }

  // Consumes some source bytes (0 when nothing more can be taken now).
  std::size_t Step(const uint8_t* in, std::size_t bytes, bool end, Sink& sink, bool& ok) {
    switch (src.kind) {
      case Kind::ImaAdpcm:
      case Kind::MsAdpcm:
        return StepBlock(in, bytes, end, sink, ok);
      case Kind::Mpeg:
        return StepMpeg(in, bytes, sink, ok);
      default: {
        const std::size_t consumed = StepSampled(in, bytes, sink, ok);
        // A partial frame at the very end can never be completed: drop it.
        return consumed == 0 && end ? bytes : consumed;
      }
    }
  }

  bool Restart() {
    pending.clear();
    pendingRead = 0;
    flushed = false;
    if (src.kind == Kind::Mpeg && !mpeg.Restart()) {
      error = mpeg.LastError();
      return false;
    }
    if (resampler) soxr_clear(resampler.get());
    return true;
  }
};

AudioConverter::AudioConverter() = default;
AudioConverter::~AudioConverter() = default;
AudioConverter::AudioConverter(AudioConverter&&) noexcept = default;
AudioConverter& AudioConverter::operator=(AudioConverter&&) noexcept = default;

bool AudioConverter::IsOpen() const { return stream_ != nullptr; }

void AudioConverter::Close() { stream_.reset(); }

int32_t AudioConverter::Open(const uint8_t* source, std::size_t sourceSize,
                             const WAVEFORMATEX& destination) {
  stream_.reset();
  error_.clear();
  auto s = std::make_unique<Stream>();
  std::optional<SourceLayout> src = ParseSource(source, sourceSize, error_);
  if (!src) return kAcmNotPossible;
  std::optional<DestinationLayout> dst = ParseDestination(destination, error_);
  if (!dst) return kAcmNotPossible;
  s->src = std::move(*src);
  s->dst = *dst;
  s->ratio = static_cast<double>(s->dst.rate) / s->src.rate;
  if (s->ratio > kMaxRateRatio || s->ratio < 1.0 / kMaxRateRatio) {
    error_ = "sample rate change too wide";
    return kAcmNotPossible;
  }

  const std::size_t sc = static_cast<std::size_t>(s->src.channels);
  const std::size_t dc = static_cast<std::size_t>(s->dst.channels);
  if (sc == dc) {
    s->mix = Stream::Mix::Identity;
  } else if (sc == 1) {
    s->mix = Stream::Mix::CopyMono;
  } else {
    s->mix = Stream::Mix::Matrix;
    s->matrix.assign(dc * sc, 0.0);
    if (dc == 2) {
      s->matrix = StereoDownmix(s->src.channels, s->src.channelMask);
    } else if (dc < sc) {
      for (std::size_t i = 0; i < sc; ++i) {
        const std::size_t o = i % dc;
        const std::size_t shared = sc / dc + (o < sc % dc ? 1 : 0);
        s->matrix[o * sc + i] = 1.0 / static_cast<double>(shared);
      }
    } else {
      for (std::size_t i = 0; i < sc; ++i) s->matrix[i * sc + i] = 1.0;
    }
  }

  const bool samePcm = s->src.kind == Kind::Pcm && sc == dc && s->src.rate == s->dst.rate &&
                       s->src.containerBytes == s->dst.sampleBytes;
  // 8-bit WAV data is unsigned on both sides, the rest signed: bytes carry over.
  s->passthrough = samePcm;

  if (s->src.kind == Kind::ALaw || s->src.kind == Kind::MuLaw) {
    for (int code = 0; code < 256; ++code) {
      s->g711[static_cast<std::size_t>(code)] =
          s->src.kind == Kind::ALaw ? ALawToLinear(static_cast<uint8_t>(code))
                                    : MuLawToLinear(static_cast<uint8_t>(code));
    }
  }
  if (s->src.kind == Kind::Mpeg && !s->mpeg.Open(s->src.rate, s->src.channels)) {
    error_ = s->mpeg.LastError();
    return kAcmNotPossible;
  }

  std::size_t outFrames = kStepFrames;
  if (s->src.rate != s->dst.rate) {
    soxr_error_t err = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT32_I, SOXR_INT32_I);
    io.flags |= SOXR_NO_DITHER;  // output must be the same on every run
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    s->resampler.reset(soxr_create(s->src.rate, s->dst.rate, static_cast<unsigned>(dc), &err, &io,
                                   &quality, &runtime));
    if (!s->resampler || err) {
      error_ = std::string("soxr_create: ") + (err ? err : "failed");
      return kAcmNotPossible;
    }
    outFrames = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::ceil(kStepFrames * s->ratio)) + 64, 256, kMaxResampleFrames);
    s->resampled.resize(outFrames * dc);
  }

  s->decoded.resize(kStepFrames * sc);
  if (s->mix != Stream::Mix::Identity) s->mixed.resize(kStepFrames * dc);
  if (s->src.kind == Kind::ImaAdpcm || s->src.kind == Kind::MsAdpcm) {
    s->blockSamples.resize(s->src.framesPerBlock * sc);
  }
  s->stage.resize(std::max(kStepFrames, outFrames) * s->dst.blockAlign);
  // Room for the overhang of a few steps (an MPEG frame, a resampler burst)
  // so that steady running does not reallocate.
  s->pending.reserve(std::max<std::size_t>(kMpegMaxFrameSamples * 8, kStepFrames * 2) *
                     s->dst.blockAlign);
  stream_ = std::move(s);
  return kAcmOK;
}

int32_t AudioConverter::SizeForDestination(uint32_t destinationBytes, uint32_t& sourceBytes) const {
  if (!stream_) return kAcmInvalidHandle;
  const Stream& s = *stream_;
  const uint64_t dstFrames = destinationBytes / s.dst.blockAlign;
  const uint64_t srcFrames = dstFrames * s.src.rate / s.dst.rate;
  uint64_t bytes = 0;
  switch (s.src.kind) {
    case Kind::ImaAdpcm:
    case Kind::MsAdpcm:
      bytes = std::max<uint64_t>(1, srcFrames / s.src.framesPerBlock) * s.src.blockAlign;
      break;
    case Kind::Mpeg:
      // Bit rates vary frame by frame: assume the lowest the stream can
      // have, so that no offer ever decodes to more than the room.
      bytes = std::max<uint64_t>(1, srcFrames * s.src.mpegMinBytesPerSec / s.src.rate);
      break;
    default:
      bytes = std::max<uint64_t>(1, srcFrames) * s.src.blockAlign;
      break;
  }
  const uint64_t limit = std::numeric_limits<uint32_t>::max() / s.src.blockAlign * s.src.blockAlign;
  sourceBytes = static_cast<uint32_t>(std::min(bytes, limit));
  return kAcmOK;
}

int32_t AudioConverter::SizeForSource(uint32_t sourceBytes, uint32_t& destinationBytes) const {
  if (!stream_) return kAcmInvalidHandle;
  const Stream& s = *stream_;
  uint64_t srcFrames = 0;
  switch (s.src.kind) {
    case Kind::ImaAdpcm:
    case Kind::MsAdpcm:
      srcFrames = (uint64_t{sourceBytes} + s.src.blockAlign - 1) / s.src.blockAlign * s.src.framesPerBlock;
      break;
    case Kind::Mpeg:
      // libmpg123 may hold back a frame and release it with the next one.
      srcFrames = uint64_t{sourceBytes} * s.src.rate / s.src.mpegMinBytesPerSec +
                  2 * kMpegMaxFrameSamples;
      break;
    default:
      srcFrames = sourceBytes / s.src.blockAlign;
      break;
  }
  // The resampler's output for a block may run a little ahead of the ideal.
  const uint64_t slack = s.resampler ? 64 : 0;
  const uint64_t dstFrames = (srcFrames * s.dst.rate + s.src.rate - 1) / s.src.rate + slack;
  const uint64_t bytes = dstFrames * s.dst.blockAlign;
  if (bytes > std::numeric_limits<uint32_t>::max()) return kAcmInvalidParam;
  destinationBytes = static_cast<uint32_t>(bytes);
  return kAcmOK;
}

int32_t AudioConverter::Convert(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                                uint32_t destinationLength, uint32_t flags, uint32_t& sourceUsed,
                                uint32_t& destinationUsed) {
  sourceUsed = 0;
  destinationUsed = 0;
  if (!stream_) return kAcmInvalidHandle;
  if ((sourceLength > 0 && source == nullptr) || (destinationLength > 0 && destination == nullptr)) {
    error_ = "null buffer";
    return kAcmInvalidParam;
  }
  Stream& s = *stream_;
  if ((flags & ACM_STREAMCONVERTF_START) && !s.Restart()) {
    error_ = s.error;
    return kAcmError;
  }
  const bool end = (flags & ACM_STREAMCONVERTF_END) != 0;
  Sink sink{destination, destinationLength, 0};
  s.DrainPending(sink);

  // New data after an ended stream starts the resampler afresh.
  if (sourceLength > 0 && s.flushed) {
    if (s.resampler) soxr_clear(s.resampler.get());
    s.flushed = false;
  }
  bool ok = true;
  std::size_t used = 0;
  while (ok && used < sourceLength && s.PendingBytes() < kPendingLimit) {
    const std::size_t consumed = s.Step(source + used, sourceLength - used, end, sink, ok);
    if (consumed == 0) break;
    used += consumed;
  }
  if (ok && end && used == sourceLength && !s.flushed) {
    if (s.resampler) ok = s.Resample(nullptr, 0, sink);
    s.flushed = ok;
  }
  sourceUsed = static_cast<uint32_t>(used);
  destinationUsed = static_cast<uint32_t>(sink.used);
  if (!ok) {
    error_ = s.error;
    return kAcmError;
  }
  return kAcmOK;
}

}  // namespace ortavo::platform
