#pragma once

// The vector sine-sum kernel, written once over a vector type V and compiled
// once per instruction set: sine_sum_avx2.cpp and sine_sum_avx512.cpp each
// include this file inside their target region (simd_targets.h), after
// everything it includes, then define their V and instantiate the kernel with
// it. Everything here is local to the file that includes it, so the code
// compiled for one target never shares a symbol with that of another.
//
// V holds the type of a vector of V::kLanes doubles, V::Vec, that of a set of
// lanes, V::Mask, and these static operations, each one instruction or a short
// fixed sequence of them, lane by lane unless said otherwise (those the targets
// write alike come from TESSARINE_DOUBLE_VECTOR below):
//   Zero(), Set1(x), Load(p)                 the vector 0, x in every lane, p[0 .. kLanes)
//   FirstLanes(m), MaskedLoad(lanes, p)      the lanes below m (all of them if m >= kLanes;
//                                            m >= 1); p[i] in those lanes and 0 in the others,
//                                            reading no element outside them
//   Add, Sub, Mul, Sqrt                      IEEE, correctly rounded
//   MulAdd(a, b, c), NegMulAdd(a, b, c)      a b + c and c - a b, rounded once (fma, fnma)
//   Abs(a)                                   a with its sign bit cleared
//   XorLowBitIntoSign(s, t)                  s with its sign bit flipped where t's lowest bit is set
//   BeyondOrNaN(a, b)                        the lanes where !(a <= b): a > b, or either is NaN
//   NoLanes(), Or, And, Any                  the empty set, union, intersection, whether non-empty
//   MaskedAdd(acc, lanes, v)                 acc + v in the lanes; acc, or acc + 0, in the others
//   ReduceAdd(v), First(v)                   the sum of the lanes, in the target's own fixed order;
//                                            lane 0
// Each kernel's result is thus the same sequence of IEEE operations per lane on
// every build, and its sum's order is fixed by kLanes and ReduceAdd alone.

#include "synthesis/detail/private_header.h"

#include <cstddef>

#include "synthesis/engine/fast_sine.h"
#include "synthesis/engine/simd_targets.h"
#include "synthesis/engine/sine_sum.h"

// The start of a V: its vector type, the lane count, and the operations whose
// intrinsics differ between the targets only in their prefix (_mm256, _mm512).
#define TESSARINE_DOUBLE_VECTOR(VecType, prefix)                                                 \
  using Vec = VecType;                                                                           \
  static constexpr std::size_t kLanes = sizeof(Vec) / sizeof(double);                            \
  TESSARINE_VECTOR_OP Vec Zero() { return prefix##_setzero_pd(); }                               \
  TESSARINE_VECTOR_OP Vec Set1(double x) { return prefix##_set1_pd(x); }                         \
  TESSARINE_VECTOR_OP Vec Load(const double* p) { return prefix##_loadu_pd(p); }                 \
  TESSARINE_VECTOR_OP Vec Add(Vec a, Vec b) { return prefix##_add_pd(a, b); }                    \
  TESSARINE_VECTOR_OP Vec Sub(Vec a, Vec b) { return prefix##_sub_pd(a, b); }                    \
  TESSARINE_VECTOR_OP Vec Mul(Vec a, Vec b) { return prefix##_mul_pd(a, b); }                    \
  TESSARINE_VECTOR_OP Vec Sqrt(Vec a) { return prefix##_sqrt_pd(a); }                            \
  TESSARINE_VECTOR_OP Vec MulAdd(Vec a, Vec b, Vec c) { return prefix##_fmadd_pd(a, b, c); }     \
  TESSARINE_VECTOR_OP Vec NegMulAdd(Vec a, Vec b, Vec c) { return prefix##_fnmadd_pd(a, b, c); } \
  TESSARINE_VECTOR_OP double First(Vec v) { return prefix##_cvtsd_f64(v); }                      \
  TESSARINE_VECTOR_OP void Store(double* p, Vec v) { prefix##_storeu_pd(p, v); }

namespace tessarine::detail {
namespace {

// The reduction of fast_sine.h, where its steps and its error bound are
// derived, shared by the sine and the cosine: t holds rint(theta / pi) in its
// low mantissa bits, r = theta - q pi (the first fma exact, the second one
// rounding), and z = r^2.
template <class V>
struct Reduced {
  typename V::Vec t, r, z;
};

template <class V>
[[gnu::always_inline]] inline Reduced<V> Reduce(typename V::Vec theta) {
  namespace c = fast_sine;
  using Vec = typename V::Vec;
  const Vec t = V::MulAdd(theta, V::Set1(c::kInvPi), V::Set1(c::kRoundingMagic));
  const Vec q = V::Sub(t, V::Set1(c::kRoundingMagic));
  Vec r = V::NegMulAdd(q, V::Set1(c::kPiA), theta);
  r = V::NegMulAdd(q, V::Set1(c::kPiB), r);
  return {t, r, V::Mul(r, r)};
}

// sin r as r + r z (c3 + z (c5 + ... + z c19)), and the sign (-1)^q: the
// parity of q is the lowest mantissa bit of t.
template <class V>
[[gnu::always_inline]] inline typename V::Vec ReducedSine(const Reduced<V>& x) {
  namespace c = fast_sine;
  using Vec = typename V::Vec;
  Vec p = V::Set1(c::kC19);
  p = V::MulAdd(p, x.z, V::Set1(c::kC17));
  p = V::MulAdd(p, x.z, V::Set1(c::kC15));
  p = V::MulAdd(p, x.z, V::Set1(c::kC13));
  p = V::MulAdd(p, x.z, V::Set1(c::kC11));
  p = V::MulAdd(p, x.z, V::Set1(c::kC9));
  p = V::MulAdd(p, x.z, V::Set1(c::kC7));
  p = V::MulAdd(p, x.z, V::Set1(c::kC5));
  p = V::MulAdd(p, x.z, V::Set1(c::kC3));
  return V::XorLowBitIntoSign(V::MulAdd(V::Mul(x.r, x.z), p, x.r), x.t);
}

// sine(theta) of fast_sine.h; the bound holds for |theta| <= kFastSineLimit
// only.
template <class V>
[[gnu::always_inline]] inline typename V::Vec Sine(typename V::Vec theta) {
  return ReducedSine<V>(Reduce<V>(theta));
}

// cosine(theta) of fast_sine.h: the sine's own reduction, then the even
// polynomial of cos r, 1 + z (c2 + z (c4 + ... + z c20)), and the same sign
// (-1)^q, since cos(theta) = (-1)^q cos(theta - q pi); a caller wanting both
// shares the reduction. The bound is derived in fast_sine.h and holds for
// |theta| <= kFastSineLimit only.
template <class V>
[[gnu::always_inline]] inline void SineCosine(typename V::Vec theta, typename V::Vec& sine, typename V::Vec& cosine) {
  namespace c = fast_sine;
  using Vec = typename V::Vec;
  const Reduced<V> x = Reduce<V>(theta);
  sine = ReducedSine<V>(x);
  Vec e = V::Set1(c::kC20);
  e = V::MulAdd(e, x.z, V::Set1(c::kC18));
  e = V::MulAdd(e, x.z, V::Set1(c::kC16));
  e = V::MulAdd(e, x.z, V::Set1(c::kC14));
  e = V::MulAdd(e, x.z, V::Set1(c::kC12));
  e = V::MulAdd(e, x.z, V::Set1(c::kC10));
  e = V::MulAdd(e, x.z, V::Set1(c::kC8));
  e = V::MulAdd(e, x.z, V::Set1(c::kC6));
  e = V::MulAdd(e, x.z, V::Set1(c::kC4));
  e = V::MulAdd(e, x.z, V::Set1(c::kC2));
  cosine = V::XorLowBitIntoSign(V::MulAdd(x.z, e, V::Set1(1.0)), x.t);
}

// The values of one sample, the same in every lane.
template <class V>
struct Sample {
  typename V::Vec x, y, focusSquared, k, limit;
};

// theta of kLanes points, with exactly the reference's operations and their
// order: k * sqrt(((xo - x)^2 + (yo - y)^2) + focusSquared).
template <class V>
[[gnu::always_inline]] inline typename V::Vec Theta(const Sample<V>& s, typename V::Vec xo, typename V::Vec yo) {
  using Vec = typename V::Vec;
  const Vec dx = V::Sub(xo, s.x);
  const Vec dy = V::Sub(yo, s.y);
  const Vec d2 = V::Add(V::Add(V::Mul(dx, dx), V::Mul(dy, dy)), s.focusSquared);
  return V::Mul(V::Sqrt(d2), s.k);
}

// The lanes whose theta is NaN or beyond the sine's range.
template <class V>
[[gnu::always_inline]] inline typename V::Mask OutOfRange(const Sample<V>& s, typename V::Vec theta) {
  return V::BeyondOrNaN(V::Abs(theta), s.limit);
}

// SineSumKernel::sumSines. Two accumulators, each fed every other vector, so
// that consecutive sines do not wait on one chain of additions; the points past
// the last pair of vectors go to the first accumulator, a vector at a time.
template <class V>
double SumSines(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared, double k,
                bool* outOfRange) {
  using Vec = typename V::Vec;
  using Mask = typename V::Mask;
  constexpr std::size_t lanes = V::kLanes;
  const Sample<V> s{V::Set1(x), V::Set1(y), V::Set1(focusSquared), V::Set1(k), V::Set1(kFastSineLimit)};
  Vec acc0 = V::Zero(), acc1 = V::Zero();
  Mask bad = V::NoLanes();
  std::size_t p = 0;
  for (; p + 2 * lanes <= n; p += 2 * lanes) {
    const Vec theta0 = Theta(s, V::Load(xo + p), V::Load(yo + p));
    bad = V::Or(bad, OutOfRange(s, theta0));
    acc0 = V::Add(acc0, Sine<V>(theta0));
    const Vec theta1 = Theta(s, V::Load(xo + p + lanes), V::Load(yo + p + lanes));
    bad = V::Or(bad, OutOfRange(s, theta1));
    acc1 = V::Add(acc1, Sine<V>(theta1));
  }
  for (; p < n; p += lanes) {
    // The rest, fewer than two vectors: the lanes past n load 0 and are left
    // out of the range test and the sum.
    const Mask live = V::FirstLanes(n - p);
    const Vec theta = Theta(s, V::MaskedLoad(live, xo + p), V::MaskedLoad(live, yo + p));
    bad = V::Or(bad, V::And(OutOfRange(s, theta), live));
    acc0 = V::MaskedAdd(acc0, live, Sine<V>(theta));
  }
  *outOfRange = V::Any(bad);
  return V::ReduceAdd(V::Add(acc0, acc1));
}

// One vector of terms: the argument theta + phi (rounded once, as the
// reference adds the point's phase to theta), its sine and cosine, times the
// amplitude (one fma into each accumulator) where the points are weighted.
template <class V, bool Weighted>
[[gnu::always_inline]] inline void AddTerms(const Sample<V>& s, typename V::Vec xo, typename V::Vec yo,
                                            typename V::Vec amplitude, typename V::Vec phase, typename V::Mask& bad,
                                            typename V::Vec& sines, typename V::Vec& cosines) {
  using Vec = typename V::Vec;
  Vec theta = Theta(s, xo, yo);
  if constexpr (Weighted) theta = V::Add(theta, phase);
  bad = V::Or(bad, OutOfRange(s, theta));
  Vec sine, cosine;
  SineCosine<V>(theta, sine, cosine);
  if constexpr (Weighted) {
    sines = V::MulAdd(amplitude, sine, sines);
    cosines = V::MulAdd(amplitude, cosine, cosines);
  } else {
    sines = V::Add(sines, sine);
    cosines = V::Add(cosines, cosine);
  }
}

// SineSumKernel::sumTerms for unit weights (Weighted false: amplitude and
// phase are not read) or weighted points. The accumulators are paired as in
// SumSines; the tail's dead lanes load 0 and are left out of the range test
// and of the sums.
template <class V, bool Weighted>
void SumTermsOf(const double* xo, const double* yo, const double* amplitude, const double* phase, std::size_t n,
                double x, double y, double focusSquared, double k, double* sineSum, double* cosineSum,
                bool* outOfRange) {
  using Vec = typename V::Vec;
  using Mask = typename V::Mask;
  constexpr std::size_t lanes = V::kLanes;
  const Sample<V> s{V::Set1(x), V::Set1(y), V::Set1(focusSquared), V::Set1(k), V::Set1(kFastSineLimit)};
  Vec s0 = V::Zero(), s1 = V::Zero(), c0 = V::Zero(), c1 = V::Zero();
  const Vec none = V::Zero();
  Mask bad = V::NoLanes();
  std::size_t p = 0;
  for (; p + 2 * lanes <= n; p += 2 * lanes) {
    AddTerms<V, Weighted>(s, V::Load(xo + p), V::Load(yo + p), Weighted ? V::Load(amplitude + p) : none,
                          Weighted ? V::Load(phase + p) : none, bad, s0, c0);
    AddTerms<V, Weighted>(s, V::Load(xo + p + lanes), V::Load(yo + p + lanes),
                          Weighted ? V::Load(amplitude + p + lanes) : none,
                          Weighted ? V::Load(phase + p + lanes) : none, bad, s1, c1);
  }
  for (; p < n; p += lanes) {
    const Mask live = V::FirstLanes(n - p);
    Vec theta = Theta(s, V::MaskedLoad(live, xo + p), V::MaskedLoad(live, yo + p));
    if constexpr (Weighted) theta = V::Add(theta, V::MaskedLoad(live, phase + p));
    bad = V::Or(bad, V::And(OutOfRange(s, theta), live));
    Vec sine, cosine;
    SineCosine<V>(theta, sine, cosine);
    if constexpr (Weighted) {
      const Vec a = V::MaskedLoad(live, amplitude + p);
      sine = V::Mul(a, sine);
      cosine = V::Mul(a, cosine);
    }
    s0 = V::MaskedAdd(s0, live, sine);
    c0 = V::MaskedAdd(c0, live, cosine);
  }
  *outOfRange = V::Any(bad);
  *sineSum = V::ReduceAdd(V::Add(s0, s1));
  *cosineSum = V::ReduceAdd(V::Add(c0, c1));
}

template <class V>
void SumTerms(const double* xo, const double* yo, const double* amplitude, const double* phase, std::size_t n, double x,
              double y, double focusSquared, double k, double* sineSum, double* cosineSum, bool* outOfRange) {
  if (amplitude == nullptr) {
    SumTermsOf<V, false>(xo, yo, nullptr, nullptr, n, x, y, focusSquared, k, sineSum, cosineSum, outOfRange);
  } else {
    SumTermsOf<V, true>(xo, yo, amplitude, phase, n, x, y, focusSquared, k, sineSum, cosineSum, outOfRange);
  }
}

// SineSumKernel::cosines: the kernel's cosine of each theta[i].
template <class V>
void Cosines(const double* theta, double* out, std::size_t n) {
  std::size_t i = 0;
  typename V::Vec sine, cosine;
  for (; i + V::kLanes <= n; i += V::kLanes) {
    SineCosine<V>(V::Load(theta + i), sine, cosine);
    V::Store(out + i, cosine);
  }
  for (; i < n; ++i) {
    SineCosine<V>(V::Set1(theta[i]), sine, cosine);
    out[i] = V::First(cosine);
  }
}

// SineSumKernel::phases: theta_p for the points p < n at the sample (x, y),
// with the reference's rounding, a vector at a time and the rest one lane at
// a time.
template <class V>
void Phases(const double* xo, const double* yo, std::size_t n, double x, double y, double focusSquared, double k,
            double* out) {
  const Sample<V> s{V::Set1(x), V::Set1(y), V::Set1(focusSquared), V::Set1(k), V::Set1(kFastSineLimit)};
  std::size_t p = 0;
  for (; p + V::kLanes <= n; p += V::kLanes) V::Store(out + p, Theta(s, V::Load(xo + p), V::Load(yo + p)));
  for (; p < n; ++p) out[p] = V::First(Theta(s, V::Set1(xo[p]), V::Set1(yo[p])));
}

// SineSumKernel::sines: the kernel's sine of each theta[i], a vector at a
// time and the rest one lane at a time (every lane computes alike).
template <class V>
void Sines(const double* theta, double* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + V::kLanes <= n; i += V::kLanes) V::Store(out + i, Sine<V>(V::Load(theta + i)));
  for (; i < n; ++i) out[i] = V::First(Sine<V>(V::Set1(theta[i])));
}

}  // namespace
}  // namespace tessarine::detail
