#pragma once

#include <cstdint>
#include <string_view>

#include "synthesis/colour.h"

namespace tessarine {

// Where a run draws what the user watches: the input preview, the progress bar
// and the completion text. Positions are pixels, x to the right and y downward
// from the top-left corner. A front end decides what a surface is: the dialog
// keeps a retained canvas, the command line ignores the pixels and shows the
// ticks as a progress bar. A run never calls a surface from two threads at
// once, but the fast engine calls it from whichever of its threads finishes the
// column that a tick belongs to.
class DrawingSurface {
 public:
  virtual ~DrawingSurface() = default;

  virtual void SetPixel(int x, int y, Colour colour) = 0;
  // Text in the surface's default font and colours, its top-left corner at (x, y).
  virtual void DrawText(int x, int y, std::string_view text) = 0;

  // Told before the scan draws an input picture of `width` x `height` pixels
  // at (kPreviewLeft, kPreviewTop), and after its last pixel. The pixels set
  // in between are the preview's; a surface that lays the preview out itself
  // (scaled to a box, say) learns the size here, before the first pixel. The
  // beginning of a preview is also the beginning of a run that goes ahead.
  virtual void PreviewBegins(int width, int height) {
    (void)width;
    (void)height;
  }
  virtual void PreviewEnds() {}

  // Told after the pixels of progress tick number `tick` (1, 2, ...) have been
  // drawn, with how many of the run's columns have begun. Surfaces that show
  // progress some other way than by pixels listen here.
  virtual void ProgressTicked(std::int64_t tick, std::int64_t columnsBegun, std::int64_t columns) {
    (void)tick;
    (void)columnsBegun;
    (void)columns;
  }
};

// A front end without a canvas (the command line, Python) that follows a
// run's progress by its ticks alone: the pixels and texts go nowhere.
class ProgressListener : public DrawingSurface {
 public:
  void SetPixel(int, int, Colour) final {}
  void DrawText(int, int, std::string_view) final {}
};

// A surface that draws nothing, for callers with nothing to show.
class NullSurface final : public ProgressListener {};

}  // namespace tessarine
