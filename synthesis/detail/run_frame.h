#pragma once

// The reference frame that both diffraction models plug into. Private to
// synthesis/: front ends call Synthesize (synthesis/engine/synthesis_engine.h).

#include "synthesis/detail/private_header.h"

#include <complex>
#include <cstdint>

#include "synthesis/column_frame.h"
#include "synthesis/phase_level.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

// The colour of a binary sample whose summed field is `sum`: white exactly when
// the argument is positive. A zero sum keeps the phase 0, and a NaN phase is
// not greater than zero, so both are black. The same as level SumLevel(sum, 2)
// of a binary raster.
inline Colour PhaseColour(std::complex<double> sum) {
  double phase = 0.0;
  if (sum != std::complex<double>(0.0, 0.0)) phase = std::arg(sum);
  return phase > 0.0 ? kWhite : kBlack;
}

// Runs the grid with the contribution that `makeContribution(constants)`
// returns for the run's derived constants: `contribution(cell, x, y)`, the
// complex field of the object point `cell` (its place, amplitude and phase)
// at the sample (x, y), one
// sample at a time in the literal order. This is the reference against which
// faster engines are checked.
template <typename MakeContribution>
RunSummary RunReferenceFrame(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface,
                             const MakeContribution& makeContribution) {
  ColumnFrame frame(options, surface);
  if (!frame.Start(mask)) return frame.Finish();
  frame.summary().engine = "reference";
  const SynthesisParameters& p = options.parameters;
  const auto contribution = makeContribution(frame.constants());

  // The literal counter loop: the fast frame plans its ticks from the grid
  // instead, and is tested against this one.
  const double threshold = ProgressThreshold(p);
  std::int64_t progressCounter = 0;

  std::int32_t column = 0;
  for (double x = p.xMin; x < p.xMax; x = x + p.delta) {
    ++progressCounter;
    std::int32_t row = 0;
    for (double y = p.yMin; y < p.yMax; y = y + p.delta) {
      if (Cancelled(options)) return frame.Finish();
      std::complex<double> sum(0.0, 0.0);
      // Summed in mask order: a different order changes the last bits, and with
      // them the sign of phases near zero.
      for (const MaskCell& cell : frame.points()) sum += contribution(cell, x, y);
      // The sample's level (two levels: white exactly when the phase is
      // positive), written as the raster writes that level.
      if (PutHologramLevel(frame.raster(), column, row, SumLevel(sum, options.levels))) {
        ++frame.summary().samplesWritten;
      }
      if (static_cast<double>(progressCounter) >= threshold) {
        progressCounter = 0;
        frame.DrawTick(static_cast<std::int64_t>(column) + 1);
      }
      ++row;
    }
    ++column;
  }
  return frame.Finish();
}

}  // namespace tessarine::detail
