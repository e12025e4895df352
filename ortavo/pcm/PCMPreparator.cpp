#include "pcm/PCMPreparator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "platform/ByteReader.h"
#include "platform/modMultimediaAPI.h"

namespace ortavo::pcm {

namespace {

constexpr double kChunkSeconds = 500.0 / 1000.0;

// 8 bits only for plain PCM of 8 bits or fewer. A compressed format's record
// gives the size of its code (8 for A-law and µ-law, 4 for ADPCM), not the
// precision it decodes to: those carry 13 to 16 bits, and 8-bit output would
// throw most of them away (and leave an MP3 writer, which takes 16-bit PCM,
// nothing it can use).
int16_t ChooseDepth(const platform::WAVEFORMATEX& source, bool force16) {
  if (force16) return 16;
  const bool plainPcm = source.wFormatTag == platform::WAVE_FORMAT_PCM ||
                        source.wFormatTag == platform::WAVE_FORMAT_EXTENSIBLE;
  if (!plainPcm) return 16;
  return source.wBitsPerSample > 8 ? 16 : 8;
}

// Integer PCM of more than 16 bits, or float (whose 24-bit mantissa and more
// is as fine as 24-bit PCM at any level). WAVE_FORMAT_EXTENSIBLE counts its
// valid bits: a 24-bit container that says 16 are valid carries 16.
bool CarriesMoreThan16Bits(const platform::WAVEFORMATEX& source, const uint8_t* record, std::size_t size) {
  switch (source.wFormatTag) {
    case platform::WAVE_FORMAT_IEEE_FLOAT:
      return true;
    case platform::WAVE_FORMAT_PCM:
      return source.wBitsPerSample > 16;
    case platform::WAVE_FORMAT_EXTENSIBLE: {
      // WAVEFORMATEXTENSIBLE.wValidBitsPerSample; 0 leaves it to the container.
      constexpr std::size_t kValidBits = 18;
      const std::optional<uint16_t> valid = platform::ByteReader(record, size).U16LEAt(kValidBits);
      return valid && source.wBitsPerSample > 16 && (*valid == 0 || *valid > 16);
    }
    default:
      return false;
  }
}

}  // namespace

bool PCMPreparator::OpenStream() {
  const uint8_t* record = Stream_->WFXPointer();
  return ConversionStream_.Open(record, Stream_->WFXSize(), OutputFormat_) == convert::kAcmOK;
}

bool PCMPreparator::InitConversion(std::shared_ptr<sources::ISoundStream> stream,
                                   IDSPCallback* DSPCallback, const bool& Force16Bit,
                                   bool StereoDownmix, bool KeepPrecision) {
  if (!stream || stream->WFXPointer() == nullptr ||
      stream->WFXSize() < platform::kWaveFormatExSize) {
    return false;
  }
  Stream_ = std::move(stream);
  SourceFormat_ = platform::ReadWaveFormat(Stream_->WFXPointer());
  const bool force16 = Force16Bit || Stream_->Info().Force16Bit();
  // 32-bit integer is the converter's own sample form (left-justified), so
  // these samples reach the writer's converter exactly as they left the
  // decoder: a 24-bit sample whole, a float one rounded once at 2^-31, and
  // the writer narrows once, to what was asked.
  const int16_t depth =
      KeepPrecision && !force16 &&
              CarriesMoreThan16Bits(SourceFormat_, Stream_->WFXPointer(), Stream_->WFXSize())
          ? 32
          : ChooseDepth(SourceFormat_, force16);
  SourceFormat_.wBitsPerSample = static_cast<uint16_t>(depth);
  const auto rate = static_cast<int32_t>(SourceFormat_.nSamplesPerSec);
  const auto channels = static_cast<int16_t>(
      StereoDownmix ? std::min<uint16_t>(SourceFormat_.nChannels, 2) : SourceFormat_.nChannels);
  OutputFormat_ = platform::BuildPCMFormat(rate, channels, depth);
  if (!OpenStream()) {
    if (Force16Bit) {
      Stream_.reset();
      return false;
    }
    OutputFormat_ = platform::BuildPCMFormat(rate, channels, depth == 16 ? 8 : 16);
    if (!OpenStream()) {
      Stream_.reset();
      return false;
    }
  }
  // Whole frames, so that no chunk (and no DSP call) ends inside a frame; at
  // least one frame, or a very low rate would never deliver.
  const int32_t frame = std::max<int32_t>(OutputFormat_.nBlockAlign, 1);
  const auto halfSecond =
      static_cast<int32_t>(std::nearbyint(kChunkSeconds * OutputFormat_.nAvgBytesPerSec));
  OutputBufferSize_ = std::max(halfSecond / frame * frame, frame);
  uint32_t sourceBytes = 0;
  if (ConversionStream_.SizeForDestination(static_cast<uint32_t>(OutputBufferSize_), sourceBytes) !=
          convert::kAcmOK ||
      sourceBytes > static_cast<uint32_t>(INT32_MAX)) {
    ConversionStream_.Close();
    Stream_.reset();
    return false;
  }
  SourceBufferSize_ = static_cast<int32_t>(sourceBytes);
  OutputBuffer_.assign((static_cast<std::size_t>(OutputBufferSize_) + 1) / 2, 0);
  SourceBuffer_.assign(static_cast<std::size_t>(SourceBufferSize_), 0);
  DSPCallback_ = DSPCallback;
  EndOfStream_ = false;
  FirstChunk_ = true;
  LeftoverBytes_ = 0;
  FailedChunks_ = 0;
  SourceBytesRead_ = 0;
  ReadPosition_ = 0;
  BytesAvailable_ = 0;
  Drained_ = true;
  return true;
}

bool PCMPreparator::GetSamples(uint8_t* pBuffer, int32_t cBytes, int32_t& cBytesReturned) {
  if (!Stream_) return false;
  cBytesReturned = 0;
  // After CloseConverter there is nothing left to convert.
  if (pBuffer == nullptr || !ConversionStream_.IsOpen()) return true;
  const auto stopped = [this] { return Stop_ && Stop_(); };
  while (cBytesReturned < cBytes) {
    if (BytesAvailable_ == 0) {
      if (stopped() || !Refill()) break;
      continue;
    }
    const int32_t need = cBytes - cBytesReturned;
    const int32_t left = BytesAvailable_ - ReadPosition_;
    if (left < need) {
      if (left > 0) {
        std::memcpy(pBuffer + cBytesReturned, OutputBytes() + ReadPosition_,
                    static_cast<std::size_t>(left));
        cBytesReturned += left;
      }
      ReadPosition_ = BytesAvailable_;
      if (stopped() || !Refill()) break;
    } else {
      std::memcpy(pBuffer + cBytesReturned, OutputBytes() + ReadPosition_,
                  static_cast<std::size_t>(need));
      ReadPosition_ += need;
      cBytesReturned = cBytes;
    }
  }
  return true;
}

bool PCMPreparator::Refill() {
  int32_t written = 0;
  if (EndOfStream_ && !Drained_) {
    // What the last conversion could not fit still belongs to the output.
    const bool ok = ConvertChunk(LeftoverBytes_, OutputBufferSize_, true, written);
    if (ok && written > 0) {
      ReadPosition_ = 0;
      BytesAvailable_ = written;
      NotifyDSP();
      return true;
    }
    Drained_ = true;
  }
  if (EndOfStream_) {
    BytesAvailable_ = 0;
    ReadPosition_ = 0;
    std::fill(OutputBuffer_.begin(), OutputBuffer_.end(), int16_t{0});
    std::fill(SourceBuffer_.begin(), SourceBuffer_.end(), uint8_t{0});
    return false;
  }
  const int32_t room = SourceBufferSize_ - LeftoverBytes_;
  int32_t bytesRead = 0;
  if (Stream_->Read(SourceBuffer_.data() + LeftoverBytes_, room, bytesRead) != sources::kSourceOK) {
    EndOfStream_ = true;
  }
  // A source that claims more than it was asked for is not believed.
  bytesRead = std::clamp(bytesRead, 0, room);
  SourceBytesRead_ += bytesRead;
  // A source that stops delivering without saying so would otherwise be
  // asked again for ever.
  if (bytesRead == 0 && room > 0) EndOfStream_ = true;
  const bool ok = ConvertChunk(bytesRead + LeftoverBytes_, OutputBufferSize_, EndOfStream_, written);
  ReadPosition_ = 0;
  BytesAvailable_ = written;
  if (EndOfStream_) {
    const int32_t wholeRoom = OutputBufferSize_ / OutputFormat_.nBlockAlign * OutputFormat_.nBlockAlign;
    Drained_ = !ok || (written < wholeRoom && LeftoverBytes_ == 0);
  }
  NotifyDSP();
  return true;
}

bool PCMPreparator::ConvertChunk(int32_t n, int32_t m, bool endFlag, int32_t& written) {
  uint32_t flags = convert::ACM_STREAMCONVERTF_BLOCKALIGN;
  if (FirstChunk_) flags |= convert::ACM_STREAMCONVERTF_START;
  if (endFlag) flags |= convert::ACM_STREAMCONVERTF_END;
  FirstChunk_ = false;
  uint32_t used = 0, produced = 0;
  written = 0;
  if (ConversionStream_.Convert(SourceBuffer_.data(), static_cast<uint32_t>(n), OutputBytes(),
                                static_cast<uint32_t>(m), flags, used,
                                produced) != convert::kAcmOK) {
    ++FailedChunks_;
    return false;
  }
  written = static_cast<int32_t>(produced);
  LeftoverBytes_ = n - static_cast<int32_t>(used);
  if (LeftoverBytes_ > 0) {
    std::memmove(SourceBuffer_.data(), SourceBuffer_.data() + used,
                 static_cast<std::size_t>(LeftoverBytes_));
  }
  return true;
}

void PCMPreparator::NotifyDSP() {
  // The callback takes 16-bit samples; 8- and 32-bit chunks have none to give.
  if (BytesAvailable_ == 0 || OutputBitsPerSample() != 16 || DSPCallback_ == nullptr) return;
  DSPCallback_->Samples(OutputBuffer_.data(), BytesAvailable_, OutputChannels());
}

bool PCMPreparator::CloseConverter() {
  ConversionStream_.Close();
  std::fill(SourceBuffer_.begin(), SourceBuffer_.end(), uint8_t{0});
  std::fill(OutputBuffer_.begin(), OutputBuffer_.end(), int16_t{0});
  EndOfStream_ = false;
  BytesAvailable_ = 0;
  ReadPosition_ = 0;
  SourceBufferSize_ = 0;
  OutputBufferSize_ = 0;
  LeftoverBytes_ = 0;
  return true;
}

}  // namespace ortavo::pcm
