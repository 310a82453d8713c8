// The scan commands.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "cache/dir_sizes.hpp"
#include "cache/scan_cache.hpp"
#include "lib/commands.hpp"
#include "lib/log.hpp"
#include "platform/bulk_reader.hpp"
#include "platform/mount_watch.hpp"
#include "platform/path_text.hpp"
#include "scanner/scan_command.hpp"

namespace scanner {

namespace {

constexpr const char* kTarget = "brenvik_lib::scanner";

// Quotes the items for the log line: a"b and c come out as ["a\"b", "c"], an empty list as [].
// Only quotes and backslashes are escaped.
std::string list_text(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(", ");
    out.push_back('"');
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back(']');
  return out;
}

}  // namespace

// An absolute and a relative path never match, whatever their components.
bool lies_within(std::string_view root, std::string_view path) {
  const bool rr = !root.empty() && root[0] == '/';
  const bool rp = !path.empty() && path[0] == '/';
  if (rr != rp) return false;
  const auto rc = platform::path_components(root);
  const auto pc = platform::path_components(path);
  // The size test must come first: std::equal reads as many components from the path as the root
  // has, and would run past the end of a shorter path.
  return pc.size() >= rc.size() && std::equal(rc.begin(), rc.end(), pc.begin());
}

// Unlike the benchmark run, this refuses no engine name: anything but "bulk-attrs" runs the
// parallel engine, and so does "bulk-attrs" on a volume that does not support it. The lock lives
// until the engine has returned, so a second call meanwhile gets the error at once instead of
// queueing.
walk::EngineResult scan_directory_blocking(const std::string& path,
                                           std::optional<std::uint32_t> max_depth,
                                           std::optional<std::vector<std::string>> exclude_paths,
                                           std::optional<std::string> scanner_engine,
                                           lib::EventSink* progress) {
  std::unique_lock lock(cache::scan_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return {nullptr, "Scan already in progress"};
  // Must follow the lock: a refused call that cleared the flag would undo a cancel aimed at the
  // running scan.
  cache::scan_cancel_flag().store(false, std::memory_order_relaxed);
  const std::uint32_t depth = max_depth ? std::min(*max_depth, kMaxDepth) : kDefaultDepth;
  const std::vector<std::string> excludes =
      exclude_paths ? std::move(*exclude_paths) : std::vector<std::string>{};
  const std::string engine = scanner_engine ? std::move(*scanner_engine) : "parallel";
  lib::log::info(kTarget, "scan_directory called: path={}, depth={}, engine={}, exclude_paths={}",
                 path, depth, engine, list_text(excludes));
  if (engine == "bulk-attrs") {
    // Asking the volume's type stats the root: a volume that does not answer
    // falls back, and the engine then refuses the root.
    if (platform::run_at(
            path, [path] { return platform::supports_bulk_attrs(path); }, platform::kStepLimit,
            platform::LastName::Followed, &cache::scan_cancel_flag())
            .value.value_or(false)) {
      lib::log::info(kTarget, "[scan] using bulk-attrs engine for {}", path);
      return macos_walker::scan_with_bulk_attrs(path, depth, excludes, progress);
    }
    lib::log::info(
        kTarget, "[scan] bulk-attrs unsupported on volume, falling back to parallel for {}", path);
  }
  lib::log::info(kTarget, "[scan] using parallel engine for {}", path);
  return scan_with_parallel(path, depth, excludes, progress);
}

// A failed stat counts as "not a root". With / on device 1 and a disk on device 5 mounted at
// /mnt/disk, /mnt/disk differs from its parent's device and passes; /mnt shares device 1 with /
// but has another inode, and does not.
bool is_volume_root(const std::string& path) {
  struct stat self {
  }, parent{};
  if (::stat(path.c_str(), &self) != 0) return false;
  if (::stat(platform::join_path(path, "..").c_str(), &parent) != 0) return false;
  // "/" is its own parent; any other top of a volume sits on another device.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

std::uint64_t compute_hidden_space(const std::string& root, std::uint64_t scanned_total) {
  // The system calls stop at the first NUL, so a root containing one would be measured as a
  // different, shorter path. The empty test also guards root.front() below.
  if (root.find('\0') != std::string::npos || root.empty()) return 0;
  // The volume may have stopped answering since its scan: then nothing is
  // known to be hidden.
  const auto volume = root.front() == '/' ? platform::remote_volume_on_way(root) : std::nullopt;
  const auto used = platform::run_gated(volume, [root]() -> std::uint64_t {
    // The rest of the volume is not hidden inside a folder that was scanned
    // on its own: only a scan of a whole volume has hidden space.
    if (!is_volume_root(root)) return 0;
    struct statvfs sv;
    if (::statvfs(root.c_str(), &sv) != 0) return 0;
    const std::uint64_t total = static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize;
    const std::uint64_t avail = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
    // With 1000 blocks of 4096 bytes and 400 available, 600 x 4096 = 2457600 bytes are used. The
    // comparison keeps the unsigned subtraction from wrapping.
    return total > avail ? total - avail : 0;
  });
  const std::uint64_t u = used.value.value_or(0);
  // Of 2457600 used bytes, a scan that found 2000000 leaves 457600 hidden. A scan can also find
  // more than the volume reports; that gives 0, not a wrapped number.
  return u > scanned_total ? u - scanned_total : 0;
}

// The tree is looked up by path text, while the hidden space needs the raw root for its system
// calls. That space is asked of the volume anew for each reply, so replies from the same cached
// scan can differ in it.
std::string scan_reply_json(const cache::ScanData& data) {
  cache::ScanResult result;
  result.tree = cache::assemble_shallow(platform::path_text(data.root), data, kReplyDepth);
  result.large_files = data.large_files;
  result.hidden_space = compute_hidden_space(data.root, data.total_size);
  std::string out;
  cache::scan_result_to_json(result, out);
  return out;
}

}  // namespace scanner

namespace lib::commands {

// Only raises the flag and returns without waiting for a scan to end. The flag stays up until the
// next scan or benchmark run clears it on starting.
Reply cancel_scan(const ArgReader&, AppHandle&) {
  cache::scan_cancel_flag().store(true, std::memory_order_relaxed);
  return Reply::null();
}

Reply get_default_excludes(const ArgReader&, AppHandle&) {
  return Reply::value(nlohmann::ordered_json(cache::default_excludes()));
}

// Paths from the page are path text; scans and the cache know raw roots.
Reply is_scan_cached(const ArgReader& a, AppHandle&) {
  const std::string path = platform::raw_path(a.string("path"));
  return Reply::value(cache::find_valid(path) != nullptr);
}

Reply get_cached_scan(const ArgReader& a, AppHandle&) {
  const std::string path = platform::raw_path(a.string("path"));
  // Hold the shared data, not the cache lock, while the reply is built.
  const auto data = cache::find_valid(path);
  if (!data) return Reply::null();
  return Reply::json_text(scanner::scan_reply_json(*data));
}

// Replies with the node's children as an array, without the node itself. A refused path, a broken
// cache, a miss and an expired entry all give null, so the caller cannot tell them apart; a node
// without children gives [].
Reply get_node_children(const ArgReader& a, AppHandle&) {
  constexpr const char* kTarget = "brenvik_lib::scanner";
  const std::string root = a.string("scanRoot");
  const std::string node_path = a.string("nodePath");
  // Both tests are needed: /a/b/../c begins with the components of /a/b and would pass lies_within
  // alone.
  if (platform::has_parent_component(node_path) || !scanner::lies_within(root, node_path)) {
    lib::log::warn(kTarget, "[get_node_children] path traversal blocked: {}", node_path);
    return Reply::null();
  }
  enum class Found { Broken, Missing, Entry } found = Found::Missing;
  cache::ScanCacheEntry entry;
  // The lock covers only the lookup and the copy of the entry. The outcome is carried out in
  // `found`, so logging and building the reply happen after the lock is released.
  cache::with_cache_lock([&] {
    if (cache::is_broken()) {
      found = Found::Broken;
      return;
    }
    if (const auto* e = cache::detail::find_entry_locked(platform::raw_path(root))) {
      entry = *e;
      found = Found::Entry;
    }
  });
  if (found == Found::Broken) return Reply::null();
  if (found == Found::Missing) {
    lib::log::warn(kTarget, "[get_node_children] cache miss for root={}", root);
    return Reply::null();
  }
  const auto at = cache::now();
  // The age is judged on the copied entry, and one of exactly kMaxAgeSeconds already counts as
  // expired.
  if (cache::age_seconds(entry.created, at) >= cache::kMaxAgeSeconds) {
    const double age = std::chrono::duration<double>(at - entry.created).count();
    lib::log::warn(kTarget, "[get_node_children] cache expired for root={} (age={:.0f}s)", root,
                   age);
    return Reply::null();
  }
  const cache::TreeNode node = cache::assemble_shallow(node_path, *entry.data, 2);
  lib::log::info(kTarget, "[get_node_children] node_path={} children={}", node_path,
                 node.children.size());
  std::string out = "[";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i) out.push_back(',');
    cache::tree_node_to_json(node.children[i], out);
  }
  out.push_back(']');
  return Reply::json_text(std::move(out));
}

// Reads the arguments now and leaves the scan to the returned work. The closure owns its strings
// and holds no reference to the reader or the app, but it keeps the bare event sink pointer, which
// must stay valid until the work has run.
Work scan_directory(const ArgReader& a, AppHandle& app) {
  std::string path = platform::raw_path(a.string("path"));
  auto max_depth = a.optional_u32("maxDepth");
  auto excludes = a.optional_strings("excludePaths");
  auto engine = a.optional_string("scannerEngine");
  lib::EventSink* events = app.events;
  return [path = std::move(path), max_depth, excludes = std::move(excludes),
          engine = std::move(engine), events]() mutable -> Reply {
    // Moves the captured exclusions and engine name away, so the work is good for one run only.
    auto r = scanner::scan_directory_blocking(path, max_depth, std::move(excludes),
                                              std::move(engine), events);
    if (!r.ok()) return Reply::error(r.error);
    const auto t0 = std::chrono::steady_clock::now();
    cache::ScanResult result;
    result.tree =
        cache::assemble_shallow(platform::path_text(r.data->root), *r.data, scanner::kReplyDepth);
    lib::log::info(
        "brenvik_lib::scanner", "[post-walk] assemble_shallow(depth={}): {} ms",
        scanner::kReplyDepth,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count());
    result.hidden_space = scanner::compute_hidden_space(r.data->root, r.data->total_size);
    result.large_files = r.data->large_files;
    // Gives up this reference to the scan data before the JSON text is built. It must stay below
    // the tree, hidden space and large files steps, which still read the data.
    r.data.reset();
    std::string out;
    cache::scan_result_to_json(result, out);
    return Reply::json_text(std::move(out));
  };
}

}  // namespace lib::commands
