#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "synthesis/result.h"

namespace tessarine {

// Replaces (or creates) fileName with exactly these bytes, or leaves it as it
// was. The bytes go to a temporary file in the target's folder, are flushed to
// disk and then renamed over the target, so a crash, a full disk or a failed
// write never leaves a half-written or destroyed file. A failure names the file
// and gives the system's reason.
//
// - Where the file system allows, the temporary has no name while it is written
//   (O_TMPFILE); it gets one only at the very end, just before the rename.
//   Elsewhere it is named `<name>.tmp-<pid>-<n>` and locked (flock) for its
//   whole life. Temporaries of the same target left by killed writers are
//   removed once they are unlocked and an hour old.
// - Replacing gives the file a new inode: other hard links to the old file keep
//   the old content.
// - `cancel`, when given, is looked at between large pieces of the write and
//   once more after the flush, right before the rename; once it is true the
//   temporary is removed and the failure's message is exactly
//   kCancelledMessage (synthesis/synthesis_run.h). Once the rename is done the
//   write has succeeded, whatever the flag says.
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
