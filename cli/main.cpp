// tessarine-cli: computes one binary phase hologram from a black-and-white BMP
// picture, for scripts and batch work. Every numeric option is read exactly as
// the dialog reads its field, so the same texts make the same file.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "synthesis/file_name.h"
#include "synthesis/object_mask.h"
#include "synthesis/picture.h"
#include "synthesis/point_source.h"
#include "synthesis/rectangle_model.h"
#include "synthesis/synthesis_run.h"
#include "ui/field_text.h"

namespace {

using namespace tessarine;

constexpr int kExitBadInput = 2;
constexpr int kExitCannotWrite = 1;

// Ignores the preview and draws the progress ticks as a bar on stderr.
class TerminalSurface final : public DrawingSurface {
 public:
  explicit TerminalSurface(bool showBar) : showBar_(showBar) {}
  void SetPixel(int, int, Colour) override {}
  void DrawText(int, int, std::string_view) override {}
  void ProgressTicked(int, std::int64_t columnsBegun, std::int64_t columns) override {
    if (!showBar_ || columns <= 0) return;
    const int percent = static_cast<int>((100 * columnsBegun) / columns);
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
  }
  void Finish() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  static constexpr int kWidth = 40;
  bool showBar_;
  bool drawn_ = false;
};

int Fail(int status, const std::string& message) {
  std::cerr << "tessarine-cli: " << message << "\n";
  return status;
}

// The folder the output goes into must exist and be writable; checked before a
// run that may take minutes, and again by the save itself.
std::string CheckOutputFolder(const std::string& output) {
  const std::size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : output.substr(0, slash));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return QuoteFileName(output) + ": cannot be written: folder " + QuoteFileName(folder) +
           " does not exist";
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    return QuoteFileName(output) + ": cannot be written: folder " + QuoteFileName(folder) +
           " is not writable";
  }
  if (::stat(output.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return QuoteFileName(output) + ": is a directory";
  }
  return {};
}

std::string JsonSummary(const RunSummary& s, const std::string& model, const char* engine) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", s.seconds);
  return "{\"columns\":" + std::to_string(s.columns) + ",\"rows\":" + std::to_string(s.rows) +
         ",\"samples_written\":" + std::to_string(s.samplesWritten) +
         ",\"object_points\":" + std::to_string(s.objectPoints) + ",\"ticks\":" + std::to_string(s.ticks) +
         ",\"seconds\":" + seconds + ",\"model\":\"" + model + "\",\"engine\":\"" + engine + "\"}";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Computes a binary phase hologram of a black-and-white BMP picture: every pure black pixel\n"
      "is an object point (a point source or a small square aperture), the hologram plane is\n"
      "sampled on a grid, and each sample becomes a white (phase > 0) or black pixel of a copy\n"
      "of the template picture.",
      "tessarine-cli"};
  app.set_version_flag("--version", "tessarine-cli 1.0.0.1");

  struct NumericOption {
    const char* flag;
    const char* help;
    double SynthesisParameters::*field;
    std::optional<std::string> text;
  };
  NumericOption numeric[] = {
      {"--focus", "Focus, mm (default 2500)", &SynthesisParameters::focus, {}},
      {"--length-wave", "Length wave, mm (default 0.00066)", &SynthesisParameters::lengthWave, {}},
      {"--beta", "Beta, recommended 3 (default 3)", &SynthesisParameters::beta, {}},
      {"--xmin", "XMIN, mm (default 1)", &SynthesisParameters::xMin, {}},
      {"--xmax", "XMAX, mm (default 2)", &SynthesisParameters::xMax, {}},
      {"--ymin", "YMIN, mm (default 1)", &SynthesisParameters::yMin, {}},
      {"--ymax", "YMAX, mm (default 2)", &SynthesisParameters::yMax, {}},
      {"--delta", "Delta diskretization, mm (default 0.1)", &SynthesisParameters::delta, {}},
      {"--size-pixels", "Size Pixels: picture elements per mm (default 0.333)",
       &SynthesisParameters::sizePixels, {}},
  };
  for (NumericOption& option : numeric) {
    app.add_option(option.flag, option.text, option.help)->type_name("NUMBER");
  }
  std::string input, output, templateName = "none.bmp";
  bool quiet = false, json = false;
  app.add_option("--input", input, "Input BMP: the picture whose black pixels are the object points")
      ->type_name("FILE");
  app.add_option("--output", output, "Output BMP: the hologram, written whole or not at all")
      ->type_name("FILE");
  app.add_option("--template", templateName,
                 "Template BMP whose size, depth and palette the hologram takes (default none.bmp)")
      ->type_name("FILE");
  std::string model = "rectangle";
  app.add_option("--model", model,
                 "Diffraction model: pixels (point sources) or rectangle (square apertures)")
      ->check(CLI::IsMember({"pixels", "rectangle"}))
      ->type_name("pixels|rectangle");
  app.add_flag("--quiet", quiet, "No progress bar and no summary");
  app.add_flag("--json", json, "Print the run's summary as one line of JSON");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return Fail(kExitBadInput, std::string(e.what()) + " (see --help)");
  }

  RunOptions options;
  for (const NumericOption& option : numeric) {
    if (!option.text) continue;
    const FieldValue read = ReadNumericField(*option.text, option.flag);
    if (!read.ok()) return Fail(kExitBadInput, read.error);
    options.parameters.*option.field = read.value;
  }
  const GridPlan plan = PlanGrid(options.parameters);
  if (!plan.ok()) return Fail(kExitBadInput, plan.error);
  if (input.empty()) return Fail(kExitBadInput, "no input picture is named (--input FILE)");
  if (output.empty()) return Fail(kExitBadInput, "no output file is named (--output FILE)");
  if (const std::string problem = CheckOutputFolder(output); !problem.empty()) {
    return Fail(kExitCannotWrite, problem);
  }

  PictureReadResult picture = ReadBmpFile(input);
  if (!picture.ok()) return Fail(kExitBadInput, "input " + picture.error);
  ObjectMask mask;
  NullSurface preview;
  if (const std::string problem = ScanInputPicture(picture.picture, preview, mask, input);
      !problem.empty()) {
    return Fail(kExitBadInput, problem);
  }

  options.constants = ComputeDerivedConstants(options.parameters);
  options.templateFileName = templateName;
  options.outputFileName = output;
  TerminalSurface surface(!quiet && !json && ::isatty(STDERR_FILENO));
  const RunSummary summary = model == "pixels" ? SynthesizePixels(options, mask, surface)
                                               : SynthesizeRectangles(options, mask, surface);
  surface.Finish();

  if (!summary.ok()) {
    return Fail(summary.failure == RunFailure::kSave ? kExitCannotWrite : kExitBadInput, summary.error);
  }
  if (json) {
    std::cout << JsonSummary(summary, model, "reference") << "\n";
  } else if (!quiet) {
    std::cout << "wrote " << QuoteFileName(output) << ": " << summary.columns << " x " << summary.rows
              << " samples (" << summary.samplesWritten << " in the raster), " << summary.objectPoints
              << " object points, " << summary.ticks << " progress ticks, " << summary.seconds
              << " s, " << model << " model, reference engine\n";
  }
  return 0;
}
