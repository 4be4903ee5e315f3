#pragma once

// What a front end reports of a command once it is done: the one-line text
// and the one-line JSON of a hologram's run and of a reconstruction. The keys,
// their order and the number formats are what scripts read (docs/cli.md), and
// are pinned by the command line's tests.

#include <string>
#include <string_view>
#include <vector>

#include "app/hologram_setup.h"
#include "app/reconstruction_image.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {

// A JSON string: quotes, backslashes and control characters escaped.
std::string JsonString(std::string_view text);

// A file name in JSON. A name that is UTF-8 is written as it is (JSON escapes
// its control characters); one that is not cannot be JSON text at all, and is
// written as the messages show it: its bad bytes as the four characters \xNN.
std::string JsonName(const std::string& name);

// A JSON list of strings.
std::string JsonList(const std::vector<std::string>& texts);

// A number as FormatNumber writes it; null for what JSON has no number for.
std::string JsonNumber(double value);

// The hologram's run: its summary, the model, `more` inserted as it is
// (",\"name\":value"), the CPUs the process may run on, every warning the
// command gave, and the seconds from the program's start to the hologram's
// rename.
std::string HologramJson(const RunSummary& summary, SynthesisMode model, const std::vector<std::string>& warnings,
                         const std::string& more, double totalSeconds);

// "wrote "out.png": 512 x 512 samples (...), ..." without a line end.
std::string HologramLine(const std::string& outputFileName, const RunSummary& summary, SynthesisMode model);

// The reconstruction as a JSON object: with its warnings when it is the whole
// report (`warnings` set); after a run they join the run's list instead.
// `sources`, when set, adds "setup_from" before the warnings: each number's
// key and where it came from ("option", "setup", "hologram", "built-in").
// A window that the options chose adds "windowed":true after that; window_mm
// is then that window, widened along its shorter side to square pixels.
std::string ReconstructionJson(const FileReconstruction& image, const FileReconstructionRequest& request,
                               const std::string& fileName, const std::vector<std::string>* warnings,
                               const SetupSources* sources = nullptr);

// "wrote the reconstruction ...", with its line end. When `sources` says that
// some numbers came from the hologram's text chunks, the line ends by naming
// them: "; focus, length-wave, ... as the hologram records them".
std::string ReconstructionLine(const FileReconstruction& image, const FileReconstructionRequest& request,
                               const std::string& fileName, const SetupSources* sources = nullptr);

}  // namespace tessarine
