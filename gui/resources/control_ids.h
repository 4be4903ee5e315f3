#pragma once

// The numbers of the main dialog's controls, by which the layout table and the
// dialog's code address them, and the edit of each field. The field table
// itself (app/fields.h) knows nothing of the dialog: the command line, Python
// and MPI share it without Qt.

#include <array>
#include <cstddef>

#include "app/fields.h"

namespace tessarine::dialog {

enum ControlId : int {
  kIdStatic = -1,  // labels and frames that nothing addresses
  kIdOk = 1,
  kIdCancel = 2,
  kIdFocus = 1001,
  kIdLengthWave = 1002,
  kIdBeta = 1003,
  kIdXMin = 1004,
  kIdXMax = 1005,
  kIdYMin = 1006,
  kIdYMax = 1007,
  kIdDelta = 1008,
  kIdPixels = 1009,
  kIdSizePixels = 1010,
  kIdInputFile = 1011,
  kIdOutputFile = 1012,
  kIdRectangle = 1013,
};

// The edit of each field, row n for Field n as in kFields.
struct FieldControl {
  Field field;
  ControlId edit;
};

inline constexpr std::array<FieldControl, kFieldCount> kFieldControls = {{
    {Field::kFocus, kIdFocus},
    {Field::kLengthWave, kIdLengthWave},
    {Field::kBeta, kIdBeta},
    {Field::kXMin, kIdXMin},
    {Field::kXMax, kIdXMax},
    {Field::kYMin, kIdYMin},
    {Field::kYMax, kIdYMax},
    {Field::kDelta, kIdDelta},
    {Field::kSizePixels, kIdSizePixels},
    {Field::kInputFile, kIdInputFile},
    {Field::kOutputFile, kIdOutputFile},
}};

// A row left out would be filled with Field 0, so this also holds the table to
// one row per field.
constexpr bool ControlsAreInFieldOrder() {
  for (std::size_t n = 0; n < kFieldControls.size(); ++n) {
    if (kFieldControls[n].field != static_cast<Field>(n)) return false;
  }
  return true;
}
static_assert(ControlsAreInFieldOrder(), "row n of kFieldControls is the edit of Field n, one row per field");

}  // namespace tessarine::dialog
