#pragma once

// Tiny BMP files built byte by byte inside the tests, independent of the codec
// under test, plus a scratch folder per test and a FIFO that holds bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessarine::testing {

struct Rgb {
  std::uint8_t red, green, blue;
};

inline void Put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t Get32(const std::vector<std::uint8_t>& in, std::size_t at) {
  return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (std::uint32_t{in[at + 3]} << 24);
}

// A BMP file described by its parts. `pixels` holds one value per pixel, rows
// listed top row first as the picture is displayed: palette indices for 1, 4
// and 8 bits, 0x00BBGGRR colours for 24 bits. The builder stores rows bottom-up
// unless topDown is set.
struct BmpDescription {
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bitsPerPixel = 24;
  std::vector<Rgb> palette;  // written as given, 4 bytes an entry
  std::vector<std::uint32_t> pixels;  // width * height values
  bool topDown = false;
  std::uint32_t coloursUsed = 0xFFFFFFFF;  // default: palette.size()
  std::uint32_t compression = 0;
  std::uint32_t infoHeaderSize = 40;
};

inline std::vector<std::uint8_t> BuildBmp(const BmpDescription& layout) {
  const std::size_t stride = ((static_cast<std::size_t>(layout.width) * layout.bitsPerPixel + 31) / 32) * 4;
  const std::size_t offset = 14 + layout.infoHeaderSize + 4 * layout.palette.size();
  std::vector<std::uint8_t> out(offset + stride * layout.height, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, static_cast<std::uint32_t>(out.size()));
  Put32(out, 10, static_cast<std::uint32_t>(offset));
  Put32(out, 14, layout.infoHeaderSize);
  Put32(out, 18, static_cast<std::uint32_t>(layout.width));
  Put32(out, 22, static_cast<std::uint32_t>(layout.topDown ? -layout.height : layout.height));
  Put16(out, 26, 1);
  Put16(out, 28, static_cast<std::uint32_t>(layout.bitsPerPixel));
  Put32(out, 30, layout.compression);
  Put32(out, 34, static_cast<std::uint32_t>(stride * layout.height));
  Put32(out, 46,
        layout.coloursUsed == 0xFFFFFFFF ? static_cast<std::uint32_t>(layout.palette.size()) : layout.coloursUsed);
  std::size_t at = 14 + layout.infoHeaderSize;
  for (const Rgb& c : layout.palette) {
    out[at++] = c.blue;
    out[at++] = c.green;
    out[at++] = c.red;
    out[at++] = 0;
  }
  for (std::int32_t displayRow = 0; displayRow < layout.height; ++displayRow) {
    const std::int32_t stored = layout.topDown ? displayRow : layout.height - 1 - displayRow;
    std::uint8_t* row = out.data() + offset + stride * stored;
    for (std::int32_t x = 0; x < layout.width; ++x) {
      const std::uint32_t v = layout.pixels[static_cast<std::size_t>(displayRow) * layout.width + x];
      switch (layout.bitsPerPixel) {
        case 1:
          row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8));
          break;
        case 4:
          row[x / 2] |= static_cast<std::uint8_t>((v & 15) << (x % 2 ? 0 : 4));
          break;
        case 8:
          row[x] = static_cast<std::uint8_t>(v);
          break;
        case 24:
          row[3 * x] = static_cast<std::uint8_t>(v >> 16);
          row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
          row[3 * x + 2] = static_cast<std::uint8_t>(v);
          break;
      }
    }
  }
  return out;
}

// A 1-bit picture of the given size in a black (index 0) and white (index 1)
// palette, every pixel `index`.
inline BmpDescription OneBitDescription(std::int32_t width, std::int32_t height, std::uint32_t index = 1) {
  BmpDescription layout;
  layout.width = width;
  layout.height = height;
  layout.bitsPerPixel = 1;
  layout.palette = {{0, 0, 0}, {255, 255, 255}};
  layout.pixels.assign(static_cast<std::size_t>(width) * height, index);
  return layout;
}

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh empty folder for one test, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / ("tessarine-test-" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::remove(path_.parent_path(), ignored);  // only once it is empty
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A FIFO at `path` that the test holds open for reading and writing, with
// `bytes` (less than a pipe's 64 KB) waiting in it: opening it never waits, and
// a reader that does read it finds those bytes.
class FilledFifo {
 public:
  FilledFifo(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // Linux opens a FIFO so at once
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << path;
  }
  ~FilledFifo() { ::close(fd_); }
  FilledFifo(const FilledFifo&) = delete;
  FilledFifo& operator=(const FilledFifo&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tessarine::testing
