#include "sources/StreamWAV.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "../id3/ID3TestSupport.h"
#include "ByteBuilders.h"
#include "TestSupport.h"

namespace ortavo::sources {
namespace {

using test::Bytes;
using test::Chunk;
using test::Concat;
using test::LE32;
using test::Riff;
using test::DataPath;
using test::TempDir;

// The 16-byte record of 8 kHz mono 8-bit PCM.
const Bytes kFmtRecord8k = {
    1, 0,                 // wFormatTag PCM
    1, 0,                 // nChannels 1
    0x40, 0x1F, 0, 0,     // nSamplesPerSec 8000
    0x40, 0x1F, 0, 0,     // nAvgBytesPerSec 8000
    1, 0,                 // nBlockAlign 1
    8, 0,                 // wBitsPerSample 8
};
const Bytes kAudio = {10, 11, 12, 13, 14, 15, 16};

// A byte pattern in which every 8-byte window tells its offset apart.
Bytes Pattern(size_t n) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i ^ (i >> 8) ^ (i >> 16));
  return out;
}

std::string Write(const TempDir& dir, const Bytes& bytes, const std::string& name = "t.wav") {
  test::WriteFileBytes(dir.File(name), bytes);
  return dir.File(name);
}

Bytes ReadAll(StreamWAV& s, int32_t piece, int32_t* lastStatus = nullptr) {
  Bytes out;
  Bytes buf(static_cast<size_t>(piece));
  for (int guard = 0; guard < 1000000; ++guard) {
    int32_t got = -1;
    const int32_t status = s.Read(buf.data(), piece, got);
    EXPECT_GE(got, 0);
    out.insert(out.end(), buf.begin(), buf.begin() + std::max(got, 0));
    if (status != kSourceOK) {
      if (lastStatus) *lastStatus = status;
      return out;
    }
  }
  ADD_FAILURE() << "Read never ended";
  return out;
}

// The next `n` bytes Read hands out, for telling where the file pointer stands.
Bytes Peek(StreamWAV& s, int32_t n) {
  Bytes buf(static_cast<size_t>(n));
  int32_t got = 0;
  s.Read(buf.data(), n, got);
  buf.resize(static_cast<size_t>(got));
  return buf;
}
Bytes Slice(const Bytes& b, size_t at, size_t n) {
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(at + n, b.size())));
}

TEST(StreamWAV, NewSourceIsClosedWithEmptyTags) {
  StreamWAV s;
  uint8_t buf[4];
  int32_t got = 1234;
  EXPECT_EQ(s.Read(buf, 4, got), kSourceNotOpen);
  EXPECT_EQ(got, 1234);
  EXPECT_EQ(s.Tags().TagCount(), 0);
  EXPECT_EQ(&s.Tags(), &s.Info().Tags());
  EXPECT_EQ(&s.Info(), static_cast<ISoundInfo*>(&s));
  EXPECT_EQ(s.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(s.CloseSource(), kSourceOK);
  EXPECT_EQ(s.CloseSource(), kSourceOK);
  EXPECT_EQ(s.Extensions(), std::vector<std::string>{"wav"});
  EXPECT_TRUE(s.Seekable());
  EXPECT_FALSE(s.Force16Bit());
  EXPECT_EQ(s.WFXPointer(), nullptr);
  EXPECT_EQ(s.WFXSize(), 0u);
  EXPECT_EQ(s.Duration(), 0);
  EXPECT_EQ(s.position(), 0);
  EXPECT_TRUE(s.EndOfStream());
}

class StreamWAVCdAudio : public ::testing::Test {
 protected:
  // 16-bit stereo at 44,100 Hz: 176,400 bytes a second, blocks of 4 bytes.
  void Open(size_t dataBytes) {
    data = Pattern(dataBytes);
    test::WritePcmWav(dir.File("cd.wav"), 44100, 2, 16, data);
    ASSERT_EQ(s.OpenSource(dir.File("cd.wav")), kSourceOK);
  }
  void ExpectPointerAt(size_t offset) {
    EXPECT_EQ(Peek(s, 8), Slice(data, offset, 8)) << "expected the pointer at data byte " << offset;
  }
  TempDir dir;
  Bytes data;
  StreamWAV s;
};

TEST_F(StreamWAVCdAudio, TenSecondsReportFormatDurationAndBitrate) {
  Open(1764000);
  EXPECT_EQ(s.samplerate(), 44100);
  EXPECT_EQ(s.channels(), 2);
  EXPECT_EQ(s.bitspersample(), 16);
  EXPECT_EQ(s.Bitrate(), 1411200);
  EXPECT_EQ(s.Duration(), 10000);
  EXPECT_EQ(s.position(), 0);
  EXPECT_FALSE(s.EndOfStream());
  ASSERT_EQ(s.WFXSize(), 18u);  // a 16-byte record, cbSize read as zero
  EXPECT_EQ(platform::ReadWaveFormat(s.WFXPointer()).cbSize, 0);
  ExpectPointerAt(0);
}

TEST_F(StreamWAVCdAudio, SeekBySecondsAndPercent) {
  Open(1764000);
  EXPECT_EQ(s.SeekTo(1, 1), kSourceOK);
  EXPECT_EQ(s.position(), 1000);
  ExpectPointerAt(176400);
  EXPECT_EQ(s.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(s.position(), 5000);
  ExpectPointerAt(882000);
  EXPECT_EQ(s.SeekTo(0, 1), kSourceOK);
  ExpectPointerAt(0);
  EXPECT_EQ(s.SeekTo(70, 7), kSourceOK);  // any other mode goes to the start
  ExpectPointerAt(0);
}

TEST_F(StreamWAVCdAudio, OutOfRangeSeekLeavesThePointer) {
  Open(1764000);
  ASSERT_EQ(s.SeekTo(3, 1), kSourceOK);
  for (auto [value, mode] : {std::pair{101, 0}, {-1, 0}, {-1, 1}, {11, 1}, {INT32_MIN, 0}, {INT32_MAX, 1}}) {
    EXPECT_EQ(s.SeekTo(value, mode), kSourceOutOfRange) << value << ", mode " << mode;
    EXPECT_EQ(s.position(), 3000);
  }
  ExpectPointerAt(3 * 176400);
}

TEST_F(StreamWAVCdAudio, SeekRoundsDownToAWholeBlock) {
  Open(1000002);
  ASSERT_EQ(s.SeekTo(50, 0), kSourceOK);  // 500,001 bytes
  ExpectPointerAt(500000);
}

TEST_F(StreamWAVCdAudio, SeekToTheEndThenReadGivesEndWithNoBytes) {
  Open(1764000);
  for (auto [value, mode] : {std::pair{100, 0}, {10, 1}}) {
    ASSERT_EQ(s.SeekTo(value, mode), kSourceOK);
    EXPECT_TRUE(s.EndOfStream());
    EXPECT_EQ(s.position(), 10000);
    uint8_t buf[16];
    int32_t got = -1;
    EXPECT_EQ(s.Read(buf, 16, got), kSourceEndOfData);
    EXPECT_EQ(got, 0);
  }
}

TEST(StreamWAV, ReadAtTheDataEnd) {
  TempDir dir;
  const Bytes data = Pattern(4106);
  // A chunk behind "data" must never be handed out as audio.
  const Bytes file = Riff(Concat({Chunk("fmt ", kFmtRecord8k), Chunk("data", data),
                               Chunk("LIST", Bytes(100, 0xEE))}));
  StreamWAV s;
  ASSERT_EQ(s.OpenSource(Write(dir, file)), kSourceOK);
  Bytes buf(4096);
  int32_t got = -1;
  EXPECT_EQ(s.Read(buf.data(), 4096, got), kSourceOK);
  EXPECT_EQ(got, 4096);
  EXPECT_EQ(s.Read(buf.data(), 4096, got), kSourceEndOfData);  // 10 bytes left
  EXPECT_EQ(got, 10);
  EXPECT_EQ(Slice(buf, 0, 10), Slice(data, 4096, 10));
  EXPECT_EQ(s.Read(buf.data(), 4096, got), kSourceEndOfData);
  EXPECT_EQ(got, 0);

  // A request ending exactly at the data end is not yet the end.
  ASSERT_EQ(s.SeekTo(0, 0), kSourceOK);
  EXPECT_EQ(s.Read(buf.data(), 4096, got), kSourceOK);
  EXPECT_EQ(s.Read(buf.data(), 10, got), kSourceOK);
  EXPECT_EQ(got, 10);
  EXPECT_TRUE(s.EndOfStream());
  EXPECT_EQ(s.Read(buf.data(), 10, got), kSourceEndOfData);
  EXPECT_EQ(got, 0);
}

TEST(StreamWAV, OddSizedPiecesGiveTheWholeData) {
  TempDir dir;
  const Bytes data = Pattern(1001);
  StreamWAV s;
  ASSERT_EQ(s.OpenSource(Write(dir, Riff(Concat({Chunk("fmt ", kFmtRecord8k), Chunk("data", data)})))),
            kSourceOK);
  for (int32_t piece : {1, 17, 1001, 4096}) {
    ASSERT_EQ(s.SeekTo(0, 0), kSourceOK);
    int32_t last = -1;
    EXPECT_EQ(ReadAll(s, piece, &last), data) << "pieces of " << piece;
    EXPECT_EQ(last, kSourceEndOfData);
  }
}

// Files that open, each with what the source must then report.
struct OpenCase {
  const char* name;
  Bytes file;
  Bytes data;       // what Read hands out
  size_t wfxSize;   // bytes at WFXPointer
  uint16_t cbSize;  // as Format holds it
};

std::vector<OpenCase> OpenCases() {
  return {
      {"FmtAfterData", Riff(Concat({Chunk("data", kAudio), Chunk("fmt ", kFmtRecord8k)})), kAudio, 18, 0},
      {"ListBeforeData",
       Riff(Concat({Chunk("fmt ", kFmtRecord8k), Chunk("LIST", {'I', 'N', 'F', 'O'}), Chunk("data", kAudio)})),
       kAudio, 18, 0},
      {"OddChunkWithPadByte",
       Riff(Concat({Chunk("fmt ", kFmtRecord8k), Chunk("note", {'o', 'd', 'd'}), Chunk("data", kAudio)})),
       kAudio, 18, 0},
      {"SeventeenByteFmtReadsMissingByteAsZero",
       Riff(Concat({Chunk("fmt ", Concat({kFmtRecord8k, {0x7F}})), Chunk("data", kAudio)})), kAudio, 18, 0x007F},
      {"ExtensibleFmtHandedOutWhole",
       Riff(Concat({Chunk("fmt ", Concat({
                                   {0xFE, 0xFF, 3, 0},         // WAVE_FORMAT_EXTENSIBLE, 3 channels
                                   {0x40, 0x1F, 0, 0},         // 8000 Hz
                                   {0xC0, 0x5D, 0, 0},         // 24,000 bytes/s
                                   {6, 0, 16, 0},              // block 6, 16 bits
                                   {22, 0},                    // cbSize 22
                                   {16, 0},                    // wValidBitsPerSample
                                   {7, 0, 0, 0},               // dwChannelMask
                                   {1, 0, 0, 0, 0, 0, 0x10, 0, // SubFormat: PCM GUID
                                    0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71},
                               })),
                 Chunk("data", {1, 2, 3, 4, 5, 6})})),
       {1, 2, 3, 4, 5, 6}, 40, 22},
      {"ZeroSizeData", Riff(Concat({Chunk("fmt ", kFmtRecord8k), Chunk("data", {})})), {}, 18, 0},
      {"TruncatedDataEndsWhereTheFileEnds",
       Concat({{'R', 'I', 'F', 'F', 0x14, 0x04, 0, 0, 'W', 'A', 'V', 'E'},  // size as if complete
            Chunk("fmt ", kFmtRecord8k),
            {'d', 'a', 't', 'a', 0xE8, 0x03, 0, 0},  // "data" claiming 1000 bytes
            kAudio}),                                // of which 7 exist
       kAudio, 18, 0},
      {"StreamedSizes",
       Concat({{'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'},  // size never filled in
            Chunk("fmt ", kFmtRecord8k),
            {'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF},  // nor here
            kAudio}),
       kAudio, 18, 0},
      {"FmtSizePastTheFileIsCut",
       Concat({{'R', 'I', 'F', 'F', 0x0C, 0, 0, 0x80, 'W', 'A', 'V', 'E'},  // size as if complete
            Chunk("data", kAudio),
            {'f', 'm', 't', ' ', 0xF0, 0xFF, 0xFF, 0x7F},  // claims 2 GB
            kFmtRecord8k, {0, 0, 1, 2}}),                  // 20 bytes exist
       kAudio, 20, 0},
  };
}

TEST(StreamWAV, LayoutsThatOpen) {
  TempDir dir;
  for (const OpenCase& c : OpenCases()) {
    SCOPED_TRACE(c.name);
    StreamWAV s;
    ASSERT_EQ(s.OpenSource(Write(dir, c.file)), kSourceOK);
    ASSERT_EQ(s.WFXSize(), c.wfxSize);
    ASSERT_NE(s.WFXPointer(), nullptr);
    const platform::WAVEFORMATEX f = platform::ReadWaveFormat(s.WFXPointer());
    EXPECT_EQ(f.cbSize, c.cbSize);
    EXPECT_EQ(s.samplerate(), 8000);
    EXPECT_EQ(s.Duration(), static_cast<int32_t>(std::nearbyint(c.data.size() * 1000.0 / f.nAvgBytesPerSec)));
    int32_t last = -1;
    EXPECT_EQ(ReadAll(s, 17, &last), c.data);
    EXPECT_EQ(last, kSourceEndOfData);
  }
}

TEST(StreamWAV, ExtensibleFmtIsTheChunkAsStored) {
  TempDir dir;
  const OpenCase c = OpenCases()[4];
  ASSERT_STREQ(c.name, "ExtensibleFmtHandedOutWhole");
  StreamWAV s;
  ASSERT_EQ(s.OpenSource(Write(dir, c.file)), kSourceOK);
  ASSERT_EQ(s.WFXSize(), 40u);
  EXPECT_EQ(Bytes(s.WFXPointer(), s.WFXPointer() + 40), Slice(c.file, 20, 40));
  EXPECT_EQ(s.channels(), 3);
  EXPECT_EQ(s.Bitrate(), 192000);
}

TEST(StreamWAV, FilesThatDoNotOpen) {
  TempDir dir;
  const Bytes mp3 = {
      'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0,  // an empty ID3v2.3 tag
      0xFF, 0xFB, 0x90, 0x64,              // an MPEG-1 layer III frame header
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
  };
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"ZeroLength", {}},
      {"Text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
      {"Mp3NamedWav", mp3},
      {"RiffOfAnotherForm", Concat({{'R', 'I', 'F', 'F', 28, 0, 0, 0, 'A', 'V', 'I', ' '},  // not WAVE
                                 Chunk("fmt ", kFmtRecord8k)})},
      {"NoData", Riff(Chunk("fmt ", kFmtRecord8k))},
      {"NoFmt", Riff(Chunk("data", kAudio))},
      {"FmtOf15Bytes",
       Riff(Concat({Chunk("fmt ", Slice(kFmtRecord8k, 0, 15)), Chunk("data", kAudio)}))},
      {"ChunksOutsideTheRiffForm", Concat({{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},  // holds nothing
                                        Chunk("fmt ", kFmtRecord8k), Chunk("data", kAudio)})},
  };
  StreamWAV s;
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(s.OpenSource(Write(dir, bytes)), kSourceNotOpen) << name;
    uint8_t buf[4];
    int32_t got = 0;
    EXPECT_EQ(s.Read(buf, 4, got), kSourceNotOpen) << name;
  }
  EXPECT_EQ(s.OpenSource(dir.File("missing.wav")), kSourceNotOpen);
  EXPECT_EQ(s.OpenSource(dir.path()), kSourceNotOpen);
}

TEST(StreamWAV, ZeroByteRateAndBlockAlignReportZero) {
  TempDir dir;
  const Bytes fmt = {
      1, 0, 2, 0,        // PCM, 2 channels
      0x44, 0xAC, 0, 0,  // 44,100 Hz
      0, 0, 0, 0,        // nAvgBytesPerSec 0
      0, 0, 16, 0,       // nBlockAlign 0, 16 bits
  };
  const Bytes data = Pattern(400);
  StreamWAV s;
  ASSERT_EQ(s.OpenSource(Write(dir, Riff(Concat({Chunk("fmt ", fmt), Chunk("data", data)})))), kSourceOK);
  EXPECT_EQ(s.Duration(), 0);
  EXPECT_EQ(s.Bitrate(), 0);
  EXPECT_EQ(Peek(s, 8), Slice(data, 0, 8));
  EXPECT_EQ(s.position(), 0);
  EXPECT_EQ(s.SeekTo(50, 0), kSourceOK);  // no block size: back to the start
  EXPECT_EQ(Peek(s, 8), Slice(data, 0, 8));
  EXPECT_EQ(s.SeekTo(1, 1), kSourceOutOfRange);
  EXPECT_EQ(s.SeekTo(0, 1), kSourceOK);
}

TEST(StreamWAV, HugeFormatValuesDoNotOverflow) {
  TempDir dir;
  const Bytes fmt = {
      1, 0, 0xFF, 0xFF,        // PCM, 65,535 channels
      0xFF, 0xFF, 0xFF, 0xFF,  // nSamplesPerSec 2^32 - 1
      1, 0, 0, 0,              // nAvgBytesPerSec 1
      0xFF, 0xFF, 0xFF, 0xFF,  // nBlockAlign and wBitsPerSample 65,535
  };
  StreamWAV s;
  ASSERT_EQ(s.OpenSource(Write(dir, Riff(Concat({Chunk("fmt ", fmt), Chunk("data", Pattern(3000000))})))),
            kSourceOK);
  EXPECT_EQ(s.Duration(), INT32_MAX);  // 3,000,000,000 ms does not fit
  EXPECT_EQ(s.Bitrate(), 8);
  ASSERT_EQ(s.SeekTo(100, 0), kSourceOK);
  EXPECT_EQ(s.position(), INT32_MAX);
  const Bytes fast = {
      1, 0, 1, 0,              // PCM, mono
      0x40, 0x1F, 0, 0,        // 8000 Hz
      0xFF, 0xFF, 0xFF, 0xFF,  // nAvgBytesPerSec 2^32 - 1
      1, 0, 8, 0,              // block 1, 8 bits
  };
  ASSERT_EQ(s.OpenSource(Write(dir, Riff(Concat({Chunk("fmt ", fast), Chunk("data", kAudio)})))), kSourceOK);
  EXPECT_EQ(s.Bitrate(), INT32_MAX);
  EXPECT_EQ(s.Duration(), 0);
}

// A "data" chunk of 3,000,000,000 bytes (a sparse file): RIFF allows up to
// 4 GiB, and every byte of it plays.
TEST(StreamWAV, DataBeyondTwoGigabytesIsReadToItsEnd) {
  TempDir dir;
  const uint32_t size = 3000000000u;
  const std::string path = dir.File("big.wav");
  test::WritePcmWav(path, 44100, 2, 16, {});
  Bytes bytes = test::ReadFileBytes(path);
  for (int i = 0; i < 4; ++i) {
    bytes[4 + i] = static_cast<uint8_t>((size + 36) >> (8 * i));  // RIFF size
    bytes[40 + i] = static_cast<uint8_t>(size >> (8 * i));        // data size
  }
  test::WriteFileBytes(path, bytes);
  ASSERT_EQ(::truncate(path.c_str(), 44 + static_cast<off_t>(size)), 0);

  StreamWAV s;
  ASSERT_EQ(s.OpenSource(path), kSourceOK);
  EXPECT_EQ(s.Duration(), 17006803);  // 3e9 / 176,400 bytes per second, in ms
  ASSERT_EQ(s.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(s.position(), 8503401);
  ASSERT_EQ(s.SeekTo(100, 0), kSourceOK);
  EXPECT_TRUE(s.EndOfStream());
  uint8_t buffer[16];
  int32_t got = -1;
  EXPECT_EQ(s.Read(buffer, sizeof buffer, got), kSourceEndOfData);
  EXPECT_EQ(got, 0);
}

TEST(StreamWAV, FileThatShrinksAfterOpeningStillEnds) {
  TempDir dir;
  const Bytes data = Pattern(10000);
  const std::string path = Write(dir, Riff(Concat({Chunk("fmt ", kFmtRecord8k), Chunk("data", data)})));
  StreamWAV s;
  ASSERT_EQ(s.OpenSource(path), kSourceOK);
  ASSERT_EQ(::truncate(path.c_str(), 44 + 100), 0);
  int32_t last = -1;
  EXPECT_EQ(ReadAll(s, 64, &last), Slice(data, 0, 100));
  EXPECT_EQ(last, kSourceEndOfData);
}

TEST(StreamWAV, CloseKeepsFormatButEndsPosition) {
  TempDir dir;
  test::WritePcmWav(dir.File("a.wav"), 8000, 1, 16, Pattern(16000));
  StreamWAV s;
  ASSERT_EQ(s.OpenSource(dir.File("a.wav")), kSourceOK);
  ASSERT_EQ(s.SeekTo(50, 0), kSourceOK);
  EXPECT_EQ(s.position(), 500);
  EXPECT_EQ(s.CloseSource(), kSourceOK);
  EXPECT_EQ(s.Duration(), 1000);
  EXPECT_EQ(s.Bitrate(), 128000);
  EXPECT_EQ(s.samplerate(), 8000);
  EXPECT_EQ(s.position(), 0);
  EXPECT_TRUE(s.EndOfStream());
  EXPECT_EQ(s.SeekTo(0, 0), kSourceOK);

  // Reopening gives a fresh start; a failed open leaves the source closed.
  ASSERT_EQ(s.OpenSource(dir.File("a.wav")), kSourceOK);
  ASSERT_EQ(s.OpenSource(dir.File("a.wav")), kSourceOK);
  EXPECT_EQ(s.position(), 0);
  EXPECT_EQ(s.OpenSource(dir.File("missing.wav")), kSourceNotOpen);
  uint8_t buf[4];
  int32_t got = 0;
  EXPECT_EQ(s.Read(buf, 4, got), kSourceNotOpen);
}

// --- Real files made by sox and ffmpeg (tests/data/wav/make.sh) ---

std::map<std::string, std::string> Probe(const std::string& path) {
  const test::CommandResult r = test::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                           "stream=sample_rate,channels,bits_per_sample,bit_rate,duration",
                                           "-of", "default=noprint_wrappers=1", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

struct Fixture {
  const char* file;
  const char* rawFormat;  // ffmpeg's name for the data as stored
  bool blockCoded;        // ADPCM: the byte rate is a rounded figure
};
const Fixture kFixtures[] = {
    {"pcm16_stereo.wav", "s16le", false},    {"pcm8_mono.wav", "u8", false},
    {"pcm24_mono.wav", "s24le", false},      {"float32_mono.wav", "f32le", false},
    {"extensible_3ch.wav", "s16le", false},  {"list_before_data.wav", "s16le", false},
    {"fmt_after_data.wav", "s16le", false},  {"odd_chunk_padded.wav", "u8", false},
    {"streamed_sizes.wav", "s16le", false},  {"alaw.wav", "alaw", false},
    {"ulaw.wav", "mulaw", false},            {"ima_adpcm.wav", nullptr, true},
    {"ms_adpcm.wav", nullptr, true},         {"gsm610.wav", nullptr, true},
    {"gsm610_part_block.wav", nullptr, true}, {"rf64.wav", "s16le", false},
    {"bw64.wav", "s16le", false},            {"riff_size_short.wav", "s16le", false},
};

TEST(StreamWAV, RealFilesReportWhatFfprobeReports) {
  for (const Fixture& fx : kFixtures) {
    SCOPED_TRACE(fx.file);
    const std::string path = DataPath(std::string("wav/") + fx.file);
    auto probe = Probe(path);
    StreamWAV s;
    ASSERT_EQ(s.OpenSource(path), kSourceOK);
    EXPECT_EQ(std::to_string(s.samplerate()), probe["sample_rate"]);
    EXPECT_EQ(std::to_string(s.channels()), probe["channels"]);
    EXPECT_EQ(std::to_string(s.bitspersample()), probe["bits_per_sample"]);
    EXPECT_EQ(std::to_string(s.Bitrate()), probe["bit_rate"]);
    const double probed = std::stod(probe["duration"]) * 1000.0;
    // ADPCM durations count decoded samples; ours divides by a rounded byte
    // rate, so they may differ by up to one block.
    const platform::WAVEFORMATEX f = platform::ReadWaveFormat(s.WFXPointer());
    const double slack = fx.blockCoded ? 1000.0 * f.nBlockAlign / f.nAvgBytesPerSec : 0.5;
    EXPECT_NEAR(s.Duration(), probed, slack);
  }
}

TEST(StreamWAV, RealFilesHandOutTheBytesFfmpegFindsInThem) {
  for (const Fixture& fx : kFixtures) {
    if (!fx.rawFormat) continue;
    SCOPED_TRACE(fx.file);
    const std::string path = DataPath(std::string("wav/") + fx.file);
    const test::CommandResult r = test::Run({"ffmpeg", "-v", "error", "-i", path, "-c:a", "copy", "-f",
                                             fx.rawFormat, "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    StreamWAV s;
    ASSERT_EQ(s.OpenSource(path), kSourceOK);
    const Bytes got = ReadAll(s, 17);
    EXPECT_EQ(got, Bytes(r.out.begin(), r.out.end()));
  }
}

// RF64 and BW64 hold the same audio as the RIFF file they were made beside,
// and a RIFF size 1000 bytes short of its "data" chunk loses none of it.
TEST(StreamWAV, OtherHeadersOfTheSameAudioOpenLikeTheRiffOriginal) {
  StreamWAV original;
  ASSERT_EQ(original.OpenSource(DataPath("wav/rf64_original.wav")), kSourceOK);
  const Bytes audio = ReadAll(original, 4096);
  ASSERT_EQ(audio.size(), 16000u);
  for (const char* file : {"rf64.wav", "bw64.wav", "riff_size_short.wav"}) {
    SCOPED_TRACE(file);
    StreamWAV s;
    ASSERT_EQ(s.OpenSource(DataPath(std::string("wav/") + file)), kSourceOK);
    EXPECT_EQ(s.Duration(), original.Duration());
    EXPECT_EQ(s.Bitrate(), original.Bitrate());
    ASSERT_EQ(s.SeekTo(50, 0), kSourceOK);
    EXPECT_EQ(s.position(), 500);
    ASSERT_EQ(s.SeekTo(0, 0), kSourceOK);
    EXPECT_EQ(ReadAll(s, 17), audio);
  }
}

// An RF64 file of more than 4 GiB whose data is a hole: the "ds64" chunk's
// size is the one that counts.
TEST(StreamWAV, Rf64DataBeyondFourGigabytesIsReadToItsEnd) {
  TempDir dir;
  const uint64_t size = 0x100000000ull + 16000;
  Bytes bytes = test::ReadFileBytes(DataPath("wav/rf64.wav"));
  // ffmpeg's layout: ds64 data size at 28, the "data" chunk's data at 80.
  for (int i = 0; i < 8; ++i) {
    bytes[20 + i] = static_cast<uint8_t>((size + 72) >> (8 * i));  // RF64 form size
    bytes[28 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  bytes.resize(80);
  const std::string path = Write(dir, bytes, "big.wav");
  ASSERT_EQ(::truncate(path.c_str(), 80 + static_cast<off_t>(size)), 0);

  StreamWAV s;
  ASSERT_EQ(s.OpenSource(path), kSourceOK);
  EXPECT_EQ(s.Duration(), 268436456);  // (2^32 + 16,000) bytes at 16,000 bytes/s, in ms
  ASSERT_EQ(s.SeekTo(100, 0), kSourceOK);
  EXPECT_TRUE(s.EndOfStream());
  ASSERT_EQ(s.SeekTo(268000, 1), kSourceOK);
  int32_t last = -1;
  EXPECT_EQ(ReadAll(s, 4096, &last).size(), size - 268000ull * 16000);
  EXPECT_EQ(last, kSourceEndOfData);
}

TEST(StreamWAV, RealNonWavFilesDoNotOpen) {
  StreamWAV s;
  for (const char* file : {"text_named.wav", "mp3_named.wav"}) {
    EXPECT_EQ(s.OpenSource(DataPath(std::string("wav/") + file)), kSourceNotOpen) << file;
  }
  // The truncated file opens and plays what is left of it.
  ASSERT_EQ(s.OpenSource(DataPath("wav/truncated.wav")), kSourceOK);
  EXPECT_EQ(s.Duration(), 45);  // 3,956 of 8,820 bytes at 88,200 bytes/s
  int32_t last = -1;
  EXPECT_EQ(ReadAll(s, 4096, &last).size(), 3956u);
  EXPECT_EQ(last, kSourceEndOfData);
}

// --- Tags (tests/data/tags/make.sh) ---

// The frames as a reader shows them, sorted: the order is the tag's own.
std::vector<std::string> SortedFrames(const StreamWAV& s) {
  std::vector<std::string> out;
  if (const auto frames = s.TagFrames()) out = id3::test::Shown(*frames);
  std::sort(out.begin(), out.end());
  return out;
}

Bytes SoxAudio(const std::string& path) {
  const test::CommandResult r = test::Run({"sox", path, "-t", "raw", "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return Bytes(r.out.begin(), r.out.end());
}

// What expected.md lists for each file, in the frames the ID3v2.3 tag a run
// writes holds: the id3 chunk's where both tags hold one kind of text. The
// tag list stays empty and the audio is what sox reads, however damaged the
// tags.
TEST(StreamWAV, TagChunksGiveTheirFramesAndLeaveTheAudioAlone) {
  const struct {
    const char* file;
    std::vector<std::string> frames;
  } cases[] = {
      {"wav_info_ffmpeg.wav",
       {"COMM:eng:=INFO comment", "TALB=INFO album", "TCON=Rock", "TCOP=(C) 2004 Nobody", "TIT2=INFO title",
        "TPE1=Bj\xC3\xB6rk \xCE\xA9", "TRCK=5", "TXXX:ITCH=Someone", "TYER=2004"}},
      {"wav_id3_mutagen.wav",
       {"APIC:front=", "COMM:eng:=ID3 comment", "TALB=ID3 album", "TIT2=ID3 title", "TPE1=Bj\xC3\xB6rk \xCE\xA9",
        "TXXX:ID3 only=not in INFO", "TYER=2005"}},
      {"wav_info_and_id3.wav",
       {"APIC:front=", "COMM:eng:=ID3 comment", "TALB=ID3 album", "TCON=Rock", "TCOP=(C) 2004 Nobody",
        "TIT2=ID3 title", "TPE1=Bj\xC3\xB6rk \xCE\xA9", "TRCK=5", "TXXX:ID3 only=not in INFO",
        "TXXX:ITCH=Someone", "TYER=2005"}},
      {"wav_info_latin1.wav",
       {"COMM:eng:=\xC2\xA9 1999 Se\xC3\xB1or", "TIT2=Caf\xC3\xA9", "TPE1=Zo\xC3\xAB M\xC3\xBCller"}},
      {"wav_info_before_data.wav",
       {"COMM:eng:=Written before the audio", "TALB=Before Album", "TCON=Jazz", "TDAT=0807",
        "TIT2=Before data title", "TPE1=Before Artist", "TSSE=Some Editor 1.0", "TXXX:IENG=An Engineer",
        "TXXX:ISBJ=A subject", "TYER=2006"}},
      {"wav_info_after_data.wav",
       {"COMM:eng:=Written after the audio", "TIT2=After data title", "TPE1=After Artist"}},
      {"wav_damaged_chunks.wav",
       {"COMM:eng:=cut short", "TALB=Unterminated", "TIT2=id3 past the end", "TPE1=Odd artist"}},
  };
  StreamWAV s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = DataPath(std::string("tags/") + c.file);
    ASSERT_EQ(s.OpenSource(path), kSourceOK);
    EXPECT_EQ(SortedFrames(s), c.frames);
    EXPECT_EQ(s.Tags().TagCount(), 0);
    EXPECT_EQ(ReadAll(s, 17), SoxAudio(path));
    // Closing keeps them for the file.
    s.CloseSource();
    EXPECT_EQ(SortedFrames(s), c.frames);
  }
  // The next file's tags, or none, take their place.
  ASSERT_EQ(s.OpenSource(DataPath("wav/pcm16_stereo.wav")), kSourceOK);
  EXPECT_EQ(s.TagFrames(), nullptr);
}

// An RF64 file's tag chunks behind its audio, the form's size in "ds64"
// counting them; the id3 chunk under the upper-case id some writers use.
TEST(StreamWAV, Rf64TagChunksBehindTheAudioAreRead) {
  TempDir dir;
  StreamWAV original;
  ASSERT_EQ(original.OpenSource(DataPath("wav/rf64.wav")), kSourceOK);
  const Bytes audio = ReadAll(original, 4096);
  Bytes bytes = Concat({test::ReadFileBytes(DataPath("wav/rf64.wav")),
                        Chunk("LIST", Concat({test::Str("INFO"), Chunk("INAM", test::Str("RF64 title"))})),
                        Chunk("ID3 ", test::ID3v2Tag(3, test::ID3v2TextFrame("TPE1", "RF64 artist")))});
  const uint64_t formSize = bytes.size() - 8;
  for (int i = 0; i < 8; ++i) bytes[20 + i] = static_cast<uint8_t>(formSize >> (8 * i));  // ds64 riffSize
  StreamWAV s;
  ASSERT_EQ(s.OpenSource(Write(dir, bytes)), kSourceOK);
  EXPECT_EQ(SortedFrames(s), (std::vector<std::string>{"TIT2=RF64 title", "TPE1=RF64 artist"}));
  EXPECT_EQ(ReadAll(s, 17), audio);
}

}  // namespace
}  // namespace ortavo::sources
