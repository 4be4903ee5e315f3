#include "synthesis/engine/radix2_stages.h"

#include <cstddef>

#define TESSARINE_RADIX2_STAGES RunRadix2StagesBaseline
#define TESSARINE_RADIX2_BUTTERFLIES RunRadix2StagesBaselineButterflies
#include "synthesis/engine/radix2_stages-inl.h"
#undef TESSARINE_RADIX2_BUTTERFLIES
#undef TESSARINE_RADIX2_STAGES

namespace tessarine::detail {

Radix2Stages* Radix2StagesFor(SimdTarget target) {
#define TESSARINE_RADIX2_STAGES_COPY(Name, name, isa) &RunRadix2Stages##Name,
  static constexpr Radix2Stages* kCopies[kSimdTargetCount] = {&RunRadix2StagesBaseline,
                                                              TESSARINE_SIMD_TARGETS(TESSARINE_RADIX2_STAGES_COPY)};
#undef TESSARINE_RADIX2_STAGES_COPY
  return kCopies[static_cast<std::size_t>(target)];
}

void RunRadix2Stages(double* re, double* im, const double* wr, const double* wi, std::size_t n, double sign) {
  static Radix2Stages* const stages = Radix2StagesFor(BestSimdTarget());
  stages(re, im, wr, wi, n, sign);
}

}  // namespace tessarine::detail
