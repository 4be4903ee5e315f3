// One press of OK through the toolkit-free Process core: texts in, one run out,
// and every refusal leaving the previous hologram where it was.

#include "app/process_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>
#include <ostream>
#include <vector>

#include "synthesis/engine/synthesis_engine.h"
#include "tests/bmp_fixture.h"
#include "tests/recording_surface.h"

namespace tessarine {
namespace {

using testing::RecordingSurface;
using testing::ScratchFolder;

// Gives each test its own folder with a small input picture and a template, and sends every run
// through Run. A test adjusts the texts, the options or the files first, then calls Run. The
// options and the state last for the whole test, so a second Run meets what the first one left
// behind.
class ProcessCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Input: 6 x 4, black pixels at (0, 0) and (5, 3) as displayed.
    testing::BmpDescription input = testing::OneBitDescription(6, 4, 1);
    // Pixels are indexed row by row from the top as displayed, and value 0 is the black entry that
    // marks an object point.
    input.pixels[0] = 0;
    // Row 3, column 5 of a picture 6 wide: index 23, the last of its 24 pixels.
    input.pixels[3 * 6 + 5] = 0;
    testing::WriteBytes(folder / "in.bmp", testing::BuildBmp(input));
    // Larger than the 11 x 11 samples that Texts() asks for, so the default run is not cut, and it
    // covers 121 of 256 pixels, enough to raise no coverage warning.
    testing::WriteBytes(folder / "none.bmp", testing::BuildBmp(testing::OneBitDescription(16, 16, 1)));
    options.templateFileName = folder / "none.bmp";
    // Only the name is set here. The file does not exist until a test writes it, so a run without
    // further preparation takes the rectangle model.
    options.modeFileName = folder / "init.dat";
  }

  // What the dialog would hold after a user typed a small set-up.
  FieldTexts Texts() const {
    // These values form a complete, valid set. A test overrides the one or two fields it is about,
    // so that a refusal can be traced to that change alone.
    FieldTexts t;
    t[Field::kFocus] = "2500";
    t[Field::kLengthWave] = "0.00066";
    t[Field::kBeta] = "3";
    t[Field::kXMin] = "0";
    t[Field::kXMax] = "1";
    t[Field::kYMin] = "0";
    t[Field::kYMax] = "1";
    t[Field::kDelta] = "0.1";
    t[Field::kSizePixels] = "2";
    t[Field::kInputFile] = folder / "in.bmp";
    t[Field::kOutputFile] = folder / "out.bmp";
    return t;
  }

  // The surface is replaced before each run, so its texts, pixels and write count describe the
  // latest run alone. The state is deliberately not replaced: values left over from an earlier run
  // must be able to show up in a later one.
  ProcessResult Run(const FieldTexts& texts) {
    surface = RecordingSurface{};
    return ProcessCommand(texts, surface, *state, options);
  }

  ScratchFolder folder;
  // Handed to each Run as it stands at that moment, so a test may change the template, the mode or
  // the blank size between two runs.
  ProcessOptions options;
  // Kept from one Run to the next within a test. After a run the tests read the parsed parameters,
  // the file names and the mask from here, even when the run was refused.
  std::unique_ptr<ProcessState> state = std::make_unique<ProcessState>();
  RecordingSurface surface;
};

// Runs the same texts twice, first without a mode file and then with one holding '1', and
// afterwards compares the second hologram with one made by calling the point-source engine
// directly.
TEST_F(ProcessCommandTest, RunsTheModelTheModeFileNames) {
  ProcessResult result = Run(Texts());
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.mode, SynthesisMode::Rectangle) << "no mode file means rectangle";
  EXPECT_TRUE(result.ran);
  // The two black pixels of in.bmp; white ones are not counted.
  EXPECT_EQ(result.summary.objectPoints, 2);
  EXPECT_EQ(result.summary.columns, 11) << "ten additions of 0.1 to 0 stay below 1";
  // The completion text is drawn once, and it is what the refusal tests look for to be absent.
  ASSERT_EQ(surface.texts.size(), 1u);
  EXPECT_EQ(surface.texts[0].text, "R E A D Y ! ! !");
  // The preview: 24 pixels at (275, 29), black where the object points are.
  EXPECT_EQ((surface.pixels[{275, 29}]), kBlack);
  // The picture's pixel (5, 3) is drawn at (275 + 5, 29 + 3) = (280, 32): one surface pixel for
  // each input pixel.
  EXPECT_EQ((surface.pixels[{280, 32}]), kBlack);
  EXPECT_EQ((surface.pixels[{276, 29}]), kWhite);

  // Written between the runs: the second Run has to look at the file again to notice it.
  testing::WriteBytes(folder / "init.dat", {'1'});
  result = Run(Texts());
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.mode, SynthesisMode::Pixels);

  // The same hologram as the point-source run given the same values directly.
  RunOptions direct;
  // Taking the parameters and the mask that the run left in the state keeps the parsing of texts
  // out of the comparison. What remains under test is which model ran, on which template.
  direct.parameters = state->parameters;
  direct.templateFileName = folder / "none.bmp";
  direct.outputFileName = folder / "direct.bmp";
  NullSurface none;
  ASSERT_TRUE(SynthesizePixels(direct, state->mask, none).ok());
  // Both runs saved to out.bmp, so the file now holds the hologram of the second, the point-source
  // one. A run that had stayed with the rectangle model would have to produce these same bytes to
  // pass.
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), testing::ReadBytes(folder / "direct.bmp"));
}

// The file asks for the point-source model and the caller for the rectangle, so the reported mode
// shows which of the two won.
TEST_F(ProcessCommandTest, AModeGivenByTheCallerNeitherReadsNorWritesTheModeFile) {
  // The line end matters for the last check: a run that wrote the mode back as a bare digit would
  // change the bytes.
  testing::WriteBytes(folder / "init.dat", {'1', '\n'});
  options.mode = SynthesisMode::Rectangle;
  const ProcessResult result = Run(Texts());
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.mode, SynthesisMode::Rectangle);
  EXPECT_EQ(testing::ReadBytes(folder / "init.dat"), (std::vector<std::uint8_t>{'1', '\n'}));
}

// Two runs share one state. The second has a smaller picture, another element size, a shorter x
// range and another mode, so any value carried over from the first would show in the checks.
TEST_F(ProcessCommandTest, EveryRunReadsEverythingAfresh) {
  ASSERT_TRUE(Run(Texts()).ok());
  EXPECT_EQ(state->parameters.sizePixels, 2.0);
  EXPECT_EQ(state->mask.maskWidth, 6);

  // A smaller picture, other texts, another mode.
  testing::BmpDescription small = testing::OneBitDescription(2, 2, 1);
  // Index 1 in a picture 2 wide is column 1 of row 0, which is the cell (1, 0) checked in the mask
  // below.
  small.pixels[1] = 0;
  testing::WriteBytes(folder / "small.bmp", testing::BuildBmp(small));
  testing::WriteBytes(folder / "init.dat", {'1'});
  FieldTexts texts = Texts();
  texts[Field::kInputFile] = folder / "small.bmp";
  texts[Field::kSizePixels] = "4";
  texts[Field::kXMax] = "0.5";
  const ProcessResult second = Run(texts);
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(second.mode, SynthesisMode::Pixels);
  EXPECT_EQ(second.summary.objectPoints, 1);
  // The columns stand at 0, 0.1, 0.2, 0.3 and 0.4. The fifth addition gives exactly 0.5, and a
  // sample at XMAX itself is not taken. From 0 to 1 the rounding falls the other way, which is why
  // the first run has an eleventh column.
  EXPECT_EQ(second.summary.columns, 5);
  EXPECT_EQ(state->parameters.sizePixels, 4.0);
  EXPECT_EQ(state->mask.maskWidth, 2);
  EXPECT_EQ(state->mask.maskHeight, 2);
  EXPECT_EQ(state->mask.at(1, 0), 1);
  // Cells outside the new extent keep the first picture's flags; no run reads them.
  EXPECT_EQ(state->mask.at(5, 3), 1);
}

TEST_F(ProcessCommandTest, LongTextsAreUsedWholeNeverCut) {
  // Two names of 160 characters whose first 148 are the same: cutting them to
  // 148 would read the wrong picture and write over the wrong file.
  std::string prefix = folder / "";
  // Pads the path to exactly 148 characters. The subtraction is unsigned, so the scratch folder's
  // path must not be longer than 148 characters.
  prefix += std::string(148 - prefix.size(), 'p');
  ASSERT_EQ(prefix.size(), 148u);
  // 148 + 8 + 4 = 160 characters. Input and output differ only in the eight letters after the
  // shared prefix.
  const std::string input = prefix + std::string(8, 'i') + ".bmp";
  const std::string output = prefix + std::string(8, 'o') + ".bmp";
  ASSERT_EQ(input.size(), 160u);
  std::filesystem::copy_file(folder / "in.bmp", input);
  const std::vector<std::uint8_t> untouched = {'k', 'e', 'e', 'p'};
  // A file sits at the very name that a cut to 148 characters would produce. If the output name
  // were shortened, the hologram would land here and replace these bytes.
  testing::WriteBytes(prefix, untouched);

  FieldTexts texts = Texts();
  texts[Field::kInputFile] = input;
  texts[Field::kOutputFile] = output;
  const ProcessResult result = Run(texts);
  ASSERT_TRUE(result.ok()) << result.error;
  // The state must hold the full names as well, not just the files opened on disk.
  EXPECT_EQ(state->inputFileName, input);
  EXPECT_EQ(state->outputFileName, output);
  EXPECT_EQ(result.summary.objectPoints, 2);
  EXPECT_TRUE(std::filesystem::exists(output));
  EXPECT_EQ(testing::ReadBytes(prefix), untouched);

  // 25 characters of which the first 19 are a number: read whole, refused whole.
  texts[Field::kDelta] = "0.10000000000000000abcdef";
  // A parser that stopped after 19 characters, or at the first letter, would accept this as 0.1
  // and run. The refusal must also quote the text to its end.
  const ProcessResult refused = Run(texts);
  EXPECT_EQ(refused.failure, ProcessFailure::kField);
  EXPECT_EQ(refused.error, "Delta diskretization, mm: \"0.10000000000000000abcdef\" is not a decimal number");
}

TEST_F(ProcessCommandTest, NamesNoFileCouldHaveAreRefusedBeforeAnythingIsRead) {
  // 1 + 5000 + 4 = 5005 characters, the count the message has to report.
  const std::string endless = "/" + std::string(5000, 'n') + ".bmp";
  struct Case {
    Field field;
    ProcessFailure failure;
    const char* role;
  };
  // Each case spoils one field and leaves the other valid, so the failure code and the role in the
  // message must point to the right one.
  for (const Case& c : {Case{Field::kInputFile, ProcessFailure::kInput, "input picture name"},
                        Case{Field::kOutputFile, ProcessFailure::kOutput, "output name"}}) {
    SCOPED_TRACE(c.role);
    FieldTexts texts = Texts();
    texts[c.field] = endless;
    const ProcessResult result = Run(texts);
    EXPECT_EQ(result.failure, c.failure);
    // Searching backwards from position 0 can match only at the start of the string, so this
    // checks how the message begins.
    EXPECT_EQ(result.error.rfind(std::string(c.role) + " \"/nnnn", 0), 0u) << result.error;
    // The text stops before the limit, so the test does not depend on its value.
    EXPECT_NE(result.error.find("has 5005 characters, more than the"), std::string::npos) << result.error;
    EXPECT_FALSE(result.ran);
    // Without a single pixel written, the refusal came before the preview of the input picture.
    EXPECT_EQ(surface.pixelWrites, 0u);
  }
  // The template comes from the options rather than from a text field, so it is tried separately,
  // after the loop has finished with a usable template.
  options.templateFileName = endless;
  const ProcessResult result = Run(Texts());
  EXPECT_EQ(result.failure, ProcessFailure::kTemplate);
  EXPECT_EQ(result.error.rfind("template name \"/nnnn", 0), 0u) << result.error;
}

// Overwriting the input would destroy the user's picture. The three output names reach the same
// file by its own path, by a path with "./" in it and through a symbolic link, so comparing the
// names as text would catch only the first.
TEST_F(ProcessCommandTest, OutputThatIsTheInputIsRefusedUnderAnyName) {
  const std::vector<std::uint8_t> picture = testing::ReadBytes(folder / "in.bmp");
  std::filesystem::create_symlink(folder / "in.bmp", folder / "link.bmp");
  for (const std::string& output : {folder / "in.bmp", folder / "./in.bmp", folder / "link.bmp"}) {
    SCOPED_TRACE(output);
    FieldTexts texts = Texts();
    texts[Field::kOutputFile] = output;
    const ProcessResult result = Run(texts);
    // The failure counts as one of the input, although the output field is the one that was
    // changed.
    EXPECT_EQ(result.failure, ProcessFailure::kInput);
    EXPECT_NE(result.error.find("would replace the input picture"), std::string::npos) << result.error;
    EXPECT_FALSE(result.ran);
    EXPECT_EQ(testing::ReadBytes(folder / "in.bmp"), picture);
  }
}

TEST_F(ProcessCommandTest, OutputMayBeTheTemplate) {
  // The template is read before the save, so the hologram may replace it.
  FieldTexts texts = Texts();
  texts[Field::kOutputFile] = options.templateFileName;
  // Must be read before Run, because the run replaces this very file.
  const std::vector<std::uint8_t> before = testing::ReadBytes(options.templateFileName);
  const ProcessResult result = Run(texts);
  ASSERT_TRUE(result.ok()) << result.error;
  const std::vector<std::uint8_t> after = testing::ReadBytes(options.templateFileName);
  // Saving changes pixels but not the dimensions or the format, so the length stays the same.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_NE(after, before) << "the hologram took the template's place";
}

TEST_F(ProcessCommandTest, AnInterruptEndsTheCountOfAGridThatTakesSecondsToWalk) {
  // Near 2^31 a unit in the last place is 2^-22 mm, and a step of 0.755 units
  // advances one unit: the count would walk 2^31 steps (seconds) before it
  // could refuse the grid for its 2.5 * 10^9 columns. The flag stops it at once.
  std::atomic<bool> cancel{true};
  // The flag is already set when the run starts, so no second thread is needed. The options keep
  // only a pointer: the flag has to outlive the Run call.
  options.cancel = &cancel;
  FieldTexts texts = Texts();
  texts[Field::kXMin] = "2147483000";
  texts[Field::kXMax] = "2147483600";
  // 0.755 of a unit is more than half, so each addition rounds up to one whole unit and the grid
  // does advance. A step below half a unit would be refused as too small instead, and the count
  // would never begin.
  texts[Field::kDelta] = "0.00000018";
  const ProcessResult result = Run(texts);
  EXPECT_EQ(result.failure, ProcessFailure::kCancelled);
  EXPECT_EQ(result.error, kCancelledMessage);
  EXPECT_FALSE(result.ran);
}

// Empty number fields are not field errors. The run gets as far as looking for the picture, and
// the missing name is what it reports, not the zero delta.
TEST_F(ProcessCommandTest, EmptyFieldsAreZeroAndTheRunIsRefusedForWantOfAPicture) {
  FieldTexts empty;
  for (const FieldInfo& entry : kFields) empty[entry.field] = "";
  const ProcessResult result = Run(empty);
  EXPECT_EQ(result.failure, ProcessFailure::kInput);
  EXPECT_EQ(result.error, "no input picture is named");
  const SynthesisParameters& p = state->parameters;
  // Read from the state after a refused run: the numbers are stored there before the input name is
  // judged.
  for (const double v : {p.focus, p.lengthWave, p.beta, p.xMin, p.xMax, p.yMin, p.yMax, p.delta, p.sizePixels}) {
    EXPECT_EQ(v, 0.0);
  }
  EXPECT_FALSE(result.ran);
  EXPECT_EQ(surface.pixelWrites, 0u);
}

TEST_F(ProcessCommandTest, AGridWithoutSamplesSavesTheTemplateUnchanged) {
  FieldTexts texts = Texts();
  texts[Field::kXMin] = texts[Field::kXMax] = texts[Field::kDelta] = "";  // all 0: no column, so delta 0 cannot hang
  const ProcessResult result = Run(texts);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.summary.columns, 0);
  // An empty grid counts as a success and still produces an output file, equal to the template
  // byte for byte.
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), testing::ReadBytes(folder / "none.bmp"));
}

// A grid made for another picture: 11 x 11 samples (0 to 1 at 0.1) into a
// blank 1000 x 1000 picture cover about a ten-thousandth of it, and is warned of; so is a
// grid larger than its 16 x 16 template, with the share cut off.
TEST_F(ProcessCommandTest, WarnsOfAGridThatCoversLittleOfThePictureOrIsCutByIt) {
  // With a blank size set, the hologram is drawn on a new picture of that size instead of the 16 x
  // 16 template.
  options.blankSize = HologramSize{.width = 1000, .height = 1000};
  FieldTexts texts = Texts();
  ProcessResult result = Run(texts);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.summary.pictureWidth, 1000);
  EXPECT_EQ(result.summary.pictureHeight, 1000);
  // The expected text is built by DescribeCoverage itself, so this checks what the run passes on:
  // the sample counts, the picture size, that the picture is blank, and naming by dialog captions.
  // The wording is pinned by CoverageTest.
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{DescribeCoverage(11, 11, 1000, 1000, true, FieldNaming::kCaption)}));
  ASSERT_EQ(result.warnings.size(), 1u);

  // Back to the template file. Otherwise the next grid would be measured against 1000 x 1000
  // pixels.
  options.blankSize.reset();
  texts[Field::kDelta] = "0.05";  // 20 x 20 samples (0 to 1 at 0.05, and 0.95 + 0.05 < 1) into the 16 x 16 template
  result = Run(texts);
  ASSERT_TRUE(result.ok()) << result.error;
  // 16 x 16 = 256 of the 400 samples fit, so 144 are lost, which is 36%. The written part fills
  // the whole picture, so no second warning about poor cover appears.
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{"the grid's 20 x 20 samples are cut to the 16 x 16 picture: 36% of them are "
                                      "not written"}));

  texts[Field::kDelta] = "0.1";  // 11 x 11 of 16 x 16: 47%, a quarter or more
  result = Run(texts);
  ASSERT_TRUE(result.ok()) << result.error;
  // The streamed front() is evaluated only when the check fails, that is, when there is a first
  // warning to show.
  EXPECT_TRUE(result.warnings.empty()) << result.warnings.front();
}

// The arguments of one DescribeCoverage call and the exact warnings it must return, in order. An
// empty list means that nothing is worth a warning. The cases are filled in by position, so the
// order of the fields matters.
struct CoverageCase {
  const char* name;
  std::int64_t columns, rows, width, height;
  // Decides what the text says of the uncovered rest: white for a blank picture, unchanged for a
  // template.
  bool blank;
  // Chooses how the advice names the settings: command line options, dialog captions or Python
  // arguments. The caption form gives no hint about a grid-sized picture, since its texts end at
  // "picture".
  FieldNaming naming;
  std::vector<std::string> warnings;
};

// Needs no folder, state or surface, because the warnings depend on the arguments alone.
class CoverageTest : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(CoverageTest, SaysWhatShareIsWrittenAndHowToFitTheGrid) {
  const CoverageCase& c = GetParam();
  EXPECT_EQ(DescribeCoverage(c.columns, c.rows, c.width, c.height, c.blank, c.naming), c.warnings);
}

// 10 x 10 = 100 samples in 1,000,000 pixels is 0.01%. Three cases share this opening and differ in
// the advice that follows.
const char* const kTinyCover = "the grid's 10 x 10 samples cover 0.01% of the 1000 x 1000 picture: ";

// Two rules are tested apart and together. Cover below a quarter brings advice: 7 x 9 = 63 of 256
// pixels is 24.6%, shown as 24%, while 8 x 8 is exactly a quarter and passes. Samples beyond the
// picture are reported as lost: of 5 x 2000 in 100 x 100, 500 pixels are covered (5%) and 1900 of
// 2000 rows are cut (95%). Tiny shares keep two significant digits: 1 in 16384 x 16384 is
// 0.0000003725%, shown as 0.00000037%.
INSTANTIATE_TEST_SUITE_P(
    Grids, CoverageTest,
    ::testing::Values(
        CoverageCase{"builtInGridOnTheCommandLine",
                     10,
                     10,
                     1000,
                     1000,
                     true,
                     FieldNaming::kOption,
                     {std::string(kTinyCover) +
                      "the rest stays white, as the blank picture has it; choose --xmin, --xmax, --ymin, --ymax and "
                      "--delta so that the grid has about as many columns and rows as the picture, or use --size "
                      "grid"}},
        CoverageCase{
            "builtInGridInTheDialog",
            10,
            10,
            1000,
            1000,
            false,
            FieldNaming::kCaption,
            {std::string(kTinyCover) +
             "the rest stays as the template has it; choose \"XMIN, mm\", \"XMAX, mm\", \"YMIN, mm\", "
             "\"YMAX, mm\" and \"Delta diskretization, mm\" so that the grid has about as many columns and rows as the "
             "picture"}},
        CoverageCase{"builtInGridInPython",
                     10,
                     10,
                     1000,
                     1000,
                     true,
                     FieldNaming::kPython,
                     {std::string(kTinyCover) +
                      "the rest stays white, as the blank picture has it; choose xmin, xmax, ymin, ymax and delta so "
                      "that the grid has about as many columns and rows as the picture, or use size=\"grid\""}},
        CoverageCase{"largerOnBothAxes",
                     2000,
                     2000,
                     1000,
                     1000,
                     true,
                     FieldNaming::kOption,
                     {"the grid's 2000 x 2000 samples are cut to the 1000 x 1000 picture: 75% of them are not "
                      "written"}},
        // Cut on one axis and narrow on the other: both are said.
        CoverageCase{"cutAndNarrow",
                     5,
                     2000,
                     100,
                     100,
                     false,
                     FieldNaming::kOption,
                     {"the grid's 5 x 2000 samples cover 5% of the 100 x 100 picture: the rest stays as the template "
                      "has it; choose --xmin, --xmax, --ymin, --ymax and --delta so that the grid has about as many "
                      "columns and rows as the picture, or use --size grid",
                      "the grid's 5 x 2000 samples are cut to the 100 x 100 picture: 95% of them are not written"}},
        // Shares are cut, never rounded up to the quarter.
        CoverageCase{"justBelowAQuarter",
                     7,
                     9,
                     16,
                     16,
                     false,
                     FieldNaming::kOption,
                     {"the grid's 7 x 9 samples cover 24% of the 16 x 16 picture: the rest stays as the template has "
                      "it; choose --xmin, --xmax, --ymin, --ymax and --delta so that the grid has about as many "
                      "columns and rows as the picture, or use --size grid"}},
        CoverageCase{"aQuarter", 8, 8, 16, 16, false, FieldNaming::kOption, {}},
        CoverageCase{"theGridsOwnSize", 640, 480, 640, 480, true, FieldNaming::kOption, {}},
        // No sample at all is its own case, said by the front ends.
        CoverageCase{"noColumn", 0, 10, 1000, 1000, false, FieldNaming::kOption, {}},
        CoverageCase{
            "oneSampleInTheLargestPicture",
            1,
            1,
            16384,
            16384,
            true,
            FieldNaming::kCaption,
            {"the grid's 1 x 1 samples cover 0.00000037% of the 16384 x 16384 picture: the rest stays "
             "white, as the blank picture has it; choose \"XMIN, mm\", \"XMAX, mm\", \"YMIN, mm\", "
             "\"YMAX, mm\" and \"Delta diskretization, mm\" so that the grid has about as many columns and rows as the "
             "picture"}}),
    [](const ::testing::TestParamInfo<CoverageCase>& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ProcessCommandTest, AnOutputNamedLikeTheTemplateBecomesTheNextTemplate) {
  FieldTexts texts = Texts();
  texts[Field::kOutputFile] = folder / "none.bmp";
  const auto before = testing::ReadBytes(folder / "none.bmp");
  ASSERT_TRUE(Run(texts).ok());
  const auto after = testing::ReadBytes(folder / "none.bmp");
  EXPECT_NE(after, before);
  // The next run draws on the hologram just saved; a grid without samples keeps it.
  texts[Field::kXMax] = "0";
  ASSERT_TRUE(Run(texts).ok());
  // The second run has no column and so copies its template. Had it used a copy of the template
  // remembered from the first run, the file would be blank again.
  EXPECT_EQ(testing::ReadBytes(folder / "none.bmp"), after);
}

// One way to make a run fail, and what must be seen of it.
struct RefusalCase {
  const char* name;
  // Called after the test's files are in place and just before the run, so it may edit the texts
  // or remove and overwrite files. A plain function pointer is enough because the lambdas capture
  // nothing.
  void (*change)(FieldTexts&, const ScratchFolder&);
  ProcessFailure failure;
  const char* message;  // a part of the error
  // True where the refusal comes after the input picture has been shown, which among these cases
  // happens only for a template that is missing or broken.
  bool previewDrawn;
};
// GoogleTest finds this through the argument's namespace, so it has to stay beside RefusalCase.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The fixture is already a GoogleTest Test, so only the parameter interface is added. Deriving
// from TestWithParam as well would bring in a second Test base.
class ProcessRefusals : public ProcessCommandTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ProcessRefusals, SayWhyAndLeaveTheOutputUntouched) {
  const RefusalCase& c = GetParam();
  // An earlier hologram under the output name. These three bytes must still be there after the
  // refusal.
  testing::WriteBytes(folder / "out.bmp", {'o', 'l', 'd'});
  std::filesystem::create_directory(folder / "folder");
  testing::WriteBytes(folder / "text.bmp", {'t', 'e', 'x', 't'});
  // One row is enough: 1200 columns exceed the mask's 1000, whatever the height.
  testing::WriteBytes(folder / "wide.bmp", testing::BuildBmp(testing::OneBitDescription(1200, 1, 0)));
  FieldTexts texts = Texts();
  c.change(texts, folder);
  const ProcessResult result = Run(texts);
  EXPECT_EQ(result.failure, c.failure);
  // Only a part is compared, because several messages contain the path of the scratch folder.
  EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
  EXPECT_TRUE(surface.texts.empty()) << "no completion text for a run that saved nothing";
  EXPECT_EQ(surface.pixelWrites > 0, c.previewDrawn);
  EXPECT_EQ(!surface.previews.empty(), c.previewDrawn) << "a preview begins exactly when the run goes ahead";
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // A refused run must not leave a temporary file beside the output either. The whole path is
  // searched, so the scratch folder's own name must not contain ".tmp".
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// The cases run from field and grid errors through the input and the template to the output. Bad
// output names are refused before the preview although the output is written last, so a user does
// not wait for a run that could not be saved.
INSTANTIATE_TEST_SUITE_P(
    MendedFaults, ProcessRefusals,
    ::testing::Values(
        RefusalCase{"CommaInANumber",
                    [](FieldTexts& texts, const ScratchFolder&) { texts[Field::kLengthWave] = "0,00066"; },
                    ProcessFailure::kField, "Length wave, mm: \"0,00066\" is not a decimal number", false},
        RefusalCase{"SpaceInANumber", [](FieldTexts& texts, const ScratchFolder&) { texts[Field::kFocus] = "25 00"; },
                    ProcessFailure::kField, "Focus, mm: \"25 00\" is not a decimal number", false},
        RefusalCase{
            "ZeroDelta", [](FieldTexts& texts, const ScratchFolder&) { texts[Field::kDelta] = "0"; },
            ProcessFailure::kGrid,
            "\"Delta diskretization, mm\" = 0 cannot advance the grid from \"XMIN, mm\" = 0 to \"XMAX, mm\" = 1",
            false},
        RefusalCase{"NegativeDelta", [](FieldTexts& texts, const ScratchFolder&) { texts[Field::kDelta] = "-0.1"; },
                    ProcessFailure::kGrid, ": \"Delta diskretization, mm\" must be positive", false},
        RefusalCase{"DeltaTooSmall",
                    [](FieldTexts& texts, const ScratchFolder&) {
                      // Half a unit in the last place at 2^31 is 1.2e-7.
                      texts[Field::kXMin] = "2147483647";
                      // The range is half a millimetre wide and not empty, so the grid does need
                      // to advance, and the step that gets lost in rounding is what must be
                      // reported.
                      texts[Field::kXMax] = "2147483647.5";
                      texts[Field::kDelta] = "0.0000001";
                    },
                    ProcessFailure::kGrid,
                    "\"Delta diskretization, mm\" = 1.0000000000000002e-07 is too small to advance x", false},
        RefusalCase{"DeltaTooSmallForTheRows",
                    [](FieldTexts& texts, const ScratchFolder&) {
                      // The x range stays 0 to 1, where this step does advance. Only the y axis
                      // gets stuck, so the message must name y and its captions.
                      texts[Field::kYMin] = "2147483647";
                      texts[Field::kYMax] = "2147483647.5";
                      texts[Field::kDelta] = "0.0000001";
                    },
                    ProcessFailure::kGrid,
                    "is too small to advance y beyond 2147483647 on the way from \"YMIN, mm\" = 2147483647 to "
                    "\"YMAX, mm\" = 2147483647.5",
                    false},
        RefusalCase{"MissingInput",
                    [](FieldTexts& texts, const ScratchFolder& f) { texts[Field::kInputFile] = f / "gone.bmp"; },
                    ProcessFailure::kInput, "gone.bmp\": cannot be opened: No such file or directory", false},
        RefusalCase{"InputNotABmp",
                    [](FieldTexts& texts, const ScratchFolder& f) { texts[Field::kInputFile] = f / "text.bmp"; },
                    ProcessFailure::kInput, "text.bmp\": not a BMP file", false},
        RefusalCase{"InputIsAFolder",
                    [](FieldTexts& texts, const ScratchFolder& f) { texts[Field::kInputFile] = f / "folder"; },
                    ProcessFailure::kInput, "folder\": is a directory", false},
        RefusalCase{"InputWiderThanTheMask",
                    [](FieldTexts& texts, const ScratchFolder& f) { texts[Field::kInputFile] = f / "wide.bmp"; },
                    ProcessFailure::kInput, "1200 x 1 pixels is larger than the 1000 x 1000", false},
        RefusalCase{"TemplateMissing",
                    [](FieldTexts&, const ScratchFolder& f) { std::filesystem::remove(f / "none.bmp"); },
                    ProcessFailure::kTemplate, "template \"", true},
        RefusalCase{"TemplateBroken",
                    [](FieldTexts&, const ScratchFolder& f) {
                      // The signature is right but the headers are missing. That is why the
                      // message differs from the one for text.bmp, which is also four bytes long
                      // but is not recognised as a BMP at all.
                      testing::WriteBytes(f / "none.bmp", {'B', 'M', 0, 0});
                    },
                    ProcessFailure::kTemplate, "too short for the BMP headers", true},
        RefusalCase{"NoOutputNamed", [](FieldTexts& texts, const ScratchFolder&) { texts[Field::kOutputFile] = ""; },
                    ProcessFailure::kOutput, "no output file is named", false},
        RefusalCase{"OutputFolderMissing",
                    [](FieldTexts& texts, const ScratchFolder& f) { texts[Field::kOutputFile] = f / "no/out.bmp"; },
                    ProcessFailure::kOutput, "does not exist", false},
        RefusalCase{"OutputIsAFolder",
                    [](FieldTexts& texts, const ScratchFolder& f) { texts[Field::kOutputFile] = f / "folder"; },
                    ProcessFailure::kOutput, "folder\": is a directory", false}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace tessarine
