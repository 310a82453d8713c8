#include "cleanup/clean_whitelist.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "cleanup/junk_locations.hpp"
#include "developer/dev_whitelist.hpp"
#include "platform/freedesktop_trash.hpp"
#include "platform/path_text.hpp"

namespace cleanup {

namespace {

bool exists_nofollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool lies_within(std::string_view path, std::string_view folder) {
  if (path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || (!folder.empty() && folder.back() == '/') ||
         path[folder.size()] == '/';
}

bool has_refused_form(std::string_view path) {
  return path.find('\0') != std::string_view::npos || platform::has_parent_component(path);
}

std::optional<std::string> resolve_existing(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string head = platform::normalize_absolute(path);
  std::string tail;
  for (;;) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(head.c_str(), nullptr), &std::free);
    if (r) return tail.empty() ? std::string(r.get()) : platform::join_path(r.get(), tail);
    if ((errno != ENOENT && errno != ENOTDIR) || head == "/") return std::nullopt;
    const auto slash = head.rfind('/');
    const std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? std::string("/") : head.substr(0, slash);
  }
}

std::optional<std::string> real_location(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  const std::string n = platform::normalize_absolute(path);
  if (n == "/") return n;
  const auto slash = n.rfind('/');
  const auto parent = resolve_existing(slash == 0 ? std::string("/") : n.substr(0, slash));
  if (!parent) return std::nullopt;
  return platform::join_path(*parent, n.substr(slash + 1));
}

std::optional<std::string> admit_within(const std::string& path, const std::string& folder,
                                        const HomeDirs& dirs) {
  if (has_refused_form(path) || !lies_within(path, folder)) return std::nullopt;
  const auto real_folder = resolve_existing(folder);
  const auto real_home = resolve_existing(dirs.home);
  const auto item = platform::paths_equal(path, folder) ? real_folder : real_location(path);
  if (!item || !real_folder || !real_home) {
    // A folder on the way may not be searched: nothing there can be reached
    // either, and the clean skips what it cannot reach.
    if (exists_nofollow(path)) return std::nullopt;
    return platform::normalize_absolute(path);
  }
  if (!lies_within(*item, *real_folder)) return std::nullopt;
  if (*item == "/" || lies_within(*real_home, *item)) return std::nullopt;
  return item;
}

std::optional<std::string> clean_whitelist_item(const std::string& path, const HomeDirs& dirs) {
  if (has_refused_form(path)) return std::nullopt;
  for (const auto row : SAFE_CLEAN_FOLDERS) {
    const std::string folder = resolve_home_folder(row.substr(1), dirs);
    if (auto item = admit_within(path, folder, dirs)) return item;
  }
  return developer::dev_whitelist_item(path, dirs);
}

bool is_safe_clean_path(const std::string& path, const HomeDirs& dirs) {
  return clean_whitelist_item(path, dirs).has_value();
}

bool is_safe_clean_path(const std::string& path, const std::string& home) {
  return is_safe_clean_path(path, HomeDirs::for_home(home));
}

}  // namespace cleanup
