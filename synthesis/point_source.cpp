/*
 * Computes the complex field that one object point adds at one sample, and hands that calculation
 * to the run frame as a callable. ReferencePixels chooses between the weighted and the unweighted
 * callable before the frame starts, so the choice is not repeated for each cell. Both overloads of
 * PointSourceContribution take the distance from the same helper and differ only in the phase and
 * amplitude steps.
 */
#include "synthesis/point_source.h"

#include "synthesis/detail/run_frame.h"

namespace tessarine {

namespace {

// With sizePixels 1, focus 12 and the sample at (0, 0), cell (3, 4) gives 9 + 16 + 144 = 169, so
// the distance is 13 with a zero imaginary part.
std::complex<double> Distance(std::int32_t i, std::int32_t j, double x, double y, double sizePixels, double focus) {
  const double xo = PointSourcePosition(i, sizePixels);
  const double yo = PointSourcePosition(j, sizePixels);
  // The two squares first, then the square of the focus.
  const double d2 = (xo - x) * (xo - x) + (yo - y) * (yo - y) + FocusSquared(focus);
  return std::sqrt(std::complex<double>(d2, 0.0));
}

}  // namespace

std::complex<double> PointSourceContribution(std::int32_t i, std::int32_t j, double x, double y, double sizePixels,
                                             double focus, std::complex<double> ik) {
  const std::complex<double> t = Distance(i, j, x, y, sizePixels, focus) * ik;
  return std::exp(t);
}

std::complex<double> PointSourceContribution(std::int32_t i, std::int32_t j, double x, double y, double sizePixels,
                                             double focus, std::complex<double> ik, double amplitude, double phase) {
  std::complex<double> t = Distance(i, j, x, y, sizePixels, focus) * ik;
  // Added to the exponent's imaginary part, the phase (in radians) turns the term without changing
  // its magnitude.
  if (phase != 0.0) t = std::complex<double>(t.real(), t.imag() + phase);
  std::complex<double> term = std::exp(t);
  if (amplitude != 1.0) term = amplitude * term;
  return term;
}

RunSummary ReferencePixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  const double sizePixels = options.parameters.sizePixels;
  const double focus = options.parameters.focus;
  // Unit weights skip both of the weights' steps; a run without any keeps
  // them out of its loop, as it always was.
  if (!WeightedRun(options, mask)) {
    return detail::RunReferenceFrame(options, mask, surface, [&](const DerivedConstants& constants) {
      const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
      // Captures by value, since ik is a local of the outer lambda and is gone once this callable
      // has been returned.
      return [=](const MaskCell& cell, double x, double y) {
        return PointSourceContribution(cell.i, cell.j, x, y, sizePixels, focus, ik);
      };
    });
  }
  return detail::RunReferenceFrame(options, mask, surface, [&](const DerivedConstants& constants) {
    const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
    return [=](const MaskCell& cell, double x, double y) {
      return PointSourceContribution(cell.i, cell.j, x, y, sizePixels, focus, ik, cell.amplitude, cell.phase);
    };
  });
}

}  // namespace tessarine
