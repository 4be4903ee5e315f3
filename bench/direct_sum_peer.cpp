// The skilled peer: what a user fluent in SIMD writes for the point-source sum
// on one afternoon's budget. Every term is computed; the speed comes from the
// lanes (the rows of one column, 8 doubles or 16 floats an AVX-512 vector),
// from hoisting (xo - x)^2 + F^2 out of the row loop, and from a sine of its
// own: Cody-Waite reduction by pi and an odd minimax polynomial, instead of
// the C library's sin, which takes its slow careful path at phases near
// 2.4e7 rad. Four vectors of rows share each point's broadcasts and keep four
// independent chains in flight. The instruction set is the compiler's
// (-march=native): AVX-512, else AVX2 with FMA, else plain scalar code.

#include "bench/direct_sum_peer.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#if defined(__AVX512F__) || defined(__AVX2__)
#include <immintrin.h>
#endif

namespace tessarine::bench {
namespace {

// The lanes of one instruction set for one scalar type: Set, Load, Store,
// Fma(a, b, c) = a b + c, Sqrt, and FlipOdd(value, rounded), which negates the
// lanes where the integer held in the low mantissa bits of `rounded` is odd.
// Plain arithmetic uses the vector types' operators.
template <typename T>
struct Scalar {
  using V = T;
  static constexpr int kLanes = 1;
  static V Set(T a) { return a; }
  static V Load(const T* p) { return *p; }
  static void Store(T* p, V v) { *p = v; }
  static V Fma(V a, V b, V c) { return std::fma(a, b, c); }
  static V Sqrt(V a) { return std::sqrt(a); }
  static V FlipOdd(V value, V rounded) {
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    constexpr int kShift = 8 * sizeof(T) - 1;
    return std::bit_cast<T>(std::bit_cast<Bits>(value) ^ (std::bit_cast<Bits>(rounded) << kShift));
  }
};

#if defined(__AVX512F__)
// The masked forms, every lane set: g++ 12 takes the unmasked ones'
// undefined pass-through for an uninitialised read.
template <typename T>
struct Avx512;
template <>
struct Avx512<double> {
  using V = __m512d;
  static constexpr int kLanes = 8;
  static V Set(double a) { return _mm512_set1_pd(a); }
  static V Load(const double* p) { return _mm512_loadu_pd(p); }
  static void Store(double* p, V v) { _mm512_storeu_pd(p, v); }
  static V Fma(V a, V b, V c) { return _mm512_fmadd_pd(a, b, c); }
  static V Sqrt(V a) { return _mm512_mask_sqrt_pd(a, 0xff, a); }
  static V FlipOdd(V value, V rounded) {
    const __m512i bits = _mm512_castpd_si512(rounded), sign = _mm512_mask_slli_epi64(bits, 0xff, bits, 63);
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(value), sign));
  }
};
template <>
struct Avx512<float> {
  using V = __m512;
  static constexpr int kLanes = 16;
  static V Set(float a) { return _mm512_set1_ps(a); }
  static V Load(const float* p) { return _mm512_loadu_ps(p); }
  static void Store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static V Fma(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
  static V Sqrt(V a) { return _mm512_mask_sqrt_ps(a, 0xffff, a); }
  static V FlipOdd(V value, V rounded) {
    const __m512i bits = _mm512_castps_si512(rounded), sign = _mm512_mask_slli_epi32(bits, 0xffff, bits, 31);
    return _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(value), sign));
  }
};
template <typename T>
using Lanes = Avx512<T>;
constexpr const char* kInstructionSet = "avx512";
#elif defined(__AVX2__) && defined(__FMA__)
template <typename T>
struct Avx2;
template <>
struct Avx2<double> {
  using V = __m256d;
  static constexpr int kLanes = 4;
  static V Set(double a) { return _mm256_set1_pd(a); }
  static V Load(const double* p) { return _mm256_loadu_pd(p); }
  static void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
  static V Fma(V a, V b, V c) { return _mm256_fmadd_pd(a, b, c); }
  static V Sqrt(V a) { return _mm256_sqrt_pd(a); }
  static V FlipOdd(V value, V rounded) {
    const __m256i sign = _mm256_slli_epi64(_mm256_castpd_si256(rounded), 63);
    return _mm256_xor_pd(value, _mm256_castsi256_pd(sign));
  }
};
template <>
struct Avx2<float> {
  using V = __m256;
  static constexpr int kLanes = 8;
  static V Set(float a) { return _mm256_set1_ps(a); }
  static V Load(const float* p) { return _mm256_loadu_ps(p); }
  static void Store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static V Fma(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
  static V Sqrt(V a) { return _mm256_sqrt_ps(a); }
  static V FlipOdd(V value, V rounded) {
    const __m256i sign = _mm256_slli_epi32(_mm256_castps_si256(rounded), 31);
    return _mm256_xor_ps(value, _mm256_castsi256_ps(sign));
  }
};
template <typename T>
using Lanes = Avx2<T>;
constexpr const char* kInstructionSet = "avx2";
#else
template <typename T>
using Lanes = Scalar<T>;
constexpr const char* kInstructionSet = "scalar";
#endif

// sin(theta) = (-1)^n sin(r), n = round(theta / pi), r = theta - n pi in
// [-pi/2, pi/2]. n is rounded by adding 1.5 * 2^(mantissa bits), which leaves
// n in the low mantissa bits for FlipOdd. pi is split in three (Cody-Waite):
// with a fused multiply-add the first step is exact (theta - n piA is a
// multiple of piA's last place below 2, which the type holds), and the other
// two are rounded near r's own last place, so r keeps the bits theta has.
// sin(r) = r + r u g(u), u = r^2, g the minimax polynomial (Remez) for
// (sin(r) / r - 1) / u on [0, (pi/2)^2]: degree 6 in double, degree 3 in
// float. Against the C library's sin on two million arguments, the whole
// sine is at most 8.9e-16 off in double (near 2.4e7 rad as near 0), 1.4e-7
// in float (up to 4e5 rad).
template <typename T>
struct SineConstants;
template <>
struct SineConstants<double> {
  static constexpr double kInversePi = 0.3183098861837907;
  static constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
  static constexpr double kPiA = 3.141592653589793, kPiB = 1.2246467991473532e-16, kPiC = -2.9947698097183397e-33;
  static constexpr int kDegree = 6;
  static constexpr double kG[kDegree + 1] = {-0.1666666666666665,    0.008333333333325948,    -0.00019841269836475906,
                                             2.7557318056824055e-06, -2.5051973006471507e-08, 1.6050975158027163e-10,
                                             -7.408092288654725e-13};
};
template <>
struct SineConstants<float> {
  static constexpr float kInversePi = 0.31830987f;
  static constexpr float kRound = 12582912.0f;  // 1.5 * 2^23
  static constexpr float kPiA = 3.14159274f, kPiB = -8.74227766e-08f, kPiC = -3.43024902e-15f;
  static constexpr int kDegree = 3;
  static constexpr float kG[kDegree + 1] = {-0.16666665969088548f, 0.008333242512368045f, -0.0001982277951942092f,
                                            2.634862555871081e-06f};
};

template <typename T>
typename Lanes<T>::V Sine(typename Lanes<T>::V theta) {
  using L = Lanes<T>;
  using C = SineConstants<T>;
  using V = typename L::V;
  const V rounded = L::Fma(theta, L::Set(C::kInversePi), L::Set(C::kRound));
  const V n = rounded - L::Set(C::kRound);
  V r = L::Fma(n, L::Set(-C::kPiA), theta);
  r = L::Fma(n, L::Set(-C::kPiB), r);
  r = L::Fma(n, L::Set(-C::kPiC), r);
  const V u = r * r;
  V g = L::Set(C::kG[C::kDegree]);
  for (int i = C::kDegree - 1; i >= 0; --i) g = L::Fma(g, u, L::Set(C::kG[i]));
  return L::FlipOdd(L::Fma(r * u, g, r), rounded);
}

// What a term costs beyond the sine, in each precision. Across(xo, x) is
// formed once per (point, column); Phase(dy, across) once per term.
template <typename T>
struct Term;
template <>
struct Term<double> {
  Term(double k, double focus) : kK(k), kFocusSquared(focus * focus) {}
  double Across(double xo, double x) const { return (xo - x) * (xo - x) + kFocusSquared; }
  template <typename V>
  V Phase(V dy, V across) const {
    return Lanes<double>::Set(kK) * Lanes<double>::Sqrt(Lanes<double>::Fma(dy, dy, across));
  }
  double kK, kFocusSquared;
};
template <>
struct Term<float> {
  // k F lies near 2.4e7 rad, where a float's step is 2 rad: it is reduced
  // modulo 2 pi once, in double, and each term adds k (d - F), with d - F
  // taken as rho^2 / (F + d), where the subtraction itself would cancel
  // nearly all of a float's bits.
  Term(double k, double focus)
      : kK(static_cast<float>(k)), kFocus(static_cast<float>(focus)), kFocusSquared(kFocus * kFocus) {
    const double high = k * focus, low = std::fma(k, focus, -high);
    const double turns = std::nearbyint(high / (2.0 * SineConstants<double>::kPiA));
    double r = std::fma(-turns, 2.0 * SineConstants<double>::kPiA, high);
    r = std::fma(-turns, 2.0 * SineConstants<double>::kPiB, r);
    kBase = static_cast<float>(r + low);
  }
  float Across(float xo, float x) const { return (xo - x) * (xo - x); }
  template <typename V>
  V Phase(V dy, V across) const {
    using L = Lanes<float>;
    const V rho2 = L::Fma(dy, dy, across);
    const V beyondFocus = rho2 / (L::Sqrt(rho2 + L::Set(kFocusSquared)) + L::Set(kFocus));
    return L::Fma(L::Set(kK), beyondFocus, L::Set(kBase));
  }
  float kK, kFocus, kFocusSquared, kBase = 0.0f;
};

constexpr int kVectors = 4;  // vectors of rows per pass over the points

// The sums of one column: rows in blocks of kVectors vectors, `ys` padded to
// whole blocks.
template <typename T>
void SumColumn(const Term<T>& term, const T* across, const T* yo, int points, const T* ys, int blocks, T* sums) {
  using L = Lanes<T>;
  using V = typename L::V;
  constexpr int kBlock = kVectors * L::kLanes;
  for (int b = 0; b < blocks; ++b) {
    const T* y = ys + static_cast<std::ptrdiff_t>(b) * kBlock;
    V row[kVectors], sum[kVectors];
    for (int v = 0; v < kVectors; ++v) {
      row[v] = L::Load(y + v * L::kLanes);
      sum[v] = L::Set(T(0));
    }
    for (int p = 0; p < points; ++p) {
      const V a = L::Set(across[p]), yp = L::Set(yo[p]);
      for (int v = 0; v < kVectors; ++v) sum[v] = sum[v] + Sine<T>(term.Phase(yp - row[v], a));
    }
    for (int v = 0; v < kVectors; ++v) L::Store(sums + static_cast<std::ptrdiff_t>(b) * kBlock + v * L::kLanes, sum[v]);
  }
}

template <typename T>
void DirectSum(const double* xo, const double* yo, int points, const double* xs, int columns, const double* ys,
               int rows, double k, double focus, int threads, unsigned char* white) {
  constexpr int kBlock = kVectors * Lanes<T>::kLanes;
  const int blocks = (rows + kBlock - 1) / kBlock;
  const Term<T> term(k, focus);
  const std::size_t count = static_cast<std::size_t>(points);
  std::vector<T> xoT(xo, xo + count), yoT(yo, yo + count);
  // The padding rows repeat the last row; their sums are dropped.
  std::vector<T> ysT(static_cast<std::size_t>(blocks) * kBlock, rows > 0 ? static_cast<T>(ys[rows - 1]) : T(0));
  for (int r = 0; r < rows; ++r) ysT[static_cast<std::size_t>(r)] = static_cast<T>(ys[r]);
#pragma omp parallel num_threads(threads)
  {
    std::vector<T> across(count), sums(ysT.size());
#pragma omp for schedule(dynamic)
    for (int c = 0; c < columns; ++c) {
      const T x = static_cast<T>(xs[c]);
      for (std::size_t p = 0; p < count; ++p) across[p] = term.Across(xoT[p], x);
      SumColumn<T>(term, across.data(), yoT.data(), points, ysT.data(), blocks, sums.data());
      unsigned char* column = white + static_cast<std::ptrdiff_t>(c) * rows;
      for (int r = 0; r < rows; ++r) column[r] = sums[static_cast<std::size_t>(r)] > T(0);
    }
  }
}

}  // namespace

void PeerDirectSumDouble(const double* xo, const double* yo, int points, const double* xs, int columns,
                         const double* ys, int rows, double k, double focus, int threads, unsigned char* white) {
  DirectSum<double>(xo, yo, points, xs, columns, ys, rows, k, focus, threads, white);
}

void PeerDirectSumFloat(const double* xo, const double* yo, int points, const double* xs, int columns, const double* ys,
                        int rows, double k, double focus, int threads, unsigned char* white) {
  DirectSum<float>(xo, yo, points, xs, columns, ys, rows, k, focus, threads, white);
}

const char* PeerInstructionSet() { return kInstructionSet; }

}  // namespace tessarine::bench
