#pragma once

namespace tessarine {

// Start-up of the desktop program: shows the main dialog modally and ends when
// it ends.
class CTessarineApp {
 public:
  int Run(int argc, char** argv);
};

}  // namespace tessarine
