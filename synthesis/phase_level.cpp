/*
 * Turns a summed field into a phase, the phase into a level, and a level count into the colour
 * table that such a level indexes.
 */
#include "synthesis/phase_level.h"

#include <cmath>
#include <numbers>

namespace tessarine {

double SamplePhase(std::complex<double> sum) {
  // Negative zeros compare equal too; std::arg could give pi or -pi for them.
  if (sum == std::complex<double>(0.0, 0.0)) return 0.0;
  return std::arg(sum);
}

int PhaseLevel(double phase, int levels) {
  if (!std::isfinite(phase)) return 0;
  const double n = static_cast<double>(levels);
  const double q = (n * phase) / (2.0 * std::numbers::pi);
  double m;
  if (phase > 0.0 && q == 0.0) {
    m = 1.0;
  } else if (phase == -std::numbers::pi) {
    // With 4 levels q is -2 and m is -1, which reduces to level 3; the ceiling would give level 2.
    m = std::floor(q) + 1.0;
  } else {
    m = std::ceil(q);
  }
  // Reduced Euclidean; fmod is exact, so any finite phase is safe here, not
  // only atan2's.
  double level = std::fmod(m, n);
  if (level < 0.0) level += n;
  return static_cast<int>(level);
}

std::uint8_t DefaultLevelGray(int level, int levels) { return static_cast<std::uint8_t>((256 * level) / levels); }

std::vector<Colour> LevelColours(int levels, std::span<const std::uint8_t> grayMap) {
  if (!GrayLevels(levels, grayMap)) return {kBlack, kWhite};
  std::vector<Colour> colours;
  colours.reserve(static_cast<std::size_t>(levels));
  for (int m = 0; m < levels; ++m) {
    // A non-empty map is indexed up to levels - 1, so it needs at least `levels` entries.
    const std::uint8_t gray = grayMap.empty() ? DefaultLevelGray(m, levels) : grayMap[static_cast<std::size_t>(m)];
    colours.push_back(MakeColour(gray, gray, gray));
  }
  return colours;
}

}  // namespace tessarine
