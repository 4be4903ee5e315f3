// tessarine-cli: computes one binary phase hologram from a black-and-white BMP
// picture, for scripts and batch work. Every numeric option is read exactly as
// the dialog reads its field, so the same texts make the same file.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/quoted.h"
#include "synthesis/synthesis_run.h"
#include "tessarine_version.h"
#include "ui/fields.h"
#include "ui/process_command.h"

namespace {

using namespace tessarine;

constexpr int kExitBadInput = 2;
constexpr int kExitCannotWrite = 1;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// Set by SIGINT and SIGTERM; the run looks at it between columns and stops
// without writing. The handler is reset on its first call, so a second signal
// ends the program at once.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch lock-free atomics");

extern "C" void OnInterrupt(int) { interrupted.store(true); }

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Ignores the preview and draws the progress ticks as a bar on stderr.
class TerminalSurface final : public DrawingSurface {
 public:
  explicit TerminalSurface(bool showBar) : showBar_(showBar) {}
  void SetPixel(int, int, Colour) override {}
  void DrawText(int, int, std::string_view) override {}
  void ProgressTicked(std::int64_t, std::int64_t columnsBegun, std::int64_t columns) override {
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

std::string JsonSummary(const RunSummary& s, const std::string& model) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", s.seconds);
  return "{\"columns\":" + std::to_string(s.columns) + ",\"rows\":" + std::to_string(s.rows) +
         ",\"samples_written\":" + std::to_string(s.samplesWritten) +
         ",\"object_points\":" + std::to_string(s.objectPoints) + ",\"ticks\":" + std::to_string(s.ticks) +
         ",\"seconds\":" + seconds + ",\"model\":\"" + model + "\",\"engine\":\"" + s.engine +
         "\",\"threads\":" + std::to_string(s.threads) + ",\"fallback_samples\":" +
         std::to_string(s.fallbackSamples) + "}";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Computes a binary phase hologram of a black-and-white BMP picture: every pure black pixel\n"
      "is an object point (a point source or a small square aperture), the hologram plane is\n"
      "sampled on a grid, and each sample becomes a white (phase > 0) or black pixel of a copy\n"
      "of the template picture.",
      "tessarine-cli"};
  app.set_version_flag("--version", std::string("tessarine-cli ") + kVersion);

  // Numbers stay texts here: the Process core reads them as the dialog reads
  // its fields. An option not given leaves its built-in value.
  FieldTexts texts;
  ProcessOptions process;
  process.fieldNaming = FieldNaming::kOption;
  const SynthesisParameters builtIn;
  for (const FieldSpec& spec : kFields) {
    std::string help = spec.help != nullptr ? spec.help : spec.caption;
    if (spec.parameter != nullptr) help += " (default " + FormatNumber(builtIn.*spec.parameter) + ")";
    app.add_option(spec.option, texts[spec.field], help)->type_name(spec.parameter != nullptr ? "NUMBER" : "FILE");
  }
  bool quiet = false, json = false;
  app.add_option("--template", process.templateFileName,
                 "Template BMP whose size, depth and palette the hologram takes (default none.bmp)")
      ->type_name("FILE");
  std::string model;
  app.add_option("--model", model,
                 "Diffraction model: pixels (point sources) or rectangle (square apertures); without it "
                 "the mode file init.dat in the working directory decides, as in the dialog, and a "
                 "missing one means rectangle")
      ->check(CLI::IsMember({"pixels", "rectangle"}))
      ->type_name("pixels|rectangle");
  std::string engine(Engines().front().name);
  std::vector<std::string> engineNames;
  std::string engineHelp, engineChoice;
  for (const SynthesisEngine& e : Engines()) {
    engineNames.emplace_back(e.name);
    engineHelp += (engineHelp.empty() ? "" : ", or ") + std::string(e.name) + " (" + std::string(e.description) + ")";
    engineChoice += (engineChoice.empty() ? "" : "|") + std::string(e.name);
  }
  app.add_option("--engine", engine, engineHelp + "; every engine writes the same file (default " + engine + ")")
      ->check(CLI::IsMember(engineNames))
      ->type_name(engineChoice);
  app.add_option("--threads", process.threads, "Worker threads of the fast engine (default: one per core)")
      ->check(CLI::Range(1, 4096))
      ->type_name("N");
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

  if (texts[Field::kOutputFile].value_or("").empty()) {
    return Fail(kExitBadInput, "no output file is named (--output FILE)");
  }
  process.engine = FindEngine(engine)->engine;
  if (!model.empty()) process.mode = model == "pixels" ? SynthesisMode::Pixels : SynthesisMode::Rectangle;

  process.cancel = &interrupted;
  CatchInterrupts();
  ::signal(SIGXFSZ, SIG_IGN);  // a write past `ulimit -f` then fails, and is reported, instead of killing us
  auto state = std::make_unique<FrontEndState>();
  TerminalSurface surface(!quiet && !json && ::isatty(STDERR_FILENO));
  const ProcessResult result = ProcessCommand(texts, surface, *state, process);
  surface.Finish();
  if (!result.ok()) {
    switch (result.failure) {
      case ProcessFailure::kCancelled: return Fail(kExitInterrupted, result.error);
      case ProcessFailure::kOutput: return Fail(kExitCannotWrite, result.error);
      default: return Fail(kExitBadInput, result.error);
    }
  }
  const RunSummary& summary = result.summary;
  const std::string modeName = result.mode == SynthesisMode::Pixels ? "pixels" : "rectangle";
  if (json) {
    std::cout << JsonSummary(summary, modeName) << "\n";
  } else if (!quiet) {
    std::cout << "wrote " << Quoted(state->outputFileName) << ": " << summary.columns << " x " << summary.rows
              << " samples (" << summary.samplesWritten << " in the raster), " << summary.objectPoints
              << " object points, " << summary.ticks << " progress ticks, " << summary.seconds
              << " s, " << modeName << " model, " << summary.engine << " engine";
    if (summary.engine != "reference") {
      std::cout << " on " << summary.threads << " threads (" << summary.fallbackSamples << " samples recomputed)";
    }
    std::cout << "\n";
  }
  return 0;
}
