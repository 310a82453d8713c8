// The bulk-attribute scan engine.
//
// Threads: the calling thread collects; one walk thread per scan enters the
// data-parallel pool and waits there for the walk; pool workers run one
// walk_dir_bulk job per folder. Jobs send one message per folder (and one per
// bundle or volume leaf) over a channel of 10,000 messages; the collector
// receives with a 200 ms deadline so that it publishes progress and sees
// cancellation while the walk is silent. On every end the walk thread has
// finished before the engine returns, so no job outlives the scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/statvfs.h>
#include <cerrno>

#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include <tbb/concurrent_unordered_set.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_group.h>

#include "cache/scan_cache.hpp"
#include "lib/log.hpp"
#include "macos_walker/bounded_channel.hpp"
#include "macos_walker/bulk_engine.hpp"
#include "platform/bulk_reader.hpp"
#include "platform/data_parallel_pool.hpp"
#include "walk/walk_rules.hpp"

namespace macos_walker {

namespace {

constexpr const char* kTarget = "brenvik_lib::macos_walker";
constexpr std::size_t kChannelCapacity = 10'000;
constexpr std::chrono::milliseconds kRecvDeadline{200};
// Folders with more entries are read and sent in parts of this size.
constexpr std::size_t kPartEntries = 8192;

struct WalkMessage {
  bool leaf = false;
  std::string path;  // listing: the folder; leaf: the folder holding it
  // A listing within the depth limit, its names already in the result.
  std::vector<cache::ScanData::StoredEntry> stored;
  // A listing below the limit, only counted and folded: its large files by
  // name, the others as a count and a sum.
  cache::Listing large;
  std::uint64_t small_files = 0;
  std::string name;        // leaf only
  std::uint64_t size = 0;  // leaf: its size; listing below the limit: the small files' sum
  std::uint32_t depth = 0;
};

struct DevIno {
  std::uint64_t dev, ino;
  bool operator==(const DevIno&) const = default;
};
struct DevInoHash {
  std::size_t operator()(const DevIno& k) const {
    return std::hash<std::uint64_t>()(k.ino * 0x9E3779B97F4A7C15ULL ^ k.dev);
  }
};

// A folder's path as path text (the key) and, when they differ, as raw bytes.
struct FolderPath {
  std::string text;
  std::string raw;  // empty when equal to text
  const std::string& bytes() const { return raw.empty() ? text : raw; }

  FolderPath child(const platform::BulkEntry& e, std::string_view key_name) const {
    FolderPath c;
    c.text = platform::join_path(text, key_name);
    if (!raw.empty() || !e.raw_name.empty()) c.raw = platform::join_path(bytes(), e.bytes());
    return c;
  }
};

struct WalkContext {
  BoundedChannel<WalkMessage>& channel;
  std::string root_text;
  walk::Exclusions exclusions;
  tbb::concurrent_unordered_set<DevIno, DevInoHash> hard_links;
  std::uint32_t n;
  std::uint64_t root_dev;
  std::atomic<bool>& cancel;
  walk::ResourceFailure failure;
  // Each walk thread stores the names it lists through a writer of its own.
  tbb::enumerable_thread_specific<cache::NameWriter>& names;

  // Size of a regular file, counting each hard-linked file once per scan.
  std::uint64_t file_size(const platform::BulkEntry& e) {
    const std::uint64_t size = e.alloc_size > 0 ? static_cast<std::uint64_t>(e.alloc_size) : 0;
    if (e.link_count >= 2 && !hard_links.insert(DevIno{e.dev_id, e.file_id}).second) return 0;
    return size;
  }
};

std::uint64_t size_bundle(const FolderPath& bundle, WalkContext& ctx) {
  std::uint64_t total = 0;
  std::vector<std::string> stack{bundle.bytes()};
  while (!stack.empty()) {
    const std::string p = std::move(stack.back());
    stack.pop_back();
    if (ctx.cancel.load(std::memory_order_relaxed)) break;
    platform::BulkRead r = platform::read_dir_bulk(p);
    if (!r.ok()) {
      if (walk::is_resource_error(r.error)) ctx.failure.record(platform::path_text(p), r.error);
      continue;
    }
    for (const platform::BulkEntry& e : r.entries) {
      if (e.error != 0 || e.obj_type == platform::kTypeSymlink) continue;
      if (e.obj_type == platform::kTypeFile) {
        total += ctx.file_size(e);
      } else if (e.obj_type == platform::kTypeDir) {
        stack.push_back(platform::join_path(p, e.bytes()));
      }
    }
  }
  return total;
}

// Used space of the volume mounted at `path`, or -1.
std::int64_t volume_used(const std::string& path) {
  struct statvfs sv;
  if (::statvfs(path.c_str(), &sv) != 0) return -1;
  return static_cast<std::int64_t>((sv.f_blocks - sv.f_bfree) * sv.f_frsize);
}

bool lies_under_system_volumes(std::string_view path) {
  return path.size() > 0 && path[0] == '/' &&
         platform::paths_equal(walk::ancestor_at_depth("/", path, 2), "/System/Volumes");
}

// Folders the collector resolved lately, by path. Most listings arrive soon
// after their parent's, so a folder costs one probe of the data's table
// instead of one per component of its path. A slot keeps the whole path, so
// a hit is exact.
class RecentFolders {
 public:
  explicit RecentFolders(cache::ScanData& data) : data_(data), slots_(kSlots) {}

  cache::ScanData::FolderId folder_for(std::string_view path) {
    Slot& s = slot(path);
    if (s.id != cache::ScanData::kNoFolder && s.path == path) return s.id;
    cache::ScanData::FolderId id = cache::ScanData::kNoFolder;
    const std::size_t cut = path.rfind('/');
    if (cut != std::string_view::npos && cut > 0) {
      const std::string_view parent = path.substr(0, cut);
      const std::string_view name = path.substr(cut + 1);
      const Slot& p = slot(parent);
      if (p.id != cache::ScanData::kNoFolder && p.path == parent && !name.empty() && name != ".")
        id = data_.folder_in(p.id, name);
    }
    if (id == cache::ScanData::kNoFolder) id = data_.folder_for(path);
    s.path.assign(path);
    s.id = id;
    return id;
  }

 private:
  static constexpr std::size_t kSlots = 1024;  // a power of two; paths are long
  struct Slot {
    std::string path;
    cache::ScanData::FolderId id = cache::ScanData::kNoFolder;
  };
  Slot& slot(std::string_view path) {
    return slots_[std::hash<std::string_view>()(path) & (kSlots - 1)];
  }
  cache::ScanData& data_;
  std::vector<Slot> slots_;
};

}  // namespace

// An open folder, shared by the jobs of its subfolders until they open them.
struct DirFd {
  int fd;
  explicit DirFd(int f) : fd(f) {}
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads `folder`, opened through its parent's descriptor when there is one.
void walk_dir_bulk(const FolderPath& folder, std::uint32_t depth, WalkContext& ctx,
                   tbb::task_group& scope, std::shared_ptr<DirFd> parent);

// Lists one part of a folder's entries, starts its subfolders and sends the
// listing.
void send_part(const FolderPath& folder, std::uint32_t depth, WalkContext& ctx,
               tbb::task_group& scope, const std::shared_ptr<DirFd>& self, bool probe_devices,
               std::span<platform::BulkEntry> entries) {
  const bool shallow = depth + 1 <= ctx.n;
  cache::NameWriter* names = shallow ? &ctx.names.local() : nullptr;
  std::vector<cache::ScanData::StoredEntry> stored;
  // Below the depth limit files are only counted and folded: only the large
  // ones, which the record lists, travel with their names.
  cache::Listing large;
  std::uint64_t small_files = 0, small_bytes = 0;
  if (shallow) stored.reserve(entries.size());
  std::string converted;
  for (platform::BulkEntry& e : entries) {
    if (e.error != 0) continue;
    if (e.obj_type == platform::kTypeFile) {
      const std::uint64_t size = ctx.file_size(e);
      if (!shallow && size < cache::kLargeFileThreshold) {
        ++small_files;
        small_bytes += size;
        continue;
      }
      const std::string_view key =
          e.raw_name.empty() ? std::string_view(e.name) : (converted = e.key_name());
      if (shallow) {
        stored.push_back({size, names->add(key), false});
      } else {
        large.add(key, size, false);
      }
      continue;
    }
    if (e.obj_type != platform::kTypeDir) continue;
    const std::string_view key_name =
        e.raw_name.empty() ? std::string_view(e.name) : (converted = e.key_name());
    FolderPath child = folder.child(e, key_name);
    std::uint64_t dev = e.dev_id;
    if (probe_devices) {
      struct stat st;
      if (::stat(child.bytes().c_str(), &st) == 0) dev = st.st_dev;
    }
    if (ctx.root_dev != 0 && dev != ctx.root_dev) {
      // Another volume: only volumes under /System/Volumes/ show, as leaves.
      if (!lies_under_system_volumes(child.text)) continue;
      if (ctx.exclusions.excludes_path(child.text)) continue;
      const std::int64_t used = volume_used(child.bytes());
      if (used < 1) continue;
      ctx.channel.send(WalkMessage{true,
                                   folder.text,
                                   {},
                                   {},
                                   0,
                                   std::string(key_name),
                                   static_cast<std::uint64_t>(used),
                                   depth + 1});
      continue;
    }
    if (ctx.exclusions.excludes(folder.text, key_name)) continue;
    if (walk::is_bundle_name(e.name)) {
      const std::uint64_t total = size_bundle(child, ctx);
      ctx.channel.send(
          WalkMessage{true, folder.text, {}, {}, 0, std::string(key_name), total, depth + 1});
      continue;
    }
    if (shallow) stored.push_back({0, names->add(key_name), true});
    platform::spawn(scope, [child = std::move(child), depth, &ctx, &scope, self] {
      walk_dir_bulk(child, depth + 1, ctx, scope, self);
    });
  }
  if (!stored.empty() || !large.empty() || small_files != 0) {
    ctx.channel.send(WalkMessage{false,
                                 folder.text,
                                 std::move(stored),
                                 std::move(large),
                                 small_files,
                                 {},
                                 small_bytes,
                                 depth + 1});
  }
}

void walk_dir_bulk(const FolderPath& folder, std::uint32_t depth, WalkContext& ctx,
                   tbb::task_group& scope, std::shared_ptr<DirFd> parent) {
  if (ctx.cancel.load(std::memory_order_relaxed) || ctx.failure.failed()) return;
  // The name in the parent is the last component of the path's bytes, which
  // saves each task a copy of it.
  const std::string& bytes = folder.bytes();
  const char* name = bytes.c_str() + (bytes.rfind('/') + 1);
  const int fd =
      walk::open_walk_folder(folder.text, parent ? parent->fd : -1, name, folder.bytes(), false);
  parent.reset();
  if (fd < 0) {
    if (walk::is_resource_error(-fd)) ctx.failure.record(folder.text, -fd);
    return;
  }
  auto self = std::make_shared<DirFd>(fd);
  const bool probe_devices = platform::paths_equal(folder.bytes(), "/System/Volumes") ||
                             platform::paths_equal(folder.bytes(), "/Volumes");
  // A very large folder is read, measured and sent in parts, so that its
  // whole listing is never held at once on its way to the collector.
  const int err =
      platform::read_dir_bulk_parts(fd, kPartEntries, [&](std::span<platform::BulkEntry> entries) {
        send_part(folder, depth, ctx, scope, self, probe_devices, entries);
      });
  if (err != 0 && walk::is_resource_error(err)) ctx.failure.record(folder.text, err);
}

void bulk_walk_thread(WalkContext& ctx, const std::string& root, std::exception_ptr& failure) {
  try {
    auto walk = [&] {
      platform::pool_sync::TaskBody body;
      tbb::task_group scope;
      FolderPath top{ctx.root_text, ctx.root_text == root ? std::string() : root};
      try {
        walk_dir_bulk(top, 0, ctx, scope, nullptr);
      } catch (...) {
        platform::wait_all(scope);
        throw;
      }
      platform::wait_all(scope);
    };
    // When every slot is taken, another thread runs the walk once one frees.
    platform::pool_sync::release();
    platform::data_parallel_pool().execute(walk);
    platform::pool_sync::acquire();
  } catch (...) {
    failure = std::current_exception();
  }
  ctx.channel.close_senders();
}

walk::EngineResult scan_with_bulk_attrs(const std::string& root, std::uint32_t max_depth,
                                        const std::vector<std::string>& excludes,
                                        lib::EventSink* progress) {
  using clock = std::chrono::steady_clock;
  if (auto err = walk::check_root(root)) return {nullptr, *err};
  auto& cancel = cache::scan_cancel_flag();
  BoundedChannel<WalkMessage> channel(kChannelCapacity);
  const auto start = clock::now();
  auto last_publish = start;
  walk::WalkRecord rec(platform::path_text(root), max_depth);
  tbb::enumerable_thread_specific<cache::NameWriter> names(
      [&rec] { return rec.data->name_writer(); });
  WalkContext ctx{channel, rec.root,  walk::Exclusions(walk::merge_excludes(excludes)),
                  {},      max_depth, walk::root_device(root),
                  cancel,  {},        names};
  std::exception_ptr failure;
  std::thread walker([&] { bulk_walk_thread(ctx, root, failure); });

  // Folders deeper than the limit fold into their ancestor at the limit;
  // consecutive messages often share it.
  std::string last_folder, last_key;
  const auto fold = [&](const std::string& path) -> const std::string& {
    if (path != last_folder) {
      last_folder = path;
      last_key = walk::fold_key(ctx.root_text, path, max_depth);
    }
    return last_key;
  };
  RecentFolders recent(*rec.data);
  bool cancelled = false;
  WalkMessage msg;
  try {
    for (;;) {
      const auto got = channel.recv_until(msg, clock::now() + kRecvDeadline);
      if (got == BoundedChannel<WalkMessage>::Recv::Closed) break;
      if (got == BoundedChannel<WalkMessage>::Recv::Timeout) {
        if (cancel.load(std::memory_order_relaxed)) {
          cancelled = true;
          break;
        }
        walk::emit_scan_progress(progress, rec.progress(start));
        last_publish = clock::now();
        continue;
      }
      if (!msg.leaf && msg.depth <= max_depth) {
        for (const auto& c : msg.stored) {
          if (c.is_dir) {
            ++rec.dirs_found;
            continue;
          }
          // Only a large file's record needs its name here.
          rec.count_leaf(msg.path,
                         c.size >= cache::kLargeFileThreshold ? rec.data->stored_name(c.name)
                                                              : std::string_view(),
                         c.size);
        }
        rec.data->append_stored(recent.folder_for(msg.path), msg.stored, nullptr);
      } else if (!msg.leaf) {
        rec.count_small_leaves(msg.small_files, msg.size);
        std::uint64_t folded = msg.size;
        for (std::size_t i = 0; i < msg.large.size(); ++i) {
          const cache::EntryView c = msg.large[i];
          rec.count_leaf(msg.path, c.name, c.size);
          folded += c.size;
        }
        rec.add_deep(fold(msg.path), folded);
      } else {
        rec.count_leaf(msg.path, msg.name, msg.size);
        if (msg.depth <= max_depth) {
          rec.append_one(msg.path, {std::move(msg.name), msg.size, false});
        } else {
          rec.add_deep(fold(msg.path), msg.size);
        }
      }
      msg.stored = {};
      msg.large = {};
      const auto t = clock::now();
      if (t - last_publish >= walk::kProgressEvery) {
        if (cancel.load(std::memory_order_relaxed)) {
          cancelled = true;
          break;
        }
        walk::emit_scan_progress(progress, rec.progress(start));
        last_publish = t;
      }
    }
  } catch (...) {
    // The walk must not outlive the scan, whatever stopped the collector.
    channel.close_receiver();
    walker.join();
    throw;
  }
  if (cancelled) {
    channel.close_receiver();
    walker.join();
    return {nullptr, "Scan cancelled"};
  }
  walker.join();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      lib::log::error(kTarget, "[walk:bulk] walk failed: {}", e.what());
    } catch (...) {
    }
    return {nullptr, "Walk thread panicked"};
  }
  if (ctx.failure.failed()) {
    lib::log::error(kTarget, "[walk:bulk] {}", ctx.failure.message());
    return {nullptr, ctx.failure.message()};
  }
  lib::log::info(kTarget, "[walk:bulk] walk finished at {} ms",
                 walk::whole_ms(start, clock::now()));
  if (cancel.load(std::memory_order_relaxed)) return {nullptr, "Scan cancelled"};
  auto data = walk::assemble_scan(std::move(rec), root, walk::EngineKind::Bulk, progress, start);
  cache::store_scan(root, data);
  return {std::move(data), {}};
}

}  // namespace macos_walker
