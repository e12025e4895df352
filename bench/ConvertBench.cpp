// The conversion path of a WAV or MP3 source to a WAV file: PCMPreparator
// feeding EncoderWAV, as the control's run drives them.
//   bench_Convert --convert IN.(wav|mp3) OUT.wav RATE   one conversion, for
//                                                      convert_vs_sox_mpg123.sh
//   bench_Convert                                      the micro-benchmarks
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/AudioConverter.h"
#include "encoders/EncoderWAV.h"
#include "pcm/PCMPreparator.h"
#include "platform/modMultimediaAPI.h"
#include "sources/StreamMP3.h"
#include "sources/StreamWAV.h"

namespace {

using namespace ortavo;

// Converts one file and returns 0, or 1 after printing why any step failed.
int ConvertFile(const std::string& in, const std::string& out, int32_t rate) {
  std::shared_ptr<sources::ISoundStream> source;
  // The match is case-sensitive, so "song.MP3" goes to StreamWAV; the size check keeps compare
  // from running on names shorter than four characters.
  if (in.size() >= 4 && in.compare(in.size() - 4, 4, ".mp3") == 0) {
    source = std::make_shared<sources::StreamMP3>();
  } else {
    source = std::make_shared<sources::StreamWAV>();
  }
  if (source->OpenSource(in) != sources::kSourceOK) {
    std::fprintf(stderr, "cannot open %s\n", in.c_str());
    return 1;
  }
  pcm::PCMPreparator preparator;
  if (!preparator.InitConversion(source, nullptr, false)) {
    std::fprintf(stderr, "cannot init conversion\n");
    return 1;
  }
  encoders::EncoderWAV writer;
  // RATE of zero or below keeps the preparator's own rate; Init gets the preparator's format and
  // sets block, the byte count each Encode takes.
  writer.SetFormatX(rate > 0 ? rate : preparator.OutputSamplerate(), preparator.OutputChannels(), 16);
  int32_t block = 0;
  if (writer.Init(out, preparator.OutputSamplerate(), preparator.OutputChannels(),
                  preparator.OutputBitsPerSample(), block) != encoders::kEncoderOK) {
    std::fprintf(stderr, "cannot init formats conversion\n");
    return 1;
  }
  std::vector<uint8_t> buffer(static_cast<std::size_t>(block));
  for (;;) {
    int32_t got = 0;
    // A short block marks the end: with block 16384 and 40000 bytes, reads give 16384, 16384, then
    // 7232 and the loop stops; an exact multiple needs one more call that returns 0.
    preparator.GetSamples(buffer.data(), block, got);
    if (got > 0 && writer.Encode(buffer.data(), got) != encoders::kEncoderOK) return 1;
    if (got < block) break;
  }
  // The writer's DeInit result alone decides the exit code once everything is closed.
  preparator.CloseConverter();
  source->CloseSource();
  return writer.DeInit() == encoders::kEncoderOK ? 0 : 1;
}

// Builds frames of 16-bit little-endian stereo, 4 bytes each, both channels equal: a ramp of
// period 100 frames from -12000 (i%100 = 0) up to 11760 (i%100 = 99).
std::vector<uint8_t> SineBlock(int frames) {
  std::vector<uint8_t> out(static_cast<std::size_t>(frames) * 4);
  for (int i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(12000 * ((i % 100) - 50) / 50);
    platform::WriteLE16(&out[static_cast<std::size_t>(i) * 4], static_cast<uint16_t>(v));
    platform::WriteLE16(&out[static_cast<std::size_t>(i) * 4 + 2], static_cast<uint16_t>(v));
  }
  return out;
}

// One 16384-byte block of 44.1 kHz stereo through the stream, as the WAV
// writer converts it, to the rate given by the argument.
void BM_ConvertBlock(benchmark::State& state) {
  // The source format goes to Open as serialized bytes; the target is the same stereo 16-bit at
  // the benchmark's rate.
  const platform::WAVEFORMATEX from = platform::BuildPCMFormat(44100, 2, 16);
  std::vector<uint8_t> record(platform::kWaveFormatExSize);
  platform::WriteWaveFormat(from, record.data());
  convert::AudioConverter c;
  c.Open(record.data(), record.size(),
         platform::BuildPCMFormat(static_cast<int32_t>(state.range(0)), 2, 16));
  uint32_t room = 0;
  // room is the output size SizeForSource reports for 16384 input bytes, exactly the 4096 frames
  // SineBlock makes.
  c.SizeForSource(16384, room);
  const std::vector<uint8_t> in = SineBlock(4096);
  std::vector<uint8_t> out(room);
  for (auto _ : state) {
    uint32_t used = 0, produced = 0;
    c.Convert(in.data(), 16384, out.data(), room, convert::ACM_STREAMCONVERTF_BLOCKALIGN, used,
              produced);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts input bytes, whatever the output rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_ConvertBlock)->Arg(44100)->Arg(48000);

}  // namespace

int main(int argc, char** argv) {
  // Needs exactly four arguments after the program; std::stol throws on a RATE that is not a
  // number.
  if (argc == 5 && std::strcmp(argv[1], "--convert") == 0) {
    return ConvertFile(argv[2], argv[3], static_cast<int32_t>(std::stol(argv[4])));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
