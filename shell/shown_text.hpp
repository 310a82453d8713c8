// Text from outside (the update feed, a server, a library's error) as a
// message may quote it: no control character, no direction override or
// isolate (which could make a quote read as the message's own words), valid
// UTF-8, and cut short with "…" past a bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::size_t kShownCharacters = 200;

// `text` fit to be quoted in a message: at most `limit` characters, ending
// with "…" when it was longer. Bytes that are not UTF-8 become U+FFFD.
std::string shown(std::string_view text, std::size_t limit = kShownCharacters);

// `text` as `shown` gives it, but with what cannot be seen made visible
// rather than dropped: "\r", "\n" and "\t", other controls and invisible
// format characters (a byte-order mark, zero-width spaces, direction marks)
// as "<U+FEFF>". For text that is compared with what was expected.
std::string shown_visibly(std::string_view text, std::size_t limit = kShownCharacters);

// `text` without control characters but line feeds and tabs, and without
// direction overrides and isolates, uncut: for text shown as a block (release
// notes).
std::string shown_block(std::string_view text);

}  // namespace shell
