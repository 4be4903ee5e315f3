#pragma once

// Where the program's readers get their bytes: every codec decodes from a
// ByteSource, so that a file and bytes in memory go through the same checks,
// and every file the program reads (pictures, the mode file) is opened by
// OpenFileSource, so that none of them waits on a FIFO or reads a device. An
// internal of the program, in `detail`: not for callers of the library.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "synthesis/result.h"

namespace tessarine::detail {

// A file read piecewise (so that a file whose header lies about its size never
// makes us allocate more than the file holds), or bytes in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly n bytes at offset; offset + n <= size() is the caller's check.
  // A failure says why, without the file's name: "the file ended after N of M
  // bytes (did it change while being read?)", M being size(), or the system's
  // reason.
  [[nodiscard]] virtual Result<> Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  Result<> Read(std::uint64_t offset, std::uint8_t* out, std::size_t n) override {
    if (n > 0) std::memcpy(out, bytes_.data() + offset, n);
    return {};
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Opens fileName for reading with pread, its size taken when it is opened.
// Refused, with a message naming the file: an empty name, a file that cannot be
// opened or examined, a directory ("is a directory, not a <kind> file", kind
// being the format the caller reads, e.g. "BMP"), and anything else that is not
// a regular file, saying what it is ("is a FIFO, not a regular file", likewise
// a character or block device, a socket). Opening never waits: a FIFO without
// a writer is refused at once, not waited on.
Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::string& fileName, std::string_view kind);

}  // namespace tessarine::detail
