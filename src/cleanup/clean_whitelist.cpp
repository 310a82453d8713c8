#include "cleanup/clean_whitelist.hpp"

#include "cleanup/artifact_rules.hpp"
#include "cleanup/dir_size.hpp"
#include "cleanup/junk_locations.hpp"
#include "cleanup/software_caches.hpp"
#include "platform/file_facts.hpp"
#include "platform/path_text.hpp"

namespace cleanup {

namespace {

constexpr std::size_t kMinArtifactComponents = 5;

using platform::Reached;
using platform::Verdict;

Reached refused() {
  return Reached{Verdict::Refused, std::nullopt, EPERM};
}

// The path through one row; nullopt when the row does not take it.
std::optional<Reached> through_row(const std::string& path, std::string_view mac_rel,
                                   HomeRoots& roots) {
  if (!platform::lies_within_text(path, roots.row_text(mac_rel))) return std::nullopt;
  const auto& row = roots.row(mac_rel);
  if (row.verdict == Verdict::Missing) return Reached{Verdict::Missing, std::nullopt, row.error};
  if (!row.folder) return std::nullopt;
  auto r = platform::reach(*row.folder, path);
  if (r.verdict == Verdict::Refused) return std::nullopt;
  return r;
}

Reached artifact(const std::string& path, HomeRoots& roots) {
  const std::string& home = roots.dirs().home;
  if (!platform::lies_within_text(path, home) || platform::paths_equal(path, home))
    return refused();
  if (platform::component_count(path) < kMinArtifactComponents) return refused();
  const auto comps = platform::path_components(path);
  if (comps.empty()) return refused();
  const auto* rule = cleanup::find_artifact_rule(platform::lossy_utf8(comps.back()));
  if (!rule) return refused();
  const auto& base = roots.base(platform::HomeBase::Home);
  if (!base.folder) return refused();
  auto r = platform::reach(*base.folder, path);
  if (!r.item) return r;
  if (!r.item->is_dir()) return refused();
  // The marker is looked for in the very folder the artefact was reached in.
  if (!cleanup::artifact_marker_found(platform::fd_path(r.item->parent.get()), *rule)) {
    return refused();
  }
  return r;
}

}  // namespace

bool has_refused_form(std::string_view path) {
  return path.find('\0') != std::string_view::npos || platform::has_parent_component(path);
}

namespace {

// True when a row holding `path` is itself refused (a link, a mount, another
// user's folder): such a row admits nothing, not even through a row around it.
bool within_refused_row(const std::string& path, CleanList list, HomeRoots& roots) {
  auto refuses = [&](std::string_view mac_rel) {
    return platform::lies_within_text(path, roots.row_text(mac_rel)) &&
           roots.row(mac_rel).verdict == Verdict::Refused;
  };
  if (list == CleanList::Clean) {
    for (const auto row : SAFE_CLEAN_FOLDERS) {
      if (refuses(row.substr(1))) return true;
    }
  }
  for (const auto& row : cleanup::SOFTWARE_CACHES) {
    if (refuses(row.path)) return true;
  }
  return false;
}

}  // namespace

Reached reach_whitelisted(const std::string& path, CleanList list, HomeRoots& roots) {
  if (has_refused_form(path) || within_refused_row(path, list, roots)) return refused();
  if (list == CleanList::Clean) {
    for (const auto row : SAFE_CLEAN_FOLDERS) {
      if (auto r = through_row(path, row.substr(1), roots)) return std::move(*r);
    }
  }
  for (const auto& row : cleanup::SOFTWARE_CACHES) {
    if (auto r = through_row(path, row.path, roots)) return std::move(*r);
  }
  return artifact(path, roots);
}

std::optional<platform::Item> reach_row(std::string_view mac_rel, CleanList list,
                                        HomeRoots& roots) {
  auto r = reach_whitelisted(roots.row_text(mac_rel), list, roots);
  if (r.verdict != Verdict::Reached) return std::nullopt;
  return std::move(r.item);
}

std::optional<std::uint64_t> measure_row(const platform::Item& item) {
  // The very folder reached, not whatever its path leads to now.
  if (item.is_dir()) return compute_dir_size_accurate(platform::fd_path(item.self.get()));
  if (item.is_link()) return std::nullopt;
  return platform::allocated_bytes(item.st);
}

}  // namespace cleanup
