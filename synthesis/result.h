#pragma once

// What every operation that can fail returns: its value, or a one-line message
// that names the file, field or parameter and says what is wrong, with the
// kind of failure, on which front ends decide (an exit status, an exception
// class) without reading the message. A caller that drops one loses that
// message, so the type is [[nodiscard]].

#include <string>
#include <utility>

namespace tessarine {

// What went wrong, as a front end must know it to answer: the command line's
// exit status, Python's exception class, the dialog's band.
enum class FailureKind {
  kInput,  // a value, a set-up or a file's content is refused (CLI 2, ValueError)
  kUnreadable,  // a file to read cannot be opened or read, for the system's reason (CLI 2, OSError)
  kOutput,  // what was to be written cannot be (CLI 1, OSError)
  kCancelled,  // stopped on request; nothing was written (CLI 130, KeyboardInterrupt)
  kResources,  // not enough memory (CLI 1, MemoryError)
};

// A refusal on its way to becoming a Result of whatever type the function
// returns: `return Failure(Quoted(name) + ": is a directory");`.
struct Failure {
  explicit Failure(std::string text, FailureKind failureKind = FailureKind::kInput)
      : message(std::move(text)), kind(failureKind) {
    // An empty message would read as success; no refusal may be silent.
    if (message.empty()) message = "failed for a reason nobody gave";
  }
  std::string message;
  FailureKind kind;
};

template <typename T = void>
struct [[nodiscard]] Result {
  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: a value is a success
  Result(Failure failure) : error(std::move(failure.message)), kind(failure.kind) {}  // NOLINT

  T value{};
  std::string error;  // "" exactly when the operation succeeded
  FailureKind kind = FailureKind::kInput;  // what failed, when error is not ""
  bool ok() const { return error.empty(); }
  // This failure, passed on by a caller of another type, its message with
  // `prefix` in front (e.g. the role of the file it names).
  Failure failure(const std::string& prefix = {}) const { return Failure(prefix + error, kind); }
};

// For operations that only succeed or fail.
template <>
struct [[nodiscard]] Result<void> {
  Result() = default;
  Result(Failure failure) : error(std::move(failure.message)), kind(failure.kind) {}  // NOLINT

  std::string error;
  FailureKind kind = FailureKind::kInput;
  bool ok() const { return error.empty(); }
  Failure failure(const std::string& prefix = {}) const { return Failure(prefix + error, kind); }
};

}  // namespace tessarine
