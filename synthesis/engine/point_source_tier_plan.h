#pragma once

// Which tier of the fast point-source engine would serve how much of a run,
// found without running the tiers: the decisions are the engine's own (the
// FFT tier's, FftTier::Choose; the separable tier's predicted bound against
// the largest useful one; the units and tiles, each tile's bound from its
// geometry, which the tier works out before its factors, and Certify's rule
// TileTier::ProductPays on the samples expected still pending in a tile and
// in its 16 x 16 tiles), made by the tiers' own code. Only the share of samples a tier
// certifies needs the sums themselves (the test |S| > B): the plan estimates
// it from each sample's bound B against the sizes |S| of the exact sums at an
// even selection of the grid's samples (at most 1024, fewer for large
// objects), the share of those no larger than B. Where none of those sums can
// be formed (phases beyond the vector sine's range) it takes the sum of n
// unrelated phases instead, normal with variance n / 2, so that P(|S| <= B) =
// erf(B / sqrt(n)), the reasoning by which the engine chooses its tiers; that
// one holds for objects large beside the Fresnel zone, whose phases look
// unrelated, but a small object's sums are larger and less spread (its
// separable bound, a tenth of sqrt(n / 2), then certifies every sample where
// that reasoning leaves some 5% to the tile tier). A run's plan
// (app/run_plan.h) prices the work at the tiers' measured rates.

#include <cstdint>
#include <string>
#include <vector>

#include "synthesis/column_frame.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_parameters.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

struct PointSourceTierPlan {
  std::int64_t samples = 0;  // computed: the grid's columns and rows that land in the raster
  std::int64_t points = 0;
  // The threads the run would take, and the units of work it hands them: a
  // run with fewer units than threads, or a last round with idle threads,
  // gains less from them.
  int workers = 1;
  std::int64_t units = 0;

  // The FFT tier: the engine's own decision (FftTier::Choose: forced, or
  // predicted under half the other tiers' time, within the memory budget),
  // the plan of its transforms, its predicted time on one thread (its rates
  // are the tier's own) and the threads it runs on, and the share of samples
  // it certifies: all of them but those whose sums are no larger than an
  // estimate of its bound (the lattice's and the reference's rounding terms
  // per point, and the exact phase's), which go on to the exact phase.
  enum class FftDecision { kNotAsked, kCannotRun, kSlower, kOverBudget, kTaken };
  FftDecision fft = FftDecision::kNotAsked;
  bool fftRuns = false;
  std::string fftReason;  // why it cannot run
  std::int64_t fftLength = 0;  // its transforms' side
  std::uint64_t fftBytes = 0, fftBudget = 0;
  double fftSeconds = 0.0;  // predicted, one thread
  int fftThreads = 1;
  double fftShare = 0.0;  // estimated

  // The separable product: whether the run takes it, its predicted bound (the
  // largest over the grid; NaN where the tier cannot run at all, for no
  // focus, a wave number that is not finite, or too many row factors) against
  // the largest at which the run takes it, the object's distinct columns and
  // rows, and the share of samples it would certify (estimated).
  bool separableRuns = false;
  double separableBound = 0.0;
  double separableUsefulBound = 0.0;
  std::int64_t objectColumns = 0, objectRows = 0;
  double separableShare = 0.0;
  // Its work: a complex product of a column's factors with every row's, per
  // sample and object column, and the row factors' sums, per row and point.
  double separableTerms = 0.0;

  // The tile product: whether the run takes it at all, its tiles' size (the
  // last ones of a row or column may be smaller), the grid's tiles, those
  // whose bounds the plan worked out (every one, unless there are too many:
  // then an even selection, the counts scaled up), and the tiles whose
  // product the run would make, of rank 2 too (counts where the separable
  // tier runs before it and leaves some tiles nothing to do are estimates).
  bool tileRuns = false;
  std::int64_t tileColumns = 0, tileRows = 0;
  std::int64_t tiles = 0, tilesChecked = 0;
  double tilesTaken = 0.0, rankTwoTiles = 0.0;
  // The 16 x 16 tiles the product goes on in where a tile's bound is too
  // large or its product left many samples (TileTier::Certify), taken.
  double smallTilesTaken = 0.0;
  double tileShare = 0.0;  // estimated
  // Its work: the products' terms (sample x point, twice at rank 2), the
  // factors' (point x the tile's columns, rows and centre) and the geometry
  // bound's (point x every tile looked at).
  double tileProductTerms = 0.0, tileFactorTerms = 0.0, tileGeometryTerms = 0.0;

  // The exact-phase sum takes the rest (n terms a sample); the few it cannot
  // certify, and those whose phases lie beyond the vector sine's range (in
  // the share of the sampled sums that do), the reference recomputes (n
  // terms more).
  double phaseShare = 0.0, referenceShare = 0.0;  // estimated
  bool phaseInRange = true;
  double phaseTerms = 0.0, referenceTerms = 0.0;
  // The exact sums whose sizes the shares were estimated from (those within
  // the sine's range); 0: from the spread of unrelated phases.
  std::int64_t sampledSums = 0;
};

// The plan of a run of `points` (in mask order, GatherObjectPoints) over
// `grid` (the samples that land in the raster) with this tier choice on
// `threads` threads (0: one per usable CPU), as the fast engine would run it;
// `memoryBudget` as RunOptions::memoryBudget (0: DefaultFftMemoryBudget).
PointSourceTierPlan PlanPointSourceTiers(const SynthesisParameters& parameters, const std::vector<MaskCell>& points,
                                         const FrameGrid& grid, PointSourceTier tier, int threads,
                                         std::uint64_t memoryBudget = 0);

}  // namespace tessarine
