// tessarine-cli plan: the plan of the shipped example, the aliasing warning of
// a wider grid against a direct count, that a plan writes nothing, its JSON
// keys, and that it refuses what a run refuses in the run's words.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/reconstruction_image.h"
#include "synthesis/drawing_surface.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture_file.h"
#include "synthesis/synthesis_run.h"
#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"
#include "tests/folder_state.h"

namespace tessarine {
namespace {

using testing::CliResult;
using testing::RunCli;
using testing::ScratchFolder;

// The path comes from the source directory, so the shipped file is read in place, while relative
// names such as h.png refer to the scratch folder of each test.
const std::string kExample = std::string(TESSARINE_SOURCE_DIR) + "/examples/letter.toml";
// At the example's delta of 0.025 mm this makes 80 / 0.025 + 1 = 3201 coordinates a side.
// WideGridAliasedDirectly repeats these bounds as literals, so the two must change together.
const std::vector<std::string> kWide = {"--xmin", "-40", "--xmax", "40", "--ymin", "-40", "--ymax", "40"};

// The first list is taken by value, so the caller's own list stays as it was; the order is kept,
// which lets a command such as plan stay in front.
std::vector<std::string> Args(std::vector<std::string> first, const std::vector<std::string>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The example's object points, as the pixels model places them.
std::vector<ObjectPosition> LetterPoints() {
  Result<Picture> picture = ReadPictureFile(std::string(TESSARINE_SOURCE_DIR) + "/examples/letter.bmp");
  // A fatal ASSERT needs a function returning void, so a failure here is recorded and the function
  // goes on.
  EXPECT_TRUE(picture.ok()) << picture.error;
  auto mask = std::make_unique<ObjectMask>();
  NullSurface none;
  EXPECT_TRUE(ScanInputPicture(picture.value, none, *mask, "letter.bmp").ok());
  SynthesisParameters p;
  // The direct count does not read letter.toml, so this scale has to agree with the example's;
  // another value would move the points and change the count.
  p.sizePixels = 4;
  return ObjectPositions(*mask, SynthesisMode::Pixels, p);
}

// The samples of the example's optics on the grid -40..40 at delta 0.025 where
// some object point's fringe, in x or in y, is finer than 2 delta: every
// sample and every point, literally.
std::int64_t WideGridAliasedDirectly(std::int64_t& samples) {
  const std::vector<ObjectPosition> points = LetterPoints();
  // The factor is about 1.0000295. A phase computed with 3.1415 in place of pi has exactly this
  // wavelength instead of 0.00066. The count is later compared for equality, so even so small a
  // change can matter for samples near the limit.
  const double focus = 2500, delta = 0.025, lambda = 0.00066 * 3.141592653589793 / 3.1415;
  // A fringe finer than 2 delta = 0.05 mm has more than 20 periods per mm, the same limit that the
  // JSON reports as limit_per_mm.
  const double limit = 1.0 / (2.0 * delta);
  const std::vector<double> xs = GridCoordinates(-40, delta, 3201), ys = GridCoordinates(-40, delta, 3201);
  // 3201 x 3201 = 10246401 samples, handed back so that the caller can form the share.
  samples = static_cast<std::int64_t>(xs.size() * ys.size());
  std::int64_t aliased = 0;
  for (const double x : xs) {
    for (const double y : ys) {
      for (const ObjectPosition& at : points) {
        const double d = std::sqrt(focus * focus + (x - at.x) * (x - at.x) + (y - at.y) * (y - at.y));
        // The fringe frequency along x is |x - u| / (lambda d), and likewise along y. For a point
        // at u = 5 mm and the sample x = -40, y = 5, it is about 45 / 1.65 = 27 per mm, above 20,
        // so that sample aliases.
        if (std::abs(x - at.x) / (lambda * d) > limit || std::abs(y - at.y) / (lambda * d) > limit) {
          ++aliased;
          // One aliasing point is enough: leaving the loop counts each sample at most once,
          // however many points alias there, and saves up to 110 further distances.
          break;
        }
      }
    }
  }
  return aliased;
}

TEST(CliPlan, OfTheExample) {
  ScratchFolder folder;
  const CliResult json = RunCli(folder, {"plan", "--setup", kExample, "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.err, "");
  for (const char* part :
       {"\"grid\":{\"columns\":512,\"rows\":512,\"x_mm\":[-6.4,", "\"delta_mm\":0.025}",
        "\"picture\":{\"width\":512,\"height\":512,\"from\":\"--size 512x512\","
        "\"samples_written\":262144,\"covered_percent\":100}",
        "\"object\":{\"points\":111,", "\"aliased_samples\":0,\"aliased_share\":0,",
        "\"contains_object\":true,\"warning\":null", "\"terms\":29097984,", "\"reconstruction_bytes\":null",
        "\"warnings\":[]}", "\"fft\":{\"lattice\":true,\"steps\":10,",
        "\"transform_side\":1024,\"transform_bytes\":17063936,"}) {
    EXPECT_TRUE(Has(json.out, part)) << part << "\n" << json.out;
  }
  // The alias-free region, F s / sqrt(1 - s^2) = 33.0 mm, holds the grid:
  // its farthest sample is 6.4 + 4.5 = 10.9 mm from the farthest point.
  EXPECT_TRUE(Has(json.out, "\"alias_free_mm\":33.00")) << json.out;

  const CliResult text = RunCli(folder, {"plan", "--setup", kExample});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind("model: pixels\ngrid: 512 columns x 512 rows, x from -6.4 to 6.375 mm", 0), 0u) << text.out;
  for (const char* part :
       {"object: 111 points", "sampling: 0% of the samples alias (0 of 262144)",
        "|x - u| < F' s / sqrt(1 - s^2) = 33 mm", "the object lies inside it", "ns per term per thread",
        "fft tier: the object's points lie on the grid's lattice, 10 sampling steps a point pitch",
        "its transforms 1024 x 1024 points, 17063936 bytes"}) {
    EXPECT_TRUE(Has(text.out, part)) << part << "\n" << text.out;
  }
  // The run itself warns of nothing.
  const CliResult run = RunCli(folder, {"--setup", kExample, "--output", "h.png", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(CliPlan, AWiderGridWarnsWithTheShareADirectCountGives) {
  std::int64_t samples = 0;
  const std::int64_t aliased = WideGridAliasedDirectly(samples);
  // At least 1% must alias, or the comparison below would say little about the warning.
  ASSERT_GT(aliased, samples / 100);
  char share[32];
  std::snprintf(share, sizeof share, "%.3g%%", 100.0 * static_cast<double>(aliased) / static_cast<double>(samples));
  // One string serves stderr and JSON alike, for the plan and for the run. It has no quotes or
  // backslashes, so JSON escaping leaves it unchanged.
  const std::string warning = std::string(share) +
      " of the samples alias: the fringes of the farthest object points "
      "are finer than 2 delta there; the alias-free region is |x - u| < 33 mm";

  ScratchFolder folder;
  const CliResult plan = RunCli(folder, Args({"plan", "--setup", kExample, "--json"}, kWide));
  ASSERT_EQ(plan.status, 0) << plan.err;
  // The count must match to the sample; the warning alone, rounded to three digits, would hide a
  // small difference.
  EXPECT_TRUE(
      Has(plan.out, "\"samples\":" + std::to_string(samples) + ",\"aliased_samples\":" + std::to_string(aliased) + ","))
      << plan.out;
  EXPECT_TRUE(Has(plan.err, "tessarine-cli: warning: " + warning)) << plan.err;
  EXPECT_TRUE(Has(plan.out, "\"warnings\":[\"" + warning)) << plan.out;

  const CliResult run = RunCli(folder, Args({"--setup", kExample, "--output", "h.bmp", "--json"}, kWide));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Has(run.err, "tessarine-cli: warning: " + warning)) << run.err;
  EXPECT_TRUE(Has(run.out, "\"warnings\":[\"" + warning)) << run.out;
}

TEST(CliPlan, SaysAPitchOfAFractionOfAStepAndItsClasses) {
  // A size-pixels of 16 over a delta of 0.025: 2.5 steps a point pitch,
  // four classes of points on lattices of 5 steps.
  ScratchFolder folder;
  const CliResult text = RunCli(folder, {"plan", "--setup", kExample, "--size-pixels", "16"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(Has(text.out,
                  "fft tier: the object's points lie on the grid's lattice, 5 / 2 sampling steps a point pitch, "
                  "4 classes of points, a convolution each (drift "))
      << text.out;
  const CliResult json = RunCli(folder, {"plan", "--setup", kExample, "--size-pixels", "16", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Has(json.out, "\"fft\":{\"lattice\":true,\"steps\":5,\"denominator\":2,")) << json.out;
  const CliResult whole = RunCli(folder, {"plan", "--setup", kExample, "--json"});
  EXPECT_TRUE(Has(whole.out, "\"steps\":10,\"denominator\":1,")) << whole.out;
  // A forced FFT tier runs on it.
  const CliResult run =
      RunCli(folder, {"--setup", kExample, "--size-pixels", "16", "--tier", "fft", "--output", "out.bmp", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(CliPlan, SaysWhyTheFftTierCannotRunAndWhatWouldLetIt) {
  ScratchFolder folder;
  const CliResult text = RunCli(folder, {"plan", "--setup", kExample, "--size-pixels", "3.99"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(Has(text.out,
                  "fft tier: cannot run: the object's point pitch 1 / size-pixels = 0.2506265664160401 mm "
                  "is 10.025062656641603 sampling steps of delta = 0.025 mm, not a whole number (nor a / b steps for b "
                  "up to 4): over the grid"))
      << text.out;
  EXPECT_TRUE(Has(text.out, "; a size-pixels of 4 instead of 3.99 would allow the FFT tier\n")) << text.out;
  const CliResult json = RunCli(folder, {"plan", "--setup", kExample, "--size-pixels", "3.99", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_TRUE(Has(json.out, "\"fft\":{\"lattice\":false,\"steps\":10,")) << json.out;
  EXPECT_TRUE(Has(json.out, "\"suggestion\":\"a size-pixels of 4 instead of 3.99 would allow the FFT tier\"}"))
      << json.out;
  // A forced FFT tier off the lattice is refused before the run, in the same words.
  const CliResult run =
      RunCli(folder, {"--setup", kExample, "--size-pixels", "3.99", "--tier", "fft", "--output", "out.bmp"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Has(run.err, "the FFT tier (--tier fft) cannot run: the object's point pitch")) << run.err;
  EXPECT_TRUE(Has(run.err, "; a size-pixels of 4 instead of 3.99 would allow the FFT tier\n")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
}

TEST(CliPlan, WritesNothing) {
  ScratchFolder folder;
  // These four bytes stand where one case below puts its output, so a plan that opened the file
  // for writing would show.
  testing::WriteBytes(folder.path() / "old.bmp", {'k', 'e', 'e', 'p'});
  const auto before = testing::FolderState(folder.path());
  for (const std::vector<std::string>& more : {std::vector<std::string>{},
                                               {"--output", "new.png"},
                                               {"--output", "old.bmp"},
                                               {"--output", "new.bmp", "--reconstruct", "r.png"},
                                               {"--output", "new.bmp", "--format", "png"}}) {
    const CliResult plan = RunCli(folder, Args({"plan", "--setup", kExample}, more));
    EXPECT_EQ(plan.status, 0) << plan.err;
    // Every case is compared with the one state taken before the loop, so a file left by one case
    // also fails those after it. The message names the output, the second argument.
    EXPECT_EQ(testing::FolderState(folder.path()), before) << (more.empty() ? "" : more[1]);
  }
  EXPECT_EQ(testing::ReadBytes(folder.path() / "old.bmp"), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  const CliResult reconstructs = RunCli(folder, {"plan", "--setup", kExample, "--reconstruct", "r.png", "--json"});
  // 26214400 bytes, which is 24 + 1 bytes for each pixel of a 1024 x 1024 image.
  EXPECT_TRUE(Has(reconstructs.out, "\"reconstruction_bytes\":" + std::to_string(24 * 1024 * 1024 + 1024 * 1024)))
      << reconstructs.out;
}

TEST(CliPlan, JsonIsOneLineWithTheDocumentedKeys) {
  ScratchFolder folder;
  const CliResult plan = RunCli(folder, {"plan", "--setup", kExample, "--json"});
  ASSERT_EQ(plan.status, 0) << plan.err;
  ASSERT_EQ(plan.out.find('\n'), plan.out.size() - 1);
  std::size_t at = 0;
  for (const char* key : {"{\"model\":", ",\"grid\":{", ",\"picture\":{", ",\"object\":{", ",\"sampling\":{",
                          ",\"window\":{", ",\"cost\":{", ",\"fft\":{", ",\"memory\":{", ",\"warnings\":["}) {
    const std::size_t found = plan.out.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << "\n" << plan.out;
    at = found;
  }
  for (const char* key :
       {"\"checked\":", "\"rule\":\"point-source\"", "\"wavelength_mm\":", "\"limit_per_mm\":20,",
        "\"alias_free_delta_mm\":null", "\"size\":1024,", "\"distance_mm\":2500,",
        "\"width_mm\":", "\"engine\":\"fast\"", "\"threads\":", "\"ns_per_term_per_thread\":0.55,",
        "\"seconds\":", "\"basis\":", "\"raster_bytes\":32768,", "\"input_bytes\":96,", "\"axis_distance_mm\":"}) {
    EXPECT_TRUE(Has(plan.out, key)) << key << "\n" << plan.out;
  }
}

// The value of `key` in the JSON text after `from`, as text: up to the next
// comma or closing brace.
std::string ValueAfter(const std::string& json, const std::string& from, const std::string& key) {
  const std::size_t at = json.find(from);
  if (at == std::string::npos) return "";
  const std::size_t found = json.find("\"" + key + "\":", at);
  if (found == std::string::npos) return "";
  const std::size_t begin = found + key.size() + 3;
  return json.substr(begin, json.find_first_of(",}", begin) - begin);
}

double NumberAfter(const std::string& json, const std::string& from, const std::string& key) {
  const std::string text = ValueAfter(json, from, key);
  return text.empty() || text == "null" ? std::nan("") : std::stod(text);
}

// A dense object on the grid's lattice (200 x 200 pixels, half of them
// black, at size-pixels 10 over 256 x 256 samples 0.1 mm apart: a point pitch
// of one sampling step): the plan says the FFT tier serves the run, chosen or
// forced, and prices its transforms; the run's summary counts its samples as
// the plan's share says.
TEST(CliPlan, SaysTheFftTierServesADenseObjectOnTheLatticeAsTheRunDoes) {
  ScratchFolder folder;
  testing::BmpDescription picture = testing::OneBitDescription(200, 200);
  std::uint64_t state = 7;
  for (std::uint32_t& pixel : picture.pixels) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    pixel = static_cast<std::uint32_t>(state >> 63);
  }
  testing::WriteBytes(folder.path() / "dense.bmp", testing::BuildBmp(picture));
  const std::vector<std::string> scene = {"--input", "dense.bmp", "--size-pixels", "10",    "--xmin",    "-12.8",
                                          "--xmax",  "12.75",     "--ymin",        "-12.8", "--ymax",    "12.75",
                                          "--delta", "0.1",       "--size",        "grid",  "--threads", "3"};
  for (const char* tier : {"auto", "fft"}) {
    SCOPED_TRACE(tier);
    const std::vector<std::string> args = Args(Args({"--setup", kExample}, scene), {"--tier", tier});
    const CliResult json = RunCli(folder, Args({"plan", "--json"}, args));
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(Has(json.out, "\"fft\":{\"taken\":true,\"decision\":\"taken\",\"transform_side\":512,")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"separable\":{\"taken\":false,")) << json.out;
    EXPECT_TRUE(Has(json.out, "\"tile\":{\"taken\":false,")) << json.out;
    EXPECT_GT(NumberAfter(json.out, "\"fft\":{\"taken\"", "seconds"), 0.0) << json.out;
    const double share = NumberAfter(json.out, "\"fft\":{\"taken\"", "share");
    const CliResult text = RunCli(folder, Args({"plan"}, args));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(Has(text.out,
                    std::string("  fft: taken (") +
                        (std::string(tier) == "fft" ? "forced" : "predicted under half the other tiers' time") +
                        "), about 100% of the samples; its transforms of 512 x 512 points"))
        << text.out;
    EXPECT_TRUE(Has(text.out, "  tile product: not taken")) << text.out;

    const CliResult run = RunCli(folder, Args(args, {"--output", "h.bmp", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const double written = NumberAfter(run.out, "{", "samples_written");
    ASSERT_EQ(written, 65536.0) << run.out;
    EXPECT_NEAR(NumberAfter(run.out, "\"tiers\":{", "fft") / written, share, 0.01) << run.out;
    EXPECT_EQ(ValueAfter(run.out, "\"tiers\":{", "tile"), "0") << run.out;
  }
}

// The tier split that a plan states, on scenes whose answer is plain: the
// example's small letter, which the separable product certifies nearly
// whole (the few samples it leaves, some 0.4%, are too few in any tile for
// the tile product to pay, and go to the exact phase); the same forced to the exact phase; a large dense square, which
// the tile product takes; the rectangle model and the reference engine, which have no tiers and keep their one cost
// line.
struct SplitCase {
  const char* name;
  std::vector<std::string> args;  // after plan --setup letter.toml
  bool tiers;  // the point-source tiers' keys and lines
  double separable, tile, phase;  // the shares, within 0.05
  std::vector<std::string> lines;  // in the text
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class CliPlanTierSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CliPlanTierSplit, IsTheTiersOwn) {
  const SplitCase& c = GetParam();
  ScratchFolder folder;
  // 60 x 60 black pixels at 0.333 per mm: 180 mm across.
  testing::WriteBytes(folder.path() / "square.bmp", testing::BuildBmp(testing::OneBitDescription(60, 60, 0)));
  const CliResult json =
      RunCli(folder, Args(Args({"plan", "--setup", kExample, "--json"}, c.args), {"--threads", "3"}));
  ASSERT_EQ(json.status, 0) << json.err;
  const CliResult text = RunCli(folder, Args(Args({"plan", "--setup", kExample}, c.args), {"--threads", "3"}));
  ASSERT_EQ(text.status, 0) << text.err;
  for (const std::string& line : c.lines) EXPECT_TRUE(Has(text.out, line)) << line << "\n" << text.out;
  if (!c.tiers) {
    EXPECT_TRUE(Has(json.out, "\"tiers\":null}")) << json.out;
    EXPECT_FALSE(Has(text.out, "  separable product: ")) << text.out;
    return;
  }
  // The cost's own keys stay, the tiers' follow them.
  EXPECT_TRUE(Has(json.out, "\"basis\":")) << json.out;
  EXPECT_TRUE(Has(json.out, "\"tiers\":{\"estimated\":true,\"sampled_sums\":1024,\"separable\":{\"taken\":"))
      << json.out;
  EXPECT_NEAR(NumberAfter(json.out, "\"separable\":{", "share"), c.separable, 0.05) << json.out;
  EXPECT_NEAR(NumberAfter(json.out, "\"tile\":{", "share"), c.tile, 0.05) << json.out;
  EXPECT_NEAR(NumberAfter(json.out, "\"phase\":{\"share\"", "share"), c.phase, 0.05) << json.out;
  // The time is the tiers' seconds and the run's own.
  double sum = NumberAfter(json.out, "\"cost\":{", "fixed_seconds");
  for (const char* tier :
       {"\"separable\":{", "\"tile\":{", "\"phase\":{\"share\"", "\"reference\":{", "\"fft\":{\"taken\""}) {
    sum += NumberAfter(json.out, tier, "seconds");
  }
  EXPECT_NEAR(NumberAfter(json.out, "\"cost\":{", "seconds"), sum, 1e-9 + 1e-3 * sum) << json.out;
  EXPECT_EQ(ValueAfter(json.out, "\"cost\":{", "threads"), "3");
  EXPECT_TRUE(Has(text.out,
                  "each tier's share is an estimate, from its bounds against the sizes of the exact sums at "
                  "1024 samples spread over the grid"))
      << text.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliPlanTierSplit,
    ::testing::Values(
        SplitCase{
            "SmallObject",
            {},
            true,
            1.0,
            0.0,
            0.0,
            {"  separable product: taken (its largest bound ", "  tile product: about ", "  exact phase: about 0.3"}},
        SplitCase{"ForcedPhase",
                  {"--tier", "phase"},
                  true,
                  0.0,
                  0.0,
                  1.0,
                  {"  separable product: not taken (--tier phase)", "  tile product: not taken (--tier phase)",
                   "  exact phase: about 100% of the samples"}},
        SplitCase{"LargeDenseObject",
                  {"--input", "square.bmp", "--size-pixels", "0.333", "--xmin", "0", "--xmax", "1.99", "--ymin", "0",
                   "--ymax", "1.99", "--delta", "0.0078125", "--size", "grid"},
                  true,
                  0.0,
                  0.98,
                  0.02,
                  {"  separable product: not taken: its largest bound ", " tiles of 64 x 64 samples taken"}},
        SplitCase{"RectangleModel",
                  {"--model", "rectangle"},
                  false,
                  0,
                  0,
                  0,
                  {"ns per term per thread on 3 threads (the fast engine's measured rate for rectangles"}},
        SplitCase{"ReferenceEngine",
                  {"--engine", "reference"},
                  false,
                  0,
                  0,
                  0,
                  {"ns per term per thread on 1 thread (the reference's measured rate for point sources"}}),
    [](const ::testing::TestParamInfo<SplitCase>& param) { return std::string(param.param.name); });

// A grid whose loops are never entered: no tier has a sample to sum, and the
// time is the run's own.
TEST(CliPlan, AGridWithoutSamplesHasNothingToSum) {
  ScratchFolder folder;
  const CliResult text = RunCli(folder, {"plan", "--setup", kExample, "--xmin", "10", "--xmax", "5"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_TRUE(Has(text.out, "\n  tiers: no sample lands in the picture, so none has any to sum\n")) << text.out;
  EXPECT_FALSE(Has(text.out, "  separable product: ")) << text.out;
  const CliResult json = RunCli(folder, {"plan", "--setup", kExample, "--xmin", "10", "--xmax", "5", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(NumberAfter(json.out, "\"cost\":{", "seconds"), NumberAfter(json.out, "\"cost\":{", "fixed_seconds"));
  EXPECT_TRUE(Has(json.out, "\"units\":0,")) << json.out;
}

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after the command, or none for a run
  // The exit status expected of the run, which the plan must then share.
  int status;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in place of its raw
// bytes, so it must stay beside the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CliPlanRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CliPlanRefusals, AreTheRunsInItsWords) {
  const RefusalCase& c = GetParam();
  ScratchFolder folder;
  // A valid 4 x 4 picture, so that a case using it is refused for its own flaw and not for its
  // input.
  testing::WriteBytes(folder.path() / "in.bmp", testing::BuildBmp(testing::OneBitDescription(4, 4, 0)));
  // The file has the BMP signature but ends long before a full header.
  testing::WriteBytes(folder.path() / "broken.bmp", {'B', 'M', 0, 0});
  // The hologram h.bmp, unless the case names its own output.
  const std::vector<std::string> output = std::find(c.args.begin(), c.args.end(), "--output") == c.args.end()
      ? std::vector<std::string>{"--output", "h.bmp"}
      : std::vector<std::string>{};
  const CliResult run = RunCli(folder, Args(output, c.args));
  // The plan gets the same arguments in the same order, with only the command put in front, so a
  // difference in status or message comes from the command. It also runs in the same folder, after
  // the refused run.
  const CliResult plan = RunCli(folder, Args(Args({"plan"}, output), c.args));
  EXPECT_NE(run.err.find("tessarine-cli: "), std::string::npos);
  // Each is the run's own refusal, not the option parser's, which refuses a plan alike.
  EXPECT_EQ(run.err.find("(see --help)"), std::string::npos) << run.err;
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(plan.status, run.status) << plan.err;
  EXPECT_EQ(plan.err, run.err);
  EXPECT_EQ(plan.out, "");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "h.bmp"));
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliPlanRefusals,
    ::testing::Values(
        RefusalCase{"BadNumber", {"--input", "in.bmp", "--size", "4x4", "--focus", "2,5"}, 2},
        RefusalCase{"GridThatNeverEnds", {"--input", "in.bmp", "--size", "4x4", "--delta", "0"}, 2},
        RefusalCase{"NoInput", {"--size", "4x4"}, 2},
        RefusalCase{"MissingInput", {"--input", "gone.bmp", "--size", "4x4"}, 2},
        RefusalCase{"BrokenInput", {"--input", "broken.bmp", "--size", "4x4"}, 2},
        RefusalCase{"NoTemplate", {"--input", "in.bmp"}, 2},
        RefusalCase{"BadSize", {"--input", "in.bmp", "--size", "4by4"}, 2},
        RefusalCase{
            "TierWithReference", {"--input", "in.bmp", "--size", "4x4", "--engine", "reference", "--tier", "tile"}, 2},
        RefusalCase{"OutputInMissingFolder", {"--input", "in.bmp", "--size", "4x4", "--output", "nowhere/h.bmp"}, 1},
        RefusalCase{"OutputReplacesInput", {"--input", "in.bmp", "--size", "4x4", "--output", "in.bmp"}, 2}),
    [](const ::testing::TestParamInfo<RefusalCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tessarine
