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

// Runs the tool as RunCli does, with shell commands before it in the same
// shell, e.g. "ulimit -v 100000" to take memory away.
inline CliResult RunCliAfter(const std::string& setUp, const ScratchFolder& folder,
                             const std::vector<std::string>& args) {
  // The outputs go beside the folder, so that they never show up in its listing.
  const std::string out = folder.path().string() + ".stdout", err = folder.path().string() + ".stderr";
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "literal" + temporary.
  std::string command = CliCommand(folder, args);
  if (!setUp.empty()) command = "bash -c " + ShellQuote(setUp + " && " + command);
  command += " >";
  command += ShellQuote(out);
  command += " 2>";
  command += ShellQuote(err);
  command += " </dev/null";
  const int raw = std::system(command.c_str());
  CliResult result;
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  result.out = Slurp(out);
  result.err = Slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

inline CliResult RunCli(const ScratchFolder& folder, const std::vector<std::string>& args) {
  return RunCliAfter("", folder, args);
}

}  // namespace tessarine::testing
