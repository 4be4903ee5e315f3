// WriteFileAtomically: the file it writes, how it stops when it is
// cancelled, and which temporaries left by other writers it removes. Every
// case runs with both kinds of temporary: the unnamed one (O_TMPFILE, where
// the file system has it) and the named one that file systems without unnamed
// files get.

#include "synthesis/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "synthesis/synthesis_run.h"
#include "tests/bmp_fixture.h"
#include "tests/folder_state.h"

namespace tessarine {
namespace {

using testing::FolderState;
using testing::ScratchFolder;
using Bytes = std::vector<std::uint8_t>;
using Pieces = std::span<const std::span<const std::uint8_t>>;
namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The two ways a temporary is made.
struct Writer {
  const char* name;
  Result<> (*write)(const std::string& fileName, Pieces pieces, const std::atomic<bool>* cancel);
};
const Writer kWriters[] = {
    {"Unnamed", [](const std::string& f, Pieces p, const std::atomic<bool>* c) { return WriteFileAtomically(f, p, c); }},
    {"Named", [](const std::string& f, Pieces p, const std::atomic<bool>* c) {
       return detail::WriteFileAtomicallyWithNamedTemporary(f, p, c);
     }},
};
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

Result<> WriteWith(const Writer& writer, const std::string& fileName, const Bytes& bytes,
                   const std::atomic<bool>* cancel = nullptr) {
  const std::span<const std::uint8_t> pieces[] = {bytes};
  return writer.write(fileName, Pieces(pieces), cancel);
}

void MakeLink(const std::string& path, const std::string& text) { fs::create_symlink(text, path); }

// Sets a file's (or a link's own) times `hours` into the past.
void MakeOlder(const std::string& path, int hours) {
  const timespec past{std::time(nullptr) - hours * 3600, 0};
  const timespec times[2] = {past, past};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// ---------------------------------------------------------------------------
// The bytes: pieces are written one after another, whatever their sizes
// (across the writer's chunk size too).

class Pieced : public ::testing::TestWithParam<Writer> {};

TEST_P(Pieced, FileIsThePiecesInOrder) {
  const std::vector<std::vector<std::size_t>> layouts = {
      {}, {0}, {1}, {54, 0, 7}, {3, (std::size_t{8} << 20) + 5, 1}};
  for (const auto& sizes : layouts) {
    ScratchFolder folder;
    std::vector<Bytes> pieces;
    Bytes expected;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Bytes piece(sizes[i]);
      for (std::size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<std::uint8_t>(k * 7 + i);
      expected.insert(expected.end(), piece.begin(), piece.end());
      pieces.push_back(std::move(piece));
    }
    const std::vector<std::span<const std::uint8_t>> spans(pieces.begin(), pieces.end());
    testing::WriteBytes(folder / "out.bmp", Text("old"));
    ASSERT_EQ(GetParam().write(folder / "out.bmp", spans, nullptr).error, "");
    EXPECT_TRUE(testing::ReadBytes(folder / "out.bmp") == expected) << sizes.size() << " pieces";
    EXPECT_EQ(FolderState(folder.path()).size(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Writers, Pieced, ::testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A cancel seen before the rename: nothing is written, the message is the
// run's own, and no temporary is left.

class Cancelled : public ::testing::TestWithParam<std::tuple<bool, Writer>> {};

TEST_P(Cancelled, WritesNothing) {
  const auto& [replacing, writer] = GetParam();
  ScratchFolder folder;
  if (replacing) testing::WriteBytes(folder / "out.bmp", Text("old"));
  const auto before = FolderState(folder.path());
  const std::atomic<bool> cancel{true};
  // Large enough to be written in several chunks.
  const Bytes bytes((std::size_t{8} << 20) * 3, 0x5A);
  EXPECT_EQ(WriteWith(writer, folder / "out.bmp", bytes, &cancel).error, kCancelledMessage);
  EXPECT_EQ(FolderState(folder.path()), before);

  const std::atomic<bool> notCancelled{false};
  EXPECT_EQ(WriteWith(writer, folder / "out.bmp", Text("new"), &notCancelled).error, "");
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), Text("new"));
}

INSTANTIATE_TEST_SUITE_P(Table, Cancelled, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kWriters)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Replacing" : "Creating") +
                                  std::get<1>(info.param).name;
                         });

// ---------------------------------------------------------------------------
// Temporaries of the same target left by other writers: removed only when
// provably stale, that is unlocked and more than an hour old; a writer's pid
// proves nothing (it may run in another PID namespace or on another host).

struct Leftover {
  const char* name;
  std::string entry;  // its name; "<dead>" stands for the pid of a process that has ended
  enum Kind { kFile, kFifo, kLink } kind = kFile;
  int hoursOld = 2;
  bool locked = false;
  bool removed = false;
};
void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

class Leftovers : public ::testing::TestWithParam<std::tuple<Leftover, Writer>> {};

pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_P(Leftovers, AreRemovedOnlyWhenUnlockedAndAnHourOld) {
  const auto& [c, writer] = GetParam();
  ScratchFolder folder;
  std::string entry = c.entry;
  if (const std::size_t at = entry.find("<dead>"); at != std::string::npos) {
    entry.replace(at, 6, std::to_string(EndedProcess()));
  }
  if (const std::size_t at = entry.find("<self>"); at != std::string::npos) {
    entry.replace(at, 6, std::to_string(::getpid()));
  }
  const std::string path = folder / entry;
  switch (c.kind) {
    case Leftover::kFile: testing::WriteBytes(path, Text("half")); break;
    case Leftover::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
    case Leftover::kLink:
      testing::WriteBytes(folder / "elsewhere", Text("keep"));
      MakeOlder(folder / "elsewhere", c.hoursOld);
      MakeLink(path, "elsewhere");
      break;
  }
  MakeOlder(path, c.hoursOld);
  // A writer's lock, held through a descriptor of its own: flock locks of two
  // descriptors conflict even within one process.
  const int holder = c.locked ? ::open(path.c_str(), O_RDONLY) : -1;
  if (c.locked) {
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  }

  ASSERT_EQ(WriteWith(writer, folder / "out.bmp", Text("new")).error, "");
  EXPECT_EQ(testing::Describe(path) == "missing", c.removed) << testing::Describe(path);
  EXPECT_EQ(testing::ReadBytes(folder / "out.bmp"), Text("new"));
  if (c.kind == Leftover::kLink) {
    EXPECT_EQ(testing::ReadBytes(folder / "elsewhere"), Text("keep"));
  }
  if (holder >= 0) ::close(holder);
}

std::vector<Leftover> LeftoverCases() {
  return {
      {"StaleOfAnEndedProcess", "out.bmp.tmp-<dead>-0", Leftover::kFile, 2, false, true},
      {"StaleWhoseProcessIdRunsHere", "out.bmp.tmp-<self>-7", Leftover::kFile, 2, false, true},
      {"FreshOfAnEndedProcess", "out.bmp.tmp-<dead>-0", Leftover::kFile, 0, false, false},
      {"LockedByAWriterElsewhere", "out.bmp.tmp-<dead>-3", Leftover::kFile, 2, true, false},
      {"LockedAndFresh", "out.bmp.tmp-<dead>-3", Leftover::kFile, 0, true, false},
      {"OfAnotherTarget", "other.bmp.tmp-<dead>-0", Leftover::kFile, 2, false, false},
      {"NotOurPattern", "out.bmp.tmp-x", Leftover::kFile, 2, false, false},
      {"NoCounter", "out.bmp.tmp-<dead>-", Leftover::kFile, 2, false, false},
      {"AFifo", "out.bmp.tmp-<dead>-0", Leftover::kFifo, 2, false, false},
      {"ALink", "out.bmp.tmp-<dead>-0", Leftover::kLink, 2, false, false},
  };
}

INSTANTIATE_TEST_SUITE_P(Table, Leftovers, ::testing::Combine(::testing::ValuesIn(LeftoverCases()),
                                                              ::testing::ValuesIn(kWriters)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tessarine
