#pragma once

// A region of a file whose functions are compiled for extra instruction sets:
//
//   TESSARINE_TARGET_BEGIN("avx2,fma")
//   ... functions, templates ...
//   TESSARINE_TARGET_END
//
// The library itself stays baseline x86-64; only the functions declared in the
// region (templates instantiated later included) carry the target, so they may
// be called only once the processor has been asked. Include every header before
// the region: an inline function of a header first seen inside it would be
// compiled for the target, and the linker may keep that copy for the whole
// program.
//
// g++ takes the target from `#pragma GCC target`; clang, which ignores that
// pragma, from an attribute pushed onto every function of the region.

#define TESSARINE_PRAGMA(text) _Pragma(#text)

#if defined(__clang__)
#define TESSARINE_TARGET_BEGIN(isa) \
  TESSARINE_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define TESSARINE_TARGET_END TESSARINE_PRAGMA(clang attribute pop)
#elif defined(__GNUC__)
#define TESSARINE_TARGET_BEGIN(isa) TESSARINE_PRAGMA(GCC push_options) TESSARINE_PRAGMA(GCC target(isa))
#define TESSARINE_TARGET_END TESSARINE_PRAGMA(GCC pop_options)
#else
#error "the vector kernels need g++ or clang"
#endif

// The operations of a target's vector type: forced inline, so that a template's
// code is the intrinsics themselves, and so that a call from outside a region
// of the same target fails to compile instead of quietly becoming a call.
#define TESSARINE_VECTOR_OP [[gnu::always_inline]] static inline
