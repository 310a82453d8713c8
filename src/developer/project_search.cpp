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

void search_root(const std::string& root, FoundArtifacts& found, PathSet& seen) {
  if (auto silent = platform::silent_volume_on_way(root)) {
    lib::log::warn(kTarget, "[dev_projects] {}",
                   platform::lossy_utf8(platform::silent_volume_text(root, *silent)));
    return;
  }
  struct stat st;
  if (stat(root.c_str(), &st) != 0) {
    lib::log::warn(kTarget, "[dev_projects] scan root does not exist: {}",
                   platform::lossy_utf8(root));
    return;
  }
  // Names that are mount points of volumes that do not answer are never
  // looked at; learnt once, for everything below the root.
  platform::SilentNames silent;
  if (platform::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      top.valid()) {
    silent = platform::SilentNames::below(top.get());
  }
  std::deque<std::pair<std::string, std::uint32_t>> queue;
  queue.emplace_back(root, 0);
  std::vector<Entry> entries;
  while (!queue.empty()) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    DirHandle d(opendir(folder.c_str()));
    if (!d) {
      lib::log::warn(kTarget, "[dev_projects] cannot read {}: {}", platform::lossy_utf8(folder),
                     platform::os_error_text(errno));
      continue;
    }
    ++found.dirs_scanned;
    read_entries(d.get(), entries);
    const int fd = dirfd(d.get());
    struct stat here {};
    if (!silent.empty() && fstat(fd, &here) != 0) continue;
    for (const Entry& e : entries) {
      if (!silent.empty() && silent.is_silent(here.st_dev, here.st_ino, e.name)) {
        lib::log::warn(kTarget, "[dev_projects] {} did not answer in time: skipped",
                       platform::lossy_utf8(platform::join_path(folder, e.name)));
        continue;
      }
      if (!is_real_folder(fd, e)) continue;
      if (const cleanup::ArtifactRule* rule = cleanup::find_artifact_rule(e.name)) {
        // Artefact or not, a folder named by a rule is never entered.
        if (!cleanup::artifact_marker_found(folder, *rule)) continue;
        std::string child = platform::join_path(folder, e.name);
        // Overlapping roots meet the same folder again: list and count it once.
        if (!seen.insert(child).second) continue;
        found.artifacts.push_back(
            ProjectArtifact{folder, std::move(child), rule->artifact_type, rule->label, 0});
        continue;
      }
      // A folder deeper than the read depth would be dropped unread.
      if (never_entered(e.name) || depth + 1 > kMaxReadDepth) continue;
      queue.emplace_back(platform::join_path(folder, e.name), depth + 1);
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
