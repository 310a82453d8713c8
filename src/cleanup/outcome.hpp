// The result of a cleaner's work: a value, or the error text the command
// replies with.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace cleanup {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::string error;

  static Outcome success(T v) { return Outcome{std::move(v), {}}; }
  static Outcome failure(std::string e) { return Outcome{std::nullopt, std::move(e)}; }
  bool ok() const { return value.has_value(); }
};

inline constexpr const char* kHomeNotSet = "HOME not set";

}  // namespace cleanup
