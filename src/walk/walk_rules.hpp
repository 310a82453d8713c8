// The rules both scan engines share, in one place: exclusions, bundles, the
// depth limit and its folding, large files, progress events and the assembly
// of a finished walk into a ScanData.
//
// Keys: every folder key is path text (platform::path_text). The root's key is
// the path text of the root; below it a key is its folder's key joined with
// the path text of the entry's name, so the tree, the folder sizes and
// get_node_children all find the same keys, and two names that read alike
// (one not valid UTF-8) stay two keys.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "cache/scan_data.hpp"
#include "lib/app_handle.hpp"
#include "platform/path_text.hpp"

namespace walk {

// The caller's exclusions in their order, then each built-in one that is not
// already there (equal as paths).
std::vector<std::string> merge_excludes(const std::vector<std::string>& caller);

// Matching of folders against the merged exclusions: equality as paths, no
// prefix test, no name matching, no "~" expansion.
class Exclusions {
 public:
  explicit Exclusions(const std::vector<std::string>& merged);
  bool excludes_path(std::string_view path) const;
  // The folder `name` inside `parent`; skips building the path unless the
  // name is the last component of some exclusion.
  bool excludes(std::string_view parent, std::string_view name) const;
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_set<std::string, NameHash, std::equal_to<>> last_names_;
  bool has_root_ = false;  // an exclusion with no last component ("/")
};

// Names ending (case-sensitively) in .app, .framework, .bundle, .plugin, .kext.
bool is_bundle_name(std::string_view name);

// The folder at depth n on the way from `root` down to `path`; `root` itself
// when n is 0 or the path does not lie under the root.
std::string ancestor_at_depth(std::string_view root, std::string_view path, std::uint32_t n);

// Same result for a path built by joining names onto `root` (as the engines
// build them): keeps the root text and the next n components.
std::string fold_key(std::string_view root, std::string_view built_path, std::uint32_t n);

struct ScanProgress {
  std::uint64_t files_found = 0;
  std::uint64_t dirs_found = 0;
  std::uint64_t total_size = 0;
  std::uint64_t elapsed_ms = 0;
};

std::string scan_progress_json(const ScanProgress& p);
// Sends "scan-progress"; failures of the sink are swallowed.
void emit_scan_progress(lib::EventSink* sink, const ScanProgress& p);

// What a walk recorded, before the post-walk assembly: the scan's data,
// filled as folders arrive. Only the collecting thread writes it.
// A large file's record: its name shown, its path text, its size.
cache::LargeFile large_file(std::string_view folder, std::string_view name, std::uint64_t size);

struct WalkRecord {
  explicit WalkRecord(std::string root_text, std::uint32_t depth_limit)
      : root(root_text),
        n(depth_limit),
        data(std::make_shared<cache::ScanData>(std::move(root_text))) {}

  std::string root;  // the root's key
  std::uint32_t n;
  std::shared_ptr<cache::ScanData> data;
  std::vector<cache::LargeFile> large_files;
  std::uint64_t files_found = 0;
  std::uint64_t dirs_found = 0;
  std::uint64_t total_size = 0;
  // Every folder came from ScanData::append_walked: assembly sizes them by
  // their ids.
  bool walked_ids = false;

  void append_one(const std::string& folder, cache::ChildEntry entry);
  void add_deep(const std::string& key, std::uint64_t bytes);
  // Counts a file, bundle or volume leaf (its name as path text) and notes it
  // when large.
  void count_leaf(std::string_view folder, std::string_view name, std::uint64_t size);
  // Counts `files` leaves, `bytes` in all, without their names: the large
  // ones among them must have been noted in large_files by the caller.
  void count_small_leaves(std::uint64_t files, std::uint64_t bytes);

  ScanProgress progress(std::chrono::steady_clock::time_point start) const;
};

enum class EngineKind { Bulk, Parallel };

// Publishes the final progress, sorts the large files, computes the folder
// sizes, logs the post-walk line and builds the ScanData. The caller stores
// it by its engine's rule.
std::shared_ptr<cache::ScanData> assemble_scan(WalkRecord&& rec, const std::string& root,
                                               EngineKind kind, lib::EventSink* progress,
                                               std::chrono::steady_clock::time_point start);

// Whole milliseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t whole_ms(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to);

// Publishes at most every 100 ms.
inline constexpr std::chrono::milliseconds kProgressEvery{100};

}  // namespace walk

namespace walk {

// True for errors that say the system lacked resources (file descriptors,
// memory) rather than anything about the folder.
bool is_resource_error(int err);

// Opens a folder of the walk for reading: by `name` relative to `parent_fd`
// when that is open (never following a link), else by its full `path`
// (`nofollow` adds O_NOFOLLOW). The test hook runs first with `key`. A lack
// of resources is waited out for a while (other folders of the walk close
// theirs). Returns the descriptor, or minus the errno of the last attempt.
int open_walk_folder(const std::string& key, int parent_fd, const char* name,
                     const std::string& path, bool nofollow);

// The first folder a walk could not read for lack of resources. Such a walk
// is incomplete, so the scan fails with this message instead of answering.
class ResourceFailure {
 public:
  void record(std::string_view path_text, int err);
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  std::string message() const;

 private:
  std::atomic<bool> failed_{false};
  mutable std::mutex m_;
  std::string path_;
  int err_ = 0;
};

}  // namespace walk

namespace walk::testing {

// A seam for tests: called by both engines before each folder of the walk is
// read. A non-zero result fails that folder's read with that errno. Tests use
// it to hold a walk at a known point or inject errors; no hook by default.
using FolderHook = std::function<int(const std::string& path)>;
void set_folder_hook(FolderHook hook);
int run_folder_hook(const std::string& path);

// How many entries the parallel walk may queue ahead of the collecting loop
// before its threads wait; 0 restores the default. Tests shrink it so that
// the walk waits on nearly every folder.
void set_walk_queue_limit(std::size_t entries);
std::size_t walk_queue_limit();

}  // namespace walk::testing
