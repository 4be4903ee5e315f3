#pragma once

namespace tessarine {

// Start-up of the desktop program: shows the main dialog modally and ends when
// it ends.
class CTessarineApp {
 public:
  static constexpr const char* kVersion = "1.0.0.1";
  int Run(int argc, char** argv);
};

}  // namespace tessarine
