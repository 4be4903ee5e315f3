#include "synthesis/random_phase.h"

#include <numbers>

namespace tessarine {

double RandomPhaseOfDraw(std::uint64_t draw) {
  const double unit = static_cast<double>(draw >> 11) * 0x1p-53;
  return (2.0 * std::numbers::pi) * unit;
}

void AssignRandomPhases(std::vector<MaskCell>& points, std::uint64_t seed) {
  SplitMix64 generator(seed);
  for (MaskCell& cell : points) cell.phase = RandomPhaseOfDraw(generator.Next());
}

}  // namespace tessarine
