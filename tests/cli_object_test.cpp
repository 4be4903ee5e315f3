// tessarine-cli with grey objects (--object gray) and random phases
// (--random-phase SEED): a black-and-white picture makes the same file either
// way; a seed makes the same file on every engine and thread count, another
// seed another file; the set-up file, the PNG's text chunks and the plan carry
// both.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/hologram_setup.h"
#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"

namespace tessarine {
namespace {

using testing::RunCli;
using testing::ScratchFolder;

constexpr std::uint32_t Gray(std::uint32_t level) { return level * 0x010101; }

// A 20 x 12 picture: a ring of black pixels, grays, a colour, white elsewhere.
std::vector<std::uint8_t> ShadedPicture() {
  testing::BmpDescription layout;
  layout.width = 20;
  layout.height = 12;
  layout.bitsPerPixel = 24;
  layout.pixels.assign(20 * 12, Gray(255));
  for (const auto& [x, y] : {std::pair{2, 3}, {2, 4}, {3, 2}, {3, 5}, {4, 2}, {4, 5}, {5, 3}, {5, 4}}) {
    layout.pixels[static_cast<std::size_t>(y) * 20 + x] = 0;
  }
  layout.pixels[9 * 20 + 15] = Gray(128);
  layout.pixels[1 * 20 + 12] = Gray(40);
  layout.pixels[7 * 20 + 9] = 0x000064C8;  // red 200, green 100
  return testing::BuildBmp(layout);
}

// The same ring in black and white, as a 1-bit picture.
std::vector<std::uint8_t> RingPicture() {
  testing::BmpDescription layout = testing::OneBitDescription(20, 12, 1);
  for (const auto& [x, y] : {std::pair{2, 3}, {2, 4}, {3, 2}, {3, 5}, {4, 2}, {4, 5}, {5, 3}, {5, 4}, {15, 9}}) {
    layout.pixels[static_cast<std::size_t>(y) * 20 + x] = 0;
  }
  return testing::BuildBmp(layout);
}

const std::vector<std::string> kPixels = {
    "--model", "pixels", "--focus", "300",    "--xmin", "-0.5", "--xmax",  "0.37",          "--ymin", "-0.2",
    "--ymax",  "0.17",   "--delta", "0.0125", "--size", "grid", "--quiet", "--size-pixels", "2"};
const std::vector<std::string> kRectangles = {
    "--model", "rectangle", "--focus", "40",     "--xmin", "-0.5", "--xmax",        "0.37", "--ymin", "-0.2",
    "--ymax",  "0.17",      "--delta", "0.0125", "--size", "grid", "--size-pixels", "0.05", "--quiet"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class CliObject : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteBytes(folder / "shaded.bmp", ShadedPicture());
    testing::WriteBytes(folder / "ring.bmp", RingPicture());
  }

  // The file a run with these arguments writes, as bytes; a failed run fails the test.
  std::vector<std::uint8_t> Made(const std::vector<std::string>& args, const std::string& name = "out.bmp") {
    const testing::CliResult run = RunCli(folder, With(args, {"--output", name}));
    EXPECT_EQ(run.status, 0) << run.err;
    return testing::ReadBytes(folder / name);
  }

  ScratchFolder folder;
};

TEST_F(CliObject, ABlackAndWhitePictureMakesTheSameFileBinaryOrGray) {
  for (const std::vector<std::string>& scene : {kPixels, kRectangles}) {
    SCOPED_TRACE(scene[1]);
    const std::vector<std::string> ring = With(scene, {"--input", "ring.bmp"});
    const std::vector<std::uint8_t> binary = Made(ring);
    EXPECT_EQ(Made(With(ring, {"--object", "binary"})), binary);
    EXPECT_EQ(Made(With(ring, {"--object", "gray"})), binary);
    EXPECT_EQ(Made(With(ring, {"--object", "gray", "--engine", "reference"})), binary);
    // The shaded picture's grays are points of a grey object only.
    const std::vector<std::string> shaded = With(scene, {"--input", "shaded.bmp"});
    EXPECT_NE(Made(With(shaded, {"--object", "gray"})), Made(shaded));
  }
}

TEST_F(CliObject, ASeedMakesTheSameFileOnEveryEngineAndThreadCountAndAnotherSeedAnother) {
  for (const std::vector<std::string>& scene : {kPixels, kRectangles}) {
    for (const char* object : {"binary", "gray"}) {
      SCOPED_TRACE(scene[1] + ", " + object);
      const std::vector<std::string> run = With(scene, {"--input", "shaded.bmp", "--object", object});
      const std::vector<std::uint8_t> seeded = Made(With(run, {"--random-phase", "99", "--engine", "reference"}));
      for (const char* threads : {"1", "2", "3"}) {
        EXPECT_EQ(Made(With(run, {"--random-phase", "99", "--threads", threads})), seeded) << threads << " threads";
      }
      EXPECT_NE(Made(With(run, {"--random-phase", "100"})), seeded);
      EXPECT_NE(Made(With(run, {"--random-phase", "18446744073709551615"})), seeded);
      EXPECT_NE(Made(run), seeded);  // phase 0
    }
  }
}

// A grey object's pixels are all taken or white: no dark pixel is left out to
// be warned of, as it is for the binary object of the same picture.
TEST_F(CliObject, TheDarkPixelWarningIsTheBinaryObjectsOnly) {
  const std::vector<std::string> run = With(kPixels, {"--input", "shaded.bmp"});
  const testing::CliResult binary = RunCli(folder, With(run, {"--output", "b.bmp"}));
  ASSERT_EQ(binary.status, 0) << binary.err;
  EXPECT_NE(binary.err.find("1 dark pixel that is not pure black was left out"), std::string::npos) << binary.err;
  const testing::CliResult gray = RunCli(folder, With(run, {"--output", "g.bmp", "--object", "gray", "--json"}));
  ASSERT_EQ(gray.status, 0) << gray.err;
  EXPECT_EQ(gray.err.find("left out"), std::string::npos) << gray.err;
  EXPECT_NE(gray.out.find("\"object_points\":11,"), std::string::npos) << gray.out;
}

TEST_F(CliObject, TheSetupFileCarriesTheObjectAndTheSeed) {
  const std::vector<std::string> run = With(kPixels, {"--input", "shaded.bmp"});
  for (const char* seed : {"7", "18446744073709551615"}) {
    SCOPED_TRACE(seed);
    const testing::CliResult saved =
        RunCli(folder, With(run, {"--object", "gray", "--random-phase", seed, "--save-setup", "s.toml"}));
    ASSERT_EQ(saved.status, 0) << saved.err;
    const std::string text = testing::Slurp(folder / "s.toml");
    EXPECT_NE(text.find("object = \"gray\"\n"), std::string::npos) << text;
    const std::string line = std::string(seed).size() > 18 ? "random-phase = \"" + std::string(seed) + "\"\n"
                                                           : "random-phase = " + std::string(seed) + "\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    const std::vector<std::uint8_t> direct =
        Made(With(run, {"--object", "gray", "--random-phase", seed}), "direct.bmp");
    EXPECT_EQ(Made({"--setup", "s.toml", "--quiet"}, "from-setup.bmp"), direct);
    // An option given wins over the file's.
    EXPECT_EQ(Made({"--setup", "s.toml", "--quiet", "--random-phase", "100"}, "other.bmp"),
              Made(With(run, {"--object", "gray", "--random-phase", "100"}), "other-direct.bmp"));
  }
  // Neither is written when neither is given.
  ASSERT_EQ(RunCli(folder, With(run, {"--save-setup", "plain.toml"})).status, 0);
  const std::string plain = testing::Slurp(folder / "plain.toml");
  EXPECT_EQ(plain.find("object"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("random-phase"), std::string::npos) << plain;
}

TEST_F(CliObject, APngRecordsTheObjectAndTheSeedAndABinaryOneNeither) {
  const std::vector<std::string> run = With(kPixels, {"--input", "shaded.bmp"});
  Made(With(run, {"--object", "gray", "--random-phase", "12345678901234567890"}), "weighted.png");
  const Result<HologramSetup> weighted = ReadHologramSetup(folder / "weighted.png");
  ASSERT_TRUE(weighted.ok()) << weighted.error;
  EXPECT_EQ(weighted.value.object, ObjectKind::kGray);
  EXPECT_EQ(weighted.value.randomPhaseSeed, 12345678901234567890u);
  EXPECT_TRUE(weighted.value.ignored.empty());
  Made(run, "plain.png");
  const Result<HologramSetup> plain = ReadHologramSetup(folder / "plain.png");
  ASSERT_TRUE(plain.ok()) << plain.error;
  EXPECT_FALSE(plain.value.object.has_value());
  EXPECT_FALSE(plain.value.randomPhaseSeed.has_value());
  // The reconstruction reads it back as it reads any hologram, the input's
  // points placed as a grey object's.
  const testing::CliResult image = RunCli(
      folder, {"reconstruct", "--hologram", "weighted.png", "--input", "shaded.bmp", "--output", "r.bmp", "--json"});
  ASSERT_EQ(image.status, 0) << image.err;
  EXPECT_EQ(image.err, "");
}

TEST_F(CliObject, ThePlanSaysTheObjectsKindItsAmplitudesAndTheSeed) {
  const std::vector<std::string> run = With(kPixels, {"--input", "shaded.bmp", "--json"});
  const testing::CliResult binary = RunCli(folder, With({"plan"}, run));
  ASSERT_EQ(binary.status, 0) << binary.err;
  EXPECT_NE(binary.out.find("\"points\":8,"), std::string::npos) << binary.out;
  EXPECT_NE(binary.out.find("\"kind\":\"binary\",\"amplitude_sum\":8,\"random_phase_seed\":null}"), std::string::npos)
      << binary.out;
  EXPECT_NE(binary.out.find("\"engine\":\"fast\""), std::string::npos) << binary.out;
  const testing::CliResult gray =
      RunCli(folder, With({"plan"}, With(run, {"--object", "gray", "--random-phase", "18446744073709551615"})));
  ASSERT_EQ(gray.status, 0) << gray.err;
  EXPECT_NE(gray.out.find("\"points\":11,"), std::string::npos) << gray.out;
  // 8 black, 127/255 (gray 128), 215/255 (gray 40), 136.5/255 (200, 100, 0).
  const std::string sum = gray.out.substr(gray.out.find("\"amplitude_sum\":") + 16);
  EXPECT_NEAR(std::stod(sum), 8.0 + (127.0 + 215.0 + 136.5) / 255.0, 1e-12) << gray.out;
  EXPECT_NE(gray.out.find("\"kind\":\"gray\""), std::string::npos) << gray.out;
  EXPECT_NE(gray.out.find("\"random_phase_seed\":18446744073709551615}"), std::string::npos) << gray.out;
  // The fast engine takes weighted points itself; the text says that the
  // tiers' split shown is the binary object's.
  EXPECT_NE(gray.out.find("\"engine\":\"fast\""), std::string::npos) << gray.out;
  const testing::CliResult text = RunCli(folder,
                                         {"plan", "--input", "shaded.bmp", "--object", "gray", "--random-phase", "7",
                                          "--size", "grid", "--model", "pixels"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("object kind: gray, amplitudes 1 - Y/255 summing to 9.876\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("random phase: seed 7\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("tiers: the split below is that of two levels and unit weights;"), std::string::npos)
      << text.out;
}

}  // namespace
}  // namespace tessarine
