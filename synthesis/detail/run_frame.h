#pragma once

// The run frame that both diffraction models plug into. Private to synthesis/:
// front ends call SynthesizePixels or SynthesizeRectangles.

#include <chrono>
#include <complex>
#include <cstdint>
#include <vector>

#include "synthesis/hologram_raster.h"
#include "synthesis/synthesis_run.h"

namespace tessarine::detail {

struct MaskCell {
  std::int32_t i;  // column of the input picture
  std::int32_t j;  // row of the input picture, from the top
};

// The object points in summation order: i ascending, and within each i, j
// ascending. Gathered once per run, since the mask does not change during one.
inline std::vector<MaskCell> GatherObjectPoints(const ObjectMask& mask) {
  std::vector<MaskCell> points;
  for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
    for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
      if (mask.at(i, j) == 1) points.push_back({i, j});
    }
  }
  return points;
}

// Runs the grid with `contribution(i, j, x, y)`, the complex field of the
// object point of cell (i, j) at the sample (x, y), one sample at a time in the
// literal order: this is the reference against which faster engines are
// checked.
template <typename Contribution>
RunSummary RunReferenceFrame(const RunOptions& options, const ObjectMask& mask,
                             DrawingSurface& surface, const Contribution& contribution) {
  const auto started = std::chrono::steady_clock::now();
  const SynthesisParameters& p = options.parameters;
  RunSummary summary;

  // Refusals come before anything is drawn or written.
  const GridPlan plan = PlanGrid(p);
  if (!plan.ok()) {
    summary.failure = RunFailure::kGrid;
    summary.error = plan.error;
    return summary;
  }
  RasterOpenResult opened = OpenHologramRaster(options.templateFileName);
  if (!opened.ok()) {
    summary.failure = RunFailure::kTemplate;
    summary.error = opened.error;
    return summary;
  }
  HologramRaster& raster = opened.raster;
  const std::vector<MaskCell> points = GatherObjectPoints(mask);
  summary.objectPoints = static_cast<std::int64_t>(points.size());
  summary.columns = plan.columns;
  summary.rows = plan.rows;

  const double threshold = ((p.xMax - p.xMin) * 0.01) / p.delta;
  std::int64_t progressCounter = 0;
  int tickCount = 0;

  std::int32_t column = 0;
  for (double x = p.xMin; x < p.xMax; x = x + p.delta) {
    ++progressCounter;
    std::int32_t row = 0;
    for (double y = p.yMin; y < p.yMax; y = y + p.delta) {
      std::complex<double> sum(0.0, 0.0);
      double phase = 0.0;
      // Summed in mask order: a different order changes the last bits, and with
      // them the sign of phases near zero.
      for (const MaskCell& cell : points) sum += contribution(cell.i, cell.j, x, y);
      if (sum != std::complex<double>(0.0, 0.0)) phase = std::arg(sum);
      // A NaN phase is not greater than zero, so such a sample is black.
      if (PutHologramSample(raster, column, row, phase > 0.0 ? kWhite : kBlack)) {
        ++summary.samplesWritten;
      }
      if (static_cast<double>(progressCounter) >= threshold) {
        progressCounter = 0;
        ++tickCount;
        for (int ty = kProgressTop; ty <= kProgressBottom; ++ty) {
          surface.SetPixel(2 * tickCount + 14, ty, kProgressColour);
        }
        surface.ProgressTicked(tickCount, static_cast<std::int64_t>(column) + 1, plan.columns);
      }
      ++row;
    }
    ++column;
  }
  summary.ticks = tickCount;

  // Saved before the completion text is drawn, so that the text never claims a
  // file that is not there.
  summary.error = SaveHologramRaster(raster, options.outputFileName);
  summary.saved = summary.error.empty();
  if (!summary.saved) summary.failure = RunFailure::kSave;
  if (summary.saved) surface.DrawText(kCompletionTextX, kCompletionTextY, kCompletionText);
  summary.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return summary;
}

}  // namespace tessarine::detail
