#include "synthesis/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  bool Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

Failure Refuse(std::string_view name, const std::string& what) { return Failure(Quoted(name) + ": " + what); }

}  // namespace

Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::string& fileName, std::string_view kind) {
  if (fileName.empty()) return Failure("no file is named");
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Refuse(fileName, std::string("cannot be opened: ") + std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Refuse(fileName, std::string("cannot be examined: ") + std::strerror(error));
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Refuse(fileName, "is a directory, not a " + std::string(kind) + " file");
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Refuse(fileName, "is not a regular file");
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  return std::unique_ptr<ByteSource>(std::make_unique<FileSource>(fd, size));
}

}  // namespace tessarine::detail
