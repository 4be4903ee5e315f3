// Loaded into tessarine-cli with LD_PRELOAD by cli_output_test, so that a test
// can send the program SIGTERM at one exact moment of its save rather than at a
// guessed time. TESSARINE_RAISE_AT names the moment, once per process:
//   fsync   the temporary's bytes have just been flushed (the rename is next);
//   rename  the rename has just replaced the output.
// The signal is raised in the thread that saves, so its handler has run before
// the call returns.

#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool RaiseNow(const char* moment) {
  static bool raised = false;
  const char* at = getenv("TESSARINE_RAISE_AT");
  if (raised || at == nullptr || strcmp(at, moment) != 0) return false;
  raised = true;
  return true;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  const int result = next(fd);
  if (RaiseNow("fsync")) raise(SIGTERM);
  return result;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  const int result = next(from, to);
  if (RaiseNow("rename")) raise(SIGTERM);
  return result;
}
