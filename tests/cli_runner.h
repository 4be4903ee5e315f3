#pragma once

// Runs tessarine-cli as a separate process in a scratch folder and collects its
// exit status and output.

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"

namespace tessarine::testing {

struct CliResult {
  int status = -1;
  std::string out, err;
};

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The shell command that runs the tool in `folder` with these arguments.
inline std::string CliCommand(const ScratchFolder& folder, const std::vector<std::string>& args) {
  std::string command = "cd " + ShellQuote(folder.path().string()) + " && exec " + ShellQuote(TESSARINE_CLI_PATH);
  for (const std::string& a : args) {
    command += ' ';
    command += ShellQuote(a);
  }
  return command;
}

// How the tool is started, beyond its arguments.
struct CliLaunch {
  std::string setUp;  // shell commands run first in the same shell: limits, exports
  std::string wrapper;  // a command the tool runs under, e.g. "timeout -k 5 20"
  bool stdinIsPipe = false;  // an empty pipe as its standard input instead of /dev/null
};

// Runs the tool in `folder` with these arguments and collects its status and
// both outputs.
inline CliResult RunCliWith(const CliLaunch& launch, const ScratchFolder& folder,
                            const std::vector<std::string>& args) {
  // The outputs go beside the folder, so that they never show up in its listing.
  const std::string out = folder.path().string() + ".stdout", err = folder.path().string() + ".stderr";
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + temporary.
  std::string command = "cd ";
  command += ShellQuote(folder.path().string());
  command += " && ";
  if (!launch.setUp.empty()) {
    command += launch.setUp;
    command += " && ";
  }
  if (launch.stdinIsPipe) command += "true | ";
  command += "exec ";
  if (!launch.wrapper.empty()) {
    command += launch.wrapper;
    command += ' ';
  }
  command += ShellQuote(TESSARINE_CLI_PATH);
  for (const std::string& a : args) {
    command += ' ';
    command += ShellQuote(a);
  }
  command += " >";
  command += ShellQuote(out);
  command += " 2>";
  command += ShellQuote(err);
  if (!launch.stdinIsPipe) command += " </dev/null";
  // bash, whatever /bin/sh is, so that every ulimit flag is there.
  const int raw = std::system(("bash -c " + ShellQuote(command)).c_str());
  CliResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = Slurp(out);
  result.err = Slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

inline CliResult RunCli(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return RunCliWith({}, folder, args);
}

// RunCli with shell commands first, e.g. "ulimit -v 100000" to take memory away.
inline CliResult RunCliAfter(const std::string& setUp, const ScratchFolder& folder,
                             const std::vector<std::string>& args) {
  return RunCliWith({setUp, "", false}, folder, args);
}

}  // namespace tessarine::testing
