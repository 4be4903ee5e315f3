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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synthesis/colour.h"
#include "synthesis/detail/run_frame.h"
#include "synthesis/engine/certify.h"
#include "synthesis/engine/scratch_block.h"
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
  // The side of the smaller tiles a tile goes on in where its own bound is
  // too large: the split term of the bound (|x - xc| |y - yc| at rank 1) is 16
  // times smaller than a whole tile's, for four times the factors' cost per
  // sample (33 columns and rows for 256 samples against 129 for 4096).
  static constexpr std::size_t kSmallSide = 16;

  // A worker's space, in one block that is not zeroed: a page is touched only
  // once a tile uses it, so that a run whose tiles are few or small (the
  // separable product's leftovers) does not pay for the whole block on every
  // worker before it starts. The block is kept for the next run.
  struct Scratch {
    ScratchBlock memory;
    std::span<double> theta, sines, cosines;  // per chunk: the phases and their sines
    std::span<double> ar, ai;  // A: kSide columns x kChunk points
    std::span<double> br, bi;  // B: kChunk points x kSide rows
    std::span<double> cr, ci;  // e^{i theta_p(xc, yc)} per point of the chunk
    std::span<double> products;  // the tile's sums, kSide x kSide
    std::span<double> ar2, ai2, g, products2;  // rank 2: g A, g, and the second product
    std::span<double> sums, bounds;  // Certify's: one tile's sums and bounds, kSide x kSide
    // The real parts: -Im A and their product; at rank 2 also g Im A and the
    // product sum_p g_p Im(A_p B_p); Certify's real sums of one tile.
    std::span<double> aiNegated, realProducts, gai, realProducts2, reals;
  };

  // The units the point-source frame hands to its workers: `columns`
  // neighbouring columns by `rows` neighbouring rows (0: whole columns).
  struct Units {
    std::size_t columns = 1, rows = 0;
  };
  // At least four a worker where the grid allows, so that units of uneven
  // cost (a tile the product certifies against one left to the exact phase)
  // and a worker the machine slows still share out. With the tile product
  // alone (`tiles`, not `wholeColumns`), whole tiles: the largest of 64 x 64,
  // 64 x 32, 32 x 32, 32 x 16 and 16 x 16 that gives that many, since a
  // tile's factors cost per column and per row and larger tiles share them
  // over more samples. With `wholeColumns` (the separable product sums whole
  // columns), blocks of whole columns 8 to kSide wide, whole numbers of 8
  // columns, so that units meet at the byte boundaries of a 1-bit raster,
  // where each worker writes its own bytes (without the tile product, single
  // columns where blocks of 8 would be too few). The exact phase alone takes
  // single columns: its samples cost so much more than their writes that the
  // lock they take is never waited for, and it ran some 10% faster on them
  // than on blocks of 8 (W3, 4 threads).
  static Units ChooseUnits(std::size_t columns, std::size_t rows, std::size_t workers, bool tiles, bool wholeColumns);

  // Certify's rule: whether the product over a rectangle of width x height
  // samples holding `pending` samples still to certify is predicted to cost
  // less than the exact phase for those samples one by one. A run's plan
  // takes its rectangles by it too.
  static bool ProductPays(std::size_t width, std::size_t height, double pending);

  // nullptr where the tier cannot run: fewer than kLeastPoints points, or a
  // focus, wave number or position that is not finite.
  static std::unique_ptr<TileTier> Prepare(const SynthesisParameters& parameters, const DerivedConstants& constants,
                                           const std::vector<MaskCell>& points, const SineSumKernel& kernel);

  Scratch MakeScratch() const;

  // A tile's bound, made from its geometry alone before any factor: whether
  // the tier takes the tile (and with which rank), and the bound of each of
  // its samples. SumTile certifies with it; a run's plan counts with it.
  struct TileBound {
    bool taken = false;
    int rank = 1;
    double xc = 0, yc = 0;  // the centre
    double r = 0, p1 = 0, p2 = 0, q = 0, g = 0;  // the sums of the derivation, rounded up
    double constant = 0, rankTwoFactor = 0, points = 0;
    double scale = 1, underflow = 0;
    // The bound of the sample at (xc + sx, yc + sy).
    double At(double sx, double sy) const;
    // The split's part of it for rank 2, at |x - xc| <= dx, |y - yc| <= dy.
    double RankTwo(double dx, double dy) const;
  };
  // Takes the same arguments as SumTile.
  // `usefulScale` as SumTile takes it.
  TileBound BoundOf(std::span<const double> xs, std::span<const double> ys, bool forced = false, int forcedRank = 0,
                    double usefulScale = 1.0) const;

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

  // Certifies what it can of the samples of columns xs (at most kSide) by
  // rows ys that are still pending (pending[c * ys.size() + r] != 0): each
  // such sample it certifies gets its colour in out (same layout) and 0 in
  // pending. Tile by tile of kSide x kSide, the product runs over the
  // rectangle that holds the tile's pending samples where its predicted cost
  // is below that of the exact phase for those samples (else they are left
  // to the exact phase one by one); then, by the same rule, kSmallSide x
  // kSmallSide tiles take what is still pending, all of it where the larger
  // tile's bound was too large to run. `forced` runs each kSide tile wherever
  // it can run at all (SumTile's `forced`), and its smaller tiles where they
  // pay. Returns how many samples it certified; looks at `cancel` between
  // tiles.
  //
  // `decide` says what a certified sample gets: its level's colour, from the
  // level that `rays` certifies from the real and imaginary sums (more than
  // two levels: the real parts are summed too), else from the sign of the
  // imaginary sum (level 1 above 0, the binary rule).
  struct Decide {
    std::span<const Colour> colours;  // one a level
    const LevelRays* rays = nullptr;
    double usefulScale = 1.0;  // SumTile's
  };
  std::int64_t Certify(std::span<const double> xs, std::span<const double> ys, std::span<char> pending,
                       std::span<Colour> out, Scratch& scratch, bool forced, const Decide& decide,
                       const std::atomic<bool>* cancel = nullptr) const;

 private:
  TileTier() = default;

  // theta_p at (x, y) with the reference's rounding, for the points
  // [first, first + count), into out.
  void Phases(double x, double y, std::size_t first, std::size_t count, double* out) const;

  // Certify's rule for the rectangle [c0, c1) x [r0, r1) of its block;
  // `split`: whether it may still go on in smaller tiles.
  std::int64_t CertifyRectangle(std::span<const double> xs, std::span<const double> ys, std::span<char> pending,
                                std::span<Colour> out, Scratch& scratch, bool forced, const Decide& decide,
                                std::size_t c0, std::size_t c1, std::size_t r0, std::size_t r1, bool split) const;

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
