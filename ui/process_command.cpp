#include "ui/process_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include "synthesis/file_name.h"
#include "synthesis/picture.h"
#include "synthesis/point_source.h"
#include "synthesis/rectangle_model.h"
#include "ui/field_text.h"

namespace tessarine {

std::string CheckOutputFile(const std::string& fileName) {
  if (fileName.empty()) return "no output file is named";
  const std::size_t slash = fileName.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : fileName.substr(0, slash));
  const std::string quoted = QuoteFileName(fileName);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return quoted + ": cannot be written: folder " + QuoteFileName(folder) + " does not exist";
  }
  if (!S_ISDIR(info.st_mode)) {
    return quoted + ": cannot be written: folder " + QuoteFileName(folder) + " is not a folder";
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    return quoted + ": cannot be written: folder " + QuoteFileName(folder) + " is not writable";
  }
  if (::stat(fileName.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return quoted + ": is a directory";
  return {};
}

namespace {

ProcessResult Refuse(ProcessFailure failure, std::string error) {
  ProcessResult result;
  result.failure = failure;
  result.error = std::move(error);
  return result;
}

std::string Cut(const std::string& text, std::size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}

}  // namespace

ProcessResult ProcessCommand(const FieldTexts& texts, DrawingSurface& surface, FrontEndState& state,
                             const ProcessOptions& options) {
  state.inputFileName = Cut(texts.inputFileName, kFileNameLength);
  state.outputFileName = Cut(texts.outputFileName, kFileNameLength);

  // All nine are read before any is stored, so a refused text leaves the
  // previous run's parameters as they were.
  const std::optional<std::string>* numeric[9] = {&texts.focus, &texts.lengthWave, &texts.beta,
                                                  &texts.xMin,  &texts.xMax,       &texts.yMin,
                                                  &texts.yMax,  &texts.delta,      &texts.sizePixels};
  double SynthesisParameters::*fields[9] = {
      &SynthesisParameters::focus, &SynthesisParameters::lengthWave, &SynthesisParameters::beta,
      &SynthesisParameters::xMin,  &SynthesisParameters::xMax,       &SynthesisParameters::yMin,
      &SynthesisParameters::yMax,  &SynthesisParameters::delta,      &SynthesisParameters::sizePixels};
  SynthesisParameters parameters;
  for (std::size_t n = 0; n < 9; ++n) {
    if (!numeric[n]->has_value()) continue;
    const FieldValue read = ReadNumericField(Cut(**numeric[n], kNumericFieldLength), options.numericFieldNames[n]);
    if (!read.ok()) return Refuse(ProcessFailure::kField, read.error);
    parameters.*fields[n] = read.value;
  }
  state.parameters = parameters;

  const GridPlan plan = PlanGrid(state.parameters);
  if (!plan.ok()) return Refuse(ProcessFailure::kGrid, plan.error);
  if (state.inputFileName.empty()) return Refuse(ProcessFailure::kInput, "no input picture is named");
  if (const std::string problem = CheckOutputFile(state.outputFileName); !problem.empty()) {
    return Refuse(ProcessFailure::kOutput, problem);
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
    PictureReadResult input = ReadBmpFile(state.inputFileName);
    if (!input.ok()) return Refuse(ProcessFailure::kInput, "input " + input.error);
    if (std::string problem = ScanInputPicture(input.picture, surface, state.mask, state.inputFileName);
        !problem.empty()) {
      return Refuse(ProcessFailure::kInput, "input " + problem);
    }
  }

  ProcessResult result;
  result.mode = options.mode ? *options.mode : ReadSynthesisMode(options.modeFileName);
  result.ran = true;
  result.summary = result.mode == SynthesisMode::Pixels ? SynthesizePixels(run, state.mask, surface)
                                                        : SynthesizeRectangles(run, state.mask, surface);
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
