#pragma once

#include <cstdint>

// Colours are kept as the 0x00BBGGRR values the detector tools have always
// used. Windows convert them with ColorsQt.h.
namespace Colors {

inline constexpr uint32_t Green = 0x0000FF00;
inline constexpr uint32_t Red = 0x000000FF;
inline constexpr uint32_t White = 0x00FFFFFF;
inline constexpr uint32_t Black = 0x00000000;
inline constexpr uint32_t Yellow = 0x0000FFFF;
inline constexpr uint32_t MainGrey = 0x00C0C0C0;
inline constexpr uint32_t AboutGrey = 0x00E0E0E0;
inline constexpr uint32_t PaleYellow = 0x00C0FFFF;
inline constexpr uint32_t EtchGrey = 0x00808080;

constexpr int red(uint32_t bbggrr) { return static_cast<int>(bbggrr & 0xFF); }
constexpr int green(uint32_t bbggrr) { return static_cast<int>((bbggrr >> 8) & 0xFF); }
constexpr int blue(uint32_t bbggrr) { return static_cast<int>((bbggrr >> 16) & 0xFF); }
constexpr uint32_t fromRgb(int r, int g, int b) {
  return static_cast<uint32_t>(r & 0xFF) | (static_cast<uint32_t>(g & 0xFF) << 8) |
         (static_cast<uint32_t>(b & 0xFF) << 16);
}

}  // namespace Colors
