// How long a stream's setup (beInitStream, beCloseStream) takes in the
// encoder library: alone, and while another thread encodes chunk after
// chunk, as the other worker of a batch does. The library's tables lock must
// let a setup in between two chunks, never make it wait for a whole file:
// the two times should differ by about one chunk's encoding.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "lame_enc.h"

namespace {

// The record as the MP3 writer fills it for 44.1 kHz stereo at 128 kbit/s.
BE_CONFIG WriterConfig() {
  BE_CONFIG c{};
  c.dwConfig = BE_CONFIG_LAME;
  c.dwStructVersion = 1;
  c.dwStructSize = sizeof(BE_CONFIG);
  c.dwSampleRate = 44100;
  c.nMode = BE_MP3_MODE_JSTEREO;
  c.dwBitrate = 128;
  c.bWriteVBRHeader = 1;
  c.nVbrMethod = VBR_METHOD_NEW;
  c.bNoRes = 1;
  c.nQuality = 0x7708;
  return c;
}

void SetUpAndClose(benchmark::State& state, const BE_CONFIG& config) {
  for (auto _ : state) {
    uint32_t samples = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    if (beInitStream(&config, &samples, &bufferSize, &stream) != BE_ERR_SUCCESSFUL) {
      state.SkipWithError("beInitStream refused the record");
      return;
    }
    beCloseStream(stream);
  }
}

void BM_SetupAlone(benchmark::State& state) { SetUpAndClose(state, WriterConfig()); }
BENCHMARK(BM_SetupAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetupWhileAnotherThreadEncodes(benchmark::State& state) {
  const BE_CONFIG config = WriterConfig();
  std::atomic<bool> stop{false};
  std::thread encoder([&] {
    uint32_t samples = 0, bufferSize = 0;
    HBE_STREAM stream = 0;
    if (beInitStream(&config, &samples, &bufferSize, &stream) != BE_ERR_SUCCESSFUL) return;
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
    std::vector<uint8_t> out(bufferSize);
    uint32_t produced = 0;
    while (!stop.load(std::memory_order_relaxed)) beEncodeChunk(stream, samples, pcm.data(), out.data(), &produced);
    beCloseStream(stream);
  });
  SetUpAndClose(state, config);
  stop = true;
  encoder.join();
}
BENCHMARK(BM_SetupWhileAnotherThreadEncodes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
