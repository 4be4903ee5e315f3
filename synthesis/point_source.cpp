#include "synthesis/point_source.h"

#include "synthesis/detail/run_frame.h"

namespace tessarine {

std::complex<double> PointSourceContribution(std::int32_t i, std::int32_t j, double x, double y, double sizePixels,
                                             double focus, std::complex<double> ik, double amplitude, double phase) {
  const double xo = PointSourcePosition(i, sizePixels);
  const double yo = PointSourcePosition(j, sizePixels);
  // The two squares first, then the square of the focus.
  const double d2 = (xo - x) * (xo - x) + (yo - y) * (yo - y) + FocusSquared(focus);
  const std::complex<double> distance = std::sqrt(std::complex<double>(d2, 0.0));
  std::complex<double> t = distance * ik;
  if (phase != 0.0) t = std::complex<double>(t.real(), t.imag() + phase);
  std::complex<double> term = std::exp(t);
  if (amplitude != 1.0) term = amplitude * term;
  return term;
}

RunSummary ReferencePixels(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface) {
  const double sizePixels = options.parameters.sizePixels;
  const double focus = options.parameters.focus;
  return detail::RunReferenceFrame(options, mask, surface, [&](const DerivedConstants& constants) {
    const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
    return [=](const MaskCell& cell, double x, double y) {
      return PointSourceContribution(cell.i, cell.j, x, y, sizePixels, focus, ik, cell.amplitude, cell.phase);
    };
  });
}

}  // namespace tessarine
