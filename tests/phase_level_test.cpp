/*
 * Checks the steps from a complex sum to a colour: the sum gives a phase, the phase gives one of N
 * levels, and the level gives a gray. The expected levels fit the ceiling of phase * N / (2 pi),
 * taken modulo N, so a phase on a boundary belongs to the level below it. The last tests cover a
 * seeded generator whose draws become the phases of points. Phases are compared without tolerance,
 * since one ulp can change a level.
 */
#include "synthesis/phase_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "synthesis/random_phase.h"

namespace tessarine {
namespace {

// As a double this is slightly less than the true pi, so with 256 levels -kPi falls at about
// -127.99..., whose ceiling -127 wraps to 129. Dividing by the rounded 2 * kPi would give exactly
// -128 and level 128.
constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The subnormal cases catch underflow: 0x1p-1074 divided by 2 pi rounds to zero and would give
// level 0, though the smallest positive phase belongs to level 1.
struct LevelCase {
  const char* name;
  double phase;
  int levels;
  int level;
};

// The phases at and beside the boundaries, where a careless formula errs.
const LevelCase kLevelCases[] = {
    {"zero", 0.0, 2, 0},
    {"minus_zero", -0.0, 2, 0},
    {"pi", kPi, 2, 1},
    {"minus_pi", -kPi, 2, 0},
    {"minus_pi_plus_ulp", std::nextafter(-kPi, 0.0), 2, 0},
    {"least_subnormal", 0x1p-1074, 2, 1},
    {"minus_least_subnormal", -0x1p-1074, 2, 0},
    {"nan", kNaN, 2, 0},
    {"least_subnormal_256", 0x1p-1074, 256, 1},
    {"nan_256", kNaN, 256, 0},
    {"pi_256", kPi, 256, 128},
    {"minus_pi_256", -kPi, 256, 129},  // just above -pi, as -pi + ulp is
    {"minus_pi_plus_ulp_256", std::nextafter(-kPi, 0.0), 256, 129},
    {"just_below_minus_pi_half_4", std::nextafter(-kPi / 2, -4.0), 4, 3},
    {"minus_pi_3", -kPi, 3, 2},
    {"just_above_two_pi_over_3", std::nextafter(2 * kPi / 3, 4.0), 3, 2},
    {"quarter_turn_4", kPi / 2, 4, 1},
    {"just_above_quarter_turn_4", std::nextafter(kPi / 2, 4.0), 4, 2},
    {"minus_small_256", -1e-3, 256, 0},
    {"infinite", std::numeric_limits<double>::infinity(), 16, 0},
};

class PhaseLevelTest : public testing::TestWithParam<LevelCase> {};

TEST_P(PhaseLevelTest, GivesTheLevelOfThePhase) {
  const LevelCase& c = GetParam();
  EXPECT_EQ(PhaseLevel(c.phase, c.levels), c.level);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, PhaseLevelTest, testing::ValuesIn(kLevelCases),
                         [](const testing::TestParamInfo<LevelCase>& paramInfo) { return paramInfo.param.name; });

// Two levels are the binary rule: level 1 exactly when the phase is positive,
// on every double atan2 can give, sampled densely near the boundaries.
TEST(PhaseLevel, TwoLevelsAreThePositivePhases) {
  // Each start walks upwards through adjacent doubles. From 0.0 these are subnormals; from kPi
  // only the start is tested, as the next double leaves the range.
  for (double start : {-kPi, -1.0, 0.0, 1.0, kPi}) {
    double phase = start;
    for (int step = 0; step < 1000; ++step) {
      if (phase < -kPi || phase > kPi) break;
      EXPECT_EQ(PhaseLevel(phase, 2), phase > 0.0 ? 1 : 0) << phase;
      phase = std::nextafter(phase, 4.0);
    }
  }
}

TEST(PhaseLevel, EveryLevelIsInRangeAndRisesWithThePhase) {
  for (int levels : {2, 3, 7, 16, 255, 256}) {
    int previous = PhaseLevel(std::nextafter(-kPi, 0.0), levels);
    // With 4096 steps even 256 levels get 16 samples each, so none is stepped over. Seven levels
    // come out as 4, 5, 6, 0, 1, 2, 3, 4.
    for (int step = 1; step <= 4096; ++step) {
      const double phase = -kPi + (2 * kPi * step) / 4096;
      const int level = PhaseLevel(phase, levels);
      ASSERT_GE(level, 0);
      ASSERT_LT(level, levels);
      // Around the circle the level climbs by whole steps and wraps once, at 0.
      if (phase > 0.0 && previous != 0) {
        EXPECT_GE(level, previous) << levels << " " << phase;
      }
      previous = level;
    }
  }
}

TEST(SamplePhase, AZeroSumHasPhaseZero) {
  EXPECT_EQ(SamplePhase({0.0, 0.0}), 0.0);
  EXPECT_EQ(SamplePhase({-0.0, 0.0}), 0.0);  // atan2 would give pi
  EXPECT_EQ(SamplePhase({-1.0, 0.0}), kPi);
  // The sign of a zero imaginary part decides the level here: atan2 gives -pi for -0.0 and pi for
  // 0.0.
  EXPECT_EQ(SumLevel({-1.0, -0.0}, 2), 0);
  EXPECT_EQ(SumLevel({-1.0, 0.0}, 2), 1);
}

TEST(LevelColours, BinaryIsBlackThenWhiteAndLevelsAreGrays) {
  EXPECT_EQ(LevelColours(2, {}), (std::vector<Colour>{kBlack, kWhite}));
  const std::vector<Colour> four = LevelColours(4, {});
  EXPECT_EQ(four,
            (std::vector<Colour>{MakeColour(0, 0, 0), MakeColour(64, 64, 64), MakeColour(128, 128, 128),
                                 MakeColour(192, 192, 192)}));
  const std::vector<Colour> all = LevelColours(256, {});
  for (int m = 0; m < 256; ++m) EXPECT_EQ(RedOf(all[static_cast<std::size_t>(m)]), m);
  const std::uint8_t slm[] = {0, 128};
  EXPECT_EQ(LevelColours(2, slm), (std::vector<Colour>{MakeColour(0, 0, 0), MakeColour(128, 128, 128)}));
}

// The published first outputs of SplitMix64 seeded with 0 and with
// 1234567: a change of constant or shift shows here.
TEST(RandomPhase, TheGeneratorIsSplitMix64) {
  SplitMix64 zero(0);
  EXPECT_EQ(zero.Next(), 0xE220A8397B1DCDAFu);
  EXPECT_EQ(zero.Next(), 0x6E789E6AA1B965F4u);
  EXPECT_EQ(zero.Next(), 0x06C45D188009454Fu);
  SplitMix64 other(1234567);
  EXPECT_EQ(other.Next(), 6457827717110365317u);
  EXPECT_EQ(other.Next(), 3203168211198807973u);
}

TEST(RandomPhase, PhasesFillTheTurnFromTheDrawsTopBits) {
  EXPECT_EQ(RandomPhaseOfDraw(0), 0.0);
  EXPECT_EQ(RandomPhaseOfDraw(0x7FF), 0.0);  // only the top 53 bits count
  EXPECT_EQ(RandomPhaseOfDraw(std::uint64_t{1} << 63), kPi);
  // Keeping 53 bits leaves the largest draw at 1 - 2^-53 of a turn. Converting all 64 bits to a
  // double would round up to 2^64 and give a full turn.
  EXPECT_LT(RandomPhaseOfDraw(~std::uint64_t{0}), 2 * kPi);
  std::vector<MaskCell> points = {{0, 0}, {0, 1}, {3, 2}};
  AssignRandomPhases(points, 0);
  EXPECT_EQ(points[0].phase, RandomPhaseOfDraw(0xE220A8397B1DCDAFu));
  EXPECT_EQ(points[2].phase, RandomPhaseOfDraw(0x06C45D188009454Fu));
  EXPECT_EQ(points[1].amplitude, 1.0);
}

}  // namespace
}  // namespace tessarine
