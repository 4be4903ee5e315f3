#include "synthesis/engine/fft_lattice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "synthesis/point_source.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {
namespace {

// 113 significant bits: a double times a whole number below 2^60 is exact, as
// is the difference of two doubles of like size; what rounds is covered by
// kQuadSlack below.
__extension__ typedef __float128 Quad;

constexpr double kU = 0x1p-53;
constexpr double kUp = 1.0 + 0x1p-40;
// The few 113-bit roundings of each distance (2^-113 of the largest magnitude
// each), covered many times over.
constexpr double kQuadSlack = 0x1p-100;
// m x (the object's width) stays far below 2^60, so m i delta is exact.
constexpr std::int64_t kMostSteps = std::int64_t{1} << 24;
// Pitches of a / b steps are taken up to b = 4: b^2 convolutions, each about
// the cost of a whole number's.
constexpr std::int64_t kMostDenominator = 4;

double AbsQ(Quad v) { return static_cast<double>(v < 0 ? -v : v); }

// The largest |grid[c] - (grid[0] + c delta)|, the drift of the repeated
// additions, and the largest |grid[c]|.
void GridDrift(std::span<const double> grid, double delta, double& drift, double& largest) {
  drift = 0.0;
  largest = 0.0;
  if (grid.empty()) return;
  const Quad first = grid[0];
  for (std::size_t c = 0; c < grid.size(); ++c) {
    const Quad exact = first + static_cast<Quad>(static_cast<std::int64_t>(c)) * static_cast<Quad>(delta);
    drift = std::max(drift, AbsQ(static_cast<Quad>(grid[c]) - exact));
    largest = std::max(largest, std::abs(grid[c]));
  }
}

// i = b q + r with 0 <= r < b, for any sign of i.
std::int64_t FloorDivide(std::int64_t i, std::int64_t b) { return i >= 0 ? i / b : -((-i + b - 1) / b); }

// The largest |index / sizePixels - m index delta| over the indices, the
// rounded division's and the pitch's distance from the lattice together, and
// the largest |position|. For a pitch of a / b steps (b > 1) each index
// i = b q + r is measured against its class's lattice, the origin
// r a delta / b plus q a delta (the division by b rounded in 113 bits,
// within kQuadSlack's share).
void PositionDrift(std::int32_t low, std::int32_t high, double sizePixels, double delta, std::int64_t steps,
                   std::int64_t denominator, double& drift, double& largest) {
  drift = 0.0;
  largest = 0.0;
  for (std::int32_t i = low; i <= high; ++i) {
    const double position = PointSourcePosition(i, sizePixels);
    Quad lattice = static_cast<Quad>(static_cast<std::int64_t>(i) * steps) * static_cast<Quad>(delta);
    if (denominator > 1) {
      const std::int64_t q = FloorDivide(i, denominator), r = i - q * denominator;
      lattice = static_cast<Quad>(q * steps) * static_cast<Quad>(delta) +
          static_cast<Quad>(r * steps) * static_cast<Quad>(delta) / static_cast<Quad>(denominator);
    }
    drift = std::max(drift, AbsQ(static_cast<Quad>(position) - lattice));
    largest = std::max(largest, std::abs(position));
  }
}

// The largest |position - sample| over an axis.
double Farthest(std::span<const double> grid, double low, double high) {
  if (grid.empty()) return 0.0;
  const double a = grid.front(), b = grid.back();
  return std::max({std::abs(a - low), std::abs(a - high), std::abs(b - low), std::abs(b - high)}) * kUp;
}

// The check for a pitch of `denominator` = b steps' fractions: b = 1 the
// whole number nearest, else a / b with a the whole number nearest b times
// the pitch (refused unless a and b are coprime: then it is a whole number
// or a smaller b's fraction).
FftLattice Measure(const SynthesisParameters& p, double waveNumber, std::span<const double> xs,
                   std::span<const double> ys, std::int32_t iLow, std::int32_t iHigh, std::int32_t jLow,
                   std::int32_t jHigh, std::int64_t denominator) {
  FftLattice lattice;
  const double sp = p.sizePixels, delta = p.delta, focus = std::abs(p.focus);
  if (xs.empty() || ys.empty() || iLow > iHigh || jLow > jHigh) {
    lattice.reason = "there is no sample or no object point to transform";
    lattice.empty = true;
    return lattice;
  }
  if (!std::isfinite(sp) || !std::isfinite(delta) || !(delta > 0.0) || sp == 0.0 || !std::isfinite(waveNumber) ||
      !(focus > 0.0) || !std::isfinite(focus)) {
    lattice.reason = "size-pixels, delta, the focus and the wave number must be finite, the focus and delta not 0";
    return lattice;
  }
  const double pitch = 1.0 / sp;
  // 1 / (sp delta) in 113 bits: the product of two doubles is exact there.
  const Quad ratio = static_cast<Quad>(1) / (static_cast<Quad>(sp) * static_cast<Quad>(delta));
  const double stepsPerPitch = static_cast<double>(ratio);
  const double nearest = denominator == 1 ? std::nearbyint(stepsPerPitch)
                                          : std::nearbyint(static_cast<double>(ratio * static_cast<Quad>(denominator)));
  if (denominator > 1 &&
      (!(nearest >= 1.0) || !(nearest <= static_cast<double>(kMostSteps)) ||
       std::gcd(static_cast<std::int64_t>(nearest), denominator) != 1)) {
    lattice.reason = "the object's point pitch is not a fraction of " + std::to_string(denominator) +
        "ths of a sampling step in lowest terms";
    return lattice;
  }
  if (!(nearest >= 1.0)) {
    lattice.reason = "the object's point pitch 1 / size-pixels = " + FormatNumber(pitch) +
        " mm is not a whole number of sampling steps of delta = " + FormatNumber(delta) + " mm (" +
        FormatNumber(stepsPerPitch) + " steps; 1 at the least is needed)";
    return lattice;
  }
  if (nearest > static_cast<double>(kMostSteps)) {
    lattice.reason = "the object's point pitch is " + FormatNumber(stepsPerPitch) +
        " sampling steps, more than the FFT tier takes (" + std::to_string(kMostSteps) + ")";
    return lattice;
  }
  lattice.steps = static_cast<std::int64_t>(nearest);
  lattice.denominator = denominator;

  double gridX = 0, gridY = 0, largestX = 0, largestY = 0, pointX = 0, pointY = 0, objectX = 0, objectY = 0;
  GridDrift(xs, delta, gridX, largestX);
  GridDrift(ys, delta, gridY, largestY);
  PositionDrift(iLow, iHigh, sp, delta, lattice.steps, denominator, pointX, objectX);
  PositionDrift(jLow, jHigh, sp, delta, lattice.steps, denominator, pointY, objectY);
  const double slackX = kQuadSlack * (largestX + objectX + delta * static_cast<double>(xs.size()));
  const double slackY = kQuadSlack * (largestY + objectY + delta * static_cast<double>(ys.size()));
  lattice.errorX = (gridX + pointX + slackX) * kUp;
  lattice.errorY = (gridY + pointY + slackY) * kUp;

  const double x0 = PointSourcePosition(iLow, sp), x1 = PointSourcePosition(iHigh, sp);
  const double y0 = PointSourcePosition(jLow, sp), y1 = PointSourcePosition(jHigh, sp);
  lattice.largestU = Farthest(xs, std::min(x0, x1), std::max(x0, x1));
  lattice.largestV = Farthest(ys, std::min(y0, y1), std::max(y0, y1));
  const double k = std::abs(waveNumber);
  const double u = lattice.largestU + lattice.errorX, v = lattice.largestV + lattice.errorY;
  lattice.latticeTerm = k * (u * lattice.errorX + v * lattice.errorY) / focus * kUp * kUp * kUp;
  const double thetaMax = k * std::sqrt(focus * focus + u * u + v * v) * kUp * kUp;
  lattice.roundingTerm = 5.0 * kU * thetaMax * (1.0 - 0x1p-40);
  if (!std::isfinite(lattice.latticeTerm) || !(lattice.latticeTerm <= lattice.roundingTerm)) {
    lattice.reason = "the object's point pitch 1 / size-pixels = " + FormatNumber(pitch) + " mm is " +
        FormatNumber(stepsPerPitch) + " sampling steps of delta = " + FormatNumber(delta) +
        " mm, not a whole number (nor a / b steps for b up to " + std::to_string(kMostDenominator) +
        "): over the grid the lattice of " + std::to_string(lattice.steps) + " steps drifts up to " +
        FormatNumber(std::max(lattice.errorX, lattice.errorY)) +
        " mm from the positions, which moves a phase by up to " + FormatNumber(lattice.latticeTerm) +
        " rad, more than the reference's own rounding of it (" + FormatNumber(lattice.roundingTerm) + " rad)";
    return lattice;
  }
  lattice.commensurate = true;
  const auto m = static_cast<std::uint64_t>(lattice.steps);
  const auto b = static_cast<std::uint64_t>(denominator);
  // A class's columns q run over at most (width - 1) / b + 1 (b = 1: all).
  const std::uint64_t width = m * (static_cast<std::uint64_t>(iHigh - iLow) / b) + xs.size();
  const std::uint64_t height = m * (static_cast<std::uint64_t>(jHigh - jLow) / b) + ys.size();
  std::uint64_t side = 8;
  while (side < width || side < height) side *= 2;
  lattice.transformSide = side;
  // The kernel's transform (L rows of its half transform, L / 2 + 1
  // complex), the mask's rows of points and, over them, the rows read (as
  // many as the more of the two, L / 2 + 1 complex each), a byte a sample,
  // and the scratch (32 L doubles a worker) for up to 16 workers; for b > 1
  // those of the largest class, one class at a time, and the classes' sum.
  const std::uint64_t maskRows = static_cast<std::uint64_t>(jHigh - jLow) / b + 1;
  const std::uint64_t halfWidth = side / 2 + 1;
  lattice.transformBytes =
      16 * halfWidth * (side + std::max<std::uint64_t>(maskRows, ys.size())) + xs.size() * ys.size() + 16 * 256 * side;
  if (b > 1) lattice.transformBytes += 8 * xs.size() * ys.size();
  return lattice;
}

}  // namespace

FftLattice CheckFftLattice(const SynthesisParameters& parameters, double waveNumber, std::span<const double> xs,
                           std::span<const double> ys, std::int32_t iLow, std::int32_t iHigh, std::int32_t jLow,
                           std::int32_t jHigh) {
  FftLattice lattice = Measure(parameters, waveNumber, xs, ys, iLow, iHigh, jLow, jHigh, 1);
  const double sp = parameters.sizePixels, delta = parameters.delta;
  if (lattice.commensurate || lattice.empty || !std::isfinite(sp) || sp == 0.0 || !std::isfinite(delta) ||
      !(delta > 0.0)) {
    return lattice;
  }
  // Not a whole number of steps: a fraction a / b of them, the smallest b
  // that holds, each class of points (i mod b, j mod b) on a lattice of a
  // steps with an origin of its own. Refused, the whole number's reason and
  // suggestion stand.
  for (std::int64_t b = 2; b <= kMostDenominator; ++b) {
    FftLattice fraction = Measure(parameters, waveNumber, xs, ys, iLow, iHigh, jLow, jHigh, b);
    if (fraction.commensurate) return fraction;
  }
  // The size-pixels that makes the pitch exactly m steps (one step at the
  // least), where that set-up passes the same check.
  const double steps = std::max(1.0, std::nearbyint(1.0 / (std::abs(sp) * delta)));
  if (!(steps <= static_cast<double>(kMostSteps))) return lattice;
  SynthesisParameters suggested = parameters;
  suggested.sizePixels = 1.0 / (steps * delta);
  if (parameters.sizePixels < 0.0) suggested.sizePixels = -suggested.sizePixels;
  if (suggested.sizePixels == parameters.sizePixels || !std::isfinite(suggested.sizePixels)) return lattice;
  if (Measure(suggested, waveNumber, xs, ys, iLow, iHigh, jLow, jHigh, 1).commensurate) {
    lattice.suggestion = "a size-pixels of " + FormatNumber(suggested.sizePixels) + " instead of " +
        FormatNumber(parameters.sizePixels) + " would allow the FFT tier";
  }
  return lattice;
}

FftLattice CheckFftLattice(const SynthesisParameters& parameters, std::int64_t columns, std::int64_t rows,
                           const ObjectMask& mask) {
  std::int32_t iLow = std::numeric_limits<std::int32_t>::max(), iHigh = std::numeric_limits<std::int32_t>::min();
  std::int32_t jLow = iLow, jHigh = iHigh;
  for (const MaskCell& cell : GatherObjectPoints(mask)) {
    iLow = std::min(iLow, cell.i);
    iHigh = std::max(iHigh, cell.i);
    jLow = std::min(jLow, cell.j);
    jHigh = std::max(jHigh, cell.j);
  }
  const std::vector<double> xs = GridCoordinates(parameters.xMin, parameters.delta, columns);
  const std::vector<double> ys = GridCoordinates(parameters.yMin, parameters.delta, rows);
  return CheckFftLattice(parameters, ComputeDerivedConstants(parameters).waveNumber, xs, ys, iLow, iHigh, jLow, jHigh);
}

}  // namespace tessarine
