#include "developer/dev_whitelist.hpp"

#include <sys/stat.h>

#include "cleanup/clean_whitelist.hpp"
#include "developer/artifact_rules.hpp"
#include "developer/software_caches.hpp"
#include "platform/path_text.hpp"

namespace developer {

namespace {

constexpr std::size_t kMinArtifactComponents = 5;

std::optional<std::string> artifact_item(const std::string& path, const cleanup::HomeDirs& dirs) {
  if (!cleanup::lies_within(path, dirs.home) || path == dirs.home) return std::nullopt;
  if (platform::component_count(path) < kMinArtifactComponents) return std::nullopt;
  const auto comps = platform::path_components(path);
  if (comps.empty()) return std::nullopt;
  const ArtifactRule* rule = find_artifact_rule(platform::lossy_utf8(comps.back()));
  if (!rule) return std::nullopt;
  const auto real_home = cleanup::resolve_existing(dirs.home);
  const auto item = cleanup::real_location(path);
  if (!real_home || !item) return std::nullopt;
  if (!cleanup::lies_within(*item, *real_home) || *item == *real_home) return std::nullopt;
  struct stat st;
  if (::lstat(item->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::nullopt;
  const std::string holder = item->substr(0, item->rfind('/'));
  if (!artifact_marker_found(holder.empty() ? std::string("/") : holder, *rule)) {
    return std::nullopt;
  }
  return item;
}

}  // namespace

std::optional<std::string> dev_whitelist_item(const std::string& path,
                                              const cleanup::HomeDirs& dirs) {
  if (cleanup::has_refused_form(path)) return std::nullopt;
  for (const auto& row : SOFTWARE_CACHES) {
    const std::string folder = cleanup::resolve_home_folder(row.path, dirs);
    if (auto item = cleanup::admit_within(path, folder, dirs)) return item;
  }
  return artifact_item(path, dirs);
}

bool is_safe_dev_path(const std::string& path, const cleanup::HomeDirs& dirs) {
  return dev_whitelist_item(path, dirs).has_value();
}

bool is_safe_dev_path(const std::string& path, const std::string& home) {
  return is_safe_dev_path(path, cleanup::HomeDirs::for_home(home));
}

}  // namespace developer
