#pragma once

#include <string>

// The about box as data: each host renders it with its own toolkit. Sizes and
// positions are in twips (1/1440 inch).
namespace ortavo::control {

struct AboutItem {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  std::string Caption;
};

struct frmAbout {
  std::string Caption = "Ortavo";
  int Width = 4680;
  int Height = 1440;
  std::string FontName = "Tahoma";
  double FontSize = 8.25;
  unsigned BackColor = 0xFFFFFF;
  AboutItem Label1{240, 240, 4275, 555, "Ortavo - Convert WAV files to MP3, and MP3 to WAV files."};
  // Shown blue and underlined with a hand cursor; clicking it does nothing.
  AboutItem lblLink{240, 960, 2895, 255, "https://ortavo.example.org"};
  AboutItem cmdOK{3240, 840, 1215, 375, "OK"};
};

}  // namespace ortavo::control
