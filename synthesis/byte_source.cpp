#include "synthesis/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "synthesis/file_name.h"
#include "synthesis/quoted.h"

namespace tessarine::detail {

namespace {

class FileSource final : public ByteSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  std::uint64_t size() const override { return size_; }
  Result<> Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return Failure(std::strerror(errno), FailureKind::kUnreadable);
      if (got == 0) {
        return Failure("the file ended after " + std::to_string(EndSeenAt(offset)) + " of " + std::to_string(size_) +
                       " bytes (did it change while being read?)");
      }
      out += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return {};
  }

 private:
  // Where the file ends now, when a read at `offset` found nothing: its size if
  // it shrank below the offset, else the offset.
  std::uint64_t EndSeenAt(std::uint64_t offset) const {
    struct stat now {};
    if (::fstat(fd_, &now) != 0 || now.st_size < 0) return offset;
    return std::min(offset, static_cast<std::uint64_t>(now.st_size));
  }

  int fd_;
  std::uint64_t size_;
};

// The file cannot be read as a file at all: the system's business, not its
// content's.
Failure Refuse(std::string_view name, const std::string& what) {
  return Failure(Quoted(name) + ": " + what, FailureKind::kUnreadable);
}

// Closes the descriptor on every way out unless it is handed on.
struct Descriptor {
  explicit Descriptor(int d) : fd(d) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Release() { return std::exchange(fd, -1); }
  int fd;
};

}  // namespace

Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::string& fileName, std::string_view kind) {
  if (fileName.empty()) return Failure("no file is named");
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever if none
  // comes; O_NOCTTY keeps a terminal from becoming the program's own. Whatever
  // it is, it is looked at before a byte is read.
  Descriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) {
    const int error = errno;
    // A socket cannot be opened at all (ENXIO); say what it is instead.
    struct stat named {};
    if (::stat(fileName.c_str(), &named) == 0 && S_ISSOCK(named.st_mode)) {
      return Refuse(fileName, WhatTheFileIs(named.st_mode));
    }
    return Refuse(fileName, std::string("cannot be opened: ") + std::strerror(error));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    return Refuse(fileName, std::string("cannot be examined: ") + std::strerror(errno));
  }
  if (S_ISDIR(info.st_mode)) return Refuse(fileName, "is a directory, not a " + std::string(kind) + " file");
  if (!S_ISREG(info.st_mode)) return Refuse(fileName, WhatTheFileIs(info.st_mode));
  // A regular file is read as any other: reads wait for the disk.
  const int flags = ::fcntl(file.fd, F_GETFL);
  if (flags < 0 || ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Refuse(fileName, std::string("cannot be examined: ") + std::strerror(errno));
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(file.Release(), size));
}

}  // namespace tessarine::detail
