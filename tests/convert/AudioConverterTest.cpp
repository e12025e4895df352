/*
 * Tests AudioConverter by opening it with a source format record and a 16- or 8-bit PCM
 * destination, then pushing bytes through Convert in pieces and comparing the output with sox or
 * mpg123 decodes of the same file, or with values worked out by hand. Helpers build
 * WAVEFORMATEX-style records, with or without extra bytes, and split WAV fixtures into their "fmt
 * " and "data" chunk bodies. ConvertAll carries unconsumed bytes from call to call and checks each
 * call against a guard zone. Open must come first: a converter that was never opened answers
 * kAcmInvalidHandle. The START flag and a second Open must each reset all stream state.
 */
#include "convert/AudioConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SignalFit.h"
#include "TestSupport.h"
#include "platform/modMultimediaAPI.h"

namespace ortavo::convert {

using platform::BuildPCMFormat;
using platform::MPEGLAYER3WAVEFORMAT;
using platform::ReadLE32;
using platform::ReadWaveFormat;
using platform::WAVEFORMATEX;
using platform::WAVE_FORMAT_ADPCM;
using platform::WAVE_FORMAT_ALAW;
using platform::WAVE_FORMAT_EXTENSIBLE;
using platform::WAVE_FORMAT_GSM610;
using platform::WAVE_FORMAT_IEEE_FLOAT;
using platform::WAVE_FORMAT_IMA_ADPCM;
using platform::WAVE_FORMAT_MPEG;
using platform::WAVE_FORMAT_MPEGLAYER3;
using platform::WAVE_FORMAT_PCM;
using platform::WriteMpegLayer3Format;
using platform::WriteWaveFormat;
using platform::kMpegLayer3WaveFormatSize;
using platform::kWaveFormatExSize;

namespace {

using test::DataPath;
using test::Run;

// The two chunk bodies SplitWav pulls out; fmt is padded with zeros to at least kWaveFormatExSize
// so it can be read as a WAVEFORMATEX.
struct WavParts {
  std::vector<uint8_t> fmt;
  std::vector<uint8_t> data;
};

// The "fmt " and "data" chunks of a well-formed fixture.
WavParts SplitWav(const std::string& path) {
  // Reads the whole file; "fmt " and "data" are found by walking chunk headers, not by fixed
  // offsets.
  const std::vector<uint8_t> b = test::ReadFileBytes(path);
  WavParts parts;
  // Skips the 12-byte RIFF header ("RIFF", the size, "WAVE") to reach the first chunk header.
  std::size_t at = 12;
  // Continues only while a full 8-byte chunk header (id and size) remains.
  while (b.size() - at >= 8) {
    const uint32_t size = ReadLE32(&b[at + 4]);
    // Clamps a declared size that runs past the end of the file to the bytes actually there, so
    // the copy stays in range.
    const std::size_t body = std::min<std::size_t>(size, b.size() - at - 8);
    std::vector<uint8_t> bytes(b.begin() + at + 8, b.begin() + at + 8 + body);
    // A later chunk with the same id replaces an earlier one.
    if (std::memcmp(&b[at], "fmt ", 4) == 0) parts.fmt = bytes;
    if (std::memcmp(&b[at], "data", 4) == 0) parts.data = bytes;
    // Odd-sized bodies are followed by one pad byte. A 33-byte body therefore moves the cursor 8 +
    // 33 + 1 = 42 bytes.
    at += 8 + body + (body & 1);
  }
  // A 16-byte PCMWAVEFORMAT reads as a WAVEFORMATEX with cbSize 0, as the WAV
  // source hands it out.
  if (parts.fmt.size() < kWaveFormatExSize) parts.fmt.resize(kWaveFormatExSize, 0);
  return parts;
}

// Serialises f and appends extra unchanged. cbSize is taken from f and never checked against
// extra's length, so records whose cbSize and byte count disagree can be built on purpose.
std::vector<uint8_t> Record(const WAVEFORMATEX& f, const std::vector<uint8_t>& extra = {}) {
  std::vector<uint8_t> r(kWaveFormatExSize);
  WriteWaveFormat(f, r.data());
  r.insert(r.end(), extra.begin(), extra.end());
  return r;
}

// Builds an MPEGLAYER3WAVEFORMAT with a caller-chosen rate and channel count, so the refusal cases
// can reuse it with an odd rate or three channels. cbSize 12 covers the five fields after wfx
// (2+4+2+2+2 bytes).
std::vector<uint8_t> Mp3Record(uint32_t rate, uint16_t channels) {
  MPEGLAYER3WAVEFORMAT m;
  // Fields in WAVEFORMATEX order: tag, channels, rate, average bytes per second, block align,
  // bits, cbSize.
  m.wfx = {WAVE_FORMAT_MPEGLAYER3, channels, rate, 16384, 1, 0, 12};
  m.wID = 1;
  m.fdwFlags = 2;
  m.nBlockSize = 522;
  m.nFramesPerBlock = 1;
  m.nCodecDelay = 1393;
  std::vector<uint8_t> r(kMpegLayer3WaveFormatSize);
  WriteMpegLayer3Format(m, r.data());
  return r;
}

// Copies samples in host byte order, which matches WAV's little-endian layout only on a
// little-endian host. The memcpy is skipped when empty, so a null data pointer is never passed.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  if (!out.empty()) std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

// An odd trailing byte is dropped, since size / 2 rounds down.
std::vector<int16_t> Samples16(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Turns the captured stdout of a tool into bytes for comparison.
std::vector<uint8_t> ToBytes(const std::string& s) { return {s.begin(), s.end()}; }

// Drives a stream the way the preparator does: `piece` new source bytes per
// call after the carried-over ones, `room` output bytes, the end flag on the
// last call and then on empty calls until nothing more comes. Checks that no
// call writes past its room.
std::vector<uint8_t> ConvertAll(AudioConverter& c, const std::vector<uint8_t>& src,
                                std::size_t piece, uint32_t room) {
  // Bytes past room are filled with 0xA5 before each call. Any other value there afterwards means
  // Convert wrote beyond the room it was given.
  constexpr std::size_t kGuard = 64;
  std::vector<uint8_t> out, carried;
  std::vector<uint8_t> dst(room + kGuard);
  std::size_t offset = 0;
  bool first = true;
  // Caps the number of calls so a converter that never stops producing ends the test instead of
  // hanging it.
  for (int guard = 0; guard < 1000000; ++guard) {
    // Once all of src has been handed out, take is 0, and later calls resubmit only the carried
    // bytes. Example: with 100 bytes and piece 17, the seventh call takes the last 15 bytes and is
    // the first to carry END.
    const std::size_t take = std::min(piece, src.size() - offset);
    carried.insert(carried.end(), src.begin() + offset, src.begin() + offset + take);
    offset += take;
    const bool end = offset == src.size();
    // BLOCKALIGN is set on every call. START is set only on the first call, and END on the last
    // data call and every call after it.
    uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN | (end ? ACM_STREAMCONVERTF_END : 0) |
                     (first ? ACM_STREAMCONVERTF_START : 0);
    first = false;
    std::fill(dst.begin(), dst.end(), uint8_t{0xA5});
    uint32_t used = 0, produced = 0;
    // used and produced are out-parameters: used is the number of source bytes consumed and
    // produced the number of output bytes written.
    EXPECT_EQ(c.Convert(carried.data(), static_cast<uint32_t>(carried.size()), dst.data(), room,
                        flags, used, produced),
              kAcmOK)
        << c.LastError();
    EXPECT_LE(produced, room);
    EXPECT_TRUE(std::all_of(dst.begin() + room, dst.end(), [](uint8_t b) { return b == 0xA5; }))
        << "wrote past the room";
    out.insert(out.end(), dst.begin(), dst.begin() + produced);
    // Bytes the converter did not consume stay at the front and are submitted again on the next
    // call, ahead of the new piece.
    carried.erase(carried.begin(), carried.begin() + used);
    // Stops when all input has been consumed and the converter has nothing left to flush.
    if (end && carried.empty() && produced == 0) break;
    // Also stops when the converter takes none of a leftover tail, such as half a block, and
    // outputs nothing. Without this check the loop would repeat the same call up to the cap.
    if (end && used == 0 && produced == 0) break;
  }
  return out;
}

// Each call uses a new converter, so runs with different piece sizes and rooms start from the same
// state.
std::vector<uint8_t> ConvertFile(const WavParts& wav, const WAVEFORMATEX& dst, std::size_t piece,
                                 uint32_t room) {
  AudioConverter c;
  EXPECT_EQ(c.Open(wav.fmt.data(), wav.fmt.size(), dst), kAcmOK) << c.LastError();
  return ConvertAll(c, wav.data, piece, room);
}

// sox's own decoding, without dither, as raw bytes.
std::vector<uint8_t> SoxDecode(const std::string& path, const std::string& bits,
                               const std::string& encoding) {
  // -D turns off dither so the comparison can be exact. The output is headerless samples written
  // to stdout ("-") in the requested width and encoding.
  const test::CommandResult r =
      Run({"sox", "-D", path, "-t", "raw", "-e", encoding, "-b", bits, "-"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return ToBytes(r.out);
}

struct DecodeCase {
  const char* file;
  // The largest allowed absolute difference between any decoded sample and sox's sample.
  int tolerance;  // in 16-bit steps
};

// Runs once per DecodeCase in the Fixtures instantiation below.
class AudioConverterAgainstSox : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AudioConverterAgainstSox, To16BitInPiecesAndSmallRooms) {
  const std::string path = DataPath(GetParam().file);
  const WavParts wav = SplitWav(path);
  ASSERT_GE(wav.fmt.size(), kWaveFormatExSize);
  const WAVEFORMATEX in = ReadWaveFormat(wav.fmt.data());
  // The destination keeps the source's rate and channel count, so this test checks decoding and
  // width conversion only, with no resampling or mixing.
  const WAVEFORMATEX dst = BuildPCMFormat(static_cast<int32_t>(in.nSamplesPerSec),
                                          static_cast<int16_t>(in.nChannels), 16);
  const std::vector<int16_t> expected = Samples16(SoxDecode(path, "16", "signed"));
  // The first run uses a single piece holding all the data and a 1 MiB room, giving the reference
  // for the piecewise run.
  const std::vector<int16_t> whole = Samples16(ConvertFile(wav, dst, wav.data.size(), 1 << 20));
  // sox stops at the length the file's "fact" chunk gives; the blocks may
  // hold a few padding frames more.
  ASSERT_GE(whole.size(), expected.size());
  // The 2048 bound is counted in int16 values across all channels, not in frames.
  ASSERT_LE(whole.size() - expected.size(), 2048u);
  int worst = 0;
  // Only the span sox also produced is compared; trailing padding frames are ignored.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    worst = std::max(worst, std::abs(whole[i] - expected[i]));
  }
  EXPECT_LE(worst, GetParam().tolerance);
  // Odd-sized pieces and a room of 100 bytes give the same samples.
  EXPECT_EQ(Samples16(ConvertFile(wav, dst, 17, 100)), whole);
}

// The ADPCM fixtures are allowed one 16-bit step of difference; every other format must match sox
// exactly.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, AudioConverterAgainstSox,
    ::testing::Values(DecodeCase{"wav/pcm16_stereo.wav", 0}, DecodeCase{"wav/pcm8_mono.wav", 0},
                      DecodeCase{"wav/pcm24_mono.wav", 0}, DecodeCase{"wav/float32_mono.wav", 0},
                      DecodeCase{"wav/extensible_3ch.wav", 0}, DecodeCase{"wav/alaw.wav", 0},
                      DecodeCase{"wav/ulaw.wav", 0}, DecodeCase{"wav/ima_adpcm.wav", 1},
                      DecodeCase{"wav/ms_adpcm.wav", 1}, DecodeCase{"pcm/ima_adpcm_stereo.wav", 1},
                      DecodeCase{"pcm/ms_adpcm_stereo.wav", 1}, DecodeCase{"pcm/pcm32_mono.wav", 0},
                      DecodeCase{"pcm/float64_mono.wav", 0}));

// sox decodes GSM 6.10 with the same libgsm: every sample agrees, and so
// does the length (whole blocks; the pad byte sox counts in the "data" chunk
// is no block and gives nothing).
TEST(AudioConverter, Gsm610DecodesSampleForSampleAsSox) {
  // Both files go through the same three checks: a single whole piece, small pieces with small
  // rooms, and a restart after an abandoned stream.
  for (const char* file : {"wav/gsm610.wav", "wav/gsm610_part_block.wav"}) {
    SCOPED_TRACE(file);
    const std::string path = DataPath(file);
    const WavParts wav = SplitWav(path);
    const std::vector<uint8_t> expected = SoxDecode(path, "16", "signed");
    // 640 bytes is 320 16-bit samples, the number of samples per 65-byte block that the GSM
    // records in this file declare. sox's output must therefore be whole blocks.
    ASSERT_EQ(expected.size() % 640, 0u);
    EXPECT_EQ(ConvertFile(wav, BuildPCMFormat(8000, 1, 16), wav.data.size(), 1 << 20), expected);
    // Odd pieces, small rooms: a block is decoded only once it is whole.
    EXPECT_EQ(ConvertFile(wav, BuildPCMFormat(8000, 1, 16), 17, 100), expected);
    // START begins the stream afresh, WAV49 frame pairing included.
    AudioConverter c;
    ASSERT_EQ(c.Open(wav.fmt.data(), wav.fmt.size(), BuildPCMFormat(8000, 1, 16)), kAcmOK);
    // 65 * 3 + 33 = 228 bytes: three whole blocks plus 33 bytes of a fourth. The stream is left
    // holding a partial block and the state of its first frame.
    const std::vector<uint8_t> half(wav.data.begin(), wav.data.begin() + 65 * 3 + 33);
    // This output is discarded; the run only leaves state behind. The next ConvertAll sends START
    // on its first call and must still match sox from the beginning.
    ConvertAll(c, half, half.size(), 1 << 20);
    EXPECT_EQ(ConvertAll(c, wav.data, 1000, 4096), expected);
  }
}

TEST(AudioConverter, EightBitOutputMatchesSoxRounding) {
  // Covers a companded, a 24-bit and a float source, each converted to unsigned 8-bit at its own
  // rate and channel count.
  for (const char* file : {"wav/alaw.wav", "wav/pcm24_mono.wav", "wav/float32_mono.wav"}) {
    const std::string path = DataPath(file);
    const WavParts wav = SplitWav(path);
    const WAVEFORMATEX in = ReadWaveFormat(wav.fmt.data());
    const WAVEFORMATEX dst = BuildPCMFormat(static_cast<int32_t>(in.nSamplesPerSec),
                                            static_cast<int16_t>(in.nChannels), 8);
    EXPECT_EQ(ConvertFile(wav, dst, 4096, 4096), SoxDecode(path, "8", "unsigned")) << file;
  }
}

// The decoded samples of an MP3 through the stream, fed the way the MP3
// source delivers them: the file's bytes from its first frame on.
std::vector<int16_t> DecodeMp3(const std::string& path, uint32_t rate, uint16_t channels,
                               std::size_t piece, uint32_t room) {
  // The record carries the same rate and channel count as the destination, so only MPEG decoding
  // is tested. The file is fed whole, header frame included.
  const std::vector<uint8_t> record = Mp3Record(rate, channels);
  AudioConverter c;
  EXPECT_EQ(c.Open(record.data(), record.size(), BuildPCMFormat(static_cast<int32_t>(rate),
                                                                 static_cast<int16_t>(channels), 16)),
            kAcmOK)
      << c.LastError();
  return Samples16(ConvertAll(c, test::ReadFileBytes(path), piece, room));
}

std::vector<int16_t> Mpg123Decode(const std::string& path) {
  // -q silences mpg123's messages, and -s writes raw 16-bit samples to stdout.
  const test::CommandResult r = Run({"mpg123", "-q", "-s", path});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return Samples16(ToBytes(r.out));
}

TEST(AudioConverter, Mp3WithLameHeaderDecodesGaplessToTheInputLength) {
  const std::string stereo = DataPath("pcm/lame_header_stereo.mp3");
  // Piece 522 matches the record's nBlockSize. A room of 88200 bytes is 0.5 s of 44.1 kHz stereo
  // 16-bit (44100 * 4 / 2).
  const std::vector<int16_t> got = DecodeMp3(stereo, 44100, 2, 522, 88200);
  EXPECT_EQ(got.size(), 22050u * 2);  // 0.5 s at 44.1 kHz
  EXPECT_EQ(got, Mpg123Decode(stereo));
  // Tiny rooms and odd pieces: the same samples, nothing lost or repeated.
  EXPECT_EQ(DecodeMp3(stereo, 44100, 2, 17, 1000), got);

  const std::string mono = DataPath("pcm/lame_header_mono_22k.mp3");
  // A room of 22050 bytes is 0.5 s of 22.05 kHz mono 16-bit, and the expected 11025 samples are
  // that same half second.
  const std::vector<int16_t> monoGot = DecodeMp3(mono, 22050, 1, 4096, 22050);
  EXPECT_EQ(monoGot.size(), 11025u);
  EXPECT_EQ(monoGot, Mpg123Decode(mono));
}

TEST(AudioConverter, Mp3WithoutHeaderKeepsEncoderDelayLikeMpg123) {
  const std::string path = DataPath("pcm/lame_no_header_stereo.mp3");
  const std::vector<int16_t> got = DecodeMp3(path, 44100, 2, 2000, 88200);
  // Without a header giving the encoder delay and padding, the output runs longer than the 0.5 s
  // that went into the encoder. It must still match mpg123 sample for sample.
  EXPECT_GT(got.size(), 22050u * 2);
  EXPECT_EQ(got, Mpg123Decode(path));
}

TEST(AudioConverter, MpegLayer2RecordDecodes) {
  // MPEG1WAVEFORMAT: fwHeadLayer = ACM_MPEG_LAYER2, the rest zero.
  std::vector<uint8_t> extra(22, 0);
  // The 22 extra bytes are the MPEG1WAVEFORMAT tail that follows WAVEFORMATEX. Only its first byte
  // is set.
  extra[0] = 0x02;
  const std::vector<uint8_t> record =
      Record({WAVE_FORMAT_MPEG, 2, 44100, 16000, 1, 0, 22}, extra);
  AudioConverter c;
  ASSERT_EQ(c.Open(record.data(), record.size(), BuildPCMFormat(44100, 2, 16)), kAcmOK)
      << c.LastError();
  const std::string path = DataPath("pcm/layer2_stereo.mp2");
  EXPECT_EQ(Samples16(ConvertAll(c, test::ReadFileBytes(path), 3000, 88200)), Mpg123Decode(path));
}

TEST(AudioConverter, SizesForMpegNeverPromiseMoreThanTheRoom) {
  const std::vector<uint8_t> record = Mp3Record(44100, 2);
  AudioConverter c;
  ASSERT_EQ(c.Open(record.data(), record.size(), BuildPCMFormat(44100, 2, 16)), kAcmOK);
  uint32_t src = 0, dst = 0;
  // 88200 bytes is 0.5 s of 44.1 kHz stereo 16-bit. At 32 kbit/s (4000 bytes/s), that half second
  // needs 4000 * 0.5 = 2000 source bytes.
  ASSERT_EQ(c.SizeForDestination(88200, src), kAcmOK);
  // 0.5 s at the lowest MPEG-1 rate, 32 kbit/s.
  EXPECT_EQ(src, 2000u);
  // The reverse size for those 2000 bytes must cover at least the 88200-byte room again.
  ASSERT_EQ(c.SizeForSource(src, dst), kAcmOK);
  EXPECT_GE(dst, 88200u);
}

struct RefusedCase {
  const char* name;
  std::vector<uint8_t> record;
  WAVEFORMATEX destination;
};

// An 8 kHz mono 4-bit IMA record whose two extra bytes hold samples per block in little-endian
// order. They are appended even when cbSize is given as 0.
std::vector<uint8_t> ImaRecord(uint16_t blockAlign, uint16_t perBlock, uint16_t cbSize = 2) {
  return Record({WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4055, blockAlign, 4, cbSize},
                {static_cast<uint8_t>(perBlock), static_cast<uint8_t>(perBlock >> 8)});
}

TEST(AudioConverter, RefusesUnknownAndMalformedFormats) {
  const WAVEFORMATEX pcm16 = BuildPCMFormat(8000, 1, 16);
  std::vector<uint8_t> badGuid = Record({WAVE_FORMAT_EXTENSIBLE, 1, 8000, 16000, 2, 16, 22},
                                        std::vector<uint8_t>(22, 0));
  // Sets only the first byte of the sub-format GUID, leaving the remaining fifteen zero.
  badGuid[24] = 1;  // sub-format tag PCM, but the rest of the GUID is zero
  // MS ADPCM: samples per block 500, 7 coefficient pairs claimed, 1 present.
  const std::vector<uint8_t> msShort =
      Record({WAVE_FORMAT_ADPCM, 1, 8000, 4096, 256, 4, 32}, {0xF4, 0x01, 7, 0, 0, 1, 0, 0});
  // Every case must fail in Open with kAcmNotPossible, leave the converter closed and give a
  // non-empty error. "block align against width" needs 2 * 16 / 8 = 4 bytes but declares 2, and
  // "rate change too wide" asks for 1000 -> 768000 Hz.
  const std::vector<RefusedCase> cases = {
      {"unknown tag", Record({0x0031, 1, 8000, 1625, 65, 0, 0}), pcm16},
      {"zero channels", Record({WAVE_FORMAT_PCM, 0, 8000, 0, 0, 16, 0}), pcm16},
      {"zero rate", Record({WAVE_FORMAT_PCM, 1, 0, 0, 2, 16, 0}), pcm16},
      {"block align against width", Record({WAVE_FORMAT_PCM, 2, 8000, 32000, 2, 16, 0}), pcm16},
      {"40-bit PCM", Record({WAVE_FORMAT_PCM, 1, 8000, 40000, 5, 40, 0}), pcm16},
      {"16-bit float", Record({WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 16000, 2, 16, 0}), pcm16},
      {"16-bit A-law", Record({WAVE_FORMAT_ALAW, 1, 8000, 16000, 2, 16, 0}), pcm16},
      {"extensible too short", Record({WAVE_FORMAT_EXTENSIBLE, 1, 8000, 16000, 2, 16, 10}), pcm16},
      {"extensible unknown GUID", badGuid, pcm16},
      {"IMA without extra bytes", ImaRecord(256, 505, 0), pcm16},
      {"IMA extra bytes missing", Record({WAVE_FORMAT_IMA_ADPCM, 1, 8000, 4055, 256, 4, 2}), pcm16},
      {"IMA samples exceed block", ImaRecord(256, 506), pcm16},
      {"IMA block not whole groups", ImaRecord(258, 505), pcm16},
      {"MS coefficients past record", msShort, pcm16},
      {"MPEG odd rate", Mp3Record(44000, 2), pcm16},
      {"MPEG three channels", Mp3Record(44100, 3), pcm16},
      {"MPEGLAYER3 record cut", Record({WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16384, 1, 0, 12}), pcm16},
      {"destination not PCM", Record({WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}),
       {WAVE_FORMAT_ALAW, 1, 8000, 8000, 1, 8, 0}},
      {"destination 12 bits", Record({WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0}),
       BuildPCMFormat(8000, 1, 12)},
      {"rate change too wide", Record({WAVE_FORMAT_PCM, 1, 1000, 2000, 2, 16, 0}),
       BuildPCMFormat(768000, 1, 16)},
  };
  for (const RefusedCase& rc : cases) {
    AudioConverter c;
    EXPECT_EQ(c.Open(rc.record.data(), rc.record.size(), rc.destination), kAcmNotPossible)
        << rc.name;
    EXPECT_FALSE(c.IsOpen()) << rc.name;
    EXPECT_FALSE(c.LastError().empty()) << rc.name;
  }
  // The record's bytes, not its cbSize, bound what is read.
  const std::vector<uint8_t> ima = ImaRecord(256, 505);
  AudioConverter c;
  // One byte short cuts the samples-per-block field in half while cbSize still says 2, so the
  // record must be refused.
  EXPECT_EQ(c.Open(ima.data(), ima.size() - 1, pcm16), kAcmNotPossible);
  // The same object then opens normally, so a failed Open does not block a later one.
  EXPECT_EQ(c.Open(ima.data(), ima.size(), pcm16), kAcmOK);
}

TEST(AudioConverter, RefusesGsmRecordsOutsideTheWav49LayoutAndZeroByteRates) {
  const WAVEFORMATEX pcm16 = BuildPCMFormat(8000, 1, 16);
  // 0x0140 little-endian is 320 samples per block. The valid record's rate follows from it: 8000 /
  // 320 = 25 blocks per second, times 65 bytes, is 1625 bytes per second.
  const std::vector<uint8_t> perBlock320 = {0x40, 0x01};
  const std::vector<RefusedCase> cases = {
      {"GSM stereo", Record({WAVE_FORMAT_GSM610, 2, 8000, 3250, 130, 0, 2}, perBlock320), pcm16},
      {"GSM 160 samples per block", Record({WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2}, {0xA0, 0}), pcm16},
      {"GSM 33-byte blocks", Record({WAVE_FORMAT_GSM610, 1, 8000, 1625, 33, 0, 2}, perBlock320), pcm16},
      {"GSM samples per block cut", Record({WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2}, {0x40}), pcm16},
      {"PCM at 0 bytes per second", Record({WAVE_FORMAT_PCM, 2, 44100, 0, 4, 16, 0}), pcm16},
      {"GSM at 0 bytes per second", Record({WAVE_FORMAT_GSM610, 1, 8000, 0, 65, 0, 2}, perBlock320), pcm16},
  };
  for (const RefusedCase& rc : cases) {
    AudioConverter c;
    EXPECT_EQ(c.Open(rc.record.data(), rc.record.size(), rc.destination), kAcmNotPossible) << rc.name;
    EXPECT_FALSE(c.LastError().empty()) << rc.name;
  }
  AudioConverter c;
  // The temporary record lives until the end of this full expression, so its data pointer stays
  // valid for the call.
  EXPECT_EQ(c.Open(Record({WAVE_FORMAT_PCM, 2, 44100, 0, 4, 16, 0}).data(), kWaveFormatExSize, pcm16),
            kAcmNotPossible);
  // The error must name the zero byte rate rather than give a generic refusal.
  EXPECT_NE(c.LastError().find("0 bytes per second"), std::string::npos) << c.LastError();
  const std::vector<uint8_t> gsm = Record({WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2}, perBlock320);
  // Reopening the same object with a valid 65-byte, 320-sample mono GSM record succeeds after the
  // earlier refusal.
  EXPECT_EQ(c.Open(gsm.data(), gsm.size(), pcm16), kAcmOK) << c.LastError();
}

TEST(AudioConverter, ClosedStreamAnswersInvalidHandle) {
  AudioConverter c;
  uint32_t a = 0, b = 0;
  uint8_t buf[4] = {};
  // None of the three calls needs an open stream to return kAcmInvalidHandle; the buffer contents
  // are irrelevant.
  EXPECT_EQ(c.Convert(buf, 4, buf, 4, 0, a, b), kAcmInvalidHandle);
  EXPECT_EQ(c.SizeForSource(4, a), kAcmInvalidHandle);
  EXPECT_EQ(c.SizeForDestination(4, a), kAcmInvalidHandle);
}

// Builds a record with no extra bytes and converts in 16384-byte pieces. The room defaults to 1
// MiB.
std::vector<uint8_t> ConvertPcm(const WAVEFORMATEX& from, const WAVEFORMATEX& to,
                                const std::vector<uint8_t>& data, uint32_t room = 1 << 20) {
  AudioConverter c;
  const std::vector<uint8_t> record = Record(from);
  EXPECT_EQ(c.Open(record.data(), record.size(), to), kAcmOK) << c.LastError();
  return ConvertAll(c, data, 16384, room);
}

TEST(AudioConverter, IdenticalFormatsCopyBytes) {
  const std::vector<uint8_t> data = Bytes(test::Sine(440, 44100, 2, 3000));
  const WAVEFORMATEX f = BuildPCMFormat(44100, 2, 16);
  // 3000 stereo frames are 12000 bytes, so a 1000-byte room forces twelve or more calls, and the
  // copy must stay byte-exact across them.
  EXPECT_EQ(ConvertPcm(f, f, data, 1000), data);
}

TEST(AudioConverter, MonoToStereoCopiesAndStereoToMonoAverages) {
  const std::vector<int16_t> mono = {0, 1, -1, 32767, -32768, 12345};
  const std::vector<int16_t> stereo =
      Samples16(ConvertPcm(BuildPCMFormat(8000, 1, 16), BuildPCMFormat(8000, 2, 16), Bytes(mono)));
  ASSERT_EQ(stereo.size(), mono.size() * 2);
  for (std::size_t i = 0; i < mono.size(); ++i) {
    EXPECT_EQ(stereo[2 * i], mono[i]);
    EXPECT_EQ(stereo[2 * i + 1], mono[i]);
  }
  const std::vector<int16_t> pairs = {100, 200, -32768, 32767, 3, 4};
  EXPECT_EQ(Samples16(ConvertPcm(BuildPCMFormat(8000, 2, 16), BuildPCMFormat(8000, 1, 16),
                                 Bytes(pairs))),
            (std::vector<int16_t>{150, 0, 4}));  // halves round up: -0.5 -> 0, 3.5 -> 4
}

TEST(AudioConverter, FivePointOneDownmixesWithCentreAndSurroundsAtMinus3dB) {
  // FL FR FC LFE BL BR
  const std::vector<int16_t> frame = {10000, 0, 10000, 30000, 0, 10000};
  const std::vector<int16_t> out = Samples16(
      ConvertPcm(BuildPCMFormat(48000, 6, 16), BuildPCMFormat(48000, 2, 16), Bytes(frame)));
  ASSERT_EQ(out.size(), 2u);
  // With a = sqrt(0.5), the left side sums FL 1 + FC a + BL a = 2.414, and the output is divided
  // by that.
  const double norm = 1.0 + 2 * std::sqrt(0.5);
  // Left: (10000 + 7071 + 0) / 2.414 = 7071. Right: FR 0 + FC 7071 + BR 7071 = 14142, and 14142 /
  // 2.414 = 5858.
  EXPECT_EQ(out[0], std::lround((10000 + 10000 * std::sqrt(0.5)) / norm));
  EXPECT_EQ(out[1], std::lround((10000 * std::sqrt(0.5) * 2) / norm));
}

// WAVE_FORMAT_EXTENSIBLE, 16-bit PCM, with the given speaker mask.
std::vector<uint8_t> ExtensibleRecord(uint16_t channels, uint32_t mask) {
  std::vector<uint8_t> extra(22, 0);
  // The 22 extra bytes hold valid bits (2 bytes), the channel mask (4 bytes, little-endian) and
  // the sub-format GUID (16 bytes) at offset 6.
  extra[0] = 16;  // wValidBitsPerSample
  for (int i = 0; i < 4; ++i) extra[2 + i] = static_cast<uint8_t>(mask >> (8 * i));
  const uint8_t pcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::copy(std::begin(pcmGuid), std::end(pcmGuid), extra.begin() + 6);
  const auto align = static_cast<uint16_t>(2 * channels);
  return Record({WAVE_FORMAT_EXTENSIBLE, channels, 8000, 8000u * align, align, 16, 22}, extra);
}

// Each input channel alone, at 16,000: where it lands on the left and right
// tells its weights. Centre and surrounds are at -3 dB, back centre at -6 dB,
// the LFE is left out, and each side's weights add up to 1 at most.
TEST(AudioConverter, StereoDownmixWeighsEachSpeakerByItsPlace) {
  const double a = std::sqrt(0.5);
  const struct {
    const char* layout;
    std::vector<uint8_t> record;
    std::vector<double> left, right;
  } cases[] = {
      {"3.0 without a mask", Record(BuildPCMFormat(8000, 3, 16)), {1, 0, a}, {0, 1, a}},
      {"quad without a mask", Record(BuildPCMFormat(8000, 4, 16)), {1, 0, a, 0}, {0, 1, 0, a}},
      {"5.0 without a mask", Record(BuildPCMFormat(8000, 5, 16)), {1, 0, a, a, 0}, {0, 1, a, 0, a}},
      {"5.1 without a mask", Record(BuildPCMFormat(8000, 6, 16)), {1, 0, a, 0, a, 0}, {0, 1, a, 0, 0, a}},
      {"6.1 without a mask", Record(BuildPCMFormat(8000, 7, 16)), {1, 0, a, 0, 0.5, a, 0}, {0, 1, a, 0, 0.5, 0, a}},
      {"7.1 without a mask", Record(BuildPCMFormat(8000, 8, 16)), {1, 0, a, 0, a, 0, a, 0}, {0, 1, a, 0, 0, a, 0, a}},
      // FL FR FC LFE: the mask, not the count, names the speakers.
      {"3.1 by its mask", ExtensibleRecord(4, 0x0F), {1, 0, a, 0}, {0, 1, a, 0}},
      // FL FR BC and one channel the mask leaves unnamed (-6 dB to both sides).
      {"FL FR BC + unnamed", ExtensibleRecord(4, 0x103), {1, 0, 0.5, 0.5}, {0, 1, 0.5, 0.5}},
      // SL SR only: no front pair, still both sides.
      {"side pair by its mask", ExtensibleRecord(2 + 1, 0x608), {0, a, 0}, {0, 0, a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    const std::size_t channels = c.left.size();
    // The divisor is the larger side's weight sum, but never below 1. For 3.0 the left sum is 1 +
    // 0.707 = 1.707, so FL alone gives 16000 / 1.707, about 9373. For the side pair the sum is
    // 0.707, so the divisor stays 1 and the output is about 11314.
    double norm = 1;
    for (const auto* side : {&c.left, &c.right}) {
      double sum = 0;
      for (double w : *side) sum += w;
      norm = std::max(norm, sum);
    }
    std::vector<int16_t> frames(channels * channels, 0);
    // Frame i carries 16000 on channel i and zero on every other channel, so output frame i shows
    // channel i's two weights alone.
    for (std::size_t i = 0; i < channels; ++i) frames[i * channels + i] = 16000;
    AudioConverter conv;
    ASSERT_EQ(conv.Open(c.record.data(), c.record.size(), BuildPCMFormat(8000, 2, 16)), kAcmOK) << conv.LastError();
    const std::vector<int16_t> out = Samples16(ConvertAll(conv, Bytes(frames), 16384, 1 << 16));
    ASSERT_EQ(out.size(), 2 * channels);
    for (std::size_t i = 0; i < channels; ++i) {
      SCOPED_TRACE(i);
      // One step of tolerance allows for rounding the weighted value to an integer.
      EXPECT_NEAR(out[2 * i], 16000 * c.left[i] / norm, 1);
      EXPECT_NEAR(out[2 * i + 1], 16000 * c.right[i] / norm, 1);
    }
  }
}

TEST(AudioConverter, StereoDownmixOfFullScaleOnEveryChannelDoesNotClip) {
  for (uint16_t channels = 3; channels <= 8; ++channels) {
    SCOPED_TRACE(channels);
    // Four frames at full scale on every channel give 4 stereo output frames, which is 8 samples.
    const std::vector<int16_t> loud(static_cast<std::size_t>(channels) * 4, 32767);
    const std::vector<int16_t> out =
        Samples16(ConvertPcm(BuildPCMFormat(8000, channels, 16), BuildPCMFormat(8000, 2, 16), Bytes(loud)));
    ASSERT_EQ(out.size(), 8u);
    for (int16_t v : out) {
      EXPECT_LE(v, 32767);
      // Because the divisor equals the side's own weight sum, the sum of all channels at 32767
      // comes back at full scale.
      EXPECT_GE(v, 32767 * 0.99);  // the front pair's full weight, not a fraction of it
    }
  }
}

TEST(AudioConverter, SixteenToEightToSixteenStaysWithinOneEightBitStep) {
  const std::vector<int16_t> ramp = [] {
    std::vector<int16_t> v;
    // A step of 37 from -32768 does not land on 32767, so the top value is appended explicitly to
    // test the clip.
    for (int x = -32768; x <= 32767; x += 37) v.push_back(static_cast<int16_t>(x));
    v.push_back(32767);
    return v;
  }();
  const std::vector<uint8_t> eight =
      ConvertPcm(BuildPCMFormat(8000, 1, 16), BuildPCMFormat(8000, 1, 8), Bytes(ramp));
  const std::vector<int16_t> back =
      Samples16(ConvertPcm(BuildPCMFormat(8000, 1, 8), BuildPCMFormat(8000, 1, 16), eight));
  ASSERT_EQ(back.size(), ramp.size());
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    // One 8-bit step is 256 in 16-bit units.
    EXPECT_LE(std::abs(back[i] - ramp[i]), 256) << ramp[i];
    EXPECT_EQ(back[i] % 256, 0);  // 8 -> 16 is exact
  }
  EXPECT_EQ(eight.back(), 255);  // the top clips instead of wrapping to 0
}

TEST(AudioConverter, FloatAboveFullScaleClips) {
  const std::vector<float> values = {1.5f, -1.5f, 1.0f, -1.0f, 0.5f, 1e30f, -1e30f, NAN};
  std::vector<uint8_t> data(values.size() * 4);
  std::memcpy(data.data(), values.data(), data.size());
  const std::vector<int16_t> out =
      Samples16(ConvertPcm({WAVE_FORMAT_IEEE_FLOAT, 1, 8000, 32000, 4, 32, 0},
                           BuildPCMFormat(8000, 1, 16), data));
  // 0.5 gives 16384, half of 32768. 1.0 and above clip to 32767, -1.0 and below to -32768, and NaN
  // gives 0.
  EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 32767, -32768, 16384, 32767, -32768, 0}));
}

// Best-fit phase is zero: both rates sample the same sine from t = 0, and
// soxr's output is aligned with its input.
TEST(AudioConverter, ResamplesSineBothWaysWithHighSnrAndExpectedLength) {
  struct Case {
    int from, to;
  };
  for (const Case rc : {Case{44100, 48000}, Case{48000, 44100}}) {
    // The input is one second of stereo sine at amplitude 0.9. The 17640-byte room is 0.1 s of
    // 44.1 kHz stereo 16-bit, so the output is pulled out over many calls.
    const int frames = rc.from;  // one second
    const std::vector<uint8_t> in = Bytes(test::Sine(1000, rc.from, 2, frames, 0.9));
    const std::vector<int16_t> out = Samples16(
        ConvertPcm(BuildPCMFormat(rc.from, 2, 16), BuildPCMFormat(rc.to, 2, 16), in, 17640));
    const long expected = rc.to;
    // The output length must be within 4 frames of one second at the target rate.
    EXPECT_NEAR(static_cast<long>(out.size() / 2), expected, 4) << rc.from << "->" << rc.to;
    EXPECT_GE(test::FitSine(out, 2, 1000, rc.to, 0.9, 200).snrDb, 90.0) << rc.from << "->" << rc.to;
  }
}

TEST(AudioConverter, ResampledOutputIsTheSameOnEveryRun) {
  const std::vector<uint8_t> in = Bytes(test::Sine(997, 22050, 1, 5000, 0.7));
  const WAVEFORMATEX from = BuildPCMFormat(22050, 1, 16), to = BuildPCMFormat(44100, 1, 16);
  // Two converters fed identical input must give byte-identical output.
  EXPECT_EQ(ConvertPcm(from, to, in), ConvertPcm(from, to, in));
}

TEST(AudioConverter, StartFlagForgetsAnEarlierStream) {
  const std::vector<uint8_t> record = Mp3Record(44100, 2);
  const std::vector<uint8_t> mp3 = test::ReadFileBytes(DataPath("pcm/lame_header_stereo.mp3"));
  AudioConverter c;
  ASSERT_EQ(c.Open(record.data(), record.size(), BuildPCMFormat(44100, 2, 16)), kAcmOK);
  // Half a stream, undelivered output left inside, then a fresh start.
  std::vector<uint8_t> small(100);
  uint32_t used = 0, produced = 0;
  // Only 100 output bytes of room are given for 2000 input bytes, so decoded samples are left
  // waiting inside. The later START must discard them rather than emit them first.
  ASSERT_EQ(c.Convert(mp3.data(), 2000, small.data(), 100, ACM_STREAMCONVERTF_START, used, produced),
            kAcmOK);
  EXPECT_EQ(Samples16(ConvertAll(c, mp3, 4096, 88200)), Mpg123Decode(DataPath("pcm/lame_header_stereo.mp3")));
}

// One converter opened again and again, as a host keeps it across files:
// each stream comes out as from a new converter, whatever the one before
// left in the buffers and decoder handles it lends (the same rates, another
// rate, another channel count, a stretch at another rate).
TEST(AudioConverter, OpeningAgainConvertsAsANewConverter) {
  struct Stream {
    std::vector<uint8_t> record;
    WAVEFORMATEX to;
    std::vector<uint8_t> data;
  };
  const WavParts adpcm = SplitWav(DataPath("wav/ms_adpcm.wav"));
  const WavParts gsm = SplitWav(DataPath("wav/gsm610.wav"));
  const std::vector<uint8_t> stereo = test::ReadFileBytes(DataPath("pcm/lame_header_stereo.mp3"));
  const std::vector<uint8_t> mono = test::ReadFileBytes(DataPath("pcm/lame_header_mono_22k.mp3"));
  const std::vector<uint8_t> glued = test::ReadFileBytes(DataPath("mp3/damaged/rate_change.mp3"));
  const WAVEFORMATEX adpcmFormat = ReadWaveFormat(adpcm.fmt.data());
  // The destination keeps the ADPCM file's channel count; only the rate changes between streams.
  const auto adpcmAt = [&](int32_t rate) {
    return BuildPCMFormat(rate, static_cast<int16_t>(adpcmFormat.nChannels), 16);
  };
  // The order matters: the same stream repeated, a resampled stream followed by one at another
  // rate, a channel change, GSM, an MP3 resampled to 48 kHz, and finally ADPCM at its own rate
  // with no resampling.
  const std::vector<Stream> streams = {
      {Mp3Record(44100, 2), BuildPCMFormat(44100, 2, 16), stereo},
      {Mp3Record(44100, 2), BuildPCMFormat(44100, 2, 16), glued},
      {Mp3Record(44100, 2), BuildPCMFormat(44100, 2, 16), glued},
      {adpcm.fmt, adpcmAt(48000), adpcm.data},
      {adpcm.fmt, adpcmAt(48000), adpcm.data},
      {Mp3Record(22050, 1), BuildPCMFormat(22050, 1, 16), mono},
      {adpcm.fmt, adpcmAt(11025), adpcm.data},
      {gsm.fmt, BuildPCMFormat(8000, 1, 16), gsm.data},
      {Mp3Record(44100, 2), BuildPCMFormat(48000, 2, 16), stereo},
      {adpcm.fmt, adpcmAt(static_cast<int32_t>(adpcmFormat.nSamplesPerSec)), adpcm.data},
  };
  AudioConverter reused;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const Stream& s = streams[i];
    AudioConverter fresh;
    ASSERT_EQ(fresh.Open(s.record.data(), s.record.size(), s.to), kAcmOK) << fresh.LastError();
    ASSERT_EQ(reused.Open(s.record.data(), s.record.size(), s.to), kAcmOK) << reused.LastError();
    // The reused converter must match a fresh one in output and also in the skip counters checked
    // next.
    EXPECT_EQ(ConvertAll(reused, s.data, 3000, 8192), ConvertAll(fresh, s.data, 3000, 8192)) << "stream " << i;
    EXPECT_EQ(reused.SkippedBytes(), fresh.SkippedBytes()) << "stream " << i;
    EXPECT_EQ(reused.FirstSkipMilliseconds(), fresh.FirstSkipMilliseconds()) << "stream " << i;
  }
}

}  // namespace
}  // namespace ortavo::convert
