// tessarine-cli and the files a user keeps: no output of a command replaces a
// file the command reads (under any name); a replaced file keeps its access
// control list and extended attributes; an output of any name the folder
// holds can be written; whole-number options read plain decimals only; JSON
// stays valid whatever bytes a name holds; and what cannot be written (the
// set-up past `ulimit -f`, standard output that is full or closed, memory that
// runs out before the run) is said, with a failing status, instead of being
// lost or ending the program with a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "synthesis/quoted.h"
#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"
#include "tests/folder_state.h"

extern char** environ;

namespace tessarine {
namespace {

using testing::BuildBmp;
using testing::FolderState;
using testing::OneBitDescription;
using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// A 4 x 3 input (12 object points), a 16 x 16 template and a set-up file that
// names them, and a hologram to reconstruct.
void WriteScene(const ScratchFolder& folder) {
  testing::WriteBytes(folder / "in.bmp", BuildBmp(OneBitDescription(4, 3, 0)));
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(16, 16, 1)));
  testing::WriteBytes(folder / "t.bmp", BuildBmp(OneBitDescription(16, 16, 1)));
  testing::WriteBytes(folder / "h.bmp", BuildBmp(OneBitDescription(16, 16, 1)));
  const std::string setup = "input = \"in.bmp\"\nmodel = \"pixels\"\n";
  testing::WriteBytes(folder / "scene.toml", Bytes(setup.begin(), setup.end()));
  testing::WriteBytes(folder / "init.dat", Bytes{'1'});
}

// ---------------------------------------------------------------------------
// Every file a command reads is refused as any of its outputs, by the file it
// is and not only by its name: status 2 and the folder exactly as it was.

struct ReadFileCase {
  const char* name;
  std::function<void(const ScratchFolder&)> prepare;  // links and the like, after the scene
  std::vector<std::string> args;
  std::string message;
};

void PrintTo(const ReadFileCase& c, std::ostream* os) { *os << c.name; }

class CliReadFileAsOutput : public ::testing::TestWithParam<ReadFileCase> {};

TEST_P(CliReadFileAsOutput, IsRefusedAndNothingChanges) {
  const ReadFileCase& c = GetParam();
  ScratchFolder folder;
  WriteScene(folder);
  if (c.prepare) c.prepare(folder);
  const auto before = FolderState(folder.path());
  const testing::CliResult run = testing::RunCli(folder, c.args);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(FolderState(folder.path()), before);
}

void Link(const ScratchFolder& folder, const std::string& name, const std::string& to) {
  fs::create_symlink(to, folder / name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliReadFileAsOutput,
    ::testing::Values(
        ReadFileCase{"HologramOverItsSetUp",
                     nullptr,
                     {"--setup", "scene.toml", "--output", "scene.toml", "--quiet"},
                     "the hologram \"scene.toml\" would replace the set-up file \"scene.toml\"; name another file"},
        ReadFileCase{"HologramOverItsSetUpByAnotherPath",
                     nullptr,
                     {"--setup", "scene.toml", "--output", "./scene.toml", "--quiet"},
                     "would replace the set-up file \"scene.toml\""},
        ReadFileCase{"HologramOverItsSetUpThroughALink",
                     [](const ScratchFolder& f) { Link(f, "l.toml", "scene.toml"); },
                     {"--setup", "l.toml", "--output", "scene.toml", "--quiet"},
                     "would replace the set-up file"},
        ReadFileCase{"HologramOverItsSetUpThroughAHardLink",
                     [](const ScratchFolder& f) { fs::create_hard_link(f / "scene.toml", f / "hard.toml"); },
                     {"--setup", "scene.toml", "--output", "hard.toml", "--quiet"},
                     "the hologram \"hard.toml\" would replace the set-up file \"scene.toml\""},
        ReadFileCase{"HologramOverTheModeFile",
                     nullptr,
                     {"--input", "in.bmp", "--output", "init.dat", "--quiet"},
                     "the hologram \"init.dat\" would replace the mode file \"init.dat\""},
        ReadFileCase{"ReconstructionOfARunOverItsSetUp",
                     nullptr,
                     {"--setup", "scene.toml", "--output", "o.bmp", "--reconstruct", "scene.toml", "--quiet"},
                     "--reconstruct: the reconstruction \"scene.toml\" would replace the set-up file \"scene.toml\""},
        ReadFileCase{"ReconstructionOfARunOverItsTemplate",
                     nullptr,
                     {"--setup", "scene.toml", "--output", "o.bmp", "--template", "t.bmp", "--reconstruct", "t.bmp"},
                     "would replace the template \"t.bmp\""},
        ReadFileCase{"ReconstructionOverTheSetUp",
                     nullptr,
                     {"reconstruct", "--setup", "scene.toml", "--hologram", "h.bmp", "--output", "scene.toml"},
                     "the reconstruction \"scene.toml\" would replace the set-up file \"scene.toml\""},
        ReadFileCase{"ReconstructionOverTheModeFile",
                     nullptr,
                     {"reconstruct", "--hologram", "h.bmp", "--input", "in.bmp", "--output", "init.dat"},
                     "would replace the mode file \"init.dat\""},
        ReadFileCase{"SavedSetUpOverTheInput",
                     nullptr,
                     {"--input", "in.bmp", "--size", "8x8", "--save-setup", "in.bmp"},
                     "--save-setup: the saved set-up \"in.bmp\" would replace the input picture \"in.bmp\""},
        ReadFileCase{"SavedSetUpOverTheTemplate",
                     nullptr,
                     {"--input", "in.bmp", "--template", "t.bmp", "--save-setup", "t.bmp"},
                     "would replace the template \"t.bmp\""},
        ReadFileCase{"SavedSetUpOverTheDefaultTemplate",
                     nullptr,
                     {"--input", "in.bmp", "--model", "pixels", "--save-setup", "none.bmp"},
                     "would replace the template \"none.bmp\""},
        ReadFileCase{"SavedSetUpOverTheSetUpItReads",
                     nullptr,
                     {"--setup", "scene.toml", "--focus", "3000", "--save-setup", "scene.toml"},
                     "would replace the set-up file \"scene.toml\""},
        ReadFileCase{"SavedSetUpOverTheModeFile",
                     nullptr,
                     {"--input", "in.bmp", "--size", "8x8", "--save-setup", "init.dat"},
                     "would replace the mode file \"init.dat\""}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The one exception: a run's hologram may take its template's place, and the
// mode file is no input once --model decides.
TEST(CliReadFileAsOutput, TheHologramMayReplaceItsTemplateAndAnUnreadModeFile) {
  ScratchFolder folder;
  WriteScene(folder);
  const Bytes template_ = testing::ReadBytes(folder / "none.bmp");
  testing::CliResult run =
      testing::RunCli(folder, {"--input", "in.bmp", "--model", "pixels", "--output", "none.bmp", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(testing::ReadBytes(folder / "none.bmp"), template_);
  run = testing::RunCli(folder, {"--input", "in.bmp", "--model", "pixels", "--output", "init.dat", "--quiet"});
  EXPECT_EQ(run.status, 0) << run.err;
}

// ---------------------------------------------------------------------------
// A replaced file keeps its access control list and extended attributes.

// A POSIX access ACL as Linux stores it: the owner rw-, the user `uid` rw-,
// the owning group r--, the mask rw-, others r--.
Bytes AclGranting(std::uint32_t uid) {
  Bytes acl;
  const auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  put(2, 4);  // the version
  const std::uint32_t entries[][3] = {
      {0x01, 6, kNoId}, {0x02, 6, uid}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

std::vector<std::string> AttributesOf(const std::string& path) {
  std::vector<char> names(4096);
  const ssize_t n = ::listxattr(path.c_str(), names.data(), names.size());
  std::vector<std::string> out;
  for (ssize_t at = 0; at < n;) {
    out.emplace_back(names.data() + at);
    at += static_cast<ssize_t>(out.back().size()) + 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

Bytes AttributeOf(const std::string& path, const char* name) {
  std::vector<std::uint8_t> value(4096);
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return value;
}

TEST(CliReplacedOutput, KeepsItsAccessControlListAndExtendedAttributes) {
  ScratchFolder folder;
  WriteScene(folder);
  const std::vector<std::string> args = {"--input", "in.bmp", "--model", "pixels", "--output", "out.png", "--quiet"};
  ASSERT_EQ(testing::RunCli(folder, args).status, 0);
  const std::string out = folder / "out.png";
  const Bytes acl = AclGranting(65534);
  const std::string note = "kept by the user";
  if (::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      ::setxattr(out.c_str(), "user.note", note.data(), note.size(), 0) != 0) {
    GTEST_SKIP() << "this file system holds no ACL or user attributes: " << std::strerror(errno);
  }
  struct stat before {};
  ASSERT_EQ(::stat(out.c_str(), &before), 0);
  for (int run = 0; run < 2; ++run) {  // the second replaces a file the first replaced
    const testing::CliResult again = testing::RunCli(folder, args);
    ASSERT_EQ(again.status, 0) << again.err;
    struct stat after {};
    ASSERT_EQ(::stat(out.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    before = after;
    EXPECT_EQ(AttributesOf(out), (std::vector<std::string>{"system.posix_acl_access", "user.note"}));
    EXPECT_EQ(AttributeOf(out, "system.posix_acl_access"), acl);
    const Bytes kept = AttributeOf(out, "user.note");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), note);
  }
}

// A folder's default ACL would give a new file more than the old one had: a
// replaced file without an ACL gets none.
TEST(CliReplacedOutput, TakesNoAccessControlListTheOldFileLacked) {
  ScratchFolder folder;
  WriteScene(folder);
  fs::create_directory(folder / "shared");
  testing::WriteBytes(folder / "shared/out.bmp", Bytes{'o', 'l', 'd'});
  ASSERT_EQ(::chmod((folder / "shared/out.bmp").c_str(), 0640), 0);
  const Bytes acl = AclGranting(65534);
  if (::setxattr((folder / "shared").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this file system holds no default ACL: " << std::strerror(errno);
  }
  const testing::CliResult run =
      testing::RunCli(folder, {"--input", "in.bmp", "--model", "pixels", "--output", "shared/out.bmp", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(AttributesOf(folder / "shared/out.bmp"), std::vector<std::string>{});
  struct stat info {};
  ASSERT_EQ(::stat((folder / "shared/out.bmp").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// ---------------------------------------------------------------------------
// An output of any name its folder holds is written: the temporary beside it
// never needs a longer one. A longer name is refused before the run.

class CliLongOutputName : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CliLongOutputName, IsWrittenWhateverItsLength) {
  ScratchFolder folder;
  WriteScene(folder);
  const std::string leaf = std::string(GetParam() - 4, 'h') + ".bmp";
  for (bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "creating");
    const testing::CliResult run =
        testing::RunCli(folder, {"--input", "in.bmp", "--model", "pixels", "--output", leaf, "--quiet"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(folder.path() / leaf));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
              7);  // nothing left beside
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CliLongOutputName, ::testing::Values(200, 229, 230, 244, 248, 251, 254, 255));

TEST(CliLongOutputName, LongerThanTheFolderHoldsIsRefusedBeforeTheRun) {
  ScratchFolder folder;
  WriteScene(folder);
  const auto before = FolderState(folder.path());
  const testing::CliResult run = testing::RunCli(
      folder, {"--input", "in.bmp", "--model", "pixels", "--output", std::string(252, 'h') + ".bmp", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot be written: File name too long"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");  // no summary: nothing ran
  EXPECT_EQ(FolderState(folder.path()), before);
}

// ---------------------------------------------------------------------------
// Whole-number options take plain decimal digits, and nothing else.

struct WholeNumberCase {
  const char* name;
  std::vector<std::string> args;  // after the run's own
  int status;
  std::string expected;  // in stdout (the JSON summary) or, refused, in stderr
};

void PrintTo(const WholeNumberCase& c, std::ostream* os) { *os << c.name; }

class CliWholeNumber : public ::testing::TestWithParam<WholeNumberCase> {};

TEST_P(CliWholeNumber, ReadsDecimalDigitsOnly) {
  const WholeNumberCase& c = GetParam();
  ScratchFolder folder;
  WriteScene(folder);
  std::vector<std::string> args = {"--input", "in.bmp", "--model", "pixels", "--output", "o.bmp", "--json"};
  if (c.args.front() == "reconstruct") args = {"--json"};
  args.insert(c.args.front() == "reconstruct" ? args.begin() : args.end(), c.args.begin(), c.args.end());
  const auto before = FolderState(folder.path());
  const testing::CliResult run = testing::RunCli(folder, args);
  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.status == 0) {
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
  } else {
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_EQ(FolderState(folder.path()), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliWholeNumber,
    ::testing::Values(
        WholeNumberCase{"SizeWithALeadingZeroIsDecimal",
                        {"--reconstruct", "r.png", "--transform-size", "0128"},
                        0,
                        "\"size\":128,"},
        // A grid with work for ten threads (010 would be 8 in octal).
        WholeNumberCase{"ThreadsWithALeadingZeroAreDecimal",
                        {"--threads", "010", "--size", "grid", "--xmin", "0", "--xmax", "40", "--ymin", "0", "--ymax",
                         "40", "--delta", "0.1"},
                        0,
                        "\"threads\":10,"},
        WholeNumberCase{"SizeInHex",
                        {"--reconstruct", "r.png", "--transform-size", "0x80"},
                        2,
                        "--transform-size: \"0x80\" is not a whole number in decimal digits (0-9 only)"},
        WholeNumberCase{"SizeWithASign",
                        {"--reconstruct", "r.png", "--transform-size", "+128"},
                        2,
                        "--transform-size: \"+128\" is not a whole number"},
        WholeNumberCase{"SizeWithAnExponent",
                        {"--reconstruct", "r.png", "--transform-size", "1e3"},
                        2,
                        "\"1e3\" is not a whole number"},
        WholeNumberCase{"SizeWithABlank",
                        {"--reconstruct", "r.png", "--transform-size", " 128"},
                        2,
                        "\" 128\" is not a whole number"},
        WholeNumberCase{"SizeEmpty",
                        {"--reconstruct", "r.png", "--transform-size", ""},
                        2,
                        "--transform-size: no number was given"},
        WholeNumberCase{"SizeZero",
                        {"--reconstruct", "r.png", "--transform-size", "0"},
                        2,
                        "--transform-size: \"0\" is outside 1 to"},
        WholeNumberCase{"SizeBeyond32Bits",
                        {"--reconstruct", "r.png", "--transform-size", "99999999999999999999"},
                        2,
                        "--transform-size: \"99999999999999999999\" is too large"},
        WholeNumberCase{
            "ThreadsInOctalSpelling", {"--threads", "0x10"}, 2, "--threads: \"0x10\" is not a whole number"},
        WholeNumberCase{"ThreadsEmpty", {"--threads", ""}, 2, "--threads: no number was given"},
        WholeNumberCase{"ThreadsNegative", {"--threads", "-2"}, 2, "--threads"},
        WholeNumberCase{"ThreadsAboveTheMost", {"--threads", "4097"}, 2, "--threads: \"4097\" is outside 1 to 4096"},
        WholeNumberCase{"TheCommandsThreads",
                        {"reconstruct", "--hologram", "h.bmp", "--output", "r.png", "--threads", "0b11"},
                        2,
                        "--threads: \"0b11\" is not a whole number"},
        WholeNumberCase{"TheCommandsSize",
                        {"reconstruct", "--hologram", "h.bmp", "--output", "r.png", "--transform-size", "040"},
                        0,
                        "\"size\":40,"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// JSON is valid UTF-8 whatever bytes a name holds: a name that is not UTF-8 is
// written as the messages show it.

TEST(CliJson, NamesThatAreNotUtf8StayValidJson) {
  ScratchFolder folder;
  WriteScene(folder);
  const std::string hologram = "h\xff\x1b.bmp", image = "r\xfe.png";
  testing::CliResult run = testing::RunCli(
      folder, {"--input", "in.bmp", "--model", "pixels", "--output", hologram, "--reconstruct", image, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsWellFormedUtf8(run.out)) << run.out;
  EXPECT_NE(run.out.find("\"file\":\"r\\\\xfe.png\",\"hologram\":\"h\\\\xff\\\\x1b.bmp\""), std::string::npos)
      << run.out;
  run = testing::RunCli(folder, {"reconstruct", "--hologram", hologram, "--output", "r2.png", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(IsWellFormedUtf8(run.out)) << run.out;
  EXPECT_NE(run.out.find("\"hologram\":\"h\\\\xff\\\\x1b.bmp\""), std::string::npos) << run.out;
  // A name that is UTF-8 is written as it is, its control characters escaped by JSON.
  run = testing::RunCli(folder, {"reconstruct", "--hologram", hologram, "--output", "\xc3\xa9\t.png", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"file\":\"\xc3\xa9\\u0009.png\""), std::string::npos) << run.out;
}

// ---------------------------------------------------------------------------
// --save-setup: a name no set-up file can hold is refused by its key, citing
// no line of a file that was never written; past `ulimit -f` it fails as a
// run's save fails.

TEST(CliSaveSetup, RefusesANameThatIsNotUtf8ByItsKey) {
  ScratchFolder folder;
  WriteScene(folder);
  const auto before = FolderState(folder.path());
  const testing::CliResult run =
      testing::RunCli(folder, {"--input", "in\xff.bmp", "--size", "8x8", "--save-setup", "s.toml"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "tessarine-cli: --save-setup: \"s.toml\": key \"input\": \"in\\xff.bmp\" is not UTF-8 text, which "
            "a TOML file cannot hold; nothing was written\n");
  EXPECT_EQ(FolderState(folder.path()), before);
}

TEST(CliSaveSetup, FailsPastTheFileSizeLimitAndWritesNothing) {
  ScratchFolder folder;
  WriteScene(folder);
  for (const bool replacing : {false, true}) {
    SCOPED_TRACE(replacing ? "replacing" : "creating");
    if (replacing) testing::WriteBytes(folder / "s.toml", Bytes{'o', 'l', 'd'});
    const auto before = FolderState(folder.path());
    testing::CliLaunch launch;
    launch.setUp = "ulimit -f 2";  // 1 or 2 KiB, as the shell counts blocks; the messages fit
    // The input's name makes the set-up some 3 KB.
    const std::string input = std::string(3000, 'i') + ".bmp";
    const testing::CliResult run =
        testing::RunCliWith(launch, folder, {"--input", input, "--size", "8x8", "--save-setup", "s.toml"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "tessarine-cli: --save-setup: \"s.toml\": writing failed: File too large\n");
    EXPECT_EQ(FolderState(folder.path()), before);
  }
}

// ---------------------------------------------------------------------------
// Standard output that cannot take what is written is an error, whatever the
// command: status 1 and the reason. A closed pipe is told, not a SIGPIPE.

struct Spawned {
  int status = -1;  // the exit status, or -1 when a signal ended it
  int signal = 0;
  std::string err;
};

// Runs the tool in `folder` with its standard output on `stdoutFd` (which
// the child gets as descriptor 1), its standard error collected.
Spawned SpawnCli(const ScratchFolder& folder, const std::vector<std::string>& args, int stdoutFd) {
  const std::string errName = folder.path().string() + ".stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The tool runs in the folder: a shell's cd first, then exec.
  std::vector<std::string> words = {"/bin/sh", "-c", testing::CliCommand(folder, args)};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Spawned result;
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ) != 0) return result;
  posix_spawn_file_actions_destroy(&actions);
  int raw = 0;
  ::waitpid(pid, &raw, 0);
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
  result.err = testing::Slurp(errName);
  fs::remove(errName);
  return result;
}

struct StdoutCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;  // the end of the one line on stderr
  const char* written;  // a file the command writes all the same, or nullptr
};

void PrintTo(const StdoutCase& c, std::ostream* os) { *os << c.name; }

class CliStandardOutput : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(CliStandardOutput, FullIsAnError) {
  const StdoutCase& c = GetParam();
  ScratchFolder folder;
  WriteScene(folder);
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const Spawned run = SpawnCli(folder, c.args, full);
  ::close(full);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(c.message + "No space left on device\n"), std::string::npos) << run.err;
  if (c.written != nullptr) {
    EXPECT_TRUE(fs::exists(folder.path() / c.written));
  }
}

TEST_P(CliStandardOutput, AClosedPipeIsAnErrorNotASignal) {
  const StdoutCase& c = GetParam();
  ScratchFolder folder;
  WriteScene(folder);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);  // nobody reads: the first write meets a closed pipe
  const Spawned run = SpawnCli(folder, c.args, ends[1]);
  ::close(ends[1]);
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(c.message + "Broken pipe\n"), std::string::npos) << run.err;
  if (c.written != nullptr) {
    EXPECT_TRUE(fs::exists(folder.path() / c.written));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliStandardOutput,
    ::testing::Values(
        StdoutCase{"Help", {"--help"}, "tessarine-cli: standard output: ", nullptr},
        StdoutCase{"TheCommandsHelp", {"reconstruct", "--help"}, "tessarine-cli: standard output: ", nullptr},
        StdoutCase{"Version", {"--version"}, "tessarine-cli: standard output: ", nullptr},
        StdoutCase{"SaveSetup",
                   {"--input", "in.bmp", "--size", "8x8", "--save-setup", "s.toml"},
                   "tessarine-cli: the set-up \"s.toml\" was written, but the summary could not be: standard output: ",
                   "s.toml"},
        StdoutCase{"Run",
                   {"--input", "in.bmp", "--model", "pixels", "--output", "o.bmp"},
                   "tessarine-cli: the hologram \"o.bmp\" was written, but the summary could not be: standard output: ",
                   "o.bmp"},
        StdoutCase{"Reconstruction",
                   {"reconstruct", "--hologram", "h.bmp", "--output", "r.png"},
                   "tessarine-cli: the reconstruction \"r.png\" was written, but the summary could not be: standard "
                   "output: ",
                   "r.png"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// Memory that runs out before the run is refused like memory that runs out in
// it: status 1 and a message, never an abort. The limits run from below what
// the loader needs to more than the whole run takes.

TEST(CliMemory, RunningOutBeforeTheRunIsAFailureNotAnAbort) {
  if (TESSARINE_SANITIZED) GTEST_SKIP() << "the sanitizers' shadow memory needs more address space than these limits";
  ScratchFolder folder;
  WriteScene(folder);
  int refused = 0, ran = 0;
  for (int megabytes = 6; megabytes <= 40; ++megabytes) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const testing::CliResult run = testing::RunCliAfter(
        "ulimit -v " + std::to_string(megabytes * 1024), folder,
        {"--input", "in.bmp", "--model", "pixels", "--size", "8x8", "--output", "o.bmp", "--threads", "1", "--quiet"});
    if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos) continue;
    if (run.status == 0) {
      ++ran;
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("not enough memory"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(folder.path() / "o.bmp"));
    ++refused;
  }
  // Both sides of the line were seen: refusals, then runs.
  EXPECT_GT(refused, 0);
  EXPECT_GT(ran, 0);
}

}  // namespace
}  // namespace tessarine
