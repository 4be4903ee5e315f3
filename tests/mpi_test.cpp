// tessarine-mpi under mpirun on this machine, against tessarine-cli: the same
// files for 1 to 4 ranks, both models and both engines; the CLI's refusals,
// said once; and jobs that lose a rank or are interrupted write nothing.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "synthesis/usable_cpus.h"
#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;
using testing::ShellQuote;

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs a bash script in the folder, collecting its status and outputs.
Ran Bash(const ScratchFolder& folder, const std::string& script) {
  const std::string out = folder.path().string() + ".out", err = folder.path().string() + ".err";
  std::string command = "cd ";
  command += ShellQuote(folder.path().string());
  command += " && { ";
  command += script;
  command += "; } >";
  command += ShellQuote(out);
  command += " 2>";
  command += ShellQuote(err);
  command += " </dev/null";
  const int raw = std::system(("bash -c " + ShellQuote(command)).c_str());
  Ran ran;
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ran.out = testing::Slurp(out);
  ran.err = testing::Slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return ran;
}

std::string Arguments(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    line += ' ';
    line += ShellQuote(a);
  }
  return line;
}

// `launcher`, when given, is the command each rank runs tessarine-mpi under
// (it must end by exec'ing it, so that it becomes the rank).
std::string Mpirun(int ranks, const std::string& launcher = "") {
  return "mpirun --quiet --oversubscribe --allow-run-as-root --mca btl self,vader -np " + std::to_string(ranks) + " " +
      launcher + ShellQuote(TESSARINE_MPI_PATH);
}

Ran RunMpi(const ScratchFolder& folder, int ranks, const std::vector<std::string>& args) {
  return Bash(folder, Mpirun(ranks) + Arguments(args));
}

Ran RunCliHere(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return Bash(folder, ShellQuote(TESSARINE_CLI_PATH) + Arguments(args));
}

// A 20 x 12 picture with a ring of black pixels and a stray.
std::vector<std::uint8_t> InputPicture() {
  testing::BmpDescription layout = testing::OneBitDescription(20, 12, 1);
  for (const auto& [x, y] : {std::pair{2, 3}, {2, 4}, {3, 2}, {3, 5}, {4, 2}, {4, 5}, {5, 3}, {5, 4}, {15, 9}}) {
    layout.pixels[static_cast<std::size_t>(y) * 20 + x] = 0;
  }
  return testing::BuildBmp(layout);
}

// The names in the folder, sorted.
std::vector<std::string> NamesIn(const ScratchFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class MpiRun : public ::testing::Test {
 protected:
  void SetUp() override { testing::WriteBytes(folder_ / "in.bmp", InputPicture()); }
  ScratchFolder folder_;
};

struct Scene {
  const char* name;
  std::vector<std::string> args;
};

// 70 x 30 samples over the picture; rectangles nearer, with larger squares.
const std::vector<std::string> kPixels = {"--model",       "pixels", "--focus", "300",    "--xmin", "-0.5",    "--xmax",
                                          "0.37",          "--ymin", "-0.2",    "--ymax", "0.17",   "--delta", "0.0125",
                                          "--size-pixels", "2",      "--input", "in.bmp", "--quiet"};
const std::vector<std::string> kRectangles = {
    "--model", "rectangle", "--focus", "40",     "--xmin",        "-0.5", "--xmax",  "0.37",   "--ymin", "-0.2",
    "--ymax",  "0.17",      "--delta", "0.0125", "--size-pixels", "0.05", "--input", "in.bmp", "--quiet"};

// The arguments with `more` given too: an option already there takes the
// new value; other options are added.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  for (std::size_t i = 0; i + 1 < more.size(); i += 2) {
    const auto at = std::find(args.begin(), args.end(), more[i]);
    if (at != args.end() && at + 1 != args.end()) {
      *(at + 1) = more[i + 1];
    } else {
      args.push_back(more[i]);
      args.push_back(more[i + 1]);
    }
  }
  return args;
}

TEST_F(MpiRun, EveryRankCountGivesTheClisFile) {
  for (const auto& [model, args] : {std::pair{"pixels", kPixels}, {"rectangles", kRectangles}}) {
    for (const char* engine : {"fast", "reference"}) {
      // A 50 x 26 template: some samples fall outside it, some pixels keep its colour.
      for (const char* size : {"grid", "50x26"}) {
        SCOPED_TRACE(std::string(model) + ", " + engine + ", " + size);
        const std::vector<std::string> run = With(args, {"--engine", engine, "--size", size, "--threads", "2"});
        const Ran cli = RunCliHere(folder_, With(run, {"--output", "cli.bmp"}));
        ASSERT_EQ(cli.status, 0) << cli.err;
        for (int ranks = 1; ranks <= 4; ++ranks) {
          const std::string name = "mpi" + std::to_string(ranks) + ".bmp";
          const Ran mpi = RunMpi(folder_, ranks, With(run, {"--output", name}));
          ASSERT_EQ(mpi.status, 0) << ranks << " ranks: " << mpi.err;
          EXPECT_EQ(testing::ReadBytes(folder_ / name), testing::ReadBytes(folder_ / "cli.bmp")) << ranks << " ranks";
        }
      }
    }
  }
}

// A grey object with a random phase: every rank gathers the same points in
// the same order and draws the same phases from the seed, so 2 and 3 ranks
// write the CLI's file; the amplitudes reach the other ranks with the mask.
TEST_F(MpiRun, AGreyObjectWithARandomPhaseGivesTheClisFileOnEveryRankCount) {
  testing::BmpDescription layout;
  layout.width = 20;
  layout.height = 12;
  layout.bitsPerPixel = 24;
  layout.pixels.assign(20 * 12, 0x00FFFFFF);
  for (const auto& [x, y, colour] : {std::tuple{2, 3, 0x000000u},
                                     {3, 2, 0x808080u},
                                     {4, 5, 0x0064C8u},
                                     {5, 4, 0x282828u},
                                     {15, 9, 0x000000u},
                                     {9, 7, 0xF0F0F0u}}) {
    layout.pixels[static_cast<std::size_t>(y) * 20 + x] = colour;
  }
  testing::WriteBytes(folder_ / "gray.bmp", testing::BuildBmp(layout));
  for (const auto& [model, args] : {std::pair{"pixels", kPixels}, {"rectangles", kRectangles}}) {
    SCOPED_TRACE(model);
    const std::vector<std::string> run =
        With(args, {"--input", "gray.bmp", "--object", "gray", "--random-phase", "4242", "--size", "grid"});
    const Ran cli = RunCliHere(folder_, With(run, {"--output", "cli.bmp"}));
    ASSERT_EQ(cli.status, 0) << cli.err;
    const Ran binary = RunCliHere(folder_, With(args, {"--input", "gray.bmp", "--size", "grid", "--output", "b.bmp"}));
    ASSERT_EQ(binary.status, 0) << binary.err;
    EXPECT_NE(testing::ReadBytes(folder_ / "b.bmp"), testing::ReadBytes(folder_ / "cli.bmp"));
    for (int ranks : {2, 3}) {
      const std::string name = "mpi" + std::to_string(ranks) + ".bmp";
      const Ran mpi = RunMpi(folder_, ranks, With(run, {"--output", name, "--threads", "2"}));
      ASSERT_EQ(mpi.status, 0) << ranks << " ranks: " << mpi.err;
      EXPECT_EQ(testing::ReadBytes(folder_ / name), testing::ReadBytes(folder_ / "cli.bmp")) << ranks << " ranks";
    }
  }
}

// Phase levels travel as a gray's byte a sample; every rank count writes the
// CLI's file, into a blank gray picture (PNG and BMP) and into an 8-bit
// template of the 256 grays.
TEST_F(MpiRun, PhaseLevelsGiveTheClisFile) {
  testing::BmpDescription grays;
  grays.width = 50;
  grays.height = 26;
  grays.bitsPerPixel = 8;
  for (int g = 255; g >= 0; --g) {
    grays.palette.push_back({static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(g)});
  }
  grays.pixels.assign(50 * 26, 7);
  testing::WriteBytes(folder_ / "grays.bmp", testing::BuildBmp(grays));
  const std::string lut = "250\n3\n77\n128\n";
  testing::WriteBytes(folder_ / "lut.txt", std::vector<std::uint8_t>(lut.begin(), lut.end()));
  const struct {
    const char* name;
    std::vector<std::string> more;
    const char* extension;
  } cases[] = {
      {"16 levels, grid, PNG", {"--levels", "16", "--size", "grid"}, ".png"},
      {"256 levels, 50x26, BMP", {"--levels", "256", "--size", "50x26"}, ".bmp"},
      {"a gray map into a gray template",
       {"--levels", "4", "--gray-map", "lut.txt", "--template", "grays.bmp"},
       ".bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> run = With(With(kPixels, {"--engine", "reference"}), c.more);
    const std::string cliName = std::string("cli") + c.extension;
    const Ran cli = RunCliHere(folder_, With(run, {"--output", cliName}));
    ASSERT_EQ(cli.status, 0) << cli.err;
    for (const int ranks : {2, 3}) {
      const std::string name = "mpi" + std::to_string(ranks) + c.extension;
      const Ran mpi = RunMpi(folder_, ranks, With(run, {"--output", name}));
      ASSERT_EQ(mpi.status, 0) << ranks << " ranks: " << mpi.err;
      EXPECT_EQ(testing::ReadBytes(folder_ / name), testing::ReadBytes(folder_ / cliName)) << ranks << " ranks";
    }
  }
}

TEST_F(MpiRun, TheExampleGivesTheClisBytesOnFourRanks) {
  const std::string examples = std::string(TESSARINE_SOURCE_DIR) + "/examples/";
  for (const char* name : {"letter.bmp", "letter.toml"}) {
    testing::WriteBytes(folder_ / name, testing::ReadBytes(examples + name));
  }
  const Ran cli = RunCliHere(folder_, {"--setup", "letter.toml", "--output", "cli.png", "--quiet"});
  ASSERT_EQ(cli.status, 0) << cli.err;
  const Ran mpi = RunMpi(folder_, 4, {"--setup", "letter.toml", "--output", "mpi.png", "--threads", "2", "--json"});
  ASSERT_EQ(mpi.status, 0) << mpi.err;
  EXPECT_EQ(testing::ReadBytes(folder_ / "mpi.png"), testing::ReadBytes(folder_ / "cli.png"));
  // Totals over all ranks.
  EXPECT_NE(mpi.out.find("\"samples_written\":262144"), std::string::npos) << mpi.out;
  EXPECT_NE(mpi.out.find("\"threads\":2,\"ranks\":4,"), std::string::npos) << mpi.out;
  EXPECT_NE(mpi.out.find("\"ticks\":85"), std::string::npos) << mpi.out;
}

TEST_F(MpiRun, TheFftTierRunsOnEveryChunkAndGivesTheClisBytes) {
  // Every chunk is a run of its own columns: its grid starts at its first
  // column, and its lattice with it.
  const std::string examples = std::string(TESSARINE_SOURCE_DIR) + "/examples/";
  for (const char* name : {"letter.bmp", "letter.toml"}) {
    testing::WriteBytes(folder_ / name, testing::ReadBytes(examples + name));
  }
  const Ran cli = RunCliHere(folder_, {"--setup", "letter.toml", "--output", "cli.bmp", "--quiet"});
  ASSERT_EQ(cli.status, 0) << cli.err;
  const Ran mpi = RunMpi(folder_, 3, {"--setup", "letter.toml", "--output", "mpi.bmp", "--tier", "fft", "--json"});
  ASSERT_EQ(mpi.status, 0) << mpi.err;
  EXPECT_EQ(testing::ReadBytes(folder_ / "mpi.bmp"), testing::ReadBytes(folder_ / "cli.bmp"));
  EXPECT_NE(mpi.out.find("\"tiers\":{\"fft\":262144,"), std::string::npos) << mpi.out;
}

// The lines of `err` that begin with `start`.
std::vector<std::string> LinesStarting(const std::string& err, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(start, 0) == 0) lines.push_back(line);
  }
  return lines;
}

// What an engine warns of inside a chunk comes back to rank 0 and is said
// once for the run, on stderr with the CLI's prefix, and the file is still
// the CLI's. Where every chunk warns alike the line is the CLI's own (the
// example's chunks and its whole grid all transform 1024 x 1024 points: its
// 512 rows decide the side). A grid of few rows and many columns makes the
// chunks' transforms as wide as the chunks: 2161 x 17 samples on 2 ranks are
// 15 chunks of 136 columns (512-point transforms) and one of 121 (256 points),
// so their texts differ by their figures, and with a budget of 3 MiB the last
// chunk takes the FFT tier and the others do not.
TEST_F(MpiRun, AChunksWarningsAreSaidOnceOnRankZero) {
  const std::string examples = std::string(TESSARINE_SOURCE_DIR) + "/examples/";
  for (const char* name : {"letter.bmp", "letter.toml"}) {
    testing::WriteBytes(folder_ / name, testing::ReadBytes(examples + name));
  }
  const std::vector<std::string> example = {"--setup", "letter.toml", "--tier", "fft", "--quiet"};
  const std::vector<std::string> wide =
      With(example, {"--xmax", "47.6", "--ymin", "-0.2", "--ymax", "0.2", "--size", "grid"});
  const std::string skipped = "warning: the FFT tier was skipped: ";
  const std::string fellBack = "warning: the FFT tier did not run: ";
  const struct {
    const char* name;
    std::vector<std::string> args;
    int ranks;
    std::string warning;  // after "tessarine-mpi: "
    const char* said;  // what the one line must end with; "": the CLI's own line
    const char* extension;
  } cases[] = {
      {"a budget below every chunk's transforms", With(example, {"--memory", "16M"}), 3, skipped, "", ".bmp"},
      {"phase levels with the FFT tier forced", With(example, {"--levels", "4"}), 3, fellBack, "", ".png"},
      {"chunks whose figures differ", With(wide, {"--memory", "1M"}), 2, skipped,
       " (every one of the run's 16 chunks of columns said so; the figures are the widest's, of 136 columns)", ".bmp"},
      {"some chunks within the budget", With(wide, {"--memory", "3M"}), 2, skipped,
       " (15 of the run's 16 chunks of columns said so)", ".bmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cliName = std::string("cli") + c.extension, mpiName = std::string("mpi") + c.extension;
    const Ran cli = RunCliHere(folder_, With(c.args, {"--output", cliName}));
    ASSERT_EQ(cli.status, 0) << cli.err;
    const std::vector<std::string> cliLines = LinesStarting(cli.err, "tessarine-cli: " + c.warning);
    ASSERT_EQ(cliLines.size(), 1u) << cli.err;
    const Ran mpi = RunMpi(folder_, c.ranks, With(c.args, {"--output", mpiName, "--threads", "1"}));
    ASSERT_EQ(mpi.status, 0) << mpi.err;
    const std::vector<std::string> lines = LinesStarting(mpi.err, "tessarine-mpi: " + c.warning);
    EXPECT_EQ(lines.size(), 1u) << mpi.err;
    if (lines.size() == 1 && std::string(c.said).empty()) {
      EXPECT_EQ(lines[0], "tessarine-mpi: " + cliLines[0].substr(15));
    } else if (lines.size() == 1) {
      EXPECT_TRUE(lines[0].ends_with(c.said)) << lines[0];
    }
    EXPECT_EQ(testing::ReadBytes(folder_ / mpiName), testing::ReadBytes(folder_ / cliName));
  }
}

TEST_F(MpiRun, AGridOfFewerColumnsThanRanks) {
  const std::vector<std::string> narrow = With(kPixels, {"--xmax", "-0.475", "--size", "grid"});  // 2 columns
  const Ran cli = RunCliHere(folder_, With(narrow, {"--output", "cli.bmp"}));
  ASSERT_EQ(cli.status, 0) << cli.err;
  const Ran mpi = RunMpi(folder_, 4, With(narrow, {"--output", "mpi.bmp"}));
  ASSERT_EQ(mpi.status, 0) << mpi.err;
  EXPECT_EQ(testing::ReadBytes(folder_ / "mpi.bmp"), testing::ReadBytes(folder_ / "cli.bmp"));
  EXPECT_EQ(testing::ReadBytes(folder_ / "mpi.bmp").size(), testing::ReadBytes(folder_ / "cli.bmp").size());
}

// The message is the CLI's, with the program's own name, said once (by rank
// 0), with the CLI's exit status, and nothing is written.
TEST_F(MpiRun, RefusedInputIsRefusedOnceAsTheCliRefusesIt) {
  const std::vector<std::vector<std::string>> cases = {
      With(kPixels, {"--delta", "0", "--size", "grid", "--output", "out.bmp"}),
      With(kPixels, {"--input", "missing.bmp", "--size", "grid", "--output", "out.bmp"}),
      With(kPixels, {"--focus", "1e3", "--size", "grid", "--output", "out.bmp"}),
      With(kPixels, {"--size", "grid", "--output", "no-such-folder/out.bmp"}),
      With(kPixels, {"--size", "grid"}),  // no output named
  };
  for (const std::vector<std::string>& args : cases) {
    const Ran cli = RunCliHere(folder_, args);
    ASSERT_NE(cli.status, 0);
    const Ran mpi = RunMpi(folder_, 3, args);
    EXPECT_EQ(mpi.status, cli.status) << mpi.err;
    ASSERT_EQ(cli.err.rfind("tessarine-cli: ", 0), 0u) << cli.err;
    EXPECT_EQ(mpi.err, "tessarine-mpi: " + cli.err.substr(15));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.bmp"));
  }
}

// A job of some seconds: 1600 points, 600 x 600 samples, the reference
// engine on one thread per rank (about 4 s on three ranks here). mpirun runs under a timeout, so that a kill
// that misses cannot hang the test.
const std::vector<std::string> kLongJob = {
    "--model", "pixels",   "--engine", "reference", "--threads", "1",       "--focus", "300",  "--xmin",        "-3",
    "--xmax",  "3",        "--ymin",   "-3",        "--ymax",    "3",       "--delta", "0.01", "--size-pixels", "2",
    "--input", "many.bmp", "--size",   "grid",      "--output",  "out.bmp", "--quiet"};

// Starts the long job in the background and, once rank `rank` has begun, does
// `action` (with $mpirun, mpirun's pid, and $victim, the rank's, set); then
// waits for mpirun and says on stdout which of the job's ranks are still
// there. The ranks are mpirun's children, so other jobs running meanwhile
// are never touched.
Ran LongJobWith(const ScratchFolder& folder, int rank, const std::string& action) {
  testing::BmpDescription black = testing::OneBitDescription(40, 40, 0);
  testing::WriteBytes(folder / "many.bmp", testing::BuildBmp(black));
  const std::string script = "timeout -k 5 60 " + Mpirun(3) + Arguments(kLongJob) + " & timer=$!\n" +
      "mpirun= victim= ranks=\n"
      "for i in $(seq 200); do\n"
      "  [ -z \"$mpirun\" ] && mpirun=$(pgrep -P $timer)\n"
      "  ranks=$([ -n \"$mpirun\" ] && pgrep -P $mpirun)\n"
      "  for p in $ranks; do\n"
      "    if tr '\\0' '\\n' </proc/$p/environ 2>/dev/null | grep -qx OMPI_COMM_WORLD_RANK=" +
      std::to_string(rank) +
      "; then victim=$p; fi\n"
      "  done\n"
      "  [ -n \"$victim\" ] && [ $(echo $ranks | wc -w) -eq 3 ] && break\n"
      "  sleep 0.05\n"
      "done\n"
      "sleep 0.5\n" +
      action +
      "\n"
      "wait $timer; status=$?\n"
      "sleep 0.2\n"
      "for p in $ranks; do\n"
      "  state=$(ps -o stat= -p $p 2>/dev/null)\n"
      "  [ -n \"$state\" ] && [ \"${state#Z}\" = \"$state\" ] && echo \"rank pid $p still running\"\n"
      "done\n"
      "exit $status";
  return Bash(folder, script);
}

TEST_F(MpiRun, AKilledRankEndsTheJobAndNothingIsWritten) {
  for (const int rank : {1, 0}) {
    SCOPED_TRACE("rank " + std::to_string(rank));
    const Ran ran = LongJobWith(folder_, rank, "kill -KILL $victim");
    EXPECT_NE(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "") << "ranks left running";
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.bmp"));
  }
  // Nothing but the input is left in the folder: no temporary either.
  EXPECT_EQ(NamesIn(folder_), (std::vector<std::string>{"in.bmp", "many.bmp"}));
}

TEST_F(MpiRun, AnInterruptToMpirunStopsEveryRankAndNothingIsWritten) {
  for (const char* signal : {"INT", "TERM"}) {
    SCOPED_TRACE(signal);
    const Ran ran = LongJobWith(folder_, 2, std::string("kill -") + signal + " $mpirun");
    EXPECT_NE(ran.status, 0) << ran.err;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "out.bmp"));
    EXPECT_EQ(ran.out, "") << "ranks left running";
  }
}

// The job's ranks still running once mpirun is gone: this program's
// processes working in the folder (every rank's working folder), listed on
// stdout. A rank left waiting on another that has gone would be one.
std::string RanksLeft() {
  return "sleep 0.2\n"
         "for p in /proc/[0-9]*; do\n"
         "  [ \"$(readlink $p/exe 2>/dev/null)\" = " +
      ShellQuote(std::filesystem::canonical(TESSARINE_MPI_PATH).string()) +
      " ] && [ \"$(readlink $p/cwd 2>/dev/null)\" = \"$(pwd -P)\" ] && echo \"rank pid ${p#/proc/} still running\"\n"
      "done\n";
}

// Once the job has begun, a rank that cannot go on ends the whole job: the
// others never wait for ever on a rank that has left (a hang here ends at the
// timeout, status 124). The memory cases are made by the test hook
// TESSARINE_MPI_TEST_BAD_ALLOC (mpi/distributed_run.cpp), which throws
// std::bad_alloc on one rank at one point, where no memory limit can aim.
struct JobFailure {
  const char* name;
  const char* hook;  // "<rank>:<point>"
  const char* message;  // the start of what stderr says
};

TEST_F(MpiRun, AFailureOnAnyRankAfterTheStartEndsTheJobAndNothingIsWritten) {
  testing::WriteBytes(folder_ / "many.bmp", testing::BuildBmp(testing::OneBitDescription(40, 40, 0)));
  const JobFailure cases[] = {
      {"rank 0 out of memory once the job is broadcast", "0:job", "tessarine-mpi: rank 0: not enough memory"},
      {"rank 0 out of memory for a chunk of its own", "0:chunk",
       "tessarine-mpi: rank 0: not enough memory for a chunk of "},
      {"rank 1 out of memory once the job is broadcast", "1:job", "tessarine-mpi: rank 1: not enough memory"},
      {"rank 2 out of memory for a chunk", "2:chunk", "tessarine-mpi: rank 2: not enough memory for a chunk of "},
  };
  for (const JobFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const Ran ran = Bash(folder_,
                         std::string("export TESSARINE_MPI_TEST_BAD_ALLOC=") + c.hook + "\n" + "timeout -k 5 30 " +
                             Mpirun(3) + Arguments(kLongJob) + "\nstatus=$?\n" + RanksLeft() + "exit $status");
    EXPECT_NE(ran.status, 0) << ran.err;
    EXPECT_NE(ran.status, 124) << "the job hung: " << ran.err;
    EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "") << "ranks left running";
    EXPECT_EQ(NamesIn(folder_), (std::vector<std::string>{"in.bmp", "many.bmp"})) << "no output, no temporary";
  }
}

// A save that fails fails as the CLI's does, with its message and status,
// and every rank ends. The file size limit (16 MiB, on every rank) lets Open
// MPI's start-up through, which writes files of some MiB, but not the 33.5 MB
// hologram.
TEST_F(MpiRun, AFailedSaveIsTheClisAndEveryRankEnds) {
  const std::string limit = "prlimit --fsize=" + std::to_string(16 << 20) + " ";
  const std::vector<std::string> args = With(kPixels, {"--size", "16384x16384", "--output", "out.bmp"});
  const Ran cli = Bash(folder_, limit + ShellQuote(TESSARINE_CLI_PATH) + Arguments(args));
  ASSERT_EQ(cli.status, 1) << cli.err;
  ASSERT_EQ(cli.err.rfind("tessarine-cli: ", 0), 0u) << cli.err;
  const Ran mpi =
      Bash(folder_,
           "timeout -k 5 60 " + Mpirun(3, limit) + Arguments(args) + "\nstatus=$?\n" + RanksLeft() + "exit $status");
  EXPECT_EQ(mpi.status, cli.status) << mpi.err;
  // Every line of the CLI's, the aliasing warning of kPixels' grid (10% of
  // its samples lie beyond the alias-free 7.92 mm) and the failure, as rank 0 says it.
  std::string expected = cli.err;
  for (std::size_t at = 0; at < expected.size(); at = expected.find('\n', at) + 1) {
    ASSERT_EQ(expected.compare(at, 15, "tessarine-cli: "), 0) << cli.err;
    expected.replace(at, 15, "tessarine-mpi: ");
    if (expected.find('\n', at) == std::string::npos) break;
  }
  EXPECT_NE(cli.err.find("warning: 10% of the samples alias: "), std::string::npos) << cli.err;
  EXPECT_EQ(mpi.err, expected);
  EXPECT_EQ(mpi.out, "") << "ranks left running";
  EXPECT_EQ(NamesIn(folder_), (std::vector<std::string>{"in.bmp"})) << "no output, no temporary";
}

// Rank 0 holds what it writes, not a record per grid column: a grid of 160
// million columns, of which the 64 x 64 picture holds 64, runs under a limit
// (RLIMIT_DATA, 128 MiB on each rank) that the CLI passes with room to spare
// (it and each rank get through with 50 MiB) and that a byte per column, 160
// MB more, breaks. The data limit, not the address space: Open MPI's ranks
// reserve hundreds of MB of address space that they never use, and how much
// varies with their threads.
TEST_F(MpiRun, AVastGridWithASmallPictureNeedsNoMoreThanTheClisMemory) {
  if (TESSARINE_SANITIZED) GTEST_SKIP() << "sanitizers' shadow memory counts against the data limit";
  const std::vector<std::string> vast = With(kPixels, {"--xmax", "2000000", "--size", "64x64", "--threads", "2"});
  const std::string limit = "prlimit --data=" + std::to_string(128 << 20) + " ";
  const Ran cli =
      Bash(folder_, limit + ShellQuote(TESSARINE_CLI_PATH) + Arguments(With(vast, {"--output", "cli.bmp"})));
  ASSERT_EQ(cli.status, 0) << cli.err;
  for (const int ranks : {2, 3}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    const Ran mpi =
        Bash(folder_, "timeout -k 5 60 " + Mpirun(ranks, limit) + Arguments(With(vast, {"--output", "mpi.bmp"})));
    ASSERT_EQ(mpi.status, 0) << mpi.err;
    EXPECT_EQ(testing::ReadBytes(folder_ / "mpi.bmp"), testing::ReadBytes(folder_ / "cli.bmp"));
  }
}

// Open MPI binds each rank to one core when there are one or two ranks, so
// that a rank's threads share that core: rank 0 warns, on stderr and in the
// JSON's warnings, whenever a rank may run on fewer CPUs than its node has
// online, --threads given or not, and names --bind-to none. With --bind-to
// none a rank may run on what mpirun may, which is the whole machine unless
// this test itself runs under a narrower mask (taskset, a cpuset): then the
// warning is due there too.
TEST_F(MpiRun, ARankBoundToFewerCpusThanItsNodeIsWarnedOf) {
  const bool narrowed = CountCpus().limited();
  const struct {
    const char* name;
    int ranks;
    std::string launch;  // mpirun's options
    std::vector<std::string> more;
    bool warned;
  } cases[] = {
      {"1 rank bound to a core", 1, "", {}, true},
      {"2 ranks bound to a core each, --threads 4", 2, "", {"--threads", "4"}, true},
      {"1 rank, --bind-to none", 1, "--bind-to none ", {}, narrowed},
      {"2 ranks, --bind-to none, --threads 4", 2, "--bind-to none ", {"--threads", "4"}, narrowed},
  };
  const std::vector<std::string> run = With(kPixels, {"--size", "grid"});
  const Ran cli = RunCliHere(folder_, With(run, {"--output", "cli.bmp"}));
  ASSERT_EQ(cli.status, 0) << cli.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = With(run, c.more);
    args = With(args, {"--output", "mpi.bmp"});
    args.push_back("--json");
    const std::string mpirun = "mpirun --quiet --oversubscribe --allow-run-as-root --mca btl self,vader " + c.launch +
        "-np " + std::to_string(c.ranks) + " " + ShellQuote(TESSARINE_MPI_PATH);
    const Ran mpi = Bash(folder_, mpirun + Arguments(args));
    ASSERT_EQ(mpi.status, 0) << mpi.err;
    EXPECT_EQ(testing::ReadBytes(folder_ / "mpi.bmp"), testing::ReadBytes(folder_ / "cli.bmp"));
    // kPixels' grid aliases (10% of its samples lie beyond the alias-free
    // 7.92 mm): that warning comes first, the binding's after it.
    const std::string aliasing = "tessarine-mpi: warning: 10% of the samples alias: ";
    ASSERT_EQ(mpi.err.rfind(aliasing, 0), 0u) << mpi.err;
    const std::size_t second = mpi.err.find('\n') + 1;
    const std::size_t warning = mpi.err.find("tessarine-mpi: warning: ", second);
    EXPECT_EQ(warning != std::string::npos, c.warned) << mpi.err;
    if (c.warned) {
      EXPECT_EQ(warning, second) << mpi.err;
      EXPECT_NE(mpi.err.find("--bind-to none", warning), std::string::npos) << mpi.err;
      EXPECT_EQ(std::count(mpi.err.begin(), mpi.err.end(), '\n'), 2) << "said once, by rank 0: " << mpi.err;
      EXPECT_NE(mpi.out.find("tessarine-cli plan\",\"rank"), std::string::npos) << mpi.out;
      EXPECT_NE(mpi.out.find("--bind-to none"), std::string::npos) << mpi.out;
    } else {
      EXPECT_EQ(std::count(mpi.err.begin(), mpi.err.end(), '\n'), 1) << mpi.err;
      EXPECT_NE(mpi.out.find("\"warnings\":[\"10% of the samples alias: "), std::string::npos) << mpi.out;
      EXPECT_NE(mpi.out.find("tessarine-cli plan\"]}"), std::string::npos) << mpi.out;
    }
  }
}

// --progress draws the command line's bar on rank 0's stderr, which is
// mpirun's pipe, not a terminal, so the bar is not drawn unasked.
TEST_F(MpiRun, ProgressDrawsTheClisBarOnRankZeroWhenAsked) {
  const std::vector<std::string> run = With(kPixels, {"--size", "grid", "--output", "mpi.bmp"});
  const Ran quiet = RunMpi(folder_, 2, run);
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("\r["), std::string::npos) << "no bar unasked: " << quiet.err;
  std::vector<std::string> shown = run;
  shown.erase(std::remove(shown.begin(), shown.end(), "--quiet"), shown.end());
  shown.push_back("--progress");
  const Ran bar = RunMpi(folder_, 2, shown);
  ASSERT_EQ(bar.status, 0) << bar.err;
  EXPECT_NE(bar.err.find("\r[####"), std::string::npos) << bar.err;
  EXPECT_NE(bar.err.find("] 100% in "), std::string::npos) << bar.err;
  const std::size_t end = bar.err.find("] 100% in ");
  EXPECT_EQ(bar.err.find("] 100% in ", end + 1), std::string::npos) << "one bar, rank 0's: " << bar.err;
}

// Ctrl-C at a terminal is SIGINT to mpirun, which sends SIGTERM to every rank.
// Rank 0 takes it as the command line takes an interrupt: the message, status
// 130 for itself, nothing written, no temporary; no rank is left running.
// The signal comes once rank 0 says (TESSARINE_MPI_TEST_STARTED) that its run
// has begun, not after a sleep, nor after some processor time, which MPI's
// start-up may spend spinning before rank 0 catches interrupts at all.
TEST_F(MpiRun, CtrlCToMpirunEndsWithTheClisInterruptMessage) {
  testing::WriteBytes(folder_ / "many.bmp", testing::BuildBmp(testing::OneBitDescription(40, 40, 0)));
  const std::string out = folder_.path().string() + ".out", err = folder_.path().string() + ".err";
  // mpirun sends the ranks SIGTERM and SIGKILL a second later. Not
  // `--mca odls_base_sigkill_timeout`: with it set, Open MPI 4.1's mpirun takes
  // the SIGINT and passes nothing on, and the job runs to its end.
  const std::string begun = folder_.path().string() + ".started";
  const std::string command = "cd " + ShellQuote(folder_.path().string()) +
      " && export TESSARINE_MPI_TEST_STARTED=" + ShellQuote(begun) + " && exec " + Mpirun(3) + Arguments(kLongJob) +
      " >" + ShellQuote(out) + " 2>" + ShellQuote(err) + " </dev/null";
  // One interrupted job; false when mpirun let it run to its end. Open MPI's
  // mpirun now and then, on a loaded machine, takes a SIGINT that comes just
  // as the ranks start without passing it on (the job then ends as if never
  // interrupted), so a job that was not interrupted at all is tried again,
  // twice at the most, as is one whose stderr mpirun lost whole; every other
  // outcome is judged below.
  bool computing = false;
  int status = 0;
  pid_t done = 0;
  std::string said;
  const auto interruptOnce = [&] {
    const pid_t mpirun = ::fork();
    if (mpirun == 0) {
      ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (mpirun <= 0) return true;
    computing = false;
    const auto started = std::chrono::steady_clock::now();
    while (!computing && std::chrono::steady_clock::now() - started < std::chrono::seconds(60) &&
           ::waitpid(mpirun, nullptr, WNOHANG) == 0) {
      computing = std::filesystem::exists(begun);
      if (!computing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(mpirun, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = ::waitpid(mpirun, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      ::kill(mpirun, SIGKILL);
      ::waitpid(mpirun, &status, 0);
    }
    said = testing::Slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    std::filesystem::remove(begun);
    const bool ranToItsEnd = done != 0 && WIFEXITED(status) && std::filesystem::exists(folder_ / "out.bmp");
    if (ranToItsEnd) std::filesystem::remove(folder_ / "out.bmp");
    // Nothing at all on stderr, not even the warning rank 0 wrote before its
    // run began: mpirun tore its output forwarding down before it passed on
    // what the ranks had written (seen twice, in whole-suite runs under load).
    const bool lostEveryLine = done != 0 && said.empty();
    return !ranToItsEnd && !lostEveryLine;
  };
  for (int attempt = 0; attempt < 3 && !interruptOnce(); ++attempt) {
  }
  ASSERT_TRUE(computing) << "the job ended, or never began, before it could be interrupted: " << said;
  ASSERT_NE(done, 0) << "mpirun still running long after SIGINT";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  // The long job's warning that its grid aliases, and the interrupt: nothing else.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < said.size();) {
    const std::size_t end = said.find('\n', at);
    lines.push_back(said.substr(at, end - at));
    at = end == std::string::npos ? said.size() : end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << said;
  EXPECT_EQ(lines[0].rfind("tessarine-mpi: warning: ", 0), 0u) << said;
  EXPECT_NE(lines[0].find("% of the samples alias: "), std::string::npos) << said;
  EXPECT_EQ(lines[1], "tessarine-mpi: the run was interrupted; nothing was written") << said;
  EXPECT_EQ(said.back(), '\n') << said;
  EXPECT_EQ(NamesIn(folder_), (std::vector<std::string>{"in.bmp", "many.bmp"})) << "no output, no temporary";
  const Ran left = Bash(folder_, RanksLeft() + "true");
  EXPECT_EQ(left.out, "") << "ranks left running";
}

}  // namespace
}  // namespace tessarine
