// WriteFileAtomically: what it replaces and what it refuses, where its bytes
// go through symbolic links, what a replaced file keeps, how it stops when it
// is cancelled or the file size limit is hit, and which temporaries left by
// other writers it removes. Every case runs with both kinds of temporary: the
// unnamed one (O_TMPFILE, where the file system has it) and the named one
// that file systems without unnamed files get.

#include "synthesis/atomic_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "synthesis/quoted.h"
#include "synthesis/synthesis_run.h"
#include "tests/bmp_fixture.h"
#include "tests/folder_state.h"

namespace tessarine {
namespace {

using testing::FolderState;
using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;
using Pieces = std::span<const std::span<const std::uint8_t>>;
namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The two ways a temporary is made.
struct Writer {
  const char* name;
  Result<> (*write)(const std::string& fileName, Pieces pieces, const std::atomic<bool>* cancel);
};
const Writer kWriters[] = {
    {"Unnamed",
     [](const std::string& f, Pieces p, const std::atomic<bool>* c) { return WriteFileAtomically(f, p, c); }},
    {"Named",
     [](const std::string& f, Pieces p, const std::atomic<bool>* c) {
       return detail::WriteFileAtomicallyWithNamedTemporary(f, p, c);
     }},
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

Result<> WriteWith(const Writer& writer, const std::string& fileName, const Bytes& bytes,
                   const std::atomic<bool>* cancel = nullptr) {
  const std::span<const std::uint8_t> pieces[] = {bytes};
  return writer.write(fileName, Pieces(pieces), cancel);
}

void MakeLink(const std::string& path, const std::string& text) { fs::create_symlink(text, path); }

// Sets a file's (or a link's own) times `hours` into the past.
void MakeOlder(const std::string& path, int hours) {
  const timespec past{std::time(nullptr) - hours * 3600, 0};
  const timespec times[2] = {past, past};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Runs `body` in a child process, whose limits, signals and ids are its own,
// and returns the text it gives back.
std::string InChild(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(channel[0]);
    const std::string text = body();
    const bool sent = ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
  return text;
}

// ---------------------------------------------------------------------------
// Refused targets: the message names the file and what it is, and nothing in
// the folder changes, down to the kind of each entry.

struct RefusedCase {
  const char* name;
  std::function<void(const ScratchFolder&)> setUp;  // makes "out.bmp" and whatever it needs
  // The message, with the scratch folder's path for "@".
  std::string message;
  bool device = false;  // needs a device file made here
};

// Whether device files can be made (root with CAP_MKNOD).
bool CanMakeDevices() {
  ScratchFolder folder;
  return ::mknod((folder / "probe").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

std::string WithFolder(std::string text, const ScratchFolder& folder) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, folder.path().string());
  return text;
}

// Links chained from name "l<from>" to "l<to>".
void MakeChain(const ScratchFolder& folder, int links, const std::string& end) {
  for (int i = 0; i < links; ++i) {
    MakeLink(folder / ("l" + std::to_string(i)), i + 1 < links ? "l" + std::to_string(i + 1) : end);
  }
}

std::vector<RefusedCase> RefusedCases() {
  return {
      {"Directory", [](const ScratchFolder& f) { fs::create_directory(f / "out.bmp"); },
       "\"@/out.bmp\": is a directory"},
      {"Fifo", [](const ScratchFolder& f) { ASSERT_EQ(::mkfifo((f / "out.bmp").c_str(), 0644), 0); },
       "\"@/out.bmp\": is a FIFO, not a regular file"},
      {"Socket", [](const ScratchFolder& f) { testing::MakeSocket(f, "out.bmp"); },
       "\"@/out.bmp\": is a socket, not a regular file"},
      {"CharacterDevice",
       [](const ScratchFolder& f) { ASSERT_EQ(::mknod((f / "out.bmp").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0); },
       "\"@/out.bmp\": is a character device, not a regular file", true},
      {"LinkToTheNullDevice", [](const ScratchFolder& f) { MakeLink(f / "out.bmp", "/dev/null"); },
       "\"@/out.bmp\" (a link to \"/dev/null\"): is a character device, not a regular file"},
      {"LinkToAFifo",
       [](const ScratchFolder& f) {
         ASSERT_EQ(::mkfifo((f / "pipe").c_str(), 0644), 0);
         MakeLink(f / "out.bmp", "pipe");
       },
       "\"@/out.bmp\" (a link to \"@/pipe\"): is a FIFO, not a regular file"},
      {"LinkToADirectory",
       [](const ScratchFolder& f) {
         fs::create_directory(f / "sub");
         MakeLink(f / "out.bmp", "sub");
       },
       "\"@/out.bmp\" (a link to \"@/sub\"): is a directory"},
      {"LinkLoop",
       [](const ScratchFolder& f) {
         MakeLink(f / "out.bmp", "again");
         MakeLink(f / "again", "out.bmp");
       },
       "\"@/out.bmp\": cannot be written: Too many levels of symbolic links"},
      {"ChainOf41Links",
       [](const ScratchFolder& f) {
         testing::WriteBytes(f / "real.bmp", Text("old"));
         MakeChain(f, 40, "real.bmp");
         MakeLink(f / "out.bmp", "l0");
       },
       "\"@/out.bmp\": cannot be written: Too many levels of symbolic links"},
  };
}

class RefusedTarget : public ::testing::TestWithParam<std::tuple<RefusedCase, Writer>> {};

TEST_P(RefusedTarget, IsNamedWithWhatItIsAndLeftAsItWas) {
  const auto& [c, writer] = GetParam();
  if (c.device && !CanMakeDevices()) GTEST_SKIP() << "no device file can be made here";
  ScratchFolder folder;
  c.setUp(folder);
  const auto before = FolderState(folder.path());
  EXPECT_EQ(WriteWith(writer, folder / "out.bmp", Text("new")).error, WithFolder(c.message, folder));
  EXPECT_EQ(FolderState(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedTarget,
                         ::testing::Combine(::testing::ValuesIn(RefusedCases()), ::testing::ValuesIn(kWriters)),
                         [](const auto& paramInfo) {
                           return std::string(std::get<0>(paramInfo.param).name) + std::get<1>(paramInfo.param).name;
                         });

// FindOutputTarget, which the Process core asks before a run, says the same.
TEST(FindOutputTarget, RefusesWhatTheWriterRefuses) {
  const bool devices = CanMakeDevices();
  for (const RefusedCase& c : RefusedCases()) {
    if (c.device && !devices) continue;
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    c.setUp(folder);
    EXPECT_EQ(FindOutputTarget(folder / "out.bmp").error, WithFolder(c.message, folder));
  }
}

// ---------------------------------------------------------------------------
// Links are written through: the link stays as it was, and the file it leads
// to (created when it leads nowhere) takes the bytes.

struct ThroughCase {
  const char* name;
  std::function<void(const ScratchFolder&)> setUp;
  std::string written;  // what the write names, in the scratch folder
  std::string receives;  // which entry ends up with the bytes
};
void PrintTo(const ThroughCase& c, std::ostream* os) { *os << c.name; }

std::vector<ThroughCase> ThroughCases() {
  auto oldFile = [](const ScratchFolder& f, const std::string& name) { testing::WriteBytes(f / name, Text("old")); };
  return {
      {"RelativeLink",
       [=](const ScratchFolder& f) {
         fs::create_directory(f / "sub");
         oldFile(f, "sub/real.bmp");
         MakeLink(f / "out.bmp", "sub/real.bmp");
       },
       "out.bmp", "sub/real.bmp"},
      {"AbsoluteLink",
       [=](const ScratchFolder& f) {
         fs::create_directory(f / "sub");
         oldFile(f, "sub/real.bmp");
         MakeLink(f / "out.bmp", f / "sub/real.bmp");
       },
       "out.bmp", "sub/real.bmp"},
      {"RelativeToTheLinksFolder",
       [=](const ScratchFolder& f) {
         fs::create_directory(f / "sub");
         oldFile(f, "real.bmp");
         MakeLink(f / "sub/out.bmp", "../real.bmp");
       },
       "sub/out.bmp", "real.bmp"},
      {"ChainThroughFolders",
       [=](const ScratchFolder& f) {
         fs::create_directory(f / "sub");
         oldFile(f, "sub/real.bmp");
         MakeLink(f / "out.bmp", "next");
         MakeLink(f / "next", "sub/last");
         MakeLink(f / "sub/last", "real.bmp");
       },
       "out.bmp", "sub/real.bmp"},
      {"ChainOf40Links",
       [=](const ScratchFolder& f) {
         oldFile(f, "real.bmp");
         MakeChain(f, 39, "real.bmp");
         MakeLink(f / "out.bmp", "l0");
       },
       "out.bmp", "real.bmp"},
      {"DanglingLinkCreatesItsTarget",
       [](const ScratchFolder& f) {
         fs::create_directory(f / "sub");
         MakeLink(f / "out.bmp", "sub/new.bmp");
       },
       "out.bmp", "sub/new.bmp"},
      {"DanglingChain",
       [](const ScratchFolder& f) {
         MakeLink(f / "out.bmp", "next");
         MakeLink(f / "next", "new.bmp");
       },
       "out.bmp", "new.bmp"},
      {"PlainFile", [=](const ScratchFolder& f) { oldFile(f, "out.bmp"); }, "out.bmp", "out.bmp"},
      {"NewFile", [](const ScratchFolder&) {}, "out.bmp", "out.bmp"},
  };
}

class ThroughLinks : public ::testing::TestWithParam<std::tuple<ThroughCase, Writer>> {};

TEST_P(ThroughLinks, TheEndOfTheChainTakesTheBytes) {
  const auto& [c, writer] = GetParam();
  ScratchFolder folder;
  c.setUp(folder);
  auto expected = FolderState(folder.path());
  ASSERT_EQ(WriteWith(writer, folder / c.written, Text("new")).error, "");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(0666 & ~mask));
  // Every old file here was made with the mode a new file gets.
  expected[c.receives] = std::string("file ") + mode + " new";
  EXPECT_EQ(FolderState(folder.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ThroughLinks,
                         ::testing::Combine(::testing::ValuesIn(ThroughCases()), ::testing::ValuesIn(kWriters)),
                         [](const auto& paramInfo) {
                           return std::string(std::get<0>(paramInfo.param).name) + std::get<1>(paramInfo.param).name;
                         });

// The temporary lies beside the link's end, so that the rename does not cross
// file systems: a link from the scratch folder into another one works.
TEST(ThroughLinks, IntoAnotherFileSystem) {
  ScratchFolder folder;
  struct stat here {
  }, shm{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(folder.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "/dev/shm is not a file system of its own here";
  }
  // Removed on every way out of the test, as the scratch folder is.
  struct OtherFolder {
    fs::path path = fs::path("/dev/shm") / ("tessarine-test-" + std::to_string(::getpid()));
    OtherFolder() {
      fs::remove_all(path);
      fs::create_directory(path);
    }
    ~OtherFolder() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } other;
  const std::string real = (other.path / "real.bmp").string();
  testing::WriteBytes(real, Text("old"));
  MakeLink(folder / "out.bmp", real);
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    EXPECT_EQ(WriteWith(writer, folder / "out.bmp", Text(writer.name)).error, "");
    EXPECT_EQ(testing::ReadBytes(real), Text(writer.name));
    EXPECT_EQ(testing::Describe(folder / "out.bmp"), "link to " + real);
  }
  EXPECT_EQ(FolderState(other.path).size(), 1u);
}

// ---------------------------------------------------------------------------
// What a replaced file keeps, and what a new one gets.

class Kept : public ::testing::TestWithParam<std::tuple<mode_t, Writer>> {};

TEST_P(Kept, PermissionBits) {
  const auto& [mode, writer] = GetParam();
  if (::geteuid() != 0 && (mode & 0200) == 0) GTEST_SKIP() << "only root may replace a file it cannot write";
  ScratchFolder folder;
  const std::string name = folder / "out.bmp";
  testing::WriteBytes(name, Text("old"));
  ASSERT_EQ(::chmod(name.c_str(), mode), 0);
  ASSERT_EQ(WriteWith(writer, name, Text("new")).error, "");
  struct stat info {};
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, mode);
  EXPECT_EQ(testing::ReadBytes(name), Text("new"));
}

INSTANTIATE_TEST_SUITE_P(Modes, Kept,
                         ::testing::Combine(::testing::Values(0600, 0640, 0604, 0660, 0755, 0700, 0444, 0000),
                                            ::testing::ValuesIn(kWriters)),
                         [](const auto& paramInfo) {
                           char mode[8];
                           std::snprintf(mode, sizeof mode, "%04o",
                                         static_cast<unsigned>(std::get<0>(paramInfo.param)));
                           return std::string("Mode") + mode + std::get<1>(paramInfo.param).name;
                         });

class NewFile : public ::testing::TestWithParam<std::tuple<mode_t, Writer>> {};

TEST_P(NewFile, Gets0666LessTheUmask) {
  const auto& [mask, writer] = GetParam();
  ScratchFolder folder;
  const std::string name = folder / "out.bmp";
  const mode_t previous = ::umask(mask);
  const Result<> written = WriteWith(writer, name, Text("new"));
  ::umask(previous);
  ASSERT_EQ(written.error, "");
  struct stat info {};
  ASSERT_EQ(::stat(name.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);
}

INSTANTIATE_TEST_SUITE_P(Umasks, NewFile,
                         ::testing::Combine(::testing::Values(022, 077, 002, 0), ::testing::ValuesIn(kWriters)),
                         [](const auto& paramInfo) {
                           char mask[8];
                           std::snprintf(mask, sizeof mask, "%03o",
                                         static_cast<unsigned>(std::get<0>(paramInfo.param)));
                           return std::string("Umask") + mask + std::get<1>(paramInfo.param).name;
                         });

TEST(Kept, OwnerAndGroupWhereTheProcessMayKeepThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    ScratchFolder folder;
    const std::string name = folder / "out.bmp";
    testing::WriteBytes(name, Text("old"));
    ASSERT_EQ(::chown(name.c_str(), 65534, 65533), 0);
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    ASSERT_EQ(WriteWith(writer, name, Text("new")).error, "");
    struct stat info {};
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65533u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
  }
}

// Replacing gives the name a new file: another hard link keeps the old bytes.
TEST(Kept, OtherHardLinksKeepTheOldContent) {
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    ScratchFolder folder;
    testing::WriteBytes(folder / "out.bmp", Text("old"));
    fs::create_hard_link(folder / "out.bmp", folder / "other.bmp");
    ASSERT_EQ(WriteWith(writer, folder / "out.bmp", Text("new")).error, "");
    EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), Text("new"));
    EXPECT_EQ(testing::ReadBytes(folder / "other.bmp"), Text("old"));
  }
}

// ---------------------------------------------------------------------------
// The bytes: pieces are written one after another, whatever their sizes
// (across the writer's chunk size too).

class Pieced : public ::testing::TestWithParam<Writer> {};

TEST_P(Pieced, FileIsThePiecesInOrder) {
  const std::vector<std::vector<std::size_t>> layouts = {{}, {0}, {1}, {54, 0, 7}, {3, (std::size_t{8} << 20) + 5, 1}};
  for (const auto& sizes : layouts) {
    ScratchFolder folder;
    std::vector<Bytes> pieces;
    Bytes expected;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Bytes piece(sizes[i]);
      for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<std::uint8_t>(k * 7 + i);
      expected.insert(expected.end(), piece.begin(), piece.end());
      pieces.push_back(std::move(piece));
    }
    const std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
    testing::WriteBytes(folder / "out.bmp", Text("old"));
    ASSERT_EQ(GetParam().write(folder / "out.bmp", spans, nullptr).error, "");
    EXPECT_TRUE(testing::ReadBytes(folder / "out.bmp") == expected) << sizes.size() << " pieces";
    EXPECT_EQ(FolderState(folder.path()).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, Pieced, ::testing::ValuesIn(kWriters),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// A cancel seen before the rename: nothing is written, the message is the
// run's own, and no temporary is left.

class Cancelled : public ::testing::TestWithParam<std::tuple<bool, Writer>> {};

TEST_P(Cancelled, WritesNothing) {
  const auto& [replacing, writer] = GetParam();
  ScratchFolder folder;
  if (replacing) testing::WriteBytes(folder / "out.bmp", Text("old"));
  const auto before = FolderState(folder.path());
  const std::atomic<bool> cancel{true};
  // Large enough to be written in several chunks.
  const Bytes bytes((std::size_t{8} << 20) * 3, 0x5A);
  EXPECT_EQ(WriteWith(writer, folder / "out.bmp", bytes, &cancel).error, kCancelledMessage);
  EXPECT_EQ(FolderState(folder.path()), before);

  const std::atomic<bool> notCancelled{false};
  EXPECT_EQ(WriteWith(writer, folder / "out.bmp", Text("new"), &notCancelled).error, "");
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), Text("new"));
}

INSTANTIATE_TEST_SUITE_P(Table, Cancelled, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kWriters)),
                         [](const auto& paramInfo) {
                           return std::string(std::get<0>(paramInfo.param) ? "Replacing" : "Creating") +
                               std::get<1>(paramInfo.param).name;
                         });

// ---------------------------------------------------------------------------
// Past the file size limit, with SIGXFSZ ignored as the programs ignore it, the
// write fails like any other: the message names the file and the reason, the
// old file stays, no temporary is left. Run in a child process, whose limit
// and signals are its own.

class FileSizeLimit : public ::testing::TestWithParam<std::tuple<bool, Writer>> {};

TEST_P(FileSizeLimit, FailsTheWriteAndKeepsTheOldFile) {
  const auto& [replacing, writer] = GetParam();
  ScratchFolder folder;
  const std::string name = folder / "out.bmp";
  if (replacing) testing::WriteBytes(name, Text("old"));
  const auto before = FolderState(folder.path());
  const std::string error = InChild([&, &writer = writer] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{16384, 16384};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit");
    return WriteWith(writer, name, Bytes(65536, 1)).error;
  });
  EXPECT_EQ(error, Quoted(name) + ": writing failed: File too large");
  EXPECT_EQ(FolderState(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Table, FileSizeLimit, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kWriters)),
                         [](const auto& paramInfo) {
                           return std::string(std::get<0>(paramInfo.param) ? "Replacing" : "Creating") +
                               std::get<1>(paramInfo.param).name;
                         });

// ---------------------------------------------------------------------------
// A file the user could not open for writing is refused, as shell redirection
// refuses it, although the folder would let a rename replace it. Run as an
// ordinary user (uid 65534) in a child process; root writes it, as in the shell.

class UnwritableFile : public ::testing::TestWithParam<Writer> {};

TEST_P(UnwritableFile, IsRefusedForAUserAndReplacedForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become another user";
  ScratchFolder folder;
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  const std::string locked = folder / "locked.bmp", open = folder / "open.bmp";
  testing::WriteBytes(locked, Text("old"));
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  testing::WriteBytes(open, Text("old"));
  ASSERT_EQ(::chmod(open.c_str(), 0644), 0);
  ASSERT_EQ(::chown(open.c_str(), 65534, 65534), 0);
  const auto before = FolderState(folder.path());
  const Writer& writer = GetParam();
  const std::string errors = InChild([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return std::string("cannot become uid 65534");
    }
    return WriteWith(writer, locked, Text("new")).error + "|" + WriteWith(writer, open, Text("new")).error;
  });
  EXPECT_EQ(errors, Quoted(locked) + ": cannot be written: Permission denied|");
  auto expected = before;
  expected["open.bmp"] = "file 0644 new";
  EXPECT_EQ(FolderState(folder.path()), expected);
  struct stat info {};
  ASSERT_EQ(::stat(open.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);

  ASSERT_EQ(WriteWith(writer, locked, Text("new")).error, "");
  EXPECT_EQ(testing::Describe(locked), "file 0444 new");
}

INSTANTIATE_TEST_SUITE_P(Writers, UnwritableFile, ::testing::ValuesIn(kWriters),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// Temporaries of the same target left by other writers: removed only when
// provably stale, that is unlocked and more than an hour old; a writer's pid
// proves nothing (it may run in another PID namespace or on another host).

struct Leftover {
  const char* name;
  std::string entry;  // its name; "<dead>" stands for the pid of a process that has ended
  enum Kind { kFile, kFifo, kLink } kind = kFile;
  int hoursOld = 2;
  bool locked = false;
  bool removed = false;
};
void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

class Leftovers : public ::testing::TestWithParam<std::tuple<Leftover, Writer>> {};

pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_P(Leftovers, AreRemovedOnlyWhenUnlockedAndAnHourOld) {
  const auto& [c, writer] = GetParam();
  ScratchFolder folder;
  std::string entry = c.entry;
  if (const std::size_t at = entry.find("<dead>"); at != std::string::npos) {
    entry.replace(at, 6, std::to_string(EndedProcess()));
  }
  if (const std::size_t at = entry.find("<self>"); at != std::string::npos) {
    entry.replace(at, 6, std::to_string(::getpid()));
  }
  const std::string path = folder / entry;
  switch (c.kind) {
    case Leftover::kFile:
      testing::WriteBytes(path, Text("half"));
      break;
    case Leftover::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Leftover::kLink:
      testing::WriteBytes(folder / "elsewhere", Text("keep"));
      MakeOlder(folder / "elsewhere", c.hoursOld);
      MakeLink(path, "elsewhere");
      break;
  }
  MakeOlder(path, c.hoursOld);
  // A writer's lock, held through a descriptor of its own: flock locks of two
  // descriptors conflict even within one process.
  const int holder = c.locked ? ::open(path.c_str(), O_RDONLY) : -1;
  if (c.locked) {
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  }

  ASSERT_EQ(WriteWith(writer, folder / "out.bmp", Text("new")).error, "");
  EXPECT_EQ(testing::Describe(path) == "missing", c.removed) << testing::Describe(path);
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), Text("new"));
  if (c.kind == Leftover::kLink) {
    EXPECT_EQ(testing::ReadBytes(folder / "elsewhere"), Text("keep"));
  }
  if (holder >= 0) ::close(holder);
}

std::vector<Leftover> LeftoverCases() {
  return {
      {"StaleOfAnEndedProcess", "out.bmp.tmp-<dead>-0", Leftover::kFile, 2, false, true},
      {"StaleWhoseProcessIdRunsHere", "out.bmp.tmp-<self>-7", Leftover::kFile, 2, false, true},
      {"FreshOfAnEndedProcess", "out.bmp.tmp-<dead>-0", Leftover::kFile, 0, false, false},
      {"LockedByAWriterElsewhere", "out.bmp.tmp-<dead>-3", Leftover::kFile, 2, true, false},
      {"LockedAndFresh", "out.bmp.tmp-<dead>-3", Leftover::kFile, 0, true, false},
      {"OfAnotherTarget", "other.bmp.tmp-<dead>-0", Leftover::kFile, 2, false, false},
      {"NotOurPattern", "out.bmp.tmp-x", Leftover::kFile, 2, false, false},
      {"NoCounter", "out.bmp.tmp-<dead>-", Leftover::kFile, 2, false, false},
      {"AFifo", "out.bmp.tmp-<dead>-0", Leftover::kFifo, 2, false, false},
      {"ALink", "out.bmp.tmp-<dead>-0", Leftover::kLink, 2, false, false},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, Leftovers,
                         ::testing::Combine(::testing::ValuesIn(LeftoverCases()), ::testing::ValuesIn(kWriters)),
                         [](const auto& paramInfo) {
                           return std::string(std::get<0>(paramInfo.param).name) + std::get<1>(paramInfo.param).name;
                         });

// ---------------------------------------------------------------------------
// A target of any name its folder holds is written, though the temporary's
// name beside it adds to the target's.

class LongName : public ::testing::TestWithParam<std::tuple<std::size_t, Writer>> {};

TEST_P(LongName, IsWrittenAndLeavesNothingBeside) {
  const auto& [length, writer] = GetParam();
  ScratchFolder folder;
  const std::string name = folder / std::string(length, 'n');
  for (const char* content : {"first", "second"}) {  // created, then replaced
    ASSERT_EQ(WriteWith(writer, name, Text(content)).error, "");
    EXPECT_EQ(testing::ReadBytes(name), Text(content));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, LongName, ::testing::Combine(::testing::Values(1, 229, 230, 240, 250, 255), ::testing::ValuesIn(kWriters)),
    [](const auto& paramInfo) {
      return "Length" + std::to_string(std::get<0>(paramInfo.param)) + std::get<1>(paramInfo.param).name;
    });

}  // namespace
}  // namespace tessarine
