#include "synthesis/synthesis_run.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tessarine {

std::string FormatNumber(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

namespace {

// Counts the coordinates min, min + delta, ... below max exactly as the loop
// forms them. `axis` is "x" or "y", `unit` "columns" or "rows".
Result<std::int64_t> CountAxis(double min, double max, double delta, const char* axis, const std::string& minName,
                               const std::string& maxName, const std::string& deltaName, const char* unit,
                               const std::atomic<bool>* cancel) {
  if (!(min < max)) return std::int64_t{0};  // the loop is never entered

  const std::string range =
      " from " + minName + " = " + FormatNumber(min) + " to " + maxName + " = " + FormatNumber(max);
  if (!(delta > 0.0)) {
    return Failure(deltaName + " = " + FormatNumber(delta) + " cannot advance the grid" + range + ": " + deltaName +
                   " must be positive");
  }
  // A step that advances at all is at most delta plus one unit in the last place
  // of the coordinate, and that unit is at most 2 delta (or the step would not
  // advance), so no step exceeds 3 delta; a span
  // of more than 4 (kMaxGridSteps + 1) deltas has too many steps whatever the
  // rounding does, and is refused without counting. The halves keep the span
  // itself from overflowing.
  const Failure tooLong("the grid" + range + " in steps of " + deltaName + " = " + FormatNumber(delta) +
                        " would have more than " + std::to_string(kMaxGridSteps) + " " + unit);
  if ((max * 0.5 - min * 0.5) / delta > 2.0 * (static_cast<double>(kMaxGridSteps) + 1.0)) return tooLong;
  // Where delta is far above the spacing of doubles along the whole span, every
  // step is delta to within 2^-20 of it, so the count is span / delta to that
  // precision and a grid far too long is refused without walking it.
  const double largest = std::max(std::abs(min), std::abs(max));
  const double spacing = std::nextafter(largest, std::numeric_limits<double>::infinity()) - largest;
  if (delta >= 0x1p20 * spacing &&
      (max * 0.5 - min * 0.5) / delta > 0.5 * (static_cast<double>(kMaxGridSteps) + 2.0) * (1.0 + 0x1p-19)) {
    return tooLong;
  }
  std::int64_t steps = 0;
  double v = min;
  while (v < max) {
    const double next = v + delta;
    if (next == v) {
      return Failure(deltaName + " = " + FormatNumber(delta) + " is too small to advance " + axis + " beyond " +
                     FormatNumber(v) + " on the way" + range);
    }
    v = next;
    if (++steps > kMaxGridSteps) return tooLong;
    // A relaxed load every 2^16 steps costs nothing beside the additions.
    if ((steps & 0xFFFF) == 0 && CancelRequested(cancel)) {
      return CancelledFailure();
    }
  }
  return steps;
}

}  // namespace

Result<GridPlan> PlanGrid(const SynthesisParameters& p, const std::atomic<bool>* cancel, const GridNames& names) {
  const struct {
    const std::string& name;
    double value;
  } values[] = {
      {names.xMin, p.xMin}, {names.xMax, p.xMax}, {names.yMin, p.yMin}, {names.yMax, p.yMax}, {names.delta, p.delta}};
  for (const auto& v : values) {
    if (!std::isfinite(v.value)) return Failure(v.name + " = " + FormatNumber(v.value) + " is not a finite number");
  }
  const Result<std::int64_t> columns =
      CountAxis(p.xMin, p.xMax, p.delta, "x", names.xMin, names.xMax, names.delta, "columns", cancel);
  if (!columns.ok()) return columns.failure();
  GridPlan plan;
  plan.columns = columns.value;
  if (plan.columns == 0) return plan;  // the row loop is never entered
  const Result<std::int64_t> rows =
      CountAxis(p.yMin, p.yMax, p.delta, "y", names.yMin, names.yMax, names.delta, "rows", cancel);
  if (!rows.ok()) return rows.failure();
  plan.rows = rows.value;
  return plan;
}

}  // namespace tessarine
