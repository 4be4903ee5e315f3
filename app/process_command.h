#pragma once

// One press of OK, without any toolkit: the eleven field texts in, one run of
// the chosen model, a result that says what happened or why nothing did. The
// dialog and the command line both call this, so the same texts make the same
// file.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/fields.h"
#include "app/synthesis_mode.h"
#include "synthesis/drawing_surface.h"
#include "synthesis/object_mask.h"
#include "synthesis/synthesis_parameters.h"
#include "synthesis/result.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// What lives as long as the front end: the last run's parameters, the object
// mask with its extents, and the two file names. Every run overwrites what it
// uses before it reads it. The mask is 4 MB: one such object per front end.
struct ProcessState {
  SynthesisParameters parameters;
  ObjectMask mask;
  std::string inputFileName;
  std::string outputFileName;
};

// Who computes a run when the engine table does not: it takes what Synthesize
// takes and returns what it would (tessarine-mpi shares the columns among
// ranks).
using RunComputer = std::function<RunSummary(const RunOptions&, const ObjectMask&, DrawingSurface&)>;

struct ProcessOptions {
  // When set, this model runs and the mode file is neither read nor written.
  std::optional<SynthesisMode> mode;
  std::string modeFileName = kModeFileName;
  std::string templateFileName = "none.bmp";
  // When set, no template is read: the hologram is a white 1-bit picture of
  // this size (RunOptions::blankSize).
  std::optional<HologramSize> blankSize;
  // BMP unless a front end asks otherwise; a PNG carries the run's set-up in
  // its text chunks (HologramPngTexts).
  ImageFormat outputFormat = ImageFormat::kBmp;
  Engine engine = Engine::kFast;
  int threads = 0;  // 0: one per CPU the process may run on
  PointSourceTier tier = PointSourceTier::kAuto;  // see RunOptions::tier
  // Phase levels (RunOptions::levels, RunOptions::grayMap), checked by the
  // front end (app/phase_levels.h); a PNG records them (LevelPngTexts).
  int levels = 2;
  std::vector<std::uint8_t> grayMap;
  std::uint64_t memoryBudget = 0;  // see RunOptions::memoryBudget
  const std::atomic<bool>* cancel = nullptr;  // see RunOptions::cancel
  // A pixel whose red, green and blue are all at most this (0 to
  // kMostThreshold) is an object point; 0, only pure black, is the dialog's.
  int threshold = 0;
  // What the input's pixels are (ObjectKind): binary, by the threshold, or
  // grey, each pixel that is not white a point of its luminance's amplitude.
  ObjectKind object = ObjectKind::kBinary;
  // When set, every object point gets a random phase from this seed
  // (RunOptions::randomPhaseSeed).
  std::optional<std::uint64_t> randomPhaseSeed;
  // How messages name the fields; the command line names its options.
  FieldNaming fieldNaming = FieldNaming::kCaption;
  // When set, computes the run instead of the engine table.
  RunComputer synthesize;
  // A plan of the run (tessarine-cli plan): everything is read and checked as
  // for the run, and the warnings are formed, but no model runs and nothing is
  // written. An output, when one is named, is checked as the run checks it;
  // none named is no refusal.
  bool planOnly = false;
  // When named, the run also keeps the complex field (SynthesizeField) and,
  // once the hologram is saved, writes it to this file as .npy
  // (WriteComplexFieldNpy). A run computed by `synthesize` keeps none.
  std::string fieldFileName;
};

enum class ProcessFailure {
  kNone,
  kField,  // a numeric text is not a decimal number
  kGrid,  // the grid could never end
  kInput,  // no input named, or it cannot be read or is too large
  kTemplate,  // the template cannot be read
  kOutput,  // no output named, or it cannot be written
  kCancelled,  // stopped on request; nothing was written
  kResources,  // the system had not the memory the run needed; nothing was written
};

struct [[nodiscard]] ProcessResult {
  ProcessFailure failure = ProcessFailure::kNone;
  std::string error;  // one line naming the field or file; "" on success
  SynthesisMode mode = SynthesisMode::Rectangle;
  bool ran = false;  // whether a model run started
  // Set-ups that make every term of the chosen model NaN, so that the hologram
  // is all black: each names the field, its value and why. The run goes ahead.
  std::vector<std::string> warnings;
  RunSummary summary;
  bool ok() const { return failure == ProcessFailure::kNone; }
};

// Carries out one run: reads the texts (cut to their field lengths) into the
// state, checks the grid and the output's folder, reads and scans the input
// picture (drawing its preview on the surface), reads the mode, and runs the
// model, which draws the progress and saves the hologram. Every failure is
// refused before the hologram is written, and leaves an existing output file as
// it was.
ProcessResult ProcessCommand(const FieldTexts& texts, DrawingSurface& surface, ProcessState& state,
                             const ProcessOptions& options = {});

// The warning for a picture whose dark pixels were not all taken as object
// points (DarkPixelCount), with its counts; nothing when none were left out.
// A threshold of kDarkLevel or more leaves none out.
std::optional<std::string> DarkPixelWarning(const DarkPixelCount& count, int threshold);

// The nine numbers, read as the dialog reads its fields: a text not given
// leaves the built-in value. The first text that is not a number is refused,
// named as `naming` says.
Result<SynthesisParameters> ReadParameterTexts(const FieldTexts& texts, FieldNaming naming);

// Texts from outside the dialog (the command line, Python), as they are
// taken: an empty number would read as 0, and is far more likely a value that
// was never set, and one longer than a field holds is refused whole rather
// than cut. The first such text is refused, named as `naming` names it.
Result<> CheckGivenNumbers(const FieldTexts& texts, FieldNaming naming = FieldNaming::kOption);

// Whether two names reach the same existing file (through any path or link).
bool SameFile(const std::string& a, const std::string& b);

// A file a command reads or writes, and what messages call it ("input
// picture", "set-up file", "hologram", ...). An empty name is no file.
struct FileUse {
  std::string role;
  std::string name;
};

// Refuses a command whose output would replace a file it reads: each name in
// `writes` against each in `reads`, by the file they reach (device and inode,
// so other spellings and links are found too) or, where neither is there yet,
// by the place they would be written. Checked before anything is read or
// written, so a refused command changes nothing. The message names both:
// `the hologram "a.bmp" would replace the input picture "a.bmp"; name another file`.
Result<> CheckNothingReadIsReplaced(const std::vector<FileUse>& reads, const std::vector<FileUse>& writes);

// The warnings of a model's set-up (PointSourceTermWarnings,
// RectangleTermWarnings) as every front end says them, each naming its field
// as `naming` says: `--length-wave = 0: the wave number 2 pi / 0 is infinite,
// so every term of the pixels model is NaN and the hologram is all black`.
std::vector<std::string> DescribeWarnings(SynthesisMode mode, const SynthesisParameters& parameters,
                                          FieldNaming naming);

// Below this share of the picture's pixels, a run's samples are warned of as
// leaving most of the hologram as the template (or blank picture) has it. A
// quarter is a grid of half the picture's width and height: smaller than that,
// three quarters of the file hold no hologram, which is almost always a grid
// made for another picture (the built-in 10 x 10 grid in a 1000 x 1000 one);
// at a quarter or more, a hologram placed on a larger plate is a plausible aim.
inline constexpr double kLeastGridCoverage = 0.25;

// The warnings of a grid of `columns` x `rows` samples written into a picture
// of `width` x `height` pixels, sample (c, r) to pixel (c, r), those beyond the
// picture dropped: that the samples cover less than kLeastGridCoverage of the
// picture, and that some are cut off. `blank`: the picture is a blank one (a
// size given) rather than a template. The grid's values and the size option
// are named as `naming` names them. A grid of no samples is not warned of
// here: it writes no hologram at all, which the front ends say otherwise.
std::vector<std::string> DescribeCoverage(std::int64_t columns, std::int64_t rows, std::int64_t width,
                                          std::int64_t height, bool blank, FieldNaming naming);

// How the grid's refusals name its values: the dialog by its captions, quoted
// since they hold commas; the Python module by its arguments; the command line
// keeps the parameters' names, which its users' scripts may look for.
GridNames GridNamesFor(FieldNaming naming);

// A formula of a message ("sqrt(lengthWave * focus)") with the numbers named
// as `naming` names them where the code's names would read wrong: the Python
// module's "length_wave". The command line's and the dialog's keep the
// code's names.
std::string SpelledFor(FieldNaming naming, std::string_view formula);

// How a PNG hologram says how it was made, one text chunk each: the nine
// numbers under their option names without the dashes ("focus", ...), each
// the text the run read, or the built-in value followed by " (built-in)" where
// no text was given; "model" ("pixels" or "rectangle"); for a grey object,
// "object" ("gray"), and for a random phase, "random-phase" (the seed in
// decimal), neither written otherwise, so that a binary hologram's file is as
// it always was; and "Software", the
// program and its version.
std::vector<PngText> HologramPngTexts(const FieldTexts& texts, SynthesisMode mode,
                                      ObjectKind object = ObjectKind::kBinary,
                                      std::optional<std::uint64_t> randomPhaseSeed = std::nullopt);

// Whether `fileName` could be written: it is a regular file that the user may
// write or a missing name (a symbolic link is followed to its end, and a folder,
// FIFO, device or socket is refused), and the folder it lies in exists and is
// writable. A refusal names the file and what is in the way.
Result<> CheckOutputFile(const std::string& fileName);

}  // namespace tessarine
