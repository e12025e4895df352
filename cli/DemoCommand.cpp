/*
 * Synthesises a short stereo WAV in a temporary folder, prints its properties, converts it to a
 * tagged MP3 and then back to WAV, printing each result's properties. Each step depends on the
 * previous one, because the MP3 is made from the WAV and the last WAV is made from the MP3. The
 * first failure ends the demo with status 1.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "Commands.h"

namespace ortavo::cli {

namespace {

namespace fs = std::filesystem;

// Appends the low `bytes` bytes of value, least significant first, as RIFF fields and samples
// need. A negative int16 cast to uint16 keeps its two's-complement bits, so -1 is written as FF
// FF.
void PutLE(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Three seconds of a C major arpeggio, 44.1 kHz 16-bit stereo, each note
// panned a little differently so both channels carry their own signal.
bool WriteDemoWav(const std::string& path) {
  constexpr int kRate = 44100, kChannels = 2, kSeconds = 3;
  constexpr double kNotes[] = {261.63, 329.63, 392.00, 523.25};
  const int frames = kRate * kSeconds;
  std::vector<uint8_t> data;
  data.reserve(static_cast<size_t>(frames) * kChannels * 2);
  // Each note starts half a second after the previous one, rises over 5 ms (the factor 200) and
  // decays as exp(-1.5 t). The channel gains sum to 3.1, and 3.1 × 0.18 is under 0.56, so scaling
  // by 32767 cannot overflow int16.
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    double left = 0, right = 0;
    for (int n = 0; n < 4; ++n) {
      const double start = n * 0.5;
      if (t < start) continue;
      const double envelope = std::exp(-(t - start) * 1.5) * std::min(1.0, (t - start) * 200);
      const double v = 0.18 * envelope * std::sin(2 * M_PI * kNotes[n] * (t - start));
      left += v * (1.0 - n * 0.15);
      right += v * (0.55 + n * 0.15);
    }
    // This is a linear fade over the last quarter second: at t = 2.9 it is 0.4, and it reaches 0
    // at the end.
    const double fade = std::min(1.0, (kSeconds - t) * 4);
    PutLE(data, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(left * fade * 32767))), 2);
    PutLE(data, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(right * fade * 32767))), 2);
  }
  // This is the 44-byte PCM header. The RIFF size is 36 header bytes plus the 529200 sample bytes
  // (132300 frames × 4). The fmt fields are format 1, a byte rate of 176400 and a block align of
  // 4.
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  PutLE(file, static_cast<uint32_t>(36 + data.size()), 4);
  for (char c : std::string("WAVEfmt ")) file.push_back(static_cast<uint8_t>(c));
  PutLE(file, 16, 4);
  PutLE(file, 1, 2);
  PutLE(file, kChannels, 2);
  PutLE(file, kRate, 4);
  PutLE(file, kRate * kChannels * 2, 4);
  PutLE(file, kChannels * 2, 2);
  PutLE(file, 16, 2);
  for (char c : std::string("data")) file.push_back(static_cast<uint8_t>(c));
  PutLE(file, static_cast<uint32_t>(data.size()), 4);
  file.insert(file.end(), data.begin(), data.end());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return static_cast<bool>(out);
}

bool ShowInfo(const std::string& path) {
  FileInfo info;
  if (!ReadFileInfo(path, info)) return false;
  std::fputs(FormatInfoText(path, info).c_str(), stdout);
  std::fputc('\n', stdout);
  return true;
}

}  // namespace

int RunDemo(const std::string& /*programPath*/) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. A directory that cannot be made is not reported
  // here; it shows up as WriteDemoWav failing.
  const fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / "ortavo-demo";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string wav = (dir / "demo.wav").string();
  const std::string mp3 = (dir / "demo.mp3").string();
  const std::string back = (dir / "demo-from-mp3.wav").string();

  // Flushing before each step keeps the heading ahead of whatever that step prints.
  std::printf("Ortavo demo: files in %s\n\n== 1. A WAV file of our own\n", dir.c_str());
  std::fflush(stdout);
  if (!WriteDemoWav(wav)) {
    std::fprintf(stderr, "ortavo: error 1: Can't write %s\n", wav.c_str());
    return 1;
  }
  if (!ShowInfo(wav)) return 1;

  ConvertSettings toMp3;
  toMp3.to = "mp3";
  toMp3.bitrate = 128;
  toMp3.title = "Arpeggio in C";
  toMp3.artist = "Ortavo";
  toMp3.album = "Demo";
  toMp3.year = "2026";
  toMp3.genre = "Electronic";
  toMp3.comment = "Made by the ortavo demo";
  toMp3.track = "1";
  std::printf("== 2. WAV to MP3 at 128 kbit/s, with tags\n");
  std::fflush(stdout);
  if (ConvertOne(toMp3, wav, mp3) != 0 || !ShowInfo(mp3)) return 1;

  ConvertSettings toWav;
  toWav.to = "wav";
  std::printf("== 3. MP3 back to WAV\n");
  std::fflush(stdout);
  if (ConvertOne(toWav, mp3, back) != 0 || !ShowInfo(back)) return 1;

  std::printf("Try: ortavo info --json %s\n", mp3.c_str());
  return 0;
}

}  // namespace ortavo::cli
