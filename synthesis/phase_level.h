#pragma once

// Phase levels: what a sample of a hologram is, given its summed field. Two
// levels are the binary hologram (white exactly when the phase is positive);
// more levels quantise the phase for a phase modulator, written as grays.
//
// A sample's phase phi is the reference's: 0 for a zero sum, else the C
// library's atan2 of the sum (std::arg). Its level is m = ceil(q) reduced into
// 0..N-1, with q = (N phi) / (2 pi) formed in double exactly as written and pi
// the double nearest to the true pi (atan2's radians; the program's wave number
// uses its own 3.1415, which has nothing to do with this). So level m holds the
// phases in (2 pi (m - 1) / N, 2 pi m / N], and the boundaries between levels
// are the rays at the angles 2 pi m / N. Three cases the formula alone would
// get wrong are fixed:
//   - phi > 0 whose q underflows to 0 is level 1, as every positive phase below
//     2 pi / N is;
//   - phi = -pi (the double; the true -pi is no double) is taken as the angle
//     just above it, level floor(q) + 1;
//   - a phase that is not a number (or infinite, which atan2 never gives) is
//     level 0.
// For N = 2 this is "level 1 exactly when phi > 0", the binary rule.

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "synthesis/colour.h"

namespace tessarine {

inline constexpr int kMinLevels = 2;
inline constexpr int kMaxLevels = 256;

// The phase of a sample whose summed field is `sum`, as the reference takes it.
double SamplePhase(std::complex<double> sum);

// The level 0..levels-1 of the phase; levels in [kMinLevels, kMaxLevels].
int PhaseLevel(double phase, int levels);

// The level of a sample whose summed field is `sum`.
inline int SumLevel(std::complex<double> sum, int levels) { return PhaseLevel(SamplePhase(sum), levels); }

// The gray a level is written as without a gray map: floor(256 m / N), so
// that 256 levels are the grays 0..255, phase 0 to 2 pi.
std::uint8_t DefaultLevelGray(int level, int levels);

// Whether a hologram of these levels and gray map is written as grays: more
// than two levels, or any gray map. Two levels without one are the binary
// hologram, black and white, into the template's palette.
inline bool GrayLevels(int levels, std::span<const std::uint8_t> grayMap) { return levels > 2 || !grayMap.empty(); }

// The colour of every level, index m: [black, white] for the binary hologram,
// else the grays of the gray map (one per level) or DefaultLevelGray.
std::vector<Colour> LevelColours(int levels, std::span<const std::uint8_t> grayMap);

}  // namespace tessarine
