// The one place that picks the engine: every engine has its row, the names the
// command line offers find their engines, and the entry points run the engine
// the options name.

#include "synthesis/engine/synthesis_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>

#include "synthesis/bmp/bmp_codec.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

TEST(Engines, EveryEngineHasOneRowAndTheDefaultComesFirst) {
  EXPECT_EQ(Engines().front().engine, RunOptions{}.engine);
  std::set<std::string_view> names;
  for (const SynthesisEngine& e : Engines()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_EQ(&EngineFor(e.engine), &e);
    EXPECT_EQ(FindEngine(e.name), &e);
    EXPECT_NE(e.pixels, nullptr);
    EXPECT_NE(e.rectangles, nullptr);
  }
  EXPECT_EQ(names, (std::set<std::string_view>{"fast", "reference"}));
  EXPECT_EQ(FindEngine("Fast"), nullptr);
  EXPECT_EQ(FindEngine(""), nullptr);
}

// Two object points and an 8 x 8 grid.
ObjectMask TwoPoints() {
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = 4;
  mask.at(1, 2) = 1;
  mask.at(3, 0) = 1;
  return mask;
}

RunOptions SmallGrid() {
  RunOptions options;
  options.parameters.xMin = options.parameters.yMin = 0.0;
  options.parameters.xMax = options.parameters.yMax = 1.0;
  options.parameters.delta = 0.125;
  options.constants = ComputeDerivedConstants(options.parameters);
  return options;
}

TEST(SynthesizeEntryPoints, RunTheEngineTheOptionsName) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(8, 8, 1)));
  const ObjectMask mask = TwoPoints();
  RunOptions options = SmallGrid();
  options.templateFileName = folder / "none.bmp";
  options.threads = 2;
  NullSurface surface;
  for (const bool pixels : {true, false}) {
    SCOPED_TRACE(pixels ? "pixels" : "rectangles");
    std::vector<std::vector<std::uint8_t>> files;
    for (const Engine engine : {Engine::kReference, Engine::kFast}) {
      options.engine = engine;
      options.outputFileName = folder / (std::string(EngineFor(engine).name) + ".bmp");
      const RunSummary summary =
          pixels ? SynthesizePixels(options, mask, surface) : SynthesizeRectangles(options, mask, surface);
      ASSERT_TRUE(summary.ok()) << summary.error;
      if (engine == Engine::kReference) {
        EXPECT_EQ(summary.engine, "reference");
      } else {
        EXPECT_EQ(summary.engine.rfind("fast/", 0), 0u) << summary.engine;
      }
      files.push_back(testing::ReadBytes(options.outputFileName));
    }
    EXPECT_EQ(files[0], files[1]);
  }
}

// A run that keeps its raster writes no file and hands over the raster the
// file would hold; a cancelled one hands over nothing.
TEST(SynthesizeEntryPoints, AKeptRasterIsTheFileARunWrites) {
  ScratchFolder folder;
  const ObjectMask mask = TwoPoints();
  RunOptions options = SmallGrid();
  options.blankSize = HologramSize{.grid = true};
  options.threads = 2;
  NullSurface surface;
  for (const bool pixels : {true, false}) {
    for (const Engine engine : {Engine::kReference, Engine::kFast}) {
      SCOPED_TRACE(std::string(pixels ? "pixels, " : "rectangles, ") + std::string(EngineFor(engine).name));
      options.engine = engine;
      options.keepRaster = nullptr;
      options.outputFileName = folder / "saved.bmp";
      const auto run = [&] {
        return pixels ? SynthesizePixels(options, mask, surface) : SynthesizeRectangles(options, mask, surface);
      };
      ASSERT_TRUE(run().ok());
      HologramRaster kept;
      options.keepRaster = &kept;
      options.outputFileName = folder / "kept.bmp";
      const RunSummary summary = run();
      ASSERT_TRUE(summary.ok()) << summary.error;
      EXPECT_FALSE(summary.saved);
      EXPECT_FALSE(std::filesystem::exists(folder / "kept.bmp"));
      EXPECT_EQ(EncodeBmp(kept.picture), testing::ReadBytes(folder / "saved.bmp"));

      std::atomic<bool> stop{true};
      options.cancel = &stop;
      HologramRaster untouched;
      options.keepRaster = &untouched;
      EXPECT_EQ(run().failure, RunFailure::kCancelled);
      EXPECT_TRUE(untouched.picture.empty());
      options.cancel = nullptr;
    }
  }
}

}  // namespace
}  // namespace tessarine
