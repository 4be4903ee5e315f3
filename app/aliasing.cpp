#include "app/aliasing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <vector>

#include "synthesis/quoted.h"

namespace tessarine {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One axis of the grid, as the count sees it: the lattice first + i delta.
struct Axis {
  double first = 0.0;
  double delta = 0.0;
  std::int64_t count = 0;
  double at(std::int64_t i) const { return first + static_cast<double>(i) * delta; }
  // The first index whose coordinate is above `bound` (or at it, with
  // `orAt`); `count` when there is none. The lattice is monotone, so the guess
  // from the division is off by a step or two of rounding at most.
  std::int64_t FirstAbove(double bound, bool orAt) const {
    const auto above = [&](std::int64_t i) { return orAt ? at(i) >= bound : at(i) > bound; };
    const double guess = std::ceil((bound - first) / delta);
    std::int64_t i = 0;
    if (guess >= static_cast<double>(count)) {
      i = count;
    } else if (guess > 0.0) {
      i = static_cast<std::int64_t>(guess);
    }
    while (i > 0 && above(i - 1)) --i;
    while (i < count && !above(i)) ++i;
    return i;
  }
  // How many coordinates lie between the bounds, each bound included or not.
  std::int64_t CountBetween(double low, bool lowIn, double high, bool highIn) const {
    if (!(low <= high)) return 0;
    return std::max<std::int64_t>(0, FirstAbove(high, !highIn) - FirstAbove(low, lowIn));
  }
};

// What the object holds on one axis: its extremes (for squares with their
// half sides) and, for point sources, every coordinate its points take, in
// order. The farthest offset comes from the extremes, the nearest from the
// coordinates.
struct Span {
  double low = kInfinity, high = -kInfinity;
  std::vector<double> values;  // sorted, each once; empty: the whole of [low, high]
  double Farthest(double x) const { return std::max(std::abs(x - low), std::abs(x - high)); }
  double Nearest(double x) const {
    if (values.empty()) return std::max({0.0, low - x, x - high});
    const auto above = std::lower_bound(values.begin(), values.end(), x);
    double nearest = kInfinity;
    if (above != values.end()) nearest = *above - x;
    if (above != values.begin()) nearest = std::min(nearest, x - *(above - 1));
    return nearest;
  }
};

// The rule, with `t` the ratio of the alias-free half width to F': for point
// sources s / sqrt(1 - s^2) times sqrt(F^2 + e^2), e the nearest offset on
// the other axis; for rectangles s |F| whatever e is.
struct Rule {
  bool pointSources = true;
  double focus = 0.0;  // |F|
  double t = 0.0;
  double HalfWidth(double across) const { return pointSources ? t * std::hypot(focus, across) : t * focus; }
  // The offset on the other axis below which a sample whose farthest offset
  // on this one is `farthest` aliases in this direction (an open bound):
  // none (-1) when no offset is that small.
  double AliasBelow(double farthest) const {
    if (!(farthest > t * focus)) return -1.0;
    if (!pointSources) return kInfinity;
    const double ratio = farthest / t;
    return std::sqrt((ratio - focus) * (ratio + focus));
  }
};

// How many of the inner coordinates in the closed run [low, high] lie less
// than `below` from one of the object's coordinates: the open runs around
// each, merged where they overlap.
std::int64_t CountNear(const Axis& inner, const Span& box, double below, double low, double high) {
  const auto inRun = [&](double from, double to) {
    const bool lowFromRun = from >= low, highFromRun = to <= high;
    return inner.CountBetween(lowFromRun ? from : low, !lowFromRun, highFromRun ? to : high, !highFromRun);
  };
  if (box.values.empty()) return inRun(box.low - below, box.high + below);
  std::int64_t near = 0;
  double from = box.values.front() - below, to = box.values.front() + below;
  for (const double value : box.values) {
    if (value - below < to) {
      to = value + below;
      continue;
    }
    near += inRun(from, to);
    from = value - below;
    to = value + below;
  }
  return near + inRun(from, to);
}

// The alias-free samples of the grid, one outer line at a time: on each, the
// inner coordinates that the inner direction's rule lets through form one
// closed run, and the outer direction's rule takes out those near enough to
// an object coordinate.
std::int64_t CountFree(const Axis& outer, const Span& outerBox, const Axis& inner, const Span& innerBox,
                       const Rule& rule) {
  std::int64_t free = 0;
  for (std::int64_t j = 0; j < outer.count; ++j) {
    const double y = outer.at(j);
    const double reach = rule.HalfWidth(outerBox.Nearest(y));
    const double low = innerBox.high - reach, high = innerBox.low + reach;
    const std::int64_t through = inner.CountBetween(low, true, high, true);
    if (through == 0) continue;
    const double below = rule.AliasBelow(outerBox.Farthest(y));
    free += below < 0.0 ? through : through - CountNear(inner, innerBox, below, low, high);
  }
  return free;
}

std::string Short(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

}  // namespace

AliasingCount CountAliasing(const SynthesisParameters& p, SynthesisMode mode, std::span<const ObjectPosition> positions,
                            const GridPlan& grid) {
  AliasingCount count;
  count.pointSources = mode == SynthesisMode::Pixels;
  count.samples = grid.columns * grid.rows;
  // The fringes' frequency is |k| / 2 pi whatever the sign of the wavelength.
  const double k = std::abs(ComputeDerivedConstants(p).waveNumber);
  count.effectiveWavelength = 2.0 * std::numbers::pi / k;
  count.limit = 1.0 / (2.0 * p.delta);
  const double half = count.pointSources ? 0.0 : std::abs(p.sizePixels) / 2.0;
  Span x, y;
  for (const ObjectPosition& position : positions) {
    x.low = std::min(x.low, position.x - half);
    x.high = std::max(x.high, position.x + half);
    y.low = std::min(y.low, position.y - half);
    y.high = std::max(y.high, position.y + half);
    if (count.pointSources) {
      x.values.push_back(position.x);
      y.values.push_back(position.y);
    }
  }
  for (Span* axis : {&x, &y}) {
    std::sort(axis->values.begin(), axis->values.end());
    axis->values.erase(std::unique(axis->values.begin(), axis->values.end()), axis->values.end());
  }
  const double focus = std::abs(p.focus);
  const double s = count.effectiveWavelength / (2.0 * p.delta);
  const bool finite = std::isfinite(x.low) && std::isfinite(x.high) && std::isfinite(y.low) && std::isfinite(y.high) &&
      std::isfinite(s) && s > 0.0 && std::isfinite(focus) && std::isfinite(half) &&
      (count.pointSources || focus > 0.0);  // a rectangle's chirp at F = 0 is NaN, which its own warning names
  if (!finite || count.samples == 0) return count;
  count.checked = true;
  Rule rule{count.pointSources, focus, count.pointSources ? s / std::sqrt(1.0 - s * s) : s};
  if (count.pointSources && s >= 1.0) rule.t = kInfinity;
  count.freeHalfWidth = std::isinf(rule.t) ? kInfinity : rule.t * focus;
  const Axis columns{p.xMin, p.delta, grid.columns}, rows{p.yMin, p.delta, grid.rows};
  // The farthest offset of any sample, for the step that would leave none aliased.
  const double farthest = std::max({x.Farthest(columns.at(0)), x.Farthest(columns.at(grid.columns - 1)),
                                    y.Farthest(rows.at(0)), y.Farthest(rows.at(grid.rows - 1))});
  if (!(farthest > count.freeHalfWidth)) {
    count.aliasFreeDelta = kInfinity;
    return count;  // every sample lies inside the region of either direction
  }
  const double needed = count.pointSources ? std::hypot(focus, farthest) / farthest : focus / farthest;
  count.aliasFreeDelta = count.effectiveWavelength * needed / 2.0;
  const std::int64_t free =
      grid.rows <= grid.columns ? CountFree(rows, y, columns, x, rule) : CountFree(columns, x, rows, y, rule);
  count.aliased = count.samples - free;
  count.share = static_cast<double>(count.aliased) / static_cast<double>(count.samples);
  return count;
}

std::optional<std::string> AliasingWarning(const AliasingCount& count, FieldNaming naming) {
  if (!count.checked || !(count.share > kAliasingWarningShare)) return std::nullopt;
  const std::string region = count.pointSources
      ? "|x - u| < " + Short(count.freeHalfWidth) +
          " mm (F' s / sqrt(1 - s^2), s = lambda / (2 delta), F' = sqrt(F^2 + (y - v)^2) >= F)"
      : "|x - u -/+ side/2| < " + Short(count.freeHalfWidth) + " mm (F s, s = lambda / (2 delta))";
  // The plan is the command line's; the dialog and Python name no command of their own for it.
  return Short(100.0 * count.share) +
      "% of the samples alias: the fringes of the farthest object points are finer "
      "than 2 delta there; the alias-free region is " +
      region + ", and the same in y: make " +
      (naming == FieldNaming::kCaption ? Quoted(InfoOf(Field::kDelta).caption)
                                       : FieldName(InfoOf(Field::kDelta), naming)) +
      " smaller than " + Short(count.aliasFreeDelta) + " mm or the object smaller, or see tessarine-cli plan";
}

std::optional<std::string> AliasingWarning(SynthesisMode mode, const SynthesisParameters& parameters,
                                           const ObjectMask& mask, const GridPlan& grid, FieldNaming naming) {
  const std::vector<ObjectPosition> positions = ObjectPositions(mask, mode, parameters);
  return AliasingWarning(CountAliasing(parameters, mode, positions, grid), naming);
}

}  // namespace tessarine
