/*
 * Builds the field of one square aperture at one sample from two independent axis factors, each
 * the difference of two edge terms. The set-up's numbers are gathered once into a RectangleKernel,
 * which the later calls only read. No other state is shared, so a factor depends on its offset and
 * that kernel alone.
 */
#include "synthesis/rectangle_kernel.h"

namespace tessarine {

RectangleKernel MakeRectangleKernel(const SynthesisParameters& parameters, const DerivedConstants& constants) {
  RectangleKernel kernel;
  kernel.waveNumber = constants.waveNumber;
  kernel.imaginaryUnit = constants.imaginaryUnit;
  kernel.kernelScale = constants.kernelScale;
  kernel.focus = parameters.focus;
  kernel.sizePixels = parameters.sizePixels;
  return kernel;
}

// Both signs are built the same way: a start value, replaced by 1 for x > 0,
// then by -1 where x >= 0 does not hold, which catches NaN as well as x < 0.
std::complex<double> SignHalfComplex(double x) {
  std::complex<double> r(0.5, 0.0);
  if (x > 0) r = std::complex<double>(1.0, 0.0);
  if (!(x >= 0)) r = std::complex<double>(-1.0, 0.0);
  return r;
}

std::complex<double> SignComplex(double x) {
  std::complex<double> r(0.0, 0.0);
  if (x > 0) r = std::complex<double>(1.0, 0.0);
  if (!(x >= 0)) r = std::complex<double>(-1.0, 0.0);
  return r;
}

std::complex<double> AbsComplex(double x) {
  std::complex<double> r(x, 0.0);
  if (!(x >= 0)) r.real(-x);
  return r;
}

// Far from the edge the quotient shrinks and the result nears 1 or -1. At u = 0 it vanishes for a
// finite nonzero scale, leaving 0.5.
std::complex<double> EdgeTerm(double u, std::complex<double> scale, const RectangleKernel& kernel) {
  const std::complex<double> a = 0.5 * scale;
  const std::complex<double> b = a * SignComplex(u);
  const std::complex<double> d = scale + AbsComplex(u);
  const std::complex<double> q = b / d;
  const double phi = (kernel.waveNumber * u * u) / (2.0 * kernel.focus);
  const std::complex<double> e = std::exp(phi * kernel.imaginaryUnit);
  const std::complex<double> t = q * e;
  return SignHalfComplex(u) - t;
}

std::complex<double> EdgeFactor(double u, const RectangleKernel& kernel) {
  // With sizePixels = 0.333 and u = 0 the edge terms are taken at -0.1665 and 0.1665; they are
  // opposite there, so they add up instead of cancelling.
  const double h = kernel.sizePixels / 2.0;
  const std::complex<double> lower = EdgeTerm(u - h, kernel.kernelScale, kernel);
  const std::complex<double> upper = EdgeTerm(u + h, kernel.kernelScale, kernel);
  return upper - lower;
}

std::complex<double> RectangleTerm(double u, double v, const RectangleKernel& kernel) {
  const std::complex<double> x = EdgeFactor(u, kernel);
  const std::complex<double> y = EdgeFactor(v, kernel);
  return x * y;
}

}  // namespace tessarine
