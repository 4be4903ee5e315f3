#pragma once

// Where a run's grid samples its fringes too coarsely: the share of samples
// at which the farthest object points' fringes are finer than twice the
// sampling step, so that the hologram holds them at a false, lower frequency.
//
// Point sources. The term of object point (u, v) at sample (x, y) has the
// phase k d, d = sqrt(F^2 + (x - u)^2 + (y - v)^2), with the program's
// k = 2 kPi / lengthWave; the wavelength that k stands for is
// lambdaEff = lengthWave pi / kPi. Its local frequency in x, per mm, is
//   f_x = (k / 2 pi) d(d)/dx = |x - u| / (lambdaEff d),
// and a grid of step delta holds it only while f_x <= 1 / (2 delta). With
// s = lambdaEff / (2 delta) (below 1; at 1 or more nothing can alias) that is
//   |x - u| <= F' s / sqrt(1 - s^2),   F' = sqrt(F^2 + (y - v)^2),
// and the same in y with x and u in the place of y and v.
//
// Rectangles. Each edge term of a square carries exp(i k w^2 / 2F), w the
// offset of the sample from the edge (x - u -/+ side / 2): its local frequency
// is |w| / (lambdaEff |F|), held while |w| <= |F| s.
//
// A sample aliases where any object point's frequency, in x or in y, exceeds
// the limit. The x frequency grows with |x - u| and falls with |y - v|, so at
// a sample the worst is that of the object's farthest column (u at an end of
// its extent; for squares with their half sides) at the object's row nearest
// the sample, taken as if that point were there. That is exact for a block of
// points (every column at every row, the squares' grid) and errs towards
// aliasing for other shapes; for the example's letter it is exact too.
//
// The count is over the uniform lattice xMin + i delta (and yMin + j delta),
// of the grid's columns and rows: the grid's own coordinates, formed by
// repeated addition, stray from it by rounding only, which moves a sample
// only when it lies within that much of the boundary. On each row the
// columns the x rule lets through form one run, found in closed form, and
// the y rule takes out the runs around the object's columns, so the cost is
// per row (or per column, whichever are fewer) and per object column, not
// per sample.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/fields.h"
#include "app/reconstruction_image.h"
#include "app/synthesis_mode.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_parameters.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// A run warns when more than this share of its grid's samples alias: a few
// samples at a far corner are harmless, a percent of the plate is a visible
// false image.
inline constexpr double kAliasingWarningShare = 0.01;

struct AliasingCount {
  // Whether the rule applies: false with no object points, or with a set-up
  // whose phases are not finite numbers (a wavelength of 0, a size-pixels of
  // 0, which the models' own warnings name), or whose grid is empty.
  bool checked = false;
  bool pointSources = true;  // the rule used: point sources, or the rectangles' chirp
  double effectiveWavelength = 0.0;  // lambdaEff, mm
  double limit = 0.0;  // 1 / (2 delta), per mm
  // The half width of the alias-free region on the lines through the object
  // (F' = |F|): F s / sqrt(1 - s^2), or |F| s for rectangles; infinite when
  // nothing can alias.
  double freeHalfWidth = 0.0;
  // A step at which no sample of this grid would alias (mm), with F' taken as
  // |F|, so on the safe side; infinite when no step is needed.
  double aliasFreeDelta = 0.0;
  std::int64_t samples = 0;  // the grid's columns x rows
  std::int64_t aliased = 0;
  double share = 0.0;  // aliased / samples
};

AliasingCount CountAliasing(const SynthesisParameters& parameters, SynthesisMode mode,
                            std::span<const ObjectPosition> positions, const GridPlan& grid);

// "N% of the samples alias: ..." when more than kAliasingWarningShare do,
// naming delta as `naming` says; nothing otherwise.
std::optional<std::string> AliasingWarning(const AliasingCount& count, FieldNaming naming);

// The same for a run's mask, as the runs of every front end warn of it.
std::optional<std::string> AliasingWarning(SynthesisMode mode, const SynthesisParameters& parameters,
                                           const ObjectMask& mask, const GridPlan& grid, FieldNaming naming);

}  // namespace tessarine
