// tessarine-cli and the file it writes: the save holds the picture only once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"

namespace tessarine {
namespace {

using testing::BuildBmp;
using testing::OneBitDescription;
using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// The input (12 object points) and a small template.
void WriteInputs(const ScratchFolder& folder) {
  testing::WriteBytes(folder / "in.bmp", BuildBmp(OneBitDescription(4, 3, 0)));
  testing::WriteBytes(folder / "none.bmp", BuildBmp(OneBitDescription(16, 16, 1)));
}

// A BMP file of width x height 24-bit pixels, all black, written piecewise so
// that the test itself never holds it.
void WriteLargeTemplate(const std::string& path, std::int32_t width, std::int32_t height) {
  testing::BmpDescription layout;
  layout.width = width;
  layout.height = 0;
  Bytes header = BuildBmp(layout);
  const std::size_t stride = ((static_cast<std::size_t>(width) * 24 + 31) / 32) * 4;
  const std::size_t image = stride * static_cast<std::size_t>(height);
  testing::Put32(header, 2, static_cast<std::uint32_t>(header.size() + image));
  testing::Put32(header, 22, static_cast<std::uint32_t>(height));
  testing::Put32(header, 34, static_cast<std::uint32_t>(image));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  const std::string zeros(1 << 20, '\0');
  for (std::size_t left = image; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    out.write(zeros.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  ASSERT_TRUE(out.good()) << path;
}

// ---------------------------------------------------------------------------
// The save streams the picture from its memory: the largest the tool grows to
// is about the template once, not twice (the picture and a copy of the file).
// Measured as the difference between a run with a 64 MB template and one with
// a tiny template, so that everything else cancels out.

long PeakKilobytes(const ScratchFolder& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {TESSARINE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0 || ::chdir(folder.path().c_str()) != 0) ::_exit(126);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

TEST(CliSave, HoldsThePictureOnce) {
  ScratchFolder folder;
  WriteInputs(folder);
  constexpr std::int32_t width = 4096, height = 5461;  // 64 MiB of rows
  const long pictureKilobytes = static_cast<long>(width) * 3 * height / 1024;
  WriteLargeTemplate(folder / "large.bmp", width, height);
  WriteLargeTemplate(folder / "small.bmp", 16, 16);
  const std::vector<std::string> common = {"--input", "in.bmp", "--model", "pixels", "--engine", "reference",
                                           "--quiet"};
  auto run = [&](const char* templateName) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"--template", templateName, "--output", std::string("out-") + templateName});
    return PeakKilobytes(folder, args);
  };
  const long small = run("small.bmp");
  const long large = run("large.bmp");
  ASSERT_GT(small, 0);
  ASSERT_GT(large, 0);
  ASSERT_EQ(fs::file_size(folder / "out-large.bmp"), fs::file_size(folder / "large.bmp"));
  const long grown = large - small;
  EXPECT_GT(grown, pictureKilobytes / 2) << "the template was not even held";
  EXPECT_LT(grown, pictureKilobytes * 3 / 2) << "the save held a second copy of the picture";
}

}  // namespace
}  // namespace tessarine
