#include "sources/StreamMP3.h"

#include <algorithm>
#include <limits>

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
constexpr int64_t kMaxFreeFormatFrame = StreamMP3::kMaxFreeFormatFrame;
// Bytes each block holds beyond its offsets: the last offset's header and
// everything up to the furthest next header that can confirm it (fixed-rate
// frames are all shorter than a free-format frame may be).
constexpr std::size_t kLookahead = static_cast<std::size_t>(kMaxFreeFormatFrame) + kFrameHeaderSize - 1;
// Byte 2 without its padding bit: the fields every frame of a free-format
// stream shares.
constexpr uint8_t kByte2WithoutPadding = 0xFD;

// The bytes of one scan block: `size` bytes read from the file, of which the
// first ones are the offsets under test and the rest the lookahead.
struct ScanView {
  const uint8_t* data;
  std::size_t size;
  MP3FrameHeader HeaderAt(std::size_t at) const { return ParseHeader(data, size, at); }
};

// The first offset in [from, last] that `match(view, i)` accepts, -1 when
// none does. Each block carries kLookahead bytes beyond its offsets, so that
// a header across a block boundary, and the next frame that confirms one,
// are still seen whole; bytes past the end of the file are simply absent.
template <typename Match>
int64_t ScanFile(FileRecord& file, int64_t from, int64_t last, Match match) {
  const int64_t length = platform::FileLength(file);
  if (length < static_cast<int64_t>(kFrameHeaderSize)) return -1;
  from = std::max<int64_t>(from, 0);
  last = std::min<int64_t>(last, length - static_cast<int64_t>(kFrameHeaderSize));
  if (from > last) return -1;

  // No larger than the file past `from`: a short file's scans need not clear
  // a full block each.
  std::vector<uint8_t> block(static_cast<std::size_t>(
      std::min<int64_t>(kScanBlock + static_cast<int64_t>(kLookahead), length - from)));
  for (int64_t base = from; base <= last; base += kScanBlock) {
    if (platform::FileSeek(file, base, platform::FILE_BEGIN) != base) return -1;
    const int32_t got = platform::FileRead(file, block.data(), static_cast<int32_t>(block.size()));
    if (got < static_cast<int32_t>(kFrameHeaderSize)) return -1;
    const ScanView view{block.data(), static_cast<std::size_t>(got)};
    const auto offsets = static_cast<std::size_t>(
        std::min({static_cast<int64_t>(view.size - kFrameHeaderSize) + 1, last - base + 1, kScanBlock}));
    for (std::size_t i = 0; i < offsets; ++i) {
      if (block[i] != 0xFF) continue;  // every header starts with the sync byte
      if (match(view, i)) return base + static_cast<int64_t>(i);
    }
  }
  return -1;
}

// Whether `h` is a valid header of the same free-format stream as `first`.
// The channel mode may change from frame to frame (stereo, then joint stereo
// with any mode extension), so only mono or not must stay.
bool SameFreeFormatStream(const MP3FrameHeader& first, const MP3FrameHeader& h) {
  return IsValidHeader(h) && h.Bytes[1] == first.Bytes[1] &&
         (h.Bytes[2] & kByte2WithoutPadding) == (first.Bytes[2] & kByte2WithoutPadding) &&
         (h.ChannelMode == kChannelModeSingle) == (first.ChannelMode == kChannelModeSingle);
}

// A free-format frame states no bit rate, so its length is the distance to the
// next header of the same stream. 0 when no such header follows closely, or
// when one follows closer than any real frame can be (a repeated pattern).
int32_t MeasureFreeFormatFrame(FileRecord& file, int64_t first, const MP3FrameHeader& header) {
  const auto sameStream = [&](const ScanView& view, std::size_t i) {
    return SameFreeFormatStream(header, view.HeaderAt(i));
  };
  const int64_t next = ScanFile(file, first + static_cast<int64_t>(kFrameHeaderSize),
                                first + kMaxFreeFormatFrame, sameStream);
  if (next < 0 || next - first < formats::MinFreeFormatFrameLength(header)) return 0;
  return static_cast<int32_t>(next - first);
}

// A valid header at `at` whose frame is followed by the header of a frame of
// the same stream: the same version, layer and sample rate where its length
// says the next frame starts, or for a free-format frame a header of the same
// stream within reach. Four bytes that merely look like a header (junk, tag
// data, a damaged frame) are rarely followed by a second one in the right place.
bool IsConfirmedHeader(const ScanView& view, std::size_t at) {
  const MP3FrameHeader h = view.HeaderAt(at);
  if (!IsValidHeader(h)) return false;
  const auto length = static_cast<std::size_t>(FrameLength(h));
  if (length > 0) {
    const MP3FrameHeader next = view.HeaderAt(at + length);
    return IsValidHeader(next) && next.Version == h.Version && next.Layer == h.Layer &&
           next.SampleRateIndex == h.SampleRateIndex;
  }
  // The nearest header of the stream ends the frame; nearer than the shortest
  // frame the format allows, it is a pattern repeated in junk.
  const std::size_t reach = std::min(view.size, at + kLookahead + 1);
  for (std::size_t j = at + kFrameHeaderSize; j + kFrameHeaderSize <= reach; ++j) {
    if (view.data[j] == 0xFF && SameFreeFormatStream(h, view.HeaderAt(j))) {
      return j - at >= static_cast<std::size_t>(formats::MinFreeFormatFrameLength(h));
    }
  }
  return false;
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
  return platform::FileSeek(file, offset, platform::FILE_BEGIN) == offset &&
         platform::FileRead(file, mark, 3) == 3 && mark[0] == 'I' && mark[1] == 'D' && mark[2] == '3';
}

}  // namespace

int64_t StreamMP3::ScanEnd(int64_t start) {
  // The window is 64 KiB behind the scan start, so that a leading tag of any
  // size (embedded cover art runs to hundreds of KiB) leaves the same search
  // behind it; counted from the start of the file only, a tag ending past
  // 64 KiB would make a good file unreadable.
  return std::max<int64_t>(kScanLimit, std::max<int64_t>(start, 0) + kScanLimit);
}

int32_t StreamMP3::FindFirstFrame(FileRecord& file, int64_t start) {
  // Bounded whatever the file holds, so it needs no look at a stop: at most
  // kScanLimit + 1 offsets, each a header test and for free format a look
  // ahead that ends at the first header of its stream, so one look per
  // stream (byte 1, rate and mono or not: 216 kinds) in any kLookahead
  // bytes, some 15 million byte tests at the very worst (milliseconds).
  int64_t found = ScanFile(file, start, ScanEnd(start), IsConfirmedHeader);
  // No confirmed frame in the window: a file of one frame, a first frame whose
  // successor lies past the end or is damaged. The first valid header is then
  // the best guess there is.
  if (found < 0) {
    const auto valid = [](const ScanView& view, std::size_t i) { return IsValidHeader(view.HeaderAt(i)); };
    found = ScanFile(file, start, ScanEnd(start), valid);
  }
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
  const int32_t firstFrame = FindFirstFrame(File_, start);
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

  int32_t frameLength = FrameLength(header);
  if (frameLength == 0) frameLength = MeasureFreeFormatFrame(File_, firstFrame, header);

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
