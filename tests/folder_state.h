#pragma once

// What a folder holds, for tests that compare it before and after a write:
// every entry below it by its path relative to the folder, with its kind, and
// for files their permission bits and bytes (a hash of them for files over 64
// bytes). Links are described, not followed. Also the one special file such
// tests make that the standard library cannot: a socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/bmp_fixture.h"

namespace tessarine::testing {

// A socket file, bound by a name relative to its folder: the whole path may be
// longer than a socket address holds.
inline void MakeSocket(const ScratchFolder& folder, const std::string& name) {
  const int here = ::open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(here, 0);
  ASSERT_EQ(::chdir(folder.path().c_str()), 0);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, name.c_str(), sizeof address.sun_path - 1);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(fd);
  ASSERT_EQ(::fchdir(here), 0);
  ::close(here);
  ASSERT_EQ(bound, 0) << std::strerror(errno);
}

inline std::string Describe(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "missing";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  if (S_ISLNK(info.st_mode)) return "link to " + std::filesystem::read_symlink(path).string();
  if (S_ISDIR(info.st_mode)) return std::string("folder ") + mode;
  if (S_ISFIFO(info.st_mode)) return "FIFO";
  if (S_ISSOCK(info.st_mode)) return "socket";
  if (S_ISCHR(info.st_mode)) return "character device";
  if (S_ISBLK(info.st_mode)) return "block device";
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  if (bytes.size() <= 64) return std::string("file ") + mode + " " + std::string(bytes.begin(), bytes.end());
  // Larger files by size and hash (FNV-1a), so that a failure stays readable.
  std::uint64_t hash = 14695981039346656037u;
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211u;
  char digest[40];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(hash));
  return std::string("file ") + mode + " of " + std::to_string(bytes.size()) + " bytes, hash " + digest;
}

inline std::map<std::string, std::string> FolderState(const std::filesystem::path& folder) {
  std::map<std::string, std::string> state;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    state[entry.path().lexically_relative(folder).string()] = Describe(entry.path());
  }
  return state;
}

}  // namespace tessarine::testing
