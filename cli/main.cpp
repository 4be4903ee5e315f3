// tessarine-cli: computes one binary phase hologram from a black-and-white
// picture, or reconstructs one (see cli/command_line.cpp).

#include "cli/command_line.h"

int main(int argc, char** argv) { return tessarine::RunCommandLine(argc, argv); }
