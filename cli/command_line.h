#pragma once

// The command line's behaviour as a function, so that another program can be
// the same command line: tessarine-cli's main is RunCommandLine with the
// defaults, and tessarine-mpi's rank 0 runs it with its own way of computing
// the run, so that both take the same options, refuse the same input with
// the same messages and exit statuses, and write the same files.

#include <chrono>
#include <optional>
#include <string>

#include "app/process_command.h"

namespace tessarine {

struct CommandLineHooks {
  std::string program = "tessarine-cli";  // the name messages and --version begin with
  std::string moreHelp;  // appended to --help's description
  // Computes the run in place of the engine table (ProcessOptions::synthesize).
  RunComputer synthesize;
  // Where --json's "total_seconds" count from (default: RunCommandLine's
  // start); they end once the hologram is saved.
  std::optional<std::chrono::steady_clock::time_point> started;
};

// Parses the arguments, runs, prints, and returns the exit status: 0, 1 (the
// output could not be written, or no memory), 2 (bad arguments or input), 130
// (interrupted).
int RunCommandLine(int argc, char** argv, const CommandLineHooks& hooks = {});

}  // namespace tessarine
