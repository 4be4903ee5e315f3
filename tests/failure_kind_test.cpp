// Every failure says what kind it is, so that front ends answer it (an exit
// status, an exception class) without reading its message: a file that cannot
// be opened, a file's content or a value that is refused, an output that
// cannot be written, a cancel; and the kind survives being passed on with a
// prefix.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/process_command.h"
#include "app/setup_file.h"
#include "app/synthesis_mode.h"
#include "synthesis/atomic_file.h"
#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/hologram_raster.h"
#include "synthesis/picture_file.h"
#include "synthesis/result.h"
#include "synthesis/synthesis_run.h"
#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;

// One row of the table. The call returns the kind and hands the message out through `error`, so
// the test can check both without knowing which Result type the operation gives.
struct KindCase {
  // Becomes the last part of the test's name, as in
  // Table/FailureKinds.SayWhatFailed/MissingPicture, so it must be unique in the table and hold
  // just letters, digits and underscores.
  const char* name;
  // Makes what the operation meets in the folder, then runs it.
  std::function<FailureKind(const ScratchFolder&, std::string& error)> run;
  FailureKind expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KindCase.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// Reduces a Result of whatever value type to its kind. The check is EXPECT, not ASSERT, because a
// fatal assertion returns without a value and does not compile in a function that returns one.
template <typename T>
FailureKind KindOf(const Result<T>& result, std::string& error) {
  // Copied out because callers pass temporaries, whose message is gone once the call's full
  // expression ends.
  error = result.error;
  EXPECT_FALSE(result.ok());
  return result.kind;
}

class FailureKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FailureKinds, SayWhatFailed) {
  ScratchFolder folder;
  std::string error;
  // The message is streamed after the comparison has failed, so `error` is already filled in by
  // run.
  EXPECT_EQ(GetParam().run(folder, error), GetParam().expected) << error;
  EXPECT_FALSE(error.empty());
}

// Set before any operation starts, so the cancelled cases need no second thread and no timing.
const std::atomic<bool> kStopped{true};

INSTANTIATE_TEST_SUITE_P(
    Table, FailureKinds,
    ::testing::Values(
        KindCase{"MissingPicture",
                 [](const ScratchFolder& f, std::string& e) { return KindOf(ReadPictureFile(f / "gone.bmp"), e); },
                 FailureKind::kUnreadable},
        KindCase{"PictureThatIsAFolder",
                 [](const ScratchFolder& f, std::string& e) {
                   // The path exists but is no file, which still counts as unreadable, not as
                   // refused content.
                   std::filesystem::create_directory(f / "d.bmp");
                   return KindOf(ReadPictureFile(f / "d.bmp"), e);
                 },
                 FailureKind::kUnreadable},
        KindCase{"PictureThatIsNoPicture",
                 [](const ScratchFolder& f, std::string& e) {
                   // The file opens and reads well; its five bytes are what is refused, hence
                   // kInput where the missing file gives kUnreadable.
                   testing::WriteBytes(f / "x.bmp", Bytes{'h', 'e', 'l', 'l', 'o'});
                   return KindOf(ReadPictureFile(f / "x.bmp"), e);
                 },
                 FailureKind::kInput},
        // Passed on with the file's role in front, as the template is.
        KindCase{"MissingTemplate",
                 [](const ScratchFolder& f, std::string& e) { return KindOf(OpenHologramRaster(f / "gone.bmp"), e); },
                 FailureKind::kUnreadable},
        KindCase{"MissingSetUpFile",
                 [](const ScratchFolder& f, std::string& e) { return KindOf(ReadSetupFile(f / "gone.toml"), e); },
                 FailureKind::kUnreadable},
        KindCase{"SetUpFileThatIsNoToml",
                 [](const ScratchFolder& f, std::string& e) {
                   // An equals sign with no key before it is not valid TOML, so the failure comes
                   // from the content and not from opening the file.
                   testing::WriteBytes(f / "s.toml", Bytes{'=', '='});
                   return KindOf(ReadSetupFile(f / "s.toml"), e);
                 },
                 FailureKind::kInput},
        KindCase{"OutputInAMissingFolder",
                 [](const ScratchFolder& f, std::string& e) {
                   // The folder "no" is never made. A missing path is kOutput when writing, though
                   // it is kUnreadable when reading.
                   return KindOf(WriteFileAtomically(f / "no/out.bmp", Bytes{1}), e);
                 },
                 FailureKind::kOutput},
        KindCase{"OutputThatIsAFolder",
                 [](const ScratchFolder& f, std::string& e) {
                   std::filesystem::create_directory(f / "out.bmp");
                   return KindOf(CheckOutputFile(f / "out.bmp"), e);
                 },
                 FailureKind::kOutput},
        KindCase{"ModeFileInAMissingFolder",
                 [](const ScratchFolder& f, std::string& e) {
                   return KindOf(StoreSynthesisMode(SynthesisMode::Pixels, f / "no/init.dat"), e);
                 },
                 FailureKind::kOutput},
        KindCase{"CancelledWrite",
                 [](const ScratchFolder& f, std::string& e) {
                   // The scratch folder itself is there, unlike "no" above, so the set flag is
                   // what stops this write.
                   return KindOf(WriteFileAtomically(f / "out.bmp", Bytes{1}, &kStopped), e);
                 },
                 FailureKind::kCancelled},
        KindCase{"CancelledPictureSave",
                 [](const ScratchFolder& f, std::string& e) {
                   const Result<Picture> picture = DecodeBmp(testing::BuildBmp(testing::OneBitDescription(8, 8)), "t");
                   // Tells a broken fixture apart from a wrong kind in the save that follows.
                   EXPECT_TRUE(picture.ok()) << picture.error;
                   return KindOf(WritePictureFile(picture.value, f / "out.png", ImageFormat::kPng, {}, &kStopped), e);
                 },
                 FailureKind::kCancelled},
        KindCase{"CancelledGridCount",
                 [](const ScratchFolder&, std::string& e) {
                   // From 0 to 1e9 in steps of 1 is about a billion positions along x. With the
                   // flag set, the expected answer is a cancel and not a refusal of the size.
                   SynthesisParameters huge;
                   huge.xMin = 0;
                   huge.xMax = 1e9;
                   huge.delta = 1;
                   return KindOf(PlanGrid(huge, &kStopped), e);
                 },
                 FailureKind::kCancelled},
        KindCase{"RefusedNumber",
                 [](const ScratchFolder&, std::string& e) {
                   // A comma is no decimal point, so the value is refused. No file is involved,
                   // which is why the folder goes unused.
                   FieldTexts texts;
                   texts[Field::kFocus] = "1,5";
                   return KindOf(ReadParameterTexts(texts, FieldNaming::kOption), e);
                 },
                 FailureKind::kInput}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(Failure, KeepsItsKindWhenPassedOnWithAPrefix) {
  const Result<int> inner = Failure("\"a.bmp\": cannot be opened: No such file", FailureKind::kUnreadable);
  // The failure moves from Result<int> to Result<>, so it does not depend on the value type. The
  // prefix is joined as it stands, and must bring its own trailing space.
  const Result<> outer = inner.failure("input ");
  EXPECT_EQ(outer.error, "input \"a.bmp\": cannot be opened: No such file");
  EXPECT_EQ(outer.kind, FailureKind::kUnreadable);
  EXPECT_EQ(CancelledFailure().kind, FailureKind::kCancelled);
  EXPECT_EQ(CancelledFailure().message, kCancelledMessage);
}

}  // namespace
}  // namespace tessarine
