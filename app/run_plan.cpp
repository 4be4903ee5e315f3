#include "app/run_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/reconstruction_image.h"
#include "app/run_report.h"
#include "synthesis/picture.h"
#include "synthesis/reconstruct/reconstruction.h"

namespace tessarine {
namespace {

// A length or a time as a person reads it: four significant digits.
std::string Short(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

std::string Bytes(std::uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  return std::to_string(bytes) + " bytes (" + Short(mib) + " MiB)";
}

std::string Range(double low, double high) { return Short(low) + " to " + Short(high) + " mm"; }

std::string JsonPair(double low, double high) {
  std::string pair = "[";
  pair += JsonNumber(low);
  pair += ',';
  pair += JsonNumber(high);
  pair += ']';
  return pair;
}

// Where the grid's last coordinate lies, formed as the run forms it.
double LastCoordinate(double first, double delta, std::int64_t count) {
  double x = first;
  for (std::int64_t i = 1; i < count; ++i) x += delta;
  return x;
}

// The reconstruction's lattice as Reconstruct lays it out: M points of pitch
// lengthWave |z| / (M delta), pixel (M / 2, M / 2) on the axis.
ReconstructionLattice LatticeOf(const RunPlan& plan) {
  const PlanRequest& r = plan.request;
  ReconstructionLattice lattice;
  lattice.size = plan.transformSize;
  lattice.distance = plan.windowDistance;
  lattice.pitch =
      r.parameters.lengthWave * std::abs(lattice.distance) / (static_cast<double>(lattice.size) * r.parameters.delta);
  lattice.originX = lattice.originY = -static_cast<double>(lattice.size / 2) * lattice.pitch;
  return lattice;
}

}  // namespace

TermRate TermRateOf(Engine engine, SynthesisMode mode) {
  // Measured on the development machine (docs/performance.md), per term on
  // one thread. The fast engine's point sources take the exact-phase tier's
  // rate, its slowest: the separable and tile products, where they certify
  // the signs, are faster, so the prediction is an upper estimate for them.
  const bool pixels = mode == SynthesisMode::Pixels;
  if (engine == Engine::kReference) {
    return pixels ? TermRate{43.7, "the reference's measured rate for point sources (W1: 11.0 s for 2.5e8 terms)"}
                  : TermRate{193.0, "the reference's measured rate for rectangles (W2: 15.2 s for 7.9e7 terms)"};
  }
  return pixels ? TermRate{1.14,
                           "the measured rate of the exact-phase tier, the slowest (W3: 11.4 s for 1e10 terms on "
                           "one thread); the separable and tile tiers, where they certify, are faster"}
                : TermRate{0.069, "the fast engine's measured rate for rectangles (W2: 5.4 ms for 7.9e7 terms)"};
}

RunPlan MakeRunPlan(const PlanRequest& request) {
  RunPlan plan;
  plan.request = request;
  const SynthesisParameters& p = request.parameters;
  const GridPlan& grid = request.grid;
  plan.xLast = LastCoordinate(p.xMin, p.delta, grid.columns);
  plan.yLast = LastCoordinate(p.yMin, p.delta, grid.rows);
  const std::int64_t plateColumns = std::min(grid.columns, request.pictureWidth);
  const std::int64_t plateRows = std::min(grid.rows, request.pictureHeight);
  plan.samplesWritten = plateColumns * plateRows;
  const double pixels = static_cast<double>(request.pictureWidth) * static_cast<double>(request.pictureHeight);
  plan.covered = pixels > 0.0 ? static_cast<double>(plan.samplesWritten) / pixels : 0.0;

  const std::vector<ObjectPosition> positions = ObjectPositions(*request.mask, request.mode, p);
  plan.objectPoints = static_cast<std::int64_t>(positions.size());
  if (!positions.empty()) {
    plan.objectLeft = plan.objectTop = std::numeric_limits<double>::infinity();
    plan.objectRight = plan.objectBottom = -std::numeric_limits<double>::infinity();
  }
  for (const ObjectPosition& at : positions) {
    plan.objectLeft = std::min(plan.objectLeft, at.x);
    plan.objectRight = std::max(plan.objectRight, at.x);
    plan.objectTop = std::min(plan.objectTop, at.y);
    plan.objectBottom = std::max(plan.objectBottom, at.y);
    plan.axisDistance = std::max(plan.axisDistance, std::hypot(at.x, at.y));
  }
  plan.aliasing = CountAliasing(p, request.mode, positions, grid);

  const std::int64_t side = std::max(plateColumns, plateRows);
  plan.transformSize = request.transformSize > 0
      ? request.transformSize
      : (side > 0 ? DefaultReconstructionSize(std::min<std::int64_t>(side, kMaxReconstructionSize)) : 0);
  plan.windowDistance = request.distance.value_or(p.focus);
  if (plan.transformSize > 0) {
    const ReconstructionLattice lattice = LatticeOf(plan);
    const ReconstructionWindow window = WindowOf(lattice);
    plan.windowLeft = window.left;
    plan.windowRight = window.right;
    plan.windowTop = window.top;
    plan.windowBottom = window.bottom;
    plan.windowWarning = WindowWarning(positions, lattice);
  }

  if (request.mode == SynthesisMode::Pixels) {
    plan.fftLattice = CheckFftLattice(p, plateColumns, plateRows, *request.mask);
  }
  plan.terms = static_cast<double>(plan.objectPoints) * static_cast<double>(plan.samplesWritten);
  plan.rate = TermRateOf(request.engine, request.mode);
  plan.seconds = plan.terms * plan.rate.nanoseconds * 1e-9 / std::max(1, request.threads);
  if (request.reconstructs && plan.transformSize > 0) {
    // Reconstruct's 24 M^2 bytes (docs/reconstruction.md) and the gray picture written of it.
    const auto m = static_cast<std::uint64_t>(plan.transformSize);
    plan.reconstructionBytes = 24 * m * m + m * BmpRowStride(m, 8);
  }
  return plan;
}

std::string PlanText(const RunPlan& plan) {
  const PlanRequest& r = plan.request;
  const SynthesisParameters& p = r.parameters;
  const AliasingCount& a = plan.aliasing;
  std::string text;
  text += "model: " + std::string(ModelName(r.mode)) + "\n";
  text += "grid: " + std::to_string(r.grid.columns) + " columns x " + std::to_string(r.grid.rows) + " rows";
  if (r.grid.columns > 0 && r.grid.rows > 0) {
    text += ", x from " + Range(p.xMin, plan.xLast) + ", y from " + Range(p.yMin, plan.yLast);
  }
  text += ", delta " + Short(p.delta) + " mm\n";
  text += "picture: " + std::to_string(r.pictureWidth) + " x " + std::to_string(r.pictureHeight) + " pixels (" +
      r.pictureFrom + "); the grid reaches " + std::to_string(plan.samplesWritten) + " of its pixels, " +
      Short(100.0 * plan.covered) + "%\n";
  text += "object: " + std::to_string(plan.objectPoints) + " points";
  if (plan.objectPoints > 0) {
    text += ", x from " + Range(plan.objectLeft, plan.objectRight) + ", y from " +
        Range(plan.objectTop, plan.objectBottom) + ", at most " + Short(plan.axisDistance) + " mm from the axis (0, 0)";
  }
  text += "\n";
  if (a.checked) {
    text += "sampling: " + Short(100.0 * a.share) + "% of the samples alias (" + std::to_string(a.aliased) + " of " +
        std::to_string(a.samples) + "); fringes must stay below 1 / (2 delta) = " + Short(a.limit) +
        " per mm; with s = lambda / (2 delta) = " + Short(a.effectiveWavelength / (2.0 * p.delta)) +
        " (lambda = lengthWave pi / 3.1415, the program's k), the alias-free region is " +
        (a.pointSources ? "|x - u| < F' s / sqrt(1 - s^2) = " + Short(a.freeHalfWidth) +
                 " mm at F' = sqrt(F^2 + (y - v)^2) = F, and the same in y"
                        : "|x - u -/+ side/2| < F s = " + Short(a.freeHalfWidth) +
                 " mm (the edge terms' chirp exp(i k u^2 / 2F)), and the same in y");
    if (a.aliased > 0) text += "; no sample would alias at delta below " + Short(a.aliasFreeDelta) + " mm";
    text += "\n";
  } else {
    text += "sampling: not checked (no object points, no samples, or phases that are not finite)\n";
  }
  if (plan.transformSize > 0) {
    text += "window: lengthWave |z| / delta = " + Short(plan.windowRight - plan.windowLeft) +
        " mm at z = " + Short(plan.windowDistance) + " mm, x from " + Range(plan.windowLeft, plan.windowRight) +
        ", y from " + Range(plan.windowTop, plan.windowBottom) + "; " +
        (plan.windowWarning ? *plan.windowWarning : std::string("the object lies inside it")) + "\n";
  }
  text += "cost: " + Short(plan.terms) + " terms (object points x samples written), about " + Short(plan.seconds) +
      " s at " + Short(plan.rate.nanoseconds) + " ns per term per thread on " + std::to_string(r.threads) +
      (r.threads == 1 ? " thread (" : " threads (") + plan.rate.basis + ")\n";
  if (plan.fftLattice) {
    const FftLattice& f = *plan.fftLattice;
    text += f.commensurate
        ? "fft tier: the object's points lie on the grid's lattice, " + std::to_string(f.steps) +
            " sampling steps a point pitch (drift " + Short(std::max(f.errorX, f.errorY)) + " mm); its transforms " +
            std::to_string(f.transformSide) + " x " + std::to_string(f.transformSide) + " points, " +
            Bytes(f.transformBytes) + "\n"
        : "fft tier: cannot run: " + f.reason + (f.suggestion.empty() ? "" : "; " + f.suggestion) + "\n";
  }
  text += "memory: the raster " + Bytes(r.rasterBytes) + ", the input picture " + Bytes(r.inputBytes);
  if (r.reconstructs) {
    text += ", the reconstruction " + Bytes(plan.reconstructionBytes) + " (" + std::to_string(plan.transformSize) +
        " x " + std::to_string(plan.transformSize) + ")";
  }
  text += "\n";
  return text;
}

std::string PlanJson(const RunPlan& plan) {
  const PlanRequest& r = plan.request;
  const SynthesisParameters& p = r.parameters;
  const AliasingCount& a = plan.aliasing;
  const bool samples = r.grid.columns > 0 && r.grid.rows > 0;
  std::string json = "{\"model\":" + JsonString(ModelName(r.mode));
  json += ",\"grid\":{\"columns\":" + std::to_string(r.grid.columns) + ",\"rows\":" + std::to_string(r.grid.rows) +
      ",\"x_mm\":" + (samples ? JsonPair(p.xMin, plan.xLast) : "null") +
      ",\"y_mm\":" + (samples ? JsonPair(p.yMin, plan.yLast) : "null") + ",\"delta_mm\":" + JsonNumber(p.delta) + "}";
  json += ",\"picture\":{\"width\":" + std::to_string(r.pictureWidth) +
      ",\"height\":" + std::to_string(r.pictureHeight) + ",\"from\":" + JsonString(r.pictureFrom) +
      ",\"samples_written\":" + std::to_string(plan.samplesWritten) +
      ",\"covered_percent\":" + JsonNumber(100.0 * plan.covered) + "}";
  const bool object = plan.objectPoints > 0;
  json += ",\"object\":{\"points\":" + std::to_string(plan.objectPoints) +
      ",\"x_mm\":" + (object ? JsonPair(plan.objectLeft, plan.objectRight) : "null") +
      ",\"y_mm\":" + (object ? JsonPair(plan.objectTop, plan.objectBottom) : "null") +
      ",\"axis_distance_mm\":" + (object ? JsonNumber(plan.axisDistance) : "null") + "}";
  json += ",\"sampling\":{\"checked\":" + std::string(a.checked ? "true" : "false") +
      ",\"rule\":" + JsonString(a.pointSources ? "point-source" : "rectangle-chirp") +
      ",\"wavelength_mm\":" + JsonNumber(a.effectiveWavelength) + ",\"limit_per_mm\":" + JsonNumber(a.limit) +
      ",\"alias_free_mm\":" + JsonNumber(a.freeHalfWidth) + ",\"samples\":" + std::to_string(a.samples) +
      ",\"aliased_samples\":" + std::to_string(a.aliased) + ",\"aliased_share\":" + JsonNumber(a.share) +
      ",\"alias_free_delta_mm\":" + (a.aliased > 0 ? JsonNumber(a.aliasFreeDelta) : "null") + "}";
  if (plan.transformSize > 0) {
    json += ",\"window\":{\"size\":" + std::to_string(plan.transformSize) +
        ",\"distance_mm\":" + JsonNumber(plan.windowDistance) +
        ",\"width_mm\":" + JsonNumber(plan.windowRight - plan.windowLeft) +
        ",\"x_mm\":" + JsonPair(plan.windowLeft, plan.windowRight) +
        ",\"y_mm\":" + JsonPair(plan.windowTop, plan.windowBottom) +
        ",\"contains_object\":" + (plan.windowWarning ? "false" : "true") +
        ",\"warning\":" + (plan.windowWarning ? JsonString(*plan.windowWarning) : "null") + "}";
  } else {
    json += ",\"window\":null";
  }
  json += ",\"cost\":{\"terms\":" + JsonNumber(plan.terms) +
      ",\"engine\":" + JsonString(r.engine == Engine::kFast ? "fast" : "reference") +
      ",\"threads\":" + std::to_string(r.threads) + ",\"ns_per_term_per_thread\":" + JsonNumber(plan.rate.nanoseconds) +
      ",\"seconds\":" + JsonNumber(plan.seconds) + ",\"basis\":" + JsonString(plan.rate.basis) + "}";
  if (plan.fftLattice) {
    const FftLattice& f = *plan.fftLattice;
    json += ",\"fft\":{\"lattice\":" + std::string(f.commensurate ? "true" : "false") +
        ",\"steps\":" + std::to_string(f.steps) + ",\"drift_mm\":" + JsonNumber(std::max(f.errorX, f.errorY)) +
        ",\"transform_side\":" + std::to_string(f.transformSide) +
        ",\"transform_bytes\":" + std::to_string(f.transformBytes) +
        ",\"reason\":" + (f.reason.empty() ? "null" : JsonString(f.reason)) +
        ",\"suggestion\":" + (f.suggestion.empty() ? "null" : JsonString(f.suggestion)) + "}";
  } else {
    json += ",\"fft\":null";
  }
  json += ",\"memory\":{\"raster_bytes\":" + std::to_string(r.rasterBytes) +
      ",\"input_bytes\":" + std::to_string(r.inputBytes) +
      ",\"reconstruction_bytes\":" + (r.reconstructs ? std::to_string(plan.reconstructionBytes) : "null") + "}";
  json += ",\"warnings\":" + JsonList(r.warnings) + "}";
  return json;
}

}  // namespace tessarine
