#pragma once

// The files the benchmarks run on: a scratch folder of the process's own, and
// white 1-bit templates in it.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "synthesis/bmp/bmp_codec.h"
#include "synthesis/picture.h"

namespace tessarine::bench {

inline std::filesystem::path Scratch() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("tessarine-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

// A 1-bit template of the given size, black and white palette, all white.
inline std::string Template(int side) {
  const std::string name = (Scratch() / ("none-" + std::to_string(side) + ".bmp")).string();
  if (!std::filesystem::exists(name)) {
    Picture picture(side, side, 1);
    picture.palette()[1] = PaletteEntry{255, 255, 255, 0};
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) picture.SetIndexAt(x, y, 1);
    }
    if (!WriteBmpFile(picture, name).ok()) return {};
  }
  return name;
}

}  // namespace tessarine::bench
