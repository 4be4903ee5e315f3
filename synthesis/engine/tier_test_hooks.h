#pragma once

// For tests only: ways to make a point-source tier wrong on purpose, to show
// that the equivalence tests would catch a tier that is wrong, and that a bound
// made larger only sends more samples on to the next tier. They are read when a
// run prepares its tiers; ordinary runs never set them.

#include "synthesis/detail/private_header.h"

#include <cstddef>
#include <functional>
#include <vector>

#include "synthesis/object_mask.h"

namespace tessarine::detail {

struct TierTestHooks {
  double separablePhaseError = 0.0;  // added to every column factor's phase, beyond what the bound allows
  double separableBoundScale = 1.0;  // multiplies every sample's bound
  double tilePhaseError = 0.0;  // added to every A factor's phase
  double tileBoundScale = 1.0;
  int tileRank = 0;  // 1 or 2 forces the tile product's rank; 0 chooses per tile
  double fftPhaseError = 0.0;  // added to every kernel entry's phase
  double fftBoundScale = 1.0;
  // Moves the kernel of the second class with points of a pitch of a / b
  // steps by this many steps along x.
  int fftClassShift = 0;
  // How many runs took the FFT kernel's transform kept by an earlier one
  // (counted under the cache's lock).
  std::size_t fftKernelReuses = 0;
  // When set, the FFT tier leaves every sample's sum and bound here, at
  // [column * rows + row] of the grid it computed.
  std::vector<double>* fftSums = nullptr;
  std::vector<double>* fftBounds = nullptr;
  double phaseBoundScale = 1.0;  // multiplies the exact phase's bound
  // When set, the point-source engine gives its copy of the object points
  // these amplitudes and phases before it prepares anything (the reference,
  // which does not read the hooks, sums the frame's own).
  std::function<void(std::vector<MaskCell>&)> weighPoints;
};

TierTestHooks& TierTesting();

}  // namespace tessarine::detail
