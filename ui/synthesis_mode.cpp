#include "ui/synthesis_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "synthesis/atomic_file.h"

namespace tessarine {

SynthesisMode ReadSynthesisMode(const std::string& fileName) {
  // Opened without waiting (a FIFO would wait for a writer, for ever if none
  // comes) and read only if it is a regular file: anything else is no file.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return SynthesisMode::Rectangle;
  char first = 0;
  ssize_t got = -1;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    do {
      got = ::pread(fd, &first, 1, 0);  // 0 for an empty file
    } while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  return got == 1 && first == '1' ? SynthesisMode::Pixels : SynthesisMode::Rectangle;
}

Result<> StoreSynthesisMode(SynthesisMode mode, const std::string& fileName) {
  const std::uint8_t digit = mode == SynthesisMode::Pixels ? '1' : '2';
  const Result<> written = WriteFileAtomically(fileName, {&digit, 1});
  if (!written.ok()) return Failure("mode file " + written.error);
  return {};
}

}  // namespace tessarine
