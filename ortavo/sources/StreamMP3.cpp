#include "sources/StreamMP3.h"

#include <algorithm>
#include <limits>

#include "formats/MpegFrameSync.h"
#include "formats/TagSpan.h"
#include "id3/modID3Tags.h"
#include "platform/RoundToInt32.h"
#include "sources/SourceTagFields.h"

namespace ortavo::sources {

namespace {

using platform::FileRecord;
using platform::RoundToInt32;

// The scan reads this many offsets' worth of bytes per read call; 64 KiB of
// junk takes four reads instead of 65,537.
constexpr int64_t kScanBlock = 16 * 1024;
// Bytes the frame sync needs past a frame's first byte to judge it: the
// frame (a free-format one is measured by finding the next header), the
// header that vouches for it, and for a new stream the second frame's.
constexpr int64_t kSyncLookahead = 2 * static_cast<int64_t>(formats::MpegFrameSync::kMaxFreeFrameBytes + 4) + 4;

// The first offset in [from, last] whose four bytes are a valid header, -1
// when none is. Each block carries three bytes beyond its offsets, so that a
// header across a block boundary is still seen whole.
int64_t FirstValidHeader(FileRecord& file, int64_t from, int64_t last) {
  const int64_t length = platform::FileLength(file);
  if (length < static_cast<int64_t>(kFrameHeaderSize)) return -1;
  from = std::max<int64_t>(from, 0);
  last = std::min<int64_t>(last, length - static_cast<int64_t>(kFrameHeaderSize));
  if (from > last) return -1;
  std::vector<uint8_t> block(static_cast<std::size_t>(
      std::min<int64_t>(kScanBlock + static_cast<int64_t>(kFrameHeaderSize) - 1, length - from)));
  for (int64_t base = from; base <= last; base += kScanBlock) {
    const int64_t got = platform::FileReadAt(file, base, block.data(), static_cast<int64_t>(block.size()));
    if (got < static_cast<int64_t>(kFrameHeaderSize)) return -1;
    const auto offsets = static_cast<std::size_t>(
        std::min({got - static_cast<int64_t>(kFrameHeaderSize) + 1, last - base + 1, kScanBlock}));
    for (std::size_t i = 0; i < offsets; ++i) {
      if (block[i] != 0xFF) continue;  // every header starts with the sync byte
      if (IsValidHeader(ParseHeader(block.data(), static_cast<std::size_t>(got), i))) return base + static_cast<int64_t>(i);
    }
  }
  return -1;
}

platform::MPEGLAYER3WAVEFORMAT BuildFormat(const MP3FrameHeader& header) {
  platform::MPEGLAYER3WAVEFORMAT f;
  f.wfx.wFormatTag = platform::WAVE_FORMAT_MPEGLAYER3;
  f.wfx.nChannels = static_cast<uint16_t>(ChannelCount(header));
  f.wfx.nSamplesPerSec = static_cast<uint32_t>(FrameSampleRate(header));
  // A nominal 128 kbit/s with a binary kilo, as the original control wrote
  // it, not the file's rate: the decoder only needs some rate here, and hosts
  // that read the record see the same 16,384 as ever. Bitrate reports the
  // real rate from the frame header.
  f.wfx.nAvgBytesPerSec = 128 * 1024 / 8;
  f.wfx.nBlockAlign = 1;
  f.wfx.wBitsPerSample = 0;
  f.wfx.cbSize = platform::kMpegLayer3WaveFormatSize - platform::kWaveFormatExSize;
  f.wID = 1;       // MPEGLAYER3_ID_MPEG
  f.fdwFlags = 2;  // MPEGLAYER3_FLAG_PADDING_OFF
  f.nBlockSize = 522;
  f.nFramesPerBlock = 1;
  f.nCodecDelay = 1393;
  return f;
}

// Whether an ID3v2 header ("ID3") begins at `offset`.
bool StartsWithTag(FileRecord& file, int64_t offset) {
  uint8_t mark[3] = {};
  return platform::FileSeek(file, offset, platform::FILE_BEGIN) == offset && platform::FileRead(file, mark, 3) == 3 &&
         formats::TagMarkAt(platform::ByteReader(mark, sizeof(mark))) == formats::TagKind::ID3v2;
}

}  // namespace

int64_t StreamMP3::ScanEnd(int64_t start) {
  // The window is 64 KiB behind the scan start, so that a leading tag of any
  // size (embedded cover art runs to hundreds of KiB) leaves the same search
  // behind it; counted from the start of the file only, a tag ending past
  // 64 KiB would make a good file unreadable.
  return std::max<int64_t>(kScanLimit, std::max<int64_t>(start, 0) + kScanLimit);
}

int32_t StreamMP3::FindFirstFrame(FileRecord& file, int64_t start, int32_t* frameBytes) {
  if (frameBytes) *frameBytes = 0;
  start = std::max<int64_t>(start, 0);
  const int64_t length = platform::FileLength(file);
  const int64_t last = ScanEnd(start);
  // Bounded whatever the file holds, so it needs no look at a stop: the
  // window and the sync's lookahead past it, some 71 KiB, judged in one
  // linear pass (formats::MpegFrameSync::Next).
  int64_t found = -1;
  if (length > start) {
    std::vector<uint8_t> window(static_cast<std::size_t>(std::min(length - start, last - start + 1 + kSyncLookahead)));
    const int64_t got = platform::FileReadAt(file, start, window.data(), static_cast<int64_t>(window.size()));
    formats::MpegFrameSync sync;
    if (got > 0) sync.Push(window.data(), static_cast<std::size_t>(got));
    if (got >= 0 && start + got >= length) sync.Finish();
    formats::MpegFrameSync::Frame frame;
    if (sync.Next(frame) && static_cast<int64_t>(frame.offset) <= last - start) {
      found = start + static_cast<int64_t>(frame.offset);
      if (frameBytes) *frameBytes = static_cast<int32_t>(frame.bytes);
    }
  }
  // No frame the sync takes in the window: a first frame whose successor is
  // damaged, a file of junk around one header. The first valid header is then
  // the best guess there is; the decoder passes over what is not a frame.
  if (found < 0) found = FirstValidHeader(file, start, last);
  // Offsets are the design's signed 32-bit numbers.
  return found > std::numeric_limits<int32_t>::max() ? -1 : static_cast<int32_t>(found);
}

id3::ID3TagInfo StreamMP3::ReadTags(FileRecord& file) {
  Tags_.ClearTags();
  id3::ID3TagInfo info;
  const bool v2 = id3::ReadID3v2Tag(file, info);
  TagFrames_ = info.Frames;
  // Where the ID3v2 reading left the tag's place, before ID3v1 adds texts.
  const id3::ID3TagInfo place = info;
  if (!v2 && !id3::ReadID3v1Tag(file, info)) return place;
  for (const SourceTagField& tag : kSourceTagFields) Tags_.AddTag(tag.name, info.*tag.field);
  return place;
}

int32_t StreamMP3::OpenSource(const std::string& Source) {
  // The previous file is closed even when the new one is missing: a failed
  // open must not leave the source reading the old file.
  CloseSource();
  // One open serves as the existence test, the tag reading and the frame
  // scan: a file that does not open as an input file is missing to
  // FileExists too, and its tag list stays as it was.
  File_ = platform::FileOpen(Source, platform::GENERIC_READ, platform::FILE_SHARE_READ,
                             platform::OPEN_EXISTING);
  if (!File_.IsOpen()) return kSourceNotOpen;
  // The tag list's ID3v2 reading also gives the tag's place: reading the tag
  // a second time (it may hold megabytes of cover art) would tell nothing new.
  const id3::ID3TagInfo tag = ReadTags(File_);

  // TagSize leaves out the tag's 10-byte header, so the scan starts inside the
  // tag's last bytes; a tag that does not start within the scanned range gives
  // no hint and the scan starts at the beginning. A tag found only by its
  // footer at the end of the file leaves TagOffset at 0 but sets TagSize: its
  // size says nothing about where the audio begins, and skipping that many
  // bytes from the start would cut off audio or land on a false sync.
  const bool tagAtOffset = StartsWithTag(File_, tag.TagOffset);
  const int64_t start = tagAtOffset && tag.TagOffset < kScanLimit && tag.TagSize > 1
                            ? static_cast<int64_t>(tag.TagOffset) + tag.TagSize
                            : 0;
  int32_t frameLength = 0;
  const int32_t firstFrame = FindFirstFrame(File_, start, &frameLength);
  std::array<uint8_t, kFrameHeaderSize> bytes{};
  const bool headerRead =
      firstFrame >= 0 && platform::FileSeek(File_, firstFrame, platform::FILE_BEGIN) == firstFrame &&
      platform::FileRead(File_, bytes.data(), static_cast<int32_t>(bytes.size())) ==
          static_cast<int32_t>(bytes.size());
  const MP3FrameHeader header = ParseHeader(bytes.data(), bytes.size(), 0);
  if (!headerRead || !IsValidHeader(header)) {
    CloseSource();
    return kSourceNotOpen;
  }

  if (frameLength == 0) frameLength = FrameLength(header);

  // Bytes of the frame past the end of the file stay zero.
  std::vector<uint8_t> frame(static_cast<std::size_t>(frameLength), 0);
  platform::FileSeek(File_, firstFrame, platform::FILE_BEGIN);
  platform::FileRead(File_, frame.data(), frameLength);

  FirstFrame_ = firstFrame;
  Header_ = header;
  FrameLength_ = frameLength;
  Xing_ = ReadXingHeader(frame.data(), frame.size());
  Format_ = BuildFormat(header);
  platform::WriteMpegLayer3Format(Format_, FormatBytes_.data());
  Buffer_.Reset();
  Buffer_.Seek(FirstFrame_);
  Length_ = platform::FileLength(File_);
  LengthAskedAt_ = -1;
  return kSourceOK;
}

int32_t StreamMP3::CloseSource() {
  platform::FileClose(File_);
  Buffer_.Reset();
  Length_ = 0;
  LengthAskedAt_ = -1;
  return kSourceOK;
}

int32_t StreamMP3::Read(uint8_t* pBuffer, int32_t cBytes, int32_t& cBytesRead) {
  cBytesRead = 0;
  if (!File_.IsOpen()) return kSourceNotOpen;
  // The end is where the file yields no more bytes; a request for none asks
  // the file's size instead.
  if (cBytes <= 0) return Buffer_.Tell() >= Length() ? kSourceEndOfData : kSourceOK;
  const int32_t got = Buffer_.Read(File_, pBuffer, cBytes);
  // A failed read ends the data rather than handing a negative count on.
  if (got <= 0) return kSourceEndOfData;
  cBytesRead = got;
  return kSourceOK;
}

int32_t StreamMP3::SeekTo(int32_t value, int32_t mode) {
  if (!File_.IsOpen()) return kSourceOK;
  int16_t q = 0;
  if (mode == 0) {
    if (value < 0 || value > 100) return kSourceOutOfRange;
    q = static_cast<int16_t>(value);
  } else if (mode == 1) {
    const double seconds = Duration() / 1000.0;
    if (value < 0 || value > seconds) return kSourceOutOfRange;
    // With no known duration only the start can be asked for (value 0 here).
    q = seconds > 0 ? static_cast<int16_t>(RoundToInt32(value / seconds * 100)) : 0;
  }

  const double length = static_cast<double>(std::max<int64_t>(Length(), 0));
  double x = 0;
  if (Xing_.Flags & kXingTOC && q > 0) {
    // The table has entries for 0..99 percent only; 100 percent is the end.
    // 0 percent is the first frame whatever the table's first entry says: a
    // table that does not start at 0 would skip the opening audio (a run that
    // rewinds the source it has open asks for 0).
    x = q >= static_cast<int16_t>(kXingTOCSize) ? length : Xing_.TOC[q] * length / 255;
  } else {
    x = q * length / 100;
  }
  // The audio starts at the first frame: a target inside a leading tag (or
  // at 0) would hand tag bytes to the decoder.
  const int64_t target = std::max<int64_t>(RoundToInt32(x), FirstFrame_);
  Buffer_.Seek(target);
  return kSourceOK;
}

bool StreamMP3::EndOfStream() {
  // A closed source has no data left to give.
  return !File_.IsOpen() || Buffer_.Tell() >= Length();
}

int64_t StreamMP3::Length() {
  // Asked once per place at or past the end: a host asking every figure
  // there would otherwise cost a system call each.
  const int64_t at = Buffer_.Tell();
  if (at >= Length_ && at != LengthAskedAt_) {
    Length_ = platform::FileLength(File_);
    LengthAskedAt_ = at;
  }
  return Length_;
}

int32_t StreamMP3::samplerate() const { return FrameSampleRate(Header_); }

int16_t StreamMP3::channels() const { return ChannelCount(Header_); }

double StreamMP3::EffectiveBitrate() const {
  const int32_t kbps = FrameBitrate(Header_);
  if (kbps > 0) return kbps * 1000.0;
  const int32_t samples = SamplesPerFrame(Header_);
  if (FrameLength_ <= 0 || samples <= 0) return 0;
  return FrameLength_ * 8.0 * FrameSampleRate(Header_) / samples;
}

int32_t StreamMP3::Bitrate() const { return RoundToInt32(EffectiveBitrate()); }

int64_t StreamMP3::AudioBytes() {
  if (!File_.IsOpen()) return 0;
  if (Xing_.Bytes > 0) return Xing_.Bytes;
  // One more than the bytes from the first frame on: the bit rate, duration
  // and seek positions hosts already rely on are computed from this count.
  return Length() - FirstFrame_ + 1;
}

int64_t StreamMP3::FrameCount() {
  if (Xing_.Frames > 0) return Xing_.Frames;
  return FrameLength_ > 0 ? AudioBytes() / FrameLength_ : 0;
}

int64_t StreamMP3::FilePointer() { return File_.IsOpen() ? Buffer_.Tell() : -1; }

int32_t StreamMP3::Duration() {
  const int32_t rate = FrameSampleRate(Header_);
  if (Xing_.Found) {
    if (rate <= 0) return 0;
    return RoundToInt32(static_cast<double>(FrameCount()) * SamplesPerFrame(Header_) / rate * 1000);
  }
  const double bitrate = EffectiveBitrate();
  if (bitrate <= 0) return 0;
  return RoundToInt32(static_cast<double>(AudioBytes()) / bitrate * 8 * 1000);
}

int32_t StreamMP3::position() {
  if (!File_.IsOpen()) return 0;
  const double p = static_cast<double>(Buffer_.Tell());
  const int32_t rate = FrameSampleRate(Header_);
  const int32_t samples = SamplesPerFrame(Header_);
  if (rate <= 0) return 0;

  if (Xing_.Flags & kXingTOC) {
    const int64_t audio = AudioBytes();
    if (audio <= 0) return 0;
    const double d = p / static_cast<double>(audio) * 255;
    // TOC[i] is where i percent of the play time begins, so a pointer between
    // TOC[i-1] and TOC[i] lies between i-1 and i percent, and one beyond the
    // last entry between 99 and 100 (the end of the file stands for 255).
    // Reading it as i to i+1 percent, or as 0 past the table, would report
    // one percent too much everywhere and drop to nothing near the end.
    double percent = 100;
    for (std::size_t i = 0; i < kXingTOCSize; ++i) {
      const double entry = Xing_.TOC[i];
      if (entry <= d) continue;
      const double previous = i == 0 ? 0 : Xing_.TOC[i - 1];
      percent = i == 0 ? 0 : static_cast<double>(i - 1) + (d - previous) / (entry - previous);
      break;
    }
    if (percent == 100) {
      const double last = Xing_.TOC[kXingTOCSize - 1];
      percent = last < 255 ? std::min(100.0, 99 + (d - last) / (255 - last)) : 100;
    }
    return RoundToInt32(static_cast<double>(FrameCount()) * percent / 100 * samples / rate * 1000);
  }
  // A free-format frame whose length could not be measured gives no estimate.
  if (FrameLength_ <= 0) return 0;
  // Two seconds less than the play time of the bytes before the file pointer,
  // as the original control estimated it; hosts' progress displays are tuned
  // to it, so it stays, negative near the start of the file (the control
  // bounds the percentage only above).
  return RoundToInt32(p / FrameLength_ * samples / rate * 1000 - 2000);
}

}  // namespace ortavo::sources
