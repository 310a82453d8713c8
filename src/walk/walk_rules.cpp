/*
 * Holds the steps a walk shares whatever engine runs it: deciding which folders to skip, folding
 * deep paths onto a key at the depth limit, opening folders under descriptor shortage, counting
 * leaves and turning the finished record into a ScanData. A WalkRecord gathers counts and large
 * files while folders arrive, and assemble_scan then consumes it. ResourceFailure keeps the first
 * shortage that outlasted the retries. The test hook and queue limit at the end are process-wide,
 * so a test that sets them must also put them back.
 */
#include "walk/walk_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cache/dir_sizes.hpp"
#include "lib/log.hpp"
#include "platform/path_text.hpp"

namespace walk {

namespace {

std::string_view last_component(std::string_view p) {
  auto c = platform::path_components(p);
  return c.empty() ? std::string_view{} : c.back();
}

}  // namespace

std::vector<std::string> merge_excludes(const std::vector<std::string>& caller) {
  std::vector<std::string> out = caller;
  for (const auto& builtin : cache::default_excludes()) {
    // The search runs over the growing list, so two built-in paths that are equal as paths go in
    // once; duplicates from the caller stay.
    const bool present = std::any_of(out.begin(), out.end(), [&](const std::string& e) {
      return platform::paths_equal(e, builtin);
    });
    if (!present) out.push_back(builtin);
  }
  return out;
}

Exclusions::Exclusions(const std::vector<std::string>& merged) : list_(merged) {
  for (const auto& e : list_) {
    const auto last = last_component(e);
    if (last.empty()) {
      has_root_ = true;
    } else {
      last_names_.emplace(last);
    }
  }
}

bool Exclusions::excludes_path(std::string_view path) const {
  return std::any_of(list_.begin(), list_.end(),
                     [&](const std::string& e) { return platform::paths_equal(e, path); });
}

bool Exclusions::excludes(std::string_view parent, std::string_view name) const {
  // With "/a/tmp" excluded, "/b/tmp" passes this name test and is turned down by the full
  // comparison, while "/b/src" stops here. A root exclusion has no name to look up, so it switches
  // the shortcut off.
  if (!has_root_ && last_names_.find(name) == last_names_.end()) return false;
  return excludes_path(platform::join_path(parent, name));
}

bool is_bundle_name(std::string_view name) {
  for (std::string_view ext : {".app", ".framework", ".bundle", ".plugin", ".kext"}) {
    if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return true;
  }
  return false;
}

std::string ancestor_at_depth(std::string_view root, std::string_view path, std::uint32_t n) {
  const auto rc = platform::path_components(root);
  const auto pc = platform::path_components(path);
  const bool rooted_r = !root.empty() && root[0] == '/';
  const bool rooted_p = !path.empty() && path[0] == '/';
  // The length test must come before std::equal, which reads as many components from pc as rc has.
  // Comparing whole components keeps "/ab" from counting as below "/a".
  if (rooted_r != rooted_p || pc.size() < rc.size() ||
      !std::equal(rc.begin(), rc.end(), pc.begin())) {
    return std::string(root);
  }
  std::string out(root);
  // Root "/a", path "/a/b/c/d" and n = 2 append b and c, giving "/a/b/c"; a path shorter than the
  // limit comes back whole.
  for (std::size_t i = rc.size(); i < pc.size() && i - rc.size() < n; ++i) {
    if (!out.empty() && out.back() != '/') out.push_back('/');
    out.append(pc[i]);
  }
  return out;
}

// Works on text offsets alone and does not check that `built` starts with `root`; the caller must
// ensure it. For root "/a", built "/a/b/c/d" and n = 2, i goes 2, 4, 6 and the result is "/a/b/c".
// With root "/" there is no separator left to skip at the first step.
std::string fold_key(std::string_view root, std::string_view built, std::uint32_t n) {
  std::size_t i = root.size();
  for (std::uint32_t k = 0; k < n && i < built.size(); ++k) {
    if (built[i] == '/') ++i;  // the separator join_path added
    const std::size_t j = built.find('/', i);
    i = j == std::string_view::npos ? built.size() : j;
  }
  return std::string(built.substr(0, i));
}

std::string scan_progress_json(const ScanProgress& p) {
  return fmt::format(R"({{"files_found":{},"dirs_found":{},"total_size":{},"elapsed_ms":{}}})",
                     p.files_found, p.dirs_found, p.total_size, p.elapsed_ms);
}

void emit_scan_progress(lib::EventSink* sink, const ScanProgress& p) {
  if (!sink) return;
  try {
    sink->emit("scan-progress", scan_progress_json(p));
  } catch (...) {
    // A lost progress event never stops a scan.
  }
}

std::uint64_t whole_ms(std::chrono::steady_clock::time_point from,
                       std::chrono::steady_clock::time_point to) {
  // A negative span cast to unsigned would become a huge number. Otherwise the cast cuts off
  // fractions: 1999 microseconds give 1.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

void WalkRecord::append_one(const std::string& folder, cache::ChildEntry entry) {
  data->append_one(folder, entry);
}

void WalkRecord::add_deep(const std::string& key, std::uint64_t bytes) {
  data->add_deep(key, bytes);
}

cache::LargeFile large_file(std::string_view folder, std::string_view name, std::uint64_t size) {
  return {platform::display_text(name), platform::join_path(folder, name), size};
}

void WalkRecord::count_leaf(std::string_view folder, std::string_view name, std::uint64_t size) {
  ++files_found;
  total_size += size;
  // A file of exactly the threshold size counts as large.
  if (size >= cache::kLargeFileThreshold) {
    large_files.push_back(large_file(folder, name, size));
  }
}

void WalkRecord::count_small_leaves(std::uint64_t files, std::uint64_t bytes) {
  files_found += files;
  total_size += bytes;
}

ScanProgress WalkRecord::progress(std::chrono::steady_clock::time_point start) const {
  return {files_found, dirs_found, total_size, whole_ms(start, std::chrono::steady_clock::now())};
}

std::shared_ptr<cache::ScanData> assemble_scan(WalkRecord&& rec, const std::string& root,
                                               EngineKind kind, lib::EventSink* progress,
                                               std::chrono::steady_clock::time_point start) {
  // Sent before the sizing below, so the elapsed time in this last event covers the walk but not
  // the assembly.
  emit_scan_progress(progress, rec.progress(start));
  std::sort(rec.large_files.begin(), rec.large_files.end(),
            [](const cache::LargeFile& a, const cache::LargeFile& b) { return a.size > b.size; });
  // The record gives up its data here; nothing may append to it afterwards.
  auto data = std::move(rec.data);
  const auto t0 = std::chrono::steady_clock::now();
  if (rec.walked_ids) {
    data->size_walked_folders();
  } else {
    cache::compute_dir_sizes(rec.root, *data);
  }
  const auto t1 = std::chrono::steady_clock::now();
  data->compute_dir_sizes_ms = whole_ms(t0, t1);
  // entry_total() is asked for only when the line will be logged. The logged time is taken after
  // that call, so it can exceed compute_dir_sizes_ms.
  if (lib::log::enabled(lib::log::Level::Info)) {
    const std::size_t entries = data->entry_total();
    const auto ms = whole_ms(t0, std::chrono::steady_clock::now());
    if (kind == EngineKind::Bulk) {
      lib::log::info(
          "brenvik_lib::macos_walker",
          "[post-walk:bulk] compute_dir_sizes: {} ms ({} dirs), children_map entries: {}", ms,
          data->dir_size_count(), entries);
    } else {
      lib::log::info("brenvik_lib::scanner",
                     "[post-walk] compute_dir_sizes: {} ms ({} dirs), children_map entries: {}", ms,
                     data->dir_size_count(), entries);
    }
  }
  data->large_files = std::move(rec.large_files);
  data->root = root;
  data->files_found = rec.files_found;
  data->dirs_found = rec.dirs_found;
  data->total_size = rec.total_size;
  return data;
}

}  // namespace walk

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/os_error.hpp"

namespace walk {

bool is_resource_error(int err) {
  return err == EMFILE || err == ENFILE || err == ENOMEM || err == ENOBUFS;
}

int open_walk_folder(const std::string& key, int parent_fd, const char* name,
                     const std::string& path, bool nofollow) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // About a second in all, in growing steps.
  constexpr int kAttempts = 16;
  auto pause = std::chrono::milliseconds(1);
  int err = 0;
  // The 15 pauses are 1, 2, 4, 8, 16, 32 and 64 ms, then eight of 100 ms: 927 ms in all. The hook
  // runs again on each attempt, so an injected EMFILE is retried like a real one.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
    err = testing::run_folder_hook(key);
    if (err == 0) {
      int fd = -1;
      if (parent_fd >= 0) fd = ::openat(parent_fd, name, kFlags | O_NOFOLLOW);
      // When openat lacks resources, the full path is tried within the same attempt. Other openat
      // errors, such as a folder that is gone, skip this, and errno still holds their cause for
      // the line below.
      if (parent_fd < 0 || (fd < 0 && is_resource_error(errno))) {
        fd = ::open(path.c_str(), kFlags | (nofollow ? O_NOFOLLOW : 0));
      }
      if (fd >= 0) return fd;
      err = errno;
    }
    // Waiting cannot cure a missing folder or a refused permission, so such errors end the loop at
    // once.
    if (!is_resource_error(err)) break;
  }
  // Negated because 0 and above are valid descriptors; err is non-zero whenever the loop ends
  // without one.
  return -err;
}

void ResourceFailure::record(std::string_view path_text, int err) {
  std::lock_guard g(m_);
  // The first failure stays; later ones, often its consequences, do not overwrite the path or the
  // error.
  if (failed_.load(std::memory_order_relaxed)) return;
  path_ = platform::display_text(path_text);
  err_ = err;
  // The relaxed flag publishes nothing by itself: message() takes the same lock to read path_ and
  // err_. Ask for the message once failed() is true, since before that both are still unset.
  failed_.store(true, std::memory_order_relaxed);
}

std::string ResourceFailure::message() const {
  std::lock_guard g(m_);
  return fmt::format(
      "Scan incomplete: {} could not be read ({}). Close some programs or raise the open-files "
      "limit, then scan again.",
      path_, platform::os_error_text(err_));
}

}  // namespace walk

#include <atomic>
#include <mutex>

namespace walk::testing {

namespace {
// Lets a walk without a hook skip the mutex for each folder.
std::atomic<bool> hook_set{false};
std::mutex hook_lock;
FolderHook hook;
}  // namespace

void set_folder_hook(FolderHook h) {
  std::lock_guard g(hook_lock);
  hook = std::move(h);
  // An empty hook sets the flag back to false, which is how a test removes its hook.
  hook_set.store(static_cast<bool>(hook));
}

namespace {
std::atomic<std::size_t> queue_limit{0};
}  // namespace

void set_walk_queue_limit(std::size_t entries) {
  queue_limit.store(entries);
}
std::size_t walk_queue_limit() {
  return queue_limit.load();
}

int run_folder_hook(const std::string& path) {
  if (!hook_set.load(std::memory_order_relaxed)) return 0;
  FolderHook h;
  {
    std::lock_guard g(hook_lock);
    // The hook is copied and then called outside the lock, so one that blocks to hold a walk does
    // not also block other threads or set_folder_hook. It may have been removed since the flag was
    // read, hence the test for an empty copy.
    h = hook;
  }
  return h ? h(path) : 0;
}

}  // namespace walk::testing
