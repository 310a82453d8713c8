// The new program's file beside the old one: written, flushed, tried and
// renamed over it. While it is written the file is locked, so a clean-up by
// another install (remove_leftovers) passes it over; it is removed on every
// failure, and also when the process exits before it is in place.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace shell::update {

struct Replacement {
  std::optional<std::string> error;    // the file could not be written or renamed
  std::optional<std::string> refusal;  // `accept` refused the written file
  // After `accept`, the temporary path no longer held the written file and
  // its bytes (what `accept` ran may have swapped or changed it).
  std::optional<std::string> changed;
};

// Writes `bytes` beside `program` with its mode, asks `accept` about the
// written file (nullopt: accepted), checks that the path still holds that
// file with those bytes, and renames it over the program. Nothing of it is
// left beside the program unless the rename happened.
Replacement replace_file(
    const std::string& program, std::span<const std::uint8_t> bytes,
    const std::function<std::optional<std::string>(const std::string&)>& accept);

}  // namespace shell::update
