#include "synthesis/engine/simd_targets.h"

#include <array>

namespace tessarine::detail {
namespace {

// The features a target string may name, each with its question to the
// processor. __builtin_cpu_supports takes a literal only, hence a line a
// feature; the runtime behind it (libgcc or compiler-rt) reports an extension
// only where the operating system also saves its registers, so a yes means the
// instructions run. Only names that g++ and clang can both ask about are here
// (clang 14 cannot ask for f16c, say).
struct CpuFeature {
  std::string_view name;
  bool (*present)();
};

#define TESSARINE_CPU_FEATURE(feature)                           \
  CpuFeature {                                                   \
    feature, [] { return __builtin_cpu_supports(feature) != 0; } \
  }

constexpr CpuFeature kCpuFeatures[] = {
    TESSARINE_CPU_FEATURE("avx"),      TESSARINE_CPU_FEATURE("avx2"),     TESSARINE_CPU_FEATURE("fma"),
    TESSARINE_CPU_FEATURE("bmi"),      TESSARINE_CPU_FEATURE("bmi2"),     TESSARINE_CPU_FEATURE("avx512f"),
    TESSARINE_CPU_FEATURE("avx512dq"), TESSARINE_CPU_FEATURE("avx512cd"), TESSARINE_CPU_FEATURE("avx512bw"),
    TESSARINE_CPU_FEATURE("avx512vl"),
};

#undef TESSARINE_CPU_FEATURE

const CpuFeature* FindCpuFeature(std::string_view name) {
  for (const CpuFeature& feature : kCpuFeatures) {
    if (feature.name == name) return &feature;
  }
  return nullptr;
}

bool ProcessorHas(std::string_view name) {
  const CpuFeature* feature = FindCpuFeature(name);
  return feature != nullptr && feature->present();
}

}  // namespace

bool IsKnownCpuFeature(std::string_view feature) { return FindCpuFeature(feature) != nullptr; }

bool ProcessorRuns(SimdTarget target) {
  static const std::array<bool, kSimdTargetCount> runs = [] {
    // The kernels may be chosen from static constructors, before the runtime
    // has filled in what it knows of the processor.
    __builtin_cpu_init();
    std::array<bool, kSimdTargetCount> answer{};
    for (std::size_t t = 0; t < kSimdTargetCount; ++t) answer[t] = RunsEveryFeature(kSimdTargets[t].isa, &ProcessorHas);
    return answer;
  }();
  return runs[static_cast<std::size_t>(target)];
}

SimdTarget BestSimdTarget() {
  static const SimdTarget best = [] {
    std::size_t t = kSimdTargetCount - 1;
    while (t > 0 && !ProcessorRuns(static_cast<SimdTarget>(t))) --t;
    return static_cast<SimdTarget>(t);
  }();
  return best;
}

}  // namespace tessarine::detail
