#include "sources/StreamMP3.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ByteBuilders.h"
#include "TestSupport.h"
#include "formats/MpegFrameSync.h"

namespace ortavo::sources {
namespace {

using test::Bytes;
using test::Concat;
using test::ID3v2TextFrame;
using test::TempDir;

// MPEG-1 Layer III, 128 kbit/s, 44,100 Hz, joint stereo: 417-byte frames.
const Bytes kCbr128 = {0xFF, 0xFB, 0x90, 0x64};
constexpr std::size_t kCbr128Length = 417;
// The same stream in free format (bit-rate index 0).
const Bytes kFreeFormat = {0xFF, 0xFB, 0x00, 0x64};
// Where a "Xing" header sits in an MPEG-1 stereo frame: behind the header
// and 32 bytes of side information.
constexpr std::size_t kXingOffset = 4 + 32;

Bytes Frames(const Bytes& header, std::size_t frameLength, int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Bytes frame(frameLength, 0);
    std::copy(header.begin(), header.end(), frame.begin());
    frame[frameLength / 2] = static_cast<uint8_t>(i);  // tell frames apart
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// An ID3v2.3 tag at offset 0 whose size field is `sizeField`, holding
// `frames` and zero padding.
Bytes Id3v2Tag(uint32_t sizeField, const Bytes& frames = {}) {
  Bytes body(sizeField, 0);
  std::copy_n(frames.begin(), std::min<std::size_t>(frames.size(), sizeField), body.begin());
  return Concat({test::ID3v2Header(3, 0, sizeField), body});
}

Bytes Id3v1Tag(const std::string& title, const std::string& artist) {
  Bytes tag(128, 0);
  std::copy_n("TAG", 3, tag.begin());
  std::copy(title.begin(), title.end(), tag.begin() + 3);
  std::copy(artist.begin(), artist.end(), tag.begin() + 33);
  tag[127] = 13;  // Pop
  return tag;
}

// A first frame carrying a "Xing" header with the given flags and fields.
Bytes XingFrame(uint32_t flags, uint32_t frames, uint32_t bytes, const Bytes& toc) {
  Bytes frame(kCbr128Length, 0);
  std::copy(kCbr128.begin(), kCbr128.end(), frame.begin());
  Bytes fields = {'X', 'i', 'n', 'g'};
  auto put32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) fields.push_back(static_cast<uint8_t>(v >> s));
  };
  put32(flags);
  if (flags & 1) put32(frames);
  if (flags & 2) put32(bytes);
  if (flags & 4) fields.insert(fields.end(), toc.begin(), toc.end());
  std::copy(fields.begin(), fields.end(), frame.begin() + kXingOffset);
  return frame;
}

// An open source on a file of `bytes` in a fresh folder.
struct Opened {
  TempDir dir;
  StreamMP3 source;
  int32_t status = -1;
  std::string path;

  explicit Opened(const Bytes& bytes, const std::string& name = "a.mp3") {
    path = dir.File(name);
    test::WriteFileBytes(path, bytes);
    status = source.OpenSource(path);
  }
};

// Everything Read hands out until it stops, in pieces of `piece` bytes.
Bytes ReadAll(StreamMP3& s, int32_t piece, int32_t& lastStatus) {
  Bytes out;
  Bytes buf(static_cast<std::size_t>(piece));
  for (int guard = 0; guard < 1000000; ++guard) {
    int32_t got = -1;
    lastStatus = s.Read(buf.data(), piece, got);
    out.insert(out.end(), buf.begin(), buf.begin() + std::max(got, 0));
    if (lastStatus != kSourceOK) break;
  }
  return out;
}

TEST(StreamMP3, NewSourceIsClosedWithEmptyTags) {
  StreamMP3 s;
  uint8_t buf[8];
  int32_t got = -1;
  EXPECT_EQ(s.Read(buf, 8, got), kSourceNotOpen);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(s.Tags().TagCount(), 0);
  EXPECT_EQ(s.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(s.CloseSource(), kSourceOK);
  EXPECT_EQ(s.CloseSource(), kSourceOK);
  EXPECT_EQ(s.position(), 0);
  EXPECT_EQ(s.Duration(), 0);
  EXPECT_EQ(s.Extensions(), std::vector<std::string>{"mp3"});
  EXPECT_TRUE(s.Seekable());
  EXPECT_TRUE(s.Force16Bit());
  EXPECT_EQ(&s.Info(), static_cast<ISoundInfo*>(&s));
  EXPECT_EQ(s.WFXSize(), 30u);
}

TEST(StreamMP3, FileWithoutTagsStartsAtOffsetZeroAndDescribesItsFormat) {
  Opened o(Frames(kCbr128, kCbr128Length, 10));
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_EQ(o.source.FirstFrame(), 0);
  EXPECT_EQ(o.source.FilePointer(), 0);
  EXPECT_EQ(o.source.Tags().TagCount(), 0);
  EXPECT_FALSE(o.source.Xing().Found);
  EXPECT_EQ(o.source.samplerate(), 44100);
  EXPECT_EQ(o.source.channels(), 2);
  EXPECT_EQ(o.source.bitspersample(), 16);
  EXPECT_EQ(o.source.Bitrate(), 128000);

  // MPEGLAYER3WAVEFORMAT, little-endian, field by field.
  const Bytes expected = {
      0x55, 0x00,              // wFormatTag WAVE_FORMAT_MPEGLAYER3
      0x02, 0x00,              // nChannels
      0x44, 0xAC, 0x00, 0x00,  // nSamplesPerSec 44,100
      0x00, 0x40, 0x00, 0x00,  // nAvgBytesPerSec 16,384
      0x01, 0x00,              // nBlockAlign
      0x00, 0x00,              // wBitsPerSample
      0x0C, 0x00,              // cbSize 12
      0x01, 0x00,              // wID MPEGLAYER3_ID_MPEG
      0x02, 0x00, 0x00, 0x00,  // fdwFlags PADDING_OFF
      0x0A, 0x02,              // nBlockSize 522
      0x01, 0x00,              // nFramesPerBlock
      0x71, 0x05,              // nCodecDelay 1393
  };
  ASSERT_EQ(o.source.WFXSize(), expected.size());
  EXPECT_EQ(Bytes(o.source.WFXPointer(), o.source.WFXPointer() + o.source.WFXSize()), expected);
}

TEST(StreamMP3, MonoLowRateFormatCarriesChannelsAndRate) {
  // MPEG-2.5 Layer III, 8 kbit/s, 8,000 Hz, single channel: 72-byte frames.
  Opened o(Frames({0xFF, 0xE3, 0x18, 0xC0}, 72, 10));
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_EQ(o.source.channels(), 1);
  EXPECT_EQ(o.source.samplerate(), 8000);
  EXPECT_EQ(o.source.Format().wfx.nChannels, 1);
  EXPECT_EQ(o.source.Format().wfx.nSamplesPerSec, 8000u);
  EXPECT_EQ(o.source.Bitrate(), 8000);
  // 721 bytes / 8,000 bit/s = 721 ms.
  EXPECT_EQ(o.source.Duration(), 721);
}

TEST(StreamMP3, ScanStartsTenBytesBeforeTheEndOfALeadingTag) {
  // A 4,096-byte tag (size field 4,086) and the first frame at 4,096. A
  // header planted before 4,086 lies in the tag and is skipped; one in the
  // tag's last ten bytes is inside the scanned range. Each planted header has
  // its confirming twin one frame length on, so only the range decides.
  const struct {
    std::size_t planted;
    int32_t firstFrame;
  } cases[] = {{0, 4096}, {4000, 4096}, {4085, 4096}, {4086, 4086}, {4090, 4090}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.planted);
    Bytes file = Concat({Id3v2Tag(4086), Frames(kCbr128, kCbr128Length, 5)});
    if (c.planted) {
      std::copy(kCbr128.begin(), kCbr128.end(), file.begin() + c.planted);
      std::copy(kCbr128.begin(), kCbr128.end(), file.begin() + c.planted + kCbr128Length);
    }
    Opened o(file);
    ASSERT_EQ(o.status, kSourceOK);
    EXPECT_EQ(o.source.FirstFrame(), c.firstFrame);
    EXPECT_EQ(o.source.FilePointer(), c.firstFrame);
  }
}

TEST(StreamMP3, FilesWithoutAFrameInReachDoNotOpen) {
  const struct {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"text", Bytes(std::begin("This is a text file, not audio.\n"), std::end("This is a text file, not audio.\n"))},
      {"empty", {}},
      {"header cut short by the end", {0x00, 0xFF, 0xFB, 0x90}},
      {"frame just past the scan", Concat({Bytes(65537, 0), Frames(kCbr128, kCbr128Length, 2)})},
      {"frame just past the scan behind a tag",
       Concat({Id3v2Tag(1000), Bytes(65537, 0), Frames(kCbr128, kCbr128Length, 2)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o(c.bytes);
    EXPECT_EQ(o.status, kSourceNotOpen);
    uint8_t buf[4];
    int32_t got = -1;
    EXPECT_EQ(o.source.Read(buf, 4, got), kSourceNotOpen);
  }
  Opened atLimit(Concat({Bytes(65536, 0), Frames(kCbr128, kCbr128Length, 2)}));
  ASSERT_EQ(atLimit.status, kSourceOK);
  EXPECT_EQ(atLimit.source.FirstFrame(), 65536);
  // Behind a tag the window starts at the tag's end (10 bytes before it).
  Opened behindTag(Concat({Id3v2Tag(1000), Bytes(65526, 0), Frames(kCbr128, kCbr128Length, 2)}));
  ASSERT_EQ(behindTag.status, kSourceOK);
  EXPECT_EQ(behindTag.source.FirstFrame(), 1010 + 65526);

  StreamMP3 s;
  EXPECT_EQ(s.OpenSource("/nonexistent/x.mp3"), kSourceNotOpen);
}

TEST(StreamMP3, AFailedOpenClosesThePreviousFileAndKeepsItsDescription) {
  TempDir dir;
  test::WriteFileBytes(dir.File("good.mp3"), Frames({0xFF, 0xE3, 0x18, 0xC0}, 72, 10));
  test::WriteFileText(dir.File("bad.mp3"), "no audio here");
  StreamMP3 s;
  ASSERT_EQ(s.OpenSource(dir.File("good.mp3")), kSourceOK);
  EXPECT_EQ(s.OpenSource(dir.File("bad.mp3")), kSourceNotOpen);
  uint8_t buf[4];
  int32_t got = -1;
  EXPECT_EQ(s.Read(buf, 4, got), kSourceNotOpen);
  EXPECT_EQ(s.samplerate(), 8000);
  EXPECT_EQ(s.channels(), 1);
  EXPECT_EQ(s.Format().wfx.nSamplesPerSec, 8000u);
  EXPECT_EQ(s.OpenSource(dir.File("missing.mp3")), kSourceNotOpen);
  // The same instance opens the next file.
  ASSERT_EQ(s.OpenSource(dir.File("good.mp3")), kSourceOK);
}

TEST(StreamMP3, JunkBeforeTheFirstFrameIsSkipped) {
  const std::string junk(1000, 'j');
  Opened o(Concat({Bytes(junk.begin(), junk.end()), Frames(kCbr128, kCbr128Length, 3)}));
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_EQ(o.source.FirstFrame(), 1000);
  int32_t status = -1;
  const Bytes audio = ReadAll(o.source, 100, status);
  EXPECT_EQ(audio, Frames(kCbr128, kCbr128Length, 3));
}

// Four bytes that pass as a header but have no header of the same stream
// where their frame would end are passed over for the first frame that has
// one; with no such frame in the window the first valid header is taken.
TEST(StreamMP3, OnlyAHeaderFollowedByItsNextFrameIsTakenWhenThereIsOne) {
  // MPEG-2 Layer III, 80 kbit/s, 24,000 Hz, joint stereo: a 240-byte frame.
  const Bytes mpeg2At24k = {0xFF, 0xF3, 0x94, 0x44};
  // MPEG-1 Layer III, 128 kbit/s, 32,000 Hz: a 576-byte frame.
  const Bytes mpeg1At32k = {0xFF, 0xFB, 0x98, 0x44};
  // MPEG-2 16,000 Hz free format, single channel.
  const Bytes freeAt16k = {0xFF, 0xF3, 0x08, 0xC4};
  const Bytes audio = Frames(kCbr128, kCbr128Length, 4);
  Bytes secondTag = Id3v2Tag(300, Concat({ID3v2TextFrame("TIT2", "x"), Bytes(20, 1), mpeg1At32k}));
  Bytes damaged = audio;
  std::copy(freeAt16k.begin(), freeAt16k.end(), damaged.begin());
  Bytes damagedTwice = audio;
  std::copy(mpeg1At32k.begin(), mpeg1At32k.end(), damagedTwice.begin());
  std::copy(mpeg2At24k.begin(), mpeg2At24k.end(), damagedTwice.begin() + kCbr128Length);
  const struct {
    const char* what;
    Bytes bytes;
    int32_t firstFrame;
    int32_t rate;
  } cases[] = {
      {"junk holding a sync of another rate", Concat({Bytes(100, 'j'), mpeg2At24k, Bytes(496, 'j'), audio}), 600,
       44100},
      {"zeros holding a sync of the same stream", Concat({Bytes(40, 0), kCbr128, Bytes(436, 0), audio}), 480, 44100},
      {"a second ID3v2 tag holding a sync", Concat({Id3v2Tag(200), secondTag, audio}), 210 + 310, 44100},
      {"a damaged first frame", damaged, 417, 44100},
      {"two damaged frames", damagedTwice, 2 * 417, 44100},
      {"a header whose next frame lies just past the window",
       Concat({Bytes(65536 - 417 + 1, 0), Frames(kCbr128, kCbr128Length, 2)}), 65536 - 417 + 1, 44100},
      // Nothing confirmed: the first valid header, as a file of one frame needs.
      {"one frame behind a false sync", Concat({Bytes(10, 0), mpeg2At24k, Bytes(300, 0), kCbr128, Bytes(400, 0)}), 10,
       24000},
      {"a file cut short after its first frame", Concat({kCbr128, Bytes(500, 0)}), 0, 44100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened o(c.bytes);
    ASSERT_EQ(o.status, kSourceOK);
    EXPECT_EQ(o.source.FirstFrame(), c.firstFrame);
    EXPECT_EQ(o.source.samplerate(), c.rate);
    EXPECT_EQ(o.source.FilePointer(), c.firstFrame);
  }
}

// A tag found only by its footer, at the end of the file, says nothing about
// where the audio starts: the scan begins at 0, not at its size.
TEST(StreamMP3, TagAppendedAtTheEndDoesNotMoveTheScan) {
  StreamMP3 s;
  ASSERT_EQ(s.OpenSource(test::DataPath("id3/handmade_v24_footer_before_v1.mp3")), kSourceOK);
  EXPECT_EQ(s.FirstFrame(), 0);
  std::map<std::string, std::string> tags;
  for (const auto& tag : s.Tags()) tags[tag.TagName()] = tag.TagValue();
  EXPECT_EQ(tags["title"], "Appended");
  EXPECT_EQ(tags["artist"], "Footer Artist");
}

// A 4,000,000-byte constant-bit-rate file whose first frame is at 0, sparse
// after the first header.
struct LargeCbr : Opened {
  LargeCbr() : Opened(kCbr128) {
    source.CloseSource();
    std::filesystem::resize_file(path, 4000000);
    status = source.OpenSource(path);
  }
};

TEST(StreamMP3, ConstantBitRateTimingComesFromTheFileSize) {
  LargeCbr o;
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_EQ(o.source.AudioBytes(), 4000001);
  EXPECT_EQ(o.source.FrameCount(), 4000001 / 417);
  EXPECT_EQ(o.source.Duration(), 250000);
  EXPECT_EQ(o.source.Bitrate(), 128000);
  EXPECT_EQ(o.source.channels(), 2);
  EXPECT_EQ(o.source.bitspersample(), 16);
  EXPECT_EQ(o.source.position(), -2000);

  o.source.CloseSource();
  EXPECT_EQ(o.source.AudioBytes(), 0);
  EXPECT_EQ(o.source.Duration(), 0);
  EXPECT_EQ(o.source.samplerate(), 44100);
  EXPECT_EQ(o.source.Bitrate(), 128000);
}

TEST(StreamMP3, SeekingWithoutATableIsLinearInTheFileSize) {
  LargeCbr o;
  ASSERT_EQ(o.status, kSourceOK);
  const struct {
    int32_t value, mode, status;
    int64_t pointer;  // -1: unchanged from the previous row
  } rows[] = {
      {50, 0, kSourceOK, 2000000},
      {101, 0, kSourceOutOfRange, -1},
      {-1, 0, kSourceOutOfRange, -1},
      {-1, 1, kSourceOutOfRange, -1},
      {251, 1, kSourceOutOfRange, -1},
      {0, 0, kSourceOK, 0},
      {100, 0, kSourceOK, 4000000},
      {125, 1, kSourceOK, 2000000},  // 125 s of 250 s: 50 percent
      {250, 1, kSourceOK, 4000000},
      {1, 1, kSourceOK, 0},  // 0.4 percent rounds to 0: the first frame
      {10, 1, kSourceOK, 160000},
      {77, 9, kSourceOK, 0},  // unknown mode: the start
  };
  int64_t pointer = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.value << " mode " << r.mode);
    EXPECT_EQ(o.source.SeekTo(r.value, r.mode), r.status);
    if (r.pointer >= 0) pointer = r.pointer;
    EXPECT_EQ(o.source.FilePointer(), pointer);
  }
  ASSERT_EQ(o.source.SeekTo(50, 0), kSourceOK);
  // 2,000,000 / 417 frames of 1,152 samples at 44,100 Hz, less two seconds.
  EXPECT_EQ(o.source.position(), 123288);
  ASSERT_EQ(o.source.SeekTo(100, 0), kSourceOK);
  EXPECT_TRUE(o.source.EndOfStream());
}

TEST(StreamMP3, SeekNeverLandsInsideALeadingTag) {
  // 100 kB file whose first frame is at 4,096: 1 percent (1,000) would be
  // inside the tag.
  Bytes file = Concat({Id3v2Tag(4086), Frames(kCbr128, kCbr128Length, 230)});
  Opened o(file);
  ASSERT_EQ(o.status, kSourceOK);
  ASSERT_EQ(o.source.SeekTo(1, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 4096);
  ASSERT_EQ(o.source.SeekTo(10, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 10001);  // 10 percent of 100,006, rounded
}

TEST(StreamMP3, XingFrameCountGivesTheDuration) {
  Bytes toc(100);
  for (int i = 0; i < 100; ++i) toc[i] = static_cast<uint8_t>(2 * i);
  Bytes file = Concat({XingFrame(0x0F, 10000, 25500, toc), Frames(kCbr128, kCbr128Length, 60)});
  file.resize(25500);
  Opened o(file);
  ASSERT_EQ(o.status, kSourceOK);
  ASSERT_TRUE(o.source.Xing().Found);
  EXPECT_EQ(o.source.FrameCount(), 10000);
  EXPECT_EQ(o.source.AudioBytes(), 25500);
  // 10,000 × 1,152 / 44,100 s.
  EXPECT_EQ(o.source.Duration(), 261224);
  EXPECT_EQ(o.source.Bitrate(), 128000);

  // 50 percent: TOC[50] = 100 of 255 of the file, and reading the position
  // back gives the same 50 percent of the play time.
  ASSERT_EQ(o.source.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 10000);
  EXPECT_EQ(o.source.position(), 130612);
  ASSERT_EQ(o.source.SeekTo(20, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 4000);
  EXPECT_EQ(o.source.position(), 52245);
  // 0 percent: TOC[0] is 0, so the first frame.
  ASSERT_EQ(o.source.SeekTo(0, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 0);
  // 100 percent has no table entry: the end of the file.
  ASSERT_EQ(o.source.SeekTo(100, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 25500);
  EXPECT_TRUE(o.source.EndOfStream());
  ASSERT_EQ(o.source.SeekTo(261, 1), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 25500);
  EXPECT_EQ(o.source.SeekTo(262, 1), kSourceOutOfRange);
  // Past the last entry (198 of 255) the position runs on to the end of the
  // play time instead of falling back to 0.
  EXPECT_EQ(o.source.position(), 261224);
}

// A table whose first entry is not 0 (LAME always writes 0) still starts the
// audio at the first frame: the rest of the table is a guess, the start is not.
TEST(StreamMP3, NoughtPercentIsTheFirstFrameWhateverTheTableSays) {
  Bytes toc(100);
  for (int i = 0; i < 100; ++i) toc[i] = static_cast<uint8_t>(10 + 2 * i);
  Bytes file = Concat({XingFrame(0x0F, 10000, 25500, toc), Frames(kCbr128, kCbr128Length, 60)});
  file.resize(25500);
  Opened o(file);
  ASSERT_EQ(o.status, kSourceOK);
  ASSERT_EQ(o.source.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 11000);
  ASSERT_EQ(o.source.SeekTo(0, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 0);
}

TEST(StreamMP3, XingWithoutFrameCountCountsFramesFromBytes) {
  const struct {
    uint32_t flags, bytes;
    int64_t audioBytes, frameCount;
    int32_t duration;
  } cases[] = {
      {0, 0, 41701, 100, 2612},          // nothing announced: the file size
      {2, 20850, 20850, 50, 1306},       // a byte count: 50 whole frames
      {3, 20850, 20850, 50, 1306},       // a zero frame count does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    Opened o(Concat({XingFrame(c.flags, 0, c.bytes, {}), Frames(kCbr128, kCbr128Length, 99)}));
    ASSERT_EQ(o.status, kSourceOK);
    ASSERT_TRUE(o.source.Xing().Found);
    EXPECT_EQ(o.source.AudioBytes(), c.audioBytes);
    EXPECT_EQ(o.source.FrameCount(), c.frameCount);
    EXPECT_EQ(o.source.Duration(), c.duration);
  }
}

TEST(StreamMP3, XingFieldsBeyondTheEndOfAShortFileReadAsZero) {
  Bytes frame = XingFrame(0x03, 0x12345678, 0, {});
  frame.resize(kXingOffset + 10);  // file ends inside the frame count
  Opened o(frame);
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_TRUE(o.source.Xing().Found);
  EXPECT_EQ(o.source.Xing().Frames, 0x12340000);
  EXPECT_EQ(o.source.Xing().Bytes, 0);
}

TEST(StreamMP3, HugeXingCountsSaturateInsteadOfOverflowing) {
  Bytes toc(100, 1);
  Opened o(Concat({XingFrame(0x07, 0x7FFFFFFF, 0x7FFFFFFF, toc), Frames(kCbr128, kCbr128Length, 2)}));
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_EQ(o.source.Duration(), INT32_MAX);
  EXPECT_EQ(o.source.SeekTo(100000, 1), kSourceOK);
  EXPECT_GE(o.source.position(), 0);
  Opened negative(Concat({XingFrame(0x03, 0x80000000u, 0x80000000u, {}), Frames(kCbr128, kCbr128Length, 2)}));
  ASSERT_EQ(negative.status, kSourceOK);
  EXPECT_EQ(negative.source.AudioBytes(), 3 * 417 + 1);
  EXPECT_EQ(negative.source.FrameCount(), 3);
}

TEST(StreamMP3, FreeFormatFrameLengthIsMeasuredToTheNextFrame) {
  Opened o(Frames(kFreeFormat, 600, 20));
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_EQ(o.source.FirstFrameLength(), 600);
  // 600 bytes per 1,152 samples at 44,100 Hz.
  EXPECT_EQ(o.source.Bitrate(), 183750);
  EXPECT_EQ(o.source.FrameCount(), 20);
  EXPECT_EQ(o.source.Duration(), 522);
  EXPECT_EQ(o.source.position(), -2000);
  EXPECT_EQ(o.source.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 6000);
}

// A free-format header repeated every eight bytes is junk: no frame at 44.1
// kHz is shorter than 104 bytes (32 kbit/s). Real frames behind it are found.
TEST(StreamMP3, FreeFormatHeadersCloserThanAnyFrameAreNoFrames) {
  Bytes tiny;
  for (int i = 0; i < 1000; ++i) tiny.insert(tiny.end(), {0xFF, 0xFB, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44});
  Opened alone(tiny);
  ASSERT_EQ(alone.status, kSourceOK);
  EXPECT_EQ(alone.source.FirstFrameLength(), 0);
  EXPECT_EQ(alone.source.Duration(), 0);
  Opened before(Concat({tiny, Frames(kCbr128, kCbr128Length, 3)}));
  ASSERT_EQ(before.status, kSourceOK);
  EXPECT_EQ(before.source.FirstFrame(), 8000);
  EXPECT_EQ(before.source.FirstFrameLength(), kCbr128Length);
}

TEST(StreamMP3, FreeFormatWithoutANextFrameReportsZeroTiming) {
  Opened o(Concat({kFreeFormat, Bytes(5000, 0x11)}));
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_EQ(o.source.FirstFrameLength(), 0);
  EXPECT_EQ(o.source.Bitrate(), 0);
  EXPECT_EQ(o.source.FrameCount(), 0);
  EXPECT_EQ(o.source.Duration(), 0);
  EXPECT_EQ(o.source.position(), 0);
  EXPECT_FALSE(o.source.Xing().Found);
  // With no known duration only second 0 is in range.
  EXPECT_EQ(o.source.SeekTo(1, 1), kSourceOutOfRange);
  EXPECT_EQ(o.source.SeekTo(0, 1), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 0);
  EXPECT_EQ(o.source.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(o.source.FilePointer(), 2502);
}

TEST(StreamMP3, ReadHandsOutTheRestThenReportsTheEnd) {
  const Bytes file = Concat({Bytes(10, 'x'), Frames(kCbr128, kCbr128Length, 10)});
  Opened o(file);
  ASSERT_EQ(o.status, kSourceOK);
  Bytes buf(4096);
  int32_t got = -1;
  ASSERT_EQ(o.source.Read(buf.data(), static_cast<int32_t>(file.size() - 10 - 100), got), kSourceOK);
  ASSERT_EQ(got, static_cast<int32_t>(file.size() - 110));
  EXPECT_FALSE(o.source.EndOfStream());
  EXPECT_EQ(o.source.Read(buf.data(), 4096, got), kSourceOK);
  EXPECT_EQ(got, 100);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 100, file.end() - 100));
  EXPECT_TRUE(o.source.EndOfStream());
  got = -1;
  EXPECT_EQ(o.source.Read(buf.data(), 4096, got), kSourceEndOfData);
  EXPECT_EQ(got, 0);
}

TEST(StreamMP3, ReadDeliversEveryByteFromTheFirstFrameInAnyPieceSize) {
  const Bytes audio = Frames(kCbr128, kCbr128Length, 7);
  const Bytes file = Concat({Id3v2Tag(500), audio, Id3v1Tag("t", "a")});
  for (int32_t piece : {1, 17, 417, 4096, 100000}) {
    SCOPED_TRACE(piece);
    Opened o(file);
    ASSERT_EQ(o.status, kSourceOK);
    int32_t status = -1;
    EXPECT_EQ(ReadAll(o.source, piece, status), Bytes(file.begin() + 510, file.end()));
    EXPECT_EQ(status, kSourceEndOfData);
  }
}

TEST(StreamMP3, ID3v2TagsWinOverID3v1) {
  const Bytes v2 = Id3v2Tag(200, Concat({ID3v2TextFrame("TPE1", "V2 Artist"), ID3v2TextFrame("TIT2", "V2 Title"),
                                          ID3v2TextFrame("TALB", "V2 Album"), ID3v2TextFrame("TRCK", "7")}));
  const Bytes audio = Frames(kCbr128, kCbr128Length, 3);
  const Bytes v1 = Id3v1Tag("V1 Title", "V1 Artist");
  using Tags = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* what;
    Bytes file;
    Tags tags;
  } cases[] = {
      {"both", Concat({v2, audio, v1}),
       {{"artist", "V2 Artist"}, {"album", "V2 Album"}, {"title", "V2 Title"}, {"genre", ""},
        {"comment", ""}, {"year", ""}, {"tracknumber", "7"}}},
      {"ID3v1 only", Concat({audio, v1}),
       {{"artist", "V1 Artist"}, {"album", ""}, {"title", "V1 Title"}, {"genre", "Pop"},
        {"comment", ""}, {"year", ""}, {"tracknumber", ""}}},
      {"none", audio, {}},
  };
  StreamMP3 s;  // one instance: every open refills the same list
  const StreamTags* list = &s.Tags();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    test::WriteFileBytes(dir.File("t.mp3"), c.file);
    ASSERT_EQ(s.OpenSource(dir.File("t.mp3")), kSourceOK);
    Tags got;
    for (const auto& tag : s.Tags()) got.emplace_back(tag.TagName(), tag.TagValue());
    EXPECT_EQ(got, c.tags);
    EXPECT_EQ(&s.Tags(), list);
  }
}

// A tag larger than 64 KiB (cover art) leaves the audio behind it readable.
TEST(StreamMP3, AudioBehindATagLargerThan64KiBOpens) {
  Opened o(Concat({Id3v2Tag(300000, ID3v2TextFrame("TIT2", "Cover art")), Frames(kCbr128, kCbr128Length, 5)}));
  ASSERT_EQ(o.status, kSourceOK);
  EXPECT_EQ(o.source.FirstFrame(), 300010);
  EXPECT_EQ(o.source.Tags().TagItem(3).TagValue(), "Cover art");
  int32_t status = -1;
  EXPECT_EQ(ReadAll(o.source, 4096, status), Frames(kCbr128, kCbr128Length, 5));
}

TEST(StreamMP3, TagsStayWhenTheFileHasNoFrame) {
  Opened o(Concat({Id3v2Tag(1000, ID3v2TextFrame("TIT2", "Lost")), Bytes(70000, 0)}));
  EXPECT_EQ(o.status, kSourceNotOpen);
  ASSERT_EQ(o.source.Tags().TagCount(), 7);
  EXPECT_EQ(o.source.Tags().TagItem(3).TagValue(), "Lost");
}

// The scan as defined, over the whole rest of the file at once: the first
// frame the frame sync takes, when it starts within the window; else the
// first valid header, one offset at a time.
std::optional<int64_t> TakenBySync(const Bytes& file, int64_t start) {
  start = std::max<int64_t>(start, 0);
  if (start >= static_cast<int64_t>(file.size())) return std::nullopt;
  formats::MpegFrameSync sync;
  sync.Push(file.data() + start, file.size() - static_cast<std::size_t>(start));
  sync.Finish();
  formats::MpegFrameSync::Frame frame;
  if (!sync.Next(frame) || start + static_cast<int64_t>(frame.offset) > StreamMP3::ScanEnd(start)) return std::nullopt;
  return start + static_cast<int64_t>(frame.offset);
}

int32_t ByteByByteScan(const Bytes& file, int64_t start) {
  if (const std::optional<int64_t> taken = TakenBySync(file, start)) return static_cast<int32_t>(*taken);
  for (int64_t at = std::max<int64_t>(start, 0); at <= StreamMP3::ScanEnd(start); ++at) {
    if (at >= static_cast<int64_t>(file.size())) break;
    if (IsValidHeader(ParseHeader(file.data(), file.size(), static_cast<std::size_t>(at)))) return static_cast<int32_t>(at);
  }
  return -1;
}

TEST(StreamMP3, BlockScanFindsTheSameOffsetAsAByteByByteScan) {
  std::mt19937 random(20240607);
  TempDir dir;
  const std::string path = dir.File("scan.mp3");
  // Sizes around the block and scan boundaries; bytes mostly zero with
  // scattered 0xFF so that near-headers and headers split across blocks occur.
  const std::size_t sizes[] = {0, 3, 4, 5, 16383, 16384, 16387, 32771, 65536, 65539, 65540, 65541, 80000};
  int compared = 0;
  int found = 0;
  int confirmed = 0;
  int unconfirmed = 0;
  for (std::size_t size : sizes) {
    for (int round = 0; round < 8; ++round) {
      Bytes file(size);
      const int density = 1 + round * 40;
      for (auto& b : file) {
        const auto r = random();
        b = r % 1000 < static_cast<unsigned>(density) ? 0xFF : static_cast<uint8_t>(r >> 8);
        if (round % 2 == 0 && b != 0xFF) b &= 0x0F;  // rounds with few headers
      }
      if (round == 3 && size >= 16388) std::copy(kCbr128.begin(), kCbr128.end(), file.begin() + 16382);
      if (round == 5 && size >= 8) std::copy(kCbr128.begin(), kCbr128.begin() + 3, file.end() - 3);
      // Frames of a stream among the noise, with false syncs before them and
      // their confirming headers across block edges, the window's end and the
      // file's end; free-format pairs up to the furthest reach.
      if (round >= 4) {
        for (int planted = 0; planted < 6 && size >= 16; ++planted) {
          const std::size_t at = random() % size;
          const bool free = round == 7 && planted % 2 == 0;
          const std::size_t length =
              free ? 1 + random() % (formats::MpegFrameSync::kMaxFreeFrameBytes + 8) : kCbr128Length;
          for (std::size_t f = at; f < size; f += length) {
            const Bytes& header = free ? kFreeFormat : kCbr128;
            std::copy_n(header.begin(), std::min<std::size_t>(4, size - f), file.begin() + static_cast<std::ptrdiff_t>(f));
            if (f > at && random() % 3 == 0) break;
          }
        }
      }
      test::WriteFileBytes(path, file);
      platform::FileRecord record =
          platform::FileOpen(path, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
      for (int64_t start : {int64_t{-5}, int64_t{0}, int64_t{1}, int64_t{16381}, int64_t{16384}, int64_t{65533},
                            int64_t{65536}, int64_t{65537}, static_cast<int64_t>(random() % 70000)}) {
        SCOPED_TRACE(testing::Message() << "size " << size << " round " << round << " start " << start);
        const int32_t expected = ByteByByteScan(file, start);
        EXPECT_EQ(StreamMP3::FindFirstFrame(record, start), expected);
        ++compared;
        if (expected >= 0) ++found;
        if (expected >= 0) ++(TakenBySync(file, start) ? confirmed : unconfirmed);
      }
      platform::FileClose(record);
    }
  }
  EXPECT_GT(compared, 900);
  EXPECT_GT(found, 300);
  EXPECT_GT(confirmed, 100);
  EXPECT_GT(unconfirmed, 50);

  // A lone header at every offset near a block edge, the scan limit and the
  // end of the file, on a quiet background.
  for (std::size_t fileSize : {std::size_t{16386}, std::size_t{65539}, std::size_t{70000}}) {
    std::vector<std::size_t> offsets;
    for (std::size_t edge : {std::size_t{0}, std::size_t{16384}, std::size_t{32768}, std::size_t{65536}, fileSize}) {
      for (std::size_t at = edge >= 6 ? edge - 6 : 0; at <= edge + 4 && at < fileSize; ++at) offsets.push_back(at);
    }
    for (std::size_t at : offsets) {
      Bytes file(fileSize, 0);
      std::copy_n(kCbr128.begin(), std::min<std::size_t>(4, fileSize - at), file.begin() + at);
      test::WriteFileBytes(path, file);
      platform::FileRecord record =
          platform::FileOpen(path, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING);
      SCOPED_TRACE(testing::Message() << "size " << fileSize << " header at " << at);
      EXPECT_EQ(StreamMP3::FindFirstFrame(record, 0), ByteByByteScan(file, 0));
      platform::FileClose(record);
    }
  }
}

// The frame the source describes (Info_*, the Xing header, timing) is the
// frame decoding starts from: the decoder's frame sync, fed what the source
// hands out, takes its first frame at the first byte and of the same length.
// Over every MP3 fixture, damaged ones included.
TEST(StreamMP3, TheFirstFrameIsTheFirstFrameTheDecoderTakes) {
  int compared = 0;
  for (const char* folder : {"mp3", "id3", "tags"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(test::DataPath(folder))) {
      if (entry.path().extension() != ".mp3") continue;
      SCOPED_TRACE(entry.path().string());
      StreamMP3 source;
      if (source.OpenSource(entry.path().string()) != kSourceOK) continue;
      int32_t status = -1;
      const Bytes audio = ReadAll(source, 65536, status);
      formats::MpegFrameSync sync;
      sync.Push(audio.data(), audio.size());
      sync.Finish();
      formats::MpegFrameSync::Frame frame;
      // A file the sync takes no frame from opens on its first valid header
      // all the same; there is nothing to compare.
      if (!sync.Next(frame)) continue;
      EXPECT_EQ(frame.offset, 0u);
      EXPECT_EQ(static_cast<int32_t>(frame.bytes), source.FirstFrameLength());
      ++compared;
    }
  }
  EXPECT_GT(compared, 60);
}

// ---------------------------------------------------------------------------
// Real files made by lame and ffmpeg (tests/data/mp3/make.sh), checked against
// what ffprobe, mpg123 and mutagen read from them.

struct Fixture {
  const char* name;
  int32_t junk;  // bytes before the first frame that are not an ID3v2 tag
  bool opens;
};

const Fixture kFixtures[] = {
    {"cbr_32k_32khz.mp3", 0, true},     {"cbr_128k.mp3", 0, true},
    {"cbr_320k_48khz.mp3", 0, true},    {"mono_64k.mp3", 0, true},
    {"lame_cbr_info.mp3", 0, true},     {"lame_vbr_xing.mp3", 0, true},
    {"mpeg2_22khz.mp3", 0, true},       {"mpeg25_8khz.mp3", 0, true},
    {"layer2.mp3", 0, true},            {"junk_before_frame.mp3", 1000, true},
    {"id3v2_1k.mp3", 0, true},          {"id3v2_4k.mp3", 0, true},
    {"id3v2_60k.mp3", 0, true},         {"id3v2_beyond_64k.mp3", 0, true},
    {"id3v2_vbr_xing.mp3", 0, true},    {"ffmpeg_id3v24.mp3", 0, true},
    {"id3v2_and_id3v1.mp3", 0, true},   {"id3v1_only.mp3", 0, true},
    // A false sync before the audio; the second tag counts as junk here.
    {"false_sync_in_junk.mp3", 600, true}, {"two_id3v2_tags.mp3", 191, true},
    {"damaged_first_frame.mp3", 208, true}, {"junk_after_id3v2.mp3", 480, true},
};

// For each "path|first frame offset" argument: the ID3v2 tag size, the tags and
// any "Xing"/"Info" header of the first frame, as mutagen reads them.
constexpr const char* kMutagenScript = R"PY(
import json, sys
from mutagen.mp3 import MP3, MPEGFrame
from mutagen.mp3._util import XingHeader, XingHeaderError
out = {}
for arg in sys.argv[1:]:
    path, junk = arg.rsplit("|", 1)
    tags = MP3(path).tags
    r = {"tag_size": tags.size if tags is not None and tags.version[0] == 2 else 0, "tags": None, "xing": None}
    if tags is not None:
        def text(key):
            frames = tags.getall(key)
            return str(frames[0].text[0]) if frames and frames[0].text else ""
        comments = tags.getall("COMM")
        r["tags"] = [["artist", text("TPE1")], ["album", text("TALB")], ["title", text("TIT2")],
                     ["genre", tags["TCON"].genres[0] if "TCON" in tags else ""],
                     ["comment", str(comments[0].text[0]) if comments else ""],
                     ["year", text("TYER") or text("TDRC")[:4]], ["tracknumber", text("TRCK")]]
    first = r["tag_size"] + int(junk)
    with open(path, "rb") as f:
        try:
            f.seek(first)
            frame = MPEGFrame(f)
            f.seek(first + XingHeader.get_offset(frame))
            x = XingHeader(f)
            r["xing"] = {"frames": x.frames, "bytes": x.bytes, "toc": list(x.toc), "is_info": x.is_info}
        except Exception:
            pass
    out[path] = r
print(json.dumps(out))
)PY";

nlohmann::json RunJson(const std::vector<std::string>& argv) {
  const test::CommandResult r = test::Run(argv);
  EXPECT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

int64_t JsonInt(const nlohmann::json& v) {
  return v.is_string() ? std::stoll(v.get<std::string>()) : v.get<int64_t>();
}

// Timing values round halves to even; std::lround would round them away from zero.
int64_t Nearest(double x) { return static_cast<int64_t>(std::nearbyint(x)); }

using TagList = std::vector<std::pair<std::string, std::string>>;

TagList TagsOf(StreamMP3& s) {
  TagList tags;
  for (const auto& tag : s.Tags()) tags.emplace_back(tag.TagName(), tag.TagValue());
  return tags;
}

TEST(StreamMP3Fixtures, FirstFrameAndXingValuesMatchIndependentReaders) {
  std::vector<std::string> argv = {test::kPython, "-c", kMutagenScript};
  for (const auto& f : kFixtures) argv.push_back(test::DataPath("mp3/") + f.name + "|" + std::to_string(f.junk));
  const nlohmann::json mutagen = RunJson(argv);
  ASSERT_TRUE(mutagen.is_object());

  for (const auto& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string path = test::DataPath("mp3/") + f.name;
    const nlohmann::json& m = mutagen.at(path);
    StreamMP3 s;
    const int32_t status = s.OpenSource(path);
    ASSERT_EQ(status, f.opens ? kSourceOK : kSourceNotOpen);

    TagList expectedTags;
    if (!m["tags"].is_null()) expectedTags = m["tags"].get<TagList>();
    EXPECT_EQ(TagsOf(s), expectedTags);

    const nlohmann::json probe = RunJson({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                          "stream=codec_name,sample_rate,channels,bit_rate:packet=pos,size,duration_time",
                                          "-read_intervals", "%+#1", "-of", "json", path});
    const nlohmann::json& stream = probe.at("streams").at(0);
    const nlohmann::json& packet = probe.at("packets").at(0);
    const int64_t packetPos = JsonInt(packet.at("pos"));
    if (!f.opens) {
      EXPECT_GT(packetPos, StreamMP3::kScanLimit);  // why it does not open
      continue;
    }

    const int32_t rate = static_cast<int32_t>(JsonInt(stream.at("sample_rate")));
    EXPECT_EQ(s.FirstFrame(), m["tag_size"].get<int64_t>() + f.junk);
    EXPECT_EQ(s.samplerate(), rate);
    EXPECT_EQ(s.channels(), JsonInt(stream.at("channels")));
    EXPECT_EQ(LayerNumber(s.Header()), stream.at("codec_name") == "mp2" ? 2 : 3);
    const double frameSeconds = std::stod(packet.at("duration_time").get<std::string>());
    EXPECT_EQ(SamplesPerFrame(s.Header()), Nearest(frameSeconds * rate));

    // ffmpeg hands out no packet for a frame that holds a VBR header.
    const nlohmann::json& x = m["xing"];
    const bool vbrHeader = !x.is_null();
    if (vbrHeader) {
      EXPECT_EQ(s.FirstFrame() + s.FirstFrameLength(), packetPos);
    } else {
      EXPECT_EQ(s.FirstFrame(), packetPos);
      EXPECT_EQ(s.FirstFrameLength(), JsonInt(packet.at("size")));
    }

    const bool xing = vbrHeader && !x["is_info"].get<bool>();
    EXPECT_EQ(s.Xing().Found, xing);
    const int32_t samples = SamplesPerFrame(s.Header());
    if (xing) {
      const int64_t frames = x["frames"].get<int64_t>();
      EXPECT_EQ(s.FrameCount(), frames);
      EXPECT_EQ(s.Xing().Bytes, x["bytes"].get<int64_t>());
      EXPECT_EQ(std::vector<int>(s.Xing().TOC.begin(), s.Xing().TOC.end()), x["toc"].get<std::vector<int>>());
      EXPECT_EQ(s.Duration(), Nearest(static_cast<double>(frames) * samples / rate * 1000));
    } else {
      // Constant bit rate: the first frame's rate over the bytes from it on.
      const double bitrate = static_cast<double>(JsonInt(stream.at("bit_rate")));
      EXPECT_EQ(s.Bitrate(), bitrate);
      const auto size = static_cast<double>(std::filesystem::file_size(path));
      EXPECT_EQ(s.Duration(), Nearest((size - s.FirstFrame() + 1) / bitrate * 8000));
      EXPECT_EQ(s.position(), Nearest(static_cast<double>(s.FirstFrame()) / s.FirstFrameLength() * samples /
                                          rate * 1000 - 2000));
    }
  }
}

TEST(StreamMP3Fixtures, FreeFormatFrameLengthMatchesMpg123) {
  // ffprobe reads no free-format stream; mpg123 does and states the frame size
  // it found (without the 4 header bytes).
  const std::string path = test::DataPath("mp3/free_format.mp3");
  const test::CommandResult r = test::Run({"/usr/bin/mpg123", "-vv", "-t", "-n", "1", path});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string marker = "free format frame size ";
  const std::size_t at = r.err.find(marker);
  ASSERT_NE(at, std::string::npos) << r.err;
  const int32_t payload = std::stoi(r.err.substr(at + marker.size()));
  ASSERT_NE(r.err.find("Freq: 44100"), std::string::npos);

  StreamMP3 s;
  ASSERT_EQ(s.OpenSource(path), kSourceOK);
  EXPECT_EQ(FrameBitrate(s.Header()), 0);
  EXPECT_EQ(s.FirstFrameLength(), payload + 4);
  EXPECT_EQ(s.samplerate(), 44100);
  const double bitrate = (payload + 4) * 8.0 * 44100 / 1152;
  EXPECT_EQ(s.Bitrate(), Nearest(bitrate));
  const auto size = static_cast<double>(std::filesystem::file_size(path));
  EXPECT_EQ(s.Duration(), Nearest((size + 1) / bitrate * 8000));
}

// Free-format Layer II whose channel mode changes from frame to frame
// (stereo, then joint stereo with each mode extension): every frame is the
// next one's end, 864 bytes at 32 kHz, as mpg123 measures it.
TEST(StreamMP3Fixtures, FreeFormatFramesMeasuredWhateverTheirChannelMode) {
  const std::string path = test::DataPath("mp3/sync/free_format_layer2_modes.mp3");
  const test::CommandResult r = test::Run({"/usr/bin/mpg123", "-vv", "-t", "-n", "1", path});
  const std::string marker = "free format frame size ";
  const std::size_t at = r.err.find(marker);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(std::stoi(r.err.substr(at + marker.size())) + 4, 864);

  StreamMP3 s;
  ASSERT_EQ(s.OpenSource(path), kSourceOK);
  EXPECT_EQ(s.FirstFrameLength(), 864);
  // 864 bytes per 1,152 samples at 32 kHz; 48 frames.
  EXPECT_EQ(s.Bitrate(), 192000);
  EXPECT_EQ(s.Duration(), 1728);
}

}  // namespace
}  // namespace ortavo::sources
