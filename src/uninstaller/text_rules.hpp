// The two ways the uninstaller compares names, the letters and digits that
// tell where an identifier ends within a name, and Unicode white-space
// trimming. Input is UTF-8 text (lossy text from the file system).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace uninstaller {

// Full Unicode lower-case mapping of each character (root locale, so the
// result does not depend on the user's language): "İ" -> "i̇", "Straße" stays.
std::string unicode_lower(std::string_view text);

// Same length in bytes and equal byte for byte, with A-Z equal to a-z.
bool ascii_case_equal(std::string_view a, std::string_view b);

// The text without Unicode white space (White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

// Whether the character that starts at byte `at`, or the one that ends just
// before it, is a Unicode letter or digit; false at either end of the text.
bool letter_or_digit_at(std::string_view text, std::size_t at);
bool letter_or_digit_before(std::string_view text, std::size_t at);

}  // namespace uninstaller
