#pragma once

// The numerical reconstruction of a hologram: what a unit plane wave of the
// set-up's wavelength makes of the plate at the distance z behind it, in the
// Fresnel approximation,
//
//   U(X, Y) = sum over samples t(c, r) exp(i k ((X - x_c)^2 + (Y - y_r)^2) / (2 z)),  k = 2 pi / lengthWave
//
// with t = +1 for a white sample and -1 for a black one, (x_c, y_r) the run's
// grid coordinates. It is a physical preview, so k takes the true pi, not kPi.
// One FFT evaluates U on a lattice of pitch lengthWave |z| / (M delta) centred
// on the optical axis; docs/reconstruction.md derives it and says how close the
// lattice sum comes to the grid's. A window of the image plane chosen by the
// caller (ReconstructionOptions::window) is evaluated instead by the scaled
// Fresnel transform, one chirp convolution per axis, at the same M.

#include <atomic>
#include <complex>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "synthesis/picture.h"
#include "synthesis/result.h"
#include "synthesis/synthesis_parameters.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// The largest transform side, and so the largest plate side: an 8192 x 8192
// transform holds 1 GiB of complex doubles.
inline constexpr std::int32_t kMaxReconstructionSize = 8192;

// The transform's threads when none are asked for (see reconstruction.cpp).
inline constexpr int kDefaultReconstructionThreads = 4;

inline constexpr const char* kReconstructionCancelledMessage = "the reconstruction was interrupted";

// How refusals name what they refuse; a front end passes the names its user
// knows (the CLI its options, the dialog its captions).
struct ReconstructionNames {
  GridNames grid;
  std::string focus = "focus";
  std::string lengthWave = "lengthWave";
  std::string lengthWaveInFormulas = "lengthWave";  // "the pitch lengthWave |z| / (M delta)"
  std::string distance = "distance";
  std::string size = "size";
  std::string window = "window";
  std::string hologram = "the hologram";  // e.g. a file name, already quoted
};

// How the plate's pixels are read when a hologram is of phase levels: a pixel
// of gray g (red = green = blue = g) is the level m whose gray is g, and its
// transmission is exp(i 2 pi m / N), pi the true pi. The grays are those the
// run wrote (a gray map, one per level, or DefaultLevelGray's floor(256 m /
// N) when none is given). Two levels without grays are the binary plate.
struct PlateLevels {
  int levels = 2;
  std::vector<std::uint8_t> grays;  // level 0's first; empty: DefaultLevelGray
};

// A window of the image plane, mm: X from x0 to x1, Y from y0 to y1.
struct ImageWindow {
  double x0 = 0.0, x1 = 0.0, y0 = 0.0, y1 = 0.0;
};

struct ReconstructionOptions {
  std::optional<double> distance;  // z in mm, either side of the plate; unset: the set-up's focus
  // M, the side of the transform and of the image: 0 chooses
  // DefaultReconstructionSize; otherwise from the plate's larger side to
  // kMaxReconstructionSize (with a window: from 1). Sizes of small primes only (2, 3, 5, 7) transform fastest.
  std::int32_t size = 0;
  // Subtracts the plate's mean transmission, the undiffracted part of the
  // light, before the transform.
  bool subtractMean = true;
  // The window to show, at the same M: square pixels of pitch the window's
  // larger side / M, the lattice centred on the window (so its smaller side
  // is widened to the larger), by the scaled transform. Unset: the whole
  // window lengthWave |z| / delta around the axis, by one FFT. Finite, x0 <
  // x1 and y0 < y1, or refused.
  std::optional<ImageWindow> window;
  // The transform's threads, at most one per CPU the process may run on
  // (UsableCpus); 0 or less: up to
  // kDefaultReconstructionThreads. Fewer, with a warning, when the system has
  // not the memory for more or starts no more.
  int threads = 0;
  // Looked at while the grid is counted, between the phases (the arrays, the
  // plate read, its chirp, the plan, the intensity) and between the jobs of
  // the transform's parallel loops, so that on two threads or more it stops
  // within a block of rows or columns; on one, after the whole transform.
  // Once true, the call fails with kReconstructionCancelledMessage,
  // FailureKind::kCancelled.
  const std::atomic<bool>* cancel = nullptr;
  ReconstructionNames names;
  // A hologram of phase levels. Unset, or two levels without grays: the
  // binary plate, t = +1 white and -1 black. Set: a plate pixel that is not a
  // gray, or whose gray is no level's, is refused, naming the pixel and the
  // gray; the levels outside 2..256 or grays of another count are refused.
  std::optional<PlateLevels> levels;
};

// Where an image's values lie. Pixel (m, n) is the lattice point
// X = originX + m pitch, Y = originY + n pitch: column 0 is the smallest X and
// row 0 the smallest Y, so that the image, shown with row 0 on top, reads like
// the input picture, whose rows run down with y.
struct ReconstructionLattice {
  std::int32_t size = 0;  // M: the image is M x M
  double distance = 0.0;  // z, mm
  double pitch = 0.0;  // mm between lattice points: lengthWave |z| / (M delta), or the window's side / M
  double originX = 0.0;  // mm: the centre of pixel (0, 0); pixel (M / 2, M / 2), rounded down, is the axis
  double originY = 0.0;
  std::int64_t plateColumns = 0, plateRows = 0;
  double meanTransmission = 0.0;  // of the plate, whether subtracted or not; its real part for phase levels
  double meanTransmissionImaginary = 0.0;  // its imaginary part: 0 for a binary plate
  int plateLevels = 2;  // the levels the plate was read with (ReconstructionOptions::levels)
  // A bound, in radians, on how far any term's phase is from the grid's own:
  // the transform takes the uniform lattice xMin + c delta, while the grid's
  // coordinates are formed by repeated addition and drift by rounding.
  double latticePhaseError = 0.0;
  int threads = 1;  // that the transform was planned with and ran on
  double planSeconds = 0.0;  // planning the transform
  double seconds = 0.0;  // the whole call
  // What the caller should know, though the image was made: the lattice
  // phase bound above 0.01 rad, or fewer threads than asked for (more than
  // the cores, or more than the system would give).
  std::vector<std::string> warnings;
  bool windowed = false;  // a window that the options chose, by the scaled transform
};

struct Reconstruction : ReconstructionLattice {
  std::vector<double> intensity;  // |U|^2, M * M, row-major: index n * M + m
};

// The complex field itself, for tests: unlike the intensity it carries the
// lattice's phase factors.
struct ReconstructedField : ReconstructionLattice {
  std::vector<std::complex<double>> field;  // U, laid out as Reconstruction::intensity
};

// M for a plate whose larger side is `side` (1 to kMaxReconstructionSize
// samples): twice the side, so that the image is not the plate's periodic
// repetition at half the pitch, raised to the next 2^a 3^b 5^c 7^d and capped
// at kMaxReconstructionSize.
std::int32_t DefaultReconstructionSize(std::int64_t side);

// What can be checked before there is a hologram: the wavelength, z, the
// size's range and the grid (PlanGrid's refusals, no columns or no rows),
// refused as Reconstruct refuses them; the grid's plan when all is well. A
// front end calls it before a run, so that a mistake in the reconstruction's
// options is not found only after the hologram.
Result<GridPlan> CheckReconstructionSetup(const SynthesisParameters& setup, const ReconstructionOptions& options);

// The image at the distance z. The plate is the samples that the grid and the
// picture share: the grid's first min(columns, width) columns and min(rows,
// height) rows, sample (c, r) at picture column c and row r from the bottom;
// a pixel counts as white when it is nearer to white than to black (sum of
// squared differences of red, green and blue). Refused, with a message naming
// the value: a grid that PlanGrid refuses (its own message), a plate of no
// samples, a plate above kMaxReconstructionSize a side, a size outside its
// range, a wavelength that is not positive and finite, z = 0 or not finite, a
// window that is not finite or not ordered, a set-up whose lattice pitch or phases are not finite, a cancel.
// With a window, the scaled transform's arrays instead: 16 (R Lx + M Ly) + 8
// M^2 bytes, Lx >= C + M - 1 and Ly >= R + M - 1 (C x R the plate), about
// 44 M^2 for the default M.
// Memory: 24 M^2 bytes at the peak (the transform's 16 M^2 and the image's 8
// M^2; 1.5 GiB at the largest size), both allocated before FFTW is called,
// and a reserve of 4 MiB + 1 MiB a thread for FFTW's own allocations, which
// abort the process when they fail, so that none can. A std::bad_alloc when
// the system has not that much, left to the caller; nothing is half done.
Result<Reconstruction> Reconstruct(const Picture& hologram, const SynthesisParameters& setup,
                                   const ReconstructionOptions& options = {});

// How many of the plate's samples are white, the plate and the colour rule as
// Reconstruct takes them: the grid's first min(columns, width) columns and
// min(rows, height) rows, a pixel white when it is nearer to white than to
// black. A front end tells from it that a run made a hologram of one colour,
// which holds no image. Costs one pass over the plate.
struct PlateColours {
  std::int64_t columns = 0, rows = 0;
  std::int64_t white = 0;
  std::int64_t samples() const { return columns * rows; }
};
PlateColours CountPlateColours(const Picture& hologram, const GridPlan& plan);

// U at the lattice points, by the transform: the same refusals and the same
// reserve; 32 M^2 bytes.
Result<ReconstructedField> ReconstructField(const Picture& hologram, const SynthesisParameters& setup,
                                            const ReconstructionOptions& options = {});

// U at the same lattice points by the sum itself, term by term at the grid's
// own coordinates: the oracle for the transform. It costs plate samples x M^2
// complex exponentials, so it is for small cases only.
Result<ReconstructedField> ReconstructFieldDirectly(const Picture& hologram, const SynthesisParameters& setup,
                                                    const ReconstructionOptions& options = {});

}  // namespace tessarine
