#pragma once

// The separable tier of the fast point-source engine: for objects small beside
// the focus, the phase of every point splits into a part that depends on the
// sample's x alone and one that depends on its y alone, and the sum over n
// points becomes a complex matrix product over the object's distinct columns.
// It approximates the exact phase, so every sample comes with a rigorous bound
// on how far its sum may lie from the reference's; samples it cannot certify
// go on to the exact-phase sine sum and, failing that, to the reference path.
//
// Notation (derived in full in separable_tier.cpp): for a point p at (xo, yo)
// as the reference forms it and a sample (x, y), u = xo - x, v = yo - y,
// theta* = k sqrt(F^2 + u^2 + v^2) the exact phase on those doubles, and
// phi(w) = k (sqrt(F^2 + w^2) - F) = k w^2 / (sqrt(F^2 + w^2) + F). Then
//   theta* = k F + phi(u) + phi(v) - rho,   0 <= rho <= k u^2 v^2 / (4 F^3),
// and sum_p sin(theta*_p) is within sum_p rho_p of
//   Im[ e^{ikF} sum_a X(x, a) Z_a(y) ],  X(x, a) = e^{i phi(a - x)},
//   Z_a(y) = sum over the points p of column a of e^{i phi(yo_p - y)}.

#include "synthesis/detail/private_header.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "synthesis/detail/run_frame.h"
#include "synthesis/engine/parallel_frame.h"
#include "synthesis/engine/tier_test_hooks.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

class SeparableTier {
 public:
  // What one worker keeps between columns.
  struct Scratch {
    std::vector<double> xr, xi;  // the column's factors, one per object column
    std::vector<double> tr, ti;  // the matrix product, one per row
  };

  // Prepares the row factors Z for the grid's rows, on `threads` threads.
  // nullptr where the tier cannot run (no object point, a focus of 0, a wave
  // number that is not finite, more row factors than kMaxRowFactors) or where
  // its predicted bound, the largest of the bounds of all samples of the
  // grid, exceeds `largestUsefulBound`: that is checked before the row factors
  // are made (a scene whose bound is small beside the sums' usual size,
  // sqrt(n / 2) for unrelated phases, certifies nearly every sample).
  static std::unique_ptr<SeparableTier> Prepare(const SynthesisParameters& parameters,
                                                const DerivedConstants& constants, const std::vector<MaskCell>& points,
                                                const FrameGrid& grid, int threads,
                                                double largestUsefulBound = std::numeric_limits<double>::infinity());

  // The largest predicted bound at which an unforced run takes the tier:
  // half the spread sqrt(n / 2) of a sum of n unrelated phases, so that few
  // samples go on to the next tier; any bound where the tier is forced.
  static double LargestUsefulBound(PointSourceTier tier, std::size_t points);

  // What Prepare works out before the row factors: the object's columns and
  // rows and the pieces of every bound, with no factor made (so without their
  // memory). nullptr where the tier cannot run at all.
  static std::unique_ptr<SeparableTier> Measure(const SynthesisParameters& parameters,
                                                const DerivedConstants& constants, const std::vector<MaskCell>& points,
                                                const FrameGrid& grid);
  // The predicted bound: the largest of the bounds of all samples of the grid.
  double LargestBound() const { return largestBound_; }
  std::size_t ObjectColumns() const { return columnPositions_.size(); }
  std::size_t ObjectRows() const { return rowPositions_.size(); }

  // A sample's bound, from a part that depends on its x alone and one that
  // depends on its y alone: SumColumn's bounds, for a plan that makes no
  // factor.
  struct ColumnPart {
    double u2, error;
  };
  struct RowPart {
    double v2, error;
  };
  ColumnPart ColumnPartAt(double x) const;
  RowPart RowPartAt(double y) const;
  double SampleBound(const ColumnPart& column, const RowPart& row) const;

  Scratch MakeScratch() const;

  // The approximate sum S~(x, y_r) = Im[...] and its bound B_r for every row
  // of the grid: |S~ - S_ref| <= B_r, with S_ref the reference's sum of the
  // imaginary parts. A NaN sum or bound certifies nothing.
  void SumColumn(double x, Scratch& scratch, std::span<double> sums, std::span<double> bounds) const;

  // Row factors held at most: 2 doubles each, so 256 MiB.
  static constexpr std::size_t kMaxRowFactors = std::size_t{1} << 24;

 private:
  SeparableTier() = default;
  bool MakeRowFactors(const FrameGrid& grid, int threads);

  double waveNumber_ = 0, focus_ = 0, focusSquared_ = 0;
  double er_ = 0, ei_ = 0;  // e^{ikF}
  std::vector<double> columnPositions_;  // xo of each object column, ascending
  double columnLow_ = 0, columnHigh_ = 0;
  std::vector<std::size_t> columnStart_;  // the first point of each object column, and the count of points
  std::vector<double> rowPositions_;  // yo of each distinct object row, ascending
  std::vector<std::size_t> rowIndex_;  // per point: its row among them
  double rowLow_ = 0, rowHigh_ = 0;
  std::size_t rows_ = 0;
  std::vector<double> zr_, zi_;  // Z_a(y_r) at [a * rows + r]
  std::vector<double> rowV2_;  // per row: V^2, V the largest |yo - y|
  std::vector<double> rowError_;  // per row: the row factors' error
  std::size_t points_ = 0;
  double perPointConstant_ = 0;  // the bound's terms that depend on neither x nor y, per point
  double rhoFactor_ = 0;  // k / (4 F^3), rounded up
  double phaseError_ = 0, boundScale_ = 1;
  double sampleScale_ = 1, underflow_ = 0;  // a sample bound's factor n (1 + 2^-20) and its allowance
  double largestBound_ = 0;
};

}  // namespace tessarine::detail
