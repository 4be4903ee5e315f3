/*
 * Checks the one-character file that carries the choice between pixel and rectangle synthesis from
 * one run to another. The reader is given varied contents and kinds of path, and must fall back to
 * Rectangle unless it finds a regular file whose first byte is '1'. The writer is judged by the
 * raw bytes it leaves, by reading them back, and by the error text it returns when the path cannot
 * take a file.
 */
#include "app/synthesis_mode.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

// Only the first byte decides: "12" gives Pixels because nothing after the '1' counts, while " 1"
// gives Rectangle because leading space is not skipped.
TEST(ReadSynthesisMode, OnlyALeadingOneMeansPixels) {
  struct Case {
    const char* name;
    std::string contents;
    SynthesisMode mode;
  } cases[] = {
      {"one", "1", SynthesisMode::Pixels},
      {"one and a line end added by hand", "1\nmore text", SynthesisMode::Pixels},
      {"twelve", "12", SynthesisMode::Pixels},
      {"space then one", " 1", SynthesisMode::Rectangle},
      {"two", "2", SynthesisMode::Rectangle},
      {"zero", "0", SynthesisMode::Rectangle},
      {"letter", "p", SynthesisMode::Rectangle},
      {"empty", "", SynthesisMode::Rectangle},
  };
  ScratchFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteBytes(folder / "init.dat", std::vector<std::uint8_t>(c.contents.begin(), c.contents.end()));
    EXPECT_EQ(ReadSynthesisMode(folder / "init.dat"), c.mode);
  }
  EXPECT_EQ(ReadSynthesisMode(folder / "missing.dat"), SynthesisMode::Rectangle);
  std::filesystem::create_directory(folder / "folder.dat");
  EXPECT_EQ(ReadSynthesisMode(folder / "folder.dat"), SynthesisMode::Rectangle);
}

TEST(ReadSynthesisMode, WhatIsNotARegularFileIsNoModeFile) {
  // Each FIFO says '1' to whoever reads it (one each, as reading takes it).
  ScratchFolder folder;
  const testing::FilledFifo fifo(folder / "fifo.dat", {'1'});
  const testing::FilledFifo linked(folder / "linked.dat", {'1'});
  // This link leads to a FIFO and the later one to a regular file, so the pair shows that the
  // link's target decides, not the link itself.
  std::filesystem::create_symlink(folder / "linked.dat", folder / "link.dat");
  testing::WriteBytes(folder / "one.dat", {'1'});
  std::filesystem::create_symlink(folder / "one.dat", folder / "link-to-file.dat");
  const struct {
    std::string name;
    SynthesisMode mode;
  } cases[] = {
      {folder / "fifo.dat", SynthesisMode::Rectangle},
      {folder / "link.dat", SynthesisMode::Rectangle},
      {"/dev/zero", SynthesisMode::Rectangle},
      // A link to a regular file is that file.
      {folder / "link-to-file.dat", SynthesisMode::Pixels},
  };
  // A reader that opened either FIFO would get '1' and answer Pixels, so Rectangle shows the
  // contents were not used. /dev/zero never ends, so reading it to the end would hang.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadSynthesisMode(c.name), c.mode);
  }
}

TEST(StoreSynthesisMode, WritesExactlyOneDigit) {
  ScratchFolder folder;
  // Four bytes, longer than what is stored, so a write that failed to truncate would leave "yz\n"
  // behind the digit and fail the comparison.
  testing::WriteBytes(folder / "init.dat", {'x', 'y', 'z', '\n'});
  ASSERT_EQ(StoreSynthesisMode(SynthesisMode::Pixels, folder / "init.dat").error, "");
  EXPECT_EQ(testing::ReadBytes(folder / "init.dat"), std::vector<std::uint8_t>{'1'});
  ASSERT_EQ(StoreSynthesisMode(SynthesisMode::Rectangle, folder / "init.dat").error, "");
  EXPECT_EQ(testing::ReadBytes(folder / "init.dat"), std::vector<std::uint8_t>{'2'});
  // Rectangle is also the fallback for an unreadable file, so the byte check above and the Pixels
  // round trip below carry the proof.
  EXPECT_EQ(ReadSynthesisMode(folder / "init.dat"), SynthesisMode::Rectangle);
  ASSERT_EQ(StoreSynthesisMode(SynthesisMode::Pixels, folder / "init.dat").error, "");
  EXPECT_EQ(ReadSynthesisMode(folder / "init.dat"), SynthesisMode::Pixels);
}

TEST(StoreSynthesisMode, ReportsAFileThatCannotBeWrittenAndKeepsTheOldOne) {
  ScratchFolder folder;
  testing::WriteBytes(folder / "plain", {'1'});
  // A path through a plain file cannot be created, whoever runs the test.
  const std::string error = StoreSynthesisMode(SynthesisMode::Pixels, folder / "plain/init.dat").error;
  // The ending is the system's text for ENOTDIR, so the expected string depends on the platform's
  // wording.
  EXPECT_EQ(error, "mode file \"" + (folder / "plain/init.dat") + "\": cannot be written: Not a directory");
  std::filesystem::create_directory(folder / "init.dat");
  EXPECT_NE(StoreSynthesisMode(SynthesisMode::Rectangle, folder / "init.dat").error.find("is a directory"),
            std::string::npos);
  // The failed store through "plain" must leave that file's own byte as it was.
  EXPECT_EQ(testing::ReadBytes(folder / "plain"), std::vector<std::uint8_t>{'1'});
}

}  // namespace
}  // namespace tessarine
