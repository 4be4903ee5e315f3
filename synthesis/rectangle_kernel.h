#pragma once

// The field of one small square aperture of side s at the offset (u, v) of a
// sample from the square's centre. It is separable, a factor in u times the
// same factor in v, each the difference of a Fresnel-type edge term at the
// square's two edges:
//
//   G(u) = SignHalf(u) - [(0.5 c Sign(u)) / (c + |u|)] * exp(i k u^2 / 2F)
//   RectangleTerm(u, v) = [G(u + s/2) - G(u - s/2)] * [G(v + s/2) - G(v - s/2)]
//
// with c = kernelScale, k = waveNumber and F = focus. Nothing is validated:
// infinities and NaNs flow through as IEEE arithmetic gives them, and the run
// turns a NaN sum into a black sample.

#include <complex>

#include "synthesis/synthesis_parameters.h"

namespace tessarine {

// The run's values that the kernel reads.
struct RectangleKernel {
  double waveNumber = 0.0;
  std::complex<double> imaginaryUnit;
  std::complex<double> kernelScale;
  double focus = 0.0;
  double sizePixels = 0.0;  // the side of the square, mm
};

RectangleKernel MakeRectangleKernel(const SynthesisParameters& parameters, const DerivedConstants& constants);

// (1, 0) for x > 0, (0.5, 0) at either zero, (-1, 0) for x < 0 and for NaN.
std::complex<double> SignHalfComplex(double x);
// (1, 0) for x > 0, (0, 0) at either zero, (-1, 0) for x < 0 and for NaN.
std::complex<double> SignComplex(double x);
// (|x|, 0); (NaN, 0) for NaN.
std::complex<double> AbsComplex(double x);

// G(u) with the given scale, in a fixed order of operations.
std::complex<double> EdgeTerm(double u, std::complex<double> scale, const RectangleKernel& kernel);

// One factor of the square's field, X(u) = G(u + s/2) - G(u - s/2), with the
// scale kernelScale. It depends on one coordinate only, which lets the fast
// engine cache it per column and per row; both engines call this one function,
// so the cached factors are the very doubles the reference multiplies.
std::complex<double> EdgeFactor(double u, const RectangleKernel& kernel);

// The square's field at offset (u, v): X(u) * X(v), X(u) on the left.
std::complex<double> RectangleTerm(double u, double v, const RectangleKernel& kernel);

}  // namespace tessarine
