// tessarine-cli and the file it writes: a signal during the save leaves the
// old output and no temporary until the rename; temporaries of other writers
// are left alone unless provably stale; and the save holds the picture only
// once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"
#include "tests/folder_state.h"

namespace tessarine {
namespace {

using testing::BuildBmp;
using testing::FolderState;
using testing::OneBitDescription;
using testing::ScratchFolder;
using testing::ShellQuote;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

const Bytes kPrevious = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};

// How the tool is started, beyond its arguments.
struct Launch {
  std::string shell;        // run by the shell first, ending in "&& "
  std::string wrapper;      // the command that runs the tool, ending in a space
  bool stdinIsPipe = false;  // an empty pipe instead of /dev/null
};

testing::CliResult RunCliWith(const ScratchFolder& folder, const std::vector<std::string>& args,
                              const Launch& launch) {
  const std::string out = folder.path().string() + ".stdout", err = folder.path().string() + ".stderr";
  // Appended piece by piece, as in cli_runner.h (a false -Wrestrict of g++ 12).
  std::string command = "cd ";
  command += ShellQuote(folder.path().string());
  command += " && ";
  command += launch.shell;
  if (launch.stdinIsPipe) command += "true | ";
  command += "exec ";
  command += launch.wrapper;
  command += ShellQuote(TESSARINE_CLI_PATH);
  for (const std::string& a : args) {
    command += ' ';
    command += ShellQuote(a);
  }
  command += " >";
  command += ShellQuote(out);
  command += " 2>";
  command += ShellQuote(err);
  if (!launch.stdinIsPipe) command += " </dev/null";
  const int raw = std::system(command.c_str());
  testing::CliResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = testing::Slurp(out);
  result.err = testing::Slurp(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

// The input (12 object points) and a small template.
void WriteInputs(const ScratchFolder& folder) {
  testing::WriteBytes(folder / "in.bmp", BuildBmp(OneBitDescription(4, 3, 0)));
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(16, 16, 1)));
}

std::vector<std::string> Args(const std::string& output, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--input", "in.bmp", "--output", output, "--model", "pixels", "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The hologram a plain run writes, to compare outputs written elsewhere with.
Bytes ReferenceHologram(const ScratchFolder& folder, std::vector<std::string> more = {}) {
  const testing::CliResult run = testing::RunCli(folder, Args("reference.bmp", std::move(more)));
  EXPECT_EQ(run.status, 0) << run.err;
  const Bytes bytes = testing::ReadBytes(folder / "reference.bmp");
  fs::remove(folder / "reference.bmp");
  return bytes;
}

// A BMP file of width x height 24-bit pixels, all black, written piecewise so
// that the test itself never holds it.
void WriteLargeTemplate(const std::string& path, std::int32_t width, std::int32_t height) {
  testing::BmpDescription layout;
  layout.width = width;
  layout.height = 0;
  Bytes header = BuildBmp(layout);
  const std::size_t stride = ((static_cast<std::size_t>(width) * 24 + 31) / 32) * 4;
  const std::size_t image = stride * static_cast<std::size_t>(height);
  testing::Put32(header, 2, static_cast<std::uint32_t>(header.size() + image));
  testing::Put32(header, 22, static_cast<std::uint32_t>(height));
  testing::Put32(header, 34, static_cast<std::uint32_t>(image));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const std::string zeros(1 << 20, '\0');
  for (std::size_t left = image; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    out.write(zeros.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  ASSERT_TRUE(out.good()) << path;
}

// ---------------------------------------------------------------------------
// SIGTERM during the save. Before the rename it stops the run: status 130,
// nothing written, no temporary. After the rename the run has succeeded. The
// signal is raised at the exact moment by a library loaded into the tool.

struct SignalCase {
  const char* name;
  const char* moment;  // TESSARINE_RAISE_AT
  const char* engine;
  int status;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class CliSignalDuringTheSave : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliSignalDuringTheSave, CountsOnlyBeforeTheRename) {
  const SignalCase& c = GetParam();
  ScratchFolder folder;
  WriteInputs(folder);
  const Bytes hologram = ReferenceHologram(folder, {"--engine", c.engine});
  testing::WriteBytes(folder / "out.bmp", kPrevious);
  const auto before = FolderState(folder.path());
  Launch launch;
  launch.shell = "export LD_PRELOAD=";
  launch.shell += ShellQuote(TESSARINE_RAISE_DURING_SAVE);
  launch.shell += " TESSARINE_RAISE_AT=";
  launch.shell += c.moment;
  // A sanitizer build wants its runtime first among the libraries.
  launch.shell += " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" && ";
  const testing::CliResult run = RunCliWith(folder, Args("out.bmp", {"--engine", c.engine}), launch);
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.status == 130) {
    EXPECT_EQ(run.err, "tessarine-cli: the run was interrupted; nothing was written\n");
    EXPECT_EQ(FolderState(folder.path()), before);
  } else {
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), hologram);
    EXPECT_EQ(FolderState(folder.path()).size(), before.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CliSignalDuringTheSave,
                         ::testing::Values(SignalCase{"AfterTheFlushFast", "fsync", "fast", 130},
                                           SignalCase{"AfterTheFlushReference", "fsync", "reference", 130},
                                           SignalCase{"AfterTheRenameFast", "rename", "fast", 0},
                                           SignalCase{"AfterTheRenameReference", "rename", "reference", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Temporaries of the same output left in the folder: a writer elsewhere (its
// pid means nothing here, as in another container or on another host) holds a
// lock on its own and keeps it even when it is old; an unlocked one is removed
// once it is an hour old, and not before.

TEST(CliTemporaries, OnlyUnlockedOldOnesAreRemoved) {
  ScratchFolder folder;
  WriteInputs(folder);
  const pid_t ended = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  const std::string prefix = "out.bmp.tmp-" + std::to_string(ended) + "-";
  const std::string live = prefix + "0", stale = prefix + "1", fresh = prefix + "2";
  for (const std::string& name : {live, stale, fresh}) testing::WriteBytes(folder / name, {'h', 'a', 'l', 'f'});
  const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(folder / live, twoHoursAgo);
  fs::last_write_time(folder / stale, twoHoursAgo);

  // The writer: a process of its own that locks its temporary, says so, and
  // holds the lock until told to end.
  int locked[2], release[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string livePath = folder / live;
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(locked[0]);
    ::close(release[1]);
    const int fd = ::open(livePath.c_str(), O_WRONLY);
    const char ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    if (::write(locked[1], &ok, 1) != 1) ::_exit(1);
    char ignored;
    while (::read(release[0], &ignored, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(locked[1]);
  ::close(release[0]);
  char ok = 'n';
  ASSERT_EQ(::read(locked[0], &ok, 1), 1);
  ::close(locked[0]);
  ASSERT_EQ(ok, 'y');

  const testing::CliResult run = testing::RunCli(folder, Args("out.bmp"));
  ::close(release[1]);
  ::waitpid(writer, nullptr, 0);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(folder / live)) << "the live writer's temporary was removed";
  EXPECT_FALSE(fs::exists(folder / stale)) << "the stale temporary was kept";
  EXPECT_TRUE(fs::exists(folder / fresh)) << "a temporary less than an hour old was removed";
}

// ---------------------------------------------------------------------------
// The save streams the picture from its memory: the largest the tool grows to
// is about the template once, not twice (the picture and a copy of the file).
// Measured as the difference between a run with a 64 MB template and one with
// a tiny template, so that everything else cancels out.

long PeakKilobytes(const ScratchFolder& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TESSARINE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::chdir(folder.path().c_str()) != 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

TEST(CliSave, HoldsThePictureOnce) {
  ScratchFolder folder;
  WriteInputs(folder);
  constexpr std::int32_t width = 4096, height = 5461;  // 64 MiB of rows
  const long pictureKilobytes = static_cast<long>(width) * 3 * height / 1024;
  WriteLargeTemplate(folder / "large.bmp", width, height);
  WriteLargeTemplate(folder / "small.bmp", 16, 16);
  const std::vector<std::string> common = {"--input", "in.bmp", "--model", "pixels", "--engine", "reference",
                                           "--quiet"};
  auto run = [&](const char* templateName) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--template", templateName, "--output", std::string("out-") + templateName});
    return PeakKilobytes(folder, args);
  };
  const long small = run("small.bmp");
  const long large = run("large.bmp");
  ASSERT_GT(small, 0);
  ASSERT_GT(large, 0);
  ASSERT_EQ(fs::file_size(folder / "out-large.bmp"), fs::file_size(folder / "large.bmp"));
  const long grown = large - small;
  EXPECT_GT(grown, pictureKilobytes / 2) << "the template was not even held";
  EXPECT_LT(grown, pictureKilobytes * 3 / 2) << "the save held a second copy of the picture";
}

}  // namespace
}  // namespace tessarine
