#pragma once

#include <complex>

namespace tessarine {

// The stored value used for pi in every formula of the synthesis. It is 3.1415,
// not the true pi: holograms made with it are what users compare against, so it
// must never be "corrected".
inline constexpr double kPi = 3.1415;

// The nine numbers of one optical set-up. Lengths are millimetres. A record that
// nobody has filled holds the built-in set-up.
struct SynthesisParameters {
  double focus = 2500.0;  // object plane to hologram plane
  double lengthWave = 0.00066;  // wavelength
  double beta = 3.0;  // divisor of |kernelScale|, nothing else
  double xMin = 1.0;  // first sample in x
  double xMax = 2.0;  // every sample lies below it
  double yMin = 1.0;
  double yMax = 2.0;
  double delta = 0.1;  // sampling step, the same in x and y
  // Point-source model: picture elements per millimetre. Rectangle model: the
  // side of one element's square, in millimetres.
  double sizePixels = 0.333;
};

// Constants that the diffraction models share, formed once per run.
struct DerivedConstants {
  std::complex<double> imaginaryUnit;
  double quarterPi = 0.0;
  double waveNumber = 0.0;  // radians per millimetre
  std::complex<double> kernelScale;  // millimetres
};

// Forms the constants in a fixed order of operations; nothing is range-checked,
// so a zero wavelength gives an infinite waveNumber and so on, as the models expect.
DerivedConstants ComputeDerivedConstants(const SynthesisParameters& parameters);

}  // namespace tessarine
