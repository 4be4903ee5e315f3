/*
 * Stores drawing calls in public containers for tests to inspect after a run. pixelWrites acts as
 * the clock: the preview calls copy it, so endPixel - firstPixel is the number of SetPixel calls
 * made during that preview.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "synthesis/drawing_surface.h"

namespace tessarine::testing {

// Remembers everything a run draws, in order.
class RecordingSurface final : public DrawingSurface {
 public:
  struct Text {
    int x, y;
    std::string text;
  };
  void SetPixel(int x, int y, Colour colour) override {
    // A repeated coordinate replaces its colour yet still counts as a write, so pixelWrites can
    // exceed pixels.size().
    pixels[{x, y}] = colour;
    ++pixelWrites;
  }
  void DrawText(int x, int y, std::string_view text) override { texts.push_back({x, y, std::string(text)}); }
  // Each preview's size, and how many pixels had been set when it began and ended.
  struct Preview {
    int width, height;
    std::size_t firstPixel, endPixel;
  };
  void PreviewBegins(int width, int height) override { previews.push_back({width, height, pixelWrites, 0}); }
  void PreviewEnds() override {
    // An end without a begin stores nothing but is still counted below.
    if (!previews.empty()) previews.back().endPixel = pixelWrites;
    ++previewEnds;
  }
  void ProgressTicked(std::int64_t tick, std::int64_t columnsBegun, std::int64_t) override {
    tickColumns.push_back({tick, columnsBegun});
  }

  std::map<std::pair<int, int>, Colour> pixels;
  std::size_t pixelWrites = 0;
  std::vector<Text> texts;
  std::vector<Preview> previews;
  int previewEnds = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> tickColumns;
};

}  // namespace tessarine::testing
