/*
 * Tracks the current depth and the highest reached, using two flags to tell string contents and
 * escaped characters from structural brackets.
 */
#include "platform/json_depth.hpp"

#include <algorithm>

namespace platform {

std::size_t json_nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char ch : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (ch == '\\') {
        escaped = true;
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    if (ch == '"') {
      in_string = true;
    } else if (ch == '[' || ch == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((ch == ']' || ch == '}') && depth > 0) {
      // The check for depth 0 ignores stray closers, which would wrap the unsigned count.
      --depth;
    }
  }
  return deepest;
}

}  // namespace platform
