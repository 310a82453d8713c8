// How deeply JSON text nests, measured before it is parsed: copying, printing
// or comparing a parsed value recurses once per level, so text from outside
// is refused above a limit instead of risking the thread's stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// Deepest nesting of arrays and objects, counted in one pass without
// recursion; brackets inside strings do not count. Any text is accepted
// (invalid JSON is for the parser to refuse).
std::size_t json_nesting_depth(std::string_view text);

}  // namespace platform
