// tessarine-cli and the file it writes: an output that is not a regular file is
// refused before the run; symbolic links are written through; a replaced
// hologram keeps its permissions and owner; a file the user may not write is
// refused, as the shell refuses it; the file size limit and a signal during the
// save leave the old output and no temporary; temporaries of other writers are
// left alone unless provably stale; and the save holds the picture only once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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

void MakeLink(const std::string& path, const std::string& text) { fs::create_symlink(text, path); }

bool CanMakeDevices() {
  ScratchFolder folder;
  return ::mknod((folder / "probe").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}

// ---------------------------------------------------------------------------
// Outputs no run may write: refused with status 1 and one line naming the file
// and what it is, and nothing changes. Every case also names a template that
// does not exist: the refusal comes first, before the run reads anything.

struct RefusedOutput {
  const char* name;
  std::function<void(const ScratchFolder&)> setUp;  // makes out.bmp
  std::string message;
  bool stdinIsPipe = false;
  bool device = false;
};
void PrintTo(const RefusedOutput& c, std::ostream* os) { *os << c.name; }

class CliRefusedOutput : public ::testing::TestWithParam<RefusedOutput> {};

TEST_P(CliRefusedOutput, BeforeTheRunWithStatus1AndNothingChanges) {
  const RefusedOutput& c = GetParam();
  if (c.device && !CanMakeDevices()) GTEST_SKIP() << "no device file can be made here";
  ScratchFolder folder;
  WriteInputs(folder);
  c.setUp(folder);
  const auto before = FolderState(folder.path());
  testing::CliLaunch launch;
  launch.stdinIsPipe = c.stdinIsPipe;
  const testing::CliResult run = testing::RunCliWith(launch, folder, Args("out.bmp", {"--template", "missing.bmp"}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "tessarine-cli: " + c.message + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(FolderState(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliRefusedOutput,
    ::testing::Values(
        RefusedOutput{"Fifo", [](const ScratchFolder& f) { ASSERT_EQ(::mkfifo((f / "out.bmp").c_str(), 0644), 0); },
                      "\"out.bmp\": is a FIFO, not a regular file"},
        RefusedOutput{"Socket", [](const ScratchFolder& f) { testing::MakeSocket(f, "out.bmp"); },
                      "\"out.bmp\": is a socket, not a regular file"},
        RefusedOutput{"CharacterDevice",
                      [](const ScratchFolder& f) {
                        ASSERT_EQ(::mknod((f / "out.bmp").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
                      },
                      "\"out.bmp\": is a character device, not a regular file", false, true},
        RefusedOutput{"LinkToTheNullDevice", [](const ScratchFolder& f) { MakeLink(f / "out.bmp", "/dev/null"); },
                      "\"out.bmp\" (a link to \"/dev/null\"): is a character device, not a regular file"},
        // /proc/self/fd/0 leads to the tool's own standard input.
        RefusedOutput{"LinkToStandardInputFromTheNullDevice",
                      [](const ScratchFolder& f) { MakeLink(f / "out.bmp", "/proc/self/fd/0"); },
                      "\"out.bmp\" (a link to \"/dev/null\"): is a character device, not a regular file"},
        RefusedOutput{"LinkToStandardInputFromAPipe",
                      [](const ScratchFolder& f) { MakeLink(f / "out.bmp", "/proc/self/fd/0"); },
                      "\"out.bmp\": is a FIFO, not a regular file", true},
        RefusedOutput{"LinkToADirectory",
                      [](const ScratchFolder& f) {
                        fs::create_directory(f / "sub");
                        MakeLink(f / "out.bmp", "sub");
                      },
                      "\"out.bmp\" (a link to \"sub\"): is a directory"},
        RefusedOutput{"LinkLoop",
                      [](const ScratchFolder& f) {
                        MakeLink(f / "out.bmp", "again.bmp");
                        MakeLink(f / "again.bmp", "out.bmp");
                      },
                      "\"out.bmp\": cannot be written: Too many levels of symbolic links"},
        RefusedOutput{"LinkIntoAMissingFolder", [](const ScratchFolder& f) { MakeLink(f / "out.bmp", "gone/h.bmp"); },
                      "\"out.bmp\" (a link to \"gone/h.bmp\"): cannot be written: folder \"gone\" does not exist"},
        RefusedOutput{"LinkIntoAFile",
                      [](const ScratchFolder& f) {
                        testing::WriteBytes(f / "plain", {'x'});
                        MakeLink(f / "out.bmp", "plain/h.bmp");
                      },
                      "\"out.bmp\" (a link to \"plain/h.bmp\"): cannot be written: folder \"plain\" is not a folder"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// Links are written through, as cp and shell redirection write through them:
// the link stays, and the file at its end is the hologram.

struct LinkedOutput {
  const char* name;
  std::function<void(const ScratchFolder&)> setUp;
  std::string receives;  // the file that gets the hologram
};
void PrintTo(const LinkedOutput& c, std::ostream* os) { *os << c.name; }

class CliLinkedOutput : public ::testing::TestWithParam<LinkedOutput> {};

TEST_P(CliLinkedOutput, TheLinksEndIsTheHologram) {
  const LinkedOutput& c = GetParam();
  ScratchFolder folder;
  WriteInputs(folder);
  fs::create_directory(folder / "sub");
  const Bytes hologram = ReferenceHologram(folder);
  c.setUp(folder);
  auto expected = FolderState(folder.path());
  const testing::CliResult run = testing::RunCli(folder, Args("out.bmp"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(testing::ReadBytes(folder / c.receives), hologram);
  // Everything else as it was, the links too, and no temporary left.
  expected[c.receives] = testing::Describe(folder / c.receives);
  EXPECT_EQ(FolderState(folder.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliLinkedOutput,
    ::testing::Values(LinkedOutput{"ToAFile",
                                   [](const ScratchFolder& f) {
                                     testing::WriteBytes(f / "sub/h.bmp", kPrevious);
                                     MakeLink(f / "out.bmp", "sub/h.bmp");
                                   },
                                   "sub/h.bmp"},
                      LinkedOutput{"LeadingNowhereCreatesItsEnd",
                                   [](const ScratchFolder& f) { MakeLink(f / "out.bmp", "sub/h.bmp"); }, "sub/h.bmp"},
                      LinkedOutput{"Chained",
                                   [](const ScratchFolder& f) {
                                     testing::WriteBytes(f / "sub/h.bmp", kPrevious);
                                     MakeLink(f / "sub/next", "h.bmp");
                                     MakeLink(f / "out.bmp", "sub/next");
                                   },
                                   "sub/h.bmp"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// What a replaced hologram keeps: its permission bits, and its owner and group
// where the program may keep them (root may).

TEST(CliReplacedOutput, KeepsItsPermissionsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  ScratchFolder folder;
  WriteInputs(folder);
  const Bytes hologram = ReferenceHologram(folder);
  const std::string out = folder / "out.bmp";
  for (const mode_t mode : {0600, 0640, 0444}) {
    SCOPED_TRACE(mode);
    testing::WriteBytes(out, kPrevious);
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
    ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
    const testing::CliResult run = testing::RunCli(folder, Args("out.bmp"));
    ASSERT_EQ(run.status, 0) << run.err;  // root may replace a file without write permission, as in the shell
    struct stat info {};
    ASSERT_EQ(::stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(testing::ReadBytes(out), hologram);
    fs::remove(out);
  }
}

// ---------------------------------------------------------------------------
// As an ordinary user: a file the user may not write is refused, as the shell
// refuses `> file`, although the folder would let a rename replace it; so is a
// link into a folder the user may not write. The scratch folder is open to all.

// The command that runs the tool as an ordinary user, and that user's id; none
// when no such command works here.
struct OrdinaryUser {
  std::string wrapper;
  uid_t uid = 0;
  gid_t gid = 0;
};

std::optional<OrdinaryUser> FindOrdinaryUser() {
  if (::geteuid() != 0) return std::nullopt;
  std::vector<OrdinaryUser> candidates = {{"setpriv --reuid=65534 --regid=65534 --clear-groups ", 65534, 65534}};
  if (const passwd* nobody = ::getpwnam("nobody")) {
    candidates.push_back({"runuser -u nobody -- ", nobody->pw_uid, nobody->pw_gid});
  }
  for (const OrdinaryUser& user : candidates) {
    std::string probe = user.wrapper;
    probe += ShellQuote(TESSARINE_CLI_PATH);
    probe += " --version >/dev/null 2>&1 </dev/null";
    const int raw = std::system(probe.c_str());
    if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return user;
  }
  return std::nullopt;
}

struct UserCase {
  const char* name;
  std::function<void(const ScratchFolder&, const OrdinaryUser&)> setUp;
  int status;
  std::string message;  // the line on stderr when refused
};
void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

class CliAsOrdinaryUser : public ::testing::TestWithParam<UserCase> {};

TEST_P(CliAsOrdinaryUser, WritesWhatTheShellWouldWrite) {
  const UserCase& c = GetParam();
  const std::optional<OrdinaryUser> user = FindOrdinaryUser();
  if (!user) {
    GTEST_SKIP() << "needs root and setpriv or runuser to run the tool as another user, and the tool in a "
                    "folder that user can reach";
  }
  ScratchFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  WriteInputs(folder);
  const Bytes hologram = ReferenceHologram(folder);
  c.setUp(folder, *user);
  auto expected = FolderState(folder.path());
  testing::CliLaunch launch;
  launch.wrapper = user->wrapper;
  const testing::CliResult run = testing::RunCliWith(launch, folder, Args("out.bmp"));
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.status != 0) {
    EXPECT_EQ(run.err, "tessarine-cli: " + c.message + "\n");
    EXPECT_EQ(FolderState(folder.path()), expected);
    return;
  }
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), hologram);
  struct stat info {};
  ASSERT_EQ(::stat((folder / "out.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user->uid);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliAsOrdinaryUser,
    ::testing::Values(
        UserCase{"ReadOnlyFile",
                 [](const ScratchFolder& f, const OrdinaryUser&) {
                   testing::WriteBytes(f / "out.bmp", kPrevious);
                   ASSERT_EQ(::chmod((f / "out.bmp").c_str(), 0444), 0);
                 },
                 1, "\"out.bmp\": cannot be written: Permission denied"},
        UserCase{"FileOfAnotherUser",
                 [](const ScratchFolder& f, const OrdinaryUser&) {
                   testing::WriteBytes(f / "out.bmp", kPrevious);
                   ASSERT_EQ(::chmod((f / "out.bmp").c_str(), 0644), 0);  // root's
                 },
                 1, "\"out.bmp\": cannot be written: Permission denied"},
        UserCase{"LinkIntoAFolderOfRoot",
                 [](const ScratchFolder& f, const OrdinaryUser&) {
                   fs::create_directory(f / "root");
                   ASSERT_EQ(::chmod((f / "root").c_str(), 0755), 0);
                   MakeLink(f / "out.bmp", "root/h.bmp");
                 },
                 1, "\"out.bmp\" (a link to \"root/h.bmp\"): cannot be written: folder \"root\" is not writable"},
        // Controls: what the user may write is written, keeping its mode.
        UserCase{"OwnFile",
                 [](const ScratchFolder& f, const OrdinaryUser& u) {
                   testing::WriteBytes(f / "out.bmp", kPrevious);
                   ASSERT_EQ(::chmod((f / "out.bmp").c_str(), 0640), 0);
                   ASSERT_EQ(::chown((f / "out.bmp").c_str(), u.uid, u.gid), 0);
                 },
                 0, ""},
        UserCase{"OwnFileThroughALink",
                 [](const ScratchFolder& f, const OrdinaryUser& u) {
                   testing::WriteBytes(f / "h.bmp", kPrevious);
                   ASSERT_EQ(::chmod((f / "h.bmp").c_str(), 0640), 0);
                   ASSERT_EQ(::chown((f / "h.bmp").c_str(), u.uid, u.gid), 0);
                   MakeLink(f / "out.bmp", "h.bmp");
                 },
                 0, ""}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// The file size limit (ulimit -f): the write fails like any other, with status
// 1 and the reason, instead of the signal killing the tool halfway; the old
// output stays and no temporary is left.

class CliFileSizeLimit : public ::testing::TestWithParam<bool> {};

TEST_P(CliFileSizeLimit, FailsTheSaveAndLeavesTheOldOutput) {
  ScratchFolder folder;
  WriteInputs(folder);
  WriteLargeTemplate(folder / "large.bmp", 256, 256);  // 192 KiB of rows
  if (GetParam()) testing::WriteBytes(folder / "out.bmp", kPrevious);
  const auto before = FolderState(folder.path());
  testing::CliLaunch launch;
  launch.setUp = "ulimit -f 64";  // 32 or 64 KiB: blocks of 512 or 1024 bytes, as the shell counts
  const testing::CliResult run = testing::RunCliWith(launch, folder, Args("out.bmp", {"--template", "large.bmp"}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "tessarine-cli: \"out.bmp\": writing failed: File too large\n");
  EXPECT_EQ(FolderState(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, CliFileSizeLimit, ::testing::Bool(),
                         [](const auto& paramInfo) { return std::string(paramInfo.param ? "Replacing" : "Creating"); });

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
  testing::CliLaunch launch;
  launch.setUp = "export LD_PRELOAD=";
  launch.setUp += ShellQuote(TESSARINE_RAISE_DURING_SAVE);
  launch.setUp += " TESSARINE_RAISE_AT=";
  launch.setUp += c.moment;
  // A sanitizer build wants its runtime first among the libraries.
  launch.setUp += " ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"";
  const testing::CliResult run = testing::RunCliWith(launch, folder, Args("out.bmp", {"--engine", c.engine}));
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
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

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
  const std::vector<std::string> common = {"--input",  "in.bmp",    "--model", "pixels",
                                           "--engine", "reference", "--quiet"};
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
