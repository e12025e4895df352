#include "encoders/EncoderWAV.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/WaveFormat.h"
#include "platform/modMultimediaAPI.h"

namespace ortavo::encoders {

namespace {

// "44.1 kHz 16 Bit Stereo", in the manner of the classic format names.
std::string DescribeFormat(int32_t rate, int16_t channels, int16_t bits) {
  char text[64];
  const char* layout = channels == 1 ? "Mono" : channels == 2 ? "Stereo" : nullptr;
  if (layout != nullptr) {
    std::snprintf(text, sizeof text, "%g kHz %d Bit %s", rate / 1000.0, bits, layout);
  } else {
    std::snprintf(text, sizeof text, "%g kHz %d Bit %d Channels", rate / 1000.0, bits, channels);
  }
  return text;
}

}  // namespace

EncoderWAV::EncoderWAV(uint64_t maxFileBytes) : maxFileBytes_(maxFileBytes) {
  const platform::WAVEFORMATEX f = platform::BuildPCMFormat(44100, 2, 16);
  std::array<uint8_t, platform::kWaveFormatExSize> record{};
  platform::WriteWaveFormat(f, record.data());
  SetFormat(record.data(), static_cast<int32_t>(record.size()), "44.1 kHz 16 Bit Stereo", "PCM");
}

void EncoderWAV::Abandon() {
  platform::FileClose(file_);
  Converter_.Close();
}

void EncoderWAV::SetFormat(const uint8_t* ptr, int32_t bytes, const std::string& strFmtID,
                           const std::string& strFmtTag) {
  if (ptr == nullptr || bytes < 0) return;
  Format_.assign(ptr, ptr + bytes);
  FormatTag_ = strFmtTag;
  FormatID_ = strFmtID;
}

void EncoderWAV::SetFormatX(int32_t lSampleRate, int16_t nChannels, int16_t nBitsPerSample) {
  const platform::WAVEFORMATEX f = platform::BuildPCMFormat(lSampleRate, nChannels, nBitsPerSample);
  std::array<uint8_t, platform::kWaveFormatExSize> record{};
  platform::WriteWaveFormat(f, record.data());
  SetFormat(record.data(), static_cast<int32_t>(record.size()),
            DescribeFormat(lSampleRate, nChannels, nBitsPerSample), "PCM");
}

int32_t EncoderWAV::Init(const std::string& dstFilename, int32_t srcSampleRate, int16_t srcChannels,
                         int16_t srcBitsPerSample, int32_t& cbPCMData) {
  // An earlier file left open by an interrupted run is given up first.
  Abandon();
  if (Format_.size() < platform::kWaveFormatExSize) return kEncoderRefused;
  const platform::WAVEFORMATEX input =
      platform::BuildPCMFormat(srcSampleRate, srcChannels, srcBitsPerSample);
  std::array<uint8_t, platform::kWaveFormatExSize> inputRecord{};
  platform::WriteWaveFormat(input, inputRecord.data());
  const platform::WAVEFORMATEX target = platform::ReadWaveFormat(Format_.data());
  if (Converter_.Open(inputRecord.data(), inputRecord.size(), target) != platform::kAcmOK) {
    return kEncoderRefused;
  }
  InputFrameBytes_ = std::max<uint32_t>(input.nBlockAlign, 1);
  const uint32_t sourceBytes = kBlockSize + InputFrameBytes_ - 1;
  uint32_t destinationBytes = 0;
  if (Converter_.SizeForSource(sourceBytes, destinationBytes) != platform::kAcmOK) {
    Converter_.Close();
    return kEncoderRefused;
  }
  SourceBuffer_.assign(sourceBytes, 0);
  Carried_ = 0;
  DestinationBuffer_.assign(destinationBytes, 0);

  // Created only now, so that a refused pair of formats leaves any existing
  // file of that name alone.
  file_ = platform::FileOpen(dstFilename, platform::GENERIC_WRITE,
                             platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE,
                             platform::CREATE_ALWAYS);
  if (!IsOpen()) {
    Converter_.Close();
    return kEncoderCannotCreate;
  }
  fileBytes_ = 0;
  if (WriteWAVHeader_) {
    const std::vector<uint8_t> placeholder(HeaderBytes(), 0);
    const int32_t size = static_cast<int32_t>(placeholder.size());
    if (placeholder.size() > maxFileBytes_ ||
        platform::FileWrite(file_, placeholder.data(), size) != size) {
      Abandon();
      return kEncoderWriteFailed;
    }
    fileBytes_ = placeholder.size();
  }
  cbPCMData = kBlockSize;
  return kEncoderOK;
}

int32_t EncoderWAV::Append(const uint8_t* data, uint32_t bytes) {
  if (bytes == 0) return kEncoderOK;
  if (maxFileBytes_ - fileBytes_ < bytes) return kEncoderDataTooLarge;
  const int32_t written = platform::FileWrite(file_, data, static_cast<int32_t>(bytes));
  if (written > 0) fileBytes_ += static_cast<uint64_t>(written);
  return written == static_cast<int32_t>(bytes) ? kEncoderOK : kEncoderWriteFailed;
}

int32_t EncoderWAV::Encode(const uint8_t* ptr, int32_t bytes) {
  if (bytes > kBlockSize || bytes < 0) return kEncoderBlockTooLarge;
  if (!IsOpen() || (ptr == nullptr && bytes > 0)) return kEncoderConversionFailed;
  if (bytes > 0) std::memcpy(SourceBuffer_.data() + Carried_, ptr, static_cast<std::size_t>(bytes));
  const uint32_t offered = Carried_ + static_cast<uint32_t>(bytes);
  uint32_t used = 0, produced = 0;
  const bool converted =
      Converter_.Convert(SourceBuffer_.data(), offered, DestinationBuffer_.data(),
                         static_cast<uint32_t>(DestinationBuffer_.size()),
                         platform::ACM_STREAMCONVERTF_BLOCKALIGN, used, produced) == platform::kAcmOK;
  // What was converted before a failure is kept; the failure is still one,
  // even when part of the block went through: its audio is missing.
  const int32_t appended = Append(DestinationBuffer_.data(), produced);
  const uint32_t left = offered - std::min(used, offered);
  Carried_ = 0;
  if (appended != kEncoderOK) return appended;
  // Only a partial frame may be left; whole frames left behind would be audio
  // that never reaches the file.
  if (!converted || left >= InputFrameBytes_) return kEncoderConversionFailed;
  if (left > 0) std::memmove(SourceBuffer_.data(), SourceBuffer_.data() + used, left);
  Carried_ = left;
  return kEncoderOK;
}

int32_t EncoderWAV::DeInit() {
  if (!IsOpen()) return kEncoderOK;
  int32_t status = kEncoderOK;
  // The converter may hold more than one buffer's worth (a resampler's
  // tail): ask until it has nothing left. A partial frame still carried is
  // the end of input that stopped mid-frame; the end flag lets it go.
  for (;;) {
    uint32_t used = 0, produced = 0;
    const uint32_t carried = std::exchange(Carried_, 0);
    if (Converter_.Convert(carried > 0 ? SourceBuffer_.data() : nullptr, carried, DestinationBuffer_.data(),
                           static_cast<uint32_t>(DestinationBuffer_.size()),
                           platform::ACM_STREAMCONVERTF_END, used, produced) != platform::kAcmOK ||
        produced == 0) {
      break;
    }
    status = Append(DestinationBuffer_.data(), produced);
    if (status != kEncoderOK) break;
  }
  if (WriteWAVHeader_ && !UpdateWAVHeader() && status == kEncoderOK) status = kEncoderWriteFailed;
  Abandon();
  return status;
}

bool EncoderWAV::UpdateWAVHeader() {
  const int64_t total = platform::FileSeek(file_, 0, platform::FILE_END);
  const uint64_t header = HeaderBytes();
  if (total < 0 || static_cast<uint64_t>(total) < header || platform::FileSeek(file_, 0, platform::FILE_BEGIN) != 0) {
    return false;
  }
  const auto length = static_cast<uint64_t>(total);
  const auto formatLength = static_cast<uint32_t>(Format_.size());
  std::array<uint8_t, 20> head{};
  std::memcpy(head.data(), "RIFF", 4);
  platform::WriteLE32(head.data() + 4, static_cast<uint32_t>(length - 8));
  std::memcpy(head.data() + 8, "WAVEfmt ", 8);
  platform::WriteLE32(head.data() + 16, formatLength);
  std::array<uint8_t, 8> data{};
  std::memcpy(data.data(), "data", 4);
  platform::WriteLE32(data.data() + 4, static_cast<uint32_t>(length - header));
  const auto write = [this](const uint8_t* p, std::size_t n) {
    return platform::FileWrite(file_, p, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
  };
  // Every write is attempted; one that fails spoils the whole header.
  bool ok = write(head.data(), head.size());
  ok = write(Format_.data(), Format_.size()) && ok;
  ok = write(data.data(), 4) && ok;
  ok = write(data.data() + 4, 4) && ok;
  return ok;
}

}  // namespace ortavo::encoders
