// The first-frame scan on its worst file that still opens: 64 KiB without a
// frame, the first frame at offset 65,536. Compares the block scan that
// StreamMP3 uses with the scan read four bytes at a time, and times a whole
// OpenSource (tags included). Prints the ratio of the two scans at the end.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/modFileAccess.h"
#include "sources/MP3FrameHeader.h"
#include "sources/StreamMP3.h"

namespace {

namespace platform = ortavo::platform;
using ortavo::sources::StreamMP3;

const std::string& ScanFile() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string p = std::string(base && *base ? base : "/tmp") + "/ortavo-bench-scan.mp3";
    // Junk bytes that never hold 0xFF, then 20 MPEG-1 Layer III frames.
    std::vector<uint8_t> bytes(StreamMP3::kScanLimit);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 131) % 255);
    for (int f = 0; f < 20; ++f) {
      std::vector<uint8_t> frame(417, 0);
      frame[0] = 0xFF;
      frame[1] = 0xFB;
      frame[2] = 0x90;
      frame[3] = 0x64;
      bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    FILE* out = std::fopen(p.c_str(), "wb");
    if (!out) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return p;
  }();
  return path;
}

// The scan as the format defines it: four bytes read at every offset.
int32_t ByteAtATimeScan(platform::FileRecord& file, int64_t start) {
  uint8_t bytes[4];
  for (int64_t at = start; at <= StreamMP3::kScanLimit; ++at) {
    if (platform::FileSeek(file, at, platform::FILE_BEGIN) != at) return -1;
    if (platform::FileRead(file, bytes, 4) != 4) return -1;
    if (ortavo::sources::IsValidHeader(ortavo::sources::ParseHeader(bytes, 4, 0))) {
      return static_cast<int32_t>(at);
    }
  }
  return -1;
}

platform::FileRecord OpenInput() {
  return platform::FileOpen(ScanFile(), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                            platform::OPEN_EXISTING);
}

void BM_BlockScan(benchmark::State& state) {
  platform::FileRecord file = OpenInput();
  for (auto _ : state) {
    if (StreamMP3::FindFirstFrame(file, 0) != StreamMP3::kScanLimit) state.SkipWithError("wrong offset");
  }
  platform::FileClose(file);
}
BENCHMARK(BM_BlockScan)->Unit(benchmark::kMicrosecond);

void BM_ByteAtATimeScan(benchmark::State& state) {
  platform::FileRecord file = OpenInput();
  for (auto _ : state) {
    if (ByteAtATimeScan(file, 0) != StreamMP3::kScanLimit) state.SkipWithError("wrong offset");
  }
  platform::FileClose(file);
}
BENCHMARK(BM_ByteAtATimeScan)->Unit(benchmark::kMicrosecond);

void BM_OpenSource(benchmark::State& state) {
  StreamMP3 source;
  for (auto _ : state) {
    if (source.OpenSource(ScanFile()) != 0) state.SkipWithError("did not open");
    source.CloseSource();
  }
}
BENCHMARK(BM_OpenSource)->Unit(benchmark::kMicrosecond);

template <typename Scan>
double SecondsPerScan(Scan scan, int rounds) {
  platform::FileRecord file = OpenInput();
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) benchmark::DoNotOptimize(scan(file));
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  platform::FileClose(file);
  return spent.count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double block = SecondsPerScan([](platform::FileRecord& f) { return StreamMP3::FindFirstFrame(f, 0); }, 200);
  const double bytewise = SecondsPerScan([](platform::FileRecord& f) { return ByteAtATimeScan(f, 0); }, 10);
  std::printf("64 KiB scan: block %.1f us, byte at a time %.1f us, ratio %.0fx\n", block * 1e6, bytewise * 1e6,
              bytewise / block);
  std::remove(ScanFile().c_str());
  return 0;
}
