#include "mpi/distributed_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <span>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "synthesis/column_frame.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/hologram_raster.h"
#include "synthesis/phase_level.h"
#include "synthesis/picture.h"
#include "synthesis/usable_cpus.h"

namespace tessarine::mpi {

namespace {

// Messages are plain structs sent as bytes: every rank runs the same binary.
constexpr int kTagResult = 1;  // a rank asks for work, with the result of its last chunk
constexpr int kTagBits = 2;  // that chunk's samples, one bit each (a gray's byte for phase levels)
constexpr int kTagChunk = 3;  // rank 0's answer: a chunk, or none (count 0): stop

struct Job {
  std::int64_t run = 0;  // 0: no more runs
  std::int64_t mode = 0, engine = 0, tier = 0, threads = 0;
  std::int64_t maskWidth = 0, maskHeight = 0;
  // A grey mask's amplitudes follow its flags; a random phase's seed comes
  // with the job, and every rank's frame draws the same phases from it in the
  // same order of the same points.
  std::int64_t gray = 0;
  std::int64_t randomPhase = 0;  // 1: randomPhaseSeed holds the seed
  std::uint64_t randomPhaseSeed = 0;
  std::uint64_t memoryBudget = 0;  // RunOptions::memoryBudget
  SynthesisParameters parameters;  // yMax already cut to the rows the raster holds
  // The phase levels and the gray map (its first grayMapSize entries).
  std::int64_t levels = 2, grayMapSize = 0;
  std::uint8_t grayMap[256] = {};
};

std::span<const std::uint8_t> GrayMapOf(const Job& job) {
  return {job.grayMap, static_cast<std::size_t>(job.grayMapSize)};
}

// A chunk's samples travel as its blank raster holds them: a bit each for the
// binary hologram, a gray's byte each for levels.
std::size_t SampleRowBytes(const Job& job, std::int64_t count) {
  const bool gray = GrayLevels(static_cast<int>(job.levels), GrayMapOf(job));
  return static_cast<std::size_t>(gray ? count : (count + 7) / 8);
}

struct Chunk {
  std::int64_t first = 0, count = 0;  // columns; count 0: stop
  double xStart = 0.0, xEnd = 0.0;  // x_first and x_(first + count), as the grid forms them
};

struct ChunkResult {
  std::int64_t first = -1, count = 0, rows = 0;  // count 0: no result yet
  TierCounts tiers;
  std::int64_t threads = 0;
  char engine[32] = {};
};

static_assert(std::is_trivially_copyable_v<Job> && std::is_trivially_copyable_v<Chunk> &&
              std::is_trivially_copyable_v<ChunkResult>);

template <typename T>
void Send(const T& value, int to, int tag, MPI_Comm world) {
  MPI_Send(&value, sizeof(T), MPI_BYTE, to, tag, world);
}

template <typename T>
void Receive(T& value, int from, int tag, MPI_Comm world) {
  MPI_Recv(&value, sizeof(T), MPI_BYTE, from, tag, world, MPI_STATUS_IGNORE);
}

[[noreturn]] void Abort(MPI_Comm world, const std::string& message) {
  int rank = 0;
  MPI_Comm_rank(world, &rank);
  std::fprintf(stderr, "tessarine-mpi: rank %d: %s; the job ends and nothing is written\n", rank, message.c_str());
  std::fflush(stderr);
  MPI_Abort(world, 1);
  std::abort();  // MPI_Abort does not return
}

// What a failure says as it ends the job.
std::string Describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PictureAllocationFailure& e) {
    return e.what();
  } catch (const std::bad_alloc&) {
    return "not enough memory for its part of the run";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown failure";
  }
}

// A chunk that could not be computed, and why.
class ChunkFailure final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A chunk on rank 0 that an interrupt stopped: the run ends as cancelled, no failure.
struct ChunkCancelled {};

// Test hook, set only by tests/mpi_test.cpp: TESSARINE_MPI_TEST_BAD_ALLOC =
// "<rank>:<point>" makes that rank throw std::bad_alloc at that point of every
// run, as a system out of memory there would: "job", once the rank has the job
// (on rank 0, its main thread right after the broadcast), or "chunk", as it
// begins a chunk (on rank 0, the thread that computes them). No memory limit
// can single out one rank, nor one moment of its run.
// Test hook, set only by tests/mpi_test.cpp: TESSARINE_MPI_TEST_STARTED =
// "<file>" makes rank 0 create that file once its run has begun (it catches
// interrupts by then), so that a test can interrupt a run that is surely
// computing, however long MPI's start-up took.
void TestHookStarted() {
  static const char* const hook = std::getenv("TESSARINE_MPI_TEST_STARTED");
  if (hook == nullptr) return;
  if (std::FILE* file = std::fopen(hook, "w"); file != nullptr) std::fclose(file);
}

void TestHookBadAlloc(int rank, const char* point) {
  static const char* const hook = std::getenv("TESSARINE_MPI_TEST_BAD_ALLOC");
  if (hook != nullptr && std::string(hook) == std::to_string(rank) + ":" + point) throw std::bad_alloc();
}

// One chunk by the engine, on this rank's threads; its samples packed a bit
// each, row by row, as the blank raster holds them (white = 1), and what the
// engine warned of (a tier skipped for its memory, a forced tier that could
// not run), which rank 0 says for the run once every chunk is in.
struct Computed {
  ChunkResult result;
  std::vector<std::uint8_t> bits;
  std::vector<std::string> warnings;
};

// The chunks' warnings, each text once, with how many chunks gave it and the
// widest of them: every chunk of a run of one scene warns alike, so a rank
// holds a few texts however many chunks it computed.
struct ChunkWarning {
  std::string text;
  std::int64_t chunks = 0;
  std::int64_t widest = 0;  // columns
};

class ChunkWarnings {
 public:
  // What a rank passes back to rank 0 is bounded: `room` bytes packed. A text
  // that would not fit is counted, not kept.
  explicit ChunkWarnings(std::size_t room = SIZE_MAX) : room_(room) {}

  void Add(const std::string& text, std::int64_t chunks, std::int64_t columns) {
    for (ChunkWarning& known : list_) {
      if (known.text != text) continue;
      known.chunks += chunks;
      known.widest = std::max(known.widest, columns);
      return;
    }
    if (used_ + kRecordBytes + text.size() > room_) {
      leftOut_ += chunks;
      return;
    }
    used_ += kRecordBytes + text.size();
    list_.push_back({text, chunks, columns});
  }
  void AddChunk(const Computed& chunk) {
    for (const std::string& text : chunk.warnings) Add(text, 1, chunk.result.count);
  }
  void AddLeftOut(std::int64_t count) { leftOut_ += count; }

  const std::vector<ChunkWarning>& list() const { return list_; }
  std::int64_t leftOut() const { return leftOut_; }

  // As they travel: the count left out, then per text its chunks, its widest
  // chunk and its length, and its bytes; at most the room given.
  std::vector<char> Pack() const {
    std::vector<char> bytes;
    const auto put = [&bytes](std::int64_t n) {
      const char* at = reinterpret_cast<const char*>(&n);
      bytes.insert(bytes.end(), at, at + sizeof n);
    };
    put(leftOut_);
    for (const ChunkWarning& w : list_) {
      put(w.chunks);
      put(w.widest);
      put(static_cast<std::int64_t>(w.text.size()));
      bytes.insert(bytes.end(), w.text.begin(), w.text.end());
    }
    return bytes;
  }
  // Another rank's Pack, read within its bytes.
  void Unpack(std::span<const char> bytes) {
    std::size_t at = 0;
    const auto get = [&](std::int64_t& n) {
      if (bytes.size() - at < sizeof n) return false;
      std::memcpy(&n, bytes.data() + at, sizeof n);
      at += sizeof n;
      return true;
    };
    std::int64_t leftOut = 0, chunks = 0, widest = 0, length = 0;
    if (!get(leftOut)) return;
    AddLeftOut(leftOut);
    while (get(chunks) && get(widest) && get(length)) {
      if (length < 0 || static_cast<std::uint64_t>(length) > bytes.size() - at) return;
      Add(std::string(bytes.data() + at, static_cast<std::size_t>(length)), chunks, widest);
      at += static_cast<std::size_t>(length);
    }
  }

  static constexpr std::size_t kRecordBytes = 3 * sizeof(std::int64_t);
  static constexpr std::size_t kHeaderBytes = sizeof(std::int64_t);

 private:
  std::vector<ChunkWarning> list_;
  std::int64_t leftOut_ = 0;
  std::size_t room_;
  std::size_t used_ = kHeaderBytes;
};

// What one rank passes back: 16 KiB (an engine's warning is a few hundred
// characters), less where the ranks' bytes together would not fit the int
// counts of MPI_Gatherv.
std::size_t WarningRoom(int ranks) {
  constexpr std::size_t kMostBytes = 16384;
  const std::size_t share = static_cast<std::size_t>(INT_MAX) / static_cast<std::size_t>(std::max(ranks, 1));
  return std::max(ChunkWarnings::kHeaderBytes, std::min(kMostBytes, share));
}

Computed ComputeChunkOrThrow(const Job& job, const ObjectMask& mask, const Chunk& chunk, const std::string& columns,
                             const std::atomic<bool>* cancel) {
  RunOptions run;
  run.parameters = job.parameters;
  run.parameters.xMin = chunk.xStart;
  run.parameters.xMax = chunk.xEnd;
  run.model = static_cast<SynthesisMode>(job.mode);
  run.blankSize = HologramSize{.grid = true};
  HologramRaster raster;
  run.keepRaster = &raster;
  run.engine = static_cast<Engine>(job.engine);
  run.tier = static_cast<PointSourceTier>(job.tier);
  run.threads = static_cast<int>(job.threads);
  if (job.randomPhase != 0) run.randomPhaseSeed = job.randomPhaseSeed;
  run.levels = static_cast<int>(job.levels);
  run.grayMap.assign(GrayMapOf(job).begin(), GrayMapOf(job).end());
  run.memoryBudget = job.memoryBudget;
  run.cancel = cancel;
  NullSurface none;
  const RunSummary summary = Synthesize(run, mask, none);
  if (summary.failure == RunFailure::kCancelled) throw ChunkCancelled{};
  if (!summary.ok()) throw ChunkFailure(columns + " failed: " + summary.error);
  const bool shaped = raster.grayPicture ? raster.picture.bitsPerPixel() == 8 : raster.whiteIndex == 1;
  if (raster.picture.width() != chunk.count || !shaped) {
    throw ChunkFailure(columns + " came out " + std::to_string(raster.picture.width()) + " columns wide");
  }
  Computed out;
  ChunkResult& r = out.result;
  r.first = chunk.first;
  r.count = chunk.count;
  r.rows = raster.picture.height();
  r.tiers = TierCountsOf(summary);
  r.threads = summary.threads;
  std::snprintf(r.engine, sizeof r.engine, "%s", summary.engine.c_str());
  out.warnings = summary.warnings;
  const std::size_t rowBytes = SampleRowBytes(job, chunk.count);
  out.bits.resize(rowBytes * static_cast<std::size_t>(r.rows));
  for (std::int64_t y = 0; y < r.rows; ++y) {
    std::memcpy(out.bits.data() + static_cast<std::size_t>(y) * rowBytes,
                raster.picture.row(static_cast<std::int32_t>(y)).data(), rowBytes);
  }
  return out;
}

// A text with each of its numbers written "#": the chunks' warnings of one
// kind differ by their figures only (a transform's side and bytes grow with
// the chunk's columns; a budget of half the memory available is each rank's).
std::string NumbersMasked(const std::string& text) {
  const auto digit = [&text](std::size_t i) {
    return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
  };
  std::string masked;
  for (std::size_t i = 0; i < text.size();) {
    if (!digit(i)) {
      masked += text[i++];
      continue;
    }
    while (digit(i) || (i < text.size() && text[i] == '.' && digit(i + 1))) ++i;
    masked += '#';
  }
  return masked;
}

// Rank 0: the chunks' warnings as the run says them, each once, in the order
// they first came (rank 0's own chunks first). A text every chunk gave alike is
// said as a one-process run says it; otherwise it says how many of the run's
// chunks gave it, and where the texts differed by their figures only, the
// widest chunk's text is shown (its figures are the largest), once.
std::vector<std::string> SayChunkWarnings(const ChunkWarnings& gathered, std::int64_t chunks) {
  struct Kind {
    std::string masked;
    const ChunkWarning* shown;
    std::int64_t chunks;
    std::size_t texts;
  };
  std::vector<Kind> kinds;
  for (const ChunkWarning& w : gathered.list()) {
    std::string masked = NumbersMasked(w.text);
    const auto known = std::find_if(kinds.begin(), kinds.end(), [&](const Kind& k) { return k.masked == masked; });
    if (known == kinds.end()) {
      kinds.push_back({std::move(masked), &w, w.chunks, 1});
      continue;
    }
    known->chunks += w.chunks;
    ++known->texts;
    if (w.widest > known->shown->widest) known->shown = &w;
  }
  std::vector<std::string> said;
  const std::string all = std::to_string(chunks);
  for (const Kind& k : kinds) {
    const std::int64_t gave = std::min(k.chunks, chunks);
    if (k.texts == 1 && gave == chunks) {
      said.push_back(k.shown->text);
      continue;
    }
    std::string which = gave == chunks ? "every one of the run's " + all + " chunks of columns said so"
                                       : std::to_string(gave) + " of the run's " + all + " chunks of columns said so";
    if (k.texts > 1) which += "; the figures are the widest's, of " + std::to_string(k.shown->widest) + " columns";
    said.push_back(k.shown->text + " (" + which + ")");
  }
  if (gathered.leftOut() > 0) {
    said.push_back(std::to_string(gathered.leftOut()) +
                   " more of the chunks' warnings were left out: a rank passes back at most " +
                   std::to_string(WarningRoom(1) / 1024) + " KiB of them");
  }
  return said;
}

// Every rank, collectively, once the last chunk of a run is in (rank 0: once
// every other rank has been told to stop): rank 0 gathers each rank's chunk
// warnings, their lengths first. On rank 0 it returns them all, its own first
// and then rank by rank; elsewhere nothing.
ChunkWarnings GatherChunkWarnings(const ChunkWarnings& own, MPI_Comm world) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(world, &rank);
  MPI_Comm_size(world, &ranks);
  const std::vector<char> packed = rank == 0 ? std::vector<char>() : own.Pack();
  const int length = static_cast<int>(packed.size());
  std::vector<int> lengths(rank == 0 ? static_cast<std::size_t>(ranks) : 0);
  MPI_Gather(&length, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, world);
  // Each at most WarningRoom(ranks), so the sum fits an int.
  std::vector<int> offsets(lengths.size());
  std::size_t total = 0;
  for (std::size_t r = 0; r < lengths.size(); ++r) {
    offsets[r] = static_cast<int>(total);
    total += static_cast<std::size_t>(lengths[r]);
  }
  std::vector<char> all(total);
  MPI_Gatherv(packed.data(), length, MPI_CHAR, all.data(), lengths.data(), offsets.data(), MPI_CHAR, 0, world);
  ChunkWarnings gathered;
  if (rank != 0) return gathered;
  for (const ChunkWarning& w : own.list()) gathered.Add(w.text, w.chunks, w.widest);
  gathered.AddLeftOut(own.leftOut());
  for (std::size_t r = 1; r < lengths.size(); ++r) {
    gathered.Unpack(
        std::span<const char>(all).subspan(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(lengths[r])));
  }
  return gathered;
}

// Makes no MPI call: on rank 0 it runs on a thread that may not. A failure
// (std::bad_alloc included) comes out as a ChunkFailure that says which chunk;
// a chunk that `cancel` stopped as ChunkCancelled.
Computed ComputeChunk(const Job& job, const ObjectMask& mask, const Chunk& chunk, int rank,
                      const std::atomic<bool>* cancel = nullptr) {
  const std::string columns = "a chunk of " + std::to_string(chunk.count) + " columns";
  try {
    TestHookBadAlloc(rank, "chunk");
    return ComputeChunkOrThrow(job, mask, chunk, columns, cancel);
  } catch (const std::bad_alloc&) {
    throw ChunkFailure("not enough memory for " + columns);
  }
}

// The mask as the other ranks receive it: the flags within its extents, a
// byte each, column by column.
std::vector<std::uint8_t> PackMask(const ObjectMask& mask) {
  std::vector<std::uint8_t> flags(static_cast<std::size_t>(mask.maskWidth) * static_cast<std::size_t>(mask.maskHeight));
  for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
    for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
      flags[static_cast<std::size_t>(i) * mask.maskHeight + j] = mask.at(i, j) != 0 ? 1 : 0;
    }
  }
  return flags;
}

// A grey mask's amplitudes as the other ranks receive them, laid out as
// PackMask lays out the flags; none for a binary mask.
std::vector<double> PackAmplitudes(const ObjectMask& mask) {
  if (!mask.gray()) return {};
  std::vector<double> amplitudes(static_cast<std::size_t>(mask.maskWidth) * static_cast<std::size_t>(mask.maskHeight));
  for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
    for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
      amplitudes[static_cast<std::size_t>(i) * mask.maskHeight + j] = mask.amplitudeAt(i, j);
    }
  }
  return amplitudes;
}

void UnpackAmplitudes(const std::vector<double>& amplitudes, const Job& job, ObjectMask& mask) {
  mask.SetGray(job.gray != 0);
  if (job.gray == 0) return;
  for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
    for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
      mask.amplitudeAt(i, j) = amplitudes[static_cast<std::size_t>(i) * mask.maskHeight + j];
    }
  }
}

void UnpackMask(const std::vector<std::uint8_t>& flags, const Job& job, ObjectMask& mask) {
  mask.maskWidth = static_cast<std::int32_t>(job.maskWidth);
  mask.maskHeight = static_cast<std::int32_t>(job.maskHeight);
  for (std::int32_t i = 0; i < mask.maskWidth; ++i) {
    for (std::int32_t j = 0; j < mask.maskHeight; ++j) {
      mask.at(i, j) = flags[static_cast<std::size_t>(i) * mask.maskHeight + j];
    }
  }
}

[[noreturn]] void AbortWith(MPI_Comm world, const std::exception_ptr& failure) { Abort(world, Describe(failure)); }

// Rank 0, once every other rank has been told to stop: the chunks' warnings,
// gathered and said for the run. The other ranks wait in the gather, so a
// failure here ends the job as one during the run does.
std::vector<std::string> RunChunkWarnings(const ChunkWarnings& own, std::size_t chunks, MPI_Comm world) {
  try {
    return SayChunkWarnings(GatherChunkWarnings(own, world), static_cast<std::int64_t>(chunks));
  } catch (...) {
    AbortWith(world, std::current_exception());
  }
}

}  // namespace

RunSummary DistributedRun(const RunOptions& options, const ObjectMask& mask, DrawingSurface& surface, MPI_Comm world) {
  int ranks = 1;
  MPI_Comm_size(world, &ranks);
  ColumnFrame frame(options, surface);
  // Refusals (the grid, the template) come before any other rank hears of
  // the run, and say what a one-process run says.
  if (!frame.Start(mask)) return frame.Finish();
  TestHookStarted();
  const std::int64_t columns = frame.computedColumns();
  HologramRaster& raster = frame.raster();

  Job job;
  job.run = 1;
  job.mode = static_cast<std::int64_t>(options.model);
  job.engine = static_cast<std::int64_t>(options.engine);
  job.tier = static_cast<std::int64_t>(options.tier);
  job.threads = options.threads;
  job.memoryBudget = options.memoryBudget;
  job.maskWidth = mask.maskWidth;
  job.maskHeight = mask.maskHeight;
  job.gray = mask.gray() ? 1 : 0;
  job.randomPhase = options.randomPhaseSeed ? 1 : 0;
  job.randomPhaseSeed = options.randomPhaseSeed.value_or(0);
  job.levels = options.levels;
  job.grayMapSize = static_cast<std::int64_t>(std::min<std::size_t>(options.grayMap.size(), sizeof job.grayMap));
  std::copy_n(options.grayMap.begin(), job.grayMapSize, job.grayMap);
  // The rows beyond the raster are not computed; each chunk's columns come
  // with it.
  job.parameters = frame.PartParameters(0, columns);
  std::vector<std::uint8_t> flags = PackMask(mask);
  MPI_Bcast(&job, sizeof job, MPI_BYTE, 0, world);
  MPI_Bcast(flags.data(), static_cast<int>(flags.size()), MPI_BYTE, 0, world);
  std::vector<double> amplitudes = PackAmplitudes(mask);
  if (job.gray != 0) MPI_Bcast(amplitudes.data(), static_cast<int>(amplitudes.size()), MPI_DOUBLE, 0, world);

  // From here until the last of the other ranks is told to stop, they wait on
  // this one, so a failure here cannot go back to the command line as a
  // refusal: the others would wait for ever. It ends the job (MPI_Abort)
  // instead, before anything is written. Whatever the computing thread uses is
  // declared before the `try`, so that it is still there while the job ends.
  std::vector<Chunk> chunks;
  std::int64_t width = 0;  // of every chunk but the last
  std::mutex lock;  // the chunks handed out, the frame (its raster, ticks and totals)
  std::size_t next = 0;
  std::int64_t mostThreads = 0;  // on any rank, for any chunk: a narrow chunk may use fewer
  const auto take = [&](Chunk& chunk) {
    const std::lock_guard<std::mutex> guard(lock);
    if (next >= chunks.size() || Cancelled(options)) return false;
    chunk = chunks[next++];
    return true;
  };
  // A chunk's samples into the raster; its ticks are drawn as soon as every
  // column before them is in, as a one-process run draws them.
  const auto apply = [&](const ChunkResult& r, const std::vector<std::uint8_t>& bits) {
    const std::lock_guard<std::mutex> guard(lock);
    const std::size_t rowBytes = SampleRowBytes(job, r.count);
    for (std::int64_t y = 0; y < r.rows; ++y) {
      const std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * rowBytes;
      // A gray goes to the raster's entry of that gray, looked up, not searched.
      if (raster.grayLevels) {
        for (std::int64_t c = 0; c < r.count; ++c) {
          const std::uint8_t gray = row[c];
          PutHologramSample(raster, static_cast<std::int32_t>(r.first + c), static_cast<std::int32_t>(y),
                            MakeColour(gray, gray, gray));
        }
        continue;
      }
      for (std::int64_t c = 0; c < r.count; ++c) {
        const bool white = ((row[c >> 3] >> (7 - (c & 7))) & 1) != 0;
        PutHologramSample(raster, static_cast<std::int32_t>(r.first + c), static_cast<std::int32_t>(y),
                          white ? kWhite : kBlack);
      }
    }
    frame.AddTierCounts(r.tiers);
    frame.UnitDone(static_cast<std::size_t>(r.first / width));
    mostThreads = std::max(mostThreads, r.threads);
  };

  // Rank 0 computes too, on a thread of its own that makes no MPI call; this
  // thread answers the other ranks, and ends the job if that one fails.
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  ChunkResult own;  // the last of rank 0's own, for the engine's name
  ChunkWarnings ownWarnings(WarningRoom(ranks));  // of rank 0's own chunks, touched by its computing thread only
  std::thread worker;

  std::string engineName;
  try {
    TestHookBadAlloc(0, "job");
    // Chunks: about eight per rank, so that a slower rank, or one with fewer
    // cores, takes fewer; at least 16 columns, so that a chunk's own start
    // (threads, a tier's factors) stays small beside its work.
    width = std::max<std::int64_t>(16, (columns + 8 * ranks - 1) / std::max<std::int64_t>(1, 8 * ranks));
    const std::size_t units = frame.PlanUnits(width);
    for (std::size_t u = 0; u < units; ++u) {
      const std::int64_t first = static_cast<std::int64_t>(u) * width;
      const std::int64_t count = std::min(width, columns - first);
      const SynthesisParameters part = frame.PartParameters(first, count);
      chunks.push_back({first, count, part.xMin, part.xMax});
    }

    try {
      worker = std::thread([&] {
        try {
          Chunk chunk;
          while (take(chunk)) {
            Computed c = ComputeChunk(job, mask, chunk, 0, options.cancel);
            own = c.result;
            ownWarnings.AddChunk(c);
            apply(c.result, c.bits);
          }
        } catch (const ChunkCancelled&) {
          // The answering thread sees the same flag and ends the run.
        } catch (...) {
          failure = std::current_exception();
          failed.store(true, std::memory_order_release);
        }
      });
    } catch (const std::system_error&) {
      // No thread to be had: the other ranks compute every chunk.
    }

    int stopped = 0;
    while (stopped < ranks - 1) {
      if (failed.load(std::memory_order_acquire)) std::rethrow_exception(failure);
      if (Cancelled(options)) break;
      int waiting = 0;
      MPI_Status status;
      MPI_Iprobe(MPI_ANY_SOURCE, kTagResult, world, &waiting, &status);
      if (waiting == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const int from = status.MPI_SOURCE;
      ChunkResult result;
      Receive(result, from, kTagResult, world);
      if (result.count > 0) {
        std::vector<std::uint8_t> bits(SampleRowBytes(job, result.count) * static_cast<std::size_t>(result.rows));
        MPI_Recv(bits.data(), static_cast<int>(bits.size()), MPI_BYTE, from, kTagBits, world, MPI_STATUS_IGNORE);
        apply(result, bits);
        if (engineName.empty()) engineName = result.engine;
      }
      Chunk chunk;
      if (!take(chunk)) {
        chunk = Chunk{};
        ++stopped;
      }
      Send(chunk, from, kTagChunk, world);
    }
  } catch (...) {
    AbortWith(world, std::current_exception());
  }
  if (worker.joinable()) worker.join();
  // Every other rank has stopped; this thread's last chunk may still have failed.
  if (failure) AbortWith(world, failure);
  // Interrupted: the frame says so and writes nothing. The other ranks are not
  // told; the caller ends this process without them (mpi/main.cpp).
  if (Cancelled(options)) return frame.Finish();

  RunSummary& summary = frame.summary();
  // Where a one-process run has its engine's warnings: among the run's own.
  for (std::string& warning : RunChunkWarnings(ownWarnings, chunks.size(), world)) {
    summary.warnings.push_back(std::move(warning));
  }
  summary.ranks = ranks;
  summary.engine = own.count > 0 ? std::string(own.engine) : engineName;
  summary.threads = static_cast<int>(mostThreads);
  if (summary.engine.empty()) summary.engine = options.engine == Engine::kReference ? "reference" : "fast";
  if (summary.threads == 0) summary.threads = 1;
  return frame.Finish();
}

RankCpus GatherRankCpus(MPI_Comm world) {
  int rank = 0, ranks = 1;
  MPI_Comm_rank(world, &rank);
  MPI_Comm_size(world, &ranks);
  const CpuCount own = CountCpus();
  const int sent[2] = {own.usable, own.online};
  std::vector<int> all(rank == 0 ? static_cast<std::size_t>(2 * ranks) : 0);
  MPI_Gather(sent, 2, MPI_INT, all.data(), 2, MPI_INT, 0, world);
  RankCpus cpus;
  cpus.fewest = own.usable;
  if (rank != 0) return cpus;
  std::string listed;
  int limited = 0, first = 0;
  for (int r = 0; r < ranks; ++r) {
    const int usable = all[2 * static_cast<std::size_t>(r)], online = all[2 * static_cast<std::size_t>(r) + 1];
    cpus.fewest = std::min(cpus.fewest, usable);
    if (usable >= online) continue;
    if (limited == 0) first = r;
    // The first few are enough to see the pattern.
    if (++limited <= 4) {
      listed += (listed.empty() ? "" : ", ") + ("rank " + std::to_string(r)) + " on " + std::to_string(usable) +
          " of " + std::to_string(online);
    }
  }
  if (limited == 0) return cpus;
  if (limited > 4) listed += " and " + std::to_string(limited - 4) + " more";
  if (limited == 1) {
    const std::size_t at = 2 * static_cast<std::size_t>(first);
    cpus.warning = "rank " + std::to_string(first) + " may run on " + std::to_string(all[at]) + " of its node's " +
        std::to_string(all[at + 1]) + " CPUs, and its threads share them";
  } else {
    cpus.warning = "ranks may run on fewer CPUs than their nodes have online (" + listed +
        "), and each rank's threads share its own";
  }
  cpus.warning +=
      ": mpirun binds each rank to one core when there are one or two ranks; give it --bind-to none (or --map-by "
      "ppr:1:node:pe=N for N CPUs per rank), unless the job was given fewer CPUs on purpose (taskset, a cpuset, "
      "Slurm)";
  return cpus;
}

RunSummary WithRankCpus(RunSummary summary, const RankCpus& cpus) {
  summary.cpus = cpus.fewest;
  if (summary.ok() && !cpus.warning.empty()) summary.warnings.push_back(cpus.warning);
  return summary;
}

void EndRuns(MPI_Comm world) {
  Job none;
  MPI_Bcast(&none, sizeof none, MPI_BYTE, 0, world);
}

void ServeRuns(MPI_Comm world) {
  int rank = 0;
  MPI_Comm_rank(world, &rank);
  // Rank 0 waits for this rank's answer to every chunk it hands out: a failure
  // here ends the job rather than leave it waiting.
  try {
    auto mask = std::make_unique<ObjectMask>();
    for (;;) {
      Job job;
      MPI_Bcast(&job, sizeof job, MPI_BYTE, 0, world);
      if (job.run == 0) return;
      std::vector<std::uint8_t> flags(static_cast<std::size_t>(job.maskWidth * job.maskHeight));
      MPI_Bcast(flags.data(), static_cast<int>(flags.size()), MPI_BYTE, 0, world);
      UnpackMask(flags, job, *mask);
      std::vector<double> amplitudes(job.gray != 0 ? flags.size() : 0);
      if (job.gray != 0) MPI_Bcast(amplitudes.data(), static_cast<int>(amplitudes.size()), MPI_DOUBLE, 0, world);
      UnpackAmplitudes(amplitudes, job, *mask);
      TestHookBadAlloc(rank, "job");
      int ranks = 1;
      MPI_Comm_size(world, &ranks);
      ChunkWarnings warnings(WarningRoom(ranks));
      Computed last;
      for (;;) {
        Send(last.result, 0, kTagResult, world);
        if (last.result.count > 0) {
          MPI_Send(last.bits.data(), static_cast<int>(last.bits.size()), MPI_BYTE, 0, kTagBits, world);
        }
        Chunk chunk;
        Receive(chunk, 0, kTagChunk, world);
        if (chunk.count == 0) break;
        last = ComputeChunk(job, *mask, chunk, rank);
        warnings.AddChunk(last);
      }
      GatherChunkWarnings(warnings, world);
    }
  } catch (...) {
    AbortWith(world, std::current_exception());
  }
}

}  // namespace tessarine::mpi
