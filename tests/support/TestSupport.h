#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

// Helpers shared by the test suites: temporary folders, whole-file I/O,
// running the independent tools (sox, ffprobe, mutagen, ...) that check us.
namespace ortavo::test {

// The committed fixtures in tests/data.
std::string DataPath(const std::string& name);
// A built program or library in the build's bin folder (ortavo, liblame_enc.so).
std::string BinPath(const std::string& name);
// Debian's interpreter, which has python3-mutagen and python3-numpy.
inline constexpr const char* kPython = "/usr/bin/python3";

// A fresh folder under $TMPDIR, removed with everything in it at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteFileText(const std::string& path, const std::string& text);

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};
// Runs argv without a shell (no quoting pitfalls) and collects its output.
CommandResult Run(const std::vector<std::string>& argv);
// argv run as the user nobody (uid and gid 65534, no groups): root passes
// the permission checks a test is about.
std::vector<std::string> AsNobody(std::vector<std::string> argv);

// Quoted for a shell word, for the rare test that needs a pipeline.
std::string ShellQuote(const std::string& s);

// 16-bit interleaved PCM of a sine, for feeding encoders and making fixtures.
std::vector<int16_t> Sine(double frequency, int sampleRate, int channels, int frames,
                          double amplitude = 0.5);
// Its bytes as a WAV file's data holds them (little-endian, as this host).
std::vector<uint8_t> PcmBytes(const std::vector<int16_t>& pcm);

// How many descriptors this process has open: a test that opens and fails
// checks that nothing leaked.
size_t OpenDescriptors();

// Limits the size of the files this process writes for a scope, so that
// writes fall short part way as on a full disk (SIGXFSZ ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int);
};

// Writes a canonical 44-byte-header PCM WAV file.
void WritePcmWav(const std::string& path, int sampleRate, int channels, int bitsPerSample,
                 const std::vector<uint8_t>& data);

}  // namespace ortavo::test
