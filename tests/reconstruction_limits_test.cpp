// tessarine-cli's reconstruction where the system is short of what it needs:
// an address-space limit (prlimit --as) that leaves too little for the
// transform's arrays or its threads, and an interrupt in the middle of it.
// Whatever the limit, the reconstruction ends: with the image, or with status
// 1, a message and no file; never a hang, never a crash.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "synthesis/picture.h"
#include "synthesis/picture_file.h"
#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

constexpr const char* kNoMemory = "tessarine-cli: not enough memory for the reconstruction";

// A 1000 x 1000 sample hologram, written by the test: rings of black and
// white, so that the image is not empty.
void WriteHologram(const ScratchFolder& folder) {
  testing::BmpDescription layout = testing::OneBitDescription(1000, 1000, 1);
  for (std::size_t row = 0; row < 1000; ++row) {
    for (std::size_t column = 0; column < 1000; ++column) {
      const std::size_t x = column > 500 ? column - 500 : 500 - column, y = row > 500 ? row - 500 : 500 - row;
      layout.pixels[row * 1000 + column] = (x * x + y * y) / 900 % 2;
    }
  }
  testing::WriteBytes(folder / "h.bmp", testing::BuildBmp(layout));
}

// The grid the hologram's 1000 x 1000 samples sit on, 0.01 mm apart: the
// default transform is 2000 x 2000, 96 MB of arrays (24 M^2 bytes).
std::vector<std::string> Reconstruct(const std::string& output, const std::vector<std::string>& more) {
  std::vector<std::string> args = {"reconstruct", "--hologram",    "h.bmp", "--xmin",   "-5",    "--xmax",
                                   "4.995",       "--ymin",        "-5",    "--ymax",   "4.995", "--delta",
                                   "0.01",        "--size-pixels", "4",     "--output", output,  "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool HavePrlimit() { return std::system("command -v prlimit >/dev/null 2>&1") == 0; }

// From too little for the arrays to enough for all 8 threads. The limits
// between 80 and 120 MB are those at which the arrays fit and the stacks of
// FFTW's own threads (8 MB each) did not: FFTW waited for ever for a thread
// that had never started, and took no notice of SIGINT or SIGTERM. Each run
// takes well under a second; a run still going after 30 s has hung.
TEST(ReconstructionLimits, EveryAddressSpaceLimitGivesTheImageOrARefusal) {
  if (TESSARINE_SANITIZED) GTEST_SKIP() << "sanitizers need the address space that prlimit --as takes away";
  if (!HavePrlimit()) GTEST_SKIP() << "prlimit is not installed";
  ScratchFolder folder;
  WriteHologram(folder);
  int made = 0, refused = 0;
  for (int megabytes = 60; megabytes <= 260; megabytes += 10) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    std::string output = "r";
    output += std::to_string(megabytes);
    output += ".bmp";
    testing::CliLaunch launch;
    launch.wrapper = "timeout -k 5 30 prlimit --as=";
    launch.wrapper += std::to_string(std::int64_t{megabytes} << 20);
    const testing::CliResult run = testing::RunCliWith(launch, folder, Reconstruct(output, {"--threads", "8"}));
    if (run.status == 124 || run.status == 137) {
      ADD_FAILURE() << "hung: still running after 30 s" << (run.status == 137 ? ", and deaf to SIGTERM" : "");
      continue;
    }
    ASSERT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << ": " << run.err;
    if (run.status == 0) {
      ++made;
      const Result<Picture> image = ReadPictureFile(folder / output);
      ASSERT_TRUE(image.ok()) << image.error;
      EXPECT_EQ(image.value.width(), 2000);
      EXPECT_EQ(image.value.height(), 2000);
      EXPECT_EQ(image.value.bitsPerPixel(), 8);
      // Fewer threads than asked for are said, never kept quiet.
      if (run.err.find("warning") != std::string::npos) {
        EXPECT_NE(run.err.find("; the transform used "), std::string::npos) << run.err;
      }
    } else {
      ++refused;
      EXPECT_EQ(run.err.rfind(kNoMemory, 0), 0u) << run.err;
      EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
      EXPECT_FALSE(std::filesystem::exists(folder / output));
    }
  }
  // 60 MB cannot hold the arrays; 260 MB holds them and several threads.
  EXPECT_GT(made, 0);
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "r260.bmp"));
  EXPECT_FALSE(std::filesystem::exists(folder / "r60.bmp"));
}

// A window's scaled transform takes about 44 M^2 bytes, not the plain
// transform's 24 M^2: the refusal says what this reconstruction needed.
TEST(ReconstructionLimits, AWindowThatDoesNotFitSaysWhatAWindowTakes) {
  if (TESSARINE_SANITIZED) GTEST_SKIP() << "sanitizers need the address space that prlimit --as takes away";
  if (!HavePrlimit()) GTEST_SKIP() << "prlimit is not installed";
  ScratchFolder folder;
  WriteHologram(folder);
  testing::CliLaunch launch;
  launch.wrapper = "timeout -k 5 30 prlimit --as=" + std::to_string(std::int64_t{120} << 20);
  const testing::CliResult plain = testing::RunCliWith(launch, folder, Reconstruct("plain.bmp", {"--threads", "1"}));
  const testing::CliResult windowed =
      testing::RunCliWith(launch, folder, Reconstruct("window.bmp", {"--threads", "1", "--window", "-1,1,-1,1"}));
  ASSERT_EQ(windowed.status, 1) << windowed.err;
  EXPECT_EQ(windowed.err.rfind(kNoMemory, 0), 0u) << windowed.err;
  EXPECT_NE(windowed.err.find("about 44 M^2 bytes for an M x M image of a window"), std::string::npos) << windowed.err;
  EXPECT_FALSE(std::filesystem::exists(folder / "window.bmp"));
  if (plain.status == 1) {
    EXPECT_NE(plain.err.find("(it takes 24 M^2 bytes for an M x M image;"), std::string::npos) << plain.err;
  }
}

// Threads of the process, from /proc: more than one once the transform's
// workers run, as the reconstruct command starts no others.
std::size_t ThreadsOf(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error)) {
    ++count;
  }
  return count;
}

struct InterruptCase {
  const char* name;
  // Shell commands before the tool starts.
  const char* setUp;
};

// A 4096 x 4096 transform (384 MB of arrays) on 8 threads, interrupted once
// its threads are there, before or while it transforms. Under the second
// case's limits a thread with the default stack, 1 GB, cannot start, while
// the arrays fit: FFTW's own threads hung there, deaf to the interrupt.
const InterruptCase kInterrupts[] = {
    {"Unlimited", ""},
    {"DefaultStacksOfAGigabyteUnder900MB", "ulimit -s 1048576 && ulimit -v 921600"},
};

class ReconstructionInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(ReconstructionInterrupt, EndsWith130AndWritesNothing) {
  const InterruptCase& c = GetParam();
  if (TESSARINE_SANITIZED && *c.setUp != '\0') {
    GTEST_SKIP() << "sanitizers need the address space that ulimit -v takes away";
  }
  ScratchFolder folder;
  WriteHologram(folder);
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + temporary.
  std::string command = c.setUp;
  if (!command.empty()) command += " && ";
  command += testing::CliCommand(folder, Reconstruct("r.bmp", {"--threads", "8", "--transform-size", "4096"}));
  command += " >";
  command += testing::ShellQuote(folder / "err.txt");
  command += " 2>&1 </dev/null";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Waits for the workers (bash has exec'd the tool by then), for at most 10
  // s: a tool that never starts one is interrupted all the same.
  using Clock = std::chrono::steady_clock;
  int status = 0;
  pid_t done = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(10);
       (done = ::waitpid(pid, &status, WNOHANG)) == 0 && ThreadsOf(pid) < 2 && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(done, 0) << "the reconstruction ended before it could be interrupted: "
                     << testing::Slurp(folder / "err.txt");
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // The transform looks at the flag between its jobs, the reconstruction
  // between its phases: it ends in a fraction of a second. 20 s is a hang.
  for (const auto until = Clock::now() + std::chrono::seconds(20);
       (done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "still running 20 s after SIGINT: " << testing::Slurp(folder / "err.txt");
  }
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 130) << testing::Slurp(folder / "err.txt");
  EXPECT_EQ(testing::Slurp(folder / "err.txt"), "tessarine-cli: the reconstruction was interrupted\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "r.bmp"));
}

INSTANTIATE_TEST_SUITE_P(Limits, ReconstructionInterrupt, ::testing::ValuesIn(kInterrupts),
                         [](const ::testing::TestParamInfo<InterruptCase>& paramInfo) { return paramInfo.param.name; });

}  // namespace
}  // namespace tessarine
