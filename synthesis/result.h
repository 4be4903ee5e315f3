#pragma once

// What every operation that can fail returns: its value, or a one-line message
// that names the file, field or parameter and says what is wrong. A caller that
// drops one loses that message, so the type is [[nodiscard]].

#include <string>
#include <utility>

namespace tessarine {

// A refusal on its way to becoming a Result of whatever type the function
// returns: `return Failure(Quoted(name) + ": is a directory");`.
struct Failure {
  explicit Failure(std::string text) : message(std::move(text)) {
    // An empty message would read as success; no refusal may be silent.
    if (message.empty()) message = "failed for a reason nobody gave";
  }
  std::string message;
};

template <typename T = void>
struct [[nodiscard]] Result {
  Result() = default;
  Result(T v) : value(std::move(v)) {}  // NOLINT: a value is a success
  Result(Failure failure) : error(std::move(failure.message)) {}  // NOLINT

  T value{};
  std::string error;  // "" exactly when the operation succeeded
  bool ok() const { return error.empty(); }
};

// For operations that only succeed or fail.
template <>
struct [[nodiscard]] Result<void> {
  Result() = default;
  Result(Failure failure) : error(std::move(failure.message)) {}  // NOLINT

  std::string error;
  bool ok() const { return error.empty(); }
};

}  // namespace tessarine
