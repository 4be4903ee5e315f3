/*
 * Formats what a finished run reports, as strings only: nothing here prints, writes a file or
 * keeps state between calls. The JSON is concatenated by hand, so each optional piece brings its
 * own leading comma and is an empty string when it does not apply. Free text such as file names
 * and warnings goes through JsonString, which does the escaping, while counts go straight through
 * std::to_string. The text lines are built in a string stream instead and show file names through
 * Quoted.
 */
#include "app/run_report.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "synthesis/quoted.h"

namespace tessarine {

std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
    // control characters below; as unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonName(const std::string& name) {
  if (IsWellFormedUtf8(name)) return JsonString(name);
  const std::string quoted = Quoted(name);
  // The quotes that Quoted put at both ends are cut off, as JsonString adds its own. It also
  // doubles the backslash of each \xNN, so that a JSON reader gets those four characters back.
  return JsonString(std::string_view(quoted).substr(1, quoted.size() - 2));
}

std::string JsonList(const std::vector<std::string>& texts) {
  std::string list(1, '[');
  for (const std::string& t : texts) {
    // A size above 1 means that an entry is already there, since even an empty text adds its two
    // quotes. No texts at all give [].
    if (list.size() > 1) list += ',';
    list += JsonString(t);
  }
  return list += ']';
}

namespace {

// How many samples each tier of the fast point-source engine gave.
std::string TierCountsJson(const RunSummary& s, const std::string& model) {
  // In these cases the key is left out rather than written with zeros. Both tests compare spelled
  // names, so renaming the model or the engine would change the JSON without a compile error.
  if (model != "pixels" || s.engine == "reference") return "";
  return ",\"tiers\":{\"fft\":" + std::to_string(s.fftSamples) +
      ",\"separable\":" + std::to_string(s.separableSamples) + ",\"tile\":" + std::to_string(s.tileSamples) +
      ",\"phase\":" + std::to_string(s.phaseSamples) + ",\"reference\":" + std::to_string(s.fallbackSamples) + "}";
}

}  // namespace

std::string HologramJson(const RunSummary& s, SynthesisMode mode, const std::vector<std::string>& warnings,
                         const std::string& more, double totalSeconds) {
  const std::string model = ModelName(mode);
  char seconds[80];
  // The buffer holds two values with the second key between them: 1.5 and 2 give
  // 1.500000,"total_seconds":2.000000, which follows the "seconds" key below.
  std::snprintf(seconds, sizeof seconds, "%.6f,\"total_seconds\":%.6f", s.seconds, totalSeconds);
  // The model and engine names are inserted without escaping, so they must hold no quote or
  // backslash. A non-empty `more` must start with a comma and not end with one, because "cpus"
  // brings its own.
  return "{\"columns\":" + std::to_string(s.columns) + ",\"rows\":" + std::to_string(s.rows) +
      ",\"samples_written\":" + std::to_string(s.samplesWritten) +
      ",\"object_points\":" + std::to_string(s.objectPoints) + ",\"ticks\":" + std::to_string(s.ticks) +
      ",\"seconds\":" + seconds + ",\"model\":\"" + model + "\",\"engine\":\"" + s.engine +
      "\",\"threads\":" + std::to_string(s.threads) +
      (s.ranks > 1 ? ",\"ranks\":" + std::to_string(s.ranks) : std::string()) +
      ",\"fallback_samples\":" + std::to_string(s.fallbackSamples) + TierCountsJson(s, model) + more +
      ",\"cpus\":" + std::to_string(s.cpus) + ",\"warnings\":" + JsonList(warnings) + "}";
}

std::string JsonNumber(double value) { return std::isfinite(value) ? FormatNumber(value) : "null"; }

std::string ReconstructionJson(const FileReconstruction& image, const FileReconstructionRequest& request,
                               const std::string& fileName, const std::vector<std::string>* warnings,
                               const SetupSources* sources) {
  std::string setupFrom;
  if (sources != nullptr) {
    // `sources` runs parallel to kFields: entry n tells where field n came from. The first entry
    // also opens the object, which is closed after the loop.
    for (std::size_t n = 0; n < kNumericFieldCount; ++n) {
      setupFrom += (n == 0 ? ",\"setup_from\":{" : ",") + JsonString(KeyOf(kFields[n])) + ":" +
          JsonString(SetupSourceName((*sources)[n]));
    }
    setupFrom += "}";
  }
  const Reconstruction& r = image.reconstruction;
  const ReconstructionWindow window = WindowOf(r);
  std::string display = JsonString(DisplayMappingName(request.display.mapping));
  // `display` becomes the value of the "display" key and, for the logarithmic mapping, a further
  // key after it; other mappings have no range to report.
  if (request.display.mapping == DisplayMapping::kLog)
    display += ",\"display_range_db\":" + JsonNumber(request.display.range);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.6f", r.seconds);
  // Each conditional piece needs its parentheses, since + binds tighter than ?:. The brace that
  // closes "plate" stands outside the condition on the levels, so it is written for binary plates
  // too.
  return "{\"file\":" + JsonName(fileName) + ",\"hologram\":" + JsonName(request.hologramFileName) +
      ",\"size\":" + std::to_string(r.size) + ",\"distance_mm\":" + JsonNumber(r.distance) +
      ",\"pitch_mm\":" + JsonNumber(r.pitch) + ",\"window_mm\":{\"x\":[" + JsonNumber(window.left) + "," +
      JsonNumber(window.right) + "],\"y\":[" + JsonNumber(window.top) + "," + JsonNumber(window.bottom) +
      "]},\"plate\":{\"columns\":" + std::to_string(r.plateColumns) + ",\"rows\":" + std::to_string(r.plateRows) +
      // A plate of levels says so, and its mean's imaginary part; a binary
      // plate's summary is as it always was.
      (r.plateLevels != 2 ? ",\"levels\":" + std::to_string(r.plateLevels) : std::string()) +
      "},\"mean_transmission\":" + JsonNumber(r.meanTransmission) +
      (r.plateLevels != 2 ? ",\"mean_transmission_imaginary\":" + JsonNumber(r.meanTransmissionImaginary)
                          : std::string()) +
      ",\"mean_subtracted\":" + (request.options.subtractMean ? "true" : "false") + ",\"display\":" + display +
      ",\"threads\":" + std::to_string(r.threads) + ",\"seconds\":" + seconds + setupFrom +
      (r.windowed ? ",\"windowed\":true" : "") +
      (warnings != nullptr ? ",\"warnings\":" + JsonList(*warnings) : std::string()) + "}";
}

std::string ReconstructionLine(const FileReconstruction& image, const FileReconstructionRequest& request,
                               const std::string& fileName, const SetupSources* sources) {
  const Reconstruction& r = image.reconstruction;
  const ReconstructionWindow window = WindowOf(r);
  // The stream keeps its default six significant digits, so 1234.5678 reads 1234.57 here.
  std::ostringstream line;
  line << "wrote the reconstruction " << Quoted(fileName) << ": " << r.size << " x " << r.size
       << " pixels at z = " << r.distance << " mm, pitch " << r.pitch << " mm, x from " << window.left << " to "
       << window.right << " mm, y from " << window.top << " (top) to " << window.bottom << " mm, "
       << (r.windowed ? "the window asked for, " : "");
  if (r.plateLevels != 2) line << r.plateLevels << " phase levels, ";
  line << (request.options.subtractMean ? "mean subtracted" : "mean kept") << ", "
       << DisplayMappingName(request.display.mapping) << " display";
  if (request.display.mapping == DisplayMapping::kLog) line << " over " << request.display.range << " dB";
  line << ", " << r.seconds << " s";
  std::string recorded;
  // The null test sits in the loop condition: without sources the body never runs, `recorded`
  // stays empty and the closing clause is dropped.
  for (std::size_t n = 0; sources != nullptr && n < kNumericFieldCount; ++n) {
    if ((*sources)[n] == SetupSource::kHologram)
      recorded += (recorded.empty() ? "" : ", ") + std::string(KeyOf(kFields[n]));
  }
  if (!recorded.empty()) line << "; " << recorded << " as the hologram records them";
  line << "\n";
  return line.str();
}

std::string HologramLine(const std::string& outputFileName, const RunSummary& summary, SynthesisMode model) {
  std::ostringstream line;
  line << "wrote " << Quoted(outputFileName) << ": " << summary.columns << " x " << summary.rows << " samples ("
       << summary.samplesWritten << " in the raster), " << summary.objectPoints << " object points, " << summary.ticks
       << " progress ticks, " << summary.seconds << " s, " << ModelName(model) << " model, " << summary.engine
       << " engine";
  // The reference engine's line ends at its name. For others, a parenthesis opens here and closes
  // after the recomputed count, which is written even when zero, so the optional parts before it
  // can all end in a separator.
  if (summary.engine != "reference") {
    line << " on ";
    if (summary.ranks > 1) line << summary.ranks << " ranks x ";
    line << summary.threads << " threads (";
    // Only a default that the affinity mask narrowed needs saying: the count
    // was not asked for, and is not the machine's either.
    if (summary.defaultThreads && summary.cpus < summary.onlineCpus) {
      line << "one per CPU it may run on, " << summary.cpus << " of " << summary.onlineCpus << " online; ";
    }
    // Tiers that gave no samples are passed over. The exact phase's count is not named in this
    // line; only the JSON has it.
    if (summary.fftSamples > 0) line << summary.fftSamples << " samples by the FFT convolution, ";
    if (summary.separableSamples > 0) line << summary.separableSamples << " samples by the separable product, ";
    if (summary.tileSamples > 0) line << summary.tileSamples << " by the tile product, ";
    line << summary.fallbackSamples << " samples recomputed)";
  }
  return line.str();
}

}  // namespace tessarine
