#pragma once

// The tile tier of the fast point-source engine, for any object: within a tile
// of at most kSide x kSide samples around a centre (xc, yc), the phase of each
// point is nearly theta(x, yc) + theta(xc, y) - theta(xc, yc), so the sum over
// points becomes, per tile, a real matrix product
//   S(x, y) = Im sum_p A_p(x) B_p(y) = sum_p (Re A Im B + Im A Re B),
//   A_p(x) = e^{i theta_p(x, yc)},  B_p(y) = e^{i (theta_p(xc, y) - theta_p(xc, yc))},
// whose factors cost one square root and two sines per point and per column or
// row of the tile, instead of per sample. Each sample comes with a rigorous
// bound on how far its sum may lie from the reference's (derived in
// tile_tier.cpp); samples it cannot certify go on to the next tier.

#include "synthesis/detail/private_header.h"

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "synthesis/detail/run_frame.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

class TileTier {
 public:
  static constexpr std::size_t kSide = 64;
  // Points taken at a time by the product, so that its factors stay in cache.
  static constexpr std::size_t kChunk = 256;
  // Fewer points than this cost little in the exact phase, and the tile's
  // factors would cost as much as they save.
  static constexpr std::size_t kLeastPoints = 8;

  struct Scratch {
    std::vector<double> theta, sines, cosines;  // per chunk: the phases and their sines
    std::vector<double> ar, ai;  // A: kSide columns x kChunk points
    std::vector<double> br, bi;  // B: kChunk points x kSide rows
    std::vector<double> cr, ci;  // e^{i theta_p(xc, yc)} per point of the chunk
    std::vector<double> products;  // the tile's sums, kSide x kSide
    std::vector<double> ar2, ai2, g, products2;  // rank 2: g A, g, and the second product
    // The real parts: -Im A and their product; at rank 2 also g Im A and the
    // product sum_p g_p Im(A_p B_p).
    std::vector<double> aiNegated, realProducts, gai, realProducts2;
  };

  // nullptr where the tier cannot run: fewer than kLeastPoints points, or a
  // focus, wave number or position that is not finite.
  static std::unique_ptr<TileTier> Prepare(const SynthesisParameters& parameters, const DerivedConstants& constants,
                                           const std::vector<MaskCell>& points, const SineSumKernel& kernel);

  Scratch MakeScratch() const;

  // The sums and bounds of the tile of columns xs and rows ys (each at most
  // kSide long), column by column: sums[c * ys.size() + r]. Returns false,
  // having computed nothing, where the tile's bound is too large for the tier
  // to pay (its predicted bound, made first, is large beside the sums' usual
  // size sqrt(n / 2)) or its phases lie beyond the kernel's sine range.
  // `forced` skips the test of the predicted bound, not the range tests.
  // `rank` 1 or 2 forces the rank (for tests); 0 chooses, from the bounds
  // half-way to the tile's edges: rank 1 where its bound is small, else rank 2
  // (a second product for the mixed term at the centre) where that one's is.
  //
  // With `realSums` (phase levels), the real parts sum_p Re(A_p B_p) go there
  // too, a second product (at rank 2 a third as well), with the same bound
  // (derived in tile_tier.cpp).
  // `usefulScale` multiplies the size the predicted bound must stay below:
  // a level needs a bound below |S| sin(pi / N), not |S|.
  bool SumTile(std::span<const double> xs, std::span<const double> ys, Scratch& scratch, std::span<double> sums,
               std::span<double> bounds, bool forced = false, int forcedRank = 0, std::span<double> realSums = {},
               double usefulScale = 1.0) const;

 private:
  TileTier() = default;

  // theta_p at (x, y) with the reference's rounding, for the points
  // [first, first + count), into out.
  void Phases(double x, double y, std::size_t first, std::size_t count, double* out) const;

  const SineSumKernel* kernel_ = nullptr;
  std::vector<double> xo_, yo_;
  // Weighted points (a grey object, a random phase): |a_p|, and the complex
  // weight W_p = a_p e^{i phi_p} that turns each B_p; empty for unit weights.
  std::vector<double> weight_, wr_, wi_;
  double largestPhase_ = 0.0;  // max |phi_p|
  double waveNumber_ = 0, focusSquared_ = 0;
  double scale_ = 1.0;  // the test hook's bound scale
  double phaseError_ = 0.0;
  int rank_ = 0;  // the test hook's rank, 0: chosen per tile
};

}  // namespace tessarine::detail
