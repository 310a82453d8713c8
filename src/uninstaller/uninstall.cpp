#include "uninstaller/uninstall.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "cache/scan_cache.hpp"
#include "cleanup/dir_size.hpp"
#include "lib/log.hpp"
#include "platform/file_facts.hpp"
#include "platform/path_text.hpp"

namespace uninstaller {

namespace {

constexpr const char* kTarget = "brenvik_lib::uninstaller";

// The folders whose contents may go; "" stands for the application folder.
constexpr const char* kHomeFolders[] = {
    "Applications",
    "Library/Caches",
    "Library/Application Support",
    "Library/Preferences",
    "Library/Saved Application State",
    "Library/Containers",
    "Library/Group Containers",
};

bool begins_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Strictly inside dir (both normalised): more follows dir and a "/".
bool strictly_inside(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.size() > 1;
  return path.size() > dir.size() + 1 && begins_with(path, dir) && path[dir.size()] == '/';
}

bool inside_or_same(std::string_view path, std::string_view dir) {
  return path == dir || strictly_inside(path, dir);
}

std::vector<std::string> allowed_folders(const std::string& home, const AppRoots& roots) {
  std::vector<std::string> out{platform::normalize_absolute(roots.applications)};
  const std::string h = platform::normalize_absolute(home);
  for (const char* f : kHomeFolders) out.push_back(platform::normalize_absolute(h + "/" + f));
  return out;
}

// The whitelisted folder the (normalised) path lies in, or "".
std::string folder_of(const std::string& normal, const std::string& home, const AppRoots& roots) {
  for (const auto& f : allowed_folders(home, roots)) {
    if (strictly_inside(normal, f)) return f;
  }
  return {};
}

// The item's folder with links resolved still lies in the whitelisted folder
// with links resolved; a linked folder inside Caches cannot reach elsewhere.
bool stays_inside(const std::string& normal, const std::string& folder) {
  const auto slash = normal.rfind('/');
  const std::string parent = platform::real_path(slash == 0 ? "/" : normal.substr(0, slash));
  const std::string top = platform::real_path(folder);
  return !parent.empty() && !top.empty() && inside_or_same(parent, top);
}

std::string blocked(const std::string& path) {
  return fmt::format("{}: blocked — not in safe uninstall whitelist", platform::shown_path(path));
}

}  // namespace

bool is_safe_uninstall_path(const std::string& path, const std::string& home,
                            const AppRoots& roots) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return false;
  if (platform::has_parent_component(path)) return false;
  const std::string normal = platform::normalize_absolute(path);
  const std::string system_apps = platform::normalize_absolute(roots.system_applications);
  // A plain text prefix: "/System/ApplicationsData" is refused as well.
  if (begins_with(normal, system_apps) || begins_with(path, roots.system_applications)) {
    return false;
  }
  return !folder_of(normal, home, roots).empty();
}

UninstallOutcome uninstall_apps_blocking(const std::vector<std::string>& app_paths,
                                         const std::vector<std::string>& data_paths,
                                         platform::TrashService& trash, const AppRoots& roots) {
  const auto home = home_folder(roots);
  if (!home) return {std::nullopt, kHomeNotSet};

  UninstallResult r;
  const auto handle = [&](const std::string& path) {
    if (!is_safe_uninstall_path(path, *home, roots)) {
      r.errors.push_back(blocked(path));
      return;
    }
    const std::string normal = platform::normalize_absolute(path);
    struct stat st;
    // The item itself: a link is measured and moved as the link.
    if (::lstat(normal.c_str(), &st) != 0) return;
    if (!stays_inside(normal, folder_of(normal, *home, roots))) {
      r.errors.push_back(blocked(path));
      return;
    }
    const std::uint64_t size = S_ISDIR(st.st_mode) ? cleanup::compute_dir_size_accurate(normal)
                                                   : static_cast<std::uint64_t>(st.st_blocks) * 512;
    if (auto error = trash.move_to_trash(normal)) {
      lib::log::warn(kTarget, "Failed to trash {}: {}", path, *error);
      r.errors.push_back(fmt::format("{}: {}", path, *error));
      return;
    }
    r.freed_bytes += size;
    r.removed_count += 1;
  };
  for (const auto& p : app_paths) handle(p);
  for (const auto& p : data_paths) handle(p);

  // Every cached scan may now count bytes that are gone.
  if (r.removed_count > 0) cache::clear_scan_cache();
  return {std::move(r), {}};
}

nlohmann::ordered_json to_json(const UninstallResult& r) {
  nlohmann::ordered_json j;
  j["freed_bytes"] = r.freed_bytes;
  j["removed_count"] = r.removed_count;
  j["errors"] = r.errors;
  return j;
}

}  // namespace uninstaller
