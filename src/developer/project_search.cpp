#include "developer/project_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "cleanup/artifact_rules.hpp"
#include "cleanup/dir_size.hpp"
#include "lib/log.hpp"
#include "platform/data_parallel_pool.hpp"
#include "platform/mount_watch.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"
#include "platform/unique_fd.hpp"

namespace developer {

namespace {

constexpr std::string_view kTarget = "brenvik_lib::developer";

// Folders are read down to this depth below a root; their child folders, one
// deeper, can still be artefacts.
constexpr std::uint32_t kMaxReadDepth = 4;

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Entry {
  std::string name;
  unsigned char type;
};

// Every entry but "." and "..", in the order the file system returns them.
// An error part-way ends the listing; what was read still counts.
void read_entries(DIR* d, std::vector<Entry>& out) {
  out.clear();
  while (dirent* e = readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    out.push_back(Entry{std::string(name), e->d_type});
  }
}

// A real folder: the listing's type, or a look-up that does not follow links
// when the file system gives none.
bool is_real_folder(int dir_fd, const Entry& e) {
  if (e.type != DT_UNKNOWN) return e.type == DT_DIR;
  struct stat st;
  return fstatat(dir_fd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Folders the search never enters when no rule claimed them: version
// control, the system's own trees, and hidden folders.
bool never_entered(std::string_view name) {
  return name == ".git" || name == "Library" || name == "Applications" || name.starts_with('.');
}

using PathSet = std::unordered_set<std::string, platform::PathHash, platform::PathEq>;

// One folder as the search sees it: each entry that is a real folder, with
// the rule that names it and whether its marker is there. Silent mount
// points are named, never looked at.
struct Listing {
  bool opened = false;
  int error = 0;
  struct Child {
    std::string name;
    bool silent = false;
    const cleanup::ArtifactRule* rule = nullptr;
    bool marker = false;
  };
  std::vector<Child> children;
};

Listing list_folder(const std::string& folder, const platform::SilentNames& silent) {
  Listing out;
  DirHandle d(opendir(folder.c_str()));
  if (!d) {
    out.error = errno;
    return out;
  }
  out.opened = true;
  std::vector<Entry> entries;
  read_entries(d.get(), entries);
  const int fd = dirfd(d.get());
  struct stat here {};
  if (!silent.empty() && fstat(fd, &here) != 0) return out;
  for (const Entry& e : entries) {
    if (!silent.empty() && silent.is_silent(here.st_dev, here.st_ino, e.name)) {
      out.children.push_back({e.name, true, nullptr, false});
      continue;
    }
    if (!is_real_folder(fd, e)) continue;
    const cleanup::ArtifactRule* rule = cleanup::find_artifact_rule(e.name);
    const bool marker = rule && cleanup::artifact_marker_found(folder, *rule);
    out.children.push_back({e.name, false, rule, marker});
  }
  return out;
}

// What a root is: absent, or a folder and where it really is, so that the
// volume of each folder below is known from its text.
struct RootFacts {
  bool exists = false;
  std::string real;
};

void search_root(const std::string& root, FoundArtifacts& found, PathSet& seen) {
  auto facts = platform::run_at(root, [root] {
    RootFacts f;
    struct stat st;
    if (stat(root.c_str(), &st) != 0) return f;
    f.exists = true;
    f.real = platform::real_path(root);
    return f;
  });
  if (!facts.answered()) {
    lib::log::warn(kTarget, "[dev_projects] {}",
                   platform::lossy_utf8(platform::silent_volume_text(root, facts.mount_point)));
    return;
  }
  if (!facts.value->exists) {
    lib::log::warn(kTarget, "[dev_projects] scan root does not exist: {}",
                   platform::lossy_utf8(root));
    return;
  }
  const std::string real_root = facts.value->real;
  // Names that are mount points of volumes that do not answer are never
  // looked at; learnt once, for everything below the root.
  const auto silent = std::make_shared<const platform::SilentNames>(
      real_root.empty() ? platform::SilentNames()
                        : platform::SilentNames::below(real_root, *platform::current_mounts()));
  const auto mounts = platform::current_mounts();
  std::deque<std::pair<std::string, std::uint32_t>> queue;
  queue.emplace_back(root, 0);
  while (!queue.empty()) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    // Below the root every folder was listed as one, never a link: its
    // place is the root's real place and the names after it.
    std::string_view rest = std::string_view(folder).substr(std::min(root.size(), folder.size()));
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const std::string place =
        real_root.empty() || rest.empty() ? real_root : platform::join_path(real_root, rest);
    const auto volume = place.empty() ? platform::remote_volume_on_way(folder)
                                      : platform::remote_volume_of_text(place, *mounts);
    auto listed =
        platform::run_gated(volume, [folder, silent] { return list_folder(folder, *silent); });
    if (!listed.answered()) {
      lib::log::warn(
          kTarget, "[dev_projects] {}",
          platform::lossy_utf8(platform::silent_volume_text(folder, listed.mount_point)));
      continue;
    }
    const Listing& listing = *listed.value;
    if (!listing.opened) {
      lib::log::warn(kTarget, "[dev_projects] cannot read {}: {}", platform::lossy_utf8(folder),
                     platform::os_error_text(listing.error));
      continue;
    }
    ++found.dirs_scanned;
    for (const auto& c : listing.children) {
      if (c.silent) {
        lib::log::warn(kTarget, "[dev_projects] {} did not answer in time: skipped",
                       platform::lossy_utf8(platform::join_path(folder, c.name)));
        continue;
      }
      if (c.rule) {
        // Artefact or not, a folder named by a rule is never entered.
        if (!c.marker) continue;
        std::string child = platform::join_path(folder, c.name);
        // Overlapping roots meet the same folder again: list and count it once.
        if (!seen.insert(child).second) continue;
        found.artifacts.push_back(
            ProjectArtifact{folder, std::move(child), c.rule->artifact_type, c.rule->label, 0});
        continue;
      }
      // A folder deeper than the read depth would be dropped unread.
      if (never_entered(c.name) || depth + 1 > kMaxReadDepth) continue;
      queue.emplace_back(platform::join_path(folder, c.name), depth + 1);
    }
  }
}

}  // namespace

FoundArtifacts find_artifacts(const std::vector<std::string>& roots) {
  FoundArtifacts found;
  PathSet seen;
  for (const auto& root : roots) search_root(root, found, seen);
  return found;
}

std::vector<ProjectArtifact> measure_artifacts(std::vector<ProjectArtifact> found) {
  // One artefact per job: sizes differ by orders of magnitude, so the pool
  // balances better than with fixed runs.
  platform::parallel_chunks(found.size(), 1, [&found](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      found[i].size = cleanup::compute_dir_size_accurate(found[i].path);
    }
  });
  return found;
}

std::string project_name_of(std::string_view project_path) {
  const auto parts = platform::path_components(project_path);
  if (parts.empty() || parts.back() == "..") return std::string(project_path);
  return std::string(parts.back());
}

DevProject project_from_group(std::string project_path, std::vector<ProjectArtifact> artifacts) {
  DevProject p;
  p.project_name = project_name_of(project_path);
  p.project_path = std::move(project_path);
  for (const auto& a : artifacts) p.total_reclaimable += a.size;
  p.artifacts = std::move(artifacts);
  return p;
}

DevProjectList scan_dev_projects_blocking(const std::vector<std::string>& roots) {
  lib::log::info(kTarget, "[dev_projects] scanning {} root(s) for project artifacts", roots.size());
  FoundArtifacts found = find_artifacts(roots);

  // Groups by project folder as paths; the form met first names the group.
  platform::PathMap<std::size_t> group_of;
  std::vector<std::string> group_paths;
  std::vector<std::size_t> member_of(found.artifacts.size());
  for (std::size_t i = 0; i < found.artifacts.size(); ++i) {
    const std::string& project = found.artifacts[i].project_path;
    auto [it, added] = group_of.try_emplace(project, group_paths.size());
    if (added) group_paths.push_back(project);
    member_of[i] = it->second;
  }
  lib::log::info(kTarget,
                 "[dev_projects] BFS complete: scanned {} dirs, found {} artifact dirs across {} "
                 "projects",
                 found.dirs_scanned, found.artifacts.size(), group_paths.size());

  std::vector<ProjectArtifact> measured = measure_artifacts(std::move(found.artifacts));
  std::vector<std::vector<ProjectArtifact>> groups(group_paths.size());
  for (std::size_t i = 0; i < measured.size(); ++i) {
    groups[member_of[i]].push_back(std::move(measured[i]));
  }

  DevProjectList list;
  list.dirs_scanned = found.dirs_scanned;
  list.projects.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    list.projects.push_back(project_from_group(std::move(group_paths[g]), std::move(groups[g])));
    list.total_reclaimable += list.projects.back().total_reclaimable;
  }
  std::ranges::stable_sort(list.projects, std::ranges::greater{}, &DevProject::total_reclaimable);
  return list;
}

std::string dev_project_list_to_json(const DevProjectList& list) {
  using nlohmann::ordered_json;
  ordered_json projects = ordered_json::array();
  for (const auto& p : list.projects) {
    ordered_json artifacts = ordered_json::array();
    for (const auto& a : p.artifacts) {
      ordered_json item;
      // The page sends the path back to be cleaned: path text, so a name that
      // is not UTF-8 still names its own folder.
      item["path"] = platform::path_text(a.path);
      item["artifact_type"] = std::string(a.artifact_type);
      item["label"] = std::string(a.label);
      item["size"] = a.size;
      artifacts.push_back(std::move(item));
    }
    ordered_json project;
    project["project_path"] = platform::path_text(p.project_path);
    project["project_name"] = platform::lossy_utf8(p.project_name);
    project["artifacts"] = std::move(artifacts);
    project["total_reclaimable"] = p.total_reclaimable;
    projects.push_back(std::move(project));
  }
  ordered_json out;
  out["projects"] = std::move(projects);
  out["total_reclaimable"] = list.total_reclaimable;
  out["dirs_scanned"] = list.dirs_scanned;
  return out.dump();
}

}  // namespace developer
