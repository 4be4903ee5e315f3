/*
 * Sums sines, or amplitude-weighted sines and cosines, of point-source phases one point at a time
 * with the C library, and chooses between this scalar kernel and the vector ones at run time. The
 * five local functions are reached through the pointers in kBaselineSineSum, which has the same
 * shape as the vector kernels, so a caller can swap one for another. Lookup by target does not
 * test the processor; the enumeration does so for each target before it stores a kernel.
 */
#include "synthesis/engine/sine_sum.h"

#include <cmath>

namespace tessarine::detail {
namespace {

// The baseline: the C library's sin, the very function behind the reference's
// complex exponential, summed in mask order. Its sine error is the library's own.
double SumSines(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared, double k,
                bool* outOfRange) {
  double sum = 0.0;
  bool bad = false;
  for (std::size_t p = 0; p < n; ++p) {
    const double dx = xo[p] - x, dy = yo[p] - y;
    const double theta = std::sqrt(dx * dx + dy * dy + focusSquared) * k;
    // The negated <= is also true for NaN, which a plain > would let through. Exactly 2^30 still
    // passes.
    bad |= !(std::abs(theta) <= kFastSineLimit);
    sum += std::sin(theta);
  }
  *outOfRange = bad;
  return sum;
}

void SumTerms(const double* xo, const double* yo, const double* amplitude, const double* phase, std::size_t n, double x,
              double y, double focusSquared, double k, double* sineSum, double* cosineSum, bool* outOfRange) {
  double sines = 0.0, cosines = 0.0;
  bool bad = false;
  for (std::size_t p = 0; p < n; ++p) {
    const double dx = xo[p] - x, dy = yo[p] - y;
    double theta = std::sqrt(dx * dx + dy * dy + focusSquared) * k;
    // The amplitude pointer alone decides whether phase is read, so weighted points need both
    // arrays. Adding the phase before the range test makes the test cover the argument that sin
    // and cos receive.
    if (amplitude != nullptr) theta = theta + phase[p];
    bad |= !(std::abs(theta) <= kFastSineLimit);
    const double a = amplitude != nullptr ? amplitude[p] : 1.0;
    sines += a * std::sin(theta);
    cosines += a * std::cos(theta);
  }
  *sineSum = sines;
  *cosineSum = cosines;
  *outOfRange = bad;
}

void Cosines(const double* theta, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::cos(theta[i]);
}

void Sines(const double* theta, double* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::sin(theta[i]);
}

void Phases(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared, double k,
            double* out) {
  for (std::size_t p = 0; p < n; ++p) {
    const double dx = xo[p] - x, dy = yo[p] - y;
    out[p] = std::sqrt(dx * dx + dy * dy + focusSquared) * k;
  }
}

}  // namespace

// glibc's sin and cos are within one unit in the last place; for values of
// size at most 1 that is at most 2^-52.
const SineSumKernel kBaselineSineSum = {
    RowOf(SimdTarget::kBaseline).name, 0x1p-52, &SumSines, &Sines, &Phases, &SumTerms, &Cosines};

const SineSumKernel& SineSumKernelFor(SimdTarget target) {
#define TESSARINE_SINE_SUM_KERNEL(Name, name, isa) &k##Name##SineSum,
  // Entries must stand in the order of SimdTarget's values, baseline first, because the cast
  // target is the index and nothing checks its range.
  static constexpr const SineSumKernel* kKernels[kSimdTargetCount] = {
      &kBaselineSineSum, TESSARINE_SIMD_TARGETS(TESSARINE_SINE_SUM_KERNEL)};
#undef TESSARINE_SINE_SUM_KERNEL
  return *kKernels[static_cast<std::size_t>(target)];
}

std::size_t AvailableSineSumKernels(const SineSumKernel** out, std::size_t capacity) {
  std::size_t count = 0;
  for (std::size_t t = 0; t < kSimdTargetCount; ++t) {
    const SimdTarget target = static_cast<SimdTarget>(t);
    if (!ProcessorRuns(target)) continue;
    // The count goes on past capacity: with room for 1 and three runnable kernels, one pointer is
    // stored and 3 is returned.
    if (count < capacity) out[count] = &SineSumKernelFor(target);
    ++count;
  }
  return count;
}

const SineSumKernel& BestSineSumKernel() {
  // Chosen on the first call and kept for the life of the process; C++ makes this initialization
  // safe across threads.
  static const SineSumKernel& best = SineSumKernelFor(BestSimdTarget());
  return best;
}

}  // namespace tessarine::detail
