/*
 * Keeps one process-wide map from icon path text to bundle path text behind a mutex;
 * set_served_icons replaces it whole, and a lookup turns the matching pair back into raw bytes.
 */
#include "uninstaller/icon_scope.hpp"

#include <map>
#include <mutex>

#include "platform/path_text.hpp"

namespace uninstaller {

namespace {

struct Scope {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> icons;
};

Scope& scope() {
  static Scope s;
  return s;
}

}  // namespace

void set_served_icons(std::vector<std::pair<std::string, std::string>> icons) {
  std::map<std::string, std::string, std::less<>> next(std::make_move_iterator(icons.begin()),
                                                       std::make_move_iterator(icons.end()));
  // The lock covers only the swap: `next` outlives it, so the old map is freed after the unlock.
  std::lock_guard lock(scope().mutex);
  scope().icons.swap(next);
}

std::optional<ServedIcon> served_icon(std::string_view icon_text) {
  std::lock_guard lock(scope().mutex);
  const auto it = scope().icons.find(icon_text);
  if (it == scope().icons.end()) return std::nullopt;
  return ServedIcon{platform::raw_path(it->first), platform::raw_path(it->second)};
}

}  // namespace uninstaller
