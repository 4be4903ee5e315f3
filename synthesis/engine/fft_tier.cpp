#include "synthesis/engine/fft_tier.h"

#include <algorithm>
#include <cerrno>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <sstream>

#include <sys/mman.h>
#include <unistd.h>

#include "synthesis/engine/certify.h"
#include "synthesis/engine/parallel_for.h"
#include "synthesis/engine/radix2_stages.h"
#include "synthesis/engine/sine_sum.h"
#include "synthesis/engine/tier_test_hooks.h"
#include "synthesis/point_source.h"

namespace tessarine::detail {

// How the bound is made (u = 2^-53, gamma(j) = j u / (1 - j u); N object
// points; |z| of a complex number is its modulus).
//
// Let S_ref be the reference's imaginary part at a sample, S* = sum_p
// sin(theta*_p) with theta*_p = k sqrt(F^2 + u_p^2 + v_p^2) the exact phase on
// the doubles k, F, x_o, y_o, x, y (u_p = x_o - x), as in separable_tier.cpp.
//
// (1) The reference against the exact phases, as derived for the separable
//     tier: |S_ref - S*| <= N (5 u theta_max + 2^-52 + gamma(N)), theta_max
//     = |k| sqrt(F^2 + U^2 + V^2), U and V the largest |u_p|, |v_p| (here over
//     the whole grid, plus E_x and E_y).
// (2) The lattice. With a = c - m i, the lattice offset is
//     u'_p = -(x_0 + a delta) exactly (x_0 the grid's first column, delta the
//     double), and u_p - u'_p = (x_o - m i delta) - (x_c - x_0 - c delta), so
//     |u_p - u'_p| <= E_x (fft_lattice.cpp measures both parts in 113 bits).
//     |d theta / du| = |k| |u| / d <= |k| |u| / F, so with theta'_p the phase
//     at the lattice offsets, |sin theta*_p - sin theta'_p| <=
//     |k| ((U + E_x) E_x + (V + E_y) E_y) / F, the lattice term; and
//     theta' = k F + phi(rho'), phi(rho) = k rho^2 / (sqrt(F^2 + rho^2) + F).
//     So S* is within N x (lattice term) of Im[E s], E = e^{ikF} and
//     s = sum_p K(a_p, b_p), K = e^{i phi}; and Im[E s] = sum_p K'(a_p, b_p)
//     with the real K' = Im[E K]: the linear convolution of the mask spread
//     m steps apart with K', read at the sample. Both arrays are real, which
//     halves the transforms (4).
// (3) The kernel. The offsets x_0 + (a delta) are formed in 113 bits (exact,
//     or within 2^-112 of their terms' magnitudes, which E_x's slack already
//     counts) and rounded once to doubles (relative error u), then phi~ =
//     fl(fl(k rho2) / fl(fl(sqrt(fl(F2 + rho2))) + F)), rho2 = fl(fl(wx wx) +
//     fl(wy wy)), F2 = fl(F F): rho2 carries (1 + u)^4, the numerator
//     (1 + u)^5, the denominator (1 + u)^4.5, the quotient one more, so
//     |phi~ - phi| <= gamma(11) phi_max, phi_max = |k| R^2 / (2 F) with R^2
//     the largest rho2. The sines come from the sine kernel (sine_sum.h,
//     within e_k of sin where |phi| stays within half its range), the cosines
//     as its sines of fl(phi~ + pi/2): off by e_k, plus the sum's rounding
//     2^-53 (phi_max + 2), plus pi/2's own, below 2^-53 (as the tile tier's
//     factors); so K~ = Kr~ + i Ki~ is within e_K = gamma(11) phi_max +
//     e_s, e_s = sqrt2 (e_k + 2^-53 (phi_max + 4)), of K (where the range is
//     not met, the library's cos and sin, within 2^-52 each: e_s = sqrt2
//     2^-52), and |K~| <= 1 + e_s. E~ = e^{ikF} from k F = ph + pl exactly,
//     within e_E = 1.5 (2^-50 + pl^2) of E (separable_tier.cpp). Every entry
//     of the kernel array is K'~ = fl(fl(er Ki~) + fl(ei Kr~)), so
//       |K'~ - K'| <= gamma(2) |E~| |K~| + |E~ - E| |K~| + |K~ - K|
//                  <= e_K' = e_K + e_E (1 + e_s) + gamma(2) (1 + e_E) (1 + e_s),
//     |K'~| <= (1 + e_E) (1 + e_s) (1 + u)^2, and the sum over the points is
//     within N e_K' of s' = M * K'~, the convolution of the arrays as computed.
// (4) The transforms. Both arrays are padded to L x L, L = 2^(t/2) >= C +
//     m (W - 1) and R + m (H - 1) (C x R samples, W x H the object's extent),
//     so that the cyclic convolution equals the linear one where it is read.
//     Both are real, so their transforms are Hermitian, X(-g, -f) = conj
//     X(g, f): only the half f = 0 .. L / 2 is formed and kept, the rest
//     being its conjugate (exactly, for the computed arrays too: a product of
//     conjugates rounds to the conjugate of the product). The 2D transform
//     of a real array: its rows in pairs, z = x_2q + i x_2q+1 (exact),
//     transformed as complex rows, separated into the two rows' transforms,
//     X_2q(f) = (Z(f) + conj Z(-f)) / 2, X_2q+1(f) = (Z(f) - conj Z(-f)) / 2i
//     (each part one rounded sum, the halving exact), then the complex
//     columns f = 0 .. L / 2. The inverse: the columns f = 0 .. L / 2, then
//     the rows in pairs packed as w = Y_r + i Y_r+1 (each part one rounded
//     sum; at f = 0 and L / 2 the real parts alone, the exact projection
//     onto the Hermitian rows, where Y is), the complex inverse of w giving
//     y_r + i y_r+1. Read as maps on the whole L x L arrays (the unkept half
//     the conjugates), this is a chain of t + 1 stages: t / 2 of butterflies
//     (each a block-diagonal matrix of Higham's A_k, norm sqrt2, the computed
//     stage within eta sqrt2 ||x|| of the exact one), one of separation or
//     packing (an isometry, real-linear: on every vector for the separation,
//     on the Hermitian rows for the packing, where its input and its error
//     lie; computed within u of its exact value, u <= eta), t / 2 of
//     butterflies; the error of an unkept column is the conjugate of a
//     kept one's, so of the same size. So Higham's proof of Theorem 24.2
//     holds for the chain unchanged: ||y~ - y||_2 <= c_F ||y||_2,
//     c_F = (t + 1) eta / (1 - (t + 1) eta), eta = mu + gamma(4) (sqrt2 + mu).
//     Rows of zeros are skipped: their transform is exactly zero. Write a =
//     the mask, A = F a exactly (||A||_2 = sqrt(n N), |A_j| <= N), a~ its
//     computed transform, b~ that of K'~, w~ = fl(a~ o b~) the pointwise
//     product (each within sqrt2 gamma(2) |a~_j| |b~_j|), s~ = fl(F* w~) / n
//     (the division by a power of two exact). Then
//       s~ - s' = [s~ - F* w~ / n] + F* (w~ - a~ o b~) / n
//               + F* ((a~ - A) o b~ + A o (b~ - F K'~)) / n,
//     and with ||F* v|| = sqrt(n) ||v||,
//       ||s~ - s'||_2 <= [c_F ||w~||_2 + sqrt2 gamma(2) ||b~||_inf ||a~||_2
//                        + c_F sqrt(n) (||b~||_inf sqrt(N) + N ||K'~||_2)] / sqrt(n) = D,
//     which bounds every sample's |s~ - s'|. The norms are those of the
//     computed whole arrays (a kept column f of 0 < f < L / 2 counted twice,
//     for its conjugate's: the doubling exact), summed and rounded up (a sum
//     of at most n nonnegative terms of two squares each within
//     gamma(n + 2)); ||K'~||_2 <= sqrt(entries) max |K'~|. How the
//     transforms are run does not change this: rows and columns go
//     kRadix2Batch at a time through the batched stages (radix2_stages.h),
//     two stages to a pass, and the columns in panels copied exactly into
//     scratch, but every element sees the butterflies of
//     Radix2Fft::Transform with the same weights in the same order, each
//     operation rounded once (a test checks the bits), so the computed stages
//     are Higham's. The kernel's transform kept from an earlier run
//     (KernelCache) is the very array that run computed from the same key, so
//     b~ and its norms are those of this run.
//
// Together, per sample, S~ = s~ and
//   |S~ - S_ref| <= N [5 u theta_max + 2^-52 + gamma(N) + lattice term + e_K'] + D,
// every piece rounded up, times kBoundSlack; an absolute 2^-900 covers the
// (at most 2^-1074 each) errors of results that underflow, amplified by at
// most n through the transforms.
//
// (5) A pitch of a / b steps (b > 1). Point i = b q + r (0 <= r < b) lies at
//     (q a + r a / b) delta, so with x_0' = x_0 - (r a / b) delta the offset
//     to sample c is -(x_0' + (c - a q) delta): the class of points with
//     (i mod b, j mod b) = (r, r') is the case above on its lattice indices
//     (q, q') with m = a and the kernel from the origin (x_0', y_0'), formed
//     in 113 bits (the division by b within the slack E_x counts). Its
//     lattice term is measured against that class lattice (fft_lattice.cpp:
//     the largest over the classes, for all), and its bound B_c is the one
//     above over its own N_c points, norms and kernel, with the reference's
//     gamma(N) of the whole run: summed over the classes, (1) is the whole
//     N (5 u theta_max + 2^-52 + gamma(N)) again. The classes' sums are
//     added per sample (RunClasses below: the first to zero exactly, each
//     other one rounding), within gamma(b^2 - 1) sum_c |S~_c| of the exact
//     sum of the computed class sums, |S~_c| <= N_c max |K'~| + B_c; so
//       |total~ - S_ref| <= sum_c B_c + gamma(b^2 - 1) sum_c (N_c max |K'~| + B_c),
//     the sums of nonnegative doubles rounded up by 1 + gamma(b^2 + 1), and
//     only the total is decided.

namespace {

__extension__ typedef __float128 Quad;

constexpr double kU = kUnitRoundoff;
constexpr double kUp = kRoundUp;
constexpr double kHalfPi = 1.5707963267948966;  // pi / 2 rounded, within 2^-53 of it
constexpr long double kTwoPiLong = 6.283185307179586476925286766559005768L;

// cos and sin of 2 pi num / den (den a power of two, num < den / 2), from
// angles of the first octant only.
void CosSin2Pi(std::size_t num, std::size_t den, double& c, double& s) {
  if (num == 0) {
    c = 1.0;
    s = 0.0;
    return;
  }
  if (4 * num == den) {
    c = 0.0;
    s = 1.0;
    return;
  }
  // den >= 8 from here on.
  const std::size_t o = den / 8;
  auto angle = [&](std::size_t r) { return kTwoPiLong * static_cast<long double>(r) / static_cast<long double>(den); };
  if (num <= o) {
    const long double x = angle(num);
    c = static_cast<double>(cosl(x));
    s = static_cast<double>(sinl(x));
  } else if (num <= 2 * o) {
    const long double x = angle(2 * o - num);
    c = static_cast<double>(sinl(x));
    s = static_cast<double>(cosl(x));
  } else if (num <= 3 * o) {
    const long double x = angle(num - 2 * o);
    c = -static_cast<double>(sinl(x));
    s = static_cast<double>(cosl(x));
  } else {
    const long double x = angle(4 * o - num);
    c = -static_cast<double>(cosl(x));
    s = static_cast<double>(sinl(x));
  }
}

int Log2(std::size_t length) {
  int t = 0;
  while ((std::size_t{1} << t) < length) ++t;
  return t;
}

// Measured on the development machine with the dense scene Big of
// docs/performance.md (L = 4096), one thread, the tier forced, not a first
// run in its process: the kernel's entries 42 ms, the transforms of its rows
// 27 ms and of its columns 27 ms, the mask's rows 5.5 ms, the columns'
// convolution 54 ms, the rows read 6 ms. Per butterfly of the transforms
// (0.55 ns with their copies, the separation and the product), per kernel
// entry (its phase, sine, cosine and rotation: 3.4 ns), and per byte of the
// arrays: the system's fresh pages, 0.02 ms a MiB where the process has had
// them before but 2 ms a MiB where a virtual machine's host must give them
// (a first run in a process, after a pause); taken as 0.25 ns a byte, what
// tessarine-cli on Big paid beyond the rest (bench/plan_check.sh).
constexpr double kButterflySeconds = 0.55e-9;
constexpr double kKernelEntrySeconds = 3.4e-9;
constexpr double kFreshByteSeconds = 0.25e-9;
// The other tiers at their fastest, per term (object point x sample), one
// thread: the tile and separable products on scenes where they certify
// nearly everything.
constexpr double kCheapestTermSeconds = 0.05e-9;
// The separable product per object column and sample, one thread, where it
// runs (Small: 36 ms for 100 columns and 10^6 samples), taken faster still.
constexpr double kSeparableColumnSeconds = 0.2e-9;

std::string Mebibytes(std::uint64_t bytes) {
  return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

}  // namespace

Radix2Fft::Radix2Fft(std::size_t length) : length_(length) {
  const int t = Log2(length);
  reverse_.resize(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::size_t r = 0;
    for (int b = 0; b < t; ++b) r |= ((i >> b) & 1u) << (t - 1 - b);
    reverse_[i] = static_cast<std::uint32_t>(r);
  }
  wr_.assign(length > 1 ? length - 1 : 0, 0.0);
  wi_.assign(wr_.size(), 0.0);
  for (std::size_t h = 1; h < length; h *= 2) {
    for (std::size_t j = 0; j < h; ++j) {
      double c = 0, s = 0;
      CosSin2Pi(j, 2 * h, c, s);
      wr_[h - 1 + j] = c;
      wi_[h - 1 + j] = -s;
    }
  }
}

double Radix2Fft::TwiddleError() { return kSqrt2 * (0x1p-53 + 0x1p-62) * kUp; }

void Radix2Fft::Transform(double* re, double* im, bool inverse) const {
  const std::size_t n = length_;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t r = reverse_[i];
    if (i < r) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  // The conjugate weight's product, (wr, -wi) x, has the same roundings as
  // the forward one with the sign of one product changed.
  RunRadix2Stages(re, im, wr_.data(), wi_.data(), n, inverse ? -1.0 : 1.0);
}

void Radix2Fft::TransformBatch(double* re, double* im, bool inverse) const {
  RunRadix2Batch(re, im, wr_.data(), wi_.data(), length_, inverse ? -1.0 : 1.0);
}

namespace {

// Zeroed memory for `count` doubles straight from the system, asked for in
// huge pages (2 MiB, where the system grants them for the asking): the
// column passes touch a row, one page apart, per element, and with 4 KiB
// pages a panel's 2 x L rows miss the TLB every time. A fresh mapping is zero
// already, so the arrays are not written before use; its pages are made
// present at once (measured on the dense scene: 15 ms for both planes,
// against 70 ms for 4 KiB pages and 90 ms for zeroing them row by row).
// Throws std::bad_alloc.
struct Unmap {
  void* base = nullptr;
  std::size_t bytes = 0;
  void operator()(double*) const {
    if (base != nullptr) munmap(base, bytes);
  }
};
using MappedDoubles = std::unique_ptr<double[], Unmap>;

MappedDoubles MapZeroed(std::size_t count, int threads) {
  constexpr std::size_t kHuge = std::size_t{1} << 21;
  const std::size_t bytes = count * sizeof(double) + kHuge;
  void* base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  MappedDoubles mapped(reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1)),
                       Unmap{base, bytes});
  // Only advice: without it the pages are ordinary ones.
  madvise(mapped.get(), count * sizeof(double), MADV_HUGEPAGE);
  // The pages faulted in now, in the kernel, rather than one trap each in
  // the loops, in pieces of 8 MiB over the workers (a fresh process's
  // first pages come slowly from a virtual machine's host, about 2 ms a MiB
  // here, and in parallel from as many as ask: 192 MiB took 110 ms on four
  // threads in pieces of 8 MiB, 140 ms in pieces of 32 MiB, 330 to 390 ms on
  // one); where the system has not the memory, the tier is skipped
  // (bad_alloc) instead of failing later. A kernel without the advice
  // (EINVAL) faults them in as they are touched.
  constexpr std::size_t kPiece = std::size_t{1} << 20;  // doubles
  std::atomic<bool> refused{false};
  ParallelFor((count + kPiece - 1) / kPiece, threads, [&](int, std::size_t piece) {
    const std::size_t first = piece * kPiece, length = std::min(kPiece, count - first);
    if (madvise(mapped.get() + first, length * sizeof(double), MADV_POPULATE_WRITE) != 0 && errno == ENOMEM) {
      refused = true;
    }
  });
  if (refused) throw std::bad_alloc();
  return mapped;
}

// Complex values in two planes, row-major, zero when allocated: `rows` rows
// of `stride` values. The tier's arrays are half transforms, L / 2 + 1 wide
// (the transforms of real arrays, whose other half is their conjugate).
struct Plane {
  std::size_t stride = 0, rowCount = 0;
  std::size_t Rows() const { return rowCount; }
  MappedDoubles re, im;
  double* Row(const MappedDoubles& v, std::size_t r) const { return v.get() + r * stride; }
  // Throws std::bad_alloc.
  void Allocate(int threads, std::size_t rowLength, std::size_t count) {
    stride = rowLength;
    rowCount = count;
    re = MapZeroed(rowLength * count, threads);
    im = MapZeroed(rowLength * count, threads);
  }
};

// The kernel's transform depends only on the optics, the grid's first
// coordinates, delta, the padding and L (and the test hook's phase error): a
// later run in the same process with the same of all of them (the Python
// module's runs, the dialog's, over the same grid) takes it from here
// instead of making it again; MPI chunks start at columns of their own, so
// their kernels differ. The doubles are compared by their bits. One
// entry only (16 L (L / 2 + 1) bytes): a run with a different key drops it
// before it makes its own, so the tier never holds more than the arrays its
// plan counts against the memory budget; a run still using a dropped entry
// keeps it alive through its shared_ptr until it ends.
struct KernelKey {
  double k, focus, delta, x0, y0, phaseError;
  std::size_t length, columns, rows;
  std::int64_t shiftX, shiftY;
  bool operator==(const KernelKey& o) const {
    auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    return same(k, o.k) && same(focus, o.focus) && same(delta, o.delta) && same(x0, o.x0) && same(y0, o.y0) &&
        same(phaseError, o.phaseError) && length == o.length && columns == o.columns && rows == o.rows &&
        shiftX == o.shiftX && shiftY == o.shiftY;
  }
};

struct KernelTransform {
  KernelKey key{};
  Plane g;
};

class KernelCache {
 public:
  // The kept transform for `key`, or nullptr after dropping any other.
  std::shared_ptr<const KernelTransform> Find(const KernelKey& key) {
    std::shared_ptr<const KernelTransform> dropped;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (entry_ != nullptr && entry_->key == key) {
      ++TierTesting().fftKernelReuses;
      return entry_;
    }
    dropped = std::move(entry_);  // freed after the lock, unless a run still holds it
    entry_.reset();
    return nullptr;
  }
  void Keep(std::shared_ptr<const KernelTransform> made) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entry_ = std::move(made);
  }
  void Clear() {
    std::shared_ptr<const KernelTransform> dropped;
    const std::lock_guard<std::mutex> lock(mutex_);
    dropped = std::move(entry_);
    entry_.reset();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const KernelTransform> entry_;
};

KernelCache& TheKernelCache() {
  static KernelCache cache;
  return cache;
}

// The transforms run kRadix2Batch at a time (radix2_stages.h): a batch of
// rows or of neighbouring columns is copied into a worker's scratch,
// interleaved and in bit-reversed order, transformed there by the batched
// stages and copied back. The copies are exact and every lane does the single
// transform's operations, so each row or column gets the bits of
// Radix2Fft::Transform on it; for columns the copy reads each cache line of
// the array once.
constexpr std::size_t kPanel = kRadix2Batch;

// Columns go kPanelBatches batches to a panel: 16 neighbouring columns are
// two cache lines of each row, so a panel's walk down the rows (one page
// apart) pays its address translations for twice the elements.
constexpr std::size_t kPanelBatches = 2;
constexpr std::size_t kWide = kPanelBatches * kPanel;

struct Scratch {
  std::vector<std::vector<double>> buffers;
  Scratch(int workers, std::size_t L)
      : buffers(static_cast<std::size_t>(workers), std::vector<double>(2 * kPanelBatches * kPanel * L)) {}
  double* Re(int worker) { return buffers[static_cast<std::size_t>(worker)].data(); }
};

// The real rows 0 .. count - 1 of an L x L array (zero below them), each
// written by fill(worker, row, values) as its L values, transformed to their
// half transforms in rows 0 .. count - 1 of p (L / 2 + 1 wide): rows 2q and
// 2q + 1 as the one complex row z = x_2q + i x_2q+1, kRadix2Batch such pairs
// at a time, then separated (each part one rounded sum, halved exactly),
//   X_2q(f) = (Z(f) + conj Z(L - f)) / 2,  X_2q+1(f) = (Z(f) - conj Z(L - f)) / 2i.
template <typename Fill>
void ForwardRealRows(Plane& p, const Radix2Fft& fft, std::size_t count, Fill fill, int threads) {
  const std::size_t L = fft.length(), half = L / 2, pairs = (count + 1) / 2, batches = (pairs + kPanel - 1) / kPanel;
  const int workers = WorkerCount(batches, threads);
  Scratch scratch(workers, L);
  ParallelFor(batches, workers, [&](int worker, std::size_t q) {
    double* br = scratch.Re(worker);
    double* bi = br + kPanel * L;
    // The batch's 2 kRadix2Batch real rows filled one after another, then
    // laid out interleaved in bit-reversed order, a whole cache line (the
    // batch's pairs) at a time.
    double* values = bi + kPanel * L;
    for (std::size_t k = 0; k < 2 * kPanel; ++k) {
      const std::size_t r = 2 * q * kPanel + k;
      if (r < count) {
        fill(worker, r, values + k * L);
      } else {
        std::fill_n(values + k * L, L, 0.0);
      }
    }
    for (std::size_t i = 0; i < L; ++i) {
      double* tr = br + fft.Reversed(i) * kPanel;
      double* ti = bi + fft.Reversed(i) * kPanel;
      for (std::size_t k = 0; k < kPanel; ++k) {
        tr[k] = values[2 * k * L + i];
        ti[k] = values[(2 * k + 1) * L + i];
      }
    }
    fft.TransformBatch(br, bi, false);
    for (std::size_t k = 0; k < kPanel && 2 * (q * kPanel + k) < count; ++k) {
      const std::size_t r = 2 * (q * kPanel + k);
      double* ar = p.Row(p.re, r);
      double* ai = p.Row(p.im, r);
      for (std::size_t f = 0; f <= half; ++f) {
        const std::size_t g = (L - f) & (L - 1);
        ar[f] = (br[f * kPanel + k] + br[g * kPanel + k]) * 0.5;
        ai[f] = (bi[f * kPanel + k] - bi[g * kPanel + k]) * 0.5;
      }
      if (r + 1 == count) continue;
      double* cr = p.Row(p.re, r + 1);
      double* ci = p.Row(p.im, r + 1);
      for (std::size_t f = 0; f <= half; ++f) {
        const std::size_t g = (L - f) & (L - 1);
        cr[f] = (bi[f * kPanel + k] + bi[g * kPanel + k]) * 0.5;
        ci[f] = (br[g * kPanel + k] - br[f * kPanel + k]) * 0.5;
      }
    }
  });
}

// The inverse along the rows of the half transforms in rows 0 .. count - 1 of
// p, whose every row is the half of a Hermitian row (the transform of a real
// one): rows r and r + 1 packed as w = Y_r + i Y_r+1 over all L frequencies
// (the upper half from the conjugates, each part one rounded sum; at f = 0
// and L / 2 the real parts alone, exactly), kRadix2Batch such pairs at a
// time, and inverted to y_r + i y_r+1. use(first, lanes, re, im) gets a
// batch's rows (not divided by L): value i of row first + 2 k at
// re[i kRadix2Batch + k], of row first + 2 k + 1 at im[i kRadix2Batch + k],
// for k < lanes (a missing last row's values are there, zero).
template <typename Use>
void InverseRealRows(const Plane& p, const Radix2Fft& fft, std::size_t count, Use use, int threads) {
  const std::size_t L = fft.length(), half = L / 2, pairs = (count + 1) / 2, batches = (pairs + kPanel - 1) / kPanel;
  const int workers = WorkerCount(batches, threads);
  Scratch scratch(workers, L);
  ParallelFor(batches, workers, [&](int worker, std::size_t q) {
    double* br = scratch.Re(worker);
    double* bi = br + kPanel * L;
    // Each lane's two rows; a missing one reads a row of zeros.
    double* zeros = bi + kPanel * L;
    std::fill_n(zeros, half + 1, 0.0);
    const double* from[4][kPanel];
    const std::size_t first = 2 * q * kPanel;
    const std::size_t lanes = std::min(kPanel, pairs - q * kPanel);
    for (std::size_t k = 0; k < kPanel; ++k) {
      const std::size_t r = first + 2 * k;
      from[0][k] = r < count ? p.Row(p.re, r) : zeros;
      from[1][k] = r < count ? p.Row(p.im, r) : zeros;
      from[2][k] = r + 1 < count ? p.Row(p.re, r + 1) : zeros;
      from[3][k] = r + 1 < count ? p.Row(p.im, r + 1) : zeros;
    }
    for (std::size_t k = 0; k < kPanel; ++k) {
      br[k] = from[0][k][0];
      bi[k] = from[2][k][0];
      br[fft.Reversed(half) * kPanel + k] = from[0][k][half];
      bi[fft.Reversed(half) * kPanel + k] = from[2][k][half];
    }
    for (std::size_t f = 1; f < half; ++f) {
      double* lr = br + fft.Reversed(f) * kPanel;
      double* li = bi + fft.Reversed(f) * kPanel;
      double* ur = br + fft.Reversed(L - f) * kPanel;
      double* ui = bi + fft.Reversed(L - f) * kPanel;
      for (std::size_t k = 0; k < kPanel; ++k) {
        const double yr = from[0][k][f], yi = from[1][k][f], zr = from[2][k][f], zi = from[3][k][f];
        lr[k] = yr - zi;
        li[k] = yi + zr;
        ur[k] = yr + zi;
        ui[k] = zr - yi;
      }
    }
    fft.TransformBatch(br, bi, true);
    use(first, lanes, static_cast<const double*>(br), static_cast<const double*>(bi));
  });
}

// The columns of p (its L rows, every one of its stride columns)
// transformed in place, a panel of kWide neighbouring columns at a time: row
// r of a batch's columns is already kPanel interleaved elements.
void TransformColumns(Plane& p, const Radix2Fft& fft, bool inverse, int threads) {
  const std::size_t L = fft.length(), count = p.stride, panels = (count + kWide - 1) / kWide;
  const int workers = WorkerCount(panels, threads);
  Scratch scratch(workers, L);
  ParallelFor(panels, workers, [&](int worker, std::size_t q) {
    double* buffer = scratch.Re(worker);
    const std::size_t c0 = q * kWide, width = std::min(kWide, count - c0);
    auto batchRe = [&](std::size_t b) { return buffer + 2 * b * kPanel * L; };
    for (std::size_t r = 0; r < L; ++r) {
      const double* xr = p.Row(p.re, r) + c0;
      const double* xi = p.Row(p.im, r) + c0;
      for (std::size_t b = 0; b < kPanelBatches; ++b) {
        double* tr = batchRe(b) + fft.Reversed(r) * kPanel;
        double* ti = tr + kPanel * L;
        for (std::size_t k = 0; k < kPanel; ++k) {
          const std::size_t c = b * kPanel + k;
          tr[k] = c < width ? xr[c] : 0.0;
          ti[k] = c < width ? xi[c] : 0.0;
        }
      }
    }
    for (std::size_t b = 0; b * kPanel < width; ++b) fft.TransformBatch(batchRe(b), batchRe(b) + kPanel * L, inverse);
    for (std::size_t r = 0; r < L; ++r) {
      double* xr = p.Row(p.re, r) + c0;
      double* xi = p.Row(p.im, r) + c0;
      for (std::size_t c = 0; c < width; ++c) {
        const double* tr = batchRe(c / kPanel) + r * kPanel;
        xr[c] = tr[c % kPanel];
        xi[c] = tr[kPanel * L + c % kPanel];
      }
    }
  });
}

// What the kernel's entries are made from: the lattice offsets of its
// columns and rows, the phase's constants, and E~ = e^{ikF} (er, ei).
struct KernelInputs {
  const std::vector<double>& wx;
  const std::vector<double>& wy;
  double focusSquared, er, ei;
  const SineSumKernel* sine;
};

// The kernel's transform for `key`, made and kept in the cache; nullptr
// when the memory cannot be had or the run is cancelled meanwhile. Its
// entries are the real K'(a, b) = Im(E~ K~(a, b)) = fl(fl(er Ki~) + fl(ei Kr~)),
// K~ = e^{i phi~}: the phases (a loop the compiler vectorises), then their
// sines and, as the sines of phi + pi/2, cosines by the sine kernel, or by
// the library where the phases could leave its range.
std::shared_ptr<const KernelTransform> MakeKernel(const KernelKey& key, const Radix2Fft& fft, const KernelInputs& in,
                                                  int threads, const std::atomic<bool>* cancel, bool keep) {
  const double k = key.k, focus = key.focus, phaseError = key.phaseError;
  const std::size_t L = key.length, kernelColumns = key.columns, kernelRows = key.rows;
  auto made = std::make_shared<KernelTransform>();
  made->key = key;
  try {
    made->g.Allocate(threads, L / 2 + 1, L);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  Plane& g = made->g;
  // A worker's phases, sines and cosines (ForwardRealRows' workers).
  const int workers = WorkerCount(((kernelRows + 1) / 2 + kPanel - 1) / kPanel, threads);
  std::vector<std::vector<double>> work(static_cast<std::size_t>(workers), std::vector<double>(3 * kernelColumns));
  ForwardRealRows(
      g, fft, kernelRows,
      [&](int worker, std::size_t b, double* values) {
        double* phi = work[static_cast<std::size_t>(worker)].data();
        double* si = phi + kernelColumns;
        double* co = si + kernelColumns;
        const double wy2 = in.wy[b] * in.wy[b];
        for (std::size_t q = 0; q < kernelColumns; ++q) {
          const double rho2 = in.wx[q] * in.wx[q] + wy2;
          phi[q] = (k * rho2) / (std::sqrt(in.focusSquared + rho2) + focus) + phaseError;
        }
        if (in.sine == nullptr) {
          for (std::size_t q = 0; q < kernelColumns; ++q) {
            co[q] = std::cos(phi[q]);
            si[q] = std::sin(phi[q]);
          }
        } else {
          in.sine->sines(phi, si, kernelColumns);
          for (std::size_t q = 0; q < kernelColumns; ++q) phi[q] = phi[q] + kHalfPi;
          in.sine->sines(phi, co, kernelColumns);
        }
        for (std::size_t q = 0; q < kernelColumns; ++q) values[q] = in.er * si[q] + in.ei * co[q];
        std::fill(values + kernelColumns, values + L, 0.0);
      },
      threads);
  if (CancelRequested(cancel)) return nullptr;
  TransformColumns(g, fft, false, threads);
  if (CancelRequested(cancel)) return nullptr;
  if (keep) TheKernelCache().Keep(made);
  return made;
}

// The sums of squares of the computed transforms over the whole L x L array
// (the mask's, the product's; each column 0 < f < L / 2 of the half transform
// counted twice, for its conjugate's) and the largest squared modulus of the
// kernel's.
struct ProductNorms {
  double sumA = 0.0, sumW = 0.0, maxB = 0.0;
};

// The middle of the convolution, a panel of kWide columns of the half
// transforms at a time in a worker's scratch: the column transforms of the mask
// (its row-transformed rows of points, row jj of `data` as row m jj of the
// L x L array, every other row zero), the pointwise product with the
// kernel's transform g, the inverse column transforms, and of those only
// rows padY .. padY + outRows, written over rows 0 .. outRows of `data` (the
// panel's columns of the mask are read by then, and no other panel touches
// them). Every element gets exactly the operations of the column pass,
// product and inverse column pass over whole arrays (the copies are exact),
// without those arrays.
ProductNorms ConvolveColumns(Plane& data, const Plane& g, const Radix2Fft& fft, std::size_t m, std::size_t maskRows,
                             std::size_t padY, std::size_t outRows, int threads) {
  const std::size_t L = fft.length(), count = g.stride, panels = (count + kWide - 1) / kWide;
  const int workers = WorkerCount(panels, threads);
  Scratch scratch(workers, L);
  std::vector<ProductNorms> norms(static_cast<std::size_t>(workers));
  ParallelFor(panels, workers, [&](int worker, std::size_t q) {
    double* buffer = scratch.Re(worker);
    const std::size_t c0 = q * kWide, width = std::min(kWide, count - c0);
    auto batchRe = [&](std::size_t b) { return buffer + 2 * b * kPanel * L; };
    std::fill_n(buffer, 2 * kPanelBatches * kPanel * L, 0.0);
    for (std::size_t jj = 0; jj < maskRows; ++jj) {
      const double* xr = data.Row(data.re, jj) + c0;
      const double* xi = data.Row(data.im, jj) + c0;
      const std::size_t at = fft.Reversed(m * jj) * kPanel;
      for (std::size_t c = 0; c < width; ++c) {
        batchRe(c / kPanel)[at + c % kPanel] = xr[c];
        batchRe(c / kPanel)[kPanel * L + at + c % kPanel] = xi[c];
      }
    }
    const std::size_t batches = (width + kPanel - 1) / kPanel;
    for (std::size_t b = 0; b < batches; ++b) fft.TransformBatch(batchRe(b), batchRe(b) + kPanel * L, false);
    ProductNorms& n = norms[static_cast<std::size_t>(worker)];
    double sa = 0, sw = 0, mb = 0;
    for (std::size_t r = 0; r < L; ++r) {
      const double* br = g.Row(g.re, r) + c0;
      const double* bi = g.Row(g.im, r) + c0;
      for (std::size_t c = 0; c < width; ++c) {
        // Doubling is exact.
        const double weight = c0 + c == 0 || c0 + c == L / 2 ? 1.0 : 2.0;
        double* ar = batchRe(c / kPanel) + r * kPanel + c % kPanel;
        double* ai = ar + kPanel * L;
        const double xr = *ar, xi = *ai, yr = br[c], yi = bi[c];
        sa += weight * (xr * xr + xi * xi);
        mb = std::max(mb, yr * yr + yi * yi);
        const double pr = xr * yr - xi * yi;
        const double pi = xr * yi + xi * yr;
        *ar = pr;
        *ai = pi;
        sw += weight * (pr * pr + pi * pi);
      }
    }
    n.sumA += sa;
    n.sumW += sw;
    n.maxB = std::max(n.maxB, mb);
    // The inverse's input in bit-reversed order, swapped in place.
    for (std::size_t b = 0; b < batches; ++b) {
      double* re = batchRe(b);
      double* im = re + kPanel * L;
      for (std::size_t r = 0; r < L; ++r) {
        const std::size_t to = fft.Reversed(r);
        if (r < to) {
          std::swap_ranges(re + r * kPanel, re + (r + 1) * kPanel, re + to * kPanel);
          std::swap_ranges(im + r * kPanel, im + (r + 1) * kPanel, im + to * kPanel);
        }
      }
      fft.TransformBatch(re, im, true);
    }
    for (std::size_t r = 0; r < outRows; ++r) {
      double* yr = data.Row(data.re, r) + c0;
      double* yi = data.Row(data.im, r) + c0;
      for (std::size_t c = 0; c < width; ++c) {
        const double* tr = batchRe(c / kPanel) + (padY + r) * kPanel + c % kPanel;
        yr[c] = tr[0];
        yi[c] = tr[kPanel * L];
      }
    }
  });
  ProductNorms total;
  for (const ProductNorms& n : norms) {
    total.sumA += n.sumA;
    total.sumW += n.sumW;
    total.maxB = std::max(total.maxB, n.maxB);
  }
  return total;
}

// Rounds a computed sum of n nonnegative terms of two squares each up to a
// bound of the exact one, and takes its root.
double NormFromSquares(double sum, double n) { return std::sqrt(sum * (1.0 + 2.0 * Gamma(n + 2.0))) * kUp; }

}  // namespace

void ClearFftKernelCache() { TheKernelCache().Clear(); }

std::uint64_t DefaultFftMemoryBudget() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.rfind("MemAvailable:", 0) == 0) {
      std::istringstream fields(line.substr(13));
      std::uint64_t kib = 0;
      if (fields >> kib) return kib / 2 * 1024;
    }
  }
  // Without it, half of the memory the system has.
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) / 2 * static_cast<std::uint64_t>(pageSize) : 0;
}

FftTier::Choice FftTier::Choose(const FftTierPlan& plan, const std::vector<MaskCell>& points, const FrameGrid& grid,
                                bool separableRuns, bool forced, std::uint64_t budget) {
  if (!plan.reason.empty()) return Choice::kCannotRun;
  if (!forced) {
    const double samples = static_cast<double>(grid.xs.size()) * static_cast<double>(grid.ys.size());
    double others = static_cast<double>(points.size()) * samples * kCheapestTermSeconds;
    if (separableRuns) {
      std::size_t columns = 0;  // the object's distinct columns; points come in column order
      for (std::size_t p = 0; p < points.size(); ++p) columns += p == 0 || points[p].i != points[p - 1].i ? 1 : 0;
      others = static_cast<double>(columns) * samples * kSeparableColumnSeconds;
    }
    if (!(2.0 * plan.predictedSeconds < others)) return Choice::kSlower;
  }
  return plan.bytes > budget ? Choice::kOverBudget : Choice::kTaken;
}

std::unique_ptr<FftTier> FftTier::Prepare(const ColumnFrame& frame, int threads, bool separableRuns,
                                          std::vector<std::string>& warnings) {
  const RunOptions& options = frame.options();
  const bool forced = options.tier == PointSourceTier::kFft;
  const FftTierPlan plan = Plan(options.parameters, frame.constants(), frame.points(), frame.grid());
  const std::uint64_t budget = options.memoryBudget > 0 ? options.memoryBudget : DefaultFftMemoryBudget();
  const Choice choice = Choose(plan, frame.points(), frame.grid(), separableRuns, forced, budget);
  if (choice == Choice::kCannotRun) {
    if (forced && !plan.lattice.empty)
      warnings.push_back("the FFT tier did not run: " + plan.reason + "; the exact phase took its samples");
    return nullptr;
  }
  if (choice == Choice::kSlower) return nullptr;
  const std::string side = std::to_string(plan.length);
  if (choice == Choice::kOverBudget) {
    warnings.push_back("the FFT tier was skipped: its transforms of " + side + " x " + side + " points need " +
                       Mebibytes(plan.bytes) + ", more than the memory budget of " + Mebibytes(budget) + " (" +
                       (options.memoryBudget > 0 ? "as asked" : "half of the memory available") +
                       "); the other tiers took its samples");
    return nullptr;
  }
  std::unique_ptr<FftTier> tier =
      Run(plan, options.parameters, frame.constants(), frame.points(), frame.grid(), threads, options.cancel);
  if (tier == nullptr && !CancelRequested(options.cancel)) {
    warnings.push_back("the FFT tier was skipped: the system had not the " + Mebibytes(plan.bytes) +
                       " its transforms need; the other tiers took its samples");
  }
  return tier;
}

FftTierPlan FftTier::Plan(const SynthesisParameters& parameters, const DerivedConstants& constants,
                          const std::vector<MaskCell>& points, const FrameGrid& grid) {
  FftTierPlan plan;
  if (points.empty() || grid.xs.empty() || grid.ys.empty()) {
    plan.reason = "there is no sample or no object point to transform";
    plan.lattice.empty = true;
    return plan;
  }
  std::int32_t jLow = points.front().j, jHigh = points.front().j;
  for (const MaskCell& cell : points) {
    jLow = std::min(jLow, cell.j);
    jHigh = std::max(jHigh, cell.j);
  }
  // Points come in column order.
  const std::int32_t iLow = points.front().i, iHigh = points.back().i;
  plan.lattice = CheckFftLattice(parameters, constants.waveNumber, grid.xs, grid.ys, iLow, iHigh, jLow, jHigh);
  if (!plan.lattice.commensurate) {
    plan.reason = plan.lattice.reason + (plan.lattice.suggestion.empty() ? "" : "; " + plan.lattice.suggestion);
    return plan;
  }
  const auto m = static_cast<std::uint64_t>(plan.lattice.steps);
  // For a pitch of a / b steps, b^2 classes each of at most the widest
  // class's extent, one convolution each.
  const auto b = static_cast<std::uint64_t>(plan.lattice.denominator);
  const std::uint64_t width = m * (static_cast<std::uint64_t>(iHigh - iLow) / b) + grid.xs.size();
  const std::uint64_t height = m * (static_cast<std::uint64_t>(jHigh - jLow) / b) + grid.ys.size();
  if (plan.lattice.transformSide > kMaxLength) {
    plan.reason = "its transforms would be " + std::to_string(plan.lattice.transformSide) +
        " points a side, more than the " + std::to_string(kMaxLength) + " it takes";
    return plan;
  }
  const auto L = static_cast<std::size_t>(plan.lattice.transformSide);
  plan.length = L;
  plan.bytes = plan.lattice.transformBytes;
  // Butterflies: L / 2 log2 L per complex row or column; the kernel's rows,
  // the mask's rows of points and the rows read, each two to a transform,
  // and three passes over the L / 2 + 1 columns of the half transforms.
  const double perRow = 0.5 * static_cast<double>(L) * Log2(L);
  auto pairs = [](std::uint64_t count) { return static_cast<double>((count + 1) / 2); };
  const double transforms = pairs(height) + pairs(static_cast<std::uint64_t>(jHigh - jLow) / b + 1) +
      pairs(grid.ys.size()) + 3.0 * static_cast<double>(L / 2 + 1);
  // Each class maps its arrays afresh.
  const auto classes = static_cast<double>(b * b);
  plan.predictedSeconds = classes *
      (transforms * perRow * kButterflySeconds +
       static_cast<double>(width) * static_cast<double>(height) * kKernelEntrySeconds +
       static_cast<double>(plan.bytes) * kFreshByteSeconds);
  return plan;
}

namespace {

// One class's share of a sample's bound, and a bound on the size of its sums.
struct ClassBound {
  double bound = 0.0;  // every sample's |S~_c - S_ref,c| <= bound, as (1) to (4) above
  double magnitude = 0.0;  // every sample's |S~_c| <= magnitude
};

// The convolution of one lattice of points with its kernel: `points` in
// column order, their (i, j) the lattice's indices (m steps apart), the
// kernel's columns and rows at the lattice offsets x0 + (q - shift) delta
// (x0 and y0 in 113 bits: the grid's first coordinates, less the class's
// fractional origin where the pitch is a fraction of a step). allPoints is
// the whole run's N, whose sum the reference rounds (its gamma(N)). The
// kernel's transform comes from and goes to the cache only where `cached`.
// use(index, sum) gets every sample's sum, index = column x rows + row, once
// `out` holds the class's bound. false when the memory cannot be had or the
// run is cancelled.
template <typename Use>
bool ConvolveClass(const FftTierPlan& plan, const SynthesisParameters& parameters, const DerivedConstants& constants,
                   const std::vector<MaskCell>& points, double allPoints, Quad x0, Quad y0, bool cached,
                   const FrameGrid& grid, int threads, const std::atomic<bool>* cancel, ClassBound& out, Use use) {
  const std::size_t L = plan.length;
  const std::size_t columns = grid.xs.size(), rows = grid.ys.size();
  const auto m = static_cast<std::size_t>(plan.lattice.steps);
  std::int32_t jLow = points.front().j, jHigh = points.front().j;
  for (const MaskCell& cell : points) {
    jLow = std::min(jLow, cell.j);
    jHigh = std::max(jHigh, cell.j);
  }
  const std::int32_t iLow = points.front().i, iHigh = points.back().i;
  const std::size_t padX = m * static_cast<std::size_t>(iHigh - iLow);  // m (W - 1)
  const std::size_t padY = m * static_cast<std::size_t>(jHigh - jLow);
  const std::size_t kernelColumns = columns + padX, kernelRows = rows + padY;
  const double k = constants.waveNumber, focus = std::abs(parameters.focus), delta = parameters.delta;
  const double focusSquared = FocusSquared(focus);
  const TierTestHooks& hooks = TierTesting();
  const Radix2Fft fft(L);

  // The lattice offsets of the kernel's columns and rows, rounded once from
  // 113 bits: x_0 + (q - m (W - 1) - m i_low) delta.
  auto shiftOf = [&](std::size_t pad, std::int32_t low) {
    return static_cast<std::int64_t>(pad) + static_cast<std::int64_t>(m) * low;
  };
  auto offsets = [&](Quad first, std::size_t count, std::int64_t shift, double& largest) {
    std::vector<double> w(count);
    largest = 0.0;
    for (std::size_t q = 0; q < count; ++q) {
      const std::int64_t steps = static_cast<std::int64_t>(q) - shift;
      w[q] = static_cast<double>(first + static_cast<Quad>(steps) * static_cast<Quad>(delta));
      largest = std::max(largest, std::abs(w[q]));
    }
    return w;
  };
  const std::int64_t shiftX = shiftOf(padX, iLow), shiftY = shiftOf(padY, jLow);
  double largestX = 0, largestY = 0;
  const std::vector<double> wx = offsets(x0, kernelColumns, shiftX, largestX);
  const std::vector<double> wy = offsets(y0, kernelRows, shiftY, largestY);
  const double phaseError = hooks.fftPhaseError;

  // The largest phase of the kernel, and its sines' error (see (3) above):
  // the sine kernel's, where every phase and phase + pi/2 stays within half
  // its range, else the library's.
  const double kAbs = std::abs(k);
  const double phiMax = kAbs * (largestX * largestX + largestY * largestY) / (2.0 * focus) * kUp * kUp * kUp;
  const SineSumKernel* sine = &BestSineSumKernel();
  if (!(phiMax + std::abs(phaseError) + 4.0 <= 0.5 * kFastSineLimit)) sine = nullptr;
  const double sineError = sine == nullptr ? kSqrt2 * 0x1p-52 : kSqrt2 * (sine->sineError + kU * (phiMax + 4.0)) * kUp;

  // E~ = e^{ikF} (see (3) above).
  const double ph = k * focus;
  const double pl = std::fma(k, focus, -ph);
  const double sPh = std::sin(ph), cPh = std::cos(ph);
  const double er = cPh - sPh * pl, ei = sPh + cPh * pl;
  const double errorE = 1.5 * (0x1p-50 + pl * pl);

  // The kernel's transform: that of an earlier run where everything it
  // depends on is the same (KernelCache), else made here and kept.
  const KernelKey key{
      k,          focus,  delta, static_cast<double>(x0), static_cast<double>(y0), phaseError, L, kernelColumns,
      kernelRows, shiftX, shiftY};
  std::shared_ptr<const KernelTransform> kernel = cached ? TheKernelCache().Find(key) : nullptr;
  if (kernel == nullptr) {
    kernel = MakeKernel(key, fft, KernelInputs{wx, wy, focusSquared, er, ei, sine}, threads, cancel, cached);
    if (kernel == nullptr) return false;
  }
  const Plane& g = kernel->g;
  // The mask's rows of points, one after another (the others are zero), and
  // later, over them, the rows of the result that are read.
  const std::size_t maskRows = static_cast<std::size_t>(jHigh - jLow) + 1;
  Plane data;
  try {
    data.Allocate(threads, L / 2 + 1, std::max(maskRows, rows));
  } catch (const std::bad_alloc&) {
    return false;  // the run goes on without the tier
  }
  // The points' columns, row by row.
  std::vector<std::size_t> rowStart(maskRows + 1, 0);
  for (const MaskCell& cell : points) ++rowStart[static_cast<std::size_t>(cell.j - jLow) + 1];
  for (std::size_t jj = 0; jj < maskRows; ++jj) rowStart[jj + 1] += rowStart[jj];
  std::vector<std::size_t> rowColumns(points.size()), next(rowStart.begin(), rowStart.end() - 1);
  for (const MaskCell& cell : points) {
    rowColumns[next[static_cast<std::size_t>(cell.j - jLow)]++] = m * static_cast<std::size_t>(cell.i - iLow);
  }
  ForwardRealRows(
      data, fft, maskRows,
      [&](int, std::size_t jj, double* values) {
        std::fill(values, values + L, 0.0);
        for (std::size_t p = rowStart[jj]; p < rowStart[jj + 1]; ++p) values[rowColumns[p]] = 1.0;
      },
      threads);
  if (CancelRequested(cancel)) return false;
  const ProductNorms norms = ConvolveColumns(data, g, fft, m, maskRows, padY, rows, threads);
  if (CancelRequested(cancel)) return false;

  // The bound (see the top of this file).
  const double n = static_cast<double>(L) * static_cast<double>(L);
  const double N = static_cast<double>(points.size());
  const double t = 2.0 * Log2(L) + 1.0;  // with the separation, or the packing
  const double mu = Radix2Fft::TwiddleError();
  const double eta = (mu + Gamma(4.0) * (kSqrt2 + mu)) * kUp;
  const double cF = t * eta / (1.0 - t * eta) * kUp;
  const double normA = NormFromSquares(norms.sumA, n);
  const double normW = NormFromSquares(norms.sumW, n);
  const double normB = std::sqrt(norms.maxB) * (1.0 + 4.0 * kU);
  const double largestEntry = (1.0 + sineError) * (1.0 + errorE) * (1.0 + 2.0 * kU) * kUp * kUp;  // |K'~|
  const double normK = std::sqrt(static_cast<double>(kernelColumns) * static_cast<double>(kernelRows)) *
      (1.0 + sineError) * (1.0 + errorE) * (1.0 + 2.0 * kU) * kUp * kUp;
  const double rootN = std::sqrt(n);
  const double transformError =
      (cF * normW + kSqrt2 * Gamma(2.0) * normB * normA + cF * rootN * (normB * std::sqrt(N) * kUp + N * normK)) /
      rootN * kUp * kUp;
  const double kernelError = (Gamma(11.0) * phiMax + sineError + errorE * (1.0 + sineError) +
                              Gamma(2.0) * (1.0 + errorE) * (1.0 + sineError) * kUp) *
      kUp * kUp;
  const FftLattice& lattice = plan.lattice;
  const double u = lattice.largestU + lattice.errorX, v = lattice.largestV + lattice.errorY;
  const double thetaMax = kAbs * std::sqrt(focusSquared + u * u + v * v) * kUp * kUp;
  const double perPoint =
      (5.0 * kU * thetaMax + 0x1p-52 + Gamma(allPoints) + lattice.latticeTerm + kernelError) * kUp * kUp;
  const double scale = hooks.fftBoundScale;
  out.bound = (N * perPoint + transformError) * kUp * kBoundSlack * scale + 0x1p-900;
  // |s~| <= |s'| + D <= N max |K'~| + D, and D is within the bound.
  out.magnitude = (N * largestEntry + std::abs(out.bound)) * kUp * kUp;

  // The inverse along the rows read.
  const double inverseN = std::ldexp(1.0, -static_cast<int>(2 * Log2(L)));
  InverseRealRows(
      data, fft, rows,
      [&](std::size_t first, std::size_t lanes, const double* re, const double* im) {
        for (std::size_t c = 0; c < columns; ++c) {
          const double* tr = re + (padX + c) * kPanel;
          const double* ti = im + (padX + c) * kPanel;
          for (std::size_t lane = 0; lane < 2 * lanes; ++lane) {
            const std::size_t r = first + lane;
            if (r == rows) break;
            use(c * rows + r, (lane % 2 == 0 ? tr[lane / 2] : ti[lane / 2]) * inverseN);
          }
        }
      },
      threads);
  return !CancelRequested(cancel);
}

// The classes of a pitch of a / b steps (b > 1): point (i, j) with
// i = b q + r, j = b q' + r' (0 <= r, r' < b) in class r b + r', at lattice
// indices (q, q'), in column order as the points come.
std::vector<std::vector<MaskCell>> LatticeClasses(const std::vector<MaskCell>& points, std::int32_t b) {
  auto floorDivide = [](std::int32_t i, std::int32_t d) { return i >= 0 ? i / d : -((-i + d - 1) / d); };
  std::vector<std::vector<MaskCell>> classes(static_cast<std::size_t>(b) * static_cast<std::size_t>(b));
  for (const MaskCell& cell : points) {
    const std::int32_t q = floorDivide(cell.i, b), qq = floorDivide(cell.j, b);
    const auto r = static_cast<std::size_t>(cell.i - q * b), rr = static_cast<std::size_t>(cell.j - qq * b);
    MaskCell lattice = cell;
    lattice.i = q;
    lattice.j = qq;
    classes[r * static_cast<std::size_t>(b) + rr].push_back(lattice);
  }
  return classes;
}

}  // namespace

std::unique_ptr<FftTier> FftTier::Run(const FftTierPlan& plan, const SynthesisParameters& parameters,
                                      const DerivedConstants& constants, const std::vector<MaskCell>& points,
                                      const FrameGrid& grid, int threads, const std::atomic<bool>* cancel) {
  if (plan.length == 0 || !plan.reason.empty()) return nullptr;
  const std::size_t columns = grid.xs.size(), rows = grid.ys.size();
  TierTestHooks& hooks = TierTesting();
  std::unique_ptr<FftTier> tier(new FftTier);
  try {
    tier->decisions_.assign(columns * rows, 0);
  } catch (const std::bad_alloc&) {
    return nullptr;  // the run goes on without the tier
  }
  tier->rows_ = rows;
  const double allPoints = static_cast<double>(points.size());
  if (hooks.fftSums != nullptr) hooks.fftSums->assign(columns * rows, 0.0);
  if (plan.lattice.denominator == 1) {
    // One lattice: every sample's decision as its sum comes.
    ClassBound made;
    const double& bound = made.bound;
    std::uint8_t* decisions = tier->decisions_.data();
    const bool ran = ConvolveClass(plan, parameters, constants, points, allPoints, static_cast<Quad>(grid.xs[0]),
                                   static_cast<Quad>(grid.ys[0]), true, grid, threads, cancel, made,
                                   [&](std::size_t index, double sum) {
                                     // NaN fails the comparison and certifies nothing.
                                     if (std::abs(sum) > bound) decisions[index] = sum > 0.0 ? 1 : 2;
                                     if (hooks.fftSums != nullptr) (*hooks.fftSums)[index] = sum;
                                   });
    if (!ran) return nullptr;
    tier->commonBound_ = made.bound;
    if (hooks.fftBounds != nullptr) hooks.fftBounds->assign(columns * rows, made.bound);
    return tier;
  }
  return RunClasses(plan, parameters, constants, points, grid, threads, cancel, std::move(tier));
}

// A pitch of a / b steps: the b^2 classes' convolutions one after another
// (each freeing its arrays before the next), their sums added per sample,
// decided only at the end. The classes' kernels are not kept (the cache is
// emptied first, so the tier holds only what its plan counts).
//
// Each class c (its N_c points on a lattice of a steps from its origin,
// xmin - (r a / b) delta and ymin - (r' a / b) delta) is a run of the kind
// derived at the top of this file on its own points, the reference's
// rounding counted with the whole run's gamma(N) (the reference rounds one
// sum of all N): so S*_c, the exact-phase sum over its points, is within B_c
// of S~_c, the class's computed sum, at every sample, and S* = sum_c S*_c.
// The sum's rounding: the first class's sum added to 0 is exact, each of the
// at most b^2 - 1 others one rounding, so the computed total lies within
// gamma(b^2 - 1) sum_c |S~_c| <= gamma(b^2 - 1) sum_c (N_c max |K'~| + B_c) of
// sum_c S~_c. Together
//   |total~ - S_ref| <= sum_c B_c + gamma(b^2 - 1) sum_c (N_c max |K'~| + B_c),
// the sums of nonnegative doubles rounded up by (1 + gamma(b^2 + 1)).
std::unique_ptr<FftTier> FftTier::RunClasses(const FftTierPlan& plan, const SynthesisParameters& parameters,
                                             const DerivedConstants& constants, const std::vector<MaskCell>& points,
                                             const FrameGrid& grid, int threads, const std::atomic<bool>* cancel,
                                             std::unique_ptr<FftTier> tier) {
  const std::size_t columns = grid.xs.size(), rows = grid.ys.size();
  TierTestHooks& hooks = TierTesting();
  const auto b = static_cast<std::int32_t>(plan.lattice.denominator);
  const auto a = static_cast<std::int64_t>(plan.lattice.steps);
  const double allPoints = static_cast<double>(points.size());
  std::vector<double> total;
  try {
    total.assign(columns * rows, 0.0);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  TheKernelCache().Clear();
  const std::vector<std::vector<MaskCell>> classes = LatticeClasses(points, b);
  const Quad delta = static_cast<Quad>(parameters.delta);
  double boundSum = 0.0, magnitudeSum = 0.0, taken = 0.0;
  int shifted = 0;  // the classes with points seen, for the test hook
  for (std::size_t index = 0; index < classes.size(); ++index) {
    if (classes[index].empty()) continue;
    const auto r = static_cast<std::int64_t>(index / static_cast<std::size_t>(b));
    const auto rr = static_cast<std::int64_t>(index % static_cast<std::size_t>(b));
    // The class's origin r a delta / b: its lattice offsets are
    // x0 + (q' - a q) delta - r a delta / b.
    Quad x0 = static_cast<Quad>(grid.xs[0]) - static_cast<Quad>(r * a) * delta / static_cast<Quad>(b);
    const Quad y0 = static_cast<Quad>(grid.ys[0]) - static_cast<Quad>(rr * a) * delta / static_cast<Quad>(b);
    if (shifted++ == 1) x0 += static_cast<Quad>(hooks.fftClassShift) * delta;
    ClassBound made;
    double* sums = total.data();
    if (!ConvolveClass(plan, parameters, constants, classes[index], allPoints, x0, y0, false, grid, threads, cancel,
                       made, [&](std::size_t at, double sum) { sums[at] += sum; })) {
      return nullptr;
    }
    boundSum += made.bound;
    magnitudeSum += made.magnitude;
    taken += 1.0;
  }
  const double roundUp = (1.0 + Gamma(taken + 1.0)) * kUp;
  const double bound = (boundSum * roundUp + Gamma(std::max(taken - 1.0, 0.0)) * magnitudeSum * roundUp) * kUp * kUp;
  tier->commonBound_ = bound;
  for (std::size_t at = 0; at < total.size(); ++at) {
    if (std::abs(total[at]) > bound) tier->decisions_[at] = total[at] > 0.0 ? 1 : 2;
  }
  if (hooks.fftSums != nullptr) *hooks.fftSums = total;
  if (hooks.fftBounds != nullptr) hooks.fftBounds->assign(columns * rows, bound);
  return tier;
}

}  // namespace tessarine::detail
