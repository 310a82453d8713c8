#include "uninstaller/uninstall.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cache/scan_cache.hpp"
#include "cleanup/dir_size.hpp"
#include "lib/log.hpp"
#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"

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

// The whitelisted folder the (normalised) path lies in, as its index in
// folders(), or -1.
std::vector<std::string> folders(const std::string& home, const AppRoots& roots) {
  std::vector<std::string> out{platform::normalize_absolute(roots.applications)};
  const std::string h = platform::normalize_absolute(home);
  for (const char* f : kHomeFolders) out.push_back(platform::normalize_absolute(h + "/" + f));
  return out;
}

int folder_of(const std::string& normal, const std::vector<std::string>& all) {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (platform::lies_strictly_within_text(normal, all[i])) return static_cast<int>(i);
  }
  return -1;
}

// The whitelisted folders of one call, each opened once when first asked for:
// the application folder from "/" (root's own is fine), the others below the
// home folder, never through a link or across a mount.
class Roots {
 public:
  Roots(const std::string& home, const AppRoots& roots)
      : texts_(folders(home, roots)), opened_(texts_.size()) {
    home_ = platform::open_base_folder(platform::normalize_absolute(home), ::geteuid());
  }
  const std::vector<std::string>& texts() const { return texts_; }
  const platform::Opened& get(int i) {
    auto& slot = opened_[static_cast<std::size_t>(i)];
    if (slot) return *slot;
    if (i == 0) {
      slot = platform::open_absolute_folder(texts_[0], ::geteuid(), platform::Owner::UserOrRoot);
    } else if (home_.folder) {
      slot = platform::open_folder_below(*home_.folder, texts_[static_cast<std::size_t>(i)],
                                         ::geteuid());
    } else {
      slot = home_;
    }
    return *slot;
  }

 private:
  std::vector<std::string> texts_;
  std::vector<std::optional<platform::Opened>> opened_;
  platform::Opened home_;
};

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
  if (normal.starts_with(system_apps) || path.starts_with(roots.system_applications)) {
    return false;
  }
  return folder_of(normal, folders(home, roots)) >= 0;
}

UninstallOutcome uninstall_apps_blocking(const std::vector<std::string>& app_paths,
                                         const std::vector<std::string>& data_paths,
                                         platform::TrashService& trash, const AppRoots& roots) {
  const auto home = home_folder(roots);
  if (!home) return {std::nullopt, kHomeNotSet};

  UninstallResult r;
  Roots allowed(*home, roots);
  // Paths arrive as path text: the bytes it names are what is checked and
  // moved, messages quote the text.
  const auto handle = [&](const std::string& text) {
    const std::string path = platform::raw_path(text);
    const std::string shown = platform::shown_path(text);
    if (!is_safe_uninstall_path(path, *home, roots)) {
      r.errors.push_back(blocked(text));
      return;
    }
    const std::string normal = platform::normalize_absolute(path);
    const auto& root = allowed.get(folder_of(normal, allowed.texts()));
    if (root.verdict == platform::Verdict::Missing) return;
    if (!root.folder) {
      r.errors.push_back(blocked(text));
      return;
    }
    auto reached = platform::reach(*root.folder, normal);
    if (reached.verdict == platform::Verdict::Missing) return;
    if (!reached.item) {
      r.errors.push_back(blocked(text));
      return;
    }
    const auto& item = *reached.item;
    // A link whose target is gone is skipped, as a missing item is.
    struct stat followed;
    if (item.is_link() && ::fstatat(item.parent.get(), item.name.c_str(), &followed, 0) != 0) {
      return;
    }
    // The item itself: a link is measured and moved as the link.
    const std::uint64_t size =
        item.is_dir() ? cleanup::compute_dir_size_accurate(platform::fd_path(item.self.get()))
                      : static_cast<std::uint64_t>(item.st.st_blocks) * 512;
    if (auto error = trash.move_item(item)) {
      lib::log::warn(kTarget, "Failed to trash {}: {}", shown, *error);
      r.errors.push_back(fmt::format("{}: {}", shown, *error));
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
