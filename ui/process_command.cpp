/*
 * Turns the texts of the fields into one synthesis run. Names and numbers are read first, then the
 * grid and the output target are checked, the input picture is scanned into the mask, and the
 * model chosen by the mode runs on that mask. The first stage that fails ends the call with its
 * own failure kind. FrontEndState is filled along the way, so a refused call can still leave new
 * names or parameters in it.
 */
#include "ui/process_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include "synthesis/atomic_file.h"
#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/file_name.h"
#include "synthesis/picture.h"
#include "synthesis/quoted.h"
#include "ui/field_text.h"

namespace tessarine {

// Creates nothing: it only asks whether the folder of the resolved target exists and is writable.
// For a link that is the folder at its end, not the one holding the link.
Result<> CheckOutputFile(const std::string& fileName) {
  // Where the save will write (a link's end), and whether that may be replaced.
  const Result<OutputTarget> target = FindOutputTarget(fileName);
  if (!target.ok()) return Failure(target.error);
  const std::string folder = SplitFileName(target.value.resolved).folder;
  const std::string inFolder = target.value.subject + ": cannot be written: folder " + Quoted(folder);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return Failure(inFolder + " does not exist");
  if (!S_ISDIR(info.st_mode)) return Failure(inFolder + " is not a folder");
  if (::access(folder.c_str(), W_OK) != 0) return Failure(inFolder + " is not writable");
  return {};
}

namespace {

// Leaves ran and summary at their defaults, since the synthesis was not started.
ProcessResult Refuse(ProcessFailure failure, std::string error) {
  ProcessResult result;
  result.failure = failure;
  result.error = std::move(error);
  return result;
}

// Limits a text to its field's length in bytes: with length 3, "0.00066" becomes "0.0".
std::string Cut(const std::string& text, std::size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

}  // namespace

ProcessResult ProcessCommand(const FieldTexts& texts, DrawingSurface& surface, FrontEndState& state,
                             const ProcessOptions& options) {
  auto name = [&](Field field) {
    return Cut(texts[field].value_or(std::string()), SpecOf(field).length);
  };
  state.inputFileName = name(Field::kInputFile);
  state.outputFileName = name(Field::kOutputFile);

  // All nine are read before any is stored, so a refused text leaves the
  // previous run's parameters as they were.
  SynthesisParameters parameters;
  for (const FieldSpec& spec : kFields) {
    const std::optional<std::string>& text = texts[spec.field];
    // A field without a text keeps the built-in value, not that of the previous run: an absent
    // focus means 2500.
    if (spec.parameter == nullptr || !text.has_value()) continue;
    const Result<double> read = ReadNumericField(Cut(*text, spec.length), FieldName(spec, options.fieldNaming));
    if (!read.ok()) return Refuse(ProcessFailure::kField, read.error);
    parameters.*spec.parameter = read.value;
  }
  state.parameters = parameters;

  if (const Result<GridPlan> plan = PlanGrid(state.parameters); !plan.ok()) {
    return Refuse(ProcessFailure::kGrid, plan.error);
  }
  if (state.inputFileName.empty()) return Refuse(ProcessFailure::kInput, "no input picture is named");
  // Checked before the input is read, so a bad output name is refused before the scan is given the
  // surface.
  if (const Result<> writable = CheckOutputFile(state.outputFileName); !writable.ok()) {
    return Refuse(ProcessFailure::kOutput, writable.error);
  }

  RunOptions run;
  run.parameters = state.parameters;
  run.constants = ComputeDerivedConstants(state.parameters);
  run.templateFileName = options.templateFileName;
  run.outputFileName = state.outputFileName;
  run.engine = options.engine;
  run.threads = options.threads;
  run.cancel = options.cancel;

  {
    // The input picture belongs to this block and is released on every way out.
    Result<Picture> input = ReadBmpFile(state.inputFileName);
    if (!input.ok()) return Refuse(ProcessFailure::kInput, "input " + input.error);
    if (const Result<> scanned = ScanInputPicture(input.value, surface, state.mask, state.inputFileName);
        !scanned.ok()) {
      return Refuse(ProcessFailure::kInput, "input " + scanned.error);
    }
  }

  ProcessResult result;
  // An explicit mode wins and the mode file is then not read. Otherwise a first byte of '1' means
  // Pixels, and anything else, a missing file included, means Rectangle.
  result.mode = options.mode ? *options.mode : ReadSynthesisMode(options.modeFileName);
  result.ran = true;
  result.summary = result.mode == SynthesisMode::Pixels ? SynthesizePixels(run, state.mask, surface)
                                                        : SynthesizeRectangles(run, state.mask, surface);
  // A failed save and a refused output name both end as kOutput; ran is true only for the former.
  switch (result.summary.failure) {
    case RunFailure::kNone: break;
    case RunFailure::kGrid: result.failure = ProcessFailure::kGrid; break;
    case RunFailure::kTemplate: result.failure = ProcessFailure::kTemplate; break;
    case RunFailure::kSave: result.failure = ProcessFailure::kOutput; break;
    case RunFailure::kCancelled: result.failure = ProcessFailure::kCancelled; break;
  }
  result.error = result.summary.error;
  return result;
}

}  // namespace tessarine
