/*
 * Checks the round trip between a run's settings and the text chunks stored in a hologram PNG.
 * HologramPngTexts turns field texts, model, object kind and seed into keyword and text pairs, and
 * SetupOfHologramTexts turns such pairs back into a HologramSetup, moving what it cannot use into
 * its ignored list. WarningsOfIgnoredChunks then picks the warnings that matter, given where each
 * number finally came from. Apart from the last test, which writes and reads real files, the
 * chunks stay in memory and "h.png" is only the name that the warnings quote.
 */
#include "app/hologram_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/process_command.h"
#include "synthesis/picture.h"
#include "synthesis/picture_file.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;

// What a run records, read back: the texts given, nothing for the built-in
// ones, the model; other chunks are passed over.
TEST(HologramSetup, ReadsBackWhatARunRecords) {
  FieldTexts given;
  given[Field::kFocus] = "1800";
  given[Field::kLengthWave] = " 0.00063\t";  // recorded trimmed
  given[Field::kBeta] = "";  // an empty dialog box: recorded as 0
  const std::vector<PngText> chunks = HologramPngTexts(given, SynthesisMode::Pixels);
  const HologramSetup read = SetupOfHologramTexts(chunks, "h.png");
  EXPECT_TRUE(read.ignored.empty());
  EXPECT_EQ(read.texts[Field::kFocus], "1800");
  EXPECT_EQ(read.texts[Field::kLengthWave], "0.00063");
  EXPECT_EQ(read.texts[Field::kBeta], "0");
  // Fields that were not given come back unset rather than holding the built-in number, so a
  // caller can still tell a chosen value from a default.
  for (const Field field :
       {Field::kXMin, Field::kXMax, Field::kYMin, Field::kYMax, Field::kDelta, Field::kSizePixels}) {
    EXPECT_FALSE(read.texts[field].has_value()) << KeyOf(InfoOf(field)) << " was the built-in value";
  }
  EXPECT_EQ(read.mode, SynthesisMode::Pixels);
  EXPECT_FALSE(read.texts[Field::kInputFile].has_value());
  // A keyword that is no setting at all is not a damaged setting, so it adds nothing to the
  // ignored list and causes no warning.
  EXPECT_TRUE(SetupOfHologramTexts(std::vector<PngText>{{"Comment", "made elsewhere"}}, "h.png").ignored.empty());
}

// A grey object and a random phase are recorded, and read back; a binary
// object without one records neither, so its file is as it always was.
TEST(HologramSetup, RecordsAGreyObjectAndARandomPhaseOnly) {
  FieldTexts given;
  given[Field::kFocus] = "1800";
  const std::vector<PngText> plain = HologramPngTexts(given, SynthesisMode::Pixels);
  // The raw chunks are examined as well as the setup read from them, because the promise concerns
  // what the file holds.
  for (const PngText& chunk : plain) {
    EXPECT_NE(chunk.keyword, "object");
    EXPECT_NE(chunk.keyword, "random-phase");
  }
  // Leaving out the last two arguments must equal passing a binary object and no seed, with the
  // same chunks in the same order.
  const std::vector<PngText> defaults =
      HologramPngTexts(given, SynthesisMode::Pixels, ObjectKind::kBinary, std::nullopt);
  // The loop indexes both lists by the length of plain, so a difference in size has to stop the
  // test here.
  ASSERT_EQ(defaults.size(), plain.size());
  for (std::size_t n = 0; n < plain.size(); ++n) {
    EXPECT_EQ(defaults[n].keyword, plain[n].keyword);
    EXPECT_EQ(defaults[n].text, plain[n].text);
  }
  const HologramSetup none = SetupOfHologramTexts(plain, "h.png");
  EXPECT_FALSE(none.object.has_value());
  EXPECT_FALSE(none.randomPhaseSeed.has_value());

  // The seed is 2^64 - 1, the largest a 64-bit unsigned number holds; a detour through a signed
  // integer or a double on the way out or back would change it.
  const std::vector<PngText> weighted =
      HologramPngTexts(given, SynthesisMode::Rectangle, ObjectKind::kGray, 18446744073709551615u);
  const HologramSetup read = SetupOfHologramTexts(weighted, "h.png");
  EXPECT_TRUE(read.ignored.empty());
  EXPECT_EQ(read.object, ObjectKind::kGray);
  EXPECT_EQ(read.randomPhaseSeed, 18446744073709551615u);
  EXPECT_EQ(read.mode, SynthesisMode::Rectangle);
  EXPECT_EQ(read.texts[Field::kFocus], "1800");
  // Seed 0 is a seed like the others and must come back as 0, distinct from no random phase, while
  // the binary object beside it still leaves the object unset.
  const HologramSetup seedOnly =
      SetupOfHologramTexts(HologramPngTexts(given, SynthesisMode::Pixels, ObjectKind::kBinary, 0), "h.png");
  EXPECT_FALSE(seedOnly.object.has_value());
  EXPECT_EQ(seedOnly.randomPhaseSeed, 0u);
}

struct ChunkCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters
  // and digits.
  const char* name;
  std::vector<PngText> chunks;
  std::string warning;  // the one warning, "" for none
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name; without
// it, a failure would show the struct as raw bytes.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class HostileChunks : public ::testing::TestWithParam<ChunkCase> {};

// A hostile or damaged chunk is ignored with a warning that names the file
// and the chunk and says what is used instead; the other chunks still count.
TEST_P(HostileChunks, AreIgnoredWithAWarningNamingTheChunk) {
  const ChunkCase& c = GetParam();
  // The parameter is const, so a copy takes the extra chunk. The valid delta goes in last, which
  // shows that reading carries on past the bad chunk before it.
  std::vector<PngText> chunks = c.chunks;
  chunks.push_back({"delta", "0.05"});
  const HologramSetup read = SetupOfHologramTexts(chunks, "h.png");
  EXPECT_EQ(read.texts[Field::kDelta], "0.05");
  // Exactly one entry is expected even where a keyword appears twice: duplicates share a single
  // warning. The assertion also guards the index below.
  ASSERT_EQ(read.ignored.size(), 1u);
  EXPECT_EQ(read.ignored[0].warning, c.warning);
  // Holds for the whole table: a focus chunk was refused, or the case has none.
  EXPECT_FALSE(read.texts[Field::kFocus].has_value());
}

// Warnings are compared whole, so a change of wording must be made here too. Some cases separate
// neighbouring checks: 99999999999 has 11 characters, passes the limit of 19 and fails on size
// instead. The huge text is 4 << 20 = 4194304 bytes, of which the warning quotes only the first
// 40, and the escape character is quoted in printable form. Two identical "gray" chunks are
// refused just as two different models are.
INSTANTIATE_TEST_SUITE_P(
    Chunks, HostileChunks,
    ::testing::Values(
        ChunkCase{"NotANumber",
                  {{"focus", "far"}},
                  "hologram \"h.png\": text chunk \"focus\": \"far\" is not a decimal number; ignored, so the "
                  "built-in focus 2500 is used"},
        ChunkCase{"AFormTheFieldReaderRefuses",
                  {{"focus", "1e3"}},
                  "hologram \"h.png\": text chunk \"focus\": \"1e3\" is not a decimal number; ignored, so the "
                  "built-in focus 2500 is used"},
        ChunkCase{"ControlCharacters",
                  {{"focus", "25\x1b[2J00"}},
                  "hologram \"h.png\": text chunk \"focus\": \"25\\x1b[2J00\" is not a decimal number; ignored, so "
                  "the built-in focus 2500 is used"},
        ChunkCase{"Empty",
                  {{"focus", ""}},
                  "hologram \"h.png\": text chunk \"focus\": is empty; ignored, so the built-in focus 2500 is used"},
        ChunkCase{"Huge",
                  {{"focus", std::string(4 << 20, '7')}},
                  "hologram \"h.png\": text chunk \"focus\": \"" + std::string(40, '7') +
                      "\"... (4194304 bytes) is longer than the 19 characters a number may have; ignored, so the "
                      "built-in focus 2500 is used"},
        ChunkCase{"WholePartTooLarge",
                  {{"focus", "99999999999"}},
                  "hologram \"h.png\": text chunk \"focus\": \"99999999999\" is too large: the whole part may be at "
                  "most 2147483647; "
                  "ignored, so the built-in focus 2500 is used"},
        ChunkCase{"Duplicated",
                  {{"focus", "1800"}, {"focus", "1900"}},
                  "hologram \"h.png\": text chunk \"focus\": appears 2 times, so which one the run used is not "
                  "known; ignored, so the built-in focus 2500 is used"},
        ChunkCase{"ABuiltInValueNotOurs",
                  {{"focus", "3000 (built-in)"}},
                  "hologram \"h.png\": text chunk \"focus\": records \"3000\" as the built-in value, which here is "
                  "2500; ignored, so the built-in focus 2500 is used"},
        ChunkCase{"NotAModel",
                  {{"model", "holographic"}},
                  "hologram \"h.png\": text chunk \"model\": \"holographic\" is not a model (\"pixels\" or "
                  "\"rectangle\"); ignored, so the model is not taken from the hologram"},
        ChunkCase{"NotAnObject",
                  {{"object", "grey"}},
                  "hologram \"h.png\": text chunk \"object\": \"grey\" is not an object (\"binary\" or \"gray\"); "
                  "ignored, so the object is not taken from the hologram"},
        ChunkCase{"TwoObjects",
                  {{"object", "gray"}, {"object", "gray"}},
                  "hologram \"h.png\": text chunk \"object\": appears 2 times, so which one the run used is not "
                  "known; ignored, so the object is not taken from the hologram"},
        ChunkCase{"NotASeed",
                  {{"random-phase", "-7"}},
                  "hologram \"h.png\": text chunk \"random-phase\": \"-7\" is not a seed (a whole number 0 to "
                  "18446744073709551615); ignored, so the seed is not known"},
        ChunkCase{"SeedBeyondSixtyFourBits",
                  {{"random-phase", "18446744073709551616"}},
                  "hologram \"h.png\": text chunk \"random-phase\": \"18446744073709551616\" is not a seed (a whole "
                  "number 0 to 18446744073709551615); ignored, so the seed is not known"},
        ChunkCase{"TwoModels",
                  {{"model", "pixels"}, {"model", "rectangle"}},
                  "hologram \"h.png\": text chunk \"model\": appears 2 times, so which one the run used is not "
                  "known; ignored, so the model is not taken from the hologram"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Only the chunks whose numbers nothing else gave are warned about.
TEST(HologramSetup, WarnsOnlyOfChunksThatWouldHaveBeenUsed) {
  const HologramSetup read =
      SetupOfHologramTexts(std::vector<PngText>{{"focus", "far"}, {"beta", "x"}, {"model", "none"}}, "h.png");
  ASSERT_EQ(read.ignored.size(), 3u);
  SetupSources sources{};
  sources.fill(SetupSource::kBuiltIn);
  // Index 0 stands for focus, so this line depends on the order of the fields. An option now
  // supplies focus, which makes its bad chunk irrelevant.
  sources[0] = SetupSource::kOption;  // focus
  // Of the three ignored chunks, focus drops out because of its source and model because of the
  // false argument, which leaves beta alone.
  const std::vector<std::string> warnings = WarningsOfIgnoredChunks(read, sources, false);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("\"beta\""), std::string::npos) << warnings[0];
  // With true the model's warning counts again, giving beta and model.
  EXPECT_EQ(WarningsOfIgnoredChunks(read, sources, true).size(), 2u);
}

TEST(ReadHologramSetup, ReadsAPngsChunksAndNothingOfABmp) {
  ScratchFolder folder;
  Picture plate(4, 3, 1);
  FieldTexts given;
  given[Field::kFocus] = "1800";
  ASSERT_TRUE(
      WritePictureFile(plate, folder / "h.png", ImageFormat::kPng, HologramPngTexts(given, SynthesisMode::Rectangle))
          .ok());
  const Result<HologramSetup> png = ReadHologramSetup(folder / "h.png");
  ASSERT_TRUE(png.ok()) << png.error;
  EXPECT_EQ(png.value.texts[Field::kFocus], "1800");
  EXPECT_EQ(png.value.mode, SynthesisMode::Rectangle);

  ASSERT_TRUE(WritePictureFile(plate, folder / "h.bmp", ImageFormat::kBmp).ok());
  // A BMP written without texts is read successfully as a setup with nothing set; it is not an
  // error.
  const Result<HologramSetup> bmp = ReadHologramSetup(folder / "h.bmp");
  ASSERT_TRUE(bmp.ok()) << bmp.error;
  EXPECT_FALSE(bmp.value.texts[Field::kFocus].has_value());
  EXPECT_FALSE(bmp.value.mode.has_value());

  // A file that does not exist is an error, unlike one without chunks, and the message must name
  // it.
  const Result<HologramSetup> gone = ReadHologramSetup(folder / "gone.png");
  EXPECT_FALSE(gone.ok());
  EXPECT_NE(gone.error.find("gone.png"), std::string::npos) << gone.error;
}

}  // namespace
}  // namespace tessarine
