#pragma once

#include <sys/types.h>

#include <string>

namespace tessarine {

// A file name cut at its last '/': the folder it names (".", for a bare name,
// and "/" for a name directly under the root, so that the folder can be handed
// to the system as it is) and the name within that folder.
struct FileNameParts {
  std::string folder;
  std::string leaf;
};
FileNameParts SplitFileName(const std::string& fileName);

// `leaf` inside `folder`, as SplitFileName took them apart.
std::string JoinFileName(const std::string& folder, const std::string& leaf);

// What a name names that is not a regular file, for messages: "is a
// directory", "is a FIFO, not a regular file", and so on, from its st_mode.
std::string WhatTheFileIs(mode_t mode);

}  // namespace tessarine
