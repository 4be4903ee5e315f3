// Cutting a file name into its folder and its name, as the output checks and
// the atomic writer both need it.

#include "synthesis/file_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tessarine {
namespace {

// One row of the table: fileName goes in, folder and leaf must come out. GoogleTest takes no slash
// or dot in a test's name, so name stands in for the file name there.
struct SplitCase {
  const char* name;
  std::string fileName, folder, leaf;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of dumping
// the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitFileNameTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitFileNameTable, GivesAFolderTheSystemOpensAndTheNameInIt) {
  const SplitCase& c = GetParam();
  const FileNameParts parts = SplitFileName(c.fileName);
  EXPECT_EQ(parts.folder, c.folder);
  EXPECT_EQ(parts.leaf, c.leaf);
}

// The cut falls at the last slash, which goes to neither part: "a//h.bmp" leaves "a/". No slash
// gives "." and "/h.bmp" keeps "/", because an empty folder name could not be opened.
INSTANTIATE_TEST_SUITE_P(Names, SplitFileNameTable,
                         ::testing::Values(SplitCase{"BareName", "out.bmp", ".", "out.bmp"},
                                           SplitCase{"Relative", "out/h.bmp", "out", "h.bmp"},
                                           SplitCase{"Nested", "a/b/c.bmp", "a/b", "c.bmp"},
                                           SplitCase{"UnderTheRoot", "/h.bmp", "/", "h.bmp"},
                                           SplitCase{"Absolute", "/tmp/h.bmp", "/tmp", "h.bmp"},
                                           SplitCase{"DoubledSlash", "a//h.bmp", "a/", "h.bmp"},
                                           SplitCase{"TrailingSlash", "a/b/", "a/b", ""},
                                           SplitCase{"Empty", "", ".", ""}),
                         [](const ::testing::TestParamInfo<SplitCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

TEST(JoinFileName, PutsTheNameBackInItsFolder) {
  // A "." folder adds no prefix, so a bare name comes back as it was given.
  EXPECT_EQ(JoinFileName(".", "h.bmp.tmp-1-0"), "h.bmp.tmp-1-0");
  EXPECT_EQ(JoinFileName("out", "h.bmp.tmp-1-0"), "out/h.bmp.tmp-1-0");
  EXPECT_EQ(JoinFileName("/", "h.bmp"), "/h.bmp");
  // A folder that already ends in a slash gets no second one.
  EXPECT_EQ(JoinFileName("a/", "h.bmp"), "a/h.bmp");
  // One name of each shape, so that splitting and joining undo each other.
  for (const char* name : {"out.bmp", "a/b/c.bmp", "/h.bmp", "/tmp/h.bmp"}) {
    const FileNameParts parts = SplitFileName(name);
    EXPECT_EQ(JoinFileName(parts.folder, parts.leaf), name);
  }
}

}  // namespace
}  // namespace tessarine
