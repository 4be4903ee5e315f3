/*
 * Supplies the rectangle model's term for one object point at one sample and hands it, weighted or
 * not, as a callback to the reference frame that the run's loops live in.
 */
#include "synthesis/rectangle_model.h"

#include "synthesis/detail/run_frame.h"

namespace tessarine {

std::complex<double> WeightRectangleTerm(std::complex<double> term, double amplitude, double phase) {
  // Phase goes before amplitude because swapping them can round differently; a NaN phase passes
  // the test and spreads into the term.
  if (phase != 0.0) term = term * std::exp(std::complex<double>(0.0, phase));
  if (amplitude != 1.0) term = amplitude * term;
  return term;
}

std::complex<double> RectangleContribution(std::int32_t i, std::int32_t j, double x, double y,
                                           const RectangleKernel& kernel) {
  // Cells 6, 7 and 8 all give 2.0, so x = 2.5 yields an offset of 0.5.
  const double xo = RectanglePosition(i);
  const double yo = RectanglePosition(j);
  return RectangleTerm(x - xo, y - yo, kernel);
}

std::complex<double> RectangleContribution(std::int32_t i, std::int32_t j, double x, double y,
                                           const RectangleKernel& kernel, double amplitude, double phase) {
  return WeightRectangleTerm(RectangleContribution(i, j, x, y, kernel), amplitude, phase);
}

RunSummary ReferenceRectangles(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  // Unit weights skip both of the weights' steps; a run without any keeps
  // them out of its loop, as it always was.
  if (!WeightedRun(options, mask)) {
    return detail::RunReferenceFrame(options, mask, surface, [&](const DerivedConstants& constants) {
      // The returned lambda must copy this local kernel, since it outlives the enclosing call.
      const RectangleKernel kernel = MakeRectangleKernel(options.parameters, constants);
      return
          [=](const MaskCell& cell, double x, double y) { return RectangleContribution(cell.i, cell.j, x, y, kernel); };
    });
  }
  return detail::RunReferenceFrame(options, mask, surface, [&](const DerivedConstants& constants) {
    const RectangleKernel kernel = MakeRectangleKernel(options.parameters, constants);
    return [=](const MaskCell& cell, double x, double y) {
      // Points with phase 0 or amplitude 1 still skip that step individually here.
      return RectangleContribution(cell.i, cell.j, x, y, kernel, cell.amplitude, cell.phase);
    };
  });
}

}  // namespace tessarine
