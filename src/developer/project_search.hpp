// The project artefact search behind `scan_dev_projects`.
//
// Contract of scan_dev_projects_blocking:
// - Roots are searched one after the other, each breadth first: a folder is
//   read (one listing, entries in the order the file system returns them)
//   down to depth 4 below its root, so artefacts are found at depths 1 to 5.
// - An artefact is a real folder (never a symbolic link) whose name is a row
//   of ARTIFACT_RULES and whose parent holds one of the row's markers. A
//   folder whose name matches a row is never descended, artefact or not;
//   nor are ".git", "Library", "Applications" and other dot folders.
//   Symbolic links are never followed below a root.
// - Errors are skipped: a missing root or an unreadable folder is logged and
//   adds nothing; the reply is always a list, possibly empty. A root behind a
//   volume that does not answer, or the mount point of one below a root
//   (platform/mount_watch.hpp), is logged and never looked at.
// - The search measures nothing. Afterwards every artefact is measured once,
//   on the process-wide data-parallel pool, and grouped under the folder that
//   holds it (its project). An artefact met again through overlapping roots
//   is listed once.
// Nothing is kept between calls; two searches may run at the same time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace developer {

// An artefact as the search meets it; measuring fills in the size. Paths
// keep the raw bytes of the names.
struct ProjectArtifact {
  std::string project_path;
  std::string path;
  std::string_view artifact_type;
  std::string_view label;
  std::uint64_t size = 0;
};

struct DevProject {
  std::string project_path;
  std::string project_name;
  std::vector<ProjectArtifact> artifacts;
  std::uint64_t total_reclaimable = 0;
};

struct DevProjectList {
  std::vector<DevProject> projects;
  std::uint64_t total_reclaimable = 0;
  std::uint64_t dirs_scanned = 0;
};

// The search without measuring: artefacts in the order they were met (each
// path once) and the number of folders read.
struct FoundArtifacts {
  std::vector<ProjectArtifact> artifacts;
  std::uint64_t dirs_scanned = 0;
};
FoundArtifacts find_artifacts(const std::vector<std::string>& roots);

// The whole command: search, measure, group, sort (larger totals first).
DevProjectList scan_dev_projects_blocking(const std::vector<std::string>& roots);

// Sizes every artefact with cleanup::compute_dir_size_accurate on the pool;
// the list keeps its order.
std::vector<ProjectArtifact> measure_artifacts(std::vector<ProjectArtifact> found);

DevProject project_from_group(std::string project_path, std::vector<ProjectArtifact> artifacts);

// The last component of a path when it is a plain name, else the whole path.
std::string project_name_of(std::string_view project_path);

// Compact JSON, keys in the order of the records; paths are path text
// (platform::path_text), the project's name lossy UTF-8 for display.
std::string dev_project_list_to_json(const DevProjectList& list);

}  // namespace developer
