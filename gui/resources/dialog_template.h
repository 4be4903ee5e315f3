#pragma once

// The main dialog's layout and the About box's, in dialog units, as one table
// each. Dialog units become pixels with base units 6 x 13 (x * 6 / 4 and
// y * 13 / 8, rounded half away from zero as MulDiv rounds), which puts the
// preview origin (275, 29) inside "Your BMP file:" and the progress rows
// 265..279 inside "Process...".

#include <array>
#include <cstddef>
#include <string_view>

#include "app/fields.h"
#include "gui/resources/control_ids.h"
#include "synthesis/object_mask.h"
#include "tessarine_version.h"

namespace tessarine::dialog {

enum class ControlKind { kDefaultButton, kButton, kEdit, kLabel, kRadio, kGroupBox, kIcon, kText };

struct ControlLayout {
  ControlKind kind;
  int id;  // the control's number; kIdStatic for labels and frames
  const char* text;
  int x, y, width, height;  // dialog units
};

inline constexpr int kMainWidth = 409;
inline constexpr int kMainHeight = 199;
inline constexpr const char* kMainTitle = "create tessarine";

// The label beside a field's edit.
constexpr const char* Caption(Field field) { return InfoOf(field).caption; }

// In template order, which is also the tab order of the buttons and edits.
inline constexpr std::array<ControlLayout, 28> kMainControls = {{
    {ControlKind::kDefaultButton, kIdOk, "OK", 7, 178, 50, 14},
    {ControlKind::kButton, kIdCancel, "Cancel", 59, 178, 50, 14},
    {ControlKind::kEdit, kIdFocus, "", 7, 7, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kFocus), 48, 7, 119, 11},
    {ControlKind::kEdit, kIdLengthWave, "", 7, 20, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kLengthWave), 48, 20, 118, 11},
    {ControlKind::kEdit, kIdBeta, "", 7, 34, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kBeta), 48, 34, 123, 11},
    {ControlKind::kEdit, kIdXMin, "", 7, 47, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kXMin), 48, 47, 44, 11},
    {ControlKind::kEdit, kIdXMax, "", 7, 60, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kXMax), 48, 60, 41, 11},
    {ControlKind::kEdit, kIdYMin, "", 92, 45, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kYMin), 133, 45, 37, 11},
    {ControlKind::kEdit, kIdYMax, "", 92, 58, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kYMax), 133, 58, 37, 11},
    {ControlKind::kEdit, kIdDelta, "", 7, 74, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kDelta), 48, 74, 121, 11},
    {ControlKind::kEdit, kIdSizePixels, "", 7, 87, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kSizePixels), 48, 87, 121, 11},
    {ControlKind::kEdit, kIdInputFile, "", 7, 100, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kInputFile), 48, 100, 39, 11},
    {ControlKind::kEdit, kIdOutputFile, "", 92, 99, 36, 13},
    {ControlKind::kLabel, kIdStatic, Caption(Field::kOutputFile), 133, 99, 42, 11},
    {ControlKind::kRadio, kIdPixels, "Pixels", 7, 116, 36, 12},
    {ControlKind::kRadio, kIdRectangle, "Rectangle", 7, 131, 51, 12},
    {ControlKind::kGroupBox, kIdStatic, "Your BMP file:", 177, 7, 219, 185},
    {ControlKind::kGroupBox, kIdStatic, "Process...", 7, 153, 143, 23},
}};

// The frame "Process...", in whose band the progress and messages are shown.
inline constexpr std::size_t kProcessBoxIndex = 27;
static_assert(kMainControls[kProcessBoxIndex].kind == ControlKind::kGroupBox &&
                  std::string_view(kMainControls[kProcessBoxIndex].text) == "Process...",
              "kProcessBoxIndex is the frame \"Process...\"");

// The frame "Your BMP file:", in which the input picture's preview is drawn.
inline constexpr std::size_t kPreviewBoxIndex = 26;
static_assert(kMainControls[kPreviewBoxIndex].kind == ControlKind::kGroupBox &&
                  std::string_view(kMainControls[kPreviewBoxIndex].text) == "Your BMP file:",
              "kPreviewBoxIndex is the frame \"Your BMP file:\"");

inline constexpr int kAboutWidth = 235;
inline constexpr int kAboutHeight = 55;
inline constexpr const char* kAboutTitle = "About tessarine";
inline constexpr std::array<ControlLayout, 4> kAboutControls = {{
    {ControlKind::kIcon, kIdStatic, "", 11, 17, 20, 20},
    {ControlKind::kText, kIdStatic, kAboutVersionText, 40, 10, 119, 8},
    {ControlKind::kText, kIdStatic, "Copyright (C) 2026", 40, 25, 119, 8},
    {ControlKind::kDefaultButton, kIdOk, "OK", 178, 7, 50, 14},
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

// The room a preview has: from its origin to the frame of "Your BMP file:",
// less the two pixel columns and rows the frame's line is drawn in. A picture
// of at most this many pixels is drawn as it is, a larger one scaled down.
inline constexpr int kPreviewRoomWidth =
    PixelsX(kMainControls[kPreviewBoxIndex].x + kMainControls[kPreviewBoxIndex].width) - 2 - kPreviewLeft;
inline constexpr int kPreviewRoomHeight =
    PixelsY(kMainControls[kPreviewBoxIndex].y + kMainControls[kPreviewBoxIndex].height) - 2 - kPreviewTop;
static_assert(kPreviewRoomWidth == 317 && kPreviewRoomHeight == 281, "the preview's room is 317 x 281 pixels");

static_assert(PixelsX(177) == 266 && PixelsX(177 + 219) == 594, "\"Your BMP file:\" spans x 266..593");
static_assert(PixelsY(7) == 11 && PixelsY(7 + 185) == 312, "\"Your BMP file:\" spans y 11..311");
static_assert(PixelsX(7) == 11 && PixelsX(7 + 143) == 225, "\"Process...\" spans x 11..224");
static_assert(PixelsY(153) == 249 && PixelsY(153 + 23) == 286, "\"Process...\" spans y 249..285");

}  // namespace tessarine::dialog
