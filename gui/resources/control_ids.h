#pragma once

// The numbers of the main dialog's controls, by which the layout table, the
// field table and the dialog's code address them.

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

}  // namespace tessarine::dialog
