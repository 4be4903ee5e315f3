/*
 * Cuts a file name at its last slash, joins the two parts again, and words a mode that is not a
 * regular file's for messages.
 */
#include "synthesis/file_name.h"

#include <sys/stat.h>

namespace tessarine {

FileNameParts SplitFileName(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  if (slash == std::string::npos) return {".", fileName};
  // A slash at 0 would leave an empty folder, hence "/"; "a/b/c" gives "a/b" and "c".
  return {slash == 0 ? "/" : fileName.substr(0, slash), fileName.substr(slash + 1)};
}

std::string WhatTheFileIs(mode_t mode) {
  if (S_ISDIR(mode)) return "is a directory";
  if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
  if (S_ISCHR(mode)) return "is a character device, not a regular file";
  if (S_ISBLK(mode)) return "is a block device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

std::string JoinFileName(const std::string& folder, const std::string& leaf) {
  if (folder == ".") return leaf;
  // The folder must not be empty, since back() needs a character.
  return folder.back() == '/' ? folder + leaf : folder + "/" + leaf;
}

}  // namespace tessarine
