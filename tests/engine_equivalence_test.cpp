// The fast engine promises the reference engine's file bit for bit, whatever
// the thread count and whichever vector kernel the processor offers, and the
// same progress ticks and completion text on the surface. These tests hold it
// to that on generated scenes, with every kernel, with kernels that cannot
// certify, and on the scenes where every sample has to be recomputed
// literally. The reference engine is the oracle throughout: a fault in the
// fast path shows up as a file that differs from it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/engine/fast_engine.h"
#include "synthesis/engine/separable_tier.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/picture.h"
#include "tests/bmp_fixture.h"
#include "tests/recording_surface.h"

namespace tessarine {
namespace {

using testing::RecordingSurface;
using testing::ScratchFolder;

enum class Model { kPoints, kRectangles };

const char* ModelName(Model model) { return model == Model::kPoints ? "Points" : "Rectangles"; }

// One flag of the object mask. Only value 1 inside the extents is an object
// point; scenes also set other values and flags beyond the extents, so that the
// engines have to agree on what the mask holds, not only on the optics.
struct Flag {
  std::int32_t i, j, value;
};

// Everything one run reads: the model, the set-up, the mask and the template.
struct Scene {
  std::string name;
  Model model = Model::kPoints;
  SynthesisParameters parameters;
  std::int32_t maskWidth = 0;
  std::int32_t maskHeight = 0;
  std::vector<Flag> flags;
  testing::BmpDescription templateBmp = testing::OneBitDescription(16, 16, 1);
  bool writeTemplate = true;  // false: the run is pointed at a file that is not there
  PointSourceTier tier = PointSourceTier::kAuto;  // the fast engine's, for point sources
  std::uint64_t memoryBudget = 0;  // RunOptions::memoryBudget
};
void PrintTo(const Scene& c, std::ostream* os) { *os << c.name; }

// What a run leaves behind.
struct RunRecord {
  RunSummary summary;
  std::vector<std::uint8_t> file;  // empty when nothing was saved
  RecordingSurface surface;
};

using Runner = std::function<RunSummary(const RunOptions&, const ObjectMask&, DrawingSurface&)>;

// Writes a scene's template into the folder and fills its mask once; every run
// of the scene then gets its own output file, so that no run can pass by
// reading another's.
class SceneRun {
 public:
  SceneRun(const Scene& scene, const ScratchFolder& folder) : scene_(scene), folder_(folder) {
    if (scene.writeTemplate) testing::WriteBytes(folder / "template.bmp", testing::BuildBmp(scene.templateBmp));
    mask_.maskWidth = scene.maskWidth;
    mask_.maskHeight = scene.maskHeight;
    for (const Flag& f : scene.flags) mask_.at(f.i, f.j) = f.value;
  }

  RunRecord Reference() { return Go(Engine::kReference, 1, ModelRunner()); }
  RunRecord Fast(int threads) { return Go(Engine::kFast, threads, ModelRunner()); }
  RunRecord FastWithTier(PointSourceTier tier, int threads) { return Go(Engine::kFast, threads, ModelRunner(), tier); }
  // The point-source fast engine with a chosen sine kernel.
  RunRecord FastPixelsWith(const detail::SineSumKernel& kernel, int threads) {
    return Go(Engine::kFast, threads, [&kernel](const RunOptions& o, const ObjectMask& m, DrawingSurface& s) {
      return detail::FastPixels(o, m, s, kernel);
    });
  }

 private:
  Runner ModelRunner() const {
    if (scene_.model == Model::kPoints) return &SynthesizePixels;
    return &SynthesizeRectangles;
  }

  RunRecord Go(Engine engine, int threads, const Runner& runner) { return Go(engine, threads, runner, scene_.tier); }
  RunRecord Go(Engine engine, int threads, const Runner& runner, PointSourceTier tier) {
    RunOptions options;
    options.tier = tier;
    options.parameters = scene_.parameters;
    options.templateFileName = folder_ / "template.bmp";
    options.outputFileName = folder_ / ("run-" + std::to_string(++runs_) + ".bmp");
    options.engine = engine;
    options.threads = threads;
    options.memoryBudget = scene_.memoryBudget;
    RunRecord record;
    record.summary = runner(options, mask_, record.surface);
    record.file = testing::ReadBytes(options.outputFileName);
    return record;
  }

  const Scene& scene_;
  const ScratchFolder& folder_;
  ObjectMask mask_;
  int runs_ = 0;
};

// The sample coordinate of grid step `steps`, formed by the same repeated
// additions as the grid loops, for naming a differing pixel.
double Coordinate(double min, double delta, std::int32_t steps) {
  double v = min;
  for (std::int32_t s = 0; s < steps; ++s) v = v + delta;
  return v;
}

// Where two hologram files first differ, as a pixel and its sample, so that a
// failure names the sample to look at rather than a byte offset.
std::string FirstDifference(const std::vector<std::uint8_t>& expected, const std::vector<std::uint8_t>& actual,
                            const SynthesisParameters& p) {
  std::ostringstream out;
  out.precision(17);
  Result<Picture> a = DecodeBmp(expected, "reference");
  Result<Picture> b = DecodeBmp(actual, "fast");
  if (!a.ok() || !b.ok() || a.value.width() != b.value.width() || a.value.height() != b.value.height()) {
    out << "files of " << expected.size() << " and " << actual.size() << " bytes that do not decode alike";
    return out.str();
  }
  int differing = 0;
  for (std::int32_t c = 0; c < a.value.width(); ++c) {
    for (std::int32_t r = 0; r < a.value.height(); ++r) {
      if (ColourAt(a.value, c, r) == ColourAt(b.value, c, r)) continue;
      if (differing++ == 0) {
        out << "first differing pixel: column " << c << ", row " << r << " (x = " << Coordinate(p.xMin, p.delta, c)
            << ", y = " << Coordinate(p.yMin, p.delta, r) << "), reference colour " << std::hex
            << ColourAt(a.value, c, r) << ", fast " << ColourAt(b.value, c, r) << std::dec;
      }
    }
  }
  out << "; " << differing << " pixels differ";
  return out.str();
}

std::vector<std::string> TextsOf(const RecordingSurface& surface) {
  std::vector<std::string> texts;
  for (const RecordingSurface::Text& t : surface.texts) {
    texts.push_back(std::to_string(t.x) + "," + std::to_string(t.y) + ":" + t.text);
  }
  return texts;
}

// The fast run must match the reference in its file, its counts and all it
// drew. Ticks are drawn in order whatever the thread count, so the tick
// sequence must equal the reference's, not merely hold the same ticks.
void ExpectSameRun(const RunRecord& reference, const RunRecord& fast, const SynthesisParameters& p) {
  EXPECT_EQ(fast.summary.error, reference.summary.error);
  EXPECT_EQ(fast.summary.failure, reference.summary.failure);
  EXPECT_EQ(fast.summary.saved, reference.summary.saved);
  EXPECT_EQ(fast.summary.columns, reference.summary.columns);
  EXPECT_EQ(fast.summary.rows, reference.summary.rows);
  EXPECT_EQ(fast.summary.samplesWritten, reference.summary.samplesWritten);
  EXPECT_EQ(fast.summary.ticks, reference.summary.ticks);
  EXPECT_EQ(fast.summary.objectPoints, reference.summary.objectPoints);
  EXPECT_TRUE(fast.file == reference.file) << FirstDifference(reference.file, fast.file, p);
  EXPECT_TRUE(fast.surface.pixels == reference.surface.pixels)
      << "tick pixels: fast drew " << fast.surface.pixels.size() << " distinct pixels, reference "
      << reference.surface.pixels.size();
  EXPECT_EQ(fast.surface.pixelWrites, reference.surface.pixelWrites);
  EXPECT_EQ(TextsOf(fast.surface), TextsOf(reference.surface));
  EXPECT_EQ(fast.surface.tickColumns, reference.surface.tickColumns);
}

// A fast run that silently used the reference path would make every comparison
// pass; the summary tells which engine ran.
void ExpectFastEngineRan(const RunRecord& fast, Model model) {
  const std::string expected =
      model == Model::kPoints ? std::string("fast/") + detail::BestSineSumKernel().name : std::string("fast/matrix");
  EXPECT_EQ(fast.summary.engine, expected);
}

// Black and white samples in the part of the raster the grid covers.
struct ColourCount {
  std::int64_t white = 0, black = 0, other = 0;
};
ColourCount CountGridColours(const RunRecord& run) {
  ColourCount count;
  Result<Picture> read = DecodeBmp(run.file, "hologram");
  EXPECT_TRUE(read.ok()) << read.error;
  if (!read.ok()) return count;
  const std::int64_t columns = std::min<std::int64_t>(run.summary.columns, read.value.width());
  const std::int64_t rows = std::min<std::int64_t>(run.summary.rows, read.value.height());
  for (std::int32_t c = 0; c < columns; ++c) {
    for (std::int32_t r = 0; r < rows; ++r) {
      const Colour colour = ColourAt(read.value, c, r);
      if (colour == kWhite) {
        ++count.white;
      } else if (colour == kBlack) {
        ++count.black;
      } else {
        ++count.other;
      }
    }
  }
  return count;
}

void RecordFallbacks(const std::string& key, const RunRecord& fast) {
  ::testing::Test::RecordProperty(
      key, std::to_string(fast.summary.fallbackSamples) + " of " + std::to_string(fast.summary.samplesWritten));
}

// ---------------------------------------------------------------------------
// Building scenes.

SynthesisParameters Optics(double focus, double lengthWave, double beta, double sizePixels) {
  SynthesisParameters p;
  p.focus = focus;
  p.lengthWave = lengthWave;
  p.beta = beta;
  p.sizePixels = sizePixels;
  return p;
}

// A grid of `columns` x `rows` samples: the bounds lie half a step beyond the
// last sample, so that rounding of the repeated additions cannot change the
// count.
void SetGrid(SynthesisParameters& p, double xMin, int columns, double yMin, int rows, double delta) {
  p.xMin = xMin;
  p.xMax = xMin + (columns - 0.5) * delta;
  p.yMin = yMin;
  p.yMax = yMin + (rows - 0.5) * delta;
  p.delta = delta;
}

// `count` object points spread over the extent by a fixed stride pattern, far
// enough apart that their phases at a sample are unrelated.
std::vector<Flag> SpreadPoints(int count, std::int32_t width, std::int32_t height) {
  std::vector<Flag> flags;
  for (int n = 0; n < count; ++n) flags.push_back({(n * 17 + 3) % width, (n * 29 + n / width + 5) % height, 1});
  return flags;
}

// Every cell of the width x height rectangle from (i0, j0).
std::vector<Flag> FullRectangle(std::int32_t i0, std::int32_t j0, std::int32_t width, std::int32_t height) {
  std::vector<Flag> flags;
  for (std::int32_t i = i0; i < i0 + width; ++i) {
    for (std::int32_t j = j0; j < j0 + height; ++j) flags.push_back({i, j, 1});
  }
  return flags;
}

// A full 3 x 3 block of cells: for rectangles one whole-millimetre position
// counted nine times.
void AddBlock(std::vector<Flag>& flags, std::int32_t a, std::int32_t b) {
  for (std::int32_t i = 3 * a; i < 3 * a + 3; ++i) {
    for (std::int32_t j = 3 * b; j < 3 * b + 3; ++j) flags.push_back({i, j, 1});
  }
}

Scene MakeScene(std::string name, Model model, SynthesisParameters p, std::int32_t maskWidth, std::int32_t maskHeight,
                std::vector<Flag> flags, testing::BmpDescription templateBmp) {
  Scene s;
  s.name = std::move(name);
  s.model = model;
  s.parameters = p;
  s.maskWidth = maskWidth;
  s.maskHeight = maskHeight;
  s.flags = std::move(flags);
  s.templateBmp = std::move(templateBmp);
  return s;
}

// ---------------------------------------------------------------------------
// Generated scenes. The generator maps the raw 64-bit outputs of mt19937_64
// itself rather than through the standard distributions, whose algorithms vary
// between libraries, so every build checks the very same scenes.

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : engine_(seed) {}
  double Unit() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }  // [0, 1)
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  // An integer in [lo, hi].
  int Integer(int lo, int hi) { return lo + static_cast<int>(engine_() % static_cast<std::uint64_t>(hi - lo + 1)); }
  bool Chance(double p) { return Unit() < p; }

 private:
  std::mt19937_64 engine_;
};

const char* const kMaskKinds[] = {"Sparse", "Cluster", "Few", "Block", "BlocksAndSparse", "Dense"};
const char* const kTemplateKinds[] = {"OneBit", "OneBitInverted", "Grey8", "Colour24", "Palette4"};

void AddMask(Generator& g, int kind, Scene& s) {
  std::vector<Flag>& flags = s.flags;
  switch (kind) {
    case 0: {  // sparse over the whole extent
      s.maskWidth = g.Integer(1, 40);
      s.maskHeight = g.Integer(1, 40);
      const int count = g.Integer(1, 100);
      for (int n = 0; n < count; ++n)
        flags.push_back({g.Integer(0, s.maskWidth - 1), g.Integer(0, s.maskHeight - 1), 1});
      break;
    }
    case 1: {  // one dense cluster
      s.maskWidth = g.Integer(12, 40);
      s.maskHeight = g.Integer(12, 40);
      const int w = g.Integer(3, 10), h = g.Integer(3, 10);
      const int i0 = g.Integer(0, s.maskWidth - w), j0 = g.Integer(0, s.maskHeight - h);
      for (int i = i0; i < i0 + w; ++i) {
        for (int j = j0; j < j0 + h; ++j) {
          if (g.Chance(0.85)) flags.push_back({i, j, 1});
        }
      }
      break;
    }
    case 2: {  // a few points
      s.maskWidth = g.Integer(1, 40);
      s.maskHeight = g.Integer(1, 40);
      const int count = g.Integer(1, 4);
      for (int n = 0; n < count; ++n)
        flags.push_back({g.Integer(0, s.maskWidth - 1), g.Integer(0, s.maskHeight - 1), 1});
      break;
    }
    case 3: {  // one full 3 x 3 block
      s.maskWidth = g.Integer(3, 40);
      s.maskHeight = g.Integer(3, 40);
      AddBlock(flags, g.Integer(0, s.maskWidth / 3 - 1), g.Integer(0, s.maskHeight / 3 - 1));
      break;
    }
    case 4: {  // several blocks and scattered points
      s.maskWidth = g.Integer(9, 40);
      s.maskHeight = g.Integer(9, 40);
      const int blocks = g.Integer(1, 4);
      for (int n = 0; n < blocks; ++n)
        AddBlock(flags, g.Integer(0, s.maskWidth / 3 - 1), g.Integer(0, s.maskHeight / 3 - 1));
      const int count = g.Integer(0, 30);
      for (int n = 0; n < count; ++n)
        flags.push_back({g.Integer(0, s.maskWidth - 1), g.Integer(0, s.maskHeight - 1), 1});
      break;
    }
    default: {  // a small extent almost entirely black
      s.maskWidth = g.Integer(6, 10);
      s.maskHeight = g.Integer(6, 10);
      for (int i = 0; i < s.maskWidth; ++i) {
        for (int j = 0; j < s.maskHeight; ++j) {
          if (g.Chance(0.9)) flags.push_back({i, j, 1});
        }
      }
      break;
    }
  }
  // Flags that are not object points: other values inside the extents, and
  // ones beyond them.
  const int others = g.Integer(0, 3);
  for (int n = 0; n < others; ++n) {
    const std::int32_t values[] = {0, 2, -1, 7};
    flags.push_back({g.Integer(0, s.maskWidth - 1), g.Integer(0, s.maskHeight - 1), values[g.Integer(0, 3)]});
  }
  const int beyond = g.Integer(0, 3);
  for (int n = 0; n < beyond; ++n) {
    if (g.Chance(0.5)) {
      flags.push_back({s.maskWidth + g.Integer(0, 4), g.Integer(0, 40), 1});
    } else {
      flags.push_back({g.Integer(0, 40), s.maskHeight + g.Integer(0, 4), 1});
    }
  }
}

void AddTemplate(Generator& g, int kind, Scene& s) {
  testing::BmpDescription& bmp = s.templateBmp;
  bmp = testing::BmpDescription{};
  bmp.width = g.Integer(4, 64);
  bmp.height = g.Integer(4, 64);
  const std::size_t pixels = static_cast<std::size_t>(bmp.width) * bmp.height;
  bmp.pixels.resize(pixels);
  switch (kind) {
    case 0:
    case 1:
      bmp.bitsPerPixel = 1;
      bmp.palette = kind == 0 ? std::vector<testing::Rgb>{{0, 0, 0}, {255, 255, 255}}
                              : std::vector<testing::Rgb>{{255, 255, 255}, {0, 0, 0}};
      for (std::uint32_t& v : bmp.pixels) v = static_cast<std::uint32_t>(g.Integer(0, 1));
      break;
    case 2:
      bmp.bitsPerPixel = 8;
      for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        bmp.palette.push_back({v, v, v});
      }
      for (std::uint32_t& v : bmp.pixels) v = static_cast<std::uint32_t>(g.Integer(0, 255));
      break;
    case 3:
      bmp.bitsPerPixel = 24;
      for (std::uint32_t& v : bmp.pixels) v = static_cast<std::uint32_t>(g.Integer(0, 0xFFFFFF));
      break;
    default:
      // Neither pure white nor pure black is in this palette: samples take
      // the nearest entries.
      bmp.bitsPerPixel = 4;
      for (int i = 0; i < 16; ++i) {
        bmp.palette.push_back({static_cast<std::uint8_t>(20 + 13 * i), static_cast<std::uint8_t>(230 - 11 * i),
                               static_cast<std::uint8_t>(40 + 7 * i)});
      }
      for (std::uint32_t& v : bmp.pixels) v = static_cast<std::uint32_t>(g.Integer(0, 15));
      break;
  }
}

// A sample count along one axis against the template's size: fewer, as many,
// or more, so that grids are cut to the template in some scenes and leave part
// of it as it was in others.
int AxisSamples(Generator& g, int templateSide) {
  switch (g.Integer(0, 2)) {
    case 0:
      return g.Integer(1, templateSide);
    case 1:
      return templateSide;
    default:
      return std::min(templateSide + g.Integer(1, 16), 72);
  }
}

std::vector<Scene> GeneratedScenes() {
  Generator g(0x7e55a41e2024ull);
  std::vector<Scene> scenes;
  const double deltas[] = {0.05, 0.1, 0.125, 0.2, 0.25, 0.3, 0.5, 0.7, 1.0, 1.0 / 3.0};
  for (int n = 0; n < 36; ++n) {
    Scene s;
    s.model = n % 2 == 0 ? Model::kPoints : Model::kRectangles;
    const int maskKind = (n / 2) % 6;
    const int templateKind = g.Integer(0, 4);

    SynthesisParameters& p = s.parameters;
    p.focus = g.Uniform(500.0, 5000.0);
    p.lengthWave = g.Uniform(0.0004, 0.0008);
    p.beta = g.Uniform(2.0, 4.0);
    p.sizePixels = g.Uniform(0.1, 5.0);
    if (s.model == Model::kRectangles && g.Chance(0.25)) p.sizePixels = -p.sizePixels;

    AddMask(g, maskKind, s);
    AddTemplate(g, templateKind, s);

    const double delta = g.Chance(0.6) ? deltas[g.Integer(0, 9)] : g.Uniform(0.04, 1.2);
    const int columns = AxisSamples(g, s.templateBmp.width);
    const int rows = AxisSamples(g, s.templateBmp.height);
    const double xMin = s.model == Model::kPoints ? g.Uniform(-10.0, 30.0) : g.Uniform(-5.0, 15.0);
    const double yMin = s.model == Model::kPoints ? g.Uniform(-10.0, 30.0) : g.Uniform(-5.0, 15.0);
    SetGrid(p, xMin, columns, yMin, rows, delta);
    if (g.Chance(0.3)) {
      // Bounds on the last step itself: whether it is taken depends on the
      // rounding of the additions, which both engines must follow alike.
      p.xMax = xMin + columns * delta;
      p.yMax = yMin + rows * delta;
    }

    char index[8];
    std::snprintf(index, sizeof index, "%02d", n);
    s.name = std::string("Scene") + index + "_" + ModelName(s.model) + "_" + kMaskKinds[maskKind] + "_" +
        kTemplateKinds[templateKind];
    scenes.push_back(std::move(s));
  }
  return scenes;
}

// ---------------------------------------------------------------------------
// Generated scenes, with one, three and four threads.

// The reference run of a scene, then the fast engine at each thread count: the
// same file, summary, ticks and texts every time.
void ExpectSameAtThreadCounts(const Scene& scene, const ScratchFolder& folder, std::initializer_list<int> counts) {
  SceneRun run(scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
  ASSERT_FALSE(reference.file.empty());
  EXPECT_EQ(reference.summary.engine, "reference");
  for (const int threads : counts) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const RunRecord fast = run.Fast(threads);
    ExpectFastEngineRan(fast, scene.model);
    ExpectSameRun(reference, fast, scene.parameters);
    RecordFallbacks("fallbacks_threads" + std::to_string(threads), fast);
  }
}

// A scene per test case, and a scratch folder for its files.
class SceneTest : public ::testing::TestWithParam<Scene> {
 protected:
  ScratchFolder folder;
};

class GeneratedEquivalence : public SceneTest {};

TEST_P(GeneratedEquivalence, FastEngineWritesTheReferenceFileWithAnyThreadCount) {
  ExpectSameAtThreadCounts(GetParam(), folder, {1, 3, 4});
}

INSTANTIATE_TEST_SUITE_P(Seeded, GeneratedEquivalence, ::testing::ValuesIn(GeneratedScenes()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

// ---------------------------------------------------------------------------
// Every sine kernel this processor runs.

std::vector<const detail::SineSumKernel*> Kernels() {
  const detail::SineSumKernel* kernels[8] = {};
  const std::size_t count = detail::AvailableSineSumKernels(kernels, 8);
  return {kernels, kernels + std::min<std::size_t>(count, 8)};
}

TEST(SineSumKernels, TheKernelRunsUseIsAmongThoseTested) {
  const std::vector<const detail::SineSumKernel*> kernels = Kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.front()->name, "baseline");
  EXPECT_NE(std::find(kernels.begin(), kernels.end(), &detail::BestSineSumKernel()), kernels.end());
}

// Point counts around the kernels' vector widths (4 and 8 lanes, two vectors
// a step), so that full steps, partial vectors and their masked lanes all
// carry object points.
Scene KernelScene(const char* name, int points, double sizePixels, std::int32_t extent) {
  SynthesisParameters p = Optics(2000.0, 0.00063, 3.0, sizePixels);
  SetGrid(p, -4.0, 48, -2.0, 40, 0.15);
  return MakeScene(name, Model::kPoints, p, extent, extent, SpreadPoints(points, extent, extent),
                   testing::OneBitDescription(48, 40, 0));
}

class KernelEquivalence : public ::testing::TestWithParam<Scene> {
 protected:
  ScratchFolder folder;
};

TEST_P(KernelEquivalence, EveryKernelWritesTheReferenceFileAndCertifiesAlmostEverySample) {
  const Scene& scene = GetParam();
  SceneRun run(scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
  for (const detail::SineSumKernel* kernel : Kernels()) {
    SCOPED_TRACE(kernel->name);
    const RunRecord fast = run.FastPixelsWith(*kernel, 2);
    EXPECT_EQ(fast.summary.engine, std::string("fast/") + kernel->name);
    ExpectSameRun(reference, fast, scene.parameters);
    // Each kernel claims a tight sine error; a bound too loose to certify
    // ordinary samples would leave the fast path unused.
    EXPECT_LT(fast.summary.fallbackSamples * 100, fast.summary.samplesWritten);
    RecordFallbacks(std::string("fallbacks_") + kernel->name, fast);
  }
}

INSTANTIATE_TEST_SUITE_P(VectorTails, KernelEquivalence,
                         ::testing::Values(KernelScene("OnePoint", 1, 0.5, 20), KernelScene("ThreePoints", 3, 0.5, 20),
                                           KernelScene("SevenPoints", 7, 0.4, 30),
                                           KernelScene("NinePoints", 9, 0.4, 30),
                                           KernelScene("SeventeenPoints", 17, 0.3, 40),
                                           KernelScene("ThirtyOnePoints", 31, 0.3, 40),
                                           KernelScene("HundredPoints", 100, 0.2, 40)),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

// ---------------------------------------------------------------------------
// The fallback: samples the fast path cannot certify are recomputed by the
// reference formula, and counted.

// A kernel that sums exactly as the baseline does but claims a sine error of a
// quarter, so that the bound swallows nearly every sum.
double LooseSumSines(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared,
                     double k, bool* outOfRange) {
  return detail::kBaselineSineSum.sumSines(xo, yo, n, x, y, focusSquared, k, outOfRange);
}
void LooseSines(const double* theta, double* out, std::size_t n) { detail::kBaselineSineSum.sines(theta, out, n); }
void LoosePhases(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared, double k,
                 double* out) {
  detail::kBaselineSineSum.phases(xo, yo, n, x, y, focusSquared, k, out);
}
const detail::SineSumKernel kLooseKernel = {"loose",
                                            0.25,
                                            &LooseSumSines,
                                            &LooseSines,
                                            &LoosePhases,
                                            detail::kBaselineSineSum.sumTerms,
                                            detail::kBaselineSineSum.cosines};

class Fallback : public ::testing::Test {
 protected:
  // Runs the scene with the reference engine and with the fast one on 1 and 4
  // threads, and expects the same run with every one of `samples` samples
  // recomputed; returns the reference's run.
  RunRecord ExpectEverySampleRecomputed(const Scene& scene, const SynthesisParameters& p, std::int64_t samples) {
    SceneRun run(scene, folder);
    const RunRecord reference = run.Reference();
    EXPECT_TRUE(reference.summary.ok()) << reference.summary.error;
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      const RunRecord fast = run.Fast(threads);
      ExpectSameRun(reference, fast, p);
      EXPECT_EQ(fast.summary.samplesWritten, samples);
      EXPECT_EQ(fast.summary.fallbackSamples, fast.summary.samplesWritten);
    }
    return reference;
  }

  ScratchFolder folder;
};

TEST_F(Fallback, KernelThatCannotCertifyStillWritesTheReferenceFile) {
  SynthesisParameters p = Optics(2000.0, 0.00063, 3.0, 0.2);
  SetGrid(p, -3.0, 48, -3.0, 48, 0.125);
  const Scene scene =
      MakeScene("loose", Model::kPoints, p, 40, 40, SpreadPoints(48, 40, 40), testing::OneBitDescription(48, 48, 0));
  SceneRun run(scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
  for (const int threads : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const RunRecord fast = run.FastPixelsWith(kLooseKernel, threads);
    EXPECT_EQ(fast.summary.engine, "fast/loose");
    ExpectSameRun(reference, fast, p);
    // 48 unrelated phases sum to about 5 in size; the claimed bound is about 12.
    EXPECT_GT(fast.summary.fallbackSamples * 2, fast.summary.samplesWritten);
    EXPECT_LE(fast.summary.fallbackSamples, fast.summary.samplesWritten);
    RecordFallbacks("fallbacks_threads" + std::to_string(threads), fast);
  }
  // The mix of certified and recomputed samples is still a real hologram.
  const ColourCount colours = CountGridColours(reference);
  EXPECT_GT(colours.white, 0);
  EXPECT_GT(colours.black, 0);
}

TEST_F(Fallback, PhasesBeyondTheVectorSineRangeAreAllRecomputed) {
  // k = 2 pi / 0.00063 is about 10^4 per mm, so a focus of a kilometre puts
  // every phase near 10^10, beyond the kernels' 2^30.
  SynthesisParameters p = Optics(1.0e6, 0.00063, 3.0, 0.5);
  SetGrid(p, -2.0, 32, -2.0, 32, 0.125);
  Scene scene =
      MakeScene("far", Model::kPoints, p, 20, 20, SpreadPoints(12, 20, 20), testing::OneBitDescription(32, 32, 0));
  scene.tier = PointSourceTier::kPhase;
  const RunRecord reference = ExpectEverySampleRecomputed(scene, p, 32 * 32);
  const ColourCount colours = CountGridColours(reference);
  EXPECT_GT(colours.white, 0) << "the far set-up still makes a hologram, not a blank";
  EXPECT_GT(colours.black, 0);
  // The separable product takes its sines from the C library, which reduces
  // any phase: so far from so small an object it certifies them all.
  SceneRun run(scene, folder);
  const RunRecord automatic = run.FastWithTier(PointSourceTier::kAuto, 3);
  ExpectSameRun(reference, automatic, p);
  EXPECT_EQ(automatic.summary.separableSamples, 32 * 32);
}

TEST_F(Fallback, SquaresOfSideZeroSumToZeroEverywhere) {
  // A square of side 0 has the same edge term at both its edges: every factor,
  // every term and every sum is exactly zero, which no bound can certify, and
  // a zero field is black.
  SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.0);
  SetGrid(p, -1.0, 40, -1.0, 40, 0.125);
  std::vector<Flag> flags = SpreadPoints(20, 12, 12);
  AddBlock(flags, 1, 2);
  const Scene scene = MakeScene("size0", Model::kRectangles, p, 12, 12, flags, testing::OneBitDescription(40, 40, 1));
  const RunRecord reference = ExpectEverySampleRecomputed(scene, p, 40 * 40);
  EXPECT_EQ(CountGridColours(reference).black, 40 * 40);
}

TEST_F(Fallback, MaskWithoutObjectPointsGivesBlackEverywhereInBothModels) {
  for (const Model model : {Model::kPoints, Model::kRectangles}) {
    SCOPED_TRACE(ModelName(model));
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.5);
    SetGrid(p, -1.0, 24, -1.0, 20, 0.1);
    // Flags that look like points but are not: other values inside the
    // extents, and 1s beyond them.
    const std::vector<Flag> flags = {{0, 0, 2}, {3, 4, -1}, {5, 1, 1}, {1, 6, 1}, {9, 9, 1}};
    const Scene scene = MakeScene("empty", model, p, 5, 6, flags, testing::OneBitDescription(24, 20, 1));
    SceneRun run(scene, folder);
    const RunRecord reference = run.Reference();
    ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
    EXPECT_EQ(reference.summary.objectPoints, 0);
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      const RunRecord fast = run.Fast(threads);
      ExpectSameRun(reference, fast, p);
      EXPECT_EQ(fast.summary.fallbackSamples, fast.summary.samplesWritten) << "an empty sum is zero";
    }
    if (model == Model::kPoints) {
      // 0.5 elements per mm at a step of 0.1 is no lattice, but with no point
      // there is nothing to transform: the forced FFT tier says nothing.
      const RunRecord forced = run.FastWithTier(PointSourceTier::kFft, 2);
      ExpectSameRun(reference, forced, p);
      EXPECT_TRUE(forced.summary.warnings.empty()) << forced.summary.warnings.front();
    }
    EXPECT_EQ(CountGridColours(reference).black, 24 * 20);
  }
}

const char* TierName(PointSourceTier tier) {
  switch (tier) {
    case PointSourceTier::kAuto:
      return "auto";
    case PointSourceTier::kSeparable:
      return "separable";
    case PointSourceTier::kTile:
      return "tile";
    case PointSourceTier::kFft:
      return "fft";
    default:
      return "phase";
  }
}

void ExpectTierCountsAddUp(const RunRecord& fast) {
  EXPECT_EQ(fast.summary.fftSamples + fast.summary.separableSamples + fast.summary.tileSamples +
                fast.summary.phaseSamples + fast.summary.fallbackSamples,
            fast.summary.samplesWritten);
}

struct DegenerateCase {
  std::string name;
  Model model;
  SynthesisParameters optics;
  bool allBlack;  // the optics leave no phase: every sample is black
  bool allRecomputed;  // every fast sum is zero, NaN or out of the sine's range
};
void PrintTo(const DegenerateCase& c, std::ostream* os) { *os << c.name; }

class DegenerateOptics : public ::testing::TestWithParam<DegenerateCase> {
 protected:
  ScratchFolder folder;
};

TEST_P(DegenerateOptics, FastEngineWritesTheReferenceFile) {
  const DegenerateCase& c = GetParam();
  SynthesisParameters p = c.optics;
  SetGrid(p, -1.0, 32, -1.0, 24, 0.125);
  std::vector<Flag> flags = SpreadPoints(15, 12, 12);
  AddBlock(flags, 2, 1);
  const Scene scene = MakeScene(c.name, c.model, p, 12, 12, flags, testing::OneBitDescription(32, 24, 1));
  SceneRun run(scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const RunRecord fast = run.Fast(threads);
    ExpectSameRun(reference, fast, p);
    if (c.allRecomputed) {
      EXPECT_EQ(fast.summary.fallbackSamples, fast.summary.samplesWritten);
    }
    RecordFallbacks("fallbacks_threads" + std::to_string(threads), fast);
  }
  // Each product forced where the optics leave it nothing to certify: every
  // sample goes on, and the file is the same.
  if (c.model == Model::kPoints) {
    for (const PointSourceTier tier : {PointSourceTier::kSeparable, PointSourceTier::kTile}) {
      SCOPED_TRACE(TierName(tier));
      const RunRecord forced = run.FastWithTier(tier, 3);
      ExpectSameRun(reference, forced, p);
      ExpectTierCountsAddUp(forced);
      if (c.allRecomputed) {
        EXPECT_EQ(forced.summary.fallbackSamples, forced.summary.samplesWritten);
      }
    }
  }
  if (c.allBlack) {
    EXPECT_EQ(CountGridColours(reference).black, 32 * 24);
  }
}

const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Optics, DegenerateOptics,
    ::testing::Values(
        // An infinite wave number: every phase is infinite or NaN.
        DegenerateCase{"Points_ZeroWavelength", Model::kPoints, Optics(2500, 0.0, 3.0, 0.5), true, true},
        // A zero wave number: every phase is 0, the field is real and positive.
        DegenerateCase{"Points_InfiniteWavelength", Model::kPoints, Optics(2500, kInfinity, 3.0, 0.5), true, true},
        // Positions i / 0 are infinite or NaN.
        DegenerateCase{"Points_ZeroSize", Model::kPoints, Optics(2500, 0.00066, 3.0, 0.0), true, true},
        // Point sources in the hologram plane itself: an ordinary hologram.
        DegenerateCase{"Points_ZeroFocus", Model::kPoints, Optics(0.0, 0.00066, 3.0, 0.5), false, false},
        // beta scales nothing in the point-source model.
        DegenerateCase{"Points_ZeroBeta", Model::kPoints, Optics(2500, 0.00066, 0.0, 0.5), false, false},
        DegenerateCase{"Points_NegativeSize", Model::kPoints, Optics(2500, 0.00066, 3.0, -0.5), false, false},
        DegenerateCase{"Points_NegativeWavelength", Model::kPoints, Optics(2500, -0.00066, 3.0, 0.5), false, false},
        DegenerateCase{"Rectangles_ZeroFocus", Model::kRectangles, Optics(0.0, 0.00066, 3.0, 0.5), true, false},
        DegenerateCase{"Rectangles_ZeroWavelength", Model::kRectangles, Optics(2500, 0.0, 3.0, 0.5), true, false},
        DegenerateCase{"Rectangles_ZeroBeta", Model::kRectangles, Optics(2500, 0.00066, 0.0, 0.5), true, false},
        DegenerateCase{"Rectangles_NegativeFocus", Model::kRectangles, Optics(-2500, 0.00066, 3.0, 0.5), true, false}),
    [](const auto& paramInfo) { return paramInfo.param.name; });

// Scenes built so that sums come near zero or reach it: mirrored pairs of
// point sources with the grid's centre line between them, many symmetric
// pairs, point sources in the hologram plane with samples on top of them, and
// mirrored blocks of squares.
std::vector<Scene> SymmetricScenes() {
  std::vector<Scene> scenes;
  {
    // Points at x = 0 and 20 mm, columns from 0 by 1/4 mm: column 40 lies on
    // the mirror line x = 10, and row 8 on the line y = 5 through both.
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 1.0);
    SetGrid(p, 0.0, 81, 3.0, 17, 0.25);
    scenes.push_back(MakeScene("Points_MirroredPair", Model::kPoints, p, 21, 11, {{0, 5, 1}, {20, 5, 1}},
                               testing::OneBitDescription(81, 17, 0)));
  }
  {
    // Forty points in sets of four, mirrored about both centre lines of the
    // mask, with the grid centred on the mask's centre (10 mm at 0.5 per mm).
    std::vector<Flag> flags;
    const int offsets[][2] = {{1, 2}, {3, 1}, {4, 7}, {6, 3}, {2, 9}, {8, 5}, {9, 1}, {5, 5}, {7, 8}, {10, 4}};
    for (const auto& o : offsets) {
      for (const int sx : {-1, 1}) {
        for (const int sy : {-1, 1}) flags.push_back({10 + sx * o[0], 10 + sy * o[1], 1});
      }
    }
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.5);
    SetGrid(p, 20.0 - 32 * 0.25, 65, 20.0 - 32 * 0.25, 65, 0.25);
    scenes.push_back(
        MakeScene("Points_SymmetricPairs", Model::kPoints, p, 21, 21, flags, testing::OneBitDescription(65, 65, 0)));
  }
  {
    // Without a focus the distance to a point under a sample is exactly 0, so
    // that sample's only term is exp(0) = 1: a zero sum of sines.
    SynthesisParameters p = Optics(0.0, 0.00066, 3.0, 1.0);
    SetGrid(p, 0.0, 16, 0.0, 16, 0.5);
    scenes.push_back(MakeScene("Points_SampleOnThePointWithoutFocus", Model::kPoints, p, 8, 8, {{4, 4, 1}},
                               testing::OneBitDescription(16, 16, 1)));
  }
  {
    // The same with a symmetric pair: the sample midway sees two equal phases.
    SynthesisParameters p = Optics(0.0, 0.00066, 3.0, 1.0);
    SetGrid(p, 0.0, 16, 0.0, 16, 0.5);
    scenes.push_back(MakeScene("Points_PairWithoutFocus", Model::kPoints, p, 8, 8, {{2, 4, 1}, {6, 4, 1}},
                               testing::OneBitDescription(16, 16, 1)));
  }
  {
    // Full blocks at 0 and 4 mm, the grid centred on x = 2 mm (column 32).
    std::vector<Flag> flags;
    AddBlock(flags, 0, 2);
    AddBlock(flags, 4, 2);
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.5);
    SetGrid(p, -2.0, 65, 0.0, 33, 0.125);
    scenes.push_back(MakeScene("Rectangles_MirroredBlocks", Model::kRectangles, p, 15, 9, flags,
                               testing::OneBitDescription(65, 33, 0)));
  }
  {
    // Blocks at the corners of a 4 mm square and its centre, the grid centred
    // on the square in both directions.
    std::vector<Flag> flags;
    for (const int a : {0, 4}) {
      for (const int b : {0, 4}) AddBlock(flags, a, b);
    }
    AddBlock(flags, 2, 2);
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.333);
    SetGrid(p, -2.0, 49, -2.0, 49, 0.25);
    scenes.push_back(MakeScene("Rectangles_FourfoldBlocks", Model::kRectangles, p, 15, 15, flags,
                               testing::OneBitDescription(49, 49, 0)));
  }
  {
    // Single cells mirrored about the grid's centre, one per block position.
    std::vector<Flag> flags = {{0, 0, 1}, {24, 0, 1}, {0, 24, 1}, {24, 24, 1}, {12, 12, 1}, {6, 12, 1}, {18, 12, 1}};
    SynthesisParameters p = Optics(1000.0, 0.0005, 2.5, 1.5);
    SetGrid(p, 0.0, 65, 0.0, 65, 0.125);
    scenes.push_back(MakeScene("Rectangles_MirroredCells", Model::kRectangles, p, 25, 25, flags,
                               testing::OneBitDescription(65, 65, 0)));
  }
  return scenes;
}

class SymmetricEquivalence : public SceneTest {};

TEST_P(SymmetricEquivalence, NearZeroSumsKeepTheReferenceSign) { ExpectSameAtThreadCounts(GetParam(), folder, {1, 4}); }

TEST(SymmetricEquivalenceZeroSum, SampleOnAPointWithoutFocusIsRecomputedAndBlack) {
  ScratchFolder folder;
  const std::vector<Scene> scenes = SymmetricScenes();
  const auto scene = std::find_if(scenes.begin(), scenes.end(),
                                  [](const Scene& s) { return s.name == "Points_SampleOnThePointWithoutFocus"; });
  ASSERT_NE(scene, scenes.end());
  SceneRun run(*scene, folder);
  const RunRecord fast = run.Fast(2);
  ASSERT_TRUE(fast.summary.ok()) << fast.summary.error;
  // At (4, 4) mm, column and row 8, the sum of sines is exactly 0.
  EXPECT_GE(fast.summary.fallbackSamples, 1);
  Result<Picture> read = DecodeBmp(fast.file, "hologram");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(ColourAt(read.value, 8, 8), kBlack) << "the field there is exp(0) = 1, of phase 0";
}

INSTANTIATE_TEST_SUITE_P(Adversarial, SymmetricEquivalence, ::testing::ValuesIn(SymmetricScenes()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

// Ordinary scenes with the real kernel: the fast path must carry nearly every
// sample, or the engine is merely the reference run on threads.
std::vector<Scene> OrdinaryScenes() {
  std::vector<Scene> scenes;
  {
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.3);
    SetGrid(p, -3.0, 64, -3.0, 64, 0.1);
    scenes.push_back(MakeScene("Points_Spread", Model::kPoints, p, 40, 40, SpreadPoints(60, 40, 40),
                               testing::OneBitDescription(64, 64, 0)));
  }
  {
    const std::vector<Flag> flags = FullRectangle(10, 4, 9, 9);
    SynthesisParameters p = Optics(800.0, 0.00045, 3.0, 2.0);
    SetGrid(p, 0.0, 64, -1.0, 64, 0.125);
    scenes.push_back(
        MakeScene("Points_Cluster", Model::kPoints, p, 30, 30, flags, testing::OneBitDescription(64, 64, 0)));
  }
  {
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.333);
    SetGrid(p, -1.0, 64, -1.0, 64, 0.2);
    scenes.push_back(MakeScene("Rectangles_Spread", Model::kRectangles, p, 30, 30, SpreadPoints(60, 30, 30),
                               testing::OneBitDescription(64, 64, 0)));
  }
  {
    std::vector<Flag> flags;
    AddBlock(flags, 1, 1);
    AddBlock(flags, 5, 2);
    AddBlock(flags, 3, 6);
    SynthesisParameters p = Optics(4000.0, 0.0007, 2.0, 1.2);
    SetGrid(p, -2.0, 64, -2.0, 64, 0.15);
    scenes.push_back(
        MakeScene("Rectangles_Blocks", Model::kRectangles, p, 24, 24, flags, testing::OneBitDescription(64, 64, 0)));
  }
  return scenes;
}

class OrdinaryScenesUseTheFastPath : public SceneTest {};

TEST_P(OrdinaryScenesUseTheFastPath, FewerThanOnePercentOfSamplesAreRecomputed) {
  const Scene& scene = GetParam();
  SceneRun run(scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
  const RunRecord fast = run.Fast(4);
  ExpectFastEngineRan(fast, scene.model);
  ExpectSameRun(reference, fast, scene.parameters);
  EXPECT_EQ(fast.summary.samplesWritten, 64 * 64);
  EXPECT_LT(fast.summary.fallbackSamples * 100, fast.summary.samplesWritten);
  RecordFallbacks("fallbacks", fast);
  const ColourCount colours = CountGridColours(reference);
  EXPECT_GT(colours.white, 64) << "a hologram, not a blank";
  EXPECT_GT(colours.black, 64);
}

INSTANTIATE_TEST_SUITE_P(RealKernel, OrdinaryScenesUseTheFastPath, ::testing::ValuesIn(OrdinaryScenes()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

// ---------------------------------------------------------------------------
// The tiers of the point-source engine. A tier forced where it cannot certify
// still hands the sample on, so every forced tier writes the reference file.

// Objects small beside the focus, where the separable product certifies,
// with a few that it can certify only in part.
std::vector<Scene> SmallObjectScenes() {
  std::vector<Scene> scenes;
  {
    const std::vector<Flag> flags = FullRectangle(0, 0, 20, 20);
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 10.0);
    SetGrid(p, -0.4, 48, -0.4, 48, 0.05);
    scenes.push_back(
        MakeScene("Points_SmallSquare", Model::kPoints, p, 20, 20, flags, testing::OneBitDescription(48, 48, 0)));
  }
  {
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 8.0);
    SetGrid(p, -1.0, 56, -1.0, 40, 0.1);
    scenes.push_back(MakeScene("Points_SmallSparse", Model::kPoints, p, 40, 40, SpreadPoints(30, 40, 40),
                               testing::OneBitDescription(56, 40, 0)));
  }
  {
    // One object column: the product has a single term per sample.
    std::vector<Flag> flags;
    for (int j = 0; j < 40; j += 3) flags.push_back({7, j, 1});
    SynthesisParameters p = Optics(3000.0, 0.0005, 3.0, 12.0);
    SetGrid(p, -0.5, 40, -0.5, 40, 0.1);
    scenes.push_back(
        MakeScene("Points_OneColumn", Model::kPoints, p, 10, 40, flags, testing::OneBitDescription(40, 40, 0)));
  }
  {
    // One object row: as many columns as points.
    std::vector<Flag> flags;
    for (int i = 0; i < 40; i += 2) flags.push_back({i, 5, 1});
    SynthesisParameters p = Optics(3000.0, 0.0005, 3.0, 12.0);
    SetGrid(p, -0.5, 40, -0.5, 40, 0.1);
    scenes.push_back(
        MakeScene("Points_OneRow", Model::kPoints, p, 40, 10, flags, testing::OneBitDescription(40, 40, 0)));
  }
  {
    // A focus and a wavelength below zero: the distances, and so the bound,
    // take their magnitudes.
    std::vector<Flag> flags = SpreadPoints(25, 20, 20);
    SynthesisParameters p = Optics(-2500.0, -0.00066, 3.0, 10.0);
    SetGrid(p, -0.5, 40, -0.5, 40, 0.05);
    scenes.push_back(MakeScene("Points_NegativeFocusAndWavelength", Model::kPoints, p, 20, 20, flags,
                               testing::OneBitDescription(40, 40, 0)));
  }
  {
    // Nearer and larger: the product certifies near the object only.
    const std::vector<Flag> flags = FullRectangle(0, 0, 12, 12);
    SynthesisParameters p = Optics(400.0, 0.00066, 3.0, 1.0);
    SetGrid(p, -10.0, 48, -10.0, 48, 0.75);
    scenes.push_back(
        MakeScene("Points_NearAndLarger", Model::kPoints, p, 12, 12, flags, testing::OneBitDescription(48, 48, 0)));
  }
  return scenes;
}

// Object points on the grid's own lattice, one pitch a whole number m of
// sampling steps, where the FFT tier runs: the example's optics (m = 10),
// a dense random mask (m = 5), one step a pitch from a grid that starts off
// the points' lattice (m = 1), a pitch of 1 / 3 as written in doubles
// (m = 60), near the focus (m = 2); and pitches of 5 / 2 and 4 / 3 steps.
std::vector<Scene> FftScenes() {
  std::vector<Scene> scenes;
  {
    std::vector<Flag> flags = FullRectangle(2, 2, 3, 20);
    const std::vector<Flag> bar = FullRectangle(5, 2, 12, 3), middle = FullRectangle(5, 10, 8, 3);
    flags.insert(flags.end(), bar.begin(), bar.end());
    flags.insert(flags.end(), middle.begin(), middle.end());
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 4.0);
    SetGrid(p, -1.6, 128, -1.2, 96, 0.025);
    scenes.push_back(
        MakeScene("Points_FftLetter", Model::kPoints, p, 24, 24, flags, testing::OneBitDescription(128, 96, 0)));
  }
  {
    Generator g(20270103);
    std::vector<Flag> flags;
    for (std::int32_t i = 0; i < 40; ++i) {
      for (std::int32_t j = 0; j < 40; ++j) {
        if (g.Chance(0.4)) flags.push_back({i, j, 1});
      }
    }
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 20.0);
    SetGrid(p, -0.4, 96, -0.3, 80, 0.01);
    // A template smaller than the grid: the raster cuts the last columns and rows.
    scenes.push_back(
        MakeScene("Points_FftDenseRandom", Model::kPoints, p, 40, 40, flags, testing::OneBitDescription(90, 77, 0)));
  }
  {
    std::vector<Flag> flags = FullRectangle(3, 2, 10, 8);
    const std::vector<Flag> spread = SpreadPoints(30, 30, 20);
    flags.insert(flags.end(), spread.begin(), spread.end());
    SynthesisParameters p = Optics(1200.0, 0.0005, 3.0, 10.0);
    SetGrid(p, -2.05, 64, 0.0375, 48, 0.1);
    scenes.push_back(
        MakeScene("Points_FftOneStep", Model::kPoints, p, 30, 20, flags, testing::OneBitDescription(64, 48, 0)));
  }
  {
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 1.0 / 3.0);
    SetGrid(p, -6.0, 64, -6.0, 64, 0.05);
    scenes.push_back(MakeScene("Points_FftSixtySteps", Model::kPoints, p, 10, 10, SpreadPoints(40, 10, 10),
                               testing::OneBitDescription(64, 64, 0)));
  }
  {
    SynthesisParameters p = Optics(300.0, 0.00066, 3.0, 8.0);
    SetGrid(p, -1.0, 64, -1.0, 64, 0.0625);
    scenes.push_back(MakeScene("Points_FftNearFocus", Model::kPoints, p, 20, 20, FullRectangle(0, 0, 20, 20),
                               testing::OneBitDescription(64, 64, 0)));
  }
  // Pitches of a fraction of a step, each class of points (i mod b, j mod b)
  // on a lattice of its own: 2.5 steps (b = 2) on a dense random mask, and
  // 4 / 3 of a step (b = 3) nearer the focus, from a grid that starts off
  // every class's lattice.
  for (const auto& [name, focus, sizePixels, side, xMin] :
       {std::tuple{"Points_FftTwoAndAHalfSteps", 2500.0, 40.0, 40, -0.4},
        std::tuple{"Points_FftFourThirdsSteps", 300.0, 75.0, 30, -0.2037}}) {
    Generator g(20270104);
    std::vector<Flag> flags;
    for (std::int32_t i = 0; i < side; ++i) {
      for (std::int32_t j = 0; j < side; ++j) {
        if (g.Chance(0.4)) flags.push_back({i, j, 1});
      }
    }
    SynthesisParameters p = Optics(focus, 0.00066, 3.0, sizePixels);
    SetGrid(p, xMin, 96, -0.3, 80, 0.01);
    scenes.push_back(MakeScene(name, Model::kPoints, p, side, side, flags, testing::OneBitDescription(96, 80, 0)));
  }
  return scenes;
}

std::vector<Scene> TierScenes() {
  std::vector<Scene> scenes = SmallObjectScenes();
  for (Scene& scene : FftScenes()) scenes.push_back(std::move(scene));
  {
    // Enough tiles for four workers to take whole tiles (7 x 3, at least four
    // a worker), with a template smaller than the grid so that the last tiles
    // of both edges are cut short.
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.3);
    SetGrid(p, -3.0, 400, -3.0, 200, 0.1);
    scenes.push_back(MakeScene("Points_ManyTiles", Model::kPoints, p, 40, 40, SpreadPoints(40, 40, 40),
                               testing::OneBitDescription(390, 190, 0)));
  }
  for (std::vector<Scene> more : {GeneratedScenes(), SymmetricScenes(), OrdinaryScenes()}) {
    for (Scene& scene : more) {
      if (scene.model == Model::kPoints) scenes.push_back(std::move(scene));
    }
  }
  return scenes;
}

// Restores the tier's test hooks however a test ends.
class TierHooks {
 public:
  TierHooks() : saved_(detail::TierTesting()) {}
  ~TierHooks() { detail::TierTesting() = saved_; }
  detail::TierTestHooks& operator*() { return detail::TierTesting(); }

 private:
  detail::TierTestHooks saved_;
};

class TierEquivalence : public SceneTest {};

TEST_P(TierEquivalence, EveryForcedTierWritesTheReferenceFile) {
  const Scene& scene = GetParam();
  SceneRun run(scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
  const bool onTheLattice = scene.name.rfind("Points_Fft", 0) == 0;
  for (const PointSourceTier tier : {PointSourceTier::kSeparable, PointSourceTier::kTile, PointSourceTier::kPhase,
                                     PointSourceTier::kFft, PointSourceTier::kAuto}) {
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(::testing::Message() << TierName(tier) << ", " << threads << " threads");
      const RunRecord fast = run.FastWithTier(tier, threads);
      ExpectSameRun(reference, fast, scene.parameters);
      ExpectTierCountsAddUp(fast);
      if (tier != PointSourceTier::kFft) {
        EXPECT_EQ(fast.summary.fftSamples, 0) << "a small scene: auto leaves the transforms off";
      }
      if (tier == PointSourceTier::kPhase || tier == PointSourceTier::kFft) {
        EXPECT_EQ(fast.summary.separableSamples + fast.summary.tileSamples, 0);
      }
      if (tier == PointSourceTier::kFft && onTheLattice) {
        EXPECT_GT(fast.summary.fftSamples * 100, fast.summary.samplesWritten * 99);
        EXPECT_TRUE(fast.summary.warnings.empty());
      }
      if (tier == PointSourceTier::kSeparable) {
        EXPECT_EQ(fast.summary.tileSamples, 0);
      }
      if (tier == PointSourceTier::kTile) {
        EXPECT_EQ(fast.summary.separableSamples, 0);
      }
      ::testing::Test::RecordProperty(std::string(TierName(tier)) + "_threads" + std::to_string(threads),
                                      std::to_string(fast.summary.fftSamples) + " fft, " +
                                          std::to_string(fast.summary.separableSamples) + " separable, " +
                                          std::to_string(fast.summary.tileSamples) + " tile, " +
                                          std::to_string(fast.summary.phaseSamples) + " phase, " +
                                          std::to_string(fast.summary.fallbackSamples) + " reference");
    }
  }
}

TEST_P(TierEquivalence, TheTileProductAtRankTwoWritesTheReferenceFile) {
  const Scene& scene = GetParam();
  SceneRun run(scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
  TierHooks hooks;
  (*hooks).tileRank = 2;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const RunRecord fast = run.FastWithTier(PointSourceTier::kTile, threads);
    ExpectSameRun(reference, fast, scene.parameters);
    ExpectTierCountsAddUp(fast);
    ::testing::Test::RecordProperty(
        "rank2_threads" + std::to_string(threads),
        std::to_string(fast.summary.tileSamples) + " tile of " + std::to_string(fast.summary.samplesWritten));
  }
}

INSTANTIATE_TEST_SUITE_P(PointScenes, TierEquivalence, ::testing::ValuesIn(TierScenes()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(TierChoice, RankTwoCertifiesWhereRankOneCannot) {
  // Near the object, at a focus of 400 mm, the mixed term of the phase is
  // large across a tile: with it taken at the centre, more samples certify.
  ScratchFolder folder;
  const std::vector<Flag> flags = FullRectangle(0, 0, 12, 12);
  SynthesisParameters p = Optics(400.0, 0.00066, 3.0, 1.0);
  SetGrid(p, -2.0, 48, -2.0, 48, 0.1);
  const Scene scene = MakeScene("near", Model::kPoints, p, 12, 12, flags, testing::OneBitDescription(48, 48, 0));
  SceneRun run(scene, folder);
  TierHooks hooks;
  (*hooks).tileRank = 1;
  const RunRecord one = run.FastWithTier(PointSourceTier::kTile, 2);
  (*hooks).tileRank = 2;
  const RunRecord two = run.FastWithTier(PointSourceTier::kTile, 2);
  (*hooks).tileRank = 0;
  const RunRecord chosen = run.FastWithTier(PointSourceTier::kAuto, 2);
  EXPECT_TRUE(one.file == two.file && two.file == chosen.file);
  // Rank 2 leaves fewer than half of the samples rank 1 leaves uncertain.
  const std::int64_t samples = one.summary.samplesWritten;
  EXPECT_LT(2 * (samples - two.summary.tileSamples), samples - one.summary.tileSamples);
  EXPECT_GE(chosen.summary.tileSamples, one.summary.tileSamples);
  ::testing::Test::RecordProperty("tile_samples",
                                  std::to_string(one.summary.tileSamples) + " at rank 1, " +
                                      std::to_string(two.summary.tileSamples) + " at rank 2, " +
                                      std::to_string(chosen.summary.tileSamples) + " chosen, of " +
                                      std::to_string(one.summary.samplesWritten));
}

TEST(TierChoice, SmallObjectsTakeTheSeparableProductAndLargeOnesTheTiles) {
  ScratchFolder folder;
  const struct {
    Scene scene;
    double leastSeparableShare;  // of the samples, under auto
  } cases[] = {
      {SmallObjectScenes()[0], 0.99},
      {SmallObjectScenes()[1], 0.99},
      {SmallObjectScenes()[2], 0.99},
      {OrdinaryScenes()[0], 0.0},  // 60 points over 133 mm at a focus of 2500: not separable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scene.name);
    SceneRun run(c.scene, folder);
    const RunRecord fast = run.FastWithTier(PointSourceTier::kAuto, 2);
    ASSERT_TRUE(fast.summary.ok()) << fast.summary.error;
    const double share =
        static_cast<double>(fast.summary.separableSamples) / static_cast<double>(fast.summary.samplesWritten);
    if (c.leastSeparableShare > 0.0) {
      EXPECT_GE(share, c.leastSeparableShare);
    } else {
      EXPECT_EQ(fast.summary.separableSamples, 0) << "the predicted bound should keep the product off";
      EXPECT_GT(fast.summary.tileSamples * 10, fast.summary.samplesWritten * 9) << "the tiles take it instead";
    }
  }
}

TEST(TierChoice, DenseObjectsOnTheLatticeTakeTheFftTierWithinItsMemory) {
  // 20,000 points a step apart over a grid of 256 x 256: one transform of
  // 512 x 512 points against 1.3e9 terms of the other tiers.
  ScratchFolder folder;
  Generator g(7);
  std::vector<Flag> flags;
  for (std::int32_t i = 0; i < 200; ++i) {
    for (std::int32_t j = 0; j < 200; ++j) {
      if (g.Chance(0.5)) flags.push_back({i, j, 1});
    }
  }
  SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 10.0);
  SetGrid(p, -12.8, 256, -12.8, 256, 0.1);
  Scene scene = MakeScene("dense", Model::kPoints, p, 200, 200, flags, testing::OneBitDescription(256, 256, 0));
  SceneRun run(scene, folder);
  const RunRecord tiles = run.FastWithTier(PointSourceTier::kTile, 3);
  ASSERT_TRUE(tiles.summary.ok()) << tiles.summary.error;
  const RunRecord chosen = run.FastWithTier(PointSourceTier::kAuto, 3);
  EXPECT_EQ(chosen.file, tiles.file);
  EXPECT_GT(chosen.summary.fftSamples * 100, chosen.summary.samplesWritten * 99);
  EXPECT_TRUE(chosen.summary.warnings.empty());

  // A budget below its 6 MiB (the kernel's transform, the rows, the samples' decisions, the scratch): the tier is
  // skipped, said so, and the others
  // write the same file.
  scene.memoryBudget = std::uint64_t{4} << 20;
  SceneRun small(scene, folder);
  for (const PointSourceTier tier : {PointSourceTier::kAuto, PointSourceTier::kFft}) {
    SCOPED_TRACE(TierName(tier));
    const RunRecord skipped = small.FastWithTier(tier, 3);
    EXPECT_EQ(skipped.file, tiles.file);
    EXPECT_EQ(skipped.summary.fftSamples, 0);
    ExpectTierCountsAddUp(skipped);
    ASSERT_EQ(skipped.summary.warnings.size(), 1u);
    EXPECT_NE(skipped.summary.warnings[0].find("the FFT tier was skipped: its transforms of 512 x 512 points need 6 "
                                               "MiB, more than the memory budget of 4 MiB (as asked)"),
              std::string::npos)
        << skipped.summary.warnings[0];
  }
  EXPECT_GT(small.FastWithTier(PointSourceTier::kAuto, 3).summary.tileSamples, 0) << "auto goes on as without it";
}

TEST(TierChoice, ASmallDenseObjectOnTheLatticeKeepsTheSeparableProduct) {
  // 40,000 points in a 10 mm square at the focus of 2500 mm: the separable
  // product costs per object column (200 of them), four times less than the
  // transforms would, though the points are on the lattice (m = 5).
  ScratchFolder folder;
  SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 20.0);
  SetGrid(p, 0.0, 1000, 0.0, 1000, 0.01);
  const Scene scene = MakeScene("square", Model::kPoints, p, 200, 200, FullRectangle(0, 0, 200, 200),
                                testing::OneBitDescription(1000, 1000, 0));
  SceneRun run(scene, folder);
  const RunRecord chosen = run.FastWithTier(PointSourceTier::kAuto, 3);
  ASSERT_TRUE(chosen.summary.ok()) << chosen.summary.error;
  EXPECT_EQ(chosen.summary.fftSamples, 0);
  EXPECT_GT(chosen.summary.separableSamples * 100, chosen.summary.samplesWritten * 99);
  const RunRecord forced = run.FastWithTier(PointSourceTier::kFft, 3);
  EXPECT_GT(forced.summary.fftSamples * 100, forced.summary.samplesWritten * 99);
  EXPECT_EQ(forced.file, chosen.file);
}

// Each product made wrong on purpose, and its bound made larger, through the
// test hooks, on a scene where it certifies nearly every sample.
struct TierFault {
  const char* name;
  Scene scene;
  PointSourceTier tier;
  double detail::TierTestHooks::*phaseError;
  double detail::TierTestHooks::*boundScale;
  double largerBound;
  std::int64_t RunSummary::*certified;
};

TEST(TierFaults, AWrongTierIsCaughtAndAnInflatedBoundOnlyFallsBackMore) {
  const TierFault faults[] = {
      {"separable", SmallObjectScenes()[0], PointSourceTier::kSeparable, &detail::TierTestHooks::separablePhaseError,
       &detail::TierTestHooks::separableBoundScale, 1e5, &RunSummary::separableSamples},
      // 60 points over 133 mm: the tile product's kind of scene.
      {"tile", OrdinaryScenes()[0], PointSourceTier::kTile, &detail::TierTestHooks::tilePhaseError,
       &detail::TierTestHooks::tileBoundScale, 30.0, &RunSummary::tileSamples},
      // 640 points on the lattice: the bound is ~N 1.3e-8, the sums ~ sqrt(N).
      {"fft", FftScenes()[1], PointSourceTier::kFft, &detail::TierTestHooks::fftPhaseError,
       &detail::TierTestHooks::fftBoundScale, 1e6, &RunSummary::fftSamples},
  };
  for (const TierFault& f : faults) {
    SCOPED_TRACE(f.name);
    ScratchFolder folder;
    SceneRun run(f.scene, folder);
    const RunRecord reference = run.Reference();
    ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
    const RunRecord honest = run.FastWithTier(f.tier, 2);
    ExpectSameRun(reference, honest, f.scene.parameters);
    EXPECT_GT(honest.summary.*f.certified * 10, honest.summary.samplesWritten * 9);
    TierHooks hooks;
    {
      // Factors a third of a radian off, far beyond the bound: the signs it
      // "certifies" are wrong, and the comparison with the reference shows it.
      (*hooks).*f.phaseError = 0.3;
      const RunRecord broken = run.FastWithTier(f.tier, 2);
      EXPECT_GT(broken.summary.*f.certified, 0);
      EXPECT_FALSE(broken.file == reference.file) << "a tier wrong beyond its bound must change the file";
      (*hooks).*f.phaseError = 0.0;
    }
    {
      // A bound far too large certifies less, never wrongly.
      (*hooks).*f.boundScale = f.largerBound;
      const RunRecord cautious = run.FastWithTier(f.tier, 2);
      ExpectSameRun(reference, cautious, f.scene.parameters);
      ExpectTierCountsAddUp(cautious);
      EXPECT_LT(cautious.summary.*f.certified, honest.summary.*f.certified);
      EXPECT_GT(cautious.summary.phaseSamples, honest.summary.phaseSamples);
    }
  }
}

// ---------------------------------------------------------------------------
// Thread counts: more threads than columns, and "one per core".

struct ThreadCase {
  std::string name;
  Model model;
  int columns;
  int threads;
};
void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class ThreadCounts : public ::testing::TestWithParam<ThreadCase> {
 protected:
  ScratchFolder folder;
};

TEST_P(ThreadCounts, AnyThreadCountWritesTheReferenceFile) {
  const ThreadCase& c = GetParam();
  SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, c.model == Model::kPoints ? 0.4 : 0.5);
  SetGrid(p, 1.0, c.columns, -1.0, 40, 0.3);
  std::vector<Flag> flags = SpreadPoints(30, 15, 15);
  AddBlock(flags, 2, 3);
  const Scene scene = MakeScene(c.name, c.model, p, 15, 15, flags, testing::OneBitDescription(16, 48, 1));
  SceneRun run(scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_TRUE(reference.summary.ok()) << reference.summary.error;
  ASSERT_EQ(reference.summary.columns, c.columns);
  const RunRecord fast = run.Fast(c.threads);
  ExpectFastEngineRan(fast, c.model);
  ExpectSameRun(reference, fast, p);
  EXPECT_GE(fast.summary.threads, 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadCounts,
                         ::testing::Values(ThreadCase{"Points_64ThreadsOn5Columns", Model::kPoints, 5, 64},
                                           ThreadCase{"Points_AllCoresOn5Columns", Model::kPoints, 5, 0},
                                           ThreadCase{"Points_NegativeMeansAllCores", Model::kPoints, 5, -3},
                                           ThreadCase{"Points_6ThreadsOn5Columns", Model::kPoints, 5, 6},
                                           ThreadCase{"Points_64ThreadsOn1Column", Model::kPoints, 1, 64},
                                           ThreadCase{"Points_AllCoresOn16Columns", Model::kPoints, 16, 0},
                                           ThreadCase{"Rectangles_64ThreadsOn5Columns", Model::kRectangles, 5, 64},
                                           ThreadCase{"Rectangles_AllCoresOn5Columns", Model::kRectangles, 5, 0},
                                           ThreadCase{"Rectangles_64ThreadsOn1Column", Model::kRectangles, 1, 64},
                                           ThreadCase{"Rectangles_AllCoresOn16Columns", Model::kRectangles, 16, 0}),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

// ---------------------------------------------------------------------------
// The frame around the samples: empty grids, progress ticks at every sample,
// grids beyond the template, and refused runs must come out alike too.

struct FrameCase {
  std::string name;
  Scene scene;
  RunFailure failure;
  std::int64_t ticks;  // what the reference draws, to show that the case is the one it claims
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// A grid of subnormal steps: (xMax - xMin) * 0.01 underflows to 0, so the
// progress threshold is 0 and every sample draws a tick.
SynthesisParameters SubnormalGrid(int columns, int rows) {
  const double step = std::numeric_limits<double>::denorm_min();
  SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.5);
  p.xMin = 0.0;
  p.xMax = columns * step;
  p.yMin = 0.0;
  p.yMax = rows * step;
  p.delta = step;
  return p;
}

std::vector<FrameCase> FrameCases() {
  std::vector<FrameCase> cases;
  const std::vector<Flag> flags = {{1, 1, 1}, {4, 2, 1}, {7, 7, 1}, {3, 3, 1}};
  for (const Model model : {Model::kPoints, Model::kRectangles}) {
    const std::string prefix = std::string(ModelName(model)) + "_";
    auto add = [&](const std::string& name, const SynthesisParameters& p, testing::BmpDescription bmp,
                   RunFailure failure, std::int64_t ticks, bool writeTemplate = true) {
      Scene s = MakeScene(prefix + name, model, p, 9, 9, flags, std::move(bmp));
      s.writeTemplate = writeTemplate;
      cases.push_back({prefix + name, std::move(s), failure, ticks});
    };
    SynthesisParameters p = Optics(2500.0, 0.00066, 3.0, 0.5);
    SetGrid(p, 2.0, 10, 0.0, 10, 0.1);
    p.xMax = 1.0;
    add("NoColumns", p, testing::OneBitDescription(12, 12, 1), RunFailure::kNone, 0);
    SetGrid(p, 0.0, 6, 1.0, 4, 0.25);
    p.yMax = 1.0;
    add("NoRows", p, testing::OneBitDescription(12, 12, 1), RunFailure::kNone, 0);
    add("TickAtEverySample", SubnormalGrid(3, 5), testing::OneBitDescription(8, 8, 1), RunFailure::kNone, 15);
    add("TickAtEverySampleBeyondTheTemplate", SubnormalGrid(3, 5), testing::OneBitDescription(2, 2, 1),
        RunFailure::kNone, 15);
    // 250 columns of 0.01 mm over 2.495 mm: the threshold is 2.495, so every
    // third column ticks, most of them beyond the template's 20 columns.
    SetGrid(p, -1.0, 250, -1.0, 30, 0.01);
    add("WiderAndTallerThanTheTemplate", p, testing::OneBitDescription(20, 12, 0), RunFailure::kNone, 83);
    // At 2^40 mm a step of 0.3 rounds to a multiple of 2^-12 at every addition,
    // so the coordinates drift millimetres away from xMin + c delta within a
    // few dozen steps: a frame that forms them any other way than by the loops'
    // additions puts its samples elsewhere. The threshold 0.395 ticks every column.
    SetGrid(p, 0x1p40, 40, 0x1p40 + 0.5, 40, 0.3);
    add("FarFromTheOrigin", p, testing::OneBitDescription(40, 40, 1), RunFailure::kNone, 40);
    SetGrid(p, 0.0, 4, 0.0, 4, 0.1);
    p.delta = 0.0;
    add("RefusedGrid", p, testing::OneBitDescription(12, 12, 1), RunFailure::kGrid, 0);
    SetGrid(p, 0.0, 4, 0.0, 4, 0.1);
    add("MissingTemplate", p, testing::OneBitDescription(12, 12, 1), RunFailure::kTemplate, 0, false);
  }
  return cases;
}

class FrameEquivalence : public ::testing::TestWithParam<FrameCase> {
 protected:
  ScratchFolder folder;
};

TEST_P(FrameEquivalence, FastEngineRunsTheSameFrame) {
  const FrameCase& c = GetParam();
  SceneRun run(c.scene, folder);
  const RunRecord reference = run.Reference();
  ASSERT_EQ(reference.summary.failure, c.failure) << reference.summary.error;
  EXPECT_EQ(reference.summary.ticks, c.ticks);
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    const RunRecord fast = run.Fast(threads);
    ExpectSameRun(reference, fast, c.scene.parameters);
    if (c.failure != RunFailure::kNone) {
      EXPECT_TRUE(fast.file.empty()) << "a refused run writes nothing";
      EXPECT_EQ(fast.surface.pixelWrites, 0u);
      EXPECT_TRUE(fast.surface.texts.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameEquivalence, ::testing::ValuesIn(FrameCases()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

}  // namespace
}  // namespace tessarine
