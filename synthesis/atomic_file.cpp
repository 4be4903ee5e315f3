#include "synthesis/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "synthesis/file_name.h"
#include "synthesis/quoted.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// Pieces of at most this size are written at a time, so that a cancel is seen
// within a few milliseconds even in the middle of a picture of hundreds of MB.
constexpr std::size_t kWriteChunk = std::size_t{8} << 20;

bool CancelRequested(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// A name beside the target that no other writer in this or another process
// picks at the same time: the process id and a per-process counter.
std::string TemporaryNameFor(const std::string& fileName) {
  static std::atomic<unsigned> counter{0};
  return fileName + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// A write killed between creating its temporary file and renaming it leaves
// the temporary behind. Before each write, the temporaries of this target that
// belong to processes no longer running are removed, so they never pile up.
void RemoveStaleTemporaries(const std::string& fileName) {
  const FileNameParts parts = SplitFileName(fileName);
  const std::string prefix = parts.leaf + ".tmp-";
  DIR* dir = ::opendir(parts.folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789-") != std::string::npos) {
      continue;
    }
    const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
    if (pid <= 0 || pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink(JoinFileName(parts.folder, name).c_str());
    }
  }
  ::closedir(dir);
}

}  // namespace

Result<> WriteFileAtomically(const std::string& fileName, std::span<const std::uint8_t> bytes,
                             const std::atomic<bool>* cancel) {
  const std::span<const std::uint8_t> pieces[] = {bytes};
  return WriteFileAtomically(fileName, pieces, cancel);
}

Result<> WriteFileAtomically(const std::string& fileName, std::span<const std::span<const std::uint8_t>> pieces,
                             const std::atomic<bool>* cancel) {
  const std::string quoted = Quoted(fileName);
  if (fileName.empty()) return Failure("no output file is named");

  struct stat target {};
  if (::stat(fileName.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
    return Failure(quoted + ": is a directory");
  }

  RemoveStaleTemporaries(fileName);
  const std::string temporary = TemporaryNameFor(fileName);
  // 0666 less the umask: the permissions any newly created file would get.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Failure(quoted + ": cannot be written: " + Reason(errno));

  auto fail = [&](const std::string& what, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Failure(quoted + ": " + what + ": " + Reason(error));
  };
  auto cancelled = [&] {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Failure(kCancelledMessage);
  };

  for (const std::span<const std::uint8_t> piece : pieces) {
    std::size_t done = 0;
    while (done < piece.size()) {
      if (CancelRequested(cancel)) return cancelled();
      const std::size_t size = std::min(piece.size() - done, kWriteChunk);
      const ssize_t n = ::write(fd, piece.data() + done, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("writing failed", errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (::fsync(fd) != 0) return fail("flushing to disk failed", errno);
  // The last moment at which the write can be called off: after the rename the
  // new file is there.
  if (CancelRequested(cancel)) return cancelled();
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failure(quoted + ": closing failed: " + Reason(error));
  }
  if (::rename(temporary.c_str(), fileName.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failure(quoted + ": cannot be replaced: " + Reason(error));
  }
  return {};
}

}  // namespace tessarine
