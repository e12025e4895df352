#include "encoders/EncoderMP3.h"

#include <cerrno>
#include <numeric>

#include "encoders/MP3InfoFrame.h"
#include "id3/modID3Tags.h"

namespace ortavo::encoders {

namespace {

constexpr uint32_t kStructVersion = 1;
constexpr uint32_t kStructSize = 331;
constexpr uint32_t kWriteVBRHeader = 1;
constexpr uint32_t kNoReservoir = 1;
// The record's fixed nQuality. Its high byte is not the NOT of its low byte,
// so the library sets no algorithm quality and LAME encodes at its default,
// as the lame command does without -q.
constexpr uint16_t kQuality = 0x7708;

}  // namespace

bool EncoderMP3::RewriteInfo(const std::string& fileName, const InfoFrameTally& tally, uint64_t sampleFrames) {
  platform::FileRecord record =
      OpenOutput(fileName, platform::GENERIC_READ | platform::GENERIC_WRITE, platform::OPEN_EXISTING);
  std::vector<uint8_t> frame(4);
  if (platform::FileRead(record, frame.data(), 4) != 4) return false;
  const std::optional<MP3Frame> header = ReadMP3Frame(frame.data(), frame.size());
  if (!header) return false;
  frame.resize(header->length);
  const auto rest = static_cast<int32_t>(header->length - 4);
  if (platform::FileRead(record, frame.data() + 4, rest) != rest) return false;
  const std::optional<uint32_t> delay = InfoFrameDelay(frame);
  if (!delay) return false;
  // Frames times their length is the delay, the audio and the padding.
  const uint64_t span = uint64_t{tally.Frames()} * header->samples;
  const uint64_t used = *delay + sampleFrames;
  const auto padding = static_cast<uint32_t>(span > used ? std::min<uint64_t>(span - used, UINT32_MAX) : 0);
  if (!RewriteInfoFrame(frame, tally, padding)) return false;
  const auto size = static_cast<int32_t>(frame.size());
  return platform::FileSeek(record, 0, platform::FILE_BEGIN) == 0 &&
         platform::FileWrite(record, frame.data(), size) == size;
}

EncoderMP3::EncoderMP3() : EncoderMP3(kLibraryName) {}

EncoderMP3::EncoderMP3(const std::string& strDLL) : dllName_(strDLL) {}

bool EncoderMP3::LoadEncoderLibrary() {
  // Every control has an MP3 writer, most runs never write an MP3: loading
  // the library (and libmp3lame) at creation weighed on every WAV run's start.
  // Tried once; a missing library is not reported here: every Init answers 4.
  if (!loadTried_) {
    loadTried_ = true;
    dllLoaded_ = dll_.LoadDLL(dllName_);
    dll_.IsCDECL(true);
  }
  return dllLoaded_;
}

EncoderMP3::~EncoderMP3() = default;

int32_t EncoderMP3::Init(const std::string& dstFilename, int32_t srcSampleRate, int16_t srcChannels,
                         int16_t srcBitsPerSample, int32_t& cbPCMData) {
  if (!LoadEncoderLibrary() || dstFilename.empty() || srcBitsPerSample != 16 || srcChannels > 2 ||
      srcChannels < 1 || srcSampleRate < 1)
    return kEncoderRefused;
  if (stream_ || segmented_) DeInit();
  ClearFailureCause();
  heldByte_.reset();

  config_.dwConfig = BE_CONFIG_LAME;
  config_.dwStructVersion = kStructVersion;
  config_.dwStructSize = kStructSize;
  config_.dwSampleRate = static_cast<uint32_t>(srcSampleRate);
  config_.nMode = srcChannels == 1 ? BE_MP3_MODE_MONO : BE_MP3_MODE_JSTEREO;
  config_.bWriteVBRHeader = kWriteVBRHeader;
  config_.nVbrMethod = VBR_METHOD_NEW;
  config_.bNoRes = kNoReservoir;
  config_.nQuality = kQuality;

  // A refused file is closed on the way out rather than kept open until the
  // next Init: the encoder holds it only once it writes to it.
  platform::FileRecord file = OpenOutput(dstFilename, platform::GENERIC_WRITE, platform::CREATE_ALWAYS);
  if (!file.IsOpen()) return kEncoderCannotCreate;

  uint32_t frameSamples = 0;
  uint32_t chunkValues = 0;
  uint32_t paddingPeriod = 1;
  if (threads_ > 1 && CanSegment(srcSampleRate, frameSamples, chunkValues, paddingPeriod)) {
    file_ = std::move(file);
    segmented_ = std::make_unique<SegmentedMP3Stream>(dll_, config_, threads_, srcChannels, frameSamples,
                                                      paddingPeriod, file_);
    cbPCMData = static_cast<int32_t>(chunkValues);
    fileName_ = dstFilename;
    return kEncoderOK;
  }

  uint32_t samples = 0;
  uint32_t bufferSize = 0;
  LameStream stream = LameStream::Open(dll_, config_, samples, bufferSize);
  if (!stream) return kEncoderRefused;
  file_ = std::move(file);
  stream_ = std::move(stream);
  cbPCMData = static_cast<int32_t>(samples);
  output_.assign(bufferSize, 0);
  fileName_ = dstFilename;
  return kEncoderOK;
}

int32_t EncoderMP3::Encode(const uint8_t* ptr, int32_t bytes) {
  if ((!stream_ && !segmented_) || bytes < 0 || (ptr == nullptr && bytes > 0)) return kEncoderRefused;
  const uint8_t* data = ptr;
  auto size = static_cast<uint32_t>(bytes);
  if (heldByte_ && size > 0) {
    joined_.assign(1, *heldByte_);
    joined_.insert(joined_.end(), ptr, ptr + size);
    heldByte_.reset();
    data = joined_.data();
    size = static_cast<uint32_t>(joined_.size());
  }
  if (size % 2 != 0) heldByte_ = data[--size];
  if (segmented_) {
    const int32_t status = segmented_->Encode(data, size / 2);
    if (status == kEncoderWriteFailed) WriteFailed(fileName_, segmented_->WriteError());
    return status;
  }
  uint32_t count = 0;
  const BE_ERR result = dll_.CallFunc<decltype(beEncodeChunk)>(
      "beEncodeChunk", stream_.get(), size / 2, reinterpret_cast<const int16_t*>(data), output_.data(), &count);
  if (result != BE_ERR_SUCCESSFUL || count > output_.size()) return kEncoderRefused;
  if (count == 0) return kEncoderOK;
  const int32_t written = platform::FileWrite(file_, output_.data(), static_cast<int32_t>(count));
  if (written == static_cast<int32_t>(count)) return kEncoderOK;
  WriteFailed(fileName_);
  return kEncoderWriteFailed;
}

int32_t EncoderMP3::DeInit() {
  if (segmented_) return FinishSegmented();
  if (!stream_) return kEncoderOK;
  int32_t status = kEncoderOK;
  uint32_t count = 0;
  dll_.CallFunc<decltype(beDeinitStream)>("beDeinitStream", stream_.get(), output_.data(), &count);
  if (count > output_.size()) count = 0;
  if (count != 0 &&
      platform::FileWrite(file_, output_.data(), static_cast<int32_t>(count)) != static_cast<int32_t>(count)) {
    WriteFailed(fileName_);
    status = kEncoderWriteFailed;
  }

  stream_.Close();
  // Closed before the library and the tag writers open the file by its name.
  platform::FileClose(file_);

  const std::string fileName = std::move(fileName_);
  fileName_.clear();
  if (!WriteVBRHeader(fileName) && status == kEncoderOK) return kEncoderWriteFailed;
  // Tags that could not be written (a full disk) leave a file without them:
  // not a finished conversion.
  if (!WriteTags(fileName) && status == kEncoderOK) status = kEncoderWriteFailed;
  return status;
}

bool EncoderMP3::CanSegment(int32_t srcSampleRate, uint32_t& frameSamples, uint32_t& chunkValues,
                            uint32_t& paddingPeriod) {
  uint32_t samples = 0;
  uint32_t bufferSize = 0;
  LameStream stream = LameStream::Open(dll_, config_, samples, bufferSize);
  if (!stream) return false;
  // A block of silence and the flush: the frames that follow it tell the
  // output's rate and whether the stream opens with an Info frame. The trial
  // also looks up every export the segments call, before threads share the
  // library bridge.
  std::vector<int16_t> silence(samples, 0);
  std::vector<uint8_t> output(bufferSize);
  std::vector<uint8_t> bytes;
  uint32_t count = 0;
  bool ok = dll_.CallFunc<decltype(beEncodeChunk)>("beEncodeChunk", stream.get(), samples, silence.data(),
                                                   output.data(), &count) == BE_ERR_SUCCESSFUL &&
            count <= output.size();
  if (ok) bytes.assign(output.begin(), output.begin() + count);
  ok = ok && dll_.CallFunc<decltype(beDeinitStream)>("beDeinitStream", stream.get(), output.data(), &count) ==
                 BE_ERR_SUCCESSFUL &&
       count <= output.size();
  if (ok) bytes.insert(bytes.end(), output.begin(), output.begin() + count);
  stream.Close();
  if (!ok) return false;
  const std::optional<MP3Frame> first = ReadMP3Frame(bytes.data(), bytes.size());
  if (!first || first->length > bytes.size() || first->sampleRate != srcSampleRate) return false;
  // The Info frame a stream reserves is its header and zeros; an audio
  // frame carries side information.
  const bool infoFrame = std::all_of(bytes.begin() + 4, bytes.begin() + static_cast<std::ptrdiff_t>(first->length),
                                     [](uint8_t b) { return b == 0; });
  if (!infoFrame) return false;
  frameSamples = first->samples;
  chunkValues = samples;
  // At a constant rate a frame holds samples / 8 * kbit/s * 1000 / rate
  // bytes; where that is not whole, frames are padded by a byte now and then
  // to hold the mean (ISO 11172-3 2.4.3.1), in a pattern that repeats after
  // rate / gcd(remainder, rate) frames. The Info frame carries the rate.
  paddingPeriod = 1;
  if (!VBR()) {
    const uint64_t rate = static_cast<uint64_t>(first->sampleRate);
    const uint64_t remainder = uint64_t{first->samples} / 8 * 1000 * static_cast<uint64_t>(first->kbps) % rate;
    paddingPeriod = static_cast<uint32_t>(rate / std::gcd(remainder, rate));
  }
  return true;
}

int32_t EncoderMP3::FinishSegmented() {
  int32_t status = segmented_->Finish();
  if (status == kEncoderWriteFailed) WriteFailed(fileName_, segmented_->WriteError());
  LameStream headerStream = segmented_->TakeHeaderStream();
  const InfoFrameTally tally = segmented_->Tally();
  const uint64_t sampleFrames = segmented_->SampleFrames();
  segmented_.reset();
  // Closed before the library and the tag writers open the file by its name.
  platform::FileClose(file_);
  const std::string fileName = std::move(fileName_);
  fileName_.clear();
  if (headerStream) {
    // The first segment's stream writes its Info frame, right in what
    // describes the settings; what describes the whole file is put right
    // from the frames as they were written.
    headerStream.Close();
    if (!WriteVBRHeader(fileName) && status == kEncoderOK) return kEncoderWriteFailed;
    if (status == kEncoderOK && !RewriteInfo(fileName, tally, sampleFrames)) {
      if (IEncoder::FailureCause().empty()) WriteFailed(fileName);
      status = kEncoderWriteFailed;
    }
  }
  if (!WriteTags(fileName) && status == kEncoderOK) status = kEncoderWriteFailed;
  return status;
}

bool EncoderMP3::WriteVBRHeader(const std::string& fileName) {
  if (!OutputStillAt(fileName)) return false;
  dll_.CallFunc<decltype(beWriteVBRHeader)>("beWriteVBRHeader", fileName.c_str());
  // A name swapped while the library had it is found out here: the run
  // fails, and its file is not put in the destination's place.
  return OutputStillAt(fileName);
}

bool EncoderMP3::WriteTags(const std::string& fileName) {
  // Only the seven texts a host of the control sees (its Tag_* properties)
  // go into the tags: the other five are kept on the writer and handed back,
  // as the original writer did, but a file that carried them would hold
  // texts its host can neither show nor clear. ID3v1 holds only the seven.
  const id3::ID3TagInfo& info = Texts();
  std::optional<platform::FileIdentity> sameAs;
  if (Expected()) sameAs = Expected()->file;
  errno = 0;
  bool ok = id3::WriteID3v1Tag(fileName, info, true, sameAs);
  if (!ok) WriteFailed(fileName);
  errno = 0;
  if (!id3::WriteID3v2Tag(fileName, info, sameAs, id3::WrittenTexts::TagProperties)) {
    if (ok) WriteFailed(fileName);
    ok = false;
  }
  return ok;
}

}  // namespace ortavo::encoders
