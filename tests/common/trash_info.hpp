// What the tests read back from the Trash: the fields of a .trashinfo file,
// and a move of an item named by its path, reached where it really is (as
// delete_items reaches it) and handed to the Trash service.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

#include "platform/freedesktop_trash.hpp"
#include "platform/os_error.hpp"
#include "platform/safe_removal.hpp"

namespace test_common {

// The inverse of platform::encode_trash_path; nullopt for a malformed escape.
inline std::optional<std::string> decode_trash_path(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
    i += 2;
  }
  return out;
}

struct TrashInfo {
  std::string path;           // decoded
  std::string deletion_date;  // as written
};

// The fields of a .trashinfo file; nullopt when the group or Path is missing.
inline std::optional<TrashInfo> parse_trash_info(std::string_view text) {
  TrashInfo info;
  bool in_group = false, seen_group = false, has_path = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Trash Info]";
      seen_group = seen_group || in_group;
      continue;
    }
    const auto eq = line.find('=');
    if (!in_group || eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "Path" && !has_path) {
      auto decoded = decode_trash_path(value);
      if (!decoded) return std::nullopt;
      info.path = std::move(*decoded);
      has_path = true;
    } else if (key == "DeletionDate" && info.deletion_date.empty()) {
      info.deletion_date = std::string(value);
    }
  }
  if (!seen_group || !has_path) return std::nullopt;
  return info;
}

// Moves the item at the absolute `path` to `trash`; nullopt on success.
inline std::optional<std::string> move_path(platform::FreedesktopTrash& trash,
                                            const std::string& path,
                                            platform::TrashedItem* where = nullptr) {
  auto reached = platform::reach_real(path);
  if (!reached.item) {
    if (reached.error == EXDEV) return std::string(platform::kMountedVolumeText);
    return platform::os_error_text(reached.error);
  }
  return trash.move_item(*reached.item, where);
}

}  // namespace test_common
