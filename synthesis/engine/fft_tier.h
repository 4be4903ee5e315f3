#pragma once

// The FFT tier of the fast point-source engine: where the object's point
// pitch is a whole number m of sampling steps (CheckFftLattice,
// fft_lattice.h), every sample's sum over the points is one value of a
// convolution,
//   S(c, r) = e^{ikF} (M_m * K)(c, r),
// M_m the mask with its points m steps apart and
// K(a, b) = exp(i k rho^2 / (sqrt(F^2 + rho^2) + F)), rho the lattice offset
// (xmin + a delta, ymin + b delta). The convolution is formed once per run by
// three transforms of L x L points (L a power of two, at least the grid's
// width plus m times the object's), whatever the number of points. Every
// sample gets a rigorous bound on how far its sum may lie from the
// reference's (derived in fft_tier.cpp); the samples it cannot certify go on
// to the exact-phase sine sum and, failing that, to the reference path.
// Where the pitch is a fraction a / b of a step instead (b = 2 .. 4), the
// points fall into b^2 classes (i mod b, j mod b), each on a lattice of a
// steps from its own fractional origin: one such convolution per class, the
// classes' sums and bounds added per sample before the decision.

#include "synthesis/detail/private_header.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synthesis/column_frame.h"
#include "synthesis/engine/fft_lattice.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_parameters.h"

namespace tessarine::detail {

// The textbook iterative radix-2 Cooley-Tukey transform, y = A_t ... A_1 P x
// (P the bit reversal, each A_k one stage of butterflies
// y_j = x_j + w x_k, y_k = x_j - w x_k), exactly the algorithm of Higham's
// Theorem 24.2 (Accuracy and Stability of Numerical Algorithms, 2nd ed.):
//   ||y~ - y||_2 <= [(1 + eta)^t - 1] ||y||_2,  eta = mu + gamma(4) (sqrt2 + mu),
// mu bounding the error of every computed weight. The weights come from long
// double sines and cosines of angles in the first octant only (the others by
// exact symmetries), rounded once to double: each part within
// 2^-53 + 2^-62, so mu = sqrt2 (2^-53 + 2^-62) (TwiddleError).
class Radix2Fft {
 public:
  // length: a power of two, 1 or more.
  explicit Radix2Fft(std::size_t length);
  std::size_t length() const { return length_; }
  // In place on re[0 .. length), im[0 .. length): the forward transform
  // (weights e^{-2 pi i j / L}), or with inverse the conjugate weights, not
  // divided by the length.
  void Transform(double* re, double* im, bool inverse) const;
  // The same on kRadix2Batch transforms at once (radix2_stages.h), each
  // already in bit-reversed order (element i at Reversed(i)), interleaved:
  // element i of transform k at [i kRadix2Batch + k]. Each gets Transform's
  // bits.
  void TransformBatch(double* re, double* im, bool inverse) const;
  std::size_t Reversed(std::size_t i) const { return reverse_[i]; }
  // mu above.
  static double TwiddleError();
  // The weights of the last stage, w_j = e^{-2 pi i j / L} for j < L / 2.
  double WeightRe(std::size_t j) const { return wr_[length_ / 2 - 1 + j]; }
  double WeightIm(std::size_t j) const { return wi_[length_ / 2 - 1 + j]; }

 private:
  std::size_t length_ = 1;
  std::vector<std::uint32_t> reverse_;
  // Per stage of half-width h, its h weights from index h - 1 on.
  std::vector<double> wr_, wi_;
};

// What a run's FFT tier would take, known before anything is allocated.
struct FftTierPlan {
  FftLattice lattice;
  std::size_t length = 0;  // L, per axis; 0 when the tier cannot run
  std::uint64_t bytes = 0;  // what its arrays take at their peak
  double predictedSeconds = 0.0;  // on one thread, from the measured rates
  std::string reason;  // why it cannot run; "" when it can
};

class FftTier {
 public:
  // The largest transform side (2^15: 32 GiB of arrays).
  static constexpr std::size_t kMaxLength = std::size_t{1} << 15;

  // The plan for this grid and these points; reason says why not where the
  // lattice does not hold or the transform would be too large.
  static FftTierPlan Plan(const SynthesisParameters& parameters, const DerivedConstants& constants,
                          const std::vector<MaskCell>& points, const FrameGrid& grid);

  // The convolution and every sample's decision, on `threads` threads.
  // nullptr when the plan cannot run, the memory cannot be had, or the run is
  // cancelled meanwhile.
  static std::unique_ptr<FftTier> Run(const FftTierPlan& plan, const SynthesisParameters& parameters,
                                      const DerivedConstants& constants, const std::vector<MaskCell>& points,
                                      const FrameGrid& grid, int threads, const std::atomic<bool>* cancel);

  // Whether a run takes the tier on this plan, before anything is allocated:
  // forced wherever the plan can run; automatic where it is also predicted
  // to take less than half the time the other tiers would (the separable
  // product's, per object column and sample, where `separableRuns`; else the
  // tile product's, per point and sample); in both only within `budget`
  // bytes. Prepare decides by it, and so does a run's plan.
  enum class Choice { kCannotRun, kSlower, kOverBudget, kTaken };
  static Choice Choose(const FftTierPlan& plan, const std::vector<MaskCell>& points, const FrameGrid& grid,
                       bool separableRuns, bool forced, std::uint64_t budget);

  // The tier for a run, or nullptr, as Choose decides (forced for
  // RunOptions::tier kFft, automatic for kAuto) within the run's memory
  // budget (RunOptions::memoryBudget, else DefaultFftMemoryBudget). A forced
  // tier that cannot run, and a tier skipped for its memory, add a warning
  // saying why.
  static std::unique_ptr<FftTier> Prepare(const ColumnFrame& frame, int threads, bool separableRuns,
                                          std::vector<std::string>& warnings);

  // 1 white, 2 black, 0 not certified, for the sample of grid column c, row r.
  std::uint8_t Decision(std::size_t column, std::size_t row) const { return decisions_[column * rows_ + row]; }
  // The bound every sample's sum was tested against beyond its own terms
  // (the reference's rounding, the lattice, the kernel and the transforms).
  double CommonBound() const { return commonBound_; }

 private:
  FftTier() = default;
  // Run's pitch of a / b steps (b > 1): the b^2 classes' convolutions summed.
  static std::unique_ptr<FftTier> RunClasses(const FftTierPlan& plan, const SynthesisParameters& parameters,
                                             const DerivedConstants& constants, const std::vector<MaskCell>& points,
                                             const FrameGrid& grid, int threads, const std::atomic<bool>* cancel,
                                             std::unique_ptr<FftTier> tier);
  std::vector<std::uint8_t> decisions_;
  std::size_t rows_ = 0;
  double commonBound_ = 0.0;
};

// Drops the kernel transform an earlier run kept for runs with the same
// optics (fft_tier.cpp), e.g. to time a run as a fresh process would.
void ClearFftKernelCache();

// Half of the memory the system says is available (MemAvailable), the FFT
// tier's default budget; 0 when it cannot be read.
std::uint64_t DefaultFftMemoryBudget();

}  // namespace tessarine::detail
