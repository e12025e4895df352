#include "encoders/EncoderWAV.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "id3/RiffInfo.h"
#include "id3/modID3Tags.h"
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

// EBU Tech 3306: "RF64" and "data" carry 0xFFFFFFFF in their 32-bit size
// fields, and the "ds64" chunk, first in the form, the real sizes: the form's,
// the "data" chunk's and the sample count (64 bits each), then an empty table.
constexpr uint32_t kSizeInDs64 = 0xFFFFFFFFu;
constexpr uint32_t kDs64Body = 28;
constexpr uint64_t kDs64ChunkBytes = 8 + kDs64Body;
// Audio moved at a time when the layout chosen at Init turns out wrong.
constexpr int64_t kMoveBytes = 1 << 20;

}  // namespace

EncoderWAV::EncoderWAV(uint64_t maxFileBytes, uint64_t maxRiffFileBytes)
    : maxFileBytes_(maxFileBytes), maxRiffFileBytes_(maxRiffFileBytes) {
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
  ClearFailureCause();
  const uint64_t expectedMilliseconds = static_cast<uint64_t>(std::exchange(ExpectedMilliseconds_, 0));
  if (Format_.size() < platform::kWaveFormatExSize) return kEncoderRefused;
  const platform::WAVEFORMATEX input =
      platform::BuildPCMFormat(srcSampleRate, srcChannels, srcBitsPerSample);
  std::array<uint8_t, platform::kWaveFormatExSize> inputRecord{};
  platform::WriteWaveFormat(input, inputRecord.data());
  const platform::WAVEFORMATEX target = platform::ReadWaveFormat(Format_.data());
  if (Converter_.Open(inputRecord.data(), inputRecord.size(), target) != convert::kAcmOK) {
    return kEncoderRefused;
  }
  InputFrameBytes_ = std::max<uint32_t>(input.nBlockAlign, 1);
  const uint32_t sourceBytes = kBlockSize + InputFrameBytes_ - 1;
  uint32_t destinationBytes = 0;
  if (Converter_.SizeForSource(sourceBytes, destinationBytes) != convert::kAcmOK) {
    Converter_.Close();
    return kEncoderRefused;
  }
  SourceBuffer_.assign(sourceBytes, 0);
  Carried_ = 0;
  DestinationBuffer_.assign(destinationBytes, 0);

  // Created only now, so that a refused pair of formats leaves any existing
  // file of that name alone.
  file_ = OpenOutput(dstFilename, platform::GENERIC_WRITE, platform::CREATE_ALWAYS);
  if (!IsOpen()) {
    Converter_.Close();
    return kEncoderCannotCreate;
  }
  fileBytes_ = 0;
  EncodeFailed_ = false;
  // Audio bytes = milliseconds x bytes per second / 1000, rounded up.
  const uint64_t expectedAudio =
      (expectedMilliseconds * target.nAvgBytesPerSec + 999) / 1000;
  Rf64Layout_ = PlainHeaderBytes() + expectedAudio > maxRiffFileBytes_;
  if (WriteWAVHeader_) {
    const std::vector<uint8_t> placeholder(HeaderBytes(), 0);
    const int32_t size = static_cast<int32_t>(placeholder.size());
    if (placeholder.size() > maxFileBytes_ ||
        platform::FileWrite(file_, placeholder.data(), size) != size) {
      WriteFailed(dstFilename);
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
  if (written == static_cast<int32_t>(bytes)) return kEncoderOK;
  WriteFailed(file_.Path);
  return kEncoderWriteFailed;
}

int32_t EncoderWAV::Encode(const uint8_t* ptr, int32_t bytes) {
  const int32_t status = EncodeBlock(ptr, bytes);
  if (status != kEncoderOK) EncodeFailed_ = true;
  return status;
}

int32_t EncoderWAV::EncodeBlock(const uint8_t* ptr, int32_t bytes) {
  if (bytes > kBlockSize || bytes < 0) return kEncoderBlockTooLarge;
  if (!IsOpen() || (ptr == nullptr && bytes > 0)) return kEncoderConversionFailed;
  if (bytes > 0) std::memcpy(SourceBuffer_.data() + Carried_, ptr, static_cast<std::size_t>(bytes));
  const uint32_t offered = Carried_ + static_cast<uint32_t>(bytes);
  uint32_t used = 0, produced = 0;
  const bool converted =
      Converter_.Convert(SourceBuffer_.data(), offered, DestinationBuffer_.data(),
                         static_cast<uint32_t>(DestinationBuffer_.size()),
                         convert::ACM_STREAMCONVERTF_BLOCKALIGN, used, produced) == convert::kAcmOK;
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
                           convert::ACM_STREAMCONVERTF_END, used, produced) != convert::kAcmOK ||
        produced == 0) {
      break;
    }
    status = Append(DestinationBuffer_.data(), produced);
    if (status != kEncoderOK) break;
  }
  if (!WriteWAVHeader_) {
    Abandon();
    return status;
  }
  std::vector<TagChunk> tags;
  if (status == kEncoderOK && !EncodeFailed_) tags = TagChunks();
  // One byte more for the pad that may follow the audio.
  if (!tags.empty() && maxFileBytes_ - fileBytes_ <= TagChunkBytes(tags)) {
    tags.clear();
    status = kEncoderDataTooLarge;
  }
  if (!UpdateWAVHeader(tags) && status == kEncoderOK) {
    // A reader that could not be opened has said why already.
    if (FailureCause().empty()) WriteFailed(file_.Path);
    status = kEncoderWriteFailed;
  }
  Abandon();
  return status;
}

std::vector<EncoderWAV::TagChunk> EncoderWAV::TagChunks() const {
  // The seven texts a host of the control sees, as the MP3 writer writes
  // them, and every carried frame.
  const id3::ID3TagInfo& info = Texts();
  std::vector<TagChunk> tags;
  tags.push_back({"LIST", id3::RenderInfoList(info, id3::WrittenTexts::TagProperties)});
  tags.push_back({"id3 ", id3::RenderID3v2Tag(info, id3::WrittenTexts::TagProperties)});
  // A chunk's size is a 32-bit number, and in RF64 0xFFFFFFFF means "in ds64".
  const auto unwritable = [](const TagChunk& chunk) {
    return chunk.data.empty() || chunk.data.size() >= kSizeInDs64;
  };
  tags.erase(std::remove_if(tags.begin(), tags.end(), unwritable), tags.end());
  return tags;
}

uint64_t EncoderWAV::TagChunkBytes(const std::vector<TagChunk>& tags) {
  uint64_t bytes = 0;
  for (const TagChunk& chunk : tags) bytes += 8 + chunk.data.size() + (chunk.data.size() & 1);
  return bytes;
}

uint64_t EncoderWAV::HeaderBytes() const {
  if (!WriteWAVHeader_) return 0;
  return PlainHeaderBytes() + (Rf64Layout_ ? kDs64ChunkBytes : 0);
}

bool EncoderWAV::MoveAudio(int64_t from, int64_t to, int64_t length) {
  // The writer's descriptor may be write-only: the bytes are read back
  // through a second one.
  platform::FileRecord reader = OpenOutput(file_.Path, platform::GENERIC_READ, platform::OPEN_EXISTING);
  if (!reader.IsOpen()) return false;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min(length, kMoveBytes)));
  for (int64_t done = 0; done < length;) {
    const int64_t n = std::min(kMoveBytes, length - done);
    // Moving towards the end, the last bytes go first, so that none is
    // overwritten before it has been read.
    const int64_t at = to > from ? length - done - n : done;
    if (platform::FileReadAt(reader, from + at, buffer.data(), n) != n ||
        !platform::FileWriteAt(file_, to + at, buffer.data(), n)) {
      return false;
    }
    done += n;
  }
  return true;
}

bool EncoderWAV::UpdateWAVHeader(const std::vector<TagChunk>& tags) {
  const int64_t total = platform::FileSeek(file_, 0, platform::FILE_END);
  const uint64_t header = HeaderBytes();
  if (total < 0 || static_cast<uint64_t>(total) < header) return false;
  const uint64_t audio = static_cast<uint64_t>(total) - header;
  const auto plainAt = static_cast<int64_t>(PlainHeaderBytes());
  const auto rf64At = static_cast<int64_t>(PlainHeaderBytes() + kDs64ChunkBytes);
  // RIFF pads a chunk of odd size; an untagged file keeps its last byte last.
  const uint64_t audioPad = tags.empty() ? 0 : audio & 1;
  const uint64_t tagBytes = audioPad + TagChunkBytes(tags);

  // The length the source gave may have been wrong: the audio moves to where
  // the layout that fits it puts it. The file grows first, so that a full
  // disk fails before any byte has moved.
  const bool rf64 = PlainHeaderBytes() + audio + tagBytes > maxRiffFileBytes_;
  if (rf64 && !Rf64Layout_) {
    if (!platform::FileGrow(file_, total, static_cast<int64_t>(kDs64ChunkBytes)) ||
        !MoveAudio(plainAt, rf64At, static_cast<int64_t>(audio))) {
      return false;
    }
  } else if (!rf64 && Rf64Layout_) {
    if (!MoveAudio(rf64At, plainAt, static_cast<int64_t>(audio)) ||
        !platform::FileSetEnd(file_, plainAt + static_cast<int64_t>(audio))) {
      return false;
    }
  }
  Rf64Layout_ = rf64;
  if (!WriteTagChunks(tags, static_cast<int64_t>(HeaderBytes() + audio), audioPad != 0)) return false;
  const uint64_t length = HeaderBytes() + audio + tagBytes;

  const auto formatLength = static_cast<uint32_t>(Format_.size());
  std::vector<uint8_t> head;
  head.reserve(static_cast<std::size_t>(HeaderBytes()));
  const auto put = [&head](const void* p, std::size_t n) {
    head.insert(head.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  };
  const auto put32 = [&put](uint32_t v) {
    uint8_t b[4];
    platform::WriteLE32(b, v);
    put(b, 4);
  };
  const auto put64 = [&put32](uint64_t v) {
    put32(static_cast<uint32_t>(v));
    put32(static_cast<uint32_t>(v >> 32));
  };
  if (rf64) {
    const platform::WAVEFORMATEX target = platform::ReadWaveFormat(Format_.data());
    put("RF64", 4);
    put32(kSizeInDs64);
    put("WAVEds64", 8);
    put32(kDs64Body);
    put64(length - 8);
    put64(audio);
    put64(target.nBlockAlign > 0 ? audio / target.nBlockAlign : 0);
    put32(0);
  } else {
    put("RIFF", 4);
    put32(static_cast<uint32_t>(length - 8));
    put("WAVE", 4);
  }
  put("fmt ", 4);
  put32(formatLength);
  put(Format_.data(), Format_.size());
  put("data", 4);
  put32(rf64 ? kSizeInDs64 : static_cast<uint32_t>(audio));
  return platform::FileWriteAt(file_, 0, head.data(), static_cast<int64_t>(head.size()));
}

bool EncoderWAV::WriteTagChunks(const std::vector<TagChunk>& tags, int64_t at, bool padAudio) {
  const uint8_t zero = 0;
  if (padAudio && !platform::FileWriteAt(file_, at++, &zero, 1)) return false;
  for (const TagChunk& chunk : tags) {
    uint8_t header[8];
    std::memcpy(header, chunk.id, 4);
    platform::WriteLE32(header + 4, static_cast<uint32_t>(chunk.data.size()));
    const auto size = static_cast<int64_t>(chunk.data.size());
    if (!platform::FileWriteAt(file_, at, header, sizeof header) ||
        !platform::FileWriteAt(file_, at + 8, chunk.data.data(), size)) {
      return false;
    }
    at += 8 + size;
    if (size % 2 == 1 && !platform::FileWriteAt(file_, at++, &zero, 1)) return false;
  }
  return true;
}

}  // namespace ortavo::encoders
