#include "synthesis/reconstruct/reconstruction.h"

#include <fftw3.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <thread>
#include <utility>

#include "synthesis/phase_level.h"
#include "synthesis/usable_cpus.h"

namespace tessarine {

// The single-transform Fresnel method, and what it costs in accuracy.
//
// The output lattice is X_m = (m - h) p for m = 0 .. M - 1, h = floor(M / 2),
// so that X_h = 0 is the axis and the window runs from -h p to (M - 1 - h) p,
// M p = lengthWave |z| / delta wide; Y_n likewise. With the uniform lattice
// x~_c = x0 + c delta, x0 = xMin, of which the grid's x_c is the rounded form,
//
//   (X - x_c)^2 = X^2 - 2 X x~_c + x_c^2 - 2 X (x_c - x~_c)
//   X_m x~_c    = X_m x0 + (m - h) c p delta,
//
// and p = lengthWave |z| / (M delta) makes k p delta / z = 2 pi s / M, s the
// sign of z. Dropping the last term of the square (below):
//
//   U(X_m, Y_n) = Q(X_m, x0) Q(Y_n, y0) sum_{c,r} g(c, r) exp(-2 pi i s ((m - h) c + (n - h) r) / M)
//   g(c, r)     = t(c, r) exp(i k (x_c^2 + y_r^2) / (2 z))
//   Q(X, x0)    = exp(i k (X^2 - 2 X x0) / (2 z))
//
// The sum is the M x M DFT of g zero-padded from the plate's C x R samples
// (M >= C, R, or terms would fold onto each other), with the exponent's sign
// -s: FFTW_FORWARD for z > 0, FFTW_BACKWARD for z < 0, the field in front of
// the plate, where the twin focuses. Its output index is (m - h) mod M, and
// reading it so centres the window with no factor (-1)^c on the input. Q has
// modulus 1, so |U|^2 is the DFT's alone; Q carries the window's offset: with
// x0 = 0 it is the usual exp(i k X^2 / 2z), and the grid's start xMin adds the
// tilt exp(-i k X xMin / z), which the complex field needs.
//
// Rounding of the grid. g takes the grid's own x_c, so the one term dropped is
// -2 X (x_c - x~_c): a phase of k X e_c / z, e_c = x_c - x~_c, which, as
// |X| <= h p <= lengthWave |z| / (2 delta), is at most pi |e_c| / delta,
// whatever z. x_c comes from c additions, each off by at most u |x_k| (round
// to nearest, u = 2^-53), so |e_c| <= u (|x_1| + ... + |x_c|). The bound over
// both axes is latticePhaseError (to first order in u); every term of U turns
// by at most that angle, so the lattice sum is within latticePhaseError times
// sum |t| of the grid's. For the README's example grid (|x| <= 6.4 mm, 512
// steps of 0.025 mm) it is below 1e-10 rad.

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Above this the lattice phase bound is worth a warning: a hundredth of a
// radian is where a preview could begin to show it.
constexpr double kLatticeWarningRadians = 0.01;

bool IsWhite(Colour colour) {
  const int red = RedOf(colour), green = GreenOf(colour), blue = BlueOf(colour);
  const int toBlack = red * red + green * green + blue * blue;
  const int toWhite = (255 - red) * (255 - red) + (255 - green) * (255 - green) + (255 - blue) * (255 - blue);
  // toWhite - toBlack = 3 255^2 - 510 (red + green + blue) is never 0: no ties.
  return toWhite < toBlack;
}

// Calls put(c, r, t) for every sample of the plate, t = +1 (white) or -1
// (black), row by row as the picture holds them; returns the sum of t.
template <typename Put>
std::int64_t ReadPlate(const Picture& hologram, std::int64_t columns, std::int64_t rows, const Put& put) {
  std::int64_t sum = 0;
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < columns; ++c) {
      const int t = IsWhite(ColourAt(hologram, static_cast<std::int32_t>(c), static_cast<std::int32_t>(r))) ? 1 : -1;
      put(c, r, t);
      sum += t;
    }
  }
  return sum;
}

// The transmission of every gray for a plate of phase levels: level m's gray
// holds exp(i 2 pi m / N); a gray that is no level's is marked, and refused
// before the transform.
struct LevelTable {
  std::array<std::complex<double>, 256> transmission{};
  std::array<int, 256> level{};  // -1: no level's
};

Result<std::optional<LevelTable>> LevelTableOf(const ReconstructionOptions& options) {
  if (!options.levels) return std::optional<LevelTable>();
  const PlateLevels& plate = *options.levels;
  if (plate.levels < kMinLevels || plate.levels > kMaxLevels) {
    return Failure(std::to_string(plate.levels) + " phase levels: a plate has " + std::to_string(kMinLevels) + " to " +
                   std::to_string(kMaxLevels));
  }
  if (!plate.grays.empty() && plate.grays.size() != static_cast<std::size_t>(plate.levels)) {
    return Failure("the gray map holds " + std::to_string(plate.grays.size()) + " grays for " +
                   std::to_string(plate.levels) + " levels: it needs one per level");
  }
  if (!GrayLevels(plate.levels, plate.grays)) return std::optional<LevelTable>();
  LevelTable table;
  table.level.fill(-1);
  for (int m = 0; m < plate.levels; ++m) {
    const std::uint8_t gray =
        plate.grays.empty() ? DefaultLevelGray(m, plate.levels) : plate.grays[static_cast<std::size_t>(m)];
    if (table.level[gray] >= 0) {
      return Failure("gray " + std::to_string(gray) + " is levels " + std::to_string(table.level[gray]) + " and " +
                     std::to_string(m) + " of the gray map: a plate cannot tell them apart");
    }
    table.level[gray] = m;
    // The true pi: a physical preview, as the wave number.
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(m) / static_cast<double>(plate.levels);
    table.transmission[gray] = std::complex<double>(std::cos(angle), std::sin(angle));
  }
  return std::optional<LevelTable>(table);
}

// Every plate pixel is a level's gray, or the first that is not is refused,
// naming it: a gray the run never wrote would be read as some phase it is not.
Result<> CheckLevelPlate(const Picture& hologram, std::int64_t columns, std::int64_t rows, const LevelTable& table,
                         int levels, const std::string& hologramName) {
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < columns; ++c) {
      const Colour colour = ColourAt(hologram, static_cast<std::int32_t>(c), static_cast<std::int32_t>(r));
      const std::uint8_t gray = RedOf(colour);
      const bool isGray = GreenOf(colour) == gray && BlueOf(colour) == gray;
      if (isGray && table.level[gray] >= 0) continue;
      const std::string pixel = hologramName + ", sample (" + std::to_string(c) + ", " + std::to_string(r) + ")";
      if (!isGray) {
        return Failure(pixel + " is not a gray (red " + std::to_string(gray) + ", green " +
                       std::to_string(GreenOf(colour)) + ", blue " + std::to_string(BlueOf(colour)) + "): a plate of " +
                       std::to_string(levels) + " phase levels holds grays only");
      }
      return Failure(pixel + " is gray " + std::to_string(gray) + ", which is no level's of the " +
                     std::to_string(levels) + " phase levels (nor, so, a phase the run wrote)");
    }
  }
  return {};
}

// Calls put(c, r, t) for every sample of a plate of levels, t its
// transmission, row by row; returns the sum of t.
template <typename Put>
std::complex<double> ReadLevelPlate(const Picture& hologram, std::int64_t columns, std::int64_t rows,
                                    const LevelTable& table, const Put& put) {
  std::complex<double> sum(0.0, 0.0);
  for (std::int64_t r = 0; r < rows; ++r) {
    for (std::int64_t c = 0; c < columns; ++c) {
      const std::complex<double> t =
          table.transmission[RedOf(ColourAt(hologram, static_cast<std::int32_t>(c), static_cast<std::int32_t>(r)))];
      put(c, r, t);
      sum += t;
    }
  }
  return sum;
}

}  // namespace

PlateColours CountPlateColours(const Picture& hologram, const GridPlan& plan) {
  PlateColours colours;
  colours.columns = std::min<std::int64_t>(plan.columns, hologram.width());
  colours.rows = std::min<std::int64_t>(plan.rows, hologram.height());
  // The sum of t is white - black, and white + black the plate's samples.
  const std::int64_t sum = ReadPlate(hologram, colours.columns, colours.rows, [](std::int64_t, std::int64_t, int) {});
  colours.white = (sum + colours.samples()) / 2;
  return colours;
}

namespace {

// What every path needs once the inputs are accepted.
struct Prepared {
  ReconstructionLattice lattice;
  std::int32_t half = 0;  // h: the lattice index of the axis
  double chirp = 0.0;  // k / (2 z)
  std::vector<double> xs, ys;  // the plate's grid coordinates, by repeated addition as the run forms them
  double delta = 0.0;  // the grid's step
  Clock::time_point started;
  std::optional<LevelTable> levels;  // a plate of phase levels; none: binary
};

// The plate into `at(c, r)` (a complex slot, [0] real, [1] imaginary, the
// imaginary part left as it is for a binary plate), and its mean into the
// lattice: the binary sum of +1 and -1 exactly as integers, the levels' in
// double.
template <typename At>
void FillPlate(const Picture& hologram, const Prepared& prepared, ReconstructionLattice& lattice, const At& at) {
  const std::int64_t columns = lattice.plateColumns, rows = lattice.plateRows;
  const auto count = static_cast<double>(columns * rows);
  if (prepared.levels) {
    const std::complex<double> sum =
        ReadLevelPlate(hologram, columns, rows, *prepared.levels, [&](std::int64_t c, std::int64_t r, auto t) {
          double* slot = at(c, r);
          slot[0] = t.real();
          slot[1] = t.imag();
        });
    lattice.meanTransmission = sum.real() / count;
    lattice.meanTransmissionImaginary = sum.imag() / count;
    return;
  }
  const std::int64_t sum =
      ReadPlate(hologram, columns, rows, [&](std::int64_t c, std::int64_t r, int t) { at(c, r)[0] = t; });
  lattice.meanTransmission = static_cast<double>(sum) / count;
}

// X_m = (m - h) p, the one product by which every path places lattice point m.
double LatticeCoordinate(const Prepared& prepared, std::int32_t index) {
  return static_cast<double>(index - prepared.half) * prepared.lattice.pitch;
}

// The grid's coordinates from `first` by repeated addition, and u times the
// sum of their magnitudes after the first: the bound on their drift from the
// uniform lattice.
std::vector<double> GridCoordinates(double first, double delta, std::int64_t count, double& drift) {
  std::vector<double> values = tessarine::GridCoordinates(first, delta, count);
  double sum = 0.0;
  for (std::size_t i = 1; i < values.size(); ++i) sum += std::abs(values[i]);
  drift = 0x1p-53 * sum;
  return values;
}

Failure Cancelled() { return Failure(kReconstructionCancelledMessage, FailureKind::kCancelled); }

std::string Mm(double value) { return FormatNumber(value) + " mm"; }

// A bound for people to read: two significant digits are all it means.
std::string TwoDigits(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 2);
  return std::string(buffer, result.ptr);
}

}  // namespace

Result<GridPlan> CheckReconstructionSetup(const SynthesisParameters& setup, const ReconstructionOptions& options) {
  const ReconstructionNames& names = options.names;
  const double lengthWave = setup.lengthWave;
  if (!(std::isfinite(lengthWave) && lengthWave > 0.0)) {
    return Failure(names.lengthWave + " = " + FormatNumber(lengthWave) +
                   " is not a wavelength: it must be a positive, finite number of millimetres");
  }
  const double z = options.distance.value_or(setup.focus);
  const std::string& zName = options.distance ? names.distance : names.focus;
  if (!std::isfinite(z) || z == 0.0) {
    std::string message = zName + " = " + FormatNumber(z) + ": the distance";
    if (!options.distance) message += " (the focus, as no other was given)";
    message += " must be a finite number of millimetres other than 0";
    return Failure(message);
  }
  const std::string sizeText = names.size + " = " + std::to_string(options.size);
  if (options.size < 0) {
    return Failure(sizeText + " is not a transform size: 0 chooses one, others run from the plate's larger side to " +
                   std::to_string(kMaxReconstructionSize));
  }
  if (options.size > kMaxReconstructionSize) {
    return Failure(sizeText + " is above " + std::to_string(kMaxReconstructionSize) +
                   ", the largest transform the reconstruction makes");
  }

  if (options.window) {
    const ImageWindow& w = *options.window;
    const std::string text = names.window + " = " + FormatNumber(w.x0) + "," + FormatNumber(w.x1) + "," +
        FormatNumber(w.y0) + "," + FormatNumber(w.y1);
    const bool finite = std::isfinite(w.x0) && std::isfinite(w.x1) && std::isfinite(w.y0) && std::isfinite(w.y1) &&
        std::isfinite(w.x1 - w.x0) && std::isfinite(w.y1 - w.y0);
    if (!finite) return Failure(text + " is not a window: its four numbers, mm, must be finite");
    if (!(w.x0 < w.x1 && w.y0 < w.y1)) {
      return Failure(text + " is not a window: it runs from x0 to x1 and from y0 to y1, x0 < x1 and y0 < y1");
    }
  }

  Result<GridPlan> plan = PlanGrid(setup, options.cancel, names.grid);
  if (!plan.ok()) return CancelRequested(options.cancel) ? Cancelled() : plan.failure();
  const std::string noPlate = ", so there is no plate to reconstruct";
  if (plan.value.columns == 0) {
    return Failure(names.grid.xMin + " = " + FormatNumber(setup.xMin) + " is not below " + names.grid.xMax + " = " +
                   FormatNumber(setup.xMax) + ": the grid has no columns" + noPlate);
  }
  if (plan.value.rows == 0) {
    return Failure(names.grid.yMin + " = " + FormatNumber(setup.yMin) + " is not below " + names.grid.yMax + " = " +
                   FormatNumber(setup.yMax) + ": the grid has no rows" + noPlate);
  }
  return plan;
}

namespace {

// The windowed lattice, once the plate and M are known: X_m = X0 + m p,
// centred on the window, p its larger side / M. The grid's drift turns a term
// by k |X| |e_c| / |z| (see the top), so the bound is taken at the farthest
// lattice point rather than at the whole window's edge.
Result<Prepared> PrepareWindow(Prepared& prepared, const SynthesisParameters& setup,
                               const ReconstructionOptions& options, std::int32_t size, const std::string& optics) {
  const ImageWindow& w = *options.window;
  const double z = options.distance.value_or(setup.focus);
  const double delta = setup.delta;
  const double pitch = std::max(w.x1 - w.x0, w.y1 - w.y0) / static_cast<double>(size);
  if (!(pitch > 0.0)) {
    return Failure(options.names.window + " is too small for " + std::to_string(size) +
                   " pixels: its pitch would be 0 mm");
  }
  ReconstructionLattice& lattice = prepared.lattice;
  // The larger side's first edge is the window's own; the smaller side is
  // widened equally on both.
  const double widest = std::max(w.x1 - w.x0, w.y1 - w.y0);
  lattice.originX = w.x0 - 0.5 * (widest - (w.x1 - w.x0)) + 0.5 * pitch;
  lattice.originY = w.y0 - 0.5 * (widest - (w.y1 - w.y0)) + 0.5 * pitch;
  const double chirp = 2.0 * std::numbers::pi / setup.lengthWave / (2.0 * z);
  double driftX = 0.0, driftY = 0.0;
  prepared.xs = GridCoordinates(setup.xMin, delta, lattice.plateColumns, driftX);
  prepared.ys = GridCoordinates(setup.yMin, delta, lattice.plateRows, driftY);
  const double lastX = lattice.originX + static_cast<double>(size - 1) * pitch;
  const double lastY = lattice.originY + static_cast<double>(size - 1) * pitch;
  const double farX = std::max(std::abs(lattice.originX), std::abs(lastX));
  const double farY = std::max(std::abs(lattice.originY), std::abs(lastY));
  const double farSample = std::max({std::abs(prepared.xs.front()), std::abs(prepared.xs.back()),
                                     std::abs(prepared.ys.front()), std::abs(prepared.ys.back())});
  const double far = farSample + std::max(farX, farY);
  if (!std::isfinite(chirp * (far * far))) {
    return Failure(optics + " make the phases k r^2 / (2 z) infinite within " + Mm(far) + " of the axis");
  }
  prepared.chirp = chirp;
  lattice.size = size;
  lattice.distance = z;
  lattice.pitch = pitch;
  lattice.windowed = true;
  lattice.latticePhaseError = 2.0 * std::abs(chirp) * (farX * driftX + farY * driftY);
  if (lattice.latticePhaseError > kLatticeWarningRadians) {
    lattice.warnings.push_back(
        "the grid's coordinates, formed by repeated addition, may stray from the uniform "
        "lattice: phases in the image may be off by up to " +
        TwoDigits(lattice.latticePhaseError) + " rad");
  }
  return prepared;
}

Result<Prepared> Prepare(const Picture& hologram, const SynthesisParameters& setup,
                         const ReconstructionOptions& options) {
  Prepared prepared;
  prepared.started = Clock::now();
  const Result<GridPlan> plan = CheckReconstructionSetup(setup, options);
  if (!plan.ok()) return plan.failure();
  const ReconstructionNames& names = options.names;
  const double lengthWave = setup.lengthWave;
  const double z = options.distance.value_or(setup.focus);
  const std::string& zName = options.distance ? names.distance : names.focus;
  const std::string sizeText = names.size + " = " + std::to_string(options.size);
  const std::string noPlate = ", so there is no plate to reconstruct";
  if (hologram.empty()) {
    return Failure(names.hologram + " has no pixels (" + std::to_string(hologram.width()) + " x " +
                   std::to_string(hologram.height()) + ")" + noPlate);
  }
  ReconstructionLattice& lattice = prepared.lattice;
  lattice.plateColumns = std::min<std::int64_t>(plan.value.columns, hologram.width());
  lattice.plateRows = std::min<std::int64_t>(plan.value.rows, hologram.height());
  const std::int64_t side = std::max(lattice.plateColumns, lattice.plateRows);
  if (side > kMaxReconstructionSize) {
    return Failure("the plate, " + std::to_string(lattice.plateColumns) + " x " + std::to_string(lattice.plateRows) +
                   " samples (what the grid and " + names.hologram + " share), is larger than " +
                   std::to_string(kMaxReconstructionSize) + " samples a side, the most the reconstruction takes");
  }
  // The scaled transform's convolutions are long enough for any M, so only
  // the one transform needs M >= the plate.
  if (options.size != 0 && options.size < side && !options.window) {
    return Failure(sizeText + " is below the plate's larger side, " + std::to_string(side) +
                   " samples: the transform would fold the plate onto itself");
  }
  const std::int32_t size = options.size != 0 ? options.size : DefaultReconstructionSize(side);
  Result<std::optional<LevelTable>> levels = LevelTableOf(options);
  if (!levels.ok()) return levels.failure(names.hologram + ": ");
  if (levels.value) {
    const int count = options.levels->levels;
    if (Result<> plate =
            CheckLevelPlate(hologram, lattice.plateColumns, lattice.plateRows, *levels.value, count, names.hologram);
        !plate.ok()) {
      return plate.failure();
    }
    prepared.levels = std::move(levels.value);
    lattice.plateLevels = count;
  }

  const double delta = setup.delta;  // positive and finite: the grid has samples
  const std::string optics = names.lengthWave + " = " + FormatNumber(lengthWave) + ", " + zName + " = " +
      FormatNumber(z) + " and " + names.grid.delta + " = " + FormatNumber(delta);
  prepared.delta = delta;
  if (options.window) return PrepareWindow(prepared, setup, options, size, optics);
  const double pitch = lengthWave * std::abs(z) / (static_cast<double>(size) * delta);
  if (!(std::isfinite(pitch) && pitch > 0.0)) {
    return Failure(optics + " make the lattice's pitch " + names.lengthWaveInFormulas + " |z| / (M delta) = " +
                   FormatNumber(pitch) + " mm for M = " + std::to_string(size) + ", not a finite positive length");
  }
  const double waveNumber = 2.0 * std::numbers::pi / lengthWave;
  const double chirp = waveNumber / (2.0 * z);
  double driftX = 0.0, driftY = 0.0;
  prepared.xs = GridCoordinates(setup.xMin, delta, lattice.plateColumns, driftX);
  prepared.ys = GridCoordinates(setup.yMin, delta, lattice.plateRows, driftY);
  const std::int32_t half = size / 2;
  // The largest phases any path forms: at the farthest sample and at the
  // window's edge. Finite there, finite everywhere.
  const double farSample = std::max({std::abs(prepared.xs.front()), std::abs(prepared.xs.back()),
                                     std::abs(prepared.ys.front()), std::abs(prepared.ys.back())});
  const double farLattice = static_cast<double>(half) * pitch;
  const double farPhase = chirp * ((farSample + farLattice) * (farSample + farLattice));
  if (!std::isfinite(farPhase)) {
    return Failure(optics + " make the phases k r^2 / (2 z) infinite within " + Mm(farSample + farLattice) +
                   " of the axis");
  }

  prepared.half = half;
  prepared.chirp = chirp;
  lattice.size = size;
  lattice.distance = z;
  lattice.pitch = pitch;
  lattice.originX = lattice.originY = -static_cast<double>(half) * pitch;
  lattice.latticePhaseError = std::numbers::pi * (driftX + driftY) / delta;
  if (lattice.latticePhaseError > kLatticeWarningRadians) {
    lattice.warnings.push_back(
        "the grid's coordinates, formed by repeated addition, may stray from the uniform "
        "lattice " +
        names.grid.xMin + " + c " + names.grid.delta + " by up to " + TwoDigits(std::max(driftX, driftY) / delta) +
        " " + names.grid.delta + ": phases in the image may be off by up to " + TwoDigits(lattice.latticePhaseError) +
        " rad");
  }
  return prepared;
}

// exp(i phase(v)) for each v, in one vector: the separable factors of the chirp.
template <typename Phase>
std::vector<std::complex<double>> Factors(const std::vector<double>& values, const Phase& phase) {
  std::vector<std::complex<double>> factors;
  factors.reserve(values.size());
  for (const double v : values) factors.push_back(std::polar(1.0, phase(v)));
  return factors;
}

// FFTW.

// The transform's array, aligned for FFTW's widest vector code. Its first
// touch is the zero fill below, a write from one thread. Fresh pages left for
// the transform to touch first cost seconds at M = 512 on 15 threads of a
// virtual machine, against 8 ms: FFTW reads them before it writes, so each
// is first the shared zero page and then a copy that all its threads are told of.
struct FftwFree {
  void operator()(fftw_complex* p) const { fftw_free(p); }
};
using FftArray = std::unique_ptr<fftw_complex[], FftwFree>;

// FFTW's parallel loops run here, on threads this file starts and checks.
//
// FFTW's threads library starts its own workers when a threaded plan first
// runs a loop, and does not look at whether pthread_create succeeded: when it
// fails (under an address-space limit, each thread wants its stack) the loop
// waits on a semaphore for ever, and retries the wait when a signal interrupts
// it. So every loop comes to RunLoop (fftw_threads_set_callback, FFTW 3.3.9 and
// later) instead. The calling thread takes jobs itself and the pool's workers
// take the rest, so a loop ends with any number of workers, none included; the
// workers are started before planning, and the plan gets as many threads as
// are there. Each job is a block of rows or columns that no other job touches,
// computed by the same code whichever thread runs it, so the image is the one
// FFTW's own threads make with the same count.
//
// The workers stay for the life of the process, as FFTW's own did: starting a
// thread for every loop would cost more than the loop at M = 2000, where
// FFTW_ESTIMATE makes 125 loops a pass on 15 threads.
class LoopPool {
 public:
  // Never destroyed: its workers wait on it until the process ends.
  static LoopPool& Instance() {
    static LoopPool* const pool = new LoopPool;
    return *pool;
  }

  // Starts workers until there are `wanted` or the system starts no more;
  // returns how many there are.
  int Grow(int wanted) {
    const std::lock_guard<std::mutex> growing(growing_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (workers_ < wanted) {
      // Both counts are taken before the worker starts: it may report, and
      // be counted, before this thread has the lock again.
      const int reportedBefore = reported_, workersBefore = workers_;
      lock.unlock();
      const bool started = StartWorker();
      lock.lock();
      if (!started) break;
      // Counted once it runs and has its arena (Serve); one that has none has
      // gone, and so would any other now.
      ready_.wait(lock, [&] { return reported_ > reportedBefore; });
      if (workers_ == workersBefore) break;
    }
    return workers_;
  }

  // Runs work(jobs + k size) for k = 0 .. count - 1 and returns when all have
  // returned. Once *cancel is set, the jobs not yet begun are skipped: the
  // caller throws the transform away.
  void Run(void* (*work)(char*), char* jobs, std::size_t size, int count, const std::atomic<bool>* cancel) {
    Loop loop{work, jobs, size, count, 0, 0, cancel};
    std::unique_lock<std::mutex> lock(mutex_);
    const int helpers = std::min(count - 1, workers_);
    if (helpers > 0) queue_.push_back(&loop);
    int job = Take(loop);
    lock.unlock();
    // Woken with the lock free, so that they need not wait for it at once.
    for (int k = 0; k < helpers; ++k) work_.notify_one();
    for (;;) {
      RunJob(loop, job);
      lock.lock();
      ++loop.finished;
      if (loop.next == loop.count) break;
      job = Take(loop);
      lock.unlock();
    }
    done_.wait(lock, [&] { return loop.finished == loop.count; });
  }

 private:
  struct Loop {
    void* (*work)(char*);
    char* jobs;
    std::size_t size;
    int count;
    int next;  // the next job to hand out
    int finished;  // jobs returned or skipped
    const std::atomic<bool>* cancel;
  };

  // 2 MiB of stack, against glibc's default of the stack limit (8 MiB, often):
  // FFTW's jobs keep no more than 64 KiB of buffers on the stack, and
  // under an address-space limit every thread's stack counts in full.
  static constexpr std::size_t kWorkerStackBytes = std::size_t{2} << 20;
  // What a block of 64 bytes holds at the least when it is a mapping of its own.
  static constexpr std::size_t kMappedBlockBytes = 1024;

  // Under mutex_: hands out the loop's next job, and takes the loop off the
  // queue when that was its last.
  int Take(Loop& loop) {
    const int job = loop.next++;
    if (loop.next == loop.count) {
      const auto at = std::find(queue_.begin(), queue_.end(), &loop);
      if (at != queue_.end()) queue_.erase(at);
    }
    return job;
  }

  static void RunJob(const Loop& loop, int job);

  bool StartWorker() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    bool started = pthread_attr_setstacksize(&attributes, kWorkerStackBytes) == 0 &&
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0;
    if (started) {
      // Signals go to the program's own threads, never to a worker, which
      // inherits this mask.
      sigset_t all, before;
      sigfillset(&all);
      pthread_sigmask(SIG_SETMASK, &all, &before);
      pthread_t thread;
      started = pthread_create(&thread, &attributes, &LoopPool::Serve, this) == 0;
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    pthread_attr_destroy(&attributes);
    return started;
  }

  static void* Serve(void* self) {
    auto& pool = *static_cast<LoopPool*>(self);
    // The thread's first allocation is made now, while the transform's
    // reserve is held (Headroom), not in a job: glibc gives each thread an
    // arena of its own then, 64 MiB of address space. Where it cannot, the
    // thread gets none, its allocations are mapped one by one, and each of
    // them tries for an arena again, which would take 64 MiB out of what FFTW
    // counts on as soon as there is that much. So a thread without an arena
    // leaves at once. It is known by its small block, which is then a mapped
    // page of its own.
    void* const first = std::malloc(64);
    const bool arena = first != nullptr && malloc_usable_size(first) < kMappedBlockBytes;
    std::free(first);
    std::unique_lock<std::mutex> lock(pool.mutex_);
    ++pool.reported_;
    if (arena) ++pool.workers_;
    pool.ready_.notify_all();
    if (!arena) return nullptr;
    for (;;) {
      pool.work_.wait(lock, [&] { return !pool.queue_.empty(); });
      Loop& loop = *pool.queue_.front();
      const int job = pool.Take(loop);
      lock.unlock();
      RunJob(loop, job);
      lock.lock();
      // The loop's owner may return as soon as it sees this: nothing of the
      // loop is touched after it.
      if (++loop.finished == loop.count) pool.done_.notify_all();
    }
  }

  std::mutex growing_;  // one Grow at a time
  std::mutex mutex_;  // all below, and every Loop's next and finished
  std::condition_variable ready_, work_, done_;
  std::deque<Loop*> queue_;  // loops with jobs not yet handed out, oldest first
  int workers_ = 0;  // serving
  int reported_ = 0;  // started threads that have told whether they serve
};

// The cancel flag of the transform this thread is running: FFTW's callback
// takes no argument of the plan's own, so the flag goes with the thread,
// and with each job to the worker that runs it, for the loops nested in it.
thread_local const std::atomic<bool>* transformCancel = nullptr;

void LoopPool::RunJob(const Loop& loop, int job) {
  if (CancelRequested(loop.cancel)) return;
  const std::atomic<bool>* const outer = std::exchange(transformCancel, loop.cancel);
  loop.work(loop.jobs + static_cast<std::size_t>(job) * loop.size);
  transformCancel = outer;
}

extern "C" void RunLoop(void* (*work)(char*), char* jobs, std::size_t size, int count, void*) {
  LoopPool::Instance().Run(work, jobs, size, count, transformCancel);
}

// FFTW's threads are set up once for the process, before its first plan
// (fftw_malloc, which comes first, has nothing to do with the planner), and
// its loops sent to the pool. Should that fail, the transforms run on the
// calling thread.
bool FftwThreadsReady() {
  static const bool ready = [] {
    if (fftw_init_threads() == 0) return false;
    fftw_threads_set_callback(&RunLoop, nullptr);
    // Other code in the process that plans through FFTW without our lock
    // stays safe from ours; our own planning is locked anyway, because
    // fftw_plan_with_nthreads sets a global that the next plan reads.
    fftw_make_planner_thread_safe();
    return true;
  }();
  return ready;
}

// Address space held back for FFTW while the workers start. FFTW's set-up,
// its planner and its buffers allocate through an allocator that aborts the
// process when an allocation fails, so what they take must be there before
// FFTW is called: the arrays are allocated first, then this much more is
// reserved (mapped, never touched), and let go just before FFTW's first call.
// Measured with FFTW_ESTIMATE from M = 1000 to 8192 on 1 to 15 threads: 0.3
// MB for the set-up, the process's first, below 1 MB for the plan, and 0.55 MB
// at most a thread for the buffers a job allocates; the reserve is about twice
// that. It is held while the workers start, so that their stacks and arenas
// come out of what is left beyond it.
class Headroom {
 public:
  static std::size_t BytesFor(int threads) {
    return (std::size_t{4} << 20) + static_cast<std::size_t>(threads) * (std::size_t{1} << 20);
  }
  explicit Headroom(std::size_t bytes) : bytes_(bytes) {
    block_ = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  }
  ~Headroom() { Release(); }
  Headroom(const Headroom&) = delete;
  Headroom& operator=(const Headroom&) = delete;

  bool ok() const { return block_ != MAP_FAILED; }
  void Release() {
    if (block_ != MAP_FAILED) munmap(block_, bytes_);
    block_ = MAP_FAILED;
  }

 private:
  std::size_t bytes_;
  void* block_;
};

// FFTW's planner shares its tables between plans and is not reentrant; plans
// are made and destroyed under this lock, while fftw_execute needs none, so a
// reconstruction off the UI thread may run beside another that plans.
std::mutex& PlannerLock() {
  static std::mutex lock;
  return lock;
}

// One in-place M x M plan, destroyed with its owner. FFTW_ESTIMATE plans in a
// millisecond or less, without touching the array and without measuring, and
// no wisdom is kept between runs, so the same input gives the same image.
class InPlacePlan {
 public:
  InPlacePlan(std::int32_t size, fftw_complex* data, int sign, int threads)
      : InPlacePlan(threads, [&] { return fftw_plan_dft_2d(size, size, data, data, sign, FFTW_ESTIMATE); }) {}
  // `lines` transforms of `length` points each, one after another in `data`.
  InPlacePlan(std::size_t length, std::size_t lines, fftw_complex* data, int sign, int threads)
      : InPlacePlan(threads, [&] {
          const int n = static_cast<int>(length);
          return fftw_plan_many_dft(1, &n, static_cast<int>(lines), data, nullptr, 1, n, data, nullptr, 1, n, sign,
                                    FFTW_ESTIMATE);
        }) {}
  template <typename Make>
  InPlacePlan(int threads, const Make& make) {
    const std::lock_guard<std::mutex> guard(PlannerLock());
    // Set for every plan, one thread too: the last plan's count stays in force.
    if (FftwThreadsReady()) fftw_plan_with_nthreads(threads);
    plan_ = make();
  }
  ~InPlacePlan() {
    if (plan_ == nullptr) return;
    const std::lock_guard<std::mutex> guard(PlannerLock());
    fftw_destroy_plan(plan_);
  }
  InPlacePlan(const InPlacePlan&) = delete;
  InPlacePlan& operator=(const InPlacePlan&) = delete;

  bool ok() const { return plan_ != nullptr; }
  // A cancel stops the transform between two jobs of its parallel loops; on
  // one thread it has none, and the whole transform runs.
  void Execute(const std::atomic<bool>* cancel) const {
    const std::atomic<bool>* const outer = std::exchange(transformCancel, cancel);
    fftw_execute(plan_);
    transformCancel = outer;
  }

 private:
  fftw_plan plan_ = nullptr;
};

// The threads the transform is planned with. No more than the CPUs the
// process may run on ("cores" below: its affinity mask, not the machine's): FFTW gains
// nothing from more, and the workers stay for the rest of the process.
// Unasked, at most kDefaultReconstructionThreads: with FFTW_ESTIMATE plans,
// sizes that are not powers of two ran slower on 15 threads than on one (2000
// x 2000: 143 ms against 124), while 4 threads gained on every size measured.
// Then as many as the reserve and the workers that start allow, and one when
// FFTW's threads cannot be set up, said in a warning when fewer; a
// std::bad_alloc when there is not the reserve for one. On return FFTW is set
// up and the reserve let go, for the plan to take.
int ChooseThreads(const ReconstructionOptions& options, ReconstructionLattice& lattice) {
  const int cores = UsableCpus();
  const int wanted =
      options.threads > 0 ? std::min(options.threads, cores) : std::min(cores, kDefaultReconstructionThreads);
  if (options.threads > cores) {
    lattice.warnings.push_back(std::to_string(options.threads) + " threads were asked for; the transform used " +
                               std::to_string(cores) + ", one per processor core");
  }
  std::optional<Headroom> headroom;
  int count = wanted;
  while (count >= 1 && !headroom.emplace(Headroom::BytesFor(count)).ok()) --count;
  if (count == 0) throw std::bad_alloc();
  std::string shortfall;
  if (count < wanted) {
    shortfall =
        "the system had the memory for only " + std::to_string(count) + " of " + std::to_string(wanted) + " threads";
  }
  if (count > 1) {
    const int reserved = count;
    count = std::min(count, LoopPool::Instance().Grow(count - 1) + 1);
    if (count < reserved) {
      shortfall = "the system started only " + std::to_string(count) + " of " + std::to_string(wanted) + " threads";
    }
  }
  headroom->Release();
  if (!FftwThreadsReady() && wanted > 1) {
    count = 1;
    shortfall = "FFTW's threads could not be set up";
  }
  if (!shortfall.empty()) {
    lattice.warnings.push_back(shortfall + "; the transform used " + std::to_string(count));
  }
  return count;
}

// The DFT of g, as derived at the top: the plate's t (less its mean when
// asked) times the chirp, zero-padded to M x M, transformed in place. Fills
// in the lattice's mean, threads and planning time. allocateOutput makes the
// caller's result before any of FFTW's own allocations, which abort the
// process when they fail, while a failure of the arrays is a std::bad_alloc.
// The cancel flag is looked at between the phases: the arrays, the plate
// read, its chirp, the plan and the transform's jobs.
template <typename Allocate>
Result<FftArray> Transform(const Picture& hologram, const Prepared& prepared, const ReconstructionOptions& options,
                           ReconstructionLattice& lattice, const Allocate& allocateOutput) {
  const std::size_t m = static_cast<std::size_t>(lattice.size);
  FftArray dft(fftw_alloc_complex(m * m));
  if (dft == nullptr) throw std::bad_alloc();
  allocateOutput();
  const auto cancelled = [&] { return CancelRequested(options.cancel); };
  if (cancelled()) return Cancelled();

  // exp(i k (x^2 + y^2) / 2z) = ax(c) ay(r), made before the reserve is
  // measured, as all but FFTW's own allocations are.
  const double chirp = prepared.chirp;
  const auto square = [chirp](double v) { return chirp * (v * v); };
  const std::vector<std::complex<double>> ax = Factors(prepared.xs, square);
  const std::vector<std::complex<double>> ay = Factors(prepared.ys, square);

  const int threads = ChooseThreads(options, lattice);
  const Clock::time_point planning = Clock::now();
  const int sign = lattice.distance > 0.0 ? FFTW_FORWARD : FFTW_BACKWARD;
  const InPlacePlan plan(lattice.size, dft.get(), sign, threads);
  lattice.planSeconds = SecondsSince(planning);
  if (!plan.ok()) {
    return Failure("FFTW could not plan a " + std::to_string(m) + " x " + std::to_string(m) + " transform");
  }
  lattice.threads = threads;
  if (cancelled()) return Cancelled();

  // t into the real parts first (a level's into both), for the mean; the
  // padding zero.
  fftw_complex* data = dft.get();
  std::fill(data[0], data[0] + 2 * m * m, 0.0);
  const std::int64_t columns = lattice.plateColumns, rows = lattice.plateRows;
  FillPlate(hologram, prepared, lattice, [&](std::int64_t c, std::int64_t r) {
    return data[static_cast<std::size_t>(r) * m + static_cast<std::size_t>(c)];
  });
  const double mean = options.subtractMean ? lattice.meanTransmission : 0.0;
  const double meanIm = options.subtractMean ? lattice.meanTransmissionImaginary : 0.0;
  if (cancelled()) return Cancelled();

  // Multiplied out by hand: the library's complex product checks each result
  // for the NaN of infinite operands, which these unit factors never are, and
  // the check keeps the loop from vectorising. A binary plate's t is real, and
  // keeps the real product it always had.
  for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
    fftw_complex* row = data + r * m;
    const double yRe = ay[r].real(), yIm = ay[r].imag();
    if (prepared.levels) {
      for (std::size_t c = 0; c < static_cast<std::size_t>(columns); ++c) {
        const double tRe = row[c][0] - mean, tIm = row[c][1] - meanIm;
        const double re = tRe * ax[c].real() - tIm * ax[c].imag(), im = tRe * ax[c].imag() + tIm * ax[c].real();
        row[c][0] = re * yRe - im * yIm;
        row[c][1] = re * yIm + im * yRe;
      }
      continue;
    }
    for (std::size_t c = 0; c < static_cast<std::size_t>(columns); ++c) {
      const double t = row[c][0] - mean;
      const double re = t * ax[c].real(), im = t * ax[c].imag();
      row[c][0] = re * yRe - im * yIm;
      row[c][1] = re * yIm + im * yRe;
    }
  }

  if (cancelled()) return Cancelled();
  plan.Execute(options.cancel);
  if (cancelled()) return Cancelled();
  return dft;
}

// Calls put(destination, source) for every lattice point: destination the
// image's index n M + m, source the DFT's index of the same point,
// ((n - h) mod M) M + (m - h) mod M. Each image row is two runs of one DFT row.
template <typename Put>
void ForEachLatticePoint(std::int32_t size, std::int32_t half, const Put& put) {
  const std::size_t m = static_cast<std::size_t>(size), h = static_cast<std::size_t>(half);
  for (std::size_t n = 0; n < m; ++n) {
    const std::size_t source = (n + m - h) % m * m, destination = n * m;
    for (std::size_t k = 0; k < h; ++k) put(destination + k, source + k + (m - h));
    for (std::size_t k = h; k < m; ++k) put(destination + k, source + (k - h));
  }
}

// Q(X_m, x0) for every m, as derived at the top.
std::vector<std::complex<double>> OffsetPhases(const Prepared& prepared, double x0) {
  const ReconstructionLattice& lattice = prepared.lattice;
  std::vector<double> xs(static_cast<std::size_t>(lattice.size));
  for (std::int32_t k = 0; k < lattice.size; ++k) xs[static_cast<std::size_t>(k)] = LatticeCoordinate(prepared, k);
  const double chirp = prepared.chirp;
  return Factors(xs, [chirp, x0](double x) { return chirp * (x * x - 2.0 * x * x0); });
}

// The scaled transform, for a window the caller chooses.
//
// On the window's lattice X_m = X0 + m p, p any pitch, with x~_c = x0 + c
// delta as above,
//
//   X_m x~_c = X_m x0 + X0 c delta + m c p delta,   -2 m c = (m - c)^2 - m^2 - c^2
//
// (Bluestein's identity), so that, with a = k / (2 z) and b = a p delta,
//
//   U_m = Q(X_m, x0) exp(-i b m^2) sum_c h_c w_{m - c},   w_j = exp(i b j^2)
//   h_c = t_c exp(i a x_c^2) exp(-i (2 a X0 delta c + b c^2))
//
// The sum is the linear convolution of h (C samples) with w at j = -(C - 1)
// .. M - 1; circular at any length L >= C + M - 1 it folds nothing onto the
// outputs 0 .. M - 1, so it is three DFTs of length L (w's once per axis).
// The kernel is separable in x and y: the plate's R rows are convolved first
// (C -> M), then the M columns of that (R -> M). The term dropped is the
// one-transform path's, -2 X (x_c - x~_c), and the bound on it is taken at
// the window's farthest point (PrepareWindow). Q has modulus 1: the intensity
// is |exp(-i b m^2) sum ...|^2 alone.

// One axis of the scaled transform.
struct ChirpAxis {
  std::size_t inputs = 0;  // C (or R)
  std::size_t length = 0;  // L, the smallest 2^a 3^b 5^c 7^d >= C + M - 1
  std::vector<std::complex<double>> pre;  // h_c / t_c
  std::vector<std::complex<double>> post;  // exp(-i b m^2) / L, FFTW's scale with it
  FftArray kernel;  // w wrapped to L, then its DFT
};

std::size_t NextSmoothSize(std::size_t n) {
  const auto smooth = [](std::size_t v) {
    for (const std::size_t p : {2, 3, 5, 7}) {
      while (v % p == 0) v /= p;
    }
    return v == 1;
  };
  while (!smooth(n)) ++n;
  return n;
}

ChirpAxis MakeChirpAxis(const std::vector<double>& grid, double origin, double pitch, double delta, double chirp,
                        std::size_t outputs) {
  ChirpAxis axis;
  axis.inputs = grid.size();
  axis.length = NextSmoothSize(axis.inputs + outputs - 1);
  axis.kernel.reset(fftw_alloc_complex(axis.length));
  if (axis.kernel == nullptr) throw std::bad_alloc();
  const double b = chirp * pitch * delta;
  axis.pre.reserve(axis.inputs);
  for (std::size_t c = 0; c < axis.inputs; ++c) {
    const double n = static_cast<double>(c);
    axis.pre.push_back(std::polar(1.0, chirp * (grid[c] * grid[c]) - (2.0 * chirp * origin * delta * n + b * (n * n))));
  }
  const double scale = 1.0 / static_cast<double>(axis.length);
  axis.post.reserve(outputs);
  for (std::size_t m = 0; m < outputs; ++m) {
    const double n = static_cast<double>(m);
    axis.post.push_back(std::polar(scale, -b * (n * n)));
  }
  fftw_complex* w = axis.kernel.get();
  std::fill(w[0], w[0] + 2 * axis.length, 0.0);
  const std::int64_t first = 1 - static_cast<std::int64_t>(axis.inputs), last = static_cast<std::int64_t>(outputs) - 1;
  const auto length = static_cast<std::int64_t>(axis.length);
  for (std::int64_t j = first; j <= last; ++j) {
    const double n = static_cast<double>(j);
    const std::complex<double> value = std::polar(1.0, b * (n * n));
    fftw_complex& at = w[(j + length) % length];
    at[0] = value.real();
    at[1] = value.imag();
  }
  return axis;
}

// v *= (re, im), multiplied out by hand for the reason given in Transform.
inline void MultiplyBy(fftw_complex& v, double re, double im) {
  const double a = v[0], b = v[1];
  v[0] = a * re - b * im;
  v[1] = a * im + b * re;
}

// Every line of `lines` x `length` values times the kernel's DFT.
void MultiplyLines(fftw_complex* data, std::size_t lines, const ChirpAxis& axis) {
  const fftw_complex* w = axis.kernel.get();
  for (std::size_t line = 0; line < lines; ++line) {
    fftw_complex* row = data + line * axis.length;
    for (std::size_t k = 0; k < axis.length; ++k) MultiplyBy(row[k], w[k][0], w[k][1]);
  }
}

// The scaled transform of the plate onto the window's lattice: calls
// put(n M + m, value) with value = U(X_m, Y_n) / (Q(X_m, x0) Q(Y_n, y0)).
// The arrays (R Lx and M Ly complex values, the kernels and allocateOutput's)
// are all taken before FFTW's first call, as Transform's are; the cancel flag
// is looked at between the phases and within the transforms as there.
template <typename Allocate, typename Put>
Result<> WindowedTransform(const Picture& hologram, const Prepared& prepared, const ReconstructionOptions& options,
                           ReconstructionLattice& lattice, const Allocate& allocateOutput, const Put& put) {
  const std::size_t m = static_cast<std::size_t>(lattice.size);
  const ChirpAxis ax = MakeChirpAxis(prepared.xs, lattice.originX, lattice.pitch, prepared.delta, prepared.chirp, m);
  const ChirpAxis ay = MakeChirpAxis(prepared.ys, lattice.originY, lattice.pitch, prepared.delta, prepared.chirp, m);
  const std::size_t columns = ax.inputs, rows = ay.inputs;
  FftArray byRows(fftw_alloc_complex(rows * ax.length));
  FftArray byColumns(fftw_alloc_complex(m * ay.length));
  if (byRows == nullptr || byColumns == nullptr) throw std::bad_alloc();
  allocateOutput();
  const auto cancelled = [&] { return CancelRequested(options.cancel); };
  if (cancelled()) return Cancelled();

  const int threads = ChooseThreads(options, lattice);
  const Clock::time_point planning = Clock::now();
  const InPlacePlan kernelX(ax.length, 1, ax.kernel.get(), FFTW_FORWARD, threads);
  const InPlacePlan kernelY(ay.length, 1, ay.kernel.get(), FFTW_FORWARD, threads);
  const InPlacePlan rowsForward(ax.length, rows, byRows.get(), FFTW_FORWARD, threads);
  const InPlacePlan rowsBackward(ax.length, rows, byRows.get(), FFTW_BACKWARD, threads);
  const InPlacePlan columnsForward(ay.length, m, byColumns.get(), FFTW_FORWARD, threads);
  const InPlacePlan columnsBackward(ay.length, m, byColumns.get(), FFTW_BACKWARD, threads);
  lattice.planSeconds = SecondsSince(planning);
  for (const InPlacePlan* plan : {&kernelX, &kernelY, &rowsForward, &rowsBackward, &columnsForward, &columnsBackward}) {
    if (!plan->ok())
      return Failure("FFTW could not plan the scaled transform's lines of " +
                     std::to_string(std::max(ax.length, ay.length)));
  }
  lattice.threads = threads;
  if (cancelled()) return Cancelled();

  fftw_complex* data = byRows.get();
  std::fill(data[0], data[0] + 2 * rows * ax.length, 0.0);
  FillPlate(hologram, prepared, lattice, [&](std::int64_t c, std::int64_t r) {
    return data[static_cast<std::size_t>(r) * ax.length + static_cast<std::size_t>(c)];
  });
  const double mean = options.subtractMean ? lattice.meanTransmission : 0.0;
  const double meanIm = options.subtractMean ? lattice.meanTransmissionImaginary : 0.0;
  for (std::size_t r = 0; r < rows; ++r) {
    fftw_complex* row = data + r * ax.length;
    if (prepared.levels) {
      for (std::size_t c = 0; c < columns; ++c) {
        const double tRe = row[c][0] - mean, tIm = row[c][1] - meanIm;
        row[c][0] = tRe * ax.pre[c].real() - tIm * ax.pre[c].imag();
        row[c][1] = tRe * ax.pre[c].imag() + tIm * ax.pre[c].real();
      }
      continue;
    }
    for (std::size_t c = 0; c < columns; ++c) {
      const double t = row[c][0] - mean;
      row[c][0] = t * ax.pre[c].real();
      row[c][1] = t * ax.pre[c].imag();
    }
  }
  if (cancelled()) return Cancelled();
  kernelX.Execute(options.cancel);
  kernelY.Execute(options.cancel);
  rowsForward.Execute(options.cancel);
  if (cancelled()) return Cancelled();
  MultiplyLines(data, rows, ax);
  rowsBackward.Execute(options.cancel);
  if (cancelled()) return Cancelled();

  // Row r's outputs 0 .. M - 1 become column m's inputs r, in blocks of rows
  // so that the strided reads stay in cache.
  fftw_complex* lines = byColumns.get();
  std::fill(lines[0], lines[0] + 2 * m * ay.length, 0.0);
  constexpr std::size_t kBlock = 32;
  for (std::size_t r0 = 0; r0 < rows; r0 += kBlock) {
    const std::size_t r1 = std::min(rows, r0 + kBlock);
    for (std::size_t k = 0; k < m; ++k) {
      const double pRe = ax.post[k].real(), pIm = ax.post[k].imag();
      fftw_complex* column = lines + k * ay.length;
      for (std::size_t r = r0; r < r1; ++r) {
        const fftw_complex& v = data[r * ax.length + k];
        const double re = v[0] * pRe - v[1] * pIm, im = v[0] * pIm + v[1] * pRe;
        const double yRe = ay.pre[r].real(), yIm = ay.pre[r].imag();
        column[r][0] = re * yRe - im * yIm;
        column[r][1] = re * yIm + im * yRe;
      }
    }
  }
  if (cancelled()) return Cancelled();
  columnsForward.Execute(options.cancel);
  if (cancelled()) return Cancelled();
  MultiplyLines(lines, m, ay);
  columnsBackward.Execute(options.cancel);
  if (cancelled()) return Cancelled();
  // Column k's outputs n are pixel (k, n): blocks of columns again, so that
  // the image is written a row at a time.
  for (std::size_t k0 = 0; k0 < m; k0 += kBlock) {
    const std::size_t k1 = std::min(m, k0 + kBlock);
    for (std::size_t n = 0; n < m; ++n) {
      const double pRe = ay.post[n].real(), pIm = ay.post[n].imag();
      for (std::size_t k = k0; k < k1; ++k) {
        const fftw_complex& v = lines[k * ay.length + n];
        put(n * m + k, std::complex<double>(v[0] * pRe - v[1] * pIm, v[0] * pIm + v[1] * pRe));
      }
    }
  }
  return {};
}

// Q(X_m, x0) = exp(i k (X_m^2 - 2 X_m x0) / 2z) on the window's lattice X_m = origin + m p.
std::vector<std::complex<double>> WindowPhases(const Prepared& prepared, double origin, double x0) {
  const ReconstructionLattice& lattice = prepared.lattice;
  std::vector<double> xs(static_cast<std::size_t>(lattice.size));
  for (std::size_t k = 0; k < xs.size(); ++k) xs[k] = origin + static_cast<double>(k) * lattice.pitch;
  const double chirp = prepared.chirp;
  return Factors(xs, [chirp, x0](double x) { return chirp * (x * x - 2.0 * x * x0); });
}
}  // namespace

std::int32_t DefaultReconstructionSize(std::int64_t side) {
  const auto smooth = [](std::int64_t n) {
    for (const std::int64_t p : {2, 3, 5, 7}) {
      while (n % p == 0) n /= p;
    }
    return n == 1;
  };
  std::int64_t n = std::max<std::int64_t>(2 * side, 1);
  // kMaxReconstructionSize = 2^13 is itself smooth, so the search ends there.
  while (n < kMaxReconstructionSize && !smooth(n)) ++n;
  return static_cast<std::int32_t>(std::min<std::int64_t>(n, kMaxReconstructionSize));
}

Result<Reconstruction> Reconstruct(const Picture& hologram, const SynthesisParameters& setup,
                                   const ReconstructionOptions& options) {
  Result<Prepared> prepared = Prepare(hologram, setup, options);
  if (!prepared.ok()) return prepared.failure();
  Reconstruction image;
  static_cast<ReconstructionLattice&>(image) = prepared.value.lattice;
  const std::size_t m = static_cast<std::size_t>(image.size);
  if (image.windowed) {
    double* intensity = nullptr;
    const Result<> made = WindowedTransform(
        hologram, prepared.value, options, image,
        [&] {
          image.intensity.resize(m * m);
          intensity = image.intensity.data();
        },
        [&](std::size_t to, std::complex<double> v) { intensity[to] = v.real() * v.real() + v.imag() * v.imag(); });
    if (!made.ok()) return made.failure();
    image.seconds = SecondsSince(prepared.value.started);
    return image;
  }
  const Result<FftArray> dft =
      Transform(hologram, prepared.value, options, image, [&] { image.intensity.resize(m * m); });
  if (!dft.ok()) return dft.failure();
  const fftw_complex* data = dft.value.get();
  double* intensity = image.intensity.data();
  ForEachLatticePoint(image.size, prepared.value.half, [&](std::size_t to, std::size_t from) {
    intensity[to] = data[from][0] * data[from][0] + data[from][1] * data[from][1];
  });
  if (CancelRequested(options.cancel)) return Cancelled();
  image.seconds = SecondsSince(prepared.value.started);
  return image;
}

Result<ReconstructedField> ReconstructField(const Picture& hologram, const SynthesisParameters& setup,
                                            const ReconstructionOptions& options) {
  Result<Prepared> prepared = Prepare(hologram, setup, options);
  if (!prepared.ok()) return prepared.failure();
  const Prepared& p = prepared.value;
  ReconstructedField field;
  static_cast<ReconstructionLattice&>(field) = p.lattice;
  const std::size_t m = static_cast<std::size_t>(field.size);
  if (field.windowed) {
    const std::vector<std::complex<double>> qx = WindowPhases(p, field.originX, setup.xMin);
    const std::vector<std::complex<double>> qy = WindowPhases(p, field.originY, setup.yMin);
    const Result<> made = WindowedTransform(
        hologram, p, options, field, [&] { field.field.resize(m * m); },
        [&](std::size_t to, std::complex<double> v) { field.field[to] = qx[to % m] * qy[to / m] * v; });
    if (!made.ok()) return made.failure();
    field.seconds = SecondsSince(p.started);
    return field;
  }
  const Result<FftArray> dft = Transform(hologram, p, options, field, [&] { field.field.resize(m * m); });
  if (!dft.ok()) return dft.failure();
  const std::vector<std::complex<double>> qx = OffsetPhases(p, setup.xMin);
  const std::vector<std::complex<double>> qy = OffsetPhases(p, setup.yMin);
  const fftw_complex* data = dft.value.get();
  ForEachLatticePoint(field.size, p.half, [&](std::size_t to, std::size_t from) {
    field.field[to] = qx[to % m] * qy[to / m] * std::complex<double>(data[from][0], data[from][1]);
  });
  if (CancelRequested(options.cancel)) return Cancelled();
  field.seconds = SecondsSince(p.started);
  return field;
}

Result<ReconstructedField> ReconstructFieldDirectly(const Picture& hologram, const SynthesisParameters& setup,
                                                    const ReconstructionOptions& options) {
  Result<Prepared> prepared = Prepare(hologram, setup, options);
  if (!prepared.ok()) return prepared.failure();
  const Prepared& p = prepared.value;
  ReconstructedField field;
  static_cast<ReconstructionLattice&>(field) = p.lattice;
  const std::size_t columns = static_cast<std::size_t>(field.plateColumns);
  // As complex numbers, the binary plate's imaginary parts zero: this is the
  // oracle, not a path whose bits matter.
  std::vector<std::array<double, 2>> slots(columns * static_cast<std::size_t>(field.plateRows), {0.0, 0.0});
  FillPlate(hologram, p, field, [&](std::int64_t c, std::int64_t r) {
    return slots[static_cast<std::size_t>(r) * columns + static_cast<std::size_t>(c)].data();
  });
  std::vector<std::complex<double>> t;
  t.reserve(slots.size());
  for (const auto& slot : slots) t.emplace_back(slot[0], slot[1]);
  const std::complex<double> mean = options.subtractMean
      ? std::complex<double>(field.meanTransmission, field.meanTransmissionImaginary)
      : std::complex<double>(0.0, 0.0);
  if (CancelRequested(options.cancel)) return Cancelled();
  const std::size_t m = static_cast<std::size_t>(field.size);
  field.field.resize(m * m);
  // The window's lattice X_m = X0 + m p, or the whole window's (m - h) p.
  const auto at = [&](std::size_t index, double origin) {
    return field.windowed ? origin + static_cast<double>(index) * field.pitch
                          : LatticeCoordinate(p, static_cast<std::int32_t>(index));
  };
  for (std::size_t n = 0; n < m; ++n) {
    const double y = at(n, field.originY);
    for (std::size_t k = 0; k < m; ++k) {
      const double x = at(k, field.originX);
      std::complex<double> u(0.0, 0.0);
      for (std::size_t r = 0; r < p.ys.size(); ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
          const double dx = x - p.xs[c], dy = y - p.ys[r];
          u += (t[r * columns + c] - mean) * std::exp(std::complex<double>(0.0, p.chirp * (dx * dx + dy * dy)));
        }
      }
      field.field[n * m + k] = u;
    }
  }
  if (CancelRequested(options.cancel)) return Cancelled();
  field.seconds = SecondsSince(p.started);
  return field;
}

}  // namespace tessarine
