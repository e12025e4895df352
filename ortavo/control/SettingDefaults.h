#pragma once

#include <cstdint>

namespace ortavo::control {

// The values Init gives the MP3 settings and those a run puts in place of a
// WAV setting left at 0: one table, so that a host showing the settings (a
// form designer's property sheet) shows what the control will use.
struct SettingDefaults {
  static constexpr bool MP3_VBR = false;
  static constexpr int32_t MP3_Bitrate = 32;
  static constexpr int32_t MP3_MaxVBR = 192;
  static constexpr int32_t MP3_VBRQuality = 3;
  static constexpr int32_t WAV_SampleRate = 44100;
  static constexpr int16_t WAV_BitsPerSample = 16;
  static constexpr int16_t WAV_Cahnnels = 2;
};

}  // namespace ortavo::control
