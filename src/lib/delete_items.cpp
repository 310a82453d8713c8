#include "lib/delete_items.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cache/scan_cache.hpp"
#include "platform/path_text.hpp"

namespace lib {

namespace {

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

bool same_file(const std::string& a, const char* b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

struct Checked {
  std::optional<std::string> refusal;
  std::string target;  // where the item really is: its folder resolved, its name kept
};

// `text` is path text as the page sent it; messages quote it.
Checked check(const std::string& text, const std::string& home) {
  const std::string path = platform::raw_path(text);
  const auto refuse = [&](std::string_view why) {
    return Checked{fmt::format("{}: {}", platform::shown_path(text), why), {}};
  };
  const std::string_view kProtected = "blocked — path is a protected system directory";
  if (platform::component_count(path) < 3) return refuse(kProtected);
  if (path.find('\0') != std::string::npos) {
    return refuse("refused — the path contains a NUL character");
  }
  if (path.front() != '/') return refuse("refused — the path is not absolute");
  if (platform::has_parent_component(path)) {
    return refuse("refused — the path contains a \"..\" component");
  }
  const std::string normal = platform::normalize_absolute(path);
  std::string item = resolved(normal);
  if (!item.empty()) {
    // The same rule for where the item really is: a link or a bind mount on
    // the way may lead to the top of the file system.
    const std::string parent = item.substr(0, std::max<std::size_t>(item.rfind('/'), 1));
    if (platform::component_count(item) < 3 || same_file(parent, "/")) return refuse(kProtected);
  }
  if (!home.empty()) {
    const std::string home_normal = platform::normalize_absolute(home);
    bool above_home = is_within(home_normal, normal);
    if (!above_home) {
      // The same folder reached through a link, or a link in HOME itself.
      const std::string home_real = real_path(home_normal);
      above_home = !item.empty() && !home_real.empty() && is_within(home_real, item);
    }
    if (above_home) return refuse("blocked — path is the home folder or a folder that holds it");
  }
  return Checked{std::nullopt, item.empty() ? normal : std::move(item)};
}

}  // namespace

std::optional<std::string> delete_refusal(const std::string& path, const std::string& home) {
  return check(path, home).refusal;
}

Reply delete_paths(const std::vector<std::string>& paths, platform::TrashService& trash,
                   const std::string& home) {
  bool moved_any = false;
  std::vector<std::string> messages;
  for (const auto& path : paths) {
    auto checked = check(path, home);
    if (checked.refusal) {
      messages.push_back(std::move(*checked.refusal));
      continue;
    }
    if (auto error = trash.move_to_trash(checked.target)) {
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
