#include "lib/delete_items.hpp"

#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cache/scan_cache.hpp"
#include "platform/path_text.hpp"

namespace lib {

namespace {

// The page sent it, so show it; a NUL would cut the text short further on.
std::string shown(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\0') {
      out.append("\xEF\xBF\xBD");
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string real_path(const std::string& p) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

bool is_within(std::string_view path, std::string_view dir) {
  if (dir == "/") return true;
  return path.substr(0, dir.size()) == dir &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

// The path with its folder's links resolved (the last name is kept: a link
// goes to the Trash itself, not what it points to).
std::string resolved(const std::string& normalized) {
  const auto slash = normalized.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string parent = real_path(slash == 0 ? "/" : normalized.substr(0, slash));
  if (parent.empty()) return {};
  return platform::join_path(parent, normalized.substr(slash + 1));
}

}  // namespace

std::optional<std::string> delete_refusal(const std::string& path, const std::string& home) {
  if (platform::component_count(path) < 3) {
    return fmt::format("{}: blocked — path is a protected system directory", shown(path));
  }
  if (path.find('\0') != std::string::npos) {
    return fmt::format("{}: refused — the path contains a NUL character", shown(path));
  }
  if (path.front() != '/') {
    return fmt::format("{}: refused — the path is not absolute", path);
  }
  if (platform::has_parent_component(path)) {
    return fmt::format("{}: refused — the path contains a \"..\" component", path);
  }
  if (!home.empty()) {
    const std::string normal = platform::normalize_absolute(path);
    const std::string home_normal = platform::normalize_absolute(home);
    bool above_home = is_within(home_normal, normal);
    if (!above_home) {
      // The same folder reached through a link, or a link in HOME itself.
      const std::string item = resolved(normal);
      const std::string home_real = real_path(home_normal);
      above_home = !item.empty() && !home_real.empty() && is_within(home_real, item);
    }
    if (above_home) {
      return fmt::format("{}: blocked — path is the home folder or a folder that holds it", path);
    }
  }
  return std::nullopt;
}

Reply delete_paths(const std::vector<std::string>& paths, platform::TrashService& trash,
                   const std::string& home) {
  bool moved_any = false;
  std::vector<std::string> messages;
  for (const auto& path : paths) {
    if (auto refusal = delete_refusal(path, home)) {
      messages.push_back(std::move(*refusal));
      continue;
    }
    if (auto error = trash.move_to_trash(path)) {
      messages.push_back(fmt::format("{}: {}", path, *error));
    } else {
      moved_any = true;
    }
  }
  // Every cached scan may now count bytes that are gone.
  if (moved_any) cache::clear_scan_cache();
  if (messages.empty()) return Reply::json_text("[]");
  return Reply::error(fmt::format("{}", fmt::join(messages, "\n")));
}

}  // namespace lib
