// tessarine-cli's whole behaviour, options to exit status: one binary phase
// hologram from a black-and-white picture, for scripts and batch work. Every
// numeric option is read exactly as the dialog reads its field, so the same
// texts make the same file. tessarine-mpi runs the same code on rank 0 with
// its own way of computing the run (CommandLineHooks).

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "cli/command_line.h"

#include "app/field_text.h"
#include "app/fields.h"
#include "app/hologram_setup.h"
#include "app/hologram_size.h"
#include "app/phase_levels.h"
#include "app/process_command.h"
#include "app/run_plan.h"
#include "app/reconstruction_image.h"
#include "app/run_report.h"
#include "app/setup_file.h"
#include "app/synthesis_mode.h"
#include "synthesis/atomic_file.h"
#include "synthesis/column_frame.h"
#include "synthesis/drawing_surface.h"
#include "synthesis/engine/synthesis_engine.h"
#include "synthesis/picture_file.h"
#include "synthesis/quoted.h"
#include "synthesis/random_phase.h"
#include "synthesis/synthesis_run.h"
#include "synthesis/usable_cpus.h"
#include "tessarine_version.h"

namespace tessarine {
namespace {

// The program's name, as messages begin with it.
std::string program = "tessarine-cli";

constexpr int kExitBadInput = 2;
constexpr int kExitCannotWrite = 1;  // also: the system had not the memory the run needed
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as shells report it

// The most threads a run may be given.
constexpr std::int32_t kMostThreads = 4096;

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

// Ignores the preview and draws the progress ticks as a bar on stderr, with
// the time left estimated from the columns done so far.
class TerminalSurface final : public ProgressListener {
 public:
  explicit TerminalSurface(bool showBar) : showBar_(showBar), started_(std::chrono::steady_clock::now()) {}
  void ProgressTicked(std::int64_t, std::int64_t columnsBegun, std::int64_t columns) override {
    if (!showBar_ || columns <= 0) return;
    const double elapsed = Elapsed();
    const double left = columnsBegun > 0
        ? elapsed * static_cast<double>(columns - columnsBegun) / static_cast<double>(columnsBegun)
        : 0.0;
    Draw(static_cast<int>((100 * columnsBegun) / columns), "ETA " + Duration(left));
  }
  // The last ticks come before the last columns are done, and a run's bar
  // ends at 100 % only once the run has really finished.
  void Finish(bool finished) {
    if (drawn_ && finished) Draw(100, "in " + Duration(Elapsed()));
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count(); }
  static std::string Duration(double seconds) {
    char text[32];
    const long whole = static_cast<long>(seconds + 0.5);
    if (whole < 60) {
      std::snprintf(text, sizeof text, "%lds", whole);
    } else if (whole < 3600) {
      std::snprintf(text, sizeof text, "%ldm%02lds", whole / 60, whole % 60);
    } else {
      std::snprintf(text, sizeof text, "%ldh%02ldm", whole / 3600, (whole % 3600) / 60);
    }
    return text;
  }
  void Draw(int percent, const std::string& time) {
    const int filled = percent * kWidth / 100;
    // Padded, so that a shorter time leaves nothing of a longer one behind.
    std::fprintf(stderr, "\r[%s%s] %3d%% %-12s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), percent, time.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  static constexpr int kWidth = 40;
  bool showBar_;
  std::chrono::steady_clock::time_point started_;
  bool drawn_ = false;
};

// The options given as "--name=" with nothing after the '=', which the parser
// would otherwise pair with the next argument. A script's unset variable looks
// like this, so it is refused rather than read as anything.
std::string EmptyEqualsValue(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--") break;
    if (arg.size() > 3 && arg.substr(0, 2) == "--" && arg.back() == '=' && arg.find('=') == arg.size() - 1) {
      return std::string(arg.substr(0, arg.size() - 1));
    }
  }
  return {};
}

// A whole-number option's text: plain decimal digits only, as a user means
// them. The parser's own reading would take 010 as octal 8, 0x400 as 1024 and
// an empty text as the default.
Result<std::int32_t> ReadWholeNumber(const std::string& text, const std::string& option, std::int32_t least,
                                     std::int32_t most) {
  if (text.empty()) return Failure(option + ": no number was given");
  if (text.find_first_not_of("0123456789") != std::string::npos) {
    return Failure(option + ": " + Quoted(text) + " is not a whole number in decimal digits (0-9 only)");
  }
  std::int64_t value = 0;
  for (const char digit : text) {
    value = value * 10 + (digit - '0');
    if (value > most) break;
  }
  if (value < least || value > most) {
    return Failure(option + ": " + Quoted(text) +
                   (value > std::numeric_limits<std::int32_t>::max()
                        ? std::string(" is too large")
                        : " is outside " + std::to_string(least) + " to " + std::to_string(most)));
  }
  return static_cast<std::int32_t>(value);
}

// --memory's text: a whole number of mebibytes, or of gibibytes with a G
// after it ("512", "512M", "2G").
Result<std::uint64_t> ReadMemorySize(const std::string& text) {
  std::string digits = text;
  std::uint64_t unit = std::uint64_t{1} << 20;
  if (!digits.empty() && (digits.back() == 'G' || digits.back() == 'g')) {
    unit = std::uint64_t{1} << 30;
    digits.pop_back();
  } else if (!digits.empty() && (digits.back() == 'M' || digits.back() == 'm')) {
    digits.pop_back();
  }
  const Result<std::int32_t> count = ReadWholeNumber(digits, "--memory", 1, 1 << 24);
  if (!count.ok()) {
    return Failure("--memory: " + Quoted(text) + " is no size: a whole number of MiB, or of GiB with G after it");
  }
  return static_cast<std::uint64_t>(count.value) * unit;
}

int Fail(int status, const std::string& message) {
  std::cerr << program << ": " << message << "\n";
  return status;
}

bool NoSuchFile(const std::string& fileName) {
  struct stat info {};
  return ::lstat(fileName.c_str(), &info) != 0 && errno == ENOENT;
}

// The set-up a run would use, as a set-up file holds it: the numbers and
// names given (on the command line or in a set-up file), and the model,
// which without --model is what the mode file says now. Numbers not given are
// the built-in ones; they are listed after the keys as comments, since their
// texts would not read back as the same doubles (the built-in 0.00066 is the
// double nearest to it; the text "0.00066" reads as the one below).
struct EffectiveSetup {
  Setup setup;
  std::string comments;  // the built-in values of the numbers not given
};

EffectiveSetup EffectiveSetupOf(const FieldTexts& texts, SynthesisMode mode,
                                const std::optional<std::string>& templateName, const std::optional<std::string>& size,
                                const std::optional<std::string>& threshold) {
  Setup setup;
  for (const FieldInfo& entry : kFields) {
    if (entry.field != Field::kOutputFile) setup.texts[entry.field] = texts[entry.field];
  }
  setup.mode = mode;
  setup.templateFileName = templateName;
  setup.size = size;
  setup.threshold = threshold;
  const SynthesisParameters builtIn;
  std::string defaults;
  for (const FieldInfo& entry : kFields) {
    if (entry.parameter == nullptr || texts[entry.field].has_value()) continue;
    defaults += "#   " + std::string(KeyOf(entry)) + ": " + FormatNumber(builtIn.*entry.parameter) + "\n";
  }
  if (!defaults.empty()) defaults = "# Not given, so the built-in values:\n" + defaults;
  return {std::move(setup), std::move(defaults)};
}

// The reconstruction's options, the same after a run (--reconstruct) and in
// the reconstruct command.
struct ReconstructionArgs {
  std::optional<std::string> distance;  // read as a field text is
  std::optional<std::string> size;  // a whole number, read by ReadWholeNumber
  bool keepMean = false;
  std::string display = DisplayMappingName(kDefaultDisplayMapping);
  std::optional<std::string> range;
  std::optional<std::string> window;  // "x0,x1,y0,y1" or "object"
};

std::vector<CLI::Option*> AddReconstructionOptions(CLI::App& app, ReconstructionArgs& args) {
  std::vector<CLI::Option*> added;
  added.push_back(app.add_option("--distance", args.distance,
                                 "Reconstruct at this distance behind the hologram, mm; negative: in front of it, "
                                 "where the twin image focuses (default: the focus)")
                      ->type_name("MM"));
  added.push_back(app.add_option("--transform-size", args.size,
                                 "Side M of the transform and of the image, from the hologram's larger side to " +
                                     std::to_string(kMaxReconstructionSize) +
                                     " (default: twice that side, raised to a size of small primes); the image "
                                     "then spans lengthWave z / delta mm in M pixels")
                      ->type_name("M"));
  added.push_back(app.add_flag("--keep-mean", args.keepMean,
                               "Keep the hologram's mean transmission, the undiffracted light, which is subtracted "
                               "by default"));
  added.push_back(app.add_option("--display", args.display,
                                 std::string("How intensity becomes gray: linear (the intensity, its maximum "
                                             "white), sqrt (the amplitude) or log (decibels down to --display-range) "
                                             "(default ") +
                                     DisplayMappingName(kDefaultDisplayMapping) + ")")
                      ->check(CLI::IsMember({"linear", "sqrt", "log"}))
                      ->type_name("linear|sqrt|log"));
  added.push_back(app.add_option("--display-range", args.range,
                                 "The decibels below the maximum that --display log shows (default " +
                                     FormatNumber(kDefaultLogRange) + ")")
                      ->type_name("DB"));
  added.push_back(app.add_option("--window", args.window,
                                 "Show this window of the image plane, x0,x1,y0,y1 in mm, at the same size M, or "
                                 "'object': the object points' extent and 10% each side (default: the whole window, "
                                 "lengthWave z / delta wide)")
                      ->type_name("X0,X1,Y0,Y1|object"));
  return added;
}

// The request for everything the options say; the caller fills in the
// hologram, the set-up and the objects.
Result<FileReconstructionRequest> ReconstructionRequestFor(const ReconstructionArgs& args, int threads,
                                                           const std::atomic<bool>* cancel) {
  FileReconstructionRequest request;
  request.options.names = ReconstructionNamesFor(FieldNaming::kOption);
  if (args.distance) {
    const Result<double> z = ReadNumericField(*args.distance, "--distance");
    if (!z.ok()) return Failure(z.error);
    request.options.distance = z.value;
  }
  if (args.size) {
    const Result<std::int32_t> size =
        ReadWholeNumber(*args.size, "--transform-size", 1, std::numeric_limits<std::int32_t>::max());
    if (!size.ok()) return Failure(size.error);
    request.options.size = size.value;
  }
  request.objectWindowChoice = "--window object";
  if (args.window && *args.window == "object") {
    request.objectWindow = true;
  } else if (args.window) {
    const Result<ImageWindow> window = ReadWindowText(*args.window, "--window");
    if (!window.ok()) return Failure(window.error);
    request.options.window = window.value;
  }
  request.options.subtractMean = !args.keepMean;
  request.options.threads = threads;
  request.options.cancel = cancel;
  request.display.mapping = *DisplayMappingNamed(args.display);
  if (args.range) {
    if (request.display.mapping != DisplayMapping::kLog) {
      return Failure("--display-range: only --display log has a range; --display " + args.display +
                     " scales to the image's maximum");
    }
    const Result<double> range = ReadNumericField(*args.range, "--display-range");
    if (!range.ok()) return Failure(range.error);
    if (!(range.value > 0.0 && range.value <= kMaxLogRange)) {
      return Failure("--display-range: " + FormatNumber(range.value) +
                     " dB is not a range log can show: it runs "
                     "above 0 to " +
                     FormatNumber(kMaxLogRange) + " dB");
    }
    request.display.range = range.value;
  }
  return request;
}

// Reconstructs and writes; a failure comes back with the exit status it
// deserves.
struct WrittenReconstruction {
  int status = 0;
  std::string error;
  FileReconstruction image;
};

WrittenReconstruction ReconstructToFile(const FileReconstructionRequest& request, const std::string& fileName,
                                        ImageFormat format, const std::atomic<bool>* cancel) {
  WrittenReconstruction out;
  try {
    Result<FileReconstruction> made = ReconstructHologramFile(request);
    if (!made.ok()) {
      out.status = made.kind == FailureKind::kCancelled ? kExitInterrupted : kExitBadInput;
      out.error = made.error;
      return out;
    }
    out.image = std::move(made.value);
    if (Result<> written = WriteReconstructionImage(out.image, request, fileName, format, cancel); !written.ok()) {
      out.status = written.kind == FailureKind::kCancelled ? kExitInterrupted : kExitCannotWrite;
      out.error = written.error;
    }
  } catch (const std::bad_alloc&) {
    out.status = kExitCannotWrite;
    // The scaled transform of a window pads each axis to the plate plus the
    // image: about 44 M^2 bytes at the default M (docs/reconstruction.md).
    const bool windowed = request.objectWindow || request.options.window.has_value();
    out.error = std::string("not enough memory for the reconstruction (it takes ") +
        (windowed ? "about 44 M^2 bytes for an M x M image of a window" : "24 M^2 bytes for an M x M image") +
        "; a smaller --transform-size takes less); nothing was written";
  }
  return out;
}

// Writes the report to standard output; a script that reads it must learn
// when it did not arrive.
bool WriteReport(const std::string& text) {
  errno = 0;
  return !((!text.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) ||
           std::fflush(stdout) != 0);
}

std::string StandardOutputError() {
  const int error = errno;
  return std::string("standard output: ") + (error != 0 ? std::strerror(error) : "write failed");
}

// Everything the options say, for the run, --save-setup and the reconstruct
// command alike: an option shared by the run and the command is bound to one
// variable here.
struct Command {
  // Numbers stay texts here: the Process core reads them as the dialog reads
  // its fields. An option not given leaves its built-in value.
  FieldTexts texts;
  ProcessOptions process;
  bool quiet = false, json = false;
  bool progress = false;  // the bar, on a terminal or not
  std::string model;
  std::string engine;
  std::string tier;
  std::optional<std::string> templateName, sizeText, formatName, setupName, saveSetupName;
  std::optional<std::string> reconstructName;
  std::optional<std::string> threadsText;  // a whole number, read by ReadWholeNumber
  std::optional<std::string> memoryText;  // read by ReadMemorySize
  std::optional<std::string> thresholdText;  // a whole number, read by ReadWholeNumber
  // The object's kind and the random phase's seed, as given or from the set-up
  // file; read by ObjectKindNamed and ReadRandomPhaseSeed.
  std::optional<std::string> objectText, randomPhaseText;
  // Phase levels: the count's text (ReadLevelsText) and the gray map file,
  // from the options or the set-up file; read by ReadLevelOptions.
  std::optional<std::string> levelsText, grayMapName;
  std::optional<std::string> fieldName;  // --field: the complex field's .npy file
  std::optional<std::string> hologramName, reconstructionOutput;  // the reconstruct command's
  std::shared_ptr<const Picture> hologram;  // as read with its recorded set-up, for its reconstruction
  Result<std::optional<PlateLevels>> recordedLevels = std::optional<PlateLevels>();  // what the hologram records
  ReconstructionArgs reconstruction;
  SetupSources sources{};  // where each number came from: an option, the set-up file, or neither (built-in)
  std::vector<FileUse> reads;  // what the command reads, which none of its outputs may replace
};

// How the options that the run and the reconstruct command share are
// described in each.
struct SharedHelp {
  const char* input;
  const char* model;
  const char* setup;
  const char* format;
  const char* threads;
  const char* quiet;
  const char* json;
};

constexpr SharedHelp kRunHelp = {
    nullptr,  // the field table's own
    "Diffraction model: pixels (point sources) or rectangle (square apertures); without it the mode file init.dat "
    "in the working directory decides, as in the dialog, and a missing one means rectangle",
    "Read the set-up from this TOML file (keys named as these options: focus, length-wave, ..., input, model, "
    "template or size, threshold, object, random-phase); options given here win over it",
    "Write the hologram as bmp or png (default: png when the output's name ends in .png, else bmp)",
    "Worker threads of the fast engine, 1 to 4096 (default: one per CPU the process may run on)",
    "No progress bar and no summary",
    "Print the run's summary as one line of JSON",
};

constexpr SharedHelp kReconstructHelp = {
    "The picture the hologram was made of: its object points are checked against the image's window",
    "The model the hologram was made with, for where the --input's points lie (default: as a run decides)",
    "Read the grid, the optics, the input and the model from this TOML set-up file; options given here win over it",
    "Write the image as bmp or png (default: png when the output's name ends in .png, else bmp)",
    "Threads of the transform, 1 to 4096 (default: up to 4)",
    "No summary",
    "Print the summary as one line of JSON",
};

// The nine numbers, the input and the options the run and the reconstruct
// command share, declared once for both.
void AddSharedOptions(CLI::App& app, Command& c, const SharedHelp& help) {
  const SynthesisParameters builtIn;
  for (const FieldInfo& entry : kFields) {
    if (entry.field == Field::kOutputFile) continue;  // each declares its own --output
    std::string text = entry.help != nullptr ? entry.help : entry.caption;
    if (entry.parameter != nullptr) text += " (default " + FormatNumber(builtIn.*entry.parameter) + ")";
    if (entry.field == Field::kInputFile && help.input != nullptr) text = help.input;
    app.add_option(entry.option, c.texts[entry.field], text)->type_name(entry.parameter != nullptr ? "NUMBER" : "FILE");
  }
  app.add_option("--model", c.model, help.model)
      ->check(CLI::IsMember({"pixels", "rectangle"}))
      ->type_name("pixels|rectangle");
  app.add_option("--setup", c.setupName, help.setup)->type_name("FILE");
  app.add_option("--format", c.formatName, help.format)->check(CLI::IsMember({"bmp", "png"}))->type_name("bmp|png");
  app.add_option("--threads", c.threadsText, help.threads)->type_name("N");
  app.add_option("--threshold", c.thresholdText,
                 "Take every pixel whose red, green and blue are all at most T as an object point, T 0 to " +
                     std::to_string(kMostThreshold) + " (default 0: pure black only)")
      ->type_name("T");
  app.add_option("--object", c.objectText,
                 "What the input's pixels are: binary (pure black, or dark by --threshold, pixels are object points "
                 "of amplitude 1) or gray (every pixel that is not white is one, of amplitude 1 - Y/255, Y its "
                 "luminance (299 R + 587 G + 114 B) / 1000; not with --threshold) (default binary)")
      ->type_name("binary|gray");
  app.add_flag("--quiet", c.quiet, help.quiet);
  app.add_flag("--json", c.json, help.json);
}

// The phase levels: a run writes them, the reconstruct command reads a
// hologram as holding them.
void AddLevelOptions(CLI::App& app, Command& c, bool run) {
  app.add_option("--levels", c.levelsText,
                 run ? "Phase levels of the hologram, 2 to 256 (default 2: the binary hologram, white where the "
                       "phase is positive); more are written as 8-bit gray, level m as gray floor(256 m / N), or "
                       "as --gray-map says"
                     : "The phase levels the hologram holds, 2 to 256, for a hologram that does not record them "
                       "(a BMP); a PNG records them; 2 reads it as binary")
      ->type_name("N");
  app.add_option("--gray-map", c.grayMapName,
                 run ? "The gray of each level, one 0 to 255 a line, level 0 first (an SLM's calibration): as many "
                       "lines as --levels; # comments and blank lines are skipped"
                     : "The gray of each level the hologram was written with (its --gray-map), for a hologram "
                       "that does not record it")
      ->type_name("FILE");
}

// The run's own options, beyond the shared ones.
void AddRunOptions(CLI::App& app, Command& c) {
  const FieldInfo& output = InfoOf(Field::kOutputFile);
  app.add_option(output.option, c.texts[Field::kOutputFile], output.help != nullptr ? output.help : output.caption)
      ->type_name("FILE");
  CLI::Option* templateOption =
      app.add_option("--template", c.templateName,
                     "Template picture (BMP or PNG) whose size, depth and palette the hologram takes (default "
                     "none.bmp in the working folder)")
          ->type_name("FILE");
  app.add_option("--size", c.sizeText,
                 "Make the hologram without a template: a white 1-bit picture of W x H pixels (e.g. 1000x1000), "
                 "or of the grid's columns x rows with 'grid'")
      ->type_name("WxH|grid")
      ->excludes(templateOption);
  app.add_option("--save-setup", c.saveSetupName,
                 "Write the set-up these options and --setup make to this TOML file, and exit without a run")
      ->type_name("FILE");
  c.engine = std::string(Engines().front().name);
  std::vector<std::string> engineNames;
  std::string engineHelp, engineChoice;
  for (const SynthesisEngine& e : Engines()) {
    engineNames.emplace_back(e.name);
    engineHelp += (engineHelp.empty() ? "" : ", or ") + std::string(e.name) + " (" + std::string(e.description) + ")";
    engineChoice += (engineChoice.empty() ? "" : "|") + std::string(e.name);
  }
  app.add_option("--engine", c.engine, engineHelp + "; every engine writes the same file (default " + c.engine + ")")
      ->check(CLI::IsMember(engineNames))
      ->type_name(engineChoice);
  app.add_option("--tier", c.tier,
                 "How the fast engine sums point sources: auto (the FFT convolution where the object's "
                 "points lie on the grid's lattice and it is predicted the fastest, the separable product "
                 "for objects small beside the focus, the tile product where its bound is small, else the "
                 "exact phase), fft, separable, tile or phase to force one; a sample a tier cannot certify "
                 "still goes on to the next, so the file is the same (default auto)")
      ->check(CLI::IsMember({"auto", "fft", "separable", "tile", "phase"}))
      ->type_name("auto|fft|separable|tile|phase");
  app.add_option("--random-phase", c.randomPhaseText,
                 "Give every object point a random phase offset, drawn from this seed (a whole number 0 to "
                 "18446744073709551615) in the points' order by SplitMix64: the same seed makes the same file on "
                 "every machine, engine, thread count and rank count (default: phase 0)")
      ->type_name("SEED");
  app.add_option("--memory", c.memoryText,
                 "The memory the FFT tier may take, in MiB, or GiB with G after it (512, 2G); a run whose "
                 "transforms would need more goes without it, and says so (default half of the memory "
                 "available)")
      ->type_name("SIZE");
  app.add_option("--field", c.fieldName,
                 "Also write the complex field, the sum at every sample of the hologram, to this NumPy .npy file "
                 "(complex128, rows x columns, row 0 the smallest y as in the file's bottom row)")
      ->type_name("FILE.npy");
  app.add_flag("--progress", c.progress,
               "Draw the progress bar on stderr even when stderr is not a terminal, and with --quiet or --json "
               "(tessarine-mpi under mpirun, whose stderr is a pipe); without it the bar is drawn only on a "
               "terminal");
  CLI::Option* reconstructOption =
      app.add_option("--reconstruct", c.reconstructName,
                     "After the run, reconstruct the hologram written and write the image to this file (PNG when "
                     "the name ends in .png, else BMP): the intensity a plane wave makes at --distance, in 8-bit gray")
          ->type_name("FILE");
  for (CLI::Option* option : AddReconstructionOptions(app, c.reconstruction)) option->needs(reconstructOption);
  AddLevelOptions(app, c, true);
}

// The reconstruct command: an existing hologram, the grid and optics it was
// made with.
CLI::App* AddReconstructCommand(CLI::App& app, Command& c) {
  CLI::App* command = app.add_subcommand(
      "reconstruct",
      "Reconstructs an existing hologram: the Fresnel image that a plane wave of --length-wave makes of it at the "
      "focus (or --distance), in the Fresnel approximation, by one FFT; written as 8-bit gray BMP or PNG. Give the "
      "grid and optics the hologram was made with (or its --setup); the hologram's sample (c, r) is column c and "
      "row r from the bottom of the picture.");
  command->add_option("--hologram", c.hologramName, "The hologram, BMP or PNG, as a run wrote it")
      ->required()
      ->type_name("FILE");
  command
      ->add_option("--output", c.reconstructionOutput,
                   "The reconstruction, written whole or not at all: PNG when the name ends in .png, else BMP")
      ->required()
      ->type_name("FILE");
  AddSharedOptions(*command, c, kReconstructHelp);
  AddReconstructionOptions(*command, c.reconstruction);
  AddLevelOptions(*command, c, false);
  return command;
}

// --object and --random-phase (given, or the set-up file's): the object's
// kind and the seed. A threshold picks dark pixels for the binary object; a
// grey object takes every pixel that is not white, so the two together would
// mean nothing, and are refused. 0, or the status to end with.
int ReadObjectOptions(Command& c) {
  if (c.objectText) {
    const std::optional<ObjectKind> kind = ObjectKindNamed(*c.objectText);
    if (!kind)
      return Fail(kExitBadInput, "--object: " + Quoted(*c.objectText) + " is not an object: give binary or gray");
    c.process.object = *kind;
  }
  if (c.process.object == ObjectKind::kGray && c.process.threshold != 0) {
    return Fail(kExitBadInput,
                "--threshold " + std::to_string(c.process.threshold) +
                    " does not go with --object gray: a grey object takes every pixel that is not "
                    "white, with its luminance as its amplitude, so no threshold picks its points");
  }
  if (c.randomPhaseText) {
    const Result<std::uint64_t> seed = ReadRandomPhaseSeed(*c.randomPhaseText, "--random-phase");
    if (!seed.ok()) return Fail(kExitBadInput, seed.error);
    c.process.randomPhaseSeed = seed.value;
  }
  return 0;
}

// The levels and the gray map into the Process options; 0, or the status to
// end with.
int ReadLevelOptions(Command& c) {
  if (c.levelsText) {
    const Result<int> levels = ReadLevelsText(*c.levelsText, "--levels");
    if (!levels.ok()) return Fail(kExitBadInput, levels.error);
    c.process.levels = levels.value;
  }
  if (c.grayMapName) {
    Result<std::vector<std::uint8_t>> grays = ReadGrayMapFile(*c.grayMapName, c.process.levels, "--levels");
    if (!grays.ok()) return Fail(kExitBadInput, "--gray-map: " + grays.error);
    c.process.grayMap = std::move(grays.value);
  }
  return 0;
}

// What the options say once they are parsed: the threads, the set-up file
// (which fills what the options leave out), the numbers' lengths, the size,
// the template and the model. 0, or the status to end with.
int ReadCommand(Command& c) {
  FieldTexts& texts = c.texts;
  ProcessOptions& process = c.process;
  if (c.threadsText) {
    const Result<std::int32_t> threads = ReadWholeNumber(*c.threadsText, "--threads", 1, kMostThreads);
    if (!threads.ok()) return Fail(kExitBadInput, threads.error);
    process.threads = threads.value;
  }
  if (c.memoryText) {
    const Result<std::uint64_t> memory = ReadMemorySize(*c.memoryText);
    if (!memory.ok()) return Fail(kExitBadInput, memory.error);
    process.memoryBudget = memory.value;
  }
  // A set-up file's numbers were checked as it was read; they go to the run
  // as texts, like typed ones.
  std::optional<SynthesisMode> setupMode;
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
    c.sources[n] = texts[kFields[n].field] ? SetupSource::kOption : SetupSource::kBuiltIn;
  }
  if (c.setupName) {
    Result<Setup> setup = OpenSetupFile(*c.setupName);
    if (!setup.ok()) return Fail(kExitBadInput, "--setup: " + setup.error);
    for (const FieldInfo& entry : kFields) {
      if (!texts[entry.field].has_value()) texts[entry.field] = setup.value.texts[entry.field];
    }
    for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
      if (c.sources[n] == SetupSource::kBuiltIn && texts[kFields[n].field]) c.sources[n] = SetupSource::kSetupFile;
    }
    setupMode = setup.value.mode;
    if (!c.templateName && !c.sizeText) {
      c.templateName = setup.value.templateFileName;
      c.sizeText = setup.value.size;
    }
    if (!c.thresholdText) c.thresholdText = setup.value.threshold;
    if (!c.objectText && setup.value.object) c.objectText = ObjectKindName(*setup.value.object);
    if (!c.randomPhaseText) c.randomPhaseText = setup.value.randomPhase;
    if (!c.levelsText) c.levelsText = setup.value.levels;
    if (!c.grayMapName) c.grayMapName = setup.value.grayMapFileName;
  }
  // The dialog's edits take at most 19 characters of a number; a longer text
  // here is refused whole rather than cut behind the user's back.
  if (Result<> given = CheckGivenNumbers(texts); !given.ok()) return Fail(kExitBadInput, given.error);
  if (c.sizeText) {
    const Result<HologramSize> size = ParseHologramSize(*c.sizeText, "--size");
    if (!size.ok()) return Fail(kExitBadInput, size.error);
    process.blankSize = size.value;
  }
  if (c.thresholdText) {
    // A set-up file's was checked as it was read, and reads the same here.
    const Result<std::int32_t> threshold = ReadWholeNumber(*c.thresholdText, "--threshold", 0, kMostThreshold);
    if (!threshold.ok()) return Fail(kExitBadInput, threshold.error);
    process.threshold = threshold.value;
  }
  if (const int refused = ReadObjectOptions(c); refused != 0) return refused;
  if (const int refused = ReadLevelOptions(c); refused != 0) return refused;
  if (c.templateName) process.templateFileName = *c.templateName;
  if (!c.model.empty()) process.mode = ModelNamed(c.model);
  if (!process.mode && setupMode) process.mode = setupMode;
  c.reads = {{"input picture", texts[Field::kInputFile].value_or("")},
             {"set-up file", c.setupName.value_or("")},
             {"mode file", process.mode ? "" : process.modeFileName},
             {"gray map", c.grayMapName.value_or("")}};
  return 0;
}

// What a PNG hologram records of its set-up fills what the options and the
// set-up file left out, number by number, and the model when neither names
// one. Its chunks' faults become warnings, for the numbers it would have given.
// A hologram that cannot be read gives nothing here: the reconstruction
// refuses it in its own words.
std::vector<std::string> TakeRecordedSetup(Command& c) {
  Picture read;
  const Result<HologramSetup> recorded = ReadHologramSetup(*c.hologramName, &read);
  if (!recorded.ok()) return {};
  c.hologram = std::make_shared<const Picture>(std::move(read));
  c.recordedLevels = recorded.value.levels;
  for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
    const Field field = kFields[n].field;
    if (c.sources[n] != SetupSource::kBuiltIn || !recorded.value.texts[field]) continue;
    c.texts[field] = recorded.value.texts[field];
    c.sources[n] = SetupSource::kHologram;
  }
  const bool modelUsed = !c.process.mode && !c.texts[Field::kInputFile].value_or("").empty();
  if (modelUsed && recorded.value.mode) c.process.mode = recorded.value.mode;
  // The input's points as the hologram was made of them, unless told otherwise.
  if (modelUsed && !c.objectText && c.process.threshold == 0 && recorded.value.object) {
    c.process.object = *recorded.value.object;
  }
  return WarningsOfIgnoredChunks(recorded.value, c.sources, modelUsed);
}

// The reconstruct command, after its options are read.
int ReconstructCommand(Command& c) {
  std::vector<std::string> chunkWarnings = TakeRecordedSetup(c);
  for (const std::string& warning : chunkWarnings) std::cerr << program << ": warning: " << warning << "\n";
  const FieldTexts& texts = c.texts;
  ProcessOptions& process = c.process;
  const ReconstructionArgs& reconstruction = c.reconstruction;
  const std::optional<std::string>& hologramName = c.hologramName;
  const std::optional<std::string>& reconstructionOutput = c.reconstructionOutput;
  const std::optional<std::string>& setupName = c.setupName;
  const std::optional<std::string>& formatName = c.formatName;
  const bool json = c.json, quiet = c.quiet;
  const Result<SynthesisParameters> setup = ReadParameterTexts(texts, FieldNaming::kOption);
  if (!setup.ok()) return Fail(kExitBadInput, setup.error);
  Result<FileReconstructionRequest> request = ReconstructionRequestFor(reconstruction, process.threads, &interrupted);
  if (!request.ok()) return Fail(kExitBadInput, request.error);
  request.value.hologramFileName = *hologramName;
  request.value.hologram = std::move(c.hologram);
  // Levels given here win over those the hologram records, as numbers do.
  if (c.levelsText || c.grayMapName) {
    request.value.options.levels = PlateLevels{process.levels, process.grayMap};
  } else if (c.recordedLevels.ok()) {
    request.value.options.levels = c.recordedLevels.value;
  } else {
    return Fail(kExitBadInput, c.recordedLevels.error + "; give --levels (and --gray-map) to read it otherwise");
  }
  request.value.setup = setup.value;
  const std::string input = texts[Field::kInputFile].value_or("");
  const std::string& output = *reconstructionOutput;
  if (Result<> writable = CheckOutputFile(output); !writable.ok()) return Fail(kExitCannotWrite, writable.error);
  const bool readsMode = !input.empty() && !process.mode;
  if (Result<> kept = CheckNothingReadIsReplaced({{"hologram", *hologramName},
                                                  {"input picture", input},
                                                  {"set-up file", setupName.value_or("")},
                                                  {"mode file", readsMode ? process.modeFileName : ""}},
                                                 {{"reconstruction", output}});
      !kept.ok()) {
    return Fail(kExitBadInput, kept.error);
  }
  if (!input.empty()) {
    // The picture's object points, only to say which lie outside the window.
    Result<Picture> picture = ReadPictureFile(input, kInputPictureLimits, PictureRole::kInput);
    if (!picture.ok()) return Fail(kExitBadInput, "input " + picture.error);
    auto mask = std::make_unique<ObjectMask>();
    NullSurface none;
    if (Result<> scanned =
            ScanInputPicture(picture.value, none, *mask, input, process.threshold, nullptr, process.object);
        !scanned.ok()) {
      return Fail(kExitBadInput, "input " + scanned.error);
    }
    const SynthesisMode mode = process.mode ? *process.mode : ReadSynthesisMode(process.modeFileName);
    request.value.objects = ObjectPositions(*mask, mode, setup.value);
  }
  CatchInterrupts();
  const ImageFormat format =
      formatName ? (*formatName == "png" ? ImageFormat::kPng : ImageFormat::kBmp) : FormatOfName(output);
  WrittenReconstruction made = ReconstructToFile(request.value, output, format, &interrupted);
  for (const std::string& warning : made.image.warnings) std::cerr << program << ": warning: " << warning << "\n";
  if (made.status != 0) return Fail(made.status, made.error);
  chunkWarnings.insert(chunkWarnings.end(), made.image.warnings.begin(), made.image.warnings.end());
  std::string report;
  if (json) {
    report = ReconstructionJson(made.image, request.value, output, &chunkWarnings, &c.sources) + "\n";
  } else if (!quiet) {
    report = ReconstructionLine(made.image, request.value, output, &c.sources);
  }
  if (!WriteReport(report)) {
    return Fail(kExitCannotWrite,
                "the reconstruction " + Quoted(output) +
                    " was written, but the summary could "
                    "not be: " +
                    StandardOutputError());
  }
  return 0;
}

// --save-setup: the set-up the options make, written, and no run.
int SaveSetup(Command& c) {
  const FieldTexts& texts = c.texts;
  ProcessOptions& process = c.process;
  std::vector<FileUse>& reads = c.reads;
  const std::optional<std::string>& saveSetupName = c.saveSetupName;
  const std::optional<std::string>& templateName = c.templateName;
  const std::optional<std::string>& sizeText = c.sizeText;
  const bool json = c.json, quiet = c.quiet;
  // The set-up names the template (or none.bmp) as a file the user keeps.
  reads.push_back({"template", process.blankSize ? "" : process.templateFileName});
  if (Result<> kept = CheckNothingReadIsReplaced(reads, {{"saved set-up", *saveSetupName}}); !kept.ok()) {
    return Fail(kExitBadInput, "--save-setup: " + kept.error);
  }
  const SynthesisMode mode = process.mode ? *process.mode : ReadSynthesisMode(process.modeFileName);
  EffectiveSetup effective = EffectiveSetupOf(texts, mode, templateName, sizeText, c.thresholdText);
  if (c.objectText) effective.setup.object = process.object;
  effective.setup.randomPhase = c.randomPhaseText;
  effective.setup.levels = c.levelsText;
  effective.setup.grayMapFileName = c.grayMapName;
  // The names as the saved file's folder sees them, so that the set-up names
  // the same files when it is read from anywhere.
  for (std::optional<std::string>* name : {&effective.setup.texts[Field::kInputFile], &effective.setup.templateFileName,
                                           &effective.setup.grayMapFileName}) {
    if (*name) *name = NameForSetupFile(**name, *saveSetupName);
  }
  // What is written must open as what was meant: a name that is not UTF-8,
  // which no TOML file can hold, is refused rather than saved broken.
  if (Result<> holdable = CheckSetup(effective.setup, *saveSetupName); !holdable.ok()) {
    return Fail(kExitBadInput, "--save-setup: " + holdable.error + "; nothing was written");
  }
  const Result<> written = WriteSetupFile(effective.setup, *saveSetupName, effective.comments);
  if (!written.ok()) return Fail(kExitCannotWrite, "--save-setup: " + written.error);
  if (!quiet && !json && !WriteReport("wrote the set-up to " + Quoted(*saveSetupName) + "\n")) {
    return Fail(kExitCannotWrite,
                "the set-up " + Quoted(*saveSetupName) +
                    " was written, but the summary could "
                    "not be: " +
                    StandardOutputError());
  }
  return 0;
}

// What a run checks of its options before the Process core: the output
// (which a plan may leave out), the engine and tier, and the reconstruction
// asked for. 0, or the status to end with.
int CheckRunOptions(Command& c, std::optional<FileReconstructionRequest>& reconstructRequest, bool plan) {
  FieldTexts& texts = c.texts;
  ProcessOptions& process = c.process;
  const std::vector<FileUse>& reads = c.reads;
  const std::optional<std::string>& formatName = c.formatName;
  const std::optional<std::string>& reconstructName = c.reconstructName;
  const ReconstructionArgs& reconstruction = c.reconstruction;
  const std::string& engine = c.engine;
  const std::string& tier = c.tier;
  if (!plan && texts[Field::kOutputFile].value_or("").empty()) {
    return Fail(kExitBadInput, "no output file is named (--output FILE)");
  }
  process.outputFormat = formatName ? (*formatName == "png" ? ImageFormat::kPng : ImageFormat::kBmp)
                                    : FormatOfName(texts[Field::kOutputFile].value_or(""));
  process.engine = FindEngine(engine)->engine;
  if (!tier.empty() && process.engine != Engine::kFast) {
    return Fail(kExitBadInput,
                "--tier: only the fast engine has tiers; --engine " + engine + " sums every sample literally");
  }
  if (tier == "separable") process.tier = PointSourceTier::kSeparable;
  if (tier == "tile") process.tier = PointSourceTier::kTile;
  if (tier == "phase") process.tier = PointSourceTier::kPhase;
  if (tier == "fft") process.tier = PointSourceTier::kFft;
  if (c.fieldName) {
    if (c.fieldName->empty()) return Fail(kExitBadInput, "--field: no file is named");
    process.fieldFileName = *c.fieldName;
  }

  // The hologram may replace its template, which is read before the save.
  if (Result<> kept = CheckNothingReadIsReplaced(reads, {{"hologram", texts[Field::kOutputFile].value_or("")}});
      !kept.ok()) {
    return Fail(kExitBadInput, kept.error);
  }

  // What the reconstruction is asked is checked before the run, so that a
  // mistyped option does not wait for the hologram.
  if (reconstructName) {
    const int transformThreads = process.threads > 0 ? std::min(process.threads, kDefaultReconstructionThreads) : 0;
    Result<FileReconstructionRequest> request =
        ReconstructionRequestFor(reconstruction, transformThreads, &interrupted);
    if (!request.ok()) return Fail(kExitBadInput, request.error);
    if (Result<> writable = CheckOutputFile(*reconstructName); !writable.ok()) {
      return Fail(kExitCannotWrite, "--reconstruct: " + writable.error);
    }
    std::vector<FileUse> kept = reads;
    kept.push_back({"hologram", texts[Field::kOutputFile].value_or("")});
    kept.push_back({"template", process.blankSize ? "" : process.templateFileName});
    if (Result<> clash = CheckNothingReadIsReplaced(kept, {{"reconstruction", *reconstructName}}); !clash.ok()) {
      return Fail(kExitBadInput, "--reconstruct: " + clash.error);
    }
    // The numbers as the run will read them; texts and grids it refuses are
    // left for it to refuse, in its own words.
    if (const Result<SynthesisParameters> setup = ReadParameterTexts(texts, FieldNaming::kOption);
        setup.ok() && PlanGrid(setup.value).ok()) {
      if (const Result<GridPlan> ready = CheckReconstructionSetup(setup.value, request.value.options); !ready.ok()) {
        return Fail(CancelRequested(&interrupted) ? kExitInterrupted : kExitBadInput, "--reconstruct: " + ready.error);
      }
    }
    reconstructRequest = std::move(request.value);
  }
  return 0;
}

// The status and message of a Process result that failed.
int FailedRun(const ProcessResult& result, const Command& c) {
  const std::optional<std::string>& templateName = c.templateName;
  const ProcessOptions& process = c.process;
  switch (result.failure) {
    case ProcessFailure::kCancelled:
      return Fail(kExitInterrupted, result.error);
    case ProcessFailure::kOutput:
    case ProcessFailure::kResources:
      return Fail(kExitCannotWrite, result.error);
    case ProcessFailure::kTemplate:
      // The default template is a file a new user has never heard of.
      if (!templateName && !process.blankSize && NoSuchFile(process.templateFileName)) {
        return Fail(kExitBadInput,
                    result.error +
                        "; name a template with --template FILE, or make the "
                        "hologram without one with --size WxH (e.g. --size 1000x1000) "
                        "or --size grid");
      }
      return Fail(kExitBadInput, result.error);
    default:
      return Fail(kExitBadInput, result.error);
  }
}

// A run, and the reconstruction after it when --reconstruct asks.
int MakeHologram(Command& c, const CommandLineHooks& hooks, std::chrono::steady_clock::time_point started) {
  FieldTexts& texts = c.texts;
  ProcessOptions& process = c.process;
  const std::optional<std::string>& reconstructName = c.reconstructName;
  const bool json = c.json, quiet = c.quiet;
  std::optional<FileReconstructionRequest> reconstructRequest;
  if (const int refused = CheckRunOptions(c, reconstructRequest, false); refused != 0) return refused;

  process.cancel = &interrupted;
  process.synthesize = hooks.synthesize;
  CatchInterrupts();
  auto state = std::make_unique<ProcessState>();
  // mpirun hands every rank a pipe for stderr, so rank 0 cannot tell a
  // terminal there: --progress asks for the bar all the same.
  TerminalSurface surface(c.progress || (!quiet && !json && ::isatty(STDERR_FILENO)));
  const ProcessResult result = ProcessCommand(texts, surface, *state, process);
  // From the program's start (or the caller's) to the hologram's rename.
  const double totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  surface.Finish(result.ok());
  for (const std::string& warning : result.warnings) std::cerr << program << ": warning: " << warning << "\n";
  if (!result.ok()) return FailedRun(result, c);
  RunSummary summary = result.summary;
  const CpuCount cpus = CountCpus();
  if (summary.cpus == 0) summary.cpus = cpus.usable;  // tessarine-mpi gives the fewest of any rank
  summary.onlineCpus = cpus.online;
  summary.defaultThreads = process.threads <= 0;
  std::vector<std::string> warnings = result.warnings;
  std::string reconstructionJson, reconstructionLine;
  if (reconstructRequest) {
    // The hologram as written, with the numbers the run read.
    reconstructRequest->hologramFileName = state->outputFileName;
    reconstructRequest->setup = state->parameters;
    reconstructRequest->objects = ObjectPositions(state->mask, result.mode, state->parameters);
    reconstructRequest->options.levels = PlateLevels{process.levels, process.grayMap};
    const ImageFormat format = FormatOfName(*reconstructName);
    WrittenReconstruction made = ReconstructToFile(*reconstructRequest, *reconstructName, format, &interrupted);
    for (const std::string& warning : made.image.warnings) std::cerr << program << ": warning: " << warning << "\n";
    if (made.status != 0) {
      return Fail(
          made.status,
          "the hologram " + Quoted(state->outputFileName) + " was written, but not its reconstruction: " + made.error);
    }
    warnings.insert(warnings.end(), made.image.warnings.begin(), made.image.warnings.end());
    reconstructionJson =
        ",\"reconstruction\":" + ReconstructionJson(made.image, *reconstructRequest, *reconstructName, nullptr);
    reconstructionLine = ReconstructionLine(made.image, *reconstructRequest, *reconstructName);
  }
  std::ostringstream report;
  if (json) {
    report << HologramJson(summary, result.mode, warnings, reconstructionJson, totalSeconds) << "\n";
  } else if (!quiet) {
    report << HologramLine(state->outputFileName, summary, result.mode) << "\n" << reconstructionLine;
  }
  // A script that reads the summary must learn when it did not arrive: a full
  // disk or a closed pipe is an error even though the hologram was written.
  if (!WriteReport(report.str())) {
    return Fail(kExitCannotWrite,
                "the hologram " + Quoted(state->outputFileName) +
                    " was written, but the summary could not be: " + StandardOutputError());
  }
  return 0;
}

// The plan command: everything a run reads, read and checked as the run
// checks it, its warnings given, and the plan printed (app/run_plan.h); no
// model runs and nothing is written, not even a named --output.
int PlanCommand(Command& c) {
  if (c.saveSetupName) {
    return Fail(kExitBadInput, "--save-setup: belongs to a run, not to the plan command (see plan --help)");
  }
  std::optional<FileReconstructionRequest> reconstructRequest;
  if (const int refused = CheckRunOptions(c, reconstructRequest, true); refused != 0) return refused;
  ProcessOptions& process = c.process;
  process.cancel = &interrupted;
  process.planOnly = true;
  CatchInterrupts();
  auto state = std::make_unique<ProcessState>();
  NullSurface none;
  ProcessResult result = ProcessCommand(c.texts, none, *state, process);
  for (const std::string& warning : result.warnings) std::cerr << program << ": warning: " << warning << "\n";
  if (!result.ok()) return FailedRun(result, c);
  const Result<GridPlan> grid = PlanGrid(state->parameters);
  RunOptions run;
  run.templateFileName = process.templateFileName;
  run.blankSize = process.blankSize;
  run.levels = process.levels;
  run.grayMap = process.grayMap;
  // The raster as the run would open it, refused in the run's words.
  const Result<HologramRaster> raster = OpenRunRaster(run, grid.value);
  if (!raster.ok()) {
    result.failure = ProcessFailure::kTemplate;
    result.error = raster.error;
    return FailedRun(result, c);
  }
  // Process has read the input once and let it go; its size is read again.
  const Result<Picture> input = ReadPictureFile(state->inputFileName, kInputPictureLimits, PictureRole::kInput);
  if (!input.ok()) return Fail(kExitBadInput, "input " + input.error);

  PlanRequest request;
  request.parameters = state->parameters;
  request.mode = result.mode;
  request.mask = &state->mask;
  request.grid = grid.value;
  const Picture& picture = raster.value.picture;
  request.pictureWidth = picture.width();
  request.pictureHeight = picture.height();
  request.pictureFrom = !process.blankSize ? "template " + Quoted(process.templateFileName)
      : process.blankSize->grid            ? std::string("--size grid")
                                : "--size " + std::to_string(picture.width()) + "x" + std::to_string(picture.height());
  request.rasterBytes = static_cast<std::uint64_t>(picture.rowStride()) * static_cast<std::uint64_t>(picture.height());
  request.inputBytes =
      static_cast<std::uint64_t>(input.value.rowStride()) * static_cast<std::uint64_t>(input.value.height());
  request.levels = process.levels;
  request.grayMap = process.grayMap;
  request.grayPicture = raster.value.grayPicture;
  request.engine = process.engine;
  request.tier = process.tier;
  request.memoryBudget = process.memoryBudget;
  request.threads = process.engine == Engine::kReference ? 1 : (process.threads > 0 ? process.threads : UsableCpus());
  if (reconstructRequest) {
    request.reconstructs = true;
    request.transformSize = reconstructRequest->options.size;
    request.distance = reconstructRequest->options.distance;
  }
  request.warnings = result.warnings;
  request.randomPhaseSeed = process.randomPhaseSeed;
  const RunPlan plan = MakeRunPlan(request);
  std::string report;
  if (c.json) {
    report = PlanJson(plan) + "\n";
  } else if (!c.quiet) {
    report = PlanText(plan);
  }
  if (!WriteReport(report)) return Fail(kExitCannotWrite, "the plan could not be written: " + StandardOutputError());
  return 0;
}

// The plan command: a run's options, nothing run.
CLI::App* AddPlanCommand(CLI::App& app, Command& c) {
  CLI::App* command = app.add_subcommand(
      "plan",
      "Prints a plan of the run that the same options and set-up file would make, before any work, and writes "
      "nothing: the grid and how much of the picture it covers, the object, the share of samples whose fringes "
      "alias, the reconstruction's window, the predicted time and the memory. --output is optional and never "
      "written.");
  AddSharedOptions(*command, c, kRunHelp);
  AddRunOptions(*command, c);
  return command;
}

int RunUnguarded(int argc, char** argv, const CommandLineHooks& hooks) {
  const std::chrono::steady_clock::time_point started = hooks.started.value_or(std::chrono::steady_clock::now());
  program = hooks.program;
  CLI::App app{
      "Computes a binary phase hologram of a black-and-white BMP picture: every pure black pixel\n"
      "is an object point (a point source or a small square aperture), the hologram plane is\n"
      "sampled on a grid, and each sample becomes a white (phase > 0) or black pixel of a copy\n"
      "of the template picture.\n"
      "'" +
          program + " reconstruct' shows what an existing hologram reconstructs (see reconstruct --help)." +
          hooks.moreHelp,
      program};
  app.set_version_flag("--version", program + " " + kVersion);
  Command c;
  c.process.fieldNaming = FieldNaming::kOption;
  AddSharedOptions(app, c, kRunHelp);
  AddRunOptions(app, c);
  CLI::App* reconstructCommand = AddReconstructCommand(app, c);
  CLI::App* planCommand = AddPlanCommand(app, c);

  if (const std::string option = EmptyEqualsValue(argc, argv); !option.empty()) {
    return Fail(kExitBadInput, option + ": no value was given after the '=' (see --help)");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {  // --help, --version
    // Through WriteReport, so that a full disk or a closed pipe is told.
    std::ostringstream text, errors;
    const int status = app.exit(e, text, errors);
    std::cerr << errors.str();
    if (!WriteReport(text.str())) return Fail(kExitCannotWrite, StandardOutputError());
    return status;
  } catch (const CLI::ParseError& e) {
    return Fail(kExitBadInput, std::string(e.what()) + " (see --help)");
  }
  if (const int refused = ReadCommand(c); refused != 0) return refused;

  if (reconstructCommand->parsed()) {
    // Options of a run given before the command's name would be dropped
    // without a word.
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() == 0 || option->get_lnames().empty()) continue;
      std::string name = "--";
      name += option->get_lnames().front();
      if (reconstructCommand->get_option_no_throw(name) == nullptr) {
        return Fail(kExitBadInput,
                    name + ": belongs to a run, not to the reconstruct command (see reconstruct --help)");
      }
    }
    return ReconstructCommand(c);
  }
  if (planCommand->parsed()) return PlanCommand(c);
  if (c.saveSetupName) return SaveSetup(c);
  return MakeHologram(c, hooks, started);
}

}  // namespace

int RunCommandLine(int argc, char** argv, const CommandLineHooks& hooks) {
  // A write past `ulimit -f` then fails, and is reported, instead of killing
  // us; so does a write to a closed pipe, which a script must hear of.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  try {
    status = RunUnguarded(argc, argv, hooks);
  } catch (const std::bad_alloc&) {
    // No message is built here: the memory for it may be what is missing.
    std::fputs(program.c_str(), stderr);
    std::fputs(": not enough memory to go on; nothing was written\n", stderr);
    status = kExitCannotWrite;
  }
  // Whatever went to standard output (a summary, --help, --version) must have
  // arrived for the command to have succeeded.
  errno = 0;
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && status == 0) {
    return Fail(kExitCannotWrite, StandardOutputError());
  }
  return status;
}

}  // namespace tessarine
