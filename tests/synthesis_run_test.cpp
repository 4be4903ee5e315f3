// The run frame shared by both models: the grid, the phase test, the raster
// addressing, the progress ticks, the completion text and the save. The frame
// is driven here with small contributions made up for each test, so that what
// a sample should be is plain without any optics.

#include "synthesis/synthesis_run.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <limits>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/detail/run_frame.h"
#include "tests/bmp_fixture.h"
#include "tests/recording_surface.h"

namespace tessarine {
namespace {

using testing::RecordingSurface;
using testing::ScratchFolder;

SynthesisParameters Grid(double xMin, double xMax, double yMin, double yMax, double delta) {
  SynthesisParameters p;
  p.xMin = xMin;
  p.xMax = xMax;
  p.yMin = yMin;
  p.yMax = yMax;
  p.delta = delta;
  return p;
}

struct PlanCase {
  const char* name;
  SynthesisParameters parameters;
  std::int64_t columns, rows;
  const char* errorPart;  // nullptr when the grid is accepted
};
// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class PlanGridTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanGridTable, CountsAsTheLoopsDoOrRefusesLoopsThatCannotEnd) {
  const PlanCase& c = GetParam();
  const Result<GridPlan> plan = PlanGrid(c.parameters);
  if (c.errorPart == nullptr) {
    ASSERT_TRUE(plan.ok()) << plan.error;
    EXPECT_EQ(plan.value.columns, c.columns);
    EXPECT_EQ(plan.value.rows, c.rows);
  } else {
    EXPECT_NE(plan.error.find(c.errorPart), std::string::npos) << plan.error;
  }
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Grids, PlanGridTable,
    ::testing::Values(
        // Ten additions of 0.1 to 1.0 land just above 2.0: ten columns.
        PlanCase{"BuiltIn", SynthesisParameters{}, 10, 10, nullptr},
        // A thousand additions of 0.01 stay just below 10: one column more.
        PlanCase{"ThousandAndOne", Grid(0, 10, 0, 0.005, 0.01), 1001, 1, nullptr},
        PlanCase{"TwoHundred", Grid(0, 10, 0, 10, 0.05), 200, 200, nullptr},
        PlanCase{"NoColumns", Grid(2, 1, 0, 1, 0.1), 0, 0, nullptr},
        PlanCase{"NoRows", Grid(0, 1, 1, 1, 0.25), 4, 0, nullptr},
        // Loops that are never entered cannot hang, whatever delta is.
        PlanCase{"ZeroDeltaWithoutColumns", Grid(0, 0, 0, 0, 0), 0, 0, nullptr},
        PlanCase{"StuckRowsWithoutColumns", Grid(1, 1, 1e17, 1e17 + 1000, 0.5), 0, 0, nullptr},
        PlanCase{"ZeroDelta", Grid(1, 2, 1, 2, 0), 0, 0,
                 "delta = 0 cannot advance the grid from xMin = 1 to xMax = 2: delta must be positive"},
        PlanCase{"NegativeDelta", Grid(1, 2, 1, 2, -0.1), 0, 0, "delta = -0.1 cannot advance"},
        PlanCase{"DeltaBelowHalfAnUlp", Grid(1e17, 1e17 + 1000, 1, 2, 0.5), 0, 0,
                 "delta = 0.5 is too small to advance x beyond 1e+17 on the way from xMin = 1e+17"},
        PlanCase{"DeltaFarTooSmall", Grid(1, 2, 1, 2, 1e-17), 0, 0,
                 "the grid from xMin = 1 to xMax = 2 in steps of delta = 1e-17 would have more than "
                 "2147483647 columns"},
        // Below 2^53 a step of 1 advances; at 2^53 it rounds back to even.
        PlanCase{"DeltaStopsPartWay", Grid(9007199254740982.0, 9007199254741092.0, 0, 1, 1), 0, 0,
                 "too small to advance x beyond 9007199254740992 on the way"},
        PlanCase{"RowsStuck", Grid(0, 1, 1e17, 1e17 + 1000, 0.5), 0, 0, "too small to advance y beyond 1e+17"},
        PlanCase{"TooManyColumns", Grid(0, 1, 0, 1, 1e-10), 0, 0, "more than 2147483647 columns"},
        PlanCase{"TooManyRows", Grid(0, 1, 0, 1e6, 1e-4), 0, 0, "more than 2147483647 rows"},
        PlanCase{"InfiniteXMin", Grid(-kInf, 1, 0, 1, 0.1), 0, 0, "xMin = -inf is not a finite number"},
        PlanCase{"NaNYMax", Grid(0, 1, 0, kNaN, 0.1), 0, 0, "yMax = nan is not a finite number"},
        PlanCase{"InfiniteDelta", Grid(0, 1, 0, 1, kInf), 0, 0, "delta = inf is not a finite number"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A run of the frame with a made-up contribution, on a template of the given
// size whose every pixel is grey (index 2 of a 4-bit palette), so that written
// and unwritten pixels can be told apart.
class FrameTest : public ::testing::Test {
 protected:
  static constexpr Colour kGrey = 0x00808080;

  void SetUp() override { WriteTemplate(12, 12); }

  void WriteTemplate(int width, int height) {
    testing::BmpDescription layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerPixel = 4;
    layout.palette.assign(16, testing::Rgb{90, 90, 90});
    layout.palette[0] = {0, 0, 0};
    layout.palette[1] = {255, 255, 255};
    layout.palette[2] = {128, 128, 128};
    layout.pixels.assign(static_cast<std::size_t>(width) * height, 2);
    testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(layout));
  }

  RunOptions Options(const SynthesisParameters& p) {
    RunOptions options;
    options.parameters = p;
    options.templateFileName = folder / "none.bmp";
    options.outputFileName = folder / "out.bmp";
    return options;
  }

  template <typename Contribution>
  RunSummary Run(const SynthesisParameters& p, const Contribution& contribution) {
    return detail::RunReferenceFrame(Options(p), mask, surface, [&](const DerivedConstants&) {
      return [&](const MaskCell& cell, double x, double y) { return contribution(cell.i, cell.j, x, y); };
    });
  }

  Picture Output() {
    Result<Picture> read = ReadBmpFile(folder / "out.bmp");
    EXPECT_TRUE(read.ok()) << read.error;
    return std::move(read.value);
  }

  ScratchFolder folder;
  ObjectMask mask;
  RecordingSurface surface;
};

TEST_F(FrameTest, PhaseTestMakesWhiteExactlyForPositiveArguments) {
  mask.maskWidth = mask.maskHeight = 1;
  mask.at(0, 0) = 1;
  // One sample per column, the column's x selecting the sum.
  const std::complex<double> sums[] = {
      {1, 1e-300},  // positive imaginary part: white
      {1, -1e-300},  // negative: black
      {-1, 0.0},  // argument pi: white
      {-1, -0.0},  // the running sum starts at +0, and +0 + -0 is +0: argument pi, white
      {1, 0},  // argument 0: black
      {0, 0},  // no field: phase stays 0, black
      {kNaN, 1},  // NaN argument: black
      {-0.0, 0.0},  // equal to zero: black
  };
  const RunSummary summary =
      Run(Grid(0, 7.5, 0, 0.5, 1), [&](int, int, double x, double) { return sums[static_cast<int>(x)]; });
  ASSERT_TRUE(summary.ok()) << summary.error;
  const Picture out = Output();
  const Colour expected[] = {kWhite, kBlack, kWhite, kWhite, kBlack, kBlack, kBlack, kBlack};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(ColourAt(out, c, 0), expected[c]) << "column " << c;
}

TEST_F(FrameTest, SamplesLandBottomLeftFirstAndTheRestKeepsTheTemplate) {
  mask.maskWidth = mask.maskHeight = 1;
  mask.at(0, 0) = 1;
  // White only at column 0 row 1 (x = 0, y = 1).
  const RunSummary summary = Run(Grid(0, 3, 0, 3, 1), [](int, int, double x, double y) {
    return std::complex<double>(1.0, (x == 0 && y == 1) ? 1.0 : -1.0);
  });
  ASSERT_TRUE(summary.ok()) << summary.error;
  EXPECT_EQ(summary.columns, 3);
  EXPECT_EQ(summary.rows, 3);
  EXPECT_EQ(summary.samplesWritten, 9);
  const Picture out = Output();
  ASSERT_EQ(out.width(), 12);
  ASSERT_EQ(out.height(), 12);
  // Picture row 0 is the bottom row of the file as displayed.
  EXPECT_EQ(ColourAt(out, 0, 0), kBlack);
  EXPECT_EQ(ColourAt(out, 0, 1), kWhite);
  EXPECT_EQ(ColourAt(out, 1, 1), kBlack);
  for (int c = 0; c < 12; ++c) {
    for (int r = 0; r < 12; ++r) {
      if (c >= 3 || r >= 3) {
        ASSERT_EQ(ColourAt(out, c, r), kGrey) << c << ", " << r;
      }
    }
  }
}

TEST_F(FrameTest, GridLargerThanTheTemplateIsCutToIt) {
  WriteTemplate(8, 8);
  const RunSummary summary =
      Run(SynthesisParameters{}, [](int, int, double, double) { return std::complex<double>(0, 1); });
  ASSERT_TRUE(summary.ok()) << summary.error;
  EXPECT_EQ(summary.columns, 10);
  EXPECT_EQ(summary.samplesWritten, 64);
  EXPECT_EQ(summary.ticks, 10) << "columns beyond the raster still count for progress";
  const Picture out = Output();
  EXPECT_EQ(out.width(), 8);
  EXPECT_EQ(out.height(), 8);
}

TEST_F(FrameTest, EmptyGridsSaveTheTemplateUnchanged) {
  const std::vector<std::uint8_t> templateBytes = testing::ReadBytes(folder / "none.bmp");
  for (const SynthesisParameters& p : {Grid(2, 1, 0, 1, 0.1), Grid(0, 1, 1, 0, 0.1), Grid(0, 0, 0, 0, 0)}) {
    surface = RecordingSurface{};
    const RunSummary summary = Run(p, [](int, int, double, double) { return std::complex<double>(0, 1); });
    ASSERT_TRUE(summary.ok()) << summary.error;
    EXPECT_EQ(summary.samplesWritten, 0);
    EXPECT_EQ(summary.ticks, 0);
    EXPECT_EQ(surface.pixelWrites, 0u);
    ASSERT_EQ(surface.texts.size(), 1u);
    EXPECT_EQ(surface.texts[0].text, "R E A D Y ! ! !");
    EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), templateBytes);
  }
}

struct TickCase {
  const char* name;
  SynthesisParameters parameters;
  int ticks;
  int everyNthColumn;
};

TEST_F(FrameTest, ProgressTicksFollowTheThreshold) {
  const TickCase cases[] = {
      // Threshold one ulp below 0.1: every column ticks after its first sample.
      {"built-in", SynthesisParameters{}, 10, 1},
      // Threshold 10 over 1001 columns: 100 ticks, the last column draws none.
      {"1001 columns", Grid(0, 10, 0, 0.005, 0.01), 100, 10},
      {"200 columns", Grid(0, 10, 0, 0.005, 0.05), 100, 2},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(c.name);
    surface = RecordingSurface{};
    const RunSummary summary = Run(c.parameters, [](int, int, double, double) { return std::complex<double>(); });
    ASSERT_TRUE(summary.ok()) << summary.error;
    EXPECT_EQ(summary.ticks, c.ticks);
    const Result<GridPlan> plan = PlanGrid(c.parameters);
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(PlannedTicks(c.parameters, plan.value), c.ticks) << "the count a front end is told beforehand";
    ASSERT_EQ(surface.tickColumns.size(), static_cast<std::size_t>(c.ticks));
    for (int t = 1; t <= c.ticks; ++t) {
      EXPECT_EQ(surface.tickColumns[t - 1].second, static_cast<std::int64_t>(t) * c.everyNthColumn);
      for (int y = 265; y <= 279; ++y) {
        const auto pixel = surface.pixels.find({2 * t + 14, y});
        ASSERT_NE(pixel, surface.pixels.end()) << "tick " << t << " row " << y;
        EXPECT_EQ(pixel->second, 0x00C80000u);
      }
    }
    EXPECT_EQ(surface.pixelWrites, static_cast<std::size_t>(15 * c.ticks)) << "nothing but ticks is drawn";
    if (c.ticks == 100) {
      EXPECT_EQ(surface.pixels.count({214, 265}), 1u);
      EXPECT_EQ(surface.pixels.count({216, 265}), 0u);
    }
    ASSERT_EQ(surface.texts.size(), 1u);
    EXPECT_EQ(surface.texts[0].x, 20);
    EXPECT_EQ(surface.texts[0].y, 266);
  }
}

TEST_F(FrameTest, ObjectPointsAreSummedInMaskOrderAndOnlyWithinTheExtents) {
  mask.maskWidth = 3;
  mask.maskHeight = 2;
  mask.at(0, 1) = 1;
  mask.at(1, 0) = 1;
  mask.at(2, 0) = 2;  // not 1: no object point
  mask.at(2, 1) = -1;  // likewise
  mask.at(2, 0 + 2) = 1;  // outside maskHeight: never read
  mask.at(3, 0) = 1;  // outside maskWidth: never read
  mask.at(1, 1) = 1;
  std::vector<std::pair<int, int>> visited;
  const RunSummary summary = Run(Grid(0, 0.5, 0, 0.5, 1), [&](int i, int j, double, double) {
    visited.push_back({i, j});
    return std::complex<double>(0, 1);
  });
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary.objectPoints, 3);
  EXPECT_EQ(visited, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {1, 1}}));
}

TEST_F(FrameTest, RefusedRunsDrawAndWriteNothing) {
  const auto contribution = [](int, int, double, double) { return std::complex<double>(0, 1); };
  RunSummary summary = Run(Grid(1, 2, 1, 2, 0), contribution);
  EXPECT_EQ(summary.failure, RunFailure::kGrid);
  EXPECT_FALSE(summary.saved);

  std::filesystem::remove(folder / "none.bmp");
  summary = Run(SynthesisParameters{}, contribution);
  EXPECT_EQ(summary.failure, RunFailure::kTemplate);
  EXPECT_NE(summary.error.find("template \"" + (folder / "none.bmp") + "\""), std::string::npos);
  EXPECT_EQ(surface.pixelWrites, 0u);
  EXPECT_TRUE(surface.texts.empty());
  EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
}

TEST_F(FrameTest, FailedSaveIsReportedAndClaimsNoCompletion) {
  std::filesystem::create_directory(folder / "out.bmp");  // the output name is taken by a folder
  const RunSummary summary =
      Run(SynthesisParameters{}, [](int, int, double, double) { return std::complex<double>(0, 1); });
  EXPECT_EQ(summary.failure, RunFailure::kSave);
  EXPECT_FALSE(summary.saved);
  EXPECT_NE(summary.error.find("out.bmp\": is a directory"), std::string::npos) << summary.error;
  EXPECT_EQ(summary.ticks, 10) << "the run itself went to its end";
  EXPECT_TRUE(surface.texts.empty());
  EXPECT_TRUE(std::filesystem::is_directory(folder / "out.bmp"));
}

}  // namespace
}  // namespace tessarine
