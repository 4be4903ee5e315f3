#include "synthesis/synthesis_parameters.h"

#include <cmath>

namespace tessarine {

DerivedConstants ComputeDerivedConstants(const SynthesisParameters& parameters) {
  DerivedConstants constants;
  constants.imaginaryUnit = std::complex<double>(0.0, 1.0);
  constants.quarterPi = kPi / 4.0;
  constants.waveNumber = (2.0 * kPi) / parameters.lengthWave;

  // Real square root of lengthWave * focus (a negative product gives NaN, which
  // the models turn into black samples), divided by beta, times exp(i * quarterPi).
  double modulus = std::sqrt(parameters.lengthWave * parameters.focus);
  modulus = modulus / parameters.beta;
  const std::complex<double> angle = constants.quarterPi * constants.imaginaryUnit;
  const std::complex<double> rotation = std::exp(angle);
  constants.kernelScale = modulus * rotation;
  return constants;
}

}  // namespace tessarine
