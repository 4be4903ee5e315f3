#include "app/aliasing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "synthesis/rectangle_model.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {
namespace {

// The local fringe frequencies of one object point at one sample, per mm,
// written out literally: point sources (x - u) / (lambdaEff d), rectangles
// the edge terms' chirps (x - u -/+ side/2) / (lambdaEff F).
bool Aliases(const SynthesisParameters& p, bool pixels, const ObjectPosition& at, double x, double y) {
  const double lambda = p.lengthWave * std::numbers::pi / kPi;
  const double limit = 1.0 / (2.0 * p.delta);
  if (pixels) {
    const double d = std::sqrt(p.focus * p.focus + (x - at.x) * (x - at.x) + (y - at.y) * (y - at.y));
    return std::abs(x - at.x) / (lambda * d) > limit || std::abs(y - at.y) / (lambda * d) > limit;
  }
  const double half = p.sizePixels / 2.0;
  const double farX = std::max(std::abs(x - at.x - half), std::abs(x - at.x + half));
  const double farY = std::max(std::abs(y - at.y - half), std::abs(y - at.y + half));
  return farX / (lambda * p.focus) > limit || farY / (lambda * p.focus) > limit;
}

// Every sample of the grid, as the run forms its coordinates, against every point.
std::int64_t CountDirectly(const SynthesisParameters& p, bool pixels, const std::vector<ObjectPosition>& points) {
  const GridPlan grid = PlanGrid(p).value;
  std::int64_t aliased = 0;
  for (const double x : GridCoordinates(p.xMin, p.delta, grid.columns)) {
    for (const double y : GridCoordinates(p.yMin, p.delta, grid.rows)) {
      for (const ObjectPosition& at : points) {
        if (Aliases(p, pixels, at, x, y)) {
          ++aliased;
          break;
        }
      }
    }
  }
  return aliased;
}

// A filled block of object points as the models place them: point sources at
// (i / sizePixels, j / sizePixels), squares at their blocks' corners.
std::vector<ObjectPosition> Block(bool pixels, double sizePixels, int columns, int rows, int first) {
  std::vector<ObjectPosition> points;
  for (int i = first; i < first + columns; ++i) {
    for (int j = first; j < first + rows; ++j) {
      if (pixels) {
        points.push_back({i / sizePixels, j / sizePixels});
      } else {
        points.push_back({RectanglePosition(3 * i), RectanglePosition(3 * j)});
      }
    }
  }
  return points;
}

struct ShareCase {
  const char* name;
  bool pixels;
  SynthesisParameters setup;
  int columns, rows, first;  // of the block
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

class AliasingShare : public ::testing::TestWithParam<ShareCase> {};

TEST_P(AliasingShare, IsTheDirectCountOverEverySample) {
  const ShareCase& c = GetParam();
  const std::vector<ObjectPosition> points = Block(c.pixels, c.setup.sizePixels, c.columns, c.rows, c.first);
  const GridPlan grid = PlanGrid(c.setup).value;
  const AliasingCount count =
      CountAliasing(c.setup, c.pixels ? SynthesisMode::Pixels : SynthesisMode::Rectangle, points, grid);
  ASSERT_TRUE(count.checked);
  EXPECT_EQ(count.samples, grid.columns * grid.rows);
  const std::int64_t direct = CountDirectly(c.setup, c.pixels, points);
  EXPECT_EQ(count.aliased, direct);
  EXPECT_GT(direct, 0);
  EXPECT_LT(direct, count.samples);
}

// Short focal lengths, so that a small grid reaches past the alias-free
// region; grids wider than high and higher than wide, so that both axes are
// swept.
INSTANTIATE_TEST_SUITE_P(
    Models, AliasingShare,
    ::testing::Values(ShareCase{"PointsWide", true, {50, 0.001, 3, -3, 3.1, -2, 2.5, 0.02, 2}, 4, 3, 2},
                      ShareCase{"PointsHigh", true, {40, 0.0008, 3, -2.5, 2, -3.3, 3.6, 0.017, 3}, 3, 5, 1},
                      ShareCase{"PointsOffAxis", true, {30, 0.0012, 3, -0.2, 1.5, 0.3, 1.6, 0.03, 1}, 2, 2, 0},
                      // s = 0.9 and F' = sqrt(F^2 + (y - v)^2) far above F: the region widens with the offset across.
                      ShareCase{"PointsNearTheFocus", true, {5, 0.09, 3, -30, 30, -25, 28, 0.05, 1}, 2, 2, 0},
                      ShareCase{"RectanglesWide", false, {50, 0.001, 3, -3, 3.1, -2, 2.5, 0.02, 0.3}, 2, 1, 0},
                      ShareCase{"RectanglesHigh", false, {40, 0.0008, 3, -2.5, 2, -4, 3.6, 0.017, 0.7}, 1, 2, 0}),
    [](const ::testing::TestParamInfo<ShareCase>& param) { return std::string(param.param.name); });

TEST(AliasingCount, NothingAliasesWhenTheStepIsBelowHalfTheWavelength) {
  // s = lambdaEff / (2 delta) above 1: no fringe is finer than 2 delta anywhere.
  const SynthesisParameters p{1, 0.001, 3, -50, 50, -50, 50, 0.4999 * 0.001, 1};
  const std::vector<ObjectPosition> points = {{0, 0}};
  const AliasingCount count = CountAliasing(p, SynthesisMode::Pixels, points, {4, 4});
  EXPECT_TRUE(count.checked);
  EXPECT_EQ(count.aliased, 0);
  EXPECT_TRUE(std::isinf(count.freeHalfWidth));
}

TEST(AliasingCount, IsNotCheckedWithoutPointsOrFinitePhases) {
  const std::vector<ObjectPosition> none, one = {{1, 1}};
  SynthesisParameters zeroWave;
  zeroWave.lengthWave = 0;
  SynthesisParameters zeroFocus;
  zeroFocus.focus = 0;
  EXPECT_FALSE(CountAliasing({}, SynthesisMode::Pixels, none, {10, 10}).checked);
  EXPECT_FALSE(CountAliasing(zeroWave, SynthesisMode::Pixels, one, {10, 10}).checked);
  EXPECT_FALSE(CountAliasing(zeroFocus, SynthesisMode::Rectangle, one, {10, 10}).checked);
  EXPECT_FALSE(AliasingWarning(CountAliasing(zeroWave, SynthesisMode::Pixels, one, {10, 10}), FieldNaming::kOption));
}

TEST(AliasingWarning, NamesTheShareAboveOnePercentOnly) {
  AliasingCount count;
  count.checked = true;
  count.freeHalfWidth = 33.0;
  count.aliasFreeDelta = 0.0183;
  count.samples = 1000;
  count.aliased = 10;  // exactly 1%: not more than the share
  count.share = 0.01;
  EXPECT_FALSE(AliasingWarning(count, FieldNaming::kOption));
  count.aliased = 394;
  count.share = 0.394;
  const std::optional<std::string> warning = AliasingWarning(count, FieldNaming::kOption);
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->rfind("39.4% of the samples alias: the fringes of the farthest object points are finer than 2 "
                           "delta there; the alias-free region is |x - u| < 33 mm",
                           0),
            0u)
      << *warning;
  EXPECT_NE(warning->find("make --delta smaller than 0.0183 mm or the object smaller, or see tessarine-cli plan"),
            std::string::npos)
      << *warning;
  EXPECT_NE(AliasingWarning(count, FieldNaming::kPython)->find("make delta smaller"), std::string::npos);
}

}  // namespace
}  // namespace tessarine
