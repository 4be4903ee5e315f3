#pragma once

// The random (diffuser) phase of object points: a portable generator, so that a
// seed gives the same phases, and with them the same hologram, on every
// machine, front end, engine, thread count and rank count.
//
// The generator is SplitMix64 (Steele, Lea and Flood, "Fast splittable
// pseudorandom number generators", 2014), seeded with the seed itself: the
// state advances by 0x9E3779B97F4A7C15 per draw and each draw is the state
// mixed by the published finaliser. Object point j, counted in summation order
// (GatherObjectPoints) from 0, takes draw j + 1 of the stream, and its phase is
//   phi_j = (2 pi) * (t_j * 2^-53),  t_j the draw's top 53 bits,
// with pi the double nearest the true pi; t_j * 2^-53 is exact, so phi_j is
// one rounding of an exact product, in [0, 2 pi).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "synthesis/object_mask.h"
#include "synthesis/result.h"

namespace tessarine {

class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

// The phase of a point whose draw is `draw`.
double RandomPhaseOfDraw(std::uint64_t draw);

// Gives every point, in order, its phase from the seed's stream.
void AssignRandomPhases(std::vector<MaskCell>& points, std::uint64_t seed);

// A seed as every front end reads one (--random-phase, a set-up file's
// `random-phase`, a PNG's record): a whole number 0 to 2^64 - 1 in decimal
// digits only, so that 010, -1, 1e3 or 0x10 is never taken for a seed the user
// did not mean. Refused with `where` (the option or key) in front.
Result<std::uint64_t> ReadRandomPhaseSeed(std::string_view text, const std::string& where);

}  // namespace tessarine
