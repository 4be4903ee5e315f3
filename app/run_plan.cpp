/*
 * Predicts what a run will cost and cover, and prints that prediction. MakeRunPlan fills a RunPlan
 * from a request: the coordinates reached, the object's extent, the aliasing count, the
 * reconstruction's window, the time and the memory. Later fields are worked out from earlier ones,
 * so its steps keep their order. Fast point-source runs are priced tier by tier in PriceTiers,
 * other runs at the single rate of TermRateOf. PlanText and PlanJson then only format the finished
 * plan, and both take the presence of plan.tiers as the sign that a tier split exists to print.
 */
#include "app/run_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "app/reconstruction_image.h"
#include "app/run_report.h"
#include "synthesis/phase_level.h"
#include "synthesis/picture.h"
#include "synthesis/reconstruct/reconstruction.h"

namespace tessarine {
namespace {

// A length or a time as a person reads it: four significant digits.
std::string Short(double value) {
  // %g drops trailing zeros and turns to an exponent once the value needs more than four digits
  // before the point: 0.5 gives "0.5", 123456 gives "1.235e+05". Text output only; the JSON goes
  // through JsonNumber, so this rounding does not reach it.
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// The exact count comes first because the MiB figure is rounded by Short: 3145728 gives "3145728
// bytes (3 MiB)".
std::string Bytes(std::uint64_t bytes) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  return std::to_string(bytes) + " bytes (" + Short(mib) + " MiB)";
}

std::string Range(double low, double high) { return Short(low) + " to " + Short(high) + " mm"; }

std::string JsonPair(double low, double high) {
  std::string pair = "[";
  pair += JsonNumber(low);
  pair += ',';
  pair += JsonNumber(high);
  pair += ']';
  return pair;
}

// Where the grid's last coordinate lies, formed as the run forms it.
double LastCoordinate(double first, double delta, std::int64_t count) {
  // Adding delta step by step rounds at each step, so the result can differ in its last bits from
  // first + (count - 1) delta; a closed form here could print a coordinate the run does not reach.
  // A count of 0 or 1 returns first itself, which is why the printers check for an empty grid
  // before showing a range.
  double x = first;
  for (std::int64_t i = 1; i < count; ++i) x += delta;
  return x;
}

// The reconstruction's lattice as Reconstruct lays it out: M points of pitch
// lengthWave |z| / (M delta), pixel (M / 2, M / 2) on the axis.
ReconstructionLattice LatticeOf(const RunPlan& plan) {
  // Reads plan.transformSize and plan.windowDistance, so both must be set before the call, and the
  // size must not be 0 because the pitch divides by it. For lengthWave 0.0005, z = 200, delta 0.01
  // and M = 1000 the pitch is 0.1 / 10 = 0.01 mm.
  const PlanRequest& r = plan.request;
  ReconstructionLattice lattice;
  lattice.size = plan.transformSize;
  lattice.distance = plan.windowDistance;
  // The absolute value keeps the pitch positive for a negative distance, while lattice.distance
  // keeps its sign.
  lattice.pitch =
      r.parameters.lengthWave * std::abs(lattice.distance) / (static_cast<double>(lattice.size) * r.parameters.delta);
  // The halving is done in integers, so an odd size still puts a whole pixel on the axis: M = 5
  // starts at -2 pitches and pixel 2 lands on 0. With M = 1000 and a pitch of 0.01 mm the origin
  // is -5 mm.
  lattice.originX = lattice.originY = -static_cast<double>(lattice.size / 2) * lattice.pitch;
  return lattice;
}

// The fast engine's point sources: the tiers' split of the computed samples,
// each tier's work at its rate over the threads as the run keeps them busy
// (units handed out in rounds: a last round with idle threads costs a whole
// one), and the costs per run and per sample.
void PriceTiers(RunPlan& plan, std::int64_t columns, std::int64_t rows) {
  const PlanRequest& r = plan.request;
  const SynthesisParameters& p = r.parameters;
  FrameGrid grid;
  grid.xs = GridCoordinates(p.xMin, p.delta, columns);
  grid.ys = GridCoordinates(p.yMin, p.delta, rows);
  const PointSourceTierPlan tiers =
      PlanPointSourceTiers(p, GatherObjectPoints(*r.mask), grid, r.tier, r.threads, r.memoryBudget);
  const PointSourceRates& rate = MeasuredPointSourceRates();
  const double units = static_cast<double>(tiers.units), workers = static_cast<double>(std::max(tiers.workers, 1));
  // With 10 units on 4 workers there are ceil(10 / 4) = 3 rounds, so the work shrinks by 10 / 3 =
  // 3.33 and not by 4. A plan without units gets 1, which keeps the division in perThread defined.
  plan.parallelism = units > 0.0 ? units / std::ceil(units / workers) : 1.0;
  // The rates are in nanoseconds of one thread's work; this one factor turns them into seconds of
  // elapsed time. It applies to the tiers that are handed out as units, not to the transforms or
  // the fixed cost.
  const double perThread = 1e-9 / plan.parallelism;
  const double samples = static_cast<double>(tiers.samples);
  // The FFT tier's transforms run on every thread, apart from the units.
  const double fftThreads = static_cast<double>(std::max(tiers.fftThreads, 1));
  // The serial share stays whole and only the rest is divided: with a share of 0.3 and 4 threads
  // the factor is 0.3 + 0.7 / 4 = 0.475, so 0.209 s on one thread becomes about 0.099 s.
  plan.fftSeconds =
      tiers.fftRuns ? tiers.fftSeconds * (rate.fftSerialShare + (1.0 - rate.fftSerialShare) / fftThreads) : 0.0;
  plan.separableSeconds = tiers.separableTerms * rate.separable * perThread;
  plan.tileSeconds = (tiers.tileProductTerms * rate.tileProduct + tiers.tileFactorTerms * rate.tileFactor +
                      tiers.tileGeometryTerms * rate.tileGeometry) *
      perThread;
  // This tier has two costs: one for each term summed and one for each sample it takes, whatever
  // the number of object points. The share turns the computed samples into the tier's own.
  plan.phaseSeconds = (tiers.phaseTerms * rate.phase + tiers.phaseShare * samples * rate.phaseSample) * perThread;
  plan.referenceSeconds = tiers.referenceTerms * rate.reference * perThread;
  // Not divided by the parallelism: the start of the run and the cost per sample written are
  // counted in full at any number of threads. It uses plan.samplesWritten, which MakeRunPlan must
  // have set before calling.
  plan.fixedSeconds = rate.runSeconds + static_cast<double>(plan.samplesWritten) * rate.sample * 1e-9;
  plan.seconds = plan.fixedSeconds + plan.fftSeconds + plan.separableSeconds + plan.tileSeconds + plan.phaseSeconds +
      plan.referenceSeconds;
  // Storing the split is what makes PlanText and PlanJson print the tiers in place of the
  // single-rate cost.
  plan.tiers = tiers;
}

std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g%%", 100.0 * share);
  return text;
}

// An estimated share: its last digits mean nothing, and "about 4.3e-06%"
// reads as noise.
std::string AboutPercent(double share) {
  // The test leaves out an exact 0, which reads "about 0%", so that a tier that takes nothing is
  // told apart from one that takes a little. The limit 1e-4 is a share and equals 0.01%.
  if (share > 0.0 && share < 1e-4) return "under 0.01%";
  return "about " + Percent(share);
}

// An estimated count: whole, three significant digits when large.
std::string Count(double value) {
  char text[32];
  // Estimated counts are fractional, so they are rounded for reading: 1234.6 gives "1235", 1234567
  // gives "1.23e+06".
  std::snprintf(text, sizeof text, value < 1e6 ? "%.0f" : "%.3g", value);
  return text;
}

// A predicted time in the unit that reads best, three significant digits.
std::string Duration(double seconds) {
  char text[48];
  // Exactly 0 means that no work was priced and gets its own text; a tiny but real time falls to
  // the next line. Otherwise 0.0063 gives "6.3 ms" and 2.5 gives "2.5 s".
  if (seconds == 0.0) return "0 s";
  if (seconds < 1e-6) return "under 0.001 ms";
  if (seconds < 1.0) {
    std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.3g s", seconds);
  }
  return text;
}

// The words are those the messages print after --tier and the JSON's "tier" key carries. The
// switch has no default, so a compiler that warns about unhandled enumerators will point here when
// a tier is added; until then such a value would read "auto".
const char* TierName(PointSourceTier tier) {
  switch (tier) {
    case PointSourceTier::kSeparable:
      return "separable";
    case PointSourceTier::kTile:
      return "tile";
    case PointSourceTier::kPhase:
      return "phase";
    case PointSourceTier::kFft:
      return "fft";
    case PointSourceTier::kAuto:
      break;
  }
  return "auto";
}

// Dereferences plan.tiers, as the other tier printers do, so it may only be called for a plan that
// PriceTiers has filled. Each decision other than kTaken returns its own line; kTaken leaves the
// switch and is described below it.
std::string FftLine(const RunPlan& plan) {
  const PointSourceTierPlan& t = *plan.tiers;
  std::string line = "  fft: ";
  const std::string side = std::to_string(t.fftLength);
  switch (t.fft) {
    case PointSourceTierPlan::FftDecision::kNotAsked:
      return line + "not taken (--tier " + TierName(plan.request.tier) + ")\n";
    case PointSourceTierPlan::FftDecision::kCannotRun:
      // An empty fftReason stands for the plain case of nothing to transform. When the FFT tier
      // was forced, the line also says who does the work instead, since the other tiers were ruled
      // out by the same choice.
      return line + "cannot run (" + (t.fftReason.empty() ? std::string("no sample or object point") : t.fftReason) +
          ")" + (plan.request.tier == PointSourceTier::kFft ? "; the exact phase takes every sample" : "") + "\n";
    case PointSourceTierPlan::FftDecision::kSlower:
      return line + "not taken: its transforms of " + side + " x " + side + " points, predicted " +
          Duration(t.fftSeconds) + " on one thread, are not under half the other tiers' time\n";
    case PointSourceTierPlan::FftDecision::kOverBudget:
      return line + "not taken: its transforms of " + side + " x " + side + " points need " + Bytes(t.fftBytes) +
          ", more than the memory budget of " + Bytes(t.fftBudget) + "\n";
    case PointSourceTierPlan::FftDecision::kTaken:
      break;
  }
  // Two times are shown: t.fftSeconds is the one-thread prediction, and plan.fftSeconds is the
  // elapsed time after PriceTiers has spread its parallel part over the threads.
  return line + "taken (" +
      (plan.request.tier == PointSourceTier::kFft ? "forced" : "predicted under half the other tiers' time") + "), " +
      AboutPercent(t.fftShare) + " of the samples; its transforms of " + side + " x " + side + " points, " +
      Bytes(t.fftBytes) + ", predicted " + Duration(t.fftSeconds) + " on one thread, over " +
      std::to_string(t.fftThreads) + (t.fftThreads == 1 ? " thread" : " threads") + ": " + Duration(plan.fftSeconds) +
      "\n";
}

// Why a tier the request allows is not taken where the FFT tier serves the run.
const char* ForFft(const PointSourceTierPlan& t) {
  return t.fftRuns ? "not taken: the FFT tier serves the run\n" : nullptr;
}

std::string SeparableLine(const RunPlan& plan) {
  const PointSourceTierPlan& t = *plan.tiers;
  const PointSourceTier tier = plan.request.tier;
  std::string line = "  separable product: ";
  // The three explicit tiers that exclude this one are named, so kAuto and kSeparable go on to the
  // tests below.
  if (tier == PointSourceTier::kTile || tier == PointSourceTier::kPhase || tier == PointSourceTier::kFft) {
    return line + "not taken (--tier " + TierName(tier) + ")\n";
  }
  // Null means that the FFT tier does not serve the run and must not be appended to a string,
  // hence the test first. It comes before the bound is looked at, so that a run served by the FFT
  // tier is reported as such whatever this tier's bound is.
  if (ForFft(t) != nullptr) return line + ForFft(t);
  // A bound that is not finite marks a product that cannot be formed. Testing it before
  // separableRuns keeps an infinity from being printed as a bound that is merely too large.
  if (!std::isfinite(t.separableBound)) {
    return line + "cannot run (no object point or sample, a focus of 0, or more row factors than it holds)\n";
  }
  // For scale, a sum of n = 200 unrelated phases spreads by sqrt(200 / 2) = 10, so the largest
  // bound still accepted would be 5.
  if (!t.separableRuns) {
    return line + "not taken: its largest bound " + Short(t.separableBound) + " exceeds " +
        Short(t.separableUsefulBound) + ", half the spread sqrt(n / 2) of a sum of n unrelated phases\n";
  }
  // Under kAuto the line shows the limit that the bound was held to; with the tier forced it says
  // so in place of the limit.
  line += "taken (its largest bound " + Short(t.separableBound) +
      (tier == PointSourceTier::kAuto ? ", at most " + Short(t.separableUsefulBound) : std::string(", forced")) +
      "), " + AboutPercent(t.separableShare) + " of the samples; " + Short(t.separableTerms) + " terms (samples x " +
      std::to_string(t.objectColumns) + " object columns, rows x points) at " +
      Short(MeasuredPointSourceRates().separable) + " ns: " + Duration(plan.separableSeconds) + "\n";
  return line;
}

std::string TileLine(const RunPlan& plan) {
  const PointSourceTierPlan& t = *plan.tiers;
  const PointSourceTier tier = plan.request.tier;
  const PointSourceRates& rate = MeasuredPointSourceRates();
  std::string line = "  tile product: ";
  if (tier == PointSourceTier::kSeparable || tier == PointSourceTier::kPhase || tier == PointSourceTier::kFft) {
    return line + "not taken (--tier " + TierName(tier) + ")\n";
  }
  if (ForFft(t) != nullptr) return line + ForFft(t);
  if (!t.tileRuns) return line + "cannot run (fewer than 8 object points, or positions that are not finite)\n";
  // The tiles taken are an estimate and go through Count behind "about", while the number and
  // shape of the tiles are exact and printed whole.
  line += "about " + Count(t.tilesTaken) + " of " + std::to_string(t.tiles) + " tiles of " +
      std::to_string(t.tileColumns) + " x " + std::to_string(t.tileRows) + " samples taken (" + Count(t.rankTwoTiles) +
      " at rank 2; " + Count(t.smallTilesTaken) + " of 16 x 16 where a tile's bound or its leftovers call for them";
  // When fewer tiles were checked than exist, the counts above are drawn from a part of them, and
  // the reader is told how many that part holds.
  if (t.tilesChecked < t.tiles) line += "; the bounds of " + std::to_string(t.tilesChecked) + " of them worked out";
  line += "), " + AboutPercent(t.tileShare) + " of the samples; " + Short(t.tileProductTerms) + " product terms at " +
      Short(rate.tileProduct) + " ns, " + Short(t.tileFactorTerms) + " factor terms at " + Short(rate.tileFactor) +
      " ns, " + Short(t.tileGeometryTerms) + " bound terms at " + Short(rate.tileGeometry) +
      " ns: " + Duration(plan.tileSeconds) + "\n";
  return line;
}

std::string TierText(const RunPlan& plan) {
  const PlanRequest& r = plan.request;
  const PointSourceTierPlan& t = *plan.tiers;
  const PointSourceRates& rate = MeasuredPointSourceRates();
  // The opening line gives the total and what it rests on; the lines after it split that total by
  // tier. The thread count is the one requested, whereas the parallelism beside it is the speed-up
  // PriceTiers worked out, which may be lower. The closing words depend on sampledSums: above 0
  // the shares were judged against exact sums, otherwise against the statistical spread.
  std::string text = "cost: " + Short(plan.terms) + " terms (object points x samples written), about " +
      Duration(plan.seconds) + " on " + std::to_string(r.threads) + (r.threads == 1 ? " thread" : " threads") + " (" +
      Short(plan.parallelism) + " kept busy, " + std::to_string(t.units) +
      " units of work): the work of the tiers below at their rates per thread, measured on the development "
      "machine, and " +
      Duration(rate.runSeconds) + " a run and " + Short(rate.sample) +
      " ns a sample written; each tier's share is an estimate, from its bounds against " +
      (t.sampledSums > 0
           ? "the sizes of the exact sums at " + std::to_string(t.sampledSums) + " samples spread over the grid"
           : std::string("the spread sqrt(n / 2) of a sum of n unrelated phases")) +
      "\n";
  // Without samples the shares have nothing to be shares of, so the tier lines are left out; the
  // cost line, with its fixed part, still stands.
  if (t.samples == 0) return text + "  tiers: no sample lands in the picture, so none has any to sum\n";
  text += FftLine(plan);
  text += SeparableLine(plan);
  text += TileLine(plan);
  text += "  exact phase: " + AboutPercent(t.phaseShare) + " of the samples; " + Count(t.phaseTerms) + " terms at " +
      Short(plan.rate.nanoseconds) + " ns per term per thread and " + Short(rate.phaseSample) +
      " ns a sample: " + Duration(plan.phaseSeconds) + "\n";
  text += "  reference: " + AboutPercent(t.referenceShare) + " of the samples" +
      (t.phaseInRange ? std::string() : std::string(" (some phases lie beyond the vector sine's range, 2^30 rad)")) +
      "; " + Count(t.referenceTerms) + " terms at " + Short(rate.reference) +
      " ns: " + Duration(plan.referenceSeconds) + "\n";
  return text;
}

std::string JsonBool(bool value) { return value ? "true" : "false"; }

// The cost's tier keys (docs/cli.md).
std::string TierJson(const RunPlan& plan) {
  // Returns a fragment, not a whole object: it starts with a comma because PlanJson appends it
  // after the cost's "basis" key. The final pair of braces closes "fft" and "tiers"; the brace of
  // "cost" is left to PlanJson.
  const PointSourceTierPlan& t = *plan.tiers;
  const PointSourceRates& rate = MeasuredPointSourceRates();
  const PointSourceTier tier = plan.request.tier;
  const bool separableAsked = tier == PointSourceTier::kAuto || tier == PointSourceTier::kSeparable;
  std::string json = ",\"tier\":" + JsonString(TierName(tier)) + ",\"run_seconds\":" + JsonNumber(rate.runSeconds) +
      ",\"ns_per_sample\":" + JsonNumber(rate.sample) + ",\"fixed_seconds\":" + JsonNumber(plan.fixedSeconds) +
      ",\"workers\":" + std::to_string(t.workers) + ",\"units\":" + std::to_string(t.units) +
      ",\"parallelism\":" + JsonNumber(plan.parallelism) +
      ",\"tiers\":{\"estimated\":true,\"sampled_sums\":" + std::to_string(t.sampledSums);
  // The two bounds are null when the request rules this tier out, so that a reader does not take a
  // field nobody asked for as a result. The keys themselves stay in place.
  json += ",\"separable\":{\"taken\":" + JsonBool(t.separableRuns) +
      ",\"bound\":" + (separableAsked ? JsonNumber(t.separableBound) : "null") +
      ",\"largest_useful_bound\":" + (separableAsked ? JsonNumber(t.separableUsefulBound) : "null") +
      ",\"object_columns\":" + std::to_string(t.objectColumns) + ",\"object_rows\":" + std::to_string(t.objectRows) +
      ",\"share\":" + JsonNumber(t.separableShare) + ",\"terms\":" + JsonNumber(t.separableTerms) +
      ",\"ns_per_term_per_thread\":" + JsonNumber(rate.separable) +
      ",\"seconds\":" + JsonNumber(plan.separableSeconds) + "}";
  json += ",\"tile\":{\"taken\":" + JsonBool(t.tileRuns) + ",\"tile_columns\":" + std::to_string(t.tileColumns) +
      ",\"tile_rows\":" + std::to_string(t.tileRows) + ",\"tiles\":" + std::to_string(t.tiles) +
      ",\"tiles_checked\":" + std::to_string(t.tilesChecked) + ",\"tiles_taken\":" + JsonNumber(t.tilesTaken) +
      ",\"rank_two_tiles\":" + JsonNumber(t.rankTwoTiles) + ",\"small_tiles_taken\":" + JsonNumber(t.smallTilesTaken) +
      ",\"share\":" + JsonNumber(t.tileShare) + ",\"product_terms\":" + JsonNumber(t.tileProductTerms) +
      ",\"factor_terms\":" + JsonNumber(t.tileFactorTerms) + ",\"bound_terms\":" + JsonNumber(t.tileGeometryTerms) +
      ",\"product_ns_per_term_per_thread\":" + JsonNumber(rate.tileProduct) +
      ",\"factor_ns_per_term_per_thread\":" + JsonNumber(rate.tileFactor) +
      ",\"bound_ns_per_term_per_thread\":" + JsonNumber(rate.tileGeometry) +
      ",\"seconds\":" + JsonNumber(plan.tileSeconds) + "}";
  json += ",\"phase\":{\"share\":" + JsonNumber(t.phaseShare) + ",\"terms\":" + JsonNumber(t.phaseTerms) +
      ",\"ns_per_term_per_thread\":" + JsonNumber(rate.phase) + ",\"ns_per_sample\":" + JsonNumber(rate.phaseSample) +
      ",\"seconds\":" + JsonNumber(plan.phaseSeconds) + "}";
  json += ",\"reference\":{\"share\":" + JsonNumber(t.referenceShare) +
      ",\"phases_in_range\":" + JsonBool(t.phaseInRange) + ",\"terms\":" + JsonNumber(t.referenceTerms) +
      ",\"ns_per_term_per_thread\":" + JsonNumber(rate.reference) +
      ",\"seconds\":" + JsonNumber(plan.referenceSeconds) + "}";
  // The FFT tier's, after the others' (whose keys came first).
  const char* decisions[] = {"not_asked", "cannot_run", "slower", "over_budget", "taken"};
  // The word is picked by the enumerator's number, so the decisions array must list its words in
  // the order in which FftDecision declares its values. A value added there needs an entry in the
  // array too, or the index runs past its end.
  json += ",\"fft\":{\"taken\":" + JsonBool(t.fftRuns) +
      ",\"decision\":" + JsonString(decisions[static_cast<int>(t.fft)]) +
      ",\"transform_side\":" + std::to_string(t.fftLength) + ",\"transform_bytes\":" + std::to_string(t.fftBytes) +
      ",\"memory_budget_bytes\":" + std::to_string(t.fftBudget) +
      ",\"one_thread_seconds\":" + JsonNumber(t.fftSeconds) + ",\"threads\":" + std::to_string(t.fftThreads) +
      ",\"share\":" + JsonNumber(t.fftShare) + ",\"seconds\":" + JsonNumber(plan.fftSeconds) + "}}";
  return json;
}

}  // namespace

// Pairs a rate in nanoseconds with the sentence that says where it comes from; MakeRunPlan
// multiplies by the first and the printers show the second. A mode other than Pixels is priced as
// rectangles.
TermRate TermRateOf(Engine engine, SynthesisMode mode) {
  // Measured per term on one thread (docs/performance.md). The fast engine's
  // point sources take the exact-phase tier's rate for their terms; the
  // other tiers' work is priced at theirs (MeasuredPointSourceRates).
  const bool pixels = mode == SynthesisMode::Pixels;
  // The figures inside the basis texts are written by hand and must follow a changed rate. They
  // can be checked by division: 0.787 s over 3.15e7 terms is 25 ns, the table's reference rate,
  // and 5.4 ms over 7.9e7 terms is about 0.068 ns.
  if (engine == Engine::kReference) {
    return pixels ? TermRate{MeasuredPointSourceRates().reference,
                             "the reference's measured rate for point sources (W1's first 64 columns: 0.787 s for "
                             "3.15e7 terms)"}
                  : TermRate{193.0, "the reference's measured rate for rectangles (W2: 15.2 s for 7.9e7 terms)"};
  }
  return pixels ? TermRate{MeasuredPointSourceRates().phase,
                           "the exact-phase tier's measured rate; the separable and tile tiers' work at their own "
                           "rates, each tier's share estimated from its bounds"}
                : TermRate{0.069, "the fast engine's measured rate for rectangles (W2: 5.4 ms for 7.9e7 terms)"};
}

// One table for the whole program, built at the first call and shared by reference. The values are
// nanoseconds except runSeconds, in seconds, and fftSerialShare, a fraction. As an example of the
// derivation, 30.5 ms less the run's 6.3 ms over 4e6 samples gives about 6 ns a sample. Designated
// initializers must keep the order of the struct's members.
const PointSourceRates& MeasuredPointSourceRates() {
  // AMD EPYC (family 26, model 2; 15 vCPUs under KVM, AVX-512, shared), one
  // thread. The tiers' rates: bench/tiers_bench --benchmark_filter=^Rate/
  // (medians of five repetitions): the separable tier on the Small scene, its
  // row factors, products, bounds and sign tests; the tile tier on W3's
  // points, tiles of five shapes and ranks fitted to n (rank w h a + (w + h +
  // 1) b + g); the exact phase's sum on W3's points. The rest with
  // tessarine-cli on a one-point object: a 1 x 1 grid for the run (6.3 ms),
  // a 2000 x 2000 grid, separable (30.5 ms) and with --tier phase (68 ms), for
  // the samples; the reference on W1's first 64 columns. The FFT tier's
  // share that does not shrink with threads from Big with tessarine-cli:
  // 0.222 s on one thread, 0.112 s on four (less the run's 13 ms, the share
  // is (0.099 / 0.209 - 1/4) / (3/4) = 0.3).
  static const PointSourceRates rates{
      .separable = 0.24,
      .tileProduct = 0.042,
      .tileFactor = 1.17,
      .tileGeometry = 4.4,
      .fftSerialShare = 0.3,
      .phase = 0.55,
      .phaseSample = 8.0,
      .reference = 25.0,
      .runSeconds = 0.0063,
      .sample = 6.0,
  };
  return rates;
}

// The order matters: the plate's size feeds the samples written, which feed the terms and the
// price; the transform size and distance must stand before LatticeOf reads them. request.mask is
// dereferenced without a test, so it has to be set.
RunPlan MakeRunPlan(const PlanRequest& request) {
  RunPlan plan;
  // Stored first because LatticeOf, PriceTiers and the printers read the request from the plan
  // alone.
  plan.request = request;
  const SynthesisParameters& p = request.parameters;
  const GridPlan& grid = request.grid;
  plan.xLast = LastCoordinate(p.xMin, p.delta, grid.columns);
  plan.yLast = LastCoordinate(p.yMin, p.delta, grid.rows);
  // The plate is what the grid and the picture share. A grid of 1200 columns over a picture 1000
  // wide writes 1000 of them, and the cost counts only those, although xLast above is the whole
  // grid's last coordinate.
  const std::int64_t plateColumns = std::min(grid.columns, request.pictureWidth);
  const std::int64_t plateRows = std::min(grid.rows, request.pictureHeight);
  plan.samplesWritten = plateColumns * plateRows;
  // Multiplied as doubles so that a large picture cannot overflow an integer product; a picture
  // without pixels gives a coverage of 0 instead of a division by 0.
  const double pixels = static_cast<double>(request.pictureWidth) * static_cast<double>(request.pictureHeight);
  plan.covered = pixels > 0.0 ? static_cast<double>(plan.samplesWritten) / pixels : 0.0;

  const std::vector<ObjectPosition> positions = ObjectPositions(*request.mask, request.mode, p);
  plan.objectPoints = static_cast<std::int64_t>(positions.size());
  // The infinities make the first point set all four edges. They are set only when a point will
  // follow, so that an empty object does not leave infinite extents in the plan.
  if (!positions.empty()) {
    plan.objectLeft = plan.objectTop = std::numeric_limits<double>::infinity();
    plan.objectRight = plan.objectBottom = -std::numeric_limits<double>::infinity();
  }
  for (const ObjectPosition& at : positions) {
    plan.objectLeft = std::min(plan.objectLeft, at.x);
    plan.objectRight = std::max(plan.objectRight, at.x);
    plan.objectTop = std::min(plan.objectTop, at.y);
    plan.objectBottom = std::max(plan.objectBottom, at.y);
    plan.axisDistance = std::max(plan.axisDistance, std::hypot(at.x, at.y));
  }
  plan.aliasing = CountAliasing(p, request.mode, positions, grid);

  const std::int64_t side = std::max(plateColumns, plateRows);
  // A positive size from the request wins. Otherwise the plate's longer side, held to
  // kMaxReconstructionSize, chooses the default. A plate without samples gives 0, which from here
  // on means that there is no window and no reconstruction to size.
  plan.transformSize = request.transformSize > 0
      ? request.transformSize
      : (side > 0 ? DefaultReconstructionSize(std::min<std::int64_t>(side, kMaxReconstructionSize)) : 0);
  plan.windowDistance = request.distance.value_or(p.focus);
  // Guards the division by the size in LatticeOf. The window is worked out whether or not the run
  // reconstructs, since it also tells whether the object would fit.
  if (plan.transformSize > 0) {
    const ReconstructionLattice lattice = LatticeOf(plan);
    const ReconstructionWindow window = WindowOf(lattice);
    plan.windowLeft = window.left;
    plan.windowRight = window.right;
    plan.windowTop = window.top;
    plan.windowBottom = window.bottom;
    plan.windowWarning = WindowWarning(positions, lattice);
  }

  plan.object = request.mask->gray() ? ObjectKind::kGray : ObjectKind::kBinary;
  for (const MaskCell& cell : GatherObjectPoints(*request.mask)) plan.amplitudeSum += cell.amplitude;
  // A random phase makes the object weighted even when its amplitudes are all 1. PlanText uses
  // this to warn that the tier split it prints is that of unit weights.
  plan.weighted = request.randomPhaseSeed.has_value() || !UnitAmplitudes(*request.mask);

  // The lattice check concerns point sources only, and is made for the reference engine as well,
  // so a user can learn whether the FFT tier would be possible. It is given the plate's size, not
  // the grid's.
  if (request.mode == SynthesisMode::Pixels) {
    plan.fftLattice = CheckFftLattice(p, plateColumns, plateRows, *request.mask);
  }
  // A product of doubles, as points times samples can grow beyond what an integer count should be
  // trusted to hold.
  plan.terms = static_cast<double>(plan.objectPoints) * static_cast<double>(plan.samplesWritten);
  plan.rate = TermRateOf(plan.request.engine, request.mode);
  // Only the fast engine's point sources are split into tiers; for the rest one rate holds for
  // each term. plan.tiers stays empty in the other branch.
  if (plan.request.engine == Engine::kFast && request.mode == SynthesisMode::Pixels) {
    PriceTiers(plan, plateColumns, plateRows);
  } else {
    // Assumes that the threads share the work evenly, with no rounds or fixed cost: 7.9e7 terms at
    // 193 ns take about 15.2 s on one thread and 3.8 s on four. The floor of 1 protects against a
    // thread count of 0.
    plan.seconds = plan.terms * plan.rate.nanoseconds * 1e-9 / std::max(1, plan.request.threads);
  }
  if (request.reconstructs && plan.transformSize > 0) {
    // Reconstruct's 24 M^2 bytes (docs/reconstruction.md) and the gray picture written of it.
    const auto m = static_cast<std::uint64_t>(plan.transformSize);
    // For M = 1000 this is 24,000,000 bytes plus 1000 rows of 1000 bytes, 25,000,000 in all. BMP
    // rows are padded to a multiple of 4 bytes, hence the stride rather than M itself. The 64-bit
    // type keeps the square of a large M from overflowing.
    plan.reconstructionBytes = 24 * m * m + m * BmpRowStride(m, 8);
  }
  return plan;
}

namespace {

// How the samples are written: the levels, their grays, and into what.
std::string LevelsWritten(const PlanRequest& r) {
  // This is the overload that takes a level count and a gray map, not the one that maps a
  // reconstruction's intensity. When it says no, the samples are written in two colours.
  if (!GrayLevels(r.levels, r.grayMap)) return "2 (binary: white where the phase is positive, else black)";
  std::string text = std::to_string(r.levels) + " phase levels as 8-bit grays, level m as ";
  // Without a map the grays are evenly spaced from 0: four levels give 0, 64, 128 and 192, so the
  // top level is not full white.
  text += r.grayMap.empty() ? std::string("gray floor(256 m / ") + std::to_string(r.levels) + ")"
                            : std::string("the gray map's line m");
  text += r.grayPicture ? ", a gray picture (PNG gray, or BMP with the 256 grays)"
                        : ", the template's palette entries of those grays";
  return text;
}

}  // namespace

// Builds one line for each subject in a fixed order. The object kind, random phase, tier note,
// window and FFT lattice lines appear only when they apply, so a reader of the text should go by
// the labels and not by line numbers.
std::string PlanText(const RunPlan& plan) {
  const PlanRequest& r = plan.request;
  const SynthesisParameters& p = r.parameters;
  const AliasingCount& a = plan.aliasing;
  std::string text;
  text += "model: " + std::string(ModelName(r.mode)) + "\n";
  text += "grid: " + std::to_string(r.grid.columns) + " columns x " + std::to_string(r.grid.rows) + " rows";
  // An empty grid has no last coordinate; LastCoordinate would have returned the first one, so the
  // ranges are left out.
  if (r.grid.columns > 0 && r.grid.rows > 0) {
    text += ", x from " + Range(p.xMin, plan.xLast) + ", y from " + Range(p.yMin, plan.yLast);
  }
  text += ", delta " + Short(p.delta) + " mm\n";
  text += "picture: " + std::to_string(r.pictureWidth) + " x " + std::to_string(r.pictureHeight) + " pixels (" +
      r.pictureFrom + "); the grid reaches " + std::to_string(plan.samplesWritten) + " of its pixels, " +
      Short(100.0 * plan.covered) + "%\n";
  text += "levels: " + LevelsWritten(r) + "\n";
  text += "object: " + std::to_string(plan.objectPoints) + " points";
  if (plan.objectPoints > 0) {
    text += ", x from " + Range(plan.objectLeft, plan.objectRight) + ", y from " +
        Range(plan.objectTop, plan.objectBottom) + ", at most " + Short(plan.axisDistance) + " mm from the axis (0, 0)";
  }
  text += "\n";
  if (plan.object == ObjectKind::kGray) {
    text += "object kind: gray, amplitudes 1 - Y/255 summing to " + Short(plan.amplitudeSum) + "\n";
  }
  if (r.randomPhaseSeed) text += "random phase: seed " + std::to_string(*r.randomPhaseSeed) + "\n";
  // The engine and mode are tested as in MakeRunPlan's choice of PriceTiers, so the note appears
  // only above a split that is really printed.
  if ((plan.weighted || r.levels > 2) && r.engine == Engine::kFast && r.mode == SynthesisMode::Pixels) {
    // The tiers' split below is the binary object's: weights and levels skip
    // the separable product and the FFT tier, sum cosines too, and take a
    // tile only where its bound is small beside a level's width.
    text +=
        "tiers: the split below is that of two levels and unit weights; with weights or more levels the run "
        "sums the cosines too and leaves more to the exact phase, and may take up to about 2.5 times as long\n";
  }
  // With lambda = 0.0005 mm and delta = 0.01 mm the fringe limit is 50 per mm and s = 0.025. At F
  // = 200 mm a point source is then free of aliasing within 200 x 0.025 / sqrt(1 - 0.000625),
  // about 5.002 mm. The square root comes from turning the sine of the ray's angle into its
  // tangent; the rectangles' chirp has no such factor.
  if (a.checked) {
    text += "sampling: " + Short(100.0 * a.share) + "% of the samples alias (" + std::to_string(a.aliased) + " of " +
        std::to_string(a.samples) + "); fringes must stay below 1 / (2 delta) = " + Short(a.limit) +
        " per mm; with s = lambda / (2 delta) = " + Short(a.effectiveWavelength / (2.0 * p.delta)) +
        " (lambda = lengthWave pi / 3.1415, the program's k), the alias-free region is " +
        (a.pointSources ? "|x - u| < F' s / sqrt(1 - s^2) = " + Short(a.freeHalfWidth) +
                 " mm at F' = sqrt(F^2 + (y - v)^2) = F, and the same in y"
                        : "|x - u -/+ side/2| < F s = " + Short(a.freeHalfWidth) +
                 " mm (the edge terms' chirp exp(i k u^2 / 2F)), and the same in y");
    if (a.aliased > 0) text += "; no sample would alias at delta below " + Short(a.aliasFreeDelta) + " mm";
    text += "\n";
  } else {
    text += "sampling: not checked (no object points, no samples, or phases that are not finite)\n";
  }
  if (plan.transformSize > 0) {
    // The width is taken from the window's edges, M pitches apart. M cancels, so the transform
    // size does not change it: 0.0005 x 200 / 0.01 = 10 mm at any M.
    text += "window: lengthWave |z| / delta = " + Short(plan.windowRight - plan.windowLeft) +
        " mm at z = " + Short(plan.windowDistance) + " mm, x from " + Range(plan.windowLeft, plan.windowRight) +
        ", y from " + Range(plan.windowTop, plan.windowBottom) + "; " +
        (plan.windowWarning ? *plan.windowWarning : std::string("the object lies inside it")) + "\n";
  }
  if (plan.tiers) {
    text += TierText(plan);
  } else {
    text += "cost: " + Short(plan.terms) + " terms (object points x samples written), about " + Duration(plan.seconds) +
        " at " + Short(plan.rate.nanoseconds) + " ns per term per thread on " + std::to_string(r.threads) +
        (r.threads == 1 ? " thread (" : " threads (") + plan.rate.basis + ")\n";
  }
  if (plan.fftLattice) {
    const FftLattice& f = *plan.fftLattice;
    // A pitch that is no whole number of sampling steps is carried by splitting the points into
    // classes: 3 / 2 steps a pitch gives a denominator of 2 and so 2 x 2 = 4 convolutions. The
    // larger of the two axes' drifts is shown.
    text += f.commensurate
        ? "fft tier: the object's points lie on the grid's lattice, " + std::to_string(f.steps) +
            (f.denominator > 1 ? " / " + std::to_string(f.denominator) + " sampling steps a point pitch, " +
                     std::to_string(f.denominator * f.denominator) + " classes of points, a convolution each"
                               : std::string(" sampling steps a point pitch")) +
            " (drift " + Short(std::max(f.errorX, f.errorY)) + " mm); its transforms " +
            std::to_string(f.transformSide) + " x " + std::to_string(f.transformSide) + " points, " +
            Bytes(f.transformBytes) + "\n"
        : "fft tier: cannot run: " + f.reason + (f.suggestion.empty() ? "" : "; " + f.suggestion) + "\n";
  }
  text += "memory: the raster " + Bytes(r.rasterBytes) + ", the input picture " + Bytes(r.inputBytes);
  if (r.reconstructs) {
    text += ", the reconstruction " + Bytes(plan.reconstructionBytes) + " (" + std::to_string(plan.transformSize) +
        " x " + std::to_string(plan.transformSize) + ")";
  }
  text += "\n";
  return text;
}

// Carries the same plan for programs. Each piece after the first starts with its own comma, so
// pieces can be added without touching their neighbours. A value that does not apply is written as
// null and its key kept, unlike PlanText, which drops the line.
std::string PlanJson(const RunPlan& plan) {
  const PlanRequest& r = plan.request;
  const SynthesisParameters& p = r.parameters;
  const AliasingCount& a = plan.aliasing;
  const bool samples = r.grid.columns > 0 && r.grid.rows > 0;
  std::string json = "{\"model\":" + JsonString(ModelName(r.mode));
  json += ",\"grid\":{\"columns\":" + std::to_string(r.grid.columns) + ",\"rows\":" + std::to_string(r.grid.rows) +
      ",\"x_mm\":" + (samples ? JsonPair(p.xMin, plan.xLast) : "null") +
      ",\"y_mm\":" + (samples ? JsonPair(p.yMin, plan.yLast) : "null") + ",\"delta_mm\":" + JsonNumber(p.delta) + "}";
  json += ",\"picture\":{\"width\":" + std::to_string(r.pictureWidth) +
      ",\"height\":" + std::to_string(r.pictureHeight) + ",\"from\":" + JsonString(r.pictureFrom) +
      ",\"samples_written\":" + std::to_string(plan.samplesWritten) +
      ",\"covered_percent\":" + JsonNumber(100.0 * plan.covered) + "}";
  std::string grays;
  for (const std::uint8_t gray : r.grayMap) {
    // The comma goes before each entry but the first, giving "0,64,128". std::to_string receives
    // the byte as an integer, so it prints digits and not a character. An empty map becomes null
    // below, which tells "no map" from a list.
    if (!grays.empty()) grays += ',';
    grays += std::to_string(gray);
  }
  json += ",\"levels\":{\"count\":" + std::to_string(r.levels) +
      ",\"gray_map\":" + (r.grayMap.empty() ? std::string("null") : "[" + grays + "]") +
      ",\"gray\":" + (GrayLevels(r.levels, r.grayMap) ? "true" : "false") +
      ",\"written\":" + JsonString(LevelsWritten(r)) + "}";
  // Without points the extents were never worked out, so the keys that depend on them are null and
  // not the fields' starting values.
  const bool object = plan.objectPoints > 0;
  json += ",\"object\":{\"points\":" + std::to_string(plan.objectPoints) +
      ",\"x_mm\":" + (object ? JsonPair(plan.objectLeft, plan.objectRight) : "null") +
      ",\"y_mm\":" + (object ? JsonPair(plan.objectTop, plan.objectBottom) : "null") +
      ",\"axis_distance_mm\":" + (object ? JsonNumber(plan.axisDistance) : "null") +
      ",\"kind\":" + JsonString(ObjectKindName(plan.object)) + ",\"amplitude_sum\":" + JsonNumber(plan.amplitudeSum) +
      ",\"random_phase_seed\":" + (r.randomPhaseSeed ? std::to_string(*r.randomPhaseSeed) : "null") + "}";
  json += ",\"sampling\":{\"checked\":" + std::string(a.checked ? "true" : "false") +
      ",\"rule\":" + JsonString(a.pointSources ? "point-source" : "rectangle-chirp") +
      ",\"wavelength_mm\":" + JsonNumber(a.effectiveWavelength) + ",\"limit_per_mm\":" + JsonNumber(a.limit) +
      ",\"alias_free_mm\":" + JsonNumber(a.freeHalfWidth) + ",\"samples\":" + std::to_string(a.samples) +
      ",\"aliased_samples\":" + std::to_string(a.aliased) + ",\"aliased_share\":" + JsonNumber(a.share) +
      ",\"alias_free_delta_mm\":" + (a.aliased > 0 ? JsonNumber(a.aliasFreeDelta) : "null") + "}";
  // The same test guards the window's computation in MakeRunPlan, so these fields are read only
  // when they were filled. "contains_object" is the absence of a window warning, not a comparison
  // of its own.
  if (plan.transformSize > 0) {
    json += ",\"window\":{\"size\":" + std::to_string(plan.transformSize) +
        ",\"distance_mm\":" + JsonNumber(plan.windowDistance) +
        ",\"width_mm\":" + JsonNumber(plan.windowRight - plan.windowLeft) +
        ",\"x_mm\":" + JsonPair(plan.windowLeft, plan.windowRight) +
        ",\"y_mm\":" + JsonPair(plan.windowTop, plan.windowBottom) +
        ",\"contains_object\":" + (plan.windowWarning ? "false" : "true") +
        ",\"warning\":" + (plan.windowWarning ? JsonString(*plan.windowWarning) : "null") + "}";
  } else {
    json += ",\"window\":null";
  }
  // The keys up to "basis" are common to all runs. TierJson adds its own keys beside "tiers", so a
  // run without a split lacks those and has only "tiers" as null.
  json += ",\"cost\":{\"terms\":" + JsonNumber(plan.terms) +
      ",\"engine\":" + JsonString(r.engine == Engine::kFast ? "fast" : "reference") +
      ",\"threads\":" + std::to_string(r.threads) + ",\"ns_per_term_per_thread\":" + JsonNumber(plan.rate.nanoseconds) +
      ",\"seconds\":" + JsonNumber(plan.seconds) + ",\"basis\":" + JsonString(plan.rate.basis) +
      (plan.tiers ? TierJson(plan) : std::string(",\"tiers\":null")) + "}";
  if (plan.fftLattice) {
    const FftLattice& f = *plan.fftLattice;
    json += ",\"fft\":{\"lattice\":" + std::string(f.commensurate ? "true" : "false") +
        ",\"steps\":" + std::to_string(f.steps) + ",\"denominator\":" + std::to_string(f.denominator) +
        ",\"drift_mm\":" + JsonNumber(std::max(f.errorX, f.errorY)) +
        ",\"transform_side\":" + std::to_string(f.transformSide) +
        ",\"transform_bytes\":" + std::to_string(f.transformBytes) +
        ",\"reason\":" + (f.reason.empty() ? "null" : JsonString(f.reason)) +
        ",\"suggestion\":" + (f.suggestion.empty() ? "null" : JsonString(f.suggestion)) + "}";
  } else {
    json += ",\"fft\":null";
  }
  json += ",\"memory\":{\"raster_bytes\":" + std::to_string(r.rasterBytes) +
      ",\"input_bytes\":" + std::to_string(r.inputBytes) +
      ",\"reconstruction_bytes\":" + (r.reconstructs ? std::to_string(plan.reconstructionBytes) : "null") + "}";
  // These are the request's warnings as they were handed in; the window's warning found here is
  // reported under "window" and is not added to the list.
  json += ",\"warnings\":" + JsonList(r.warnings) + "}";
  return json;
}

}  // namespace tessarine
