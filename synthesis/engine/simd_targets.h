#pragma once

// The instruction sets that the vector kernels are compiled for, each stated
// once, as Highway states its targets: one row gives the suffix of every copy
// compiled for it (AccumulateTileProductAvx2, kAvx2SineSum), the name that runs
// report ("fast/avx2") and the target string the copies are compiled with. The
// processor is asked for exactly the features of that string (ProcessorRuns),
// so what a copy was allowed to use and when it runs cannot drift apart, and
// every kernel runs the copy of one row, the last that the processor runs.
//
//   Avx2    the sine sum's fused multiply-adds and AVX2's 64-bit lane shifts.
//           The products are plain loops that the compiler vectorises; fma
//           changes nothing in them, since contraction is off.
//   Avx512  the kernels' intrinsics are all AVX-512F. avx2 and fma are named
//           because avx512f lets g++ emit AVX2 instructions in the region and
//           clang AVX2 and FMA ones, so the processor must have them too.
//           AVX-512DQ is not named: no kernel needs it, and all it would let
//           the compilers do is write vandpd, vxorpd and kmovb for vpandq,
//           vpxorq and kmovw, the same bits at the same speed.
//
// A string names only features that IsKnownCpuFeature knows (simd_targets.cpp);
// a row naming another would never be chosen, and the tests say so.
//
// Adding an instruction set: its row below, its name in TESSARINE_SIMD_TARGETS
// (rows in order of preference, the best last), and a copy of each kernel in a
// file of its own. The kernels' declarations and run-time choices follow from
// the table; the link fails until every copy exists.

#include "synthesis/detail/private_header.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#define TESSARINE_SIMD_TARGET_Avx2(X) X(Avx2, "avx2", "avx2,fma")
#define TESSARINE_SIMD_TARGET_Avx512(X) X(Avx512, "avx512", "avx2,fma,avx512f")

// X(Name, name, isa) for every row, in order.
#define TESSARINE_SIMD_TARGETS(X) TESSARINE_SIMD_TARGET_Avx2(X) TESSARINE_SIMD_TARGET_Avx512(X)

// A region of a file whose functions are compiled for one row's target string:
//
//   TESSARINE_TARGET_BEGIN(Avx2)
//   ... functions, templates ...
//   TESSARINE_TARGET_END
//
// The library itself stays baseline x86-64; only the functions declared in the
// region (templates instantiated later included) carry the target, so they may
// be called only where ProcessorRuns says so. Include every header before the
// region: an inline function of a header first seen inside it would be compiled
// for the target, and the linker may keep that copy for the whole program.
//
// g++ takes the target from `#pragma GCC target`; clang, which ignores that
// pragma, from an attribute pushed onto every function of the region.

#define TESSARINE_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define TESSARINE_TARGET_PUSH(isa) \
  TESSARINE_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define TESSARINE_TARGET_END TESSARINE_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define TESSARINE_TARGET_PUSH(isa) TESSARINE_PRAGMA(GCC push_options) TESSARINE_PRAGMA(GCC target(isa))
#define TESSARINE_TARGET_END TESSARINE_PRAGMA(GCC pop_options)
#else
#error "the vector kernels need g++ or clang"
#endif

#define TESSARINE_TARGET_ROW_PUSH(Name, name, isa) TESSARINE_TARGET_PUSH(isa)
// A name that is no row leaves TESSARINE_SIMD_TARGET_<Name>(...) behind, which
// does not compile.
#define TESSARINE_TARGET_BEGIN(Name) TESSARINE_SIMD_TARGET_##Name(TESSARINE_TARGET_ROW_PUSH)

// The operations of a target's vector type: forced inline, so that a template's
// code is the intrinsics themselves, and so that a call from outside a region
// of the same target fails to compile instead of quietly becoming a call.
#define TESSARINE_VECTOR_OP [[gnu::always_inline]] static inline

namespace tessarine::detail {

// The rows, the baseline first: plain x86-64, which every processor runs.
enum class SimdTarget : unsigned char {
  kBaseline,
#define TESSARINE_SIMD_ENUMERATOR(Name, name, isa) k##Name,
  TESSARINE_SIMD_TARGETS(TESSARINE_SIMD_ENUMERATOR)
#undef TESSARINE_SIMD_ENUMERATOR
};

struct SimdTargetRow {
  const char* name;  // "baseline", "avx2", "avx512"
  const char* isa;  // the target string; empty for the baseline
};

// Indexed by SimdTarget.
inline constexpr SimdTargetRow kSimdTargets[] = {{"baseline", ""},
#define TESSARINE_SIMD_ROW(Name, name, isa) {name, isa},
                                                 TESSARINE_SIMD_TARGETS(TESSARINE_SIMD_ROW)
#undef TESSARINE_SIMD_ROW
};

inline constexpr std::size_t kSimdTargetCount = std::size(kSimdTargets);

constexpr const SimdTargetRow& RowOf(SimdTarget target) { return kSimdTargets[static_cast<std::size_t>(target)]; }

// Whether a processor that has each feature f for which has(f) is true runs
// code compiled for `isa`: it has every comma-separated feature of the string.
// An empty string (the baseline) runs everywhere; an empty feature, as in
// "avx2,,fma", nowhere, since the string would then say something we cannot read.
template <class Has>
bool RunsEveryFeature(std::string_view isa, Has has) {
  if (isa.empty()) return true;
  for (;;) {
    const std::size_t comma = isa.find(',');
    const std::string_view feature = isa.substr(0, comma);
    if (feature.empty() || !has(feature)) return false;
    if (comma == std::string_view::npos) return true;
    isa.remove_prefix(comma + 1);
  }
}

// Whether ProcessorRuns can ask the processor for the feature.
bool IsKnownCpuFeature(std::string_view feature);

// Whether this processor, with its operating system, runs the row's code: it
// reports every feature of the row's string. Asked once, then remembered.
bool ProcessorRuns(SimdTarget target);

// The last row the processor runs: the one whose copy every kernel calls.
SimdTarget BestSimdTarget();

}  // namespace tessarine::detail
