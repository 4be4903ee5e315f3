// tessarine-cli against bad input and faults during a run. Whatever goes wrong,
// the tool says what in one line, exits with the documented status, creates no
// file, and leaves an existing hologram byte for byte as it was.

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
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/bmp_fixture.h"
#include "tests/cli_runner.h"

namespace tessarine {
namespace {

using testing::BmpDescription;
using testing::BuildBmp;
using testing::OneBitDescription;
using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

// Works on its own copy, so the caller's bytes stay intact and calls can be nested. The value goes
// in little-endian, `width` bytes long: Patched(good, 28, 16, 2) stores 10 00 (hex) at offsets 28
// and 29 and leaves the compression field at 30 alone. There is no range check, so `at + width`
// must lie within the bytes.
Bytes Patched(Bytes bytes, std::size_t at, std::uint32_t value, int width = 4) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

// The fixtures every case may name, each broken in one way.
void WriteFixtures(const ScratchFolder& folder) {
  // 78 bytes: 54 of headers, 8 of palette (two entries) and four rows of 4 bytes, since 8 pixels
  // at 1 bit are padded to 32 bits. The cuts and offsets below count on this layout.
  const Bytes good = BuildBmp(OneBitDescription(8, 4, 1));
  testing::WriteBytes(folder / "in.bmp", good);
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(16, 16, 1)));
  std::filesystem::create_directory(folder / "dir.bmp");
  testing::WriteBytes(folder / "empty.bmp", {});
  // 30 bytes end inside the 54 bytes of headers, just before the compression field.
  testing::WriteBytes(folder / "header.bmp", Bytes(good.begin(), good.begin() + 30));
  // The headers and palette stay whole and 13 of the 16 pixel bytes remain, so only the check of
  // the row data can refuse this one.
  testing::WriteBytes(folder / "rows.bmp", Bytes(good.begin(), good.end() - 3));
  // Offset 30 is the compression field, where 1 means RLE8 in the BMP format.
  testing::WriteBytes(folder / "rle.bmp", Patched(good, 30, 1));
  // The depth at offset 28 is a 16-bit field. The default width of 4 would also overwrite the
  // first half of the compression field.
  testing::WriteBytes(folder / "16bit.bmp", Patched(good, 28, 16, 2));
  testing::WriteBytes(folder / "32bit.bmp", Patched(good, 28, 32, 2));
  testing::WriteBytes(folder / "width0.bmp", Patched(good, 18, 0));
  testing::WriteBytes(folder / "height0.bmp", Patched(good, 22, 0));
  // Both sides become 2147483647, the largest positive 32-bit signed value, so their product no
  // longer fits in 32 bits.
  testing::WriteBytes(folder / "absurd.bmp", Patched(Patched(good, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF));
  BmpDescription eight;
  eight.width = 2;
  eight.height = 2;
  eight.bitsPerPixel = 8;
  eight.palette.assign(4, testing::Rgb{255, 255, 255});
  eight.pixels = {0, 1, 2, 3};
  // Offset 46 is the count of palette entries. It now claims 300 although four are stored, and an
  // 8-bit index can reach only 256.
  testing::WriteBytes(folder / "palette.bmp", Patched(BuildBmp(eight), 46, 300));
  // One pixel wider than the 1000 x 1000 limit that the AboveTheMask case expects in the message.
  testing::WriteBytes(folder / "wide.bmp", BuildBmp(OneBitDescription(1001, 1, 1)));
  testing::WriteBytes(folder / "text.bmp", {'h', 'e', 'l', 'l', 'o'});
  // An ordinary file, so that "file/out.bmp" names a folder that is not one.
  testing::WriteBytes(folder / "file", {'x'});
  // The stream is a temporary that is destroyed at the end of the statement, which flushes and
  // closes the file before the tool is started.
  const auto text = [&folder](const char* name, const char* content) { std::ofstream(folder / name) << content; };
  text("negative-seed.toml", "random-phase = -1\n");
  text("float-seed.toml", "random-phase = 1.5\n");
  text("hex-seed.toml", "random-phase = 0x10\n");
  // This is 2 to the 64th, one more than an unsigned 64-bit seed can hold. It is quoted because a
  // bare TOML integer is limited to the signed 64-bit range.
  text("huge-seed.toml", "random-phase = \"18446744073709551616\"\n");
  text("grey.toml", "object = \"grey\"\n");
  text("bare-gray.toml", "object = 1\n");
  text("gray-threshold.toml", "object = \"gray\"\nthreshold = 9\n");
}

// One row of the table. `name` becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
struct BadInput {
  std::string name;
  std::vector<std::string> args;  // with "--input in.bmp" and "--output out.bmp" unless given here
  // In this table 1 means that the output place cannot take the file. Refused inputs, options and
  // set-up files give 2, and so does an output that is empty or is the input itself.
  int status;
  std::string message;  // part of the one line on stderr
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadInput. Without it a failing case would be shown as a dump of raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class CliBadInput : public ::testing::TestWithParam<BadInput> {};

// Runs once for each row, each time in its own scratch folder. The names in the folder are listed
// before and after the run, so a stray temporary fails the test as surely as a new output does.
TEST_P(CliBadInput, IsRefusedAndNothingIsWritten) {
  const BadInput& c = GetParam();
  ScratchFolder folder;
  WriteFixtures(folder);
  // Not a BMP at all, so a hologram saved over it could not compare equal.
  const Bytes previous = {'o', 'l', 'd', ' ', 'h', 'o', 'l', 'o'};
  testing::WriteBytes(folder / "out.bmp", previous);
  // A set, because directory_iterator gives the entries in no particular order.
  std::set<std::string> before;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) before.insert(e.path().filename());

  // Each option once: the case's own, else the good default.
  std::vector<std::string> args = c.args;
  // The defaults go after the case's own arguments. For "--template=" this puts "--input" right
  // behind the empty value, where a careless parser would swallow it. An empty value such as
  // {"--output", ""} still counts as given and gets no default.
  for (const char* option : {"--input", "--output"}) {
    if (std::find(args.begin(), args.end(), option) == args.end()) {
      args.insert(args.end(), {option, std::string(option) == "--input" ? "in.bmp" : "out.bmp"});
    }
  }
  const testing::CliResult run = testing::RunCli(folder, args);
  EXPECT_EQ(run.status, c.status) << run.err;
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(run.err.rfind("tessarine-cli: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // Exactly one newline means that the message is a single line and that the line is ended.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), previous);
  std::set<std::string> after;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) after.insert(e.path().filename());
  EXPECT_EQ(after, before) << "a file was created or removed";
}

// Builds the table while the tests are being registered, before any scratch folder exists. The
// file names in it are therefore relative and must match those that WriteFixtures creates.
std::vector<BadInput> BadInputs() {
  std::vector<BadInput> cases = {
      {"MissingInput", {"--input", "gone.bmp"}, 2, "\"gone.bmp\": cannot be opened: No such file or directory"},
      {"DirectoryAsInput", {"--input", "dir.bmp"}, 2, "\"dir.bmp\": is a directory"},
      {"EmptyFile", {"--input", "empty.bmp"}, 2, "\"empty.bmp\": the file is empty"},
      {"TruncatedHeader", {"--input", "header.bmp"}, 2, "too short for the BMP headers"},
      {"TruncatedRows", {"--input", "rows.bmp"}, 2, "truncated: 4 rows of 4 bytes need 16 bytes"},
      {"Compressed", {"--input", "rle.bmp"}, 2, "compressed pixel data (RLE8) is not supported"},
      {"SixteenBit", {"--input", "16bit.bmp"}, 2, "16 bits per pixel is not supported"},
      {"ThirtyTwoBit", {"--input", "32bit.bmp"}, 2, "32 bits per pixel is not supported"},
      {"WidthZero", {"--input", "width0.bmp"}, 2, "width 0 is not positive"},
      {"HeightZero", {"--input", "height0.bmp"}, 2, "height 0"},
      {"AbsurdDimensions", {"--input", "absurd.bmp"}, 2, "2147483647 x 2147483647 pixels is more than"},
      {"PaletteTooLarge", {"--input", "palette.bmp"}, 2, "8-bit palette holds 300 entries, at most 256"},
      {"AboveTheMask", {"--input", "wide.bmp"}, 2, "1001 x 1 pixels is larger than the 1000 x 1000"},
      {"NotABmp", {"--input", "text.bmp"}, 2, "\"text.bmp\": not a BMP file"},
      {"MissingTemplate", {"--template", "gone.bmp"}, 2, "template \"gone.bmp\": cannot be opened"},
      {"BrokenTemplate", {"--template", "rows.bmp"}, 2, "template \"rows.bmp\": truncated"},
      {"TemplateIsADirectory", {"--template", "dir.bmp"}, 2, "template \"dir.bmp\": is a directory"},
      {"OutputFolderMissing", {"--output", "no/out.bmp"}, 1, "folder \"no\" does not exist"},
      {"OutputFolderIsAFile", {"--output", "file/out.bmp"}, 1, "folder \"file\" is not a folder"},
      // Not writable even for root: the save itself fails after the run.
      {"UnwritableFolder", {"--output", "/sys/tessarine-test.bmp"}, 1, "\"/sys/tessarine-test.bmp\": cannot be"},
      {"OutputIsADirectory", {"--output", "dir.bmp"}, 1, "\"dir.bmp\": is a directory"},
      {"ZeroDelta", {"--delta", "0"}, 2, "delta = 0 cannot advance the grid"},
      {"NegativeDelta", {"--delta", "-0.5"}, 2, "delta = -0.5 cannot advance the grid"},
      {"DeltaTooSmall",
       {"--xmin", "2147483647", "--xmax", "2147483647.5", "--delta", "0.0000001"},
       2,
       "too small to advance x beyond 2147483647"},
      {"GridBeyondTwoToTheThirtyOneColumns",
       {"--xmin", "0", "--xmax", "2147483647", "--delta", "0.5"},
       2,
       "would have more than 2147483647 columns"},
      {"Infinity", {"--focus", "inf"}, 2, "--focus: \"inf\" is not a decimal number"},
      {"NaN", {"--beta", "nan"}, 2, "--beta: \"nan\" is not a decimal number"},
      {"HugeExponent", {"--xmax", "1e400"}, 2, "--xmax: \"1e400\" is not a decimal number"},
      {"WholePartBeyond32Bits", {"--ymax", "99999999999"}, 2, "--ymax: \"99999999999\" is too large"},
      {"NoOutput", {"--output", ""}, 2, "no output file is named"},
      {"NoInput", {"--input", ""}, 2, "no input picture is named"},
      {"NegativeThreads", {"--threads", "-2"}, 2, "--threads"},
      // Never cut behind the user's back: 20 characters would have read as 2.
      {"NumberLongerThanItsField",
       {"--focus", "00000000000000000025"},
       2,
       "--focus: \"00000000000000000025\" is longer than the 19 characters a number may have"},
      {"EmptyNumber", {"--beta", ""}, 2, "--beta: no number was given (write 0 for zero)"},
      // "--focus=" would otherwise take the next argument as its value.
      {"NothingAfterTheEquals", {"--focus=", "--input", "in.bmp"}, 2, "--focus: no value was given after the '='"},
      {"NothingAfterTheEqualsOfAName", {"--template="}, 2, "--template: no value was given after the '='"},
      {"OutputIsTheInput",
       {"--output", "in.bmp"},
       2,
       "the hologram \"in.bmp\" would replace the input picture \"in.bmp\"; name another file"},
      {"OutputIsTheInputByAnotherPath", {"--output", "./in.bmp"}, 2, "would replace the input picture"},
      {"NameLongerThanAnyPath", {"--output", std::string(5000, 'o')}, 1, "has 5000 characters, more than the"},
      // The object's kind and the random phase's seed, as options and as set-up keys.
      {"ObjectNotAKind", {"--object", "grey"}, 2, "--object: \"grey\" is not an object: give binary or gray"},
      {"GrayWithAThreshold",
       {"--object", "gray", "--threshold", "40"},
       2,
       "--threshold 40 does not go with --object gray: a grey object takes every pixel that is not white"},
      {"SeedNegative", {"--random-phase", "-1"}, 2, "--random-phase: \"-1\" is not a seed; give a whole number 0 to"},
      {"SeedAFraction", {"--random-phase", "1.5"}, 2, "--random-phase: \"1.5\" is not a seed"},
      {"SeedInHex", {"--random-phase", "0x10"}, 2, "--random-phase: \"0x10\" is not a seed"},
      {"SeedWithASpace", {"--random-phase", " 7"}, 2, "--random-phase: \" 7\" is not a seed"},
      {"SeedEmpty", {"--random-phase", ""}, 2, "--random-phase: no seed was given"},
      {"SeedBeyondSixtyFourBits",
       {"--random-phase", "18446744073709551616"},
       2,
       "--random-phase: \"18446744073709551616\" is too large; give a whole number 0 to 18446744073709551615"},
      {"SeedFarBeyond", {"--random-phase", std::string(40, '9')}, 2, "is too large"},
      {"SetupSeedNegative",
       {"--setup", "negative-seed.toml"},
       2,
       "\"negative-seed.toml\" line 1: key \"random-phase\": \"-1\" is not a seed"},
      {"SetupSeedAFloat",
       {"--setup", "float-seed.toml"},
       2,
       "key \"random-phase\": must be a seed, a whole number bare (7) or in quotes (\"7\"), not a floating-point"},
      {"SetupSeedInHex", {"--setup", "hex-seed.toml"}, 2, "key \"random-phase\": \"0x10\" is not a seed"},
      {"SetupSeedBeyond",
       {"--setup", "huge-seed.toml"},
       2,
       "key \"random-phase\": \"18446744073709551616\" is too large"},
      {"SetupObjectNotAKind",
       {"--setup", "grey.toml"},
       2,
       "\"grey.toml\" line 1: key \"object\": \"grey\" is not an object: write \"binary\" or \"gray\""},
      {"SetupObjectNotAString",
       {"--setup", "bare-gray.toml"},
       2,
       "key \"object\": must be \"binary\" or \"gray\", not an integer"},
      {"SetupGrayWithAThreshold",
       {"--setup", "gray-threshold.toml"},
       2,
       "--threshold 9 does not go with --object gray"},
  };
  // A bad number in each of the nine fields, named by its option.
  for (const std::string option :
       {"--focus", "--length-wave", "--beta", "--xmin", "--xmax", "--ymin", "--ymax", "--delta", "--size-pixels"}) {
    // substr(2) drops the leading dashes, and the remaining hyphens become underscores because
    // GoogleTest does not accept them in names: "--length-wave" gives "BadNumberInlength_wave".
    std::string name = "BadNumberIn" + option.substr(2);
    std::replace(name.begin(), name.end(), '-', '_');
    // A decimal comma: a parser that stopped at the first odd character would take "1,5" as 1.
    cases.push_back({name, {option, "1,5"}, 2, option + ": \"1,5\" is not a decimal number"});
  }
  return cases;
}

// The lambda names each test after its row instead of its index, so adding a row in the middle
// does not rename the later ones.
INSTANTIATE_TEST_SUITE_P(Table, CliBadInput, ::testing::ValuesIn(BadInputs()),
                         [](const auto& paramInfo) { return paramInfo.param.name; });

// A run whose summary cannot be written has not told its caller what it did.
TEST(CliOutput, ASummaryThatCannotBeWrittenIsAnError) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "in.bmp", BuildBmp(OneBitDescription(8, 4, 1)));
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(16, 16, 1)));
  // One pass asks for the JSON summary and the other for the ordinary one; both must report the
  // failed write in the same words.
  for (const char* mode : {"--json", "--model=pixels"}) {
    SCOPED_TRACE(mode);
    // Beside the scratch folder, not in it, so ScratchFolder does not remove it. The loop deletes
    // it, as the shared parent folder can go only once it is empty.
    const std::string err = folder.path().string() + ".stderr";
    // Every write to /dev/full fails with "No space left on device", while the hologram itself
    // goes to the ordinary disk.
    const std::string command = testing::CliCommand(folder, {"--input", "in.bmp", "--output", "out.bmp", mode}) +
        " >/dev/full 2>" + testing::ShellQuote(err) + " </dev/null";
    const int raw = std::system(command.c_str());
    // WEXITSTATUS has a meaning only for a process that ended by exiting.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string message = testing::Slurp(err);
    EXPECT_EQ(message,
              "tessarine-cli: the hologram \"out.bmp\" was written, but the summary could not be: standard output: "
              "No space left on device\n");
    // The status is 1 and yet the file is there: the hologram is saved before the summary is
    // written, as the message says.
    EXPECT_TRUE(std::filesystem::exists(folder / "out.bmp"));
    std::filesystem::remove(err);
  }
}

// The bar is drawn only on a terminal: `script` gives the tool one.
TEST(CliOutput, TheProgressBarEndsAtOneHundredPercentWithItsTime) {
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to give the tool a terminal";
  ScratchFolder folder;
  // Index 0 is black, so all 32 pixels are object points. With the grid below, 6.4 / 0.1 gives
  // about 64 samples a side.
  testing::WriteBytes(folder / "in.bmp", BuildBmp(OneBitDescription(8, 4, 0)));
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(64, 64, 1)));
  const std::string inner =
      testing::CliCommand(folder,
                          {"--input", "in.bmp", "--output", "out.bmp", "--model", "pixels", "--xmin", "0", "--xmax",
                           "6.4", "--ymin", "0", "--ymax", "6.4", "--delta", "0.1"});
  const std::string log = folder.path().string() + ".tty";
  // The typescript file goes to /dev/null and the log takes what `script` copies to its standard
  // output. -e passes on the tool's exit status, without which the check below would miss a failed
  // run; -f flushes after each write.
  const std::string command =
      "script -qfec " + testing::ShellQuote(inner) + " /dev/null >" + testing::ShellQuote(log) + " 2>&1 </dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string screen = testing::Slurp(log);
  std::filesystem::remove(log);
  // Every redraw starts with a carriage return; the last one is the finished run.
  const std::size_t last = screen.rfind("\r[");
  ASSERT_NE(last, std::string::npos) << screen;
  // Takes the text from the '[' up to the newline. A terminal normally turns "\n" into "\r\n", so
  // a carriage return may be left at the end; the prefix test below is not disturbed by it.
  const std::string bar = screen.substr(last + 1, screen.find('\n', last) - last - 1);
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + temporary.
  std::string full = "[";
  full.append(40, '#');
  full += "] 100% in ";
  // Only the start is compared, since the time that follows differs from run to run.
  EXPECT_EQ(bar.rfind(full, 0), 0u) << bar;
  EXPECT_NE(screen.find("% ETA "), std::string::npos) << "the bar shows the time left while it runs";
}

// Stores one picture in both row orders and expects identical holograms. A reader that ignored the
// sign of the height would see the second one upside down.
TEST(CliInput, TopDownPicturesAreReadTheRightWayUp) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(16, 16, 1)));
  BmpDescription layout = OneBitDescription(6, 5, 1);
  // Black pixels, as column and row from the top left: (0, 0), (4, 1) and (1, 4). Turned upside
  // down, (0, 0) would move to (0, 4), which is white here, so the flip cannot go unnoticed.
  layout.pixels[0] = layout.pixels[6 + 4] = layout.pixels[4 * 6 + 1] = 0;  // an asymmetric pattern
  testing::WriteBytes(folder / "up.bmp", BuildBmp(layout));
  // `pixels` stays in display order. BuildBmp changes only the order of the stored rows and writes
  // the height as -5.
  layout.topDown = true;
  testing::WriteBytes(folder / "down.bmp", BuildBmp(layout));
  const std::vector<std::string> common = {"--model", "pixels", "--size-pixels", "2", "--quiet"};
  auto run = [&](const char* input, const char* output) {
    std::vector<std::string> args = {"--input", input, "--output", output};
    args.insert(args.end(), common.begin(), common.end());
    return testing::RunCli(folder, args).status;
  };
  ASSERT_EQ(run("up.bmp", "up-out.bmp"), 0);
  ASSERT_EQ(run("down.bmp", "down-out.bmp"), 0);
  EXPECT_EQ(testing::ReadBytes(folder / "up-out.bmp"), testing::ReadBytes(folder / "down-out.bmp"));
}

// A run long enough to be stopped in the middle: the reference engine on a
// 2000 x 2000 grid with a dozen object points, some seconds on any machine.
std::vector<std::string> LongRun(const char* engine = "reference", const char* delta = "0.01") {
  // 20 / 0.01 gives 2000 samples a side, 4 million in all, each summed over the 12 object points
  // of the fixture's input. A smaller `delta` lengthens the run with the square of the ratio.
  return {"--input", "in.bmp", "--output", "out.bmp", "--engine", engine, "--model", "pixels", "--xmin", "0",
          "--xmax",  "20",     "--ymin",   "0",       "--ymax",   "20",   "--delta", delta,    "--quiet"};
}

// Each test starts with exactly three files: in.bmp, none.bmp and an out.bmp that holds
// `previous`. The tests that stop a run compare Listing() with those names, so a file added in
// SetUp must be added there too.
class CliFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    BmpDescription layout = OneBitDescription(4, 3, 0);  // 12 object points
    testing::WriteBytes(folder / "in.bmp", BuildBmp(layout));
    testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(64, 64, 1)));
    testing::WriteBytes(folder / "out.bmp", previous);
  }

  // Starts the tool in the background; returns its process id.
  pid_t Start(const std::vector<std::string>& args) {
    // The string is built before the fork, so the child has nothing to do but execute the shell.
    // All three streams are redirected, so a background run neither reads the test's input nor
    // mixes into its output.
    const std::string command = testing::CliCommand(folder, args) + " >/dev/null 2>/dev/null </dev/null";
    // A failed fork returns -1, which callers must rule out before they signal the id, because
    // kill(-1) addresses every process the user may signal.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The child is not waited for here: the caller must reap it with waitpid. The id is that of
    // the started shell, so signalling the tool through it relies on the command letting the tool
    // take over that process.
    return pid;
  }

  // The qualified name matters: unqualified, the call would find this member again and never end.
  static bool WaitUntilComputing(pid_t pid, double seconds) { return testing::WaitUntilComputing(pid, seconds); }

  // Sorted, because the order of directory_iterator is unspecified and the tests compare with a
  // list in alphabetical order.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchFolder folder;
  const Bytes previous = {'p', 'r', 'e', 'v', 'i', 'o', 'u', 's'};
};

// Under `ulimit -v` the system refuses most thread stacks: the run goes on with
// the threads it got, writes the same file and says so.
TEST_F(CliFaults, ThreadsTheSystemWillNotStartAreDoneWithout) {
  if (TESSARINE_SANITIZED) GTEST_SKIP() << "sanitizers need the address space that ulimit -v takes away";
  // The exact-phase tier takes one column at a time, so 64 columns can use 64
  // threads.
  const std::vector<std::string> args = {"--input", "in.bmp", "--model", "pixels", "--xmin", "0",
                                         "--xmax",  "6.4",    "--ymin",  "0",      "--ymax", "6.4",
                                         "--delta", "0.1",    "--json",  "--tier", "phase"};
  // The two runs differ only in the output name and the number of threads, so their holograms can
  // be compared byte for byte.
  std::vector<std::string> plain = args, starved = args;
  plain.insert(plain.end(), {"--output", "plain.bmp", "--threads", "2"});
  starved.insert(starved.end(), {"--output", "starved.bmp", "--threads", "64"});
  ASSERT_EQ(testing::RunCli(folder, plain).status, 0);
  // 64 stacks of 8 MB (one per column) cannot fit in 100 MB of address space;
  // a few can.
  const testing::CliResult run = testing::RunCliAfter("ulimit -s 8192 && ulimit -v 100000", folder, starved);
  const std::string& json = run.out;
  const std::string& message = run.err;
  ASSERT_EQ(run.status, 0) << message;
  // 12.3% of this grid's samples lie beyond the alias-free 8.25 mm that delta
  // 0.1 holds at the built-in focus: the run's aliasing warning comes first.
  const std::string aliasing = "tessarine-cli: warning: 12.3% of the samples alias: ";
  ASSERT_EQ(message.rfind(aliasing, 0), 0u) << message;
  // Index of the first character of the second line. Searching from there and expecting the match
  // at that very index checks that the line starts with the thread warning.
  const std::size_t second = message.find('\n') + 1;
  EXPECT_EQ(message.find("tessarine-cli: warning: the system started only ", second), second) << message;
  EXPECT_NE(message.find(" of 64 threads; the run used "), std::string::npos) << message;
  EXPECT_NE(json.find("tessarine-cli plan\",\"the system started only "), std::string::npos) << json;
  // The summary must not claim the 64 threads that were asked for but never all started.
  EXPECT_EQ(json.find("\"threads\":64"), std::string::npos) << json;
  EXPECT_EQ(testing::ReadBytes(folder / "starved.bmp"), testing::ReadBytes(folder / "plain.bmp"));
}

// A template of 16384 x 16384 at 24 bits needs 768 MB: under `ulimit -v` the
// system refuses that, and the run says so and writes nothing.
TEST_F(CliFaults, ATemplateBeyondTheMemoryAtHandIsRefused) {
  if (TESSARINE_SANITIZED) GTEST_SKIP() << "sanitizers need the address space that ulimit -v takes away";
  BmpDescription small = OneBitDescription(1, 1, 1);
  small.bitsPerPixel = 24;
  // Two palette entries would put the pixels at offset 62; without them the headers end at 54, the
  // size kept below.
  small.palette.clear();
  small.pixels = {0x00FFFFFF};
  Bytes header = BuildBmp(small);
  header.resize(54);
  const std::uint32_t side = 16384, rowBytes = side * 3;
  // Width, height and image size. A row of 16384 x 3 = 49152 bytes is a multiple of 4 and needs no
  // padding, and 49152 x 16384 = 805306368 bytes (768 MB) still fits the 32-bit field.
  header = Patched(Patched(Patched(header, 18, side), 22, side), 34, rowBytes * side);
  testing::WriteBytes(folder / "huge.bmp", header);
  // Sparse: the file claims its full size without taking the disk for it.
  std::filesystem::resize_file(folder / "huge.bmp", 54 + std::uint64_t{rowBytes} * side);
  const std::vector<std::string> args = {"--input",  "in.bmp", "--output", "out.bmp", "--template",
                                         "huge.bmp", "--xmax", "1.5",      "--ymax",  "1.5"};
  // ulimit -v counts in KB, so about 390 MB of address space is left, enough to start the tool but
  // not to hold the 768 MB of pixels.
  const testing::CliResult run = testing::RunCliAfter("ulimit -v 400000", folder, args);
  const std::string& message = run.err;
  // Status 1, not the 2 that a broken template gets: the file is well formed and it is the machine
  // that cannot hold it.
  EXPECT_EQ(run.status, 1) << message;
  EXPECT_EQ(message,
            "tessarine-cli: not enough memory for the 16384 x 16384 pixels at 24 bits (768 MB) of \"huge.bmp\"; "
            "nothing was written\n");
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), previous);
}

TEST_F(CliFaults, KilledMidwayLeavesThePreviousOutput) {
  const pid_t pid = Start(LongRun());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilComputing(pid, 0.2)) << "the run ended, or never began, before it could be stopped";
  // SIGKILL cannot be caught, so no clean-up code of the tool runs. The old hologram survives only
  // if out.bmp has not been touched while computing.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), previous);
  // No temporary file may exist at this stage either, since nobody would be left to remove it.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bmp", "none.bmp", "out.bmp"}));
}

TEST_F(CliFaults, InterruptStopsPromptlyWritesNothingAndExits130) {
  const pid_t pid = Start(LongRun());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilComputing(pid, 0.2)) << "the run ended, or never began, before it could be stopped";
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // "Promptly": the reference engine looks at the flag between samples, so the
  // run ends long before this generous limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int status = 0;
  pid_t done = 0;
  // With WNOHANG waitpid returns 0 while the child still runs and its id once it has ended, so the
  // loop polls every 10 ms until the end or the deadline.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // FAIL leaves the test at once, so the child must be killed and reaped first; otherwise it would
  // go on computing in a folder that is being removed.
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "still running long after SIGINT";
  }
  // The tool must catch the signal and exit by itself. Death by the signal would make WIFEXITED
  // false. The status 130 is the shell convention 128 + 2, the number of SIGINT.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), previous);
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bmp", "none.bmp", "out.bmp"}));
}

TEST_F(CliFaults, InterruptReachesTheFastEngineToo) {
  // 20 / 0.002 gives 10000 samples a side, 25 times the samples of the default run.
  std::vector<std::string> args = LongRun("fast", "0.002");
  args.insert(args.end(), {"--threads", "2"});
  const pid_t pid = Start(args);
  ASSERT_GT(pid, 0);
  // A fixed pause is enough, as both outcomes are accepted below, but the signal must come after
  // the tool has begun to handle SIGINT. A child that has already ended keeps its id until
  // waitpid, so the signal cannot reach another process.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(pid, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // A run this short may already have saved; either it was stopped and wrote
  // nothing, or it finished and wrote a whole hologram.
  if (WEXITSTATUS(status) == 130) {
    EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), previous);
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(testing::ReadBytes(folder / "out.bmp"), previous);
  }
  // Holds for both outcomes: a finished save has renamed or removed its temporary, and a stopped
  // run has left none.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"in.bmp", "none.bmp", "out.bmp"}));
}

TEST_F(CliFaults, TemporariesLeftByAKilledSaveAreCleanedUp) {
  // A process that has ended leaves its temporary behind, as a save killed
  // between writing and renaming would; it is removed once it is an hour old.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  // The name carries the output's name and the id of the process that wrote it. The child was
  // reaped above, so its id no longer belongs to a running process.
  const std::string stale = "out.bmp.tmp-" + std::to_string(child) + "-0";
  testing::WriteBytes(folder / stale, {'h', 'a', 'l', 'f'});
  // Must follow WriteBytes, which sets the time to now. Two hours lies clearly beyond the one-hour
  // limit.
  std::filesystem::last_write_time(folder / stale,
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  // A temporary of a process that is still running is left alone.
  const std::string live = "out.bmp.tmp-" + std::to_string(::getppid()) + "-0";
  testing::WriteBytes(folder / live, {'b', 'u', 's', 'y'});
  // An ordinary run to the same output name; its save is what removes the stale file, so the
  // status is checked before the folder is looked at.
  const testing::CliResult run = testing::RunCli(folder, {"--input", "in.bmp", "--output", "out.bmp", "--quiet"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(folder / stale));
  EXPECT_TRUE(std::filesystem::exists(folder / live));
}

}  // namespace
}  // namespace tessarine
