#include "app/process_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <system_error>
#include <new>
#include <string_view>
#include <utility>

#include "app/aliasing.h"
#include "app/field_text.h"
#include "app/phase_levels.h"
#include "synthesis/atomic_file.h"
#include "synthesis/complex_field.h"
#include "synthesis/picture_file.h"
#include "synthesis/engine/fft_lattice.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/file_name.h"
#include "synthesis/picture.h"
#include "synthesis/quoted.h"
#include "synthesis/term_warnings.h"
#include "tessarine_version.h"

namespace tessarine {

Result<> CheckOutputFile(const std::string& fileName) {
  // Where the save will write (a link's end), and whether that may be replaced.
  const Result<OutputTarget> target = FindOutputTarget(fileName);
  if (!target.ok()) return target.failure();
  const std::string folder = SplitFileName(target.value.resolved).folder;
  const std::string inFolder = target.value.subject + ": cannot be written: folder " + Quoted(folder);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return Failure(inFolder + " does not exist", FailureKind::kOutput);
  if (!S_ISDIR(info.st_mode)) return Failure(inFolder + " is not a folder", FailureKind::kOutput);
  if (::access(folder.c_str(), W_OK) != 0) return Failure(inFolder + " is not writable", FailureKind::kOutput);
  return {};
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
      first.st_ino == second.st_ino;
}

namespace {

// Where writing `name` would land, for names not there yet: the end of its
// links, with the folder's own links resolved.
std::string PlaceOf(const std::string& name) {
  const Result<OutputTarget> target = FindOutputTarget(name);
  const std::string resolved = target.ok() ? target.value.resolved : name;
  std::error_code error;
  const std::filesystem::path place = std::filesystem::weakly_canonical(resolved, error);
  return error ? resolved : place.string();
}

bool Exists(const std::string& name) {
  struct stat info {};
  return ::stat(name.c_str(), &info) == 0;
}

}  // namespace

Result<> CheckNothingReadIsReplaced(const std::vector<FileUse>& reads, const std::vector<FileUse>& writes) {
  for (const FileUse& write : writes) {
    if (write.name.empty()) continue;
    const bool written = Exists(write.name);
    for (const FileUse& read : reads) {
      if (read.name.empty()) continue;
      const bool there = Exists(read.name);
      const bool clash = written && there
          ? SameFile(write.name, read.name)
          : !written && !there && (write.name == read.name || PlaceOf(write.name) == PlaceOf(read.name));
      if (clash) {
        return Failure("the " + write.role + " " + Quoted(write.name) + " would replace the " + read.role + " " +
                       Quoted(read.name) + "; name another file");
      }
    }
  }
  return {};
}

Result<> CheckGivenNumbers(const FieldTexts& texts, FieldNaming naming) {
  for (const FieldInfo& entry : kFields) {
    const std::optional<std::string>& text = texts[entry.field];
    if (entry.parameter == nullptr || !text.has_value()) continue;
    if (text->empty()) return Failure(FieldName(entry, naming) + ": no number was given (write 0 for zero)");
    if (text->size() > entry.length) {
      return Failure(FieldName(entry, naming) + ": " + Quoted(*text) + " is longer than the " +
                     std::to_string(entry.length) + " characters a number may have");
    }
  }
  return {};
}

Result<SynthesisParameters> ReadParameterTexts(const FieldTexts& texts, FieldNaming naming) {
  SynthesisParameters parameters;
  for (const FieldInfo& entry : kFields) {
    const std::optional<std::string>& text = texts[entry.field];
    if (entry.parameter == nullptr || !text.has_value()) continue;
    const Result<double> read = ReadNumericField(*text, FieldName(entry, naming));
    if (!read.ok()) return read.failure();
    parameters.*entry.parameter = read.value;
  }
  return parameters;
}

std::vector<PngText> HologramPngTexts(const FieldTexts& texts, SynthesisMode mode, ObjectKind object,
                                      std::optional<std::uint64_t> randomPhaseSeed) {
  std::vector<PngText> chunks;
  const SynthesisParameters builtIn;
  for (const FieldInfo& entry : kFields) {
    if (entry.parameter == nullptr) continue;
    const std::optional<std::string>& text = texts[entry.field];
    // The text without the spaces and tabs the field reader trims: a PNG text
    // may hold no control character but the line feed.
    std::string shown;
    if (text.has_value()) {
      const std::string_view trimmed = TrimBlanks(*text);
      shown = trimmed.empty() ? "0" : std::string(trimmed);
    } else {
      shown = FormatNumber(builtIn.*entry.parameter) + " (built-in)";
    }
    chunks.push_back({std::string(KeyOf(entry)), shown});
  }
  chunks.push_back({"model", ModelName(mode)});
  if (object != ObjectKind::kBinary) chunks.push_back({"object", ObjectKindName(object)});
  if (randomPhaseSeed) chunks.push_back({"random-phase", std::to_string(*randomPhaseSeed)});
  chunks.push_back({"Software", std::string("tessarine ") + kVersion});
  return chunks;
}

namespace {

ProcessResult Refuse(ProcessFailure failure, std::string error) {
  ProcessResult result;
  result.failure = failure;
  result.error = std::move(error);
  return result;
}

// The longest name the system can open; a longer one could never name a file,
// and the system's own answer ("File name too long") would not say which.
constexpr std::size_t kLongestFileName = PATH_MAX - 1;

Result<> CheckNameLength(const std::string& name, const char* role) {
  if (name.size() <= kLongestFileName) return {};
  return Failure(std::string(role) + " name " + Quoted(name.substr(0, 40)) + "... has " + std::to_string(name.size()) +
                 " characters, more than the " + std::to_string(kLongestFileName) + " a file name may have here");
}

// The field file, when one is named: a name the system can open, in a
// writable folder, neither the hologram's nor anything the run reads.
Result<> CheckFieldFile(const std::string& fieldFileName, const ProcessState& state, const ProcessOptions& options) {
  if (fieldFileName.empty()) return {};
  if (Result<> length = CheckNameLength(fieldFileName, "field"); !length.ok()) return length;
  if (Result<> writable = CheckOutputFile(fieldFileName); !writable.ok()) return writable;
  return CheckNothingReadIsReplaced({{"input picture", state.inputFileName},
                                     {"mode file", options.mode ? std::string() : options.modeFileName},
                                     {"template", options.blankSize ? std::string() : options.templateFileName},
                                     {"hologram", state.outputFileName}},
                                    {{"field", fieldFileName}});
}

ProcessResult Process(const FieldTexts& texts, DrawingSurface& surface, ProcessState& state,
                      const ProcessOptions& options) {
  // Texts are used as they are, whatever their length: the dialog's edits take
  // no more than their fields hold, and a cut name could write over some other
  // file.
  state.inputFileName = texts[Field::kInputFile].value_or(std::string());
  state.outputFileName = texts[Field::kOutputFile].value_or(std::string());

  // All nine are read before any is stored, so a refused text leaves the
  // previous run's parameters as they were.
  const Result<SynthesisParameters> parameters = ReadParameterTexts(texts, options.fieldNaming);
  if (!parameters.ok()) return Refuse(ProcessFailure::kField, parameters.error);
  state.parameters = parameters.value;

  // Counting an absurd grid takes seconds; an interrupt meanwhile ends it.
  const Result<GridPlan> grid = PlanGrid(state.parameters, options.cancel, GridNamesFor(options.fieldNaming));
  if (!grid.ok()) {
    return Refuse(CancelRequested(options.cancel) ? ProcessFailure::kCancelled : ProcessFailure::kGrid, grid.error);
  }
  if (state.inputFileName.empty()) return Refuse(ProcessFailure::kInput, "no input picture is named");
  if (const Result<> length = CheckNameLength(state.inputFileName, "input picture"); !length.ok()) {
    return Refuse(ProcessFailure::kInput, length.error);
  }
  if (const Result<> length = CheckNameLength(options.templateFileName, "template");
      !options.blankSize && !length.ok()) {
    return Refuse(ProcessFailure::kTemplate, length.error);
  }
  const bool checksOutput = !(options.planOnly && state.outputFileName.empty());
  if (const Result<> length = CheckNameLength(state.outputFileName, "output"); checksOutput && !length.ok()) {
    return Refuse(ProcessFailure::kOutput, length.error);
  }
  if (const Result<> writable = CheckOutputFile(state.outputFileName); checksOutput && !writable.ok()) {
    return Refuse(ProcessFailure::kOutput, writable.error);
  }
  // The hologram replaces the output only after the run, but the input (and
  // the mode file) is read before it: the same file under both names would
  // lose what the user keeps. The template may be the output; it too is read
  // before the save, and a hologram may take its template's place.
  if (const Result<> kept = CheckNothingReadIsReplaced(
          {{"input picture", state.inputFileName}, {"mode file", options.mode ? std::string() : options.modeFileName}},
          {{"hologram", state.outputFileName}});
      !kept.ok()) {
    return Refuse(ProcessFailure::kInput, kept.error);
  }
  if (Result<> field = CheckFieldFile(options.fieldFileName, state, options); !field.ok()) {
    return Refuse(ProcessFailure::kOutput, field.error);
  }

  RunOptions run;
  run.parameters = state.parameters;
  run.templateFileName = options.templateFileName;
  run.blankSize = options.blankSize;
  run.outputFileName = state.outputFileName;
  run.outputFormat = options.outputFormat;
  run.engine = options.engine;
  run.threads = options.threads;
  run.tier = options.tier;
  run.levels = options.levels;
  run.grayMap = options.grayMap;
  run.memoryBudget = options.memoryBudget;
  run.cancel = options.cancel;
  run.randomPhaseSeed = options.randomPhaseSeed;

  DarkPixelCount dark;
  {
    // The input picture belongs to this block and is released on every way out.
    Result<Picture> input = ReadPictureFile(state.inputFileName, kInputPictureLimits, PictureRole::kInput);
    if (!input.ok()) return Refuse(ProcessFailure::kInput, "input " + input.error);
    if (const Result<> scanned = ScanInputPicture(input.value, surface, state.mask, state.inputFileName,
                                                  options.threshold, &dark, options.object);
        !scanned.ok()) {
      return Refuse(ProcessFailure::kInput, "input " + scanned.error);
    }
  }

  ProcessResult result;
  result.mode = options.mode ? *options.mode : ReadSynthesisMode(options.modeFileName);
  run.model = result.mode;
  if (run.outputFormat == ImageFormat::kPng) {
    run.outputTexts = HologramPngTexts(texts, result.mode, options.object, options.randomPhaseSeed);
    for (PngText& level : LevelPngTexts(run.levels, run.grayMap)) run.outputTexts.push_back(std::move(level));
  }
  if (std::optional<std::string> left = DarkPixelWarning(dark, options.threshold)) result.warnings.push_back(*left);
  const std::vector<std::string> terms = DescribeWarnings(result.mode, state.parameters, options.fieldNaming);
  result.warnings.insert(result.warnings.end(), terms.begin(), terms.end());
  if (std::optional<std::string> aliasing =
          AliasingWarning(result.mode, state.parameters, state.mask, grid.value, options.fieldNaming)) {
    result.warnings.push_back(std::move(*aliasing));
  }
  // A forced FFT tier needs the object's points on the grid's lattice; a
  // set-up that cannot have it is refused before the run, with the nearest
  // one that can.
  if (options.tier == PointSourceTier::kFft && options.engine == Engine::kFast &&
      result.mode == SynthesisMode::Pixels) {
    constexpr std::int64_t kMostCheckedSamples = std::int64_t{1} << 22;  // beyond any raster's side
    const FftLattice lattice = CheckFftLattice(state.parameters, std::min(grid.value.columns, kMostCheckedSamples),
                                               std::min(grid.value.rows, kMostCheckedSamples), state.mask);
    if (!lattice.commensurate && !lattice.empty) {
      return Refuse(ProcessFailure::kField,
                    "the FFT tier (--tier fft) cannot run: " + lattice.reason +
                        (lattice.suggestion.empty() ? "" : "; " + lattice.suggestion));
    }
  }
  if (options.planOnly) return result;
  result.ran = true;
  ComplexField field;
  if (options.synthesize) {
    result.summary = options.synthesize(run, state.mask, surface);
  } else if (!options.fieldFileName.empty()) {
    result.summary = SynthesizeField(run, state.mask, surface, field);
  } else {
    result.summary = Synthesize(run, state.mask, surface);
  }
  result.warnings.insert(result.warnings.end(), result.summary.warnings.begin(), result.summary.warnings.end());
  if (result.summary.saved) {
    const std::vector<std::string> coverage =
        DescribeCoverage(result.summary.columns, result.summary.rows, result.summary.pictureWidth,
                         result.summary.pictureHeight, options.blankSize.has_value(), options.fieldNaming);
    result.warnings.insert(result.warnings.end(), coverage.begin(), coverage.end());
  }
  switch (result.summary.failure) {
    case RunFailure::kNone:
      break;
    case RunFailure::kGrid:
      result.failure = ProcessFailure::kGrid;
      break;
    case RunFailure::kTemplate:
      result.failure = ProcessFailure::kTemplate;
      break;
    case RunFailure::kSave:
      result.failure = ProcessFailure::kOutput;
      break;
    case RunFailure::kCancelled:
      result.failure = ProcessFailure::kCancelled;
      break;
  }
  result.error = result.summary.error;
  if (result.ok() && !options.fieldFileName.empty() && !options.synthesize) {
    // After the hologram: a field is never written for a run that wrote none.
    if (Result<> written = WriteComplexFieldNpy(field, options.fieldFileName, options.cancel); !written.ok()) {
      result.failure = written.error == kCancelledMessage ? ProcessFailure::kCancelled : ProcessFailure::kOutput;
      result.error = "field " + written.error;
    }
  }
  return result;
}

}  // namespace

std::vector<std::string> DescribeWarnings(SynthesisMode mode, const SynthesisParameters& p, FieldNaming naming) {
  const bool pixels = mode == SynthesisMode::Pixels;
  std::vector<std::string> described;
  for (const TermWarning& w : pixels ? PointSourceTermWarnings(p) : RectangleTermWarnings(p)) {
    for (const FieldInfo& entry : kFields) {
      if (entry.parameter != w.parameter) continue;
      described.push_back(FieldName(entry, naming) + " = " + FormatNumber(p.*w.parameter) + ": " +
                          SpelledFor(naming, w.why) + ", so every term of the " + ModelName(mode) + " model is " +
                          (w.phaseless ? "1, of phase 0," : "NaN") + " and the hologram is all black");
    }
  }
  return described;
}

std::optional<std::string> DarkPixelWarning(const DarkPixelCount& count, int threshold) {
  if (count.darkLeftOut == 0) return std::nullopt;
  const auto counted = [](std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  if (threshold == 0) {
    return counted(count.objectPoints, "pure black pixel is an object point", "pure black pixels are object points") +
        "; " +
        counted(count.darkLeftOut, "dark pixel that is not pure black was left out",
                "dark pixels that are not pure black were left out") +
        ": make them pure black or use a threshold";
  }
  const std::string t = std::to_string(threshold);
  return counted(count.objectPoints, "pixel", "pixels") + " with red, green and blue at most " + t +
      (count.objectPoints == 1 ? " is an object point; " : " are object points; ") +
      counted(count.darkLeftOut, "dark pixel", "dark pixels") + " above " + t +
      (count.darkLeftOut == 1 ? " was" : " were") + " left out: make them darker or raise the threshold (" +
      std::to_string(kDarkLevel) + " takes every dark pixel)";
}

namespace {

// `part` of `whole` as a percentage, truncated to two significant digits (at
// most eight decimals, "0%" below that), so that a share below a threshold never
// reads as the threshold itself. In integers, so that 0.01% is exactly that;
// 0 <= part <= whole, both halved alike past 2^29 so that part * 100 * 10^8
// fits in 64 bits.
std::string PercentOf(std::int64_t part, std::int64_t whole) {
  constexpr int kMostDecimals = 8;
  constexpr std::int64_t kLargest = std::int64_t{1} << 29;
  while (whole > kLargest) {
    whole /= 2;
    part /= 2;
  }
  std::int64_t scale = 1;
  int decimals = 0;
  while (decimals < kMostDecimals && part * 100 * scale / whole < 10) {
    scale *= 10;
    ++decimals;
  }
  const std::int64_t scaled = part * 100 * scale / whole;
  std::string digits = std::to_string(scaled);
  if (decimals > 0) {
    if (digits.size() <= static_cast<std::size_t>(decimals)) {
      digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  return digits + "%";
}

std::string SizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The five grid values and the way to a picture of the grid's size, as each
// front end names them.
std::string GridAdvice(FieldNaming naming) {
  const auto name = [naming](Field field) {
    return naming == FieldNaming::kCaption ? Quoted(InfoOf(field).caption) : FieldName(InfoOf(field), naming);
  };
  std::string advice = "choose " + name(Field::kXMin) + ", " + name(Field::kXMax) + ", " + name(Field::kYMin) + ", " +
      name(Field::kYMax) + " and " + name(Field::kDelta) +
      " so that the grid has about as many columns and rows as the picture";
  if (naming == FieldNaming::kOption) advice += ", or use --size grid";
  if (naming == FieldNaming::kPython) advice += ", or use size=\"grid\"";
  return advice;
}

}  // namespace

std::vector<std::string> DescribeCoverage(std::int64_t columns, std::int64_t rows, std::int64_t width,
                                          std::int64_t height, bool blank, FieldNaming naming) {
  std::vector<std::string> described;
  if (columns <= 0 || rows <= 0 || width <= 0 || height <= 0) return described;
  const std::int64_t written = std::min(columns, width) * std::min(rows, height);
  const std::int64_t pixels = width * height;
  const std::string grid = "the grid's " + SizeText(columns, rows) + " samples";
  const std::string picture = "the " + SizeText(width, height) + " picture";
  if (static_cast<double>(written) < kLeastGridCoverage * static_cast<double>(pixels)) {
    described.push_back(grid + " cover " + PercentOf(written, pixels) + " of " + picture + ": the rest stays " +
                        (blank ? "white, as the blank picture has it" : "as the template has it") + "; " +
                        GridAdvice(naming));
  }
  if (columns > width || rows > height) {
    // Grid steps are at most 2^31 - 1 a side, so the grid's samples fit 64 bits.
    const std::int64_t samples = columns * rows;
    described.push_back(grid + " are cut to " + picture + ": " + PercentOf(samples - written, samples) +
                        " of them are not written");
  }
  return described;
}

GridNames GridNamesFor(FieldNaming naming) {
  // The command line's runs name the grid as the parameters are named in the code, as they always have.
  if (naming == FieldNaming::kOption) return {};
  const auto name = [naming](Field field) {
    return naming == FieldNaming::kCaption ? Quoted(InfoOf(field).caption) : FieldName(InfoOf(field), naming);
  };
  return {name(Field::kXMin), name(Field::kXMax), name(Field::kYMin), name(Field::kYMax), name(Field::kDelta)};
}

std::string SpelledFor(FieldNaming naming, std::string_view formula) {
  std::string text(formula);
  if (naming != FieldNaming::kPython) return text;
  // The formulas name the numbers as the code does; only those that differ from the Python names.
  constexpr std::array<std::pair<std::string_view, Field>, 2> kCodeNames = {
      {{"lengthWave", Field::kLengthWave}, {"sizePixels", Field::kSizePixels}}};
  for (const auto& [code, field] : kCodeNames) {
    const std::string python = PythonNameOf(InfoOf(field));
    for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at + python.size())) {
      text.replace(at, code.size(), python);
    }
  }
  return text;
}

ProcessResult ProcessCommand(const FieldTexts& texts, DrawingSurface& surface, ProcessState& state,
                             const ProcessOptions& options) {
  // Pictures, rasters and caches are sized by the files and the grid. Where the
  // system cannot give a run what it needs, the allocation fails before the
  // save, so nothing has been written and the run is refused as any other.
  try {
    return Process(texts, surface, state, options);
  } catch (const std::bad_alloc& failure) {
    const auto* picture = dynamic_cast<const PictureAllocationFailure*>(&failure);
    return Refuse(ProcessFailure::kResources,
                  (picture != nullptr ? std::string(picture->what())
                                      : std::string("not enough memory for this run (the pictures and the grid it "
                                                    "was given)")) +
                      "; nothing was written");
  }
}

}  // namespace tessarine
