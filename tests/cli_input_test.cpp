// tessarine-cli on what it reads that is not a plain BMP file of a sensible
// size: FIFOs, devices and sockets named as the input, the template or the mode
// file, and pictures whose header asks for more than an input may have. Every
// run has a time limit, so a file that makes the tool wait for ever fails its
// case instead of stalling the suite.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARINE_TEST_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSARINE_TEST_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace tessarine {
namespace {

using testing::BuildBmp;
using testing::OneBitDescription;
using testing::ScratchFolder;
using testing::ShellQuote;
using Bytes = std::vector<std::uint8_t>;

// Far beyond what any of these runs needs, even on a loaded machine; a tool
// that waits for a writer never gets there.
constexpr int kSecondsAllowed = 20;
constexpr int kTimedOut = 124;  // timeout(1)'s status when it had to stop the tool

// RunCli under timeout(1); `setUp` is shell text run first (limits, exports).
testing::CliResult RunCliWithin(const ScratchFolder& folder, const std::vector<std::string>& args,
                                const std::string& setUp = "") {
  return testing::RunCliWith({setUp, "timeout -k 5 " + std::to_string(kSecondsAllowed), false}, folder, args);
}

std::set<std::string> Listing(const ScratchFolder& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.insert(e.path().filename());
  return names;
}

void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); }

// A Unix socket named `name` in `folder`, closed when the test ends. It is
// bound from inside the folder: a socket's path may not be longer than 107
// bytes, and the scratch folders' paths can be.
class SocketFile {
 public:
  SocketFile(const ScratchFolder& folder, const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const int bound = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    std::filesystem::current_path(previous);
    EXPECT_EQ(bound, 0) << std::strerror(error);
  }
  ~SocketFile() { ::close(fd_); }
  SocketFile(const SocketFile&) = delete;
  SocketFile& operator=(const SocketFile&) = delete;

 private:
  int fd_ = -1;
};

// A small grid, so that a run that goes ahead ends at once.
const std::vector<std::string> kSmallGrid = {"--xmin", "0",      "--xmax", "1",       "--ymin",
                                             "0",      "--ymax", "1",      "--delta", "0.05"};

// ---------------------------------------------------------------------------
// Files that are not regular files, named as the input or the template.

struct NotAFileCase {
  std::string name;
  std::vector<std::string> args;  // with "--input in.bmp" unless given here
  std::string message;  // the whole line after "tessarine-cli: "
};
void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

class CliNotARegularFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(CliNotARegularFile, IsRefusedAtOnceAndNothingIsWritten) {
  const NotAFileCase& c = GetParam();
  ScratchFolder folder;
  testing::WriteBytes(folder / "in.bmp", BuildBmp(OneBitDescription(8, 4, 0)));
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(32, 32, 1)));
  const Bytes previous = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};
  testing::WriteBytes(folder / "out.bmp", previous);
  MakeFifo(folder / "fifo");
  SocketFile socket(folder, "socket");
  const std::set<std::string> before = Listing(folder);

  std::vector<std::string> args = c.args;
  if (std::find(args.begin(), args.end(), "--input") == args.end()) args.insert(args.end(), {"--input", "in.bmp"});
  args.insert(args.end(), {"--output", "out.bmp", "--model", "rectangle", "--quiet"});
  args.insert(args.end(), kSmallGrid.begin(), kSmallGrid.end());
  const testing::CliResult run = RunCliWithin(folder, args);
  ASSERT_NE(run.status, kTimedOut) << "still waiting after " << kSecondsAllowed << " s";
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "tessarine-cli: " + c.message + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), previous);
  EXPECT_EQ(Listing(folder), before) << "a file was created or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliNotARegularFile,
    ::testing::Values(
        NotAFileCase{"InputIsAFifo", {"--input", "fifo"}, "input \"fifo\": is a FIFO, not a regular file"},
        NotAFileCase{"TemplateIsAFifo", {"--template", "fifo"}, "template \"fifo\": is a FIFO, not a regular file"},
        NotAFileCase{"InputIsACharacterDevice",
                     {"--input", "/dev/zero"},
                     "input \"/dev/zero\": is a character device, not a regular file"},
        NotAFileCase{"TemplateIsACharacterDevice",
                     {"--template", "/dev/zero"},
                     "template \"/dev/zero\": is a character device, not a regular file"},
        NotAFileCase{"InputIsASocket", {"--input", "socket"}, "input \"socket\": is a socket, not a regular file"},
        NotAFileCase{"InputIsADirectory", {"--input", "."}, "input \".\": is a directory, not a BMP or PNG file"}),
    [](const auto& paramInfo) { return paramInfo.param.name; });

// ---------------------------------------------------------------------------
// The mode file: anything but a regular file means no mode file, i.e. the
// rectangle model, and is never waited on.

struct ModeFileCase {
  const char* name;
  void (*make)(const std::string& path);
  const char* model;  // in the JSON summary
};
void PrintTo(const ModeFileCase& c, std::ostream* os) { *os << c.name; }

class CliModeFile : public ::testing::TestWithParam<ModeFileCase> {};

TEST_P(CliModeFile, ChoosesTheModelWithoutWaiting) {
  const ModeFileCase& c = GetParam();
  ScratchFolder folder;
  testing::WriteBytes(folder / "in.bmp", BuildBmp(OneBitDescription(8, 4, 0)));
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(32, 32, 1)));
  std::vector<std::string> args = {"--input", "in.bmp", "--json"};
  args.insert(args.end(), kSmallGrid.begin(), kSmallGrid.end());

  // What the model makes when it is named.
  std::vector<std::string> named = args;
  named.insert(named.end(), {"--output", "named.bmp", "--model", c.model});
  const testing::CliResult reference = RunCliWithin(folder, named);
  ASSERT_EQ(reference.status, 0) << reference.err;

  c.make(folder / "init.dat");
  args.insert(args.end(), {"--output", "out.bmp"});
  const testing::CliResult run = RunCliWithin(folder, args);
  ASSERT_NE(run.status, kTimedOut) << "still waiting after " << kSecondsAllowed << " s";
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(std::string("\"model\":\"") + c.model + "\""), std::string::npos) << run.out;
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), testing::ReadBytes(folder / "named.bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliModeFile,
    ::testing::Values(ModeFileCase{"Fifo", [](const std::string& path) { MakeFifo(path); }, "rectangle"},
                      ModeFileCase{"LinkToAFifo",
                                   [](const std::string& path) {
                                     MakeFifo(path + ".fifo");
                                     std::filesystem::create_symlink(path + ".fifo", path);
                                   },
                                   "rectangle"},
                      ModeFileCase{"CharacterDevice",
                                   [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
                                   "rectangle"},
                      ModeFileCase{"Directory",
                                   [](const std::string& path) { std::filesystem::create_directory(path); },
                                   "rectangle"},
                      // A regular file is read: its '1' means the point-source model.
                      ModeFileCase{"RegularFileHoldingOne",
                                   [](const std::string& path) { testing::WriteBytes(path, {'1'}); }, "pixels"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// ---------------------------------------------------------------------------
// Inputs whose header asks for more than an input picture may have are refused
// from the header, before their rows are read.

// The 54 header bytes of a 24-bit BMP of the given size.
Bytes Header24(std::int32_t width, std::int32_t height) {
  Bytes bytes = BuildBmp({.width = 1, .height = 1, .bitsPerPixel = 24, .palette = {}, .pixels = {0}});
  bytes.resize(54);
  testing::Put32(bytes, 18, static_cast<std::uint32_t>(width));
  testing::Put32(bytes, 22, static_cast<std::uint32_t>(height));
  return bytes;
}

struct OversizeCase {
  std::string name;
  std::int32_t width, height;
  bool rowsPresent;  // the file is as long as its header says (sparse), else the header alone
  std::string message;
};
void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.name; }

class CliOversizeInput : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(CliOversizeInput, IsRefusedFromItsHeader) {
  const OversizeCase& c = GetParam();
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(32, 32, 1)));
  testing::WriteBytes(folder / "huge.bmp", Header24(c.width, c.height));
  if (c.rowsPresent) {
    const std::uint64_t stride = (static_cast<std::uint64_t>(c.width) * 3 + 3) / 4 * 4;
    std::filesystem::resize_file(folder / "huge.bmp", 54 + stride * static_cast<std::uint64_t>(c.height));
  }
  // Room for the tool, not for 768 MB of rows: a reader that takes them in
  // before refusing the picture fails to allocate them.
#ifdef TESSARINE_TEST_SANITIZED_ALLOCATOR
  const std::string setup =
      "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_allocation_size_mb=256\" "
      "TSAN_OPTIONS=\"${TSAN_OPTIONS:+$TSAN_OPTIONS:}max_allocation_size_mb=256\"";
#else
  const std::string setup = "ulimit -v 262144";
#endif
  std::vector<std::string> args = {"--input", "huge.bmp", "--output", "out.bmp", "--quiet"};
  args.insert(args.end(), kSmallGrid.begin(), kSmallGrid.end());
  const testing::CliResult run = RunCliWithin(folder, args, setup);
  ASSERT_NE(run.status, kTimedOut) << "still reading after " << kSecondsAllowed << " s";
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "tessarine-cli: input \"huge.bmp\": " + c.message + "\n");
  EXPECT_FALSE(std::filesystem::exists(folder / "out.bmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliOversizeInput,
    ::testing::Values(OversizeCase{"HeaderOnly16384Square", 16384, 16384, false,
                                   "16384 x 16384 pixels is larger than the 1000 x 1000 an input picture may have"},
                      OversizeCase{"Sparse16384Square", 16384, 16384, true,
                                   "16384 x 16384 pixels is larger than the 1000 x 1000 an input picture may have"},
                      OversizeCase{"HeaderOnlyOneColumnTooWide", 1001, 1000, false,
                                   "1001 x 1000 pixels is larger than the 1000 x 1000 an input picture may have"},
                      OversizeCase{"HeaderOnlyOneRowTooTall", 1000, 1001, false,
                                   "1000 x 1001 pixels is larger than the 1000 x 1000 an input picture may have"},
                      OversizeCase{"HeaderOnlyTopDown", 2000, -2000, false,
                                   "2000 x 2000 pixels is larger than the 1000 x 1000 an input picture may have"},
                      // Beyond what the reader takes from any file: that refusal comes first.
                      OversizeCase{"HeaderOnly20000Square", 20000, 20000, false,
                                   "20000 x 20000 pixels is more than the 268435456 this program reads"}),
    [](const auto& paramInfo) { return paramInfo.param.name; });

TEST(CliOversizeInput, TheLargestInputIsRead) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(32, 32, 1)));
  testing::WriteBytes(folder / "in.bmp", BuildBmp(OneBitDescription(1000, 1000, 1)));
  std::vector<std::string> args = {"--input", "in.bmp", "--output", "out.bmp", "--quiet", "--model", "rectangle"};
  args.insert(args.end(), kSmallGrid.begin(), kSmallGrid.end());
  const testing::CliResult run = RunCliWithin(folder, args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(std::filesystem::exists(folder / "out.bmp"));
}

}  // namespace
}  // namespace tessarine
