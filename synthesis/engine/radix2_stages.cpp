/*
 * Builds the baseline copy of the butterfly stages from the shared loop source and selects between
 * the copies at run time. The selectors index a table of function pointers by target. The two Run
 * entry points look up the best target's copy once, then forward every call to it.
 */
#include "synthesis/engine/radix2_stages.h"

#include <cstddef>

#define TESSARINE_RADIX2_STAGES RunRadix2StagesBaseline
#define TESSARINE_RADIX2_BUTTERFLIES RunRadix2StagesBaselineButterflies
#define TESSARINE_RADIX2_BATCH RunRadix2BatchBaseline
#define TESSARINE_RADIX2_BATCH_PAIR RunRadix2BatchBaselinePair
#define TESSARINE_RADIX2_BATCH_QUAD RunRadix2BatchBaselineQuad
#include "synthesis/engine/radix2_stages-inl.h"
#undef TESSARINE_RADIX2_BATCH_QUAD
#undef TESSARINE_RADIX2_BATCH_PAIR
#undef TESSARINE_RADIX2_BATCH
#undef TESSARINE_RADIX2_BUTTERFLIES
#undef TESSARINE_RADIX2_STAGES

namespace tessarine::detail {

Radix2Stages* Radix2StagesFor(SimdTarget target) {
#define TESSARINE_RADIX2_STAGES_COPY(Name, name, isa) &RunRadix2Stages##Name,
  // The target's value is the index, so SimdTarget must number the baseline 0 and the rows in
  // TESSARINE_SIMD_TARGETS order.
  static constexpr Radix2Stages* kCopies[kSimdTargetCount] = {&RunRadix2StagesBaseline,
                                                              TESSARINE_SIMD_TARGETS(TESSARINE_RADIX2_STAGES_COPY)};
#undef TESSARINE_RADIX2_STAGES_COPY
  return kCopies[static_cast<std::size_t>(target)];
}

Radix2Batch* Radix2BatchFor(SimdTarget target) {
#define TESSARINE_RADIX2_BATCH_COPY(Name, name, isa) &RunRadix2Batch##Name,
  static constexpr Radix2Batch* kCopies[kSimdTargetCount] = {&RunRadix2BatchBaseline,
                                                             TESSARINE_SIMD_TARGETS(TESSARINE_RADIX2_BATCH_COPY)};
#undef TESSARINE_RADIX2_BATCH_COPY
  return kCopies[static_cast<std::size_t>(target)];
}

// Here n counts one transform's points: re and im each hold n * kRadix2Batch doubles, 8192 for n =
// 1024.
void RunRadix2Batch(double* re, double* im, const double* wr, const double* wi, std::size_t n, double sign) {
  static Radix2Batch* const batch = Radix2BatchFor(BestSimdTarget());
  batch(re, im, wr, wi, n, sign);
}

void RunRadix2Stages(double* re, double* im, const double* wr, const double* wi, std::size_t n, double sign) {
  // Initialised on the first call; C++ makes that thread-safe, so concurrent first callers need no
  // lock.
  static Radix2Stages* const stages = Radix2StagesFor(BestSimdTarget());
  stages(re, im, wr, wi, n, sign);
}

}  // namespace tessarine::detail
