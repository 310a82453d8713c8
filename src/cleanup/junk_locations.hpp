// The fifteen junk locations under the home folder and the four categories
// they form. Paths are relative to the home folder as the macOS profile spells
// them (platform/home_profile.hpp places them on this platform). The rows of a
// category are contiguous; locations nest (row 1 holds rows 9 to 13, row 14
// holds row 15) and each is measured whole.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace cleanup {

struct CleanLocation {
  std::string_view path;
  std::string_view label;
};

extern const std::array<CleanLocation, 15> JUNK_LOCATIONS;

struct JunkCategory {
  std::string_view id;
  std::string_view label;
  std::string_view icon;
  std::size_t first_row;  // index into JUNK_LOCATIONS
  std::size_t row_count;

  std::span<const CleanLocation> rows() const {
    return std::span<const CleanLocation>(JUNK_LOCATIONS).subspan(first_row, row_count);
  }
};

// In reply order.
extern const std::array<JunkCategory, 4> JUNK_CATEGORIES;

// The clean whitelist: folders under the home folder, as the text that
// follows the home folder, tested in this order.
extern const std::array<std::string_view, 17> SAFE_CLEAN_FOLDERS;

}  // namespace cleanup
