// The two ways the uninstaller compares names, and Unicode white-space
// trimming. Input is UTF-8 text (lossy text from the file system).
#pragma once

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

}  // namespace uninstaller
