#pragma once

// The main dialog's layout and the About box's, in dialog units, as one table
// each. Dialog units become pixels with base units 6 x 13 (x * 6 / 4 and
// y * 13 / 8, rounded half away from zero as MulDiv rounds), which puts the
// preview origin (275, 29) inside "Your BMP file:" and the progress rows
// 265..279 inside "Process...".

#include <array>

namespace tessarine::dialog {

enum class ControlKind { kDefaultButton, kButton, kEdit, kLabel, kRadio, kGroupBox, kIcon, kText };

struct ControlSpec {
  ControlKind kind;
  int id;            // the control's number; -1 for labels and frames nobody addresses
  const char* text;
  int x, y, width, height;  // dialog units
};

inline constexpr int kMainWidth = 409;
inline constexpr int kMainHeight = 199;
inline constexpr const char* kMainTitle = "create tessarine";

// In template order, which is also the tab order of the buttons and edits.
inline constexpr std::array<ControlSpec, 28> kMainControls = {{
    {ControlKind::kDefaultButton, 1, "OK", 7, 178, 50, 14},
    {ControlKind::kButton, 2, "Cancel", 59, 178, 50, 14},
    {ControlKind::kEdit, 1001, "", 7, 7, 36, 13},
    {ControlKind::kLabel, -1, "Focus, mm", 48, 7, 119, 11},
    {ControlKind::kEdit, 1002, "", 7, 20, 36, 13},
    {ControlKind::kLabel, -1, "Length wave, mm", 48, 20, 118, 11},
    {ControlKind::kEdit, 1003, "", 7, 34, 36, 13},
    {ControlKind::kLabel, -1, "Beta, (2..Pi) Recommended Beta=3", 48, 34, 123, 11},
    {ControlKind::kEdit, 1004, "", 7, 47, 36, 13},
    {ControlKind::kLabel, -1, "XMIN, mm", 48, 47, 44, 11},
    {ControlKind::kEdit, 1005, "", 7, 60, 36, 13},
    {ControlKind::kLabel, -1, "XMAX, mm", 48, 60, 41, 11},
    {ControlKind::kEdit, 1006, "", 92, 45, 36, 13},
    {ControlKind::kLabel, -1, "YMIN, mm", 133, 45, 37, 11},
    {ControlKind::kEdit, 1007, "", 92, 58, 36, 13},
    {ControlKind::kLabel, -1, "YMAX, mm", 133, 58, 37, 11},
    {ControlKind::kEdit, 1008, "", 7, 74, 36, 13},
    {ControlKind::kLabel, -1, "Delta diskretization, mm", 48, 74, 121, 11},
    {ControlKind::kEdit, 1010, "", 7, 87, 36, 13},
    {ControlKind::kLabel, -1, "Size Pixels, dolya mm, ex 0.5mm=2", 48, 87, 121, 11},
    {ControlKind::kEdit, 1011, "", 7, 100, 36, 13},
    {ControlKind::kLabel, -1, "Input BMP", 48, 100, 39, 11},
    {ControlKind::kEdit, 1012, "", 92, 99, 36, 13},
    {ControlKind::kLabel, -1, "Output BMP", 133, 99, 42, 11},
    {ControlKind::kRadio, 1009, "Pixels", 7, 116, 36, 12},
    {ControlKind::kRadio, 1013, "Rectangle", 7, 131, 51, 12},
    {ControlKind::kGroupBox, -1, "Your BMP file:", 177, 7, 219, 185},
    {ControlKind::kGroupBox, -1, "Process...", 7, 153, 143, 23},
}};

inline constexpr int kAboutWidth = 235;
inline constexpr int kAboutHeight = 55;
inline constexpr const char* kAboutTitle = "About tessarine";
inline constexpr std::array<ControlSpec, 4> kAboutControls = {{
    {ControlKind::kIcon, -1, "", 11, 17, 20, 20},
    {ControlKind::kText, -1, "tessarine Version 1.0", 40, 10, 119, 8},
    {ControlKind::kText, -1, "Copyright (C) 2026", 40, 25, 119, 8},
    {ControlKind::kDefaultButton, 1, "OK", 178, 7, 50, 14},
}};

inline constexpr const char* kAboutMenuText = "&About tessarine...";

// MulDiv(value, numerator, denominator): the product divided, rounded half away
// from zero.
constexpr int MulDiv(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator : (product - half) / denominator);
}
constexpr int PixelsX(int dialogUnits) { return MulDiv(dialogUnits, 6, 4); }
constexpr int PixelsY(int dialogUnits) { return MulDiv(dialogUnits, 13, 8); }

static_assert(PixelsX(177) == 266 && PixelsX(177 + 219) == 594, "\"Your BMP file:\" spans x 266..593");
static_assert(PixelsY(7) == 11 && PixelsY(7 + 185) == 312, "\"Your BMP file:\" spans y 11..311");
static_assert(PixelsX(7) == 11 && PixelsX(7 + 143) == 225, "\"Process...\" spans x 11..224");
static_assert(PixelsY(153) == 249 && PixelsY(153 + 23) == 286, "\"Process...\" spans y 249..285");

}  // namespace tessarine::dialog
