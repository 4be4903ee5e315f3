#pragma once

// Whether a point-source run's samples and object points lie on one common
// lattice, the condition of the fast engine's FFT tier (docs/engines.md). The
// object point of mask column i lies at i / size-pixels and the samples at
// xmin + c delta; when the point pitch 1 / size-pixels is a whole number m of
// sampling steps, every offset between a sample and a point is
// xmin + (c - m i) delta, and the sum over the points becomes one convolution
// of the mask, spread out m steps apart, with a kernel that depends only on
// the offset. In doubles that holds only nearly: the reference forms its grid
// by repeated addition and its positions by a rounded division, so the check
// measures, in 113-bit arithmetic, how far both lie from the exact lattice and
// accepts the lattice only while that moves every phase by no more than the
// reference's own rounding of it (so the lattice's share of the FFT tier's
// bound stays at most a half). A plan calls it to say whether, and why not,
// the tier could run; the engine calls it on the grid it computes. Where no
// whole number holds, it tries a pitch of a / b steps (b = 2 .. 4, a and b
// coprime): point i = b q + r then lies on its class's lattice, the origin
// r a delta / b plus q a delta, each class measured against its own.

#include <cstdint>
#include <span>
#include <string>

#include "synthesis/object_mask.h"
#include "synthesis/synthesis_parameters.h"

namespace tessarine {

struct FftLattice {
  bool commensurate = false;
  // No sample or no object point: nothing to transform, and nothing that a
  // forced tier should refuse (every sample is the empty sum).
  bool empty = false;
  // m, the whole number nearest 1 / (size-pixels x delta): sampling steps per
  // object point pitch; 0 when there is none. Where the pitch is a fraction
  // a / b of a step instead (denominator b > 1), a: the steps between points
  // of one class (i mod b, j mod b), each class on a lattice of its own.
  std::int64_t steps = 0;
  // b, 1 for a whole number of steps a pitch; 2 .. 4 where only a / b steps
  // (a and b coprime) hold the lattice: the tier then runs b^2 convolutions.
  std::int64_t denominator = 1;
  // E_x and E_y, mm: the largest distance, over the object's points and the
  // grid's samples, between an offset x_o - x as the reference forms it and
  // the lattice's.
  double errorX = 0.0, errorY = 0.0;
  // The largest |x_o - x| and |y_o - y| over the grid and the object, mm.
  double largestU = 0.0, largestV = 0.0;
  // Per object point, radians: how far the lattice moves a phase,
  // |k| ((U + E_x) E_x + (V + E_y) E_y) / F, and the reference's own rounding
  // of it, 5 u theta_max (u = 2^-53); the lattice is accepted while the first
  // is at most the second.
  double latticeTerm = 0.0, roundingTerm = 0.0;
  // Where it holds: the side L of the tier's transforms (the power of two,
  // at least 8, no less than the grid's columns plus m times the object's
  // width less one, and the same for rows; for b > 1, a times the widest
  // class's width less one), and the bytes the tier takes at its peak: one
  // complex L x L array (the kernel's transform), complex rows of L for the
  // mask's rows of points and for the grid's rows, a byte a sample, and its
  // workers' scratch; for b > 1 the classes run one after another, so the
  // same for the largest class plus a double a sample (the classes' sum).
  std::uint64_t transformSide = 0, transformBytes = 0;
  // Why the lattice does not hold; "" when it does.
  std::string reason;
  // The nearest set-up that would hold it, e.g. "a size-pixels of 4 instead
  // of 3.99 would allow the FFT tier"; "" when there is none to give.
  std::string suggestion;
};

// The check on a grid's coordinates as the run forms them (xs, ys) and the
// object's mask columns iLow .. iHigh and rows jLow .. jHigh; waveNumber is
// the run's DerivedConstants::waveNumber.
FftLattice CheckFftLattice(const SynthesisParameters& parameters, double waveNumber, std::span<const double> xs,
                           std::span<const double> ys, std::int32_t iLow, std::int32_t iHigh, std::int32_t jLow,
                           std::int32_t jHigh);

// The same for a plan: a grid of `columns` x `rows` samples from the
// parameters' xmin and ymin, and the mask's object points.
FftLattice CheckFftLattice(const SynthesisParameters& parameters, std::int64_t columns, std::int64_t rows,
                           const ObjectMask& mask);

}  // namespace tessarine
