// The phase levels as front ends take them: the count's text, the gray map
// file (untrusted input), and the PNG text chunks that record both, read back
// from a written file.

#include "app/phase_levels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/hologram_setup.h"
#include "synthesis/png/png_codec.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

// Leading zeros are accepted, but a sign, a space, a point or a hex prefix makes the text no
// number at all. A run of digits too long for an int must still be reported as out of range, so
// the conversion may not overflow or wrap into 2 to 256.
TEST(ReadLevelsText, TakesTwoTo256InDecimalDigitsOnly) {
  EXPECT_EQ(ReadLevelsText("2", "--levels").value, 2);
  EXPECT_EQ(ReadLevelsText("256", "--levels").value, 256);
  EXPECT_EQ(ReadLevelsText("016", "--levels").value, 16);
  const struct {
    const char* text;
    const char* refusal;
  } cases[] = {
      {"1", "--levels: \"1\" is outside 2 to 256"},
      {"0", "is outside 2 to 256"},
      {"257", "--levels: \"257\" is outside 2 to 256"},
      {"99999999999999", "is outside 2 to 256"},
      {"", "is not a whole number in decimal digits"},
      {"-4", "\"-4\" is not a whole number"},
      {"16.0", "\"16.0\" is not a whole number"},
      {"0x10", "is not a whole number"},
      {" 16", "is not a whole number"},
  };
  for (const auto& c : cases) {
    const Result<int> read = ReadLevelsText(c.text, "--levels");
    EXPECT_FALSE(read.ok()) << c.text;
    EXPECT_NE(read.error.find(c.refusal), std::string::npos) << read.error;
  }
}

TEST(ParseGrayMap, ReadsOneGrayALineWithCommentsAndBlankLines) {
  // One text holds the variations a map may have: a comment at the margin and an indented one, a
  // CRLF ending, an empty line, blanks around a gray, and a last line without a newline. The four
  // grays left must match the count of 4.
  const Result<std::vector<std::uint8_t>> read =
      ParseGrayMap("# an SLM's table\n0\r\n\n  64\t\n   # half way\n128\n255", "lut.txt", 4, "--levels");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value, (std::vector<std::uint8_t>{0, 64, 128, 255}));
}

TEST(ParseGrayMap, RefusesWhatIsNotOneGrayPerLevelNamingTheFileAndLine) {
  const struct {
    const char* name;
    const char* text;
    int levels;
    const char* refusal;
  } cases[] = {
      {"a word", "0\nten\n", 2, "gray map \"lut.txt\", line 2: \"ten\" is not a gray"},
      {"a sign", "0\n-1\n", 2, "line 2: \"-1\" is not a gray"},
      {"a plus sign", "+3\n4\n", 2, "line 1: \"+3\" is not a gray"},
      {"a decimal", "0\n1.5\n", 2, "line 2: \"1.5\" is not a gray"},
      {"two on a line", "0 1\n2\n", 2, "line 1: \"0 1\" is not a gray"},
      {"a gray above 255", "0\n256\n", 2, "line 2: \"256\" is above 255"},
      {"a huge number", "0\n99999999999999999999\n", 2, "line 2: \"99999999999999999999\" is above 255"},
      {"too few", "0\n# no more\n", 2, "gray map \"lut.txt\", line 2: the file ends after 1 grays, but --levels is 2"},
      {"empty", "", 2, "gray map \"lut.txt\": is empty, but --levels is 2"},
      {"too many", "0\n1\n\n2\n", 2, "line 4: a gray beyond the 2 that --levels 2 takes"},
      {"a gray twice", "7\n9\n7\n", 3, "line 3: gray 7 is already level 0 (line 1)"},
      {"a NUL", "", 2, "line 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length is given because a view built from a plain C string would stop at the NUL and
    // lose the second line. The four bytes are '0', newline, NUL, newline; the empty text in the
    // table is not used for this case.
    const std::string_view text = std::string_view(c.name) == "a NUL" ? std::string_view("0\n\0\n", 4) : c.text;
    const Result<std::vector<std::uint8_t>> read = ParseGrayMap(text, "lut.txt", c.levels, "--levels");
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.error.find(c.refusal), std::string::npos) << read.error;
  }
}

TEST(ReadGrayMapFile, RefusesFilesThatCannotBeOneAndReadsOneThatIs) {
  ScratchFolder folder;
  const std::string text = "0\n85\n170\n";
  testing::WriteBytes(folder / "lut.txt", std::vector<std::uint8_t>(text.begin(), text.end()));
  const Result<std::vector<std::uint8_t>> read = ReadGrayMapFile(folder / "lut.txt", 3, "--levels");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(read.value, (std::vector<std::uint8_t>{0, 85, 170}));

  EXPECT_NE(ReadGrayMapFile(folder / "gone.txt", 3, "--levels").error.find("gone.txt"), std::string::npos);
  // One byte over the limit, and a single comment line if it were parsed, so the message checked
  // below must come from the size and not from a missing gray.
  std::string large(kGrayMapMaxBytes + 1, '#');
  testing::WriteBytes(folder / "large.txt", std::vector<std::uint8_t>(large.begin(), large.end()));
  EXPECT_NE(ReadGrayMapFile(folder / "large.txt", 3, "--levels").error.find("more than the 65536 a gray map may have"),
            std::string::npos);
  EXPECT_FALSE(ReadGrayMapFile(folder.path().string(), 3, "--levels").ok()) << "a folder";
}

TEST(GrayMapOfValues, TakesOneGrayPerLevel) {
  // The values are long long so that 300 reaches the range check as it is; narrowed to a byte
  // first it would become 44 and pass. The index in the message counts from 0, like the level.
  const std::vector<long long> good = {0, 128}, high = {0, 300}, twice = {5, 5}, short_ = {1};
  EXPECT_EQ(GrayMapOfValues(good, 2, "gray_map").value, (std::vector<std::uint8_t>{0, 128}));
  EXPECT_NE(GrayMapOfValues(high, 2, "gray_map").error.find("gray_map[1] = 300"), std::string::npos);
  EXPECT_NE(GrayMapOfValues(twice, 2, "gray_map").error.find("gray 5 is already level 0"), std::string::npos);
  EXPECT_NE(GrayMapOfValues(short_, 2, "gray_map").error.find("holds 1 grays, but levels is 2"), std::string::npos);
}

// What a run records is what a reconstruction reads back, through a real PNG
// file; the binary hologram records nothing, as it never did.
TEST(LevelPngTexts, ReadBackFromAWrittenHologram) {
  EXPECT_TRUE(LevelPngTexts(2, {}).empty());
  ScratchFolder folder;
  const std::vector<std::uint8_t> map = {0, 128};
  const struct {
    int levels;
    // Empty stands for the default grays. Two levels with a map must be recorded, unlike two
    // without one, and 9, 200, 4 is out of order to show that position, not size, ties a gray to
    // its level.
    std::vector<std::uint8_t> grayMap;
  } cases[] = {{16, {}}, {256, {}}, {2, map}, {3, {9, 200, 4}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    Picture picture(2, 2, 8);
    std::vector<PngText> texts = {{"focus", "2500"}};
    for (PngText& t : LevelPngTexts(c.levels, c.grayMap)) texts.push_back(std::move(t));
    ASSERT_TRUE(WritePngFile(picture, folder / "h.png", texts).ok());
    const Result<HologramSetup> read = ReadHologramSetup(folder / "h.png");
    ASSERT_TRUE(read.ok()) << read.error;
    ASSERT_TRUE(read.value.levels.ok()) << read.value.levels.error;
    // The levels carry a result of their own inside the setup, so the file may be read while its
    // levels are refused, and a good result may still hold no levels. These checks stop the test
    // before the empty optional would be dereferenced below.
    ASSERT_TRUE(read.value.levels.value.has_value());
    EXPECT_EQ(read.value.levels.value->levels, c.levels);
    // Without a map the grays come back empty, not filled in with the defaults.
    EXPECT_EQ(read.value.levels.value->grays, c.grayMap);
    EXPECT_EQ(read.value.texts[Field::kFocus], "2500");
  }
}

// Unlike the file, the chunk puts its grays on one line with spaces between. A second count is
// refused even when it equals the first, and a map without a count is refused because nothing says
// how many grays it should hold.
TEST(LevelsOfHologramTexts, RefusesChunksThatDoNotSayWhichLevels) {
  const struct {
    const char* name;
    std::vector<PngText> texts;
    const char* refusal;
  } cases[] = {
      {"a count out of range", {{"levels", "300"}}, "text chunk \"levels\": \"300\" is outside 2 to 256"},
      {"a count that is no number", {{"levels", "many"}}, "\"many\" is not a whole number"},
      {"a huge chunk", {{"levels", std::string(100000, '9')}}, "is outside 2 to 256"},
      {"two counts", {{"levels", "4"}, {"levels", "4"}}, "text chunk \"levels\" appears twice"},
      {"a map alone", {{"gray-map", "0 1"}}, "text chunk \"gray-map\" without a chunk \"levels\""},
      {"a map too short", {{"levels", "3"}, {"gray-map", "0 1"}}, "text chunk \"gray-map\": "},
      {"a map with a gray twice", {{"levels", "2"}, {"gray-map", "4 4"}}, "gray 4 is already level 0"},
      {"a map with a word", {{"levels", "2"}, {"gray-map", "4 x"}}, "\"x\" is not a gray"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<std::optional<PlateLevels>> read = LevelsOfHologramTexts(c.texts, "h.png");
    EXPECT_FALSE(read.ok());
    EXPECT_NE(read.error.find("hologram \"h.png\""), std::string::npos) << read.error;
    EXPECT_NE(read.error.find(c.refusal), std::string::npos) << read.error;
  }
  // Having no levels chunk is no error: foreign chunks are passed over and the optional stays
  // empty, which is also how a binary hologram without a map reads, since none is written for it.
  const std::vector<PngText> none = {{"Software", "x"}};
  const Result<std::optional<PlateLevels>> nothing = LevelsOfHologramTexts(none, "h.png");
  ASSERT_TRUE(nothing.ok());
  EXPECT_FALSE(nothing.value.has_value());
}

}  // namespace
}  // namespace tessarine
