#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "synthesis/result.h"

namespace tessarine {

// The file that writing `fileName` replaces or creates. A symbolic link is
// written through, as cp and shell redirection do: its whole chain is followed,
// and a link that leads nowhere creates the name it leads to.
struct OutputTarget {
  std::string resolved;  // where the bytes go: fileName itself, or the end of its links
  bool exists = false;  // a regular file of that name is there now
  // How messages name the file: Quoted(fileName), followed by "(a link to ...)"
  // when it is a link.
  std::string subject;
  // An existing file's permission bits, owner and group, which its replacement keeps.
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// Finds where a write of fileName would land and refuses, with a message that
// names the file, what no write may replace: anything but a regular file or a
// missing name (a directory, a FIFO, a device, a socket), a chain of more than
// 40 links, and an existing file that the user could not open for writing, as
// shell redirection refuses it (root may, as in the shell). The folder is not
// examined here: a missing name in a missing folder is found, not refused.
Result<OutputTarget> FindOutputTarget(const std::string& fileName);

// Replaces (or creates) fileName with exactly these bytes, or leaves it as it
// was. The bytes go to a temporary file in the target's folder, are flushed to
// disk and then renamed over the target, so a crash, a full disk or a failed
// write never leaves a half-written or destroyed file. A failure names the file
// and gives the system's reason.
//
// - The target is what FindOutputTarget finds, checked again here since things
//   change during a long run: a link is written through, so the temporary lies
//   in the folder of the link's end and the rename never crosses file systems.
// - Where the file system allows, the temporary has no name while it is written
//   (O_TMPFILE); it gets one only at the very end, just before the rename.
//   Elsewhere it is named `<name>.tmp-<pid>-<n>` and locked (flock) for its
//   whole life. Temporaries of the same target left by killed writers are
//   removed once they are unlocked and an hour old.
// - A replaced file keeps its permission bits (read, write, execute for owner,
//   group and others) and, where the process may change them, its owner and
//   group. A new file gets 0666 less the umask.
// - Replacing gives the file a new inode: other hard links to the old file keep
//   the old content.
// - `cancel`, when given, is looked at between large pieces of the write and
//   once more after the flush, right before the rename; once it is true the
//   temporary is removed and the failure's message is exactly
//   kCancelledMessage (synthesis/synthesis_run.h). Once the rename is done the
//   write has succeeded, whatever the flag says.
// - A write beyond the file size limit (ulimit -f) raises SIGXFSZ, which ends
//   the process and leaves the old file but not its reason. Programs should
//   ignore SIGXFSZ, so that such a write fails with EFBIG ("File too large") and
//   is reported like any failed write.
Result<> WriteFileAtomically(const std::string& fileName, std::span<const std::uint8_t> bytes,
                             const std::atomic<bool>* cancel = nullptr);

// The same, for a file made of several pieces written one after another (the
// headers of a picture, then its rows straight from its memory), so that the
// whole file is never put together in memory.
Result<> WriteFileAtomically(const std::string& fileName, std::span<const std::span<const std::uint8_t>> pieces,
                             const std::atomic<bool>* cancel = nullptr);

namespace detail {

// For tests: the write with a named temporary from the start, as on a file
// system that cannot create unnamed files.
Result<> WriteFileAtomicallyWithNamedTemporary(const std::string& fileName,
                                               std::span<const std::span<const std::uint8_t>> pieces,
                                               const std::atomic<bool>* cancel = nullptr);

}  // namespace detail

}  // namespace tessarine
