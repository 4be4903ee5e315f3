// The one place that picks the engine: every engine has its row, the names the
// command line offers find their engines, and the entry points run the engine
// the options name.

#include "synthesis/engine/synthesis_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/engine/simd_targets.h"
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

// ---------------------------------------------------------------------------
// The one table of instruction sets that every vector kernel's copies follow
// (simd_targets.h): when a row runs, and that each row can be asked for.

TEST(SimdTargets, ATargetRunsOnlyWhereEveryFeatureOfItsStringIsPresent) {
  const struct {
    const char* name;
    std::string_view isa;
    std::set<std::string_view> present;
    bool runs;
  } cases[] = {
      {"the baseline, on anything", "", {}, true},
      {"one feature, present", "avx2", {"avx2"}, true},
      {"one feature, absent", "avx2", {"fma"}, false},
      {"two, both present", "avx2,fma", {"avx2", "fma"}, true},
      {"two, the first absent", "avx2,fma", {"fma"}, false},
      {"two, the last absent", "avx2,fma", {"avx2"}, false},
      {"three, the middle absent", "avx2,fma,avx512f", {"avx2", "avx512f"}, false},
      {"three, the last absent", "avx2,fma,avx512f", {"avx2", "fma", "avx512dq"}, false},
      {"more present than named", "avx2", {"avx2", "fma", "avx512f"}, true},
      {"a feature's prefix is not the feature", "avx512", {"avx512f"}, false},
      // A string we cannot read never runs, whatever the processor answers.
      {"an empty feature between commas", "avx2,,fma", {"avx2", "", "fma"}, false},
      {"a trailing comma", "avx2,", {"avx2", ""}, false},
      {"a leading comma", ",avx2", {"avx2", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto has = [&](std::string_view feature) { return c.present.count(feature) > 0; };
    EXPECT_EQ(detail::RunsEveryFeature(c.isa, has), c.runs);
  }
}

TEST(SimdTargets, EveryRowHasItsOwnNameAndNamesOnlyFeaturesTheProcessorCanBeAskedFor) {
  // A row naming a feature that ProcessorRuns cannot ask about would never
  // run, and with it no kernel compiled for it.
  ASSERT_GE(detail::kSimdTargetCount, 2u);
  EXPECT_STREQ(detail::kSimdTargets[0].name, "baseline");
  EXPECT_STREQ(detail::kSimdTargets[0].isa, "");
  EXPECT_TRUE(detail::ProcessorRuns(detail::SimdTarget::kBaseline));
  std::set<std::string_view> names;
  for (const detail::SimdTargetRow& row : detail::kSimdTargets) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "a second row named so";
    if (&row == &detail::kSimdTargets[0]) continue;
    EXPECT_STRNE(row.isa, "") << "a row that asks for nothing is the baseline again";
    std::string unknown;
    const auto known = [&](std::string_view feature) {
      if (!detail::IsKnownCpuFeature(feature)) unknown += " \"" + std::string(feature) + "\"";
      return true;
    };
    EXPECT_TRUE(detail::RunsEveryFeature(row.isa, known)) << "the string \"" << row.isa << "\" is malformed";
    EXPECT_EQ(unknown, "") << "in \"" << row.isa << "\"";
  }
  EXPECT_FALSE(detail::IsKnownCpuFeature(""));
  EXPECT_FALSE(detail::IsKnownCpuFeature("avx2,fma"));
  EXPECT_FALSE(detail::IsKnownCpuFeature("AVX2"));
}

// The flags of the first processor in /proc/cpuinfo, which the kernel shows
// only for extensions the operating system has enabled; empty where there is
// no such file.
std::set<std::string> CpuInfoFlags() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return {};
}

TEST(SimdTargets, TheProcessorRunsARowWhereTheOperatingSystemShowsEveryFeatureOfIt) {
  // The operating system's word on the processor, against the runtime's
  // answers that ProcessorRuns reads: they must agree row by row, and the row
  // every kernel takes is the last that runs.
  const std::set<std::string> flags = CpuInfoFlags();
  if (flags.empty()) GTEST_SKIP() << "no flags in /proc/cpuinfo";
  // Where Linux's flag is named otherwise than the compilers' feature.
  const std::map<std::string_view, std::string> linuxName = {{"bmi", "bmi1"}};
  std::size_t lastRunning = 0;
  for (std::size_t t = 0; t < detail::kSimdTargetCount; ++t) {
    const detail::SimdTargetRow& row = detail::kSimdTargets[t];
    SCOPED_TRACE(row.name);
    const bool shown = detail::RunsEveryFeature(row.isa, [&](std::string_view feature) {
      const auto renamed = linuxName.find(feature);
      return flags.count(renamed != linuxName.end() ? renamed->second : std::string(feature)) > 0;
    });
    const bool runs = detail::ProcessorRuns(static_cast<detail::SimdTarget>(t));
    EXPECT_EQ(runs, shown);
    if (runs) lastRunning = t;
  }
  EXPECT_EQ(static_cast<std::size_t>(detail::BestSimdTarget()), lastRunning);
}

// Runs on several threads at once share the process's workers: one has them,
// the others start threads of their own, and each writes the bits it writes
// alone (the tile tier's 64 x 64 units, scratch kept between runs).
TEST(SynthesizeEntryPoints, RunsAtOnceOnSeveralThreadsWriteTheBitsOfARunAlone) {
  ObjectMask mask;
  mask.maskWidth = mask.maskHeight = 31;
  for (int i = 0; i < 31; ++i) {
    for (int j = 0; j < 31; ++j) mask.at(i, j) = 1;
  }
  RunOptions options;
  options.parameters.sizePixels = 0.333;
  options.parameters.xMin = options.parameters.yMin = 0.0;
  options.parameters.delta = 1.0 / 128.0;
  options.parameters.xMax = options.parameters.yMax = 191.5 / 128.0;
  options.blankSize = HologramSize{false, 192, 192};
  options.threads = 4;
  const auto run = [&](int threads) {
    RunOptions mine = options;
    mine.threads = threads;
    HologramRaster raster;
    mine.keepRaster = &raster;
    NullSurface surface;
    const RunSummary summary = SynthesizePixels(mine, mask, surface);
    std::vector<int> indices;
    if (!summary.ok() || summary.tileSamples == 0) return indices;
    for (int c = 0; c < 192; ++c) {
      for (int r = 0; r < 192; ++r) indices.push_back(raster.picture.IndexAt(c, r));
    }
    return indices;
  };
  const std::vector<int> alone = run(1);
  ASSERT_EQ(alone.size(), 192u * 192u) << "the run failed or the tile tier did not run";
  std::atomic<int> unlike{0};
  std::vector<std::thread> runs;
  for (int t = 0; t < 3; ++t) {
    runs.emplace_back([&] {
      for (int k = 0; k < 3; ++k) {
        if (run(4) != alone) unlike.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : runs) thread.join();
  EXPECT_EQ(unlike.load(), 0);
}

}  // namespace
}  // namespace tessarine
