/*
 * Turns WAV format records into the layouts the converter decodes from and writes to.
 * ParseSourceFormat reads the WAVEFORMATEX through a ByteReader, applies the checks every source
 * shares (channel count, rate, a nonzero byte rate) and then switches on the format tag to one
 * parser per codec family. Each parser fills the kind, block alignment and, where the codec needs
 * them, frames per block, channel mask, MS ADPCM coefficients or the MPEG minimum byte rate.
 * ParseDestinationFormat accepts only plain integer PCM. A refusal returns false or nullopt and
 * leaves a readable reason in `why`.
 */
#include "convert/FormatLayout.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "convert/GsmDecoder.h"
#include "platform/ByteReader.h"

namespace ortavo::convert {

using platform::ByteReader;
using platform::ParseWaveFormat;
using platform::WAVEFORMATEX;
using platform::kWaveFormatExSize;

namespace {

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT share everything after the format tag.
constexpr std::array<uint8_t, 12> kSubFormatGuidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                        0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// MPEGLAYER3WAVEFORMAT.wID for MPEG layer 3 data.
constexpr uint16_t kMpegLayer3IdMpeg = 1;
// MPEG1WAVEFORMAT.fwHeadLayer bits (ACM_MPEG_LAYER1..3).
constexpr uint16_t kMpegHeadLayerBits = 0x0001 | 0x0002 | 0x0004;
// The nine sample rates of MPEG-1, MPEG-2 and MPEG-2.5; any other nSamplesPerSec is refused.
constexpr std::array<uint32_t, 9> kMpegRates = {8000,  11025, 12000, 16000, 22050,
                                                24000, 32000, 44100, 48000};

// Stores the reason and returns false, so that each parser can refuse with a single return
// statement.
bool Refuse(std::string& why, const char* reason) {
  why = reason;
  return false;
}

// Shared by PCM, float and extensible sources. The container width rounds bits up to whole bytes
// (20 bits gives 3, 12 gives 2), and nBlockAlign must equal that width times the channel count
// exactly, so 24-bit stereo needs 6.
bool ParsePcmLike(SourceKind kind, const WAVEFORMATEX& f, std::size_t bits, SourceLayout& out,
                  std::string& why) {
  out.kind = kind;
  if (kind == SourceKind::Float) {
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
  // The offsets count from the start of the whole record, past the 18-byte WAVEFORMATEX. The 22
  // extra bytes must be both declared in cbSize and actually present in the buffer.
  if (f.cbSize < kExtensibleExtra || !record.Has(kWaveFormatExSize, kExtensibleExtra)) {
    return Refuse(why, "platform::WAVE_FORMAT_EXTENSIBLE record too short");
  }
  const uint16_t validBits = *record.U16LEAt(kValidBits);
  out.channelMask = *record.U32LEAt(kChannelMask);
  const uint32_t subTag = *record.U32LEAt(kSubFormat);
  // The GUID's first four bytes hold a format tag; the remaining twelve must match the shared
  // tail, so only the PCM and float sub-format GUIDs pass.
  const std::optional<ByteReader> guidTail = record.SubAt(kSubFormat + 4, kSubFormatGuidTail.size());
  if (!guidTail || std::memcmp(guidTail->data(), kSubFormatGuidTail.data(), kSubFormatGuidTail.size()) != 0 ||
      (subTag != platform::WAVE_FORMAT_PCM && subTag != platform::WAVE_FORMAT_IEEE_FLOAT)) {
    return Refuse(why, "platform::WAVE_FORMAT_EXTENSIBLE sub-format is neither PCM nor float");
  }
  // Valid bits below the container width leave the low bits to be ignored,
  // which the left-justified samples do anyway.
  if (validBits > f.wBitsPerSample) return Refuse(why, "more valid bits than the container");
  // The container's wBitsPerSample is passed on rather than validBits, so 24 valid bits in a
  // 32-bit container decode as 32-bit samples.
  return ParsePcmLike(subTag == platform::WAVE_FORMAT_PCM ? SourceKind::Pcm : SourceKind::Float, f, f.wBitsPerSample,
                      out, why);
}

bool ParseImaAdpcm(const WAVEFORMATEX& f, const ByteReader& record, SourceLayout& out,
                   std::string& why) {
  out.kind = SourceKind::ImaAdpcm;
  const std::size_t ch = f.nChannels;
  if (f.wBitsPerSample != 4) return Refuse(why, "IMA ADPCM must have 4 bits per sample");
  // wSamplesPerBlock follows the record.
  if (f.cbSize < 2 || !record.Has(kWaveFormatExSize, 2)) {
    return Refuse(why, "IMA ADPCM record lacks samples per block");
  }
  // A block is a 4-byte header per channel followed by data in groups of 4 bytes per channel. For
  // stereo, 2048 leaves 2040, a multiple of 8, and is accepted; 2044 leaves 2036 and is refused.
  if (f.nBlockAlign < 4 * ch || (f.nBlockAlign - 4 * ch) % (4 * ch) != 0) {
    return Refuse(why, "IMA ADPCM block alignment is not whole channel groups");
  }
  const std::size_t perBlock = *record.U16LEAt(kWaveFormatExSize);
  // wSamplesPerBlock may be smaller than the block can hold, but it must be nonzero and must not
  // exceed what ImaAdpcmFramesIn reports for this block.
  if (perBlock == 0 || perBlock > ImaAdpcmFramesIn(f.nBlockAlign, f.nChannels)) {
    return Refuse(why, "IMA ADPCM samples per block do not fit the block");
  }
  out.blockAlign = f.nBlockAlign;
  out.framesPerBlock = perBlock;
  return true;
}

bool ParseMsAdpcm(const WAVEFORMATEX& f, const ByteReader& record, SourceLayout& out,
                  std::string& why) {
  out.kind = SourceKind::MsAdpcm;
  const std::size_t ch = f.nChannels;
  if (f.wBitsPerSample != 4) return Refuse(why, "MS ADPCM must have 4 bits per sample");
  // wSamplesPerBlock, wNumCoef, then wNumCoef pairs of 16-bit coefficients.
  constexpr std::size_t kPerBlock = 18, kNumCoef = 20, kCoefs = 22;
  // This first check covers only wSamplesPerBlock and wNumCoef, at record offsets 18 and 20. The
  // coefficient table is checked once its length is known.
  if (f.cbSize < 4 || !record.Has(kWaveFormatExSize, 4)) {
    return Refuse(why, "MS ADPCM record lacks its block layout");
  }
  const std::size_t perBlock = *record.U16LEAt(kPerBlock);
  const std::size_t numCoef = *record.U16LEAt(kNumCoef);
  if (numCoef == 0 || numCoef > 256) return Refuse(why, "MS ADPCM coefficient count out of range");
  // Each coefficient pair takes 4 bytes from offset 22; seven pairs, for example, need cbSize of
  // at least 4 + 28 = 32.
  if (f.cbSize < 4 + 4 * numCoef || !record.Has(kCoefs, 4 * numCoef)) {
    return Refuse(why, "MS ADPCM coefficient table runs past the record");
  }
  // The block must hold at least the 7-byte header of every channel before its frame count is
  // checked.
  if (f.nBlockAlign < 7 * ch) return Refuse(why, "MS ADPCM block smaller than its header");
  if (perBlock < 2 || perBlock > MsAdpcmFramesIn(f.nBlockAlign, f.nChannels)) {
    return Refuse(why, "MS ADPCM samples per block do not fit the block");
  }
  // The pairs are read as unsigned 16-bit values and cast to int16_t, so stored values of 0x8000
  // and above become negative coefficients.
  out.coefficients.resize(numCoef);
  for (std::size_t i = 0; i < numCoef; ++i) {
    out.coefficients[i].Coef1 = static_cast<int16_t>(*record.U16LEAt(kCoefs + 4 * i));
    out.coefficients[i].Coef2 = static_cast<int16_t>(*record.U16LEAt(kCoefs + 4 * i + 2));
  }
  out.blockAlign = f.nBlockAlign;
  out.framesPerBlock = perBlock;
  return true;
}

bool ParseGsm610(const WAVEFORMATEX& f, const ByteReader& record, SourceLayout& out,
                 std::string& why) {
  out.kind = SourceKind::Gsm610;
  if (f.nChannels != 1) return Refuse(why, "GSM 6.10 audio has one channel");
  // GSM610WAVEFORMAT: wSamplesPerBlock follows the record.
  if (f.cbSize < 2 || !record.Has(kWaveFormatExSize, 2)) {
    return Refuse(why, "GSM 6.10 record lacks samples per block");
  }
  // Only the single block shape that GsmDecoder decodes is accepted, checked against both
  // nBlockAlign and the stored samples per block.
  if (f.nBlockAlign != GsmDecoder::kBlockBytes ||
      *record.U16LEAt(kWaveFormatExSize) != GsmDecoder::kBlockFrames) {
    return Refuse(why, "GSM 6.10 blocks must hold 320 samples in 65 bytes");
  }
  out.blockAlign = GsmDecoder::kBlockBytes;
  out.framesPerBlock = GsmDecoder::kBlockFrames;
  return true;
}

bool ParseMpeg(const WAVEFORMATEX& f, const ByteReader& record, SourceLayout& out,
               std::string& why) {
  out.kind = SourceKind::Mpeg;
  // A zero channel count has already been refused by ParseSourceFormat, so this only needs to cap
  // the count at two.
  if (f.nChannels > 2) return Refuse(why, "MPEG audio has one or two channels");
  if (std::find(kMpegRates.begin(), kMpegRates.end(), f.nSamplesPerSec) == kMpegRates.end()) {
    return Refuse(why, "not an MPEG audio sample rate");
  }
  if (f.wFormatTag == platform::WAVE_FORMAT_MPEGLAYER3) {
    // MPEGLAYER3WAVEFORMAT: wID, fdwFlags, nBlockSize, nFramesPerBlock, nCodecDelay.
    if (f.cbSize < 12 || !record.Has(kWaveFormatExSize, 12)) {
      return Refuse(why, "MPEGLAYER3WAVEFORMAT record too short");
    }
    // Only wID is checked here; the block size, frames per block and codec delay fields are never
    // read.
    if (*record.U16LEAt(kWaveFormatExSize) != kMpegLayer3IdMpeg) {
      return Refuse(why, "MPEGLAYER3WAVEFORMAT wID is not MPEG");
    }
  } else {
    // MPEG1WAVEFORMAT: fwHeadLayer first; 22 extra bytes in all.
    if (f.cbSize < 22 || !record.Has(kWaveFormatExSize, 22)) {
      return Refuse(why, "MPEG1WAVEFORMAT record too short");
    }
    const uint16_t layers = *record.U16LEAt(kWaveFormatExSize);
    // fwHeadLayer must be nonzero and may set only the three layer bits. Several layers may be set
    // together.
    if (layers == 0 || (layers & ~kMpegHeadLayerBits) != 0) {
      return Refuse(why, "MPEG1WAVEFORMAT names no known layer");
    }
  }
  // MPEG-1 streams start at 32 kbit/s; MPEG-2 and 2.5 Layers II/III at 8.
  out.mpegMinBytesPerSec = (f.nSamplesPerSec >= 32000 ? 32000 : 8000) / 8;
  // A block align of 1 lets MPEG input be taken byte by byte. The minimum byte rate above gives
  // 32000 / 8 = 4000 bytes per second at 44100 Hz, and 8000 / 8 = 1000 at 22050 Hz.
  out.blockAlign = 1;
  return true;
}

}  // namespace

// The shared checks run before the tag switch, so every per-codec parser can rely on 1 to
// kMaxChannels channels and a nonzero rate.
std::optional<SourceLayout> ParseSourceFormat(const uint8_t* data, std::size_t size, std::string& why) {
  const ByteReader record(data, size);
  const std::optional<WAVEFORMATEX> parsed = ParseWaveFormat(record);
  if (!parsed) {
    why = "format record shorter than a WAVEFORMATEX";
    return std::nullopt;
  }
  const WAVEFORMATEX& f = *parsed;
  if (f.nChannels == 0 || f.nChannels > kMaxChannels) {
    why = "channel count out of range";
    return std::nullopt;
  }
  if (f.nSamplesPerSec == 0 || f.nSamplesPerSec > kMaxRate) {
    why = "sample rate out of range";
    return std::nullopt;
  }
  // Every time the source reports (its length, its position, the progress of
  // a run) is its bytes divided by this rate.
  if (f.nAvgBytesPerSec == 0) {
    why = "the format record gives 0 bytes per second, so the audio's length is unknown";
    return std::nullopt;
  }
  SourceLayout out;
  out.channels = f.nChannels;
  out.rate = f.nSamplesPerSec;
  bool ok = false;
  switch (f.wFormatTag) {
    case platform::WAVE_FORMAT_PCM:
      ok = ParsePcmLike(SourceKind::Pcm, f, f.wBitsPerSample, out, why);
      break;
    case platform::WAVE_FORMAT_IEEE_FLOAT:
      ok = ParsePcmLike(SourceKind::Float, f, f.wBitsPerSample, out, why);
      break;
    case platform::WAVE_FORMAT_ALAW:
    case platform::WAVE_FORMAT_MULAW:
      // G.711 stores one byte per sample per channel, so stereo needs nBlockAlign 2. blockAlign is
      // set before the check, but on failure the whole layout is discarded.
      out.kind = f.wFormatTag == platform::WAVE_FORMAT_ALAW ? SourceKind::ALaw : SourceKind::MuLaw;
      out.blockAlign = f.nChannels;
      ok = f.wBitsPerSample == 8 && f.nBlockAlign == f.nChannels;
      if (!ok) why = "G.711 data must have 8 bits per sample, one byte per channel";
      break;
    case platform::WAVE_FORMAT_EXTENSIBLE:
      ok = ParseExtensible(f, record, out, why);
      break;
    case platform::WAVE_FORMAT_IMA_ADPCM:
      ok = ParseImaAdpcm(f, record, out, why);
      break;
    case platform::WAVE_FORMAT_ADPCM:
      ok = ParseMsAdpcm(f, record, out, why);
      break;
    case platform::WAVE_FORMAT_GSM610:
      ok = ParseGsm610(f, record, out, why);
      break;
    case platform::WAVE_FORMAT_MPEG:
    case platform::WAVE_FORMAT_MPEGLAYER3:
      ok = ParseMpeg(f, record, out, why);
      break;
    // Unknown tags leave ok false; the reason is set here because no parser ran to set one.
    default:
      why = "unsupported format tag";
      break;
  }
  if (!ok) return std::nullopt;
  return out;
}

// Only the plain PCM tag is accepted, not WAVE_FORMAT_EXTENSIBLE. Unlike the source,
// nAvgBytesPerSec is never checked.
std::optional<DestinationLayout> ParseDestinationFormat(const WAVEFORMATEX& f, std::string& why) {
  if (f.wFormatTag != platform::WAVE_FORMAT_PCM) {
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
  // Every accepted width is a multiple of 8, so the division is exact. For example, 24-bit
  // 6-channel output gives 3 bytes per sample and a block align of 18, which nBlockAlign must
  // match.
  out.sampleBytes = f.wBitsPerSample / 8u;
  out.blockAlign = out.sampleBytes * f.nChannels;
  if (f.nBlockAlign != out.blockAlign) {
    why = "destination block alignment does not match channels and width";
    return std::nullopt;
  }
  return out;
}

}  // namespace ortavo::convert
