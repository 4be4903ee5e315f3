#pragma once

// Runs tessarine-cli as a separate process in a scratch folder and collects its
// exit status and output.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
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

// Waits until the process `pid` (the tool, or a rank) has spent `seconds` of processor time, which it
// does only once its run computes (reading the input and starting take a few
// milliseconds), so that a signal sent next lands in the middle of the run
// however slow the machine. False when it ended first or took too long.
inline bool WaitUntilComputing(pid_t pid, double seconds) {
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields 14 and 15, user and system time, come after the name's ')'.
    const std::size_t name = text.rfind(')');
    if (name == std::string::npos) return false;  // gone
    std::istringstream fields(text.substr(name + 2));
    std::string field;
    long user = 0, system = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k == 3 && field == "Z") return false;  // ended
      if (k == 14) user = std::stol(field);
      if (k == 15) system = std::stol(field);
    }
    if (static_cast<double>(user + system) / static_cast<double>(ticks) >= seconds) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace tessarine::testing
