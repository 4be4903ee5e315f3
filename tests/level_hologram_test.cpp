// A hologram of phase levels, end to end through Synthesize: every sample's
// gray is the level of its sum, computed here term by term apart from the
// run, and two levels are the binary hologram's bytes.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/phase_level.h"
#include "synthesis/picture_file.h"
#include "synthesis/point_source.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

// The engines that write levels; each must give the reference's file.
const Engine kLevelEngines[] = {Engine::kReference};

ObjectMask ThreePoints() {
  ObjectMask mask;
  mask.maskWidth = 8;
  mask.maskHeight = 6;
  mask.at(1, 2) = 1;
  mask.at(3, 0) = 1;
  mask.at(7, 5) = 1;
  return mask;
}

RunOptions SmallGrid() {
  RunOptions options;
  options.parameters.xMin = options.parameters.yMin = 0.0;
  options.parameters.xMax = 1.0;
  options.parameters.yMax = 0.75;
  options.parameters.delta = 0.0625;
  options.model = SynthesisMode::Pixels;
  options.blankSize = HologramSize{.grid = true};
  return options;
}

// The sum at every sample, [column][row], by the point-source term summed in
// the points' order (i, then j) at coordinates formed by repeated addition.
std::vector<std::vector<std::complex<double>>> DirectSums(const RunOptions& options, const ObjectMask& mask) {
  const SynthesisParameters& p = options.parameters;
  const DerivedConstants constants = ComputeDerivedConstants(p);
  const std::complex<double> ik = constants.waveNumber * constants.imaginaryUnit;
  std::vector<std::vector<std::complex<double>>> sums;
  for (double x = p.xMin; x < p.xMax; x = x + p.delta) {
    std::vector<std::complex<double>>& column = sums.emplace_back();
    for (double y = p.yMin; y < p.yMax; y = y + p.delta) {
      std::complex<double> sum(0.0, 0.0);
      for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
        for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
          if (mask.at(i, j) == 1) sum += PointSourceContribution(i, j, x, y, p.sizePixels, p.focus, ik);
        }
      }
      column.push_back(sum);
    }
  }
  return sums;
}

TEST(LevelHologram, EverySampleIsTheGrayOfItsSumsLevel) {
  const ObjectMask mask = ThreePoints();
  const std::vector<std::uint8_t> map = {250, 3, 77, 128, 1, 200, 64, 9};
  const struct {
    const char* name;
    int levels;
    std::vector<std::uint8_t> grayMap;
    const char* extension;
  } cases[] = {
      {"3 levels, BMP", 3, {}, "bmp"},
      {"16 levels, PNG", 16, {}, "png"},
      {"256 levels, PNG", 256, {}, "png"},
      {"8 levels through a gray map, BMP", 8, map, "bmp"},
  };
  for (const Engine engine : kLevelEngines) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(EngineFor(engine).name) + ", " + c.name);
      ScratchFolder folder;
      RunOptions options = SmallGrid();
      options.engine = engine;
      options.levels = c.levels;
      options.grayMap = c.grayMap;
      options.outputFileName = folder / (std::string("h.") + c.extension);
      options.outputFormat = FormatOfName(options.outputFileName);
      NullSurface surface;
      const RunSummary summary = Synthesize(options, mask, surface);
      ASSERT_TRUE(summary.ok()) << summary.error;
      const Result<Picture> read = ReadPictureFile(options.outputFileName);
      ASSERT_TRUE(read.ok()) << read.error;
      const auto sums = DirectSums(options, mask);
      ASSERT_EQ(read.value.width(), static_cast<std::int32_t>(sums.size()));
      ASSERT_EQ(read.value.height(), static_cast<std::int32_t>(sums[0].size()));
      std::set<int> seen;
      for (std::size_t col = 0; col < sums.size(); ++col) {
        for (std::size_t row = 0; row < sums[col].size(); ++row) {
          const int m = SumLevel(sums[col][row], c.levels);
          seen.insert(m);
          const int gray = c.grayMap.empty() ? 256 * m / c.levels : c.grayMap[static_cast<std::size_t>(m)];
          const auto g = static_cast<std::uint8_t>(gray);
          ASSERT_EQ(ColourAt(read.value, static_cast<std::int32_t>(col), static_cast<std::int32_t>(row)),
                    MakeColour(g, g, g))
              << "sample (" << col << ", " << row << "), level " << m;
        }
      }
      // The scene must reach most levels for the check to mean anything.
      EXPECT_GE(static_cast<int>(seen.size()), std::min(c.levels, 100)) << "levels reached";
    }
  }
}

// Two levels, said or not, are the binary hologram: the same bytes into a
// 1-bit template and a blank picture alike.
TEST(LevelHologram, TwoLevelsAreTheBinaryHologramsBytes) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(16, 12, 1)));
  const ObjectMask mask = ThreePoints();
  for (const Engine engine : kLevelEngines) {
    for (const bool blank : {true, false}) {
      SCOPED_TRACE(std::string(EngineFor(engine).name) + (blank ? ", blank" : ", template"));
      std::vector<std::vector<std::uint8_t>> files;
      for (const int levels : {0, 2}) {
        RunOptions options = SmallGrid();
        options.engine = engine;
        if (!blank) {
          options.blankSize.reset();
          options.templateFileName = folder / "none.bmp";
        }
        if (levels != 0) options.levels = levels;
        options.outputFileName = folder / (levels == 0 ? "default.bmp" : "two.bmp");
        NullSurface surface;
        const RunSummary summary = Synthesize(options, mask, surface);
        ASSERT_TRUE(summary.ok()) << summary.error;
        files.push_back(testing::ReadBytes(options.outputFileName));
      }
      EXPECT_EQ(files[0], files[1]);
      const Result<Picture> read = ReadPictureFile(folder / "two.bmp");
      ASSERT_TRUE(read.ok());
      EXPECT_EQ(read.value.bitsPerPixel(), 1);
    }
  }
}

// A run the raster refuses is refused before anything is written.
TEST(LevelHologram, ARefusedLevelRunWritesNothing) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(16, 12, 1)));
  RunOptions options = SmallGrid();
  options.engine = Engine::kReference;
  options.blankSize.reset();
  options.templateFileName = folder / "none.bmp";
  options.levels = 4;
  options.outputFileName = folder / "h.bmp";
  NullSurface surface;
  const RunSummary summary = Synthesize(options, ThreePoints(), surface);
  EXPECT_EQ(summary.failure, RunFailure::kTemplate);
  EXPECT_NE(summary.error.find("is a 1-bit picture"), std::string::npos) << summary.error;
  EXPECT_FALSE(std::filesystem::exists(folder / "h.bmp"));
}

}  // namespace
}  // namespace tessarine
