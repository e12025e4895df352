// embed IN.wav OUT.mp3: converts a WAV file to a 192 kbit/s MP3 with tags
// through the Ortavo control and prints the progress. Build it with CMake
// (find_package(Ortavo), see CMakeLists.txt) or with pkg-config:
//   c++ -std=c++17 main.cpp $(pkg-config --cflags --libs ortavo) -o embed
#include <cstdio>
#include <string>

#include <ortavo/control/cOrtavo.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.wav OUT.mp3\n", argv[0]);
    return 2;
  }
  ortavo::control::cOrtavo c;  // no host given: the control runs headless
  c.Init();

  bool done = false;
  bool failed = false;
  c.OnProgress([](int32_t& percent) { std::printf("progress %d%%\n", percent); });
  c.OnDone([&done] {
    std::printf("done\n");
    done = true;
  });
  c.OnError([&failed](int32_t& number, std::string& text) {
    std::fprintf(stderr, "error %d: %s\n", number, text.c_str());
    failed = true;
  });

  c.SourceFile(argv[1]);
  c.Destination(argv[2]);
  c.ConvertTo(ortavo::control::CONVERT_TO_MP3);
  c.MP3_Bitrate(192);
  c.Tag_Title("Embedded");
  c.Tag_Artist("Ortavo");
  c.Tag_TrackNumber("1");
  c.ConvertX();
  c.DeInit();
  return done && !failed ? 0 : 1;
}
