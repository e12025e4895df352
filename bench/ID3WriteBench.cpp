// Tags a large MP3-sized file that has no ID3v2 tag yet, so that the whole
// file moves behind the new tag, and reports the process's peak memory.
// ORTAVO_ID3_BENCH_MB sets the file size (default 1024); the file is sparse
// until the move writes it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "id3/modID3Tags.h"

namespace {

int64_t FileBytes() {
  const char* mb = std::getenv("ORTAVO_ID3_BENCH_MB");
  return (mb && *mb ? std::atoll(mb) : 1024) * 1024 * 1024;
}

std::string ScratchPath() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/ortavo-id3-bench-" + std::to_string(::getpid()) + ".mp3";
}

// A sparse file of `size` bytes that starts with an MPEG frame sync.
bool MakeSparseFile(const std::string& path, int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const unsigned char sync[4] = {0xFF, 0xFB, 0x90, 0x64};
  const bool ok = ::write(fd, sync, sizeof(sync)) == 4 && ::ftruncate(fd, size) == 0;
  ::close(fd);
  return ok;
}

void BM_TagFileWithoutTag(benchmark::State& state) {
  const std::string path = ScratchPath();
  const int64_t size = FileBytes();
  ortavo::id3::ID3TagInfo info;
  info.Artist = "Artist";
  info.Title = "Title";
  info.Album = "Album";
  info.Comment = "Comment";
  for (auto _ : state) {
    state.PauseTiming();
    if (!MakeSparseFile(path, size)) state.SkipWithError("cannot create the scratch file");
    state.ResumeTiming();
    if (!ortavo::id3::WriteID3v2Tag(path, info)) state.SkipWithError("WriteID3v2Tag failed");
  }
  ::unlink(path.c_str());
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["file_MiB"] = static_cast<double>(size) / (1024 * 1024);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_TagFileWithoutTag)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
