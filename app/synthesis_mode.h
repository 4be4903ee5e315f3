#pragma once

// The choice of diffraction model. It lives in one place only, a one-byte text
// file in the working directory, so that it outlives the program and every run
// reads it afresh.

#include <optional>
#include <string>
#include <string_view>

#include "synthesis/result.h"
#include "synthesis/synthesis_run.h"  // SynthesisMode

namespace tessarine {

inline constexpr const char* kModeFileName = "init.dat";

// Pixels when the file's first character is '1'; Rectangle for anything else, an
// empty file, a file that cannot be read and a name that is not a regular file
// (a FIFO, a device, a folder), which is never waited on. Never fails.
SynthesisMode ReadSynthesisMode(const std::string& fileName = kModeFileName);

// Rewrites the file with the mode's digit, '1' or '2', and nothing else (no line
// end). A failure names the file and gives the system's reason, and leaves the
// previous file as it was.
Result<> StoreSynthesisMode(SynthesisMode mode, const std::string& fileName = kModeFileName);

}  // namespace tessarine
