/*
 * Parses a decimal seed strictly, and expands a seed into one phase per point, so a point's phase
 * depends only on the seed and its position in the vector.
 */
#include "synthesis/random_phase.h"

#include <limits>
#include <numbers>

#include "synthesis/quoted.h"

namespace tessarine {

double RandomPhaseOfDraw(std::uint64_t draw) {
  // Without the shift, draws near 2^64 would round up and give a unit of 1; draw 2^63 gives 0.5,
  // phase pi.
  const double unit = static_cast<double>(draw >> 11) * 0x1p-53;
  return (2.0 * std::numbers::pi) * unit;
}

void AssignRandomPhases(std::vector<MaskCell>& points, std::uint64_t seed) {
  SplitMix64 generator(seed);
  for (MaskCell& cell : points) cell.phase = RandomPhaseOfDraw(generator.Next());
}

Result<std::uint64_t> ReadRandomPhaseSeed(std::string_view text, const std::string& where) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  const std::string range = "a whole number 0 to " + std::to_string(kMost) + " in decimal digits (0-9 only)";
  if (text.empty()) return Failure(where + ": no seed was given; give " + range);
  if (text.find_first_not_of("0123456789") != std::string_view::npos) {
    return Failure(where + ": " + Quoted(text) + " is not a seed; give " + range);
  }
  std::uint64_t value = 0;
  for (const char digit : text) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    // Tested before multiplying, since unsigned overflow wraps silently: after 1844674407370955161
    // a final 5 passes, a 6 is refused.
    if (value > (kMost - d) / 10) return Failure(where + ": " + Quoted(text) + " is too large; give " + range);
    value = value * 10 + d;
  }
  return value;
}

}  // namespace tessarine
