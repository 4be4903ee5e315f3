#include "synthesis/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "synthesis/file_name.h"
#include "synthesis/quoted.h"
#include "synthesis/synthesis_run.h"

namespace tessarine {
namespace {

std::string Reason(int error) { return std::strerror(error); }

// Every failure here is the output's.
Failure WriteFailure(std::string message) { return Failure(std::move(message), FailureKind::kOutput); }

// Linux follows at most 40 links while it resolves one name (MAXSYMLINKS); the
// chain of the output's last component is bounded the same way.
constexpr int kMaxLinks = 40;

// Pieces of at most this size are written at a time, so that a cancel is seen
// within a few milliseconds even in the middle of a picture of hundreds of MB.
constexpr std::size_t kWriteChunk = std::size_t{8} << 20;

// Temporaries left by killed writers are removed once they are this old.
constexpr std::time_t kStaleAge = 60 * 60;

// How many fresh names are tried when a temporary's name is taken (by a writer
// in another PID namespace or on another host that has the same pid).
constexpr int kNameAttempts = 100;

// The text of a symbolic link, or nothing with errno set.
std::optional<std::string> ReadLink(const std::string& name) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(name.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The end of fileName's chain of links: each link is read and its text taken
// as a name, relative to the folder that holds the link unless it starts with
// '/'. A name that is missing (or whose folder is) ends the chain.
Result<std::string> FollowLinks(const std::string& fileName) {
  std::string name = fileName;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(name.c_str(), &info) != 0) {
      const int error = errno;
      if (error == ENOENT || error == ENOTDIR) return name;
      return WriteFailure(Quoted(fileName) + ": cannot be written: " + Reason(error));
    }
    if (!S_ISLNK(info.st_mode)) return name;
    if (links == kMaxLinks) return WriteFailure(Quoted(fileName) + ": cannot be written: " + Reason(ELOOP));
    const std::optional<std::string> text = ReadLink(name);
    if (!text) {
      const int error = errno;
      return WriteFailure(Quoted(fileName) + ": cannot be written: " + Reason(error));
    }
    name = !text->empty() && text->front() == '/' ? *text : JoinFileName(SplitFileName(name).folder, *text);
  }
}

// The longest tail a temporary's name adds to its target's: ".tmp-", a
// process id and a counter of at most ten digits each, and the dash between.
constexpr std::size_t kTemporaryTail = 5 + 10 + 1 + 10;

// The longest name the target's folder may hold (255 on most file systems).
std::size_t LongestNameIn(const std::string& folder) {
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// What every temporary of the target begins with: its leaf and ".tmp-",
// the leaf cut short where the whole name would be longer than the folder
// allows, so that an output of any name the folder holds can be written.
// Another long name may share the cut leaf; that only lets it clean up the
// other's stale temporaries, which are stale whoever finds them.
std::string TemporaryPrefix(const std::string& target) {
  const FileNameParts parts = SplitFileName(target);
  const std::size_t longest = LongestNameIn(parts.folder);
  std::string leaf = parts.leaf;
  if (leaf.size() + kTemporaryTail > longest) leaf.resize(longest > kTemporaryTail ? longest - kTemporaryTail : 1);
  return JoinFileName(parts.folder, leaf + ".tmp-");
}

// `<leaf>.tmp-<digits>-<digits>`: the names this writer gives its temporaries.
bool IsTemporaryName(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  return dash != 0 && dash != std::string::npos && dash + 1 < rest.size() &&
      rest.find_first_not_of("0123456789-") == std::string::npos;
}

// A name beside the target that no other writer of this process picks: the
// process id and a per-process counter. A writer elsewhere (another PID
// namespace, another host) may have the same pid; names are only ever taken
// with O_EXCL or linkat, which fail on a name that exists, and a taken name is
// followed by the next one.
std::string TemporaryNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return TemporaryPrefix(target) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

// A write killed while its temporary has a name (the whole write where the file
// system has no unnamed files; otherwise the moment between naming it and the
// rename) leaves it behind. Before each write, the temporaries of the same
// target that are provably stale are removed, so they never pile up: those that
// are unlocked AND more than an hour old.
//
// The process id in the name proves nothing: the writer may run in another PID
// namespace (containers sharing a folder) or on another host (NFS), where no
// process of that id runs here although the writer is alive. Its lock is the
// proof instead, since a writer holds flock on its named temporary for the
// temporary's whole life (flock reaches across namespaces, and NFS takes it to
// the server). The lock alone is not enough: between creating the name and
// locking it there is a moment in which a live writer's file is unlocked. The
// age alone is not enough either: a writer slower than an hour (a picture of
// hundreds of MB on a slow share) still holds its file. A file just created is
// never an hour old, and a file an hour old is unlocked only when no writer
// holds it, so together they prove it stale.
void RemoveIfStale(const std::string& path, std::time_t cutoff) {
  struct stat named {};
  // Only regular files are opened: a device of that name is never touched.
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_mtime >= cutoff) return;
  // Opened for writing where we may, since NFS grants an exclusive lock only on
  // a file open for writing.
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  // The age is read again under the lock, and the name must still be the file
  // that was locked.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      opened.st_mtime < cutoff && ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
      named.st_ino == opened.st_ino) {
    ::unlink(path.c_str());
  }
  ::close(fd);
}

void RemoveStaleTemporaries(const std::string& target) {
  const FileNameParts parts = SplitFileName(target);
  const std::string prefix = SplitFileName(TemporaryPrefix(target)).leaf;
  DIR* dir = ::opendir(parts.folder.c_str());
  if (dir == nullptr) return;
  const std::time_t cutoff = std::time(nullptr) - kStaleAge;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (IsTemporaryName(name, prefix)) RemoveIfStale(JoinFileName(parts.folder, name), cutoff);
  }
  ::closedir(dir);
}

// The temporary a write goes to: its descriptor and, once it has one, its name.
struct Temporary {
  int fd = -1;
  std::string name;  // "" while it has none
};

// Closes the temporary and removes its name; an unnamed one vanishes on close.
void Discard(Temporary& temporary) {
  if (temporary.fd >= 0) ::close(temporary.fd);
  if (!temporary.name.empty()) ::unlink(temporary.name.c_str());
  temporary = Temporary{};
}

// Whether unnamed temporaries can be given a name at the end: linkat through
// /proc/self/fd works for every user, where /proc is mounted.
bool CanNameUnnamedFiles() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

// A file without a name in the target's folder (O_TMPFILE), or -1 with errno.
int OpenUnnamedTemporary(const OutputTarget& target) {
  // 0666 less the umask: the permissions any newly created file would get.
  const int fd = ::open(SplitFileName(target.resolved).folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  // Nothing else can reach a file without a name; once it has one, it is
  // locked like a named temporary.
  if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

Result<Temporary> CreateTemporary(const OutputTarget& target, bool unnamed) {
  if (unnamed && CanNameUnnamedFiles()) {
    const int fd = OpenUnnamedTemporary(target);
    if (fd >= 0) return Temporary{fd, ""};
    // File systems without unnamed files say so in several ways (old kernels
    // take O_TMPFILE for O_DIRECTORY); they get a named temporary.
    const int error = errno;
    if (error != EOPNOTSUPP && error != EISDIR && error != EINVAL) {
      return WriteFailure(target.subject + ": cannot be written: " + Reason(error));
    }
  }
  for (int attempt = 1;; ++attempt) {
    std::string name = TemporaryNameFor(target.resolved);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Held until the temporary is renamed or removed, which keeps other
      // writers' clean-up away from it (RemoveIfStale). Should the file system
      // have no locks, the age alone protects it for an hour.
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
      return Temporary{fd, std::move(name)};
    }
    const int error = errno;
    if (error != EEXIST || attempt == kNameAttempts) {
      return WriteFailure(target.subject + ": cannot be written: " + Reason(error));
    }
  }
}

// A replaced file keeps its permission bits and, where the process may, its
// owner and group. Done before any byte is written, so that a named temporary
// never shows the content under wider permissions than the file's. The setuid,
// setgid and sticky bits are not kept, as the system drops the first two when a
// file is written.
Result<> KeepOwnerAndPermissions(int fd, const OutputTarget& target) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) {
    const int error = errno;
    return WriteFailure(target.subject + ": cannot be written: " + Reason(error));
  }
  if (made.st_uid != target.owner || made.st_gid != target.group) {
    // Only root may give a file away; a user may still keep its group when it
    // is one of theirs. EPERM (not allowed) and EINVAL (an owner that this
    // user namespace cannot name) leave the new file the writer's.
    if (::fchown(fd, target.owner, target.group) != 0) {
      const int error = errno;
      if (error != EPERM && error != EINVAL)
        return WriteFailure(target.subject + ": cannot keep its owner: " + Reason(error));
      if (made.st_gid != target.group) static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), target.group));
    }
  }
  if (::fchmod(fd, target.mode & 0777) != 0) {
    const int error = errno;
    return WriteFailure(target.subject + ": cannot keep its permissions: " + Reason(error));
  }
  return {};
}

// The POSIX access control list, held by Linux as an extended attribute.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// One extended attribute's value, or nothing with errno set. The value may
// grow between asking its size and reading it; then it is asked again.
std::optional<std::vector<char>> AttributeValue(const std::string& file, const char* name) {
  for (;;) {
    const ssize_t size = ::getxattr(file.c_str(), name, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::vector<char> value(static_cast<std::size_t>(size));
    const ssize_t got = ::getxattr(file.c_str(), name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// The names of a file's extended attributes, each ending in '\0', or nothing
// with errno set.
std::optional<std::vector<char>> AttributeNames(const std::string& file) {
  for (;;) {
    const ssize_t size = ::listxattr(file.c_str(), nullptr, 0);
    if (size < 0) return std::nullopt;
    std::vector<char> names(static_cast<std::size_t>(size));
    const ssize_t got = ::listxattr(file.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return names;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// A replaced file keeps its extended attributes, its access control list
// among them, as `cp --preserve=all` keeps them: without the list the file's
// group bits (which then hold the list's mask) would be given to the owning
// group, and the users the list names would lose their access. A temporary
// that inherited a default list from its folder loses it when the old file
// had none, so the new file grants no more than the old one. Labels of the
// security and trusted namespaces are set by the system or by privileged
// tools; where this writer may not copy them, the new file takes the labels
// the system gives it. Everything else that cannot be copied refuses the
// write: the old file stays with all it had.
Result<> KeepExtendedAttributes(int fd, const OutputTarget& target) {
  const auto failed = [&target](const std::string& what, int error) {
    return WriteFailure(target.subject + ": cannot keep its " + what + ": " + Reason(error));
  };
  const std::optional<std::vector<char>> names = AttributeNames(target.resolved);
  if (!names) {
    // A file system without extended attributes has none to keep.
    if (errno == ENOTSUP) return {};
    return failed("extended attributes", errno);
  }
  bool hadAcl = false;
  for (std::size_t at = 0; at < names->size();) {
    const char* name = names->data() + at;
    const std::string_view attribute(name);
    at += attribute.size() + 1;
    if (attribute.empty()) continue;
    const bool acl = attribute == kAccessAcl;
    hadAcl = hadAcl || acl;
    const std::string what = acl ? std::string("access control list") : "extended attribute " + Quoted(attribute);
    const std::optional<std::vector<char>> value = AttributeValue(target.resolved, name);
    if (!value) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return failed(what, errno);
    }
    if (::fsetxattr(fd, name, value->data(), value->size(), 0) != 0) {
      const int error = errno;
      const bool label = attribute.starts_with("security.") || attribute.starts_with("trusted.");
      if (label && (error == EPERM || error == EACCES || error == ENOTSUP)) continue;
      return failed(what, error);
    }
  }
  if (!hadAcl && ::fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return failed("access control list", errno);
  }
  return {};
}

// Gives an unnamed temporary a fresh name beside the target (where a killed
// writer's leftover is found and removed), then renames it over the target. A
// rename is atomic: the name holds the old file or the new one, never neither.
// It gives the name a new inode, so other hard links to the old file keep the
// old content; writing the old inode in place instead would lose the file
// whole to a crash in the middle.
Result<> Publish(Temporary& temporary, const OutputTarget& target) {
  if (temporary.name.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(temporary.fd);
    for (int attempt = 1;; ++attempt) {
      std::string name = TemporaryNameFor(target.resolved);
      // The /proc form works for every user; AT_EMPTY_PATH (which needs
      // CAP_DAC_READ_SEARCH) where /proc is not what it should be.
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno != EEXIST && ::linkat(temporary.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
        temporary.name = std::move(name);
        break;
      }
      const int error = errno;
      if (error != EEXIST || attempt == kNameAttempts) {
        return WriteFailure(target.subject + ": cannot be replaced: " + Reason(error));
      }
    }
  }
  if (::rename(temporary.name.c_str(), target.resolved.c_str()) != 0) {
    const int error = errno;
    return WriteFailure(target.subject + ": cannot be replaced: " + Reason(error));
  }
  temporary.name.clear();  // the name is the target's now
  return {};
}

Result<> WriteThroughTemporary(const std::string& fileName, std::span<const std::span<const std::uint8_t>> pieces,
                               const std::atomic<bool>* cancel, bool unnamed) {
  const Result<OutputTarget> found = FindOutputTarget(fileName);
  if (!found.ok()) return found.failure();
  const OutputTarget& target = found.value;

  RemoveStaleTemporaries(target.resolved);
  Result<Temporary> created = CreateTemporary(target, unnamed);
  if (!created.ok()) return created.failure();
  Temporary temporary = std::move(created.value);
  auto fail = [&](const std::string& what, int error) {
    Discard(temporary);
    return WriteFailure(target.subject + ": " + what + ": " + Reason(error));
  };
  auto cancelled = [&] {
    Discard(temporary);
    return CancelledFailure();
  };

  if (target.exists) {
    Result<> kept = KeepOwnerAndPermissions(temporary.fd, target);
    if (kept.ok()) kept = KeepExtendedAttributes(temporary.fd, target);
    if (!kept.ok()) {
      Discard(temporary);
      return kept;
    }
  }
  for (const std::span<const std::uint8_t> piece : pieces) {
    std::size_t done = 0;
    while (done < piece.size()) {
      if (CancelRequested(cancel)) return cancelled();
      const std::size_t size = std::min(piece.size() - done, kWriteChunk);
      const ssize_t n = ::write(temporary.fd, piece.data() + done, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("writing failed", errno);
      }
      done += static_cast<std::size_t>(n);
    }
  }
  if (::fsync(temporary.fd) != 0) return fail("flushing to disk failed", errno);
  // The last moment at which the write can be called off: after the rename the
  // new file is there.
  if (CancelRequested(cancel)) return cancelled();
  if (const Result<> published = Publish(temporary, target); !published.ok()) {
    Discard(temporary);
    return published;
  }
  // Closed only now, so that the lock is held until the rename. The bytes were
  // flushed and their errors reported by fsync; close has nothing left to say.
  ::close(temporary.fd);
  return {};
}

}  // namespace

Result<OutputTarget> FindOutputTarget(const std::string& fileName) {
  if (fileName.empty()) return WriteFailure("no output file is named");
  // What the name leads to, as the system follows it: this also follows links
  // that are not names (those in /proc/self/fd to pipes and terminals).
  struct stat followed {};
  const bool exists = ::stat(fileName.c_str(), &followed) == 0;
  const int error = exists ? 0 : errno;
  if (!exists && error != ENOENT && error != ENOTDIR) {
    return WriteFailure(Quoted(fileName) + ": cannot be written: " + Reason(error));  // ELOOP among others
  }
  const Result<std::string> end = FollowLinks(fileName);
  if (!end.ok()) return end.failure();

  OutputTarget target;
  target.resolved = end.value;
  target.exists = exists;
  target.subject = Quoted(fileName);
  struct stat last {};
  const bool endExists = ::lstat(target.resolved.c_str(), &last) == 0;
  const bool sameFile =
      exists ? endExists && last.st_dev == followed.st_dev && last.st_ino == followed.st_ino : !endExists;
  if (sameFile && target.resolved != fileName) target.subject += " (a link to " + Quoted(target.resolved) + ")";
  if (exists && !S_ISREG(followed.st_mode))
    return WriteFailure(target.subject + ": " + WhatTheFileIs(followed.st_mode));
  if (!sameFile) {
    // A link whose text is not where it leads (in /proc, to a deleted file).
    return WriteFailure(target.subject + ": cannot be written: its link does not lead to a file name");
  }
  if (exists) {
    // As shell redirection refuses a file it cannot open for writing, although
    // the rename would replace it.
    if (::access(target.resolved.c_str(), W_OK) != 0) {
      const int refused = errno;
      return WriteFailure(target.subject + ": cannot be written: " + Reason(refused));
    }
    target.mode = followed.st_mode;
    target.owner = followed.st_uid;
    target.group = followed.st_gid;
  }
  return target;
}

Result<> WriteFileAtomically(const std::string& fileName, std::span<const std::uint8_t> bytes,
                             const std::atomic<bool>* cancel) {
  const std::span<const std::uint8_t> pieces[] = {bytes};
  return WriteThroughTemporary(fileName, pieces, cancel, true);
}

Result<> WriteFileAtomically(const std::string& fileName, std::span<const std::span<const std::uint8_t>> pieces,
                             const std::atomic<bool>* cancel) {
  return WriteThroughTemporary(fileName, pieces, cancel, true);
}

namespace detail {

Result<> WriteFileAtomicallyWithNamedTemporary(const std::string& fileName,
                                               std::span<const std::span<const std::uint8_t>> pieces,
                                               const std::atomic<bool>* cancel) {
  return WriteThroughTemporary(fileName, pieces, cancel, false);
}

}  // namespace detail
}  // namespace tessarine
