// The bulk-attribute scan engine.
//
// Threads: the calling thread collects; one walk thread per scan enters the
// data-parallel pool and waits there for the walk; pool workers run one
// walk_dir_bulk job per folder. Jobs send one message per folder (per read
// buffer of a large one, and one per bundle or volume leaf) over a channel of
// 10,000 messages; the collector receives with a 200 ms deadline so that it
// publishes progress and sees cancellation while the walk is silent. The
// walk threads store the names in the result and give each folder within the
// depth limit a node, through which the collector adds it once; the
// collector looks no path up. On every end the walk thread has finished
// before the engine returns, so no job outlives the scan. On a remote
// volume each folder is read whole by a gate worker (walk/scan_gate.hpp),
// which a job waits on for at most the gate's limit, and no longer once the
// scan is cancelled.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/statvfs.h>
#include <cerrno>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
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
#include "platform/mount_watch.hpp"
#include "platform/unique_fd.hpp"
#include "walk/scan_gate.hpp"
#include "walk/walk_rules.hpp"

namespace macos_walker {

namespace {

constexpr const char* kTarget = "brenvik_lib::macos_walker";
constexpr std::size_t kChannelCapacity = 10'000;
constexpr std::chrono::milliseconds kRecvDeadline{200};

// A folder within the depth limit, made by the job that lists its parent.
// Its parent's listing and its own listing both carry it to the collector,
// which finds the folder in the result once, whichever arrives first, and
// keeps the id here: no folder's path is hashed or looked up. Only the
// collector reads or writes `id`.
struct FolderNode {
  FolderNode* parent;  // null for the root
  std::uint32_t name;  // the stored name (none for the root)
  cache::ScanData::FolderId id;
};

// Nodes of one walk thread, kept until the scan ends.
class NodeArena {
 public:
  FolderNode* make(FolderNode* parent, std::uint32_t name) {
    if (used_ == kBlock) {
      blocks_.push_back(std::make_unique_for_overwrite<FolderNode[]>(kBlock));
      used_ = 0;
    }
    FolderNode* n = &blocks_.back()[used_++];
    *n = {parent, name, cache::ScanData::kNoFolder};
    return n;
  }

 private:
  static constexpr std::size_t kBlock = 1024;
  std::vector<std::unique_ptr<FolderNode[]>> blocks_;
  std::size_t used_ = kBlock;
};

// A listing's entries, their names already in the result, and the nodes of
// its folders in order.
struct ListingBuffers {
  std::vector<cache::ScanData::StoredEntry> stored;
  std::vector<FolderNode*> dirs;
};

// Listing buffers go from the walk threads to the collector and back, so
// that sending a folder allocates nothing once the walk is under way and no
// thread frees what another allocated.
class BufferPool {
 public:
  // Buffers that grew past this many entries are let go.
  static constexpr std::size_t kKeepEntries = 1024;
  static constexpr std::size_t kBatch = 64;

  void give(std::vector<ListingBuffers>& batch) {
    std::lock_guard g(m_);
    for (auto& b : batch) free_.push_back(std::move(b));
    batch.clear();
  }
  void take(std::vector<ListingBuffers>& into) {
    std::lock_guard g(m_);
    for (std::size_t i = 0; i < kBatch && !free_.empty(); ++i) {
      into.push_back(std::move(free_.back()));
      free_.pop_back();
    }
  }

 private:
  std::mutex m_;
  std::vector<ListingBuffers> free_;
};

// What one walk thread keeps for the scan.
struct WalkThread {
  cache::NameWriter names;
  NodeArena nodes;
  std::vector<ListingBuffers> spare;
};

// Rare parts of a message, apart so that the common one stays small.
struct RareParts {
  std::string path;      // the folder (holding the leaf)
  cache::Listing large;  // below the limit: the large files by name
  std::string name;      // leaf: its name
};

struct WalkMessage {
  enum class Kind : std::uint8_t { Listing, Deep, Leaf };
  Kind kind = Kind::Listing;
  std::uint32_t depth = 0;  // of the entries
  // Listing: the folder. Deep, and a leaf below the limit: the folder at the
  // limit that it folds into.
  FolderNode* node = nullptr;
  ListingBuffers listing;
  std::uint64_t small_files = 0;  // deep: files below the large-file size
  std::uint64_t size = 0;         // leaf: its size; deep: the small files' sum
  // A leaf's, and a listing's with a large file.
  std::unique_ptr<RareParts> rare;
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

  FolderPath child(const platform::BulkItem& e, std::string_view key_name) const {
    FolderPath c;
    c.text = platform::join_path(text, key_name);
    if (!raw.empty() || !e.plain) c.raw = platform::join_path(bytes(), e.raw);
    return c;
  }
};

struct WalkContext {
  const walk::ScanGate& gate;
  BoundedChannel<WalkMessage>& channel;
  std::string root_text;
  walk::Exclusions exclusions;
  tbb::concurrent_unordered_set<DevIno, DevInoHash> hard_links;
  std::uint32_t n;
  std::uint64_t root_dev;
  std::atomic<bool>& cancel;
  walk::ResourceFailure failure;
  // Each walk thread stores the names it lists through a writer of its own.
  tbb::enumerable_thread_specific<WalkThread>& threads;
  BufferPool& pool;

  // Size of a regular file, counting each hard-linked file once per scan.
  template <typename Entry>
  std::uint64_t file_size(const Entry& e) {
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
    auto got = ctx.gate.read(platform::path_text(p), [p, remote = ctx.gate.remote()] {
      return platform::read_dir_bulk(
          p, remote ? platform::ReadThreads::Caller : platform::ReadThreads::Pool);
    });
    if (!got) break;  // the volume does not answer: the rest of it neither
    const platform::BulkRead& r = *got;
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

// Used space of the volume mounted at `path`, or -1 (also when it does not
// answer).
std::int64_t volume_used(const std::string& path, const std::atomic<bool>& cancel) {
  auto got = platform::run_at(
      path,
      [path] {
        struct statvfs sv;
        if (::statvfs(path.c_str(), &sv) != 0) return std::int64_t{-1};
        return static_cast<std::int64_t>((sv.f_blocks - sv.f_bfree) * sv.f_frsize);
      },
      platform::kStepLimit, platform::LastName::Followed, &cancel);
  return got.value.value_or(-1);
}

bool lies_under_system_volumes(std::string_view path) {
  return path.size() > 0 && path[0] == '/' &&
         platform::paths_equal(walk::ancestor_at_depth("/", path, 2), "/System/Volumes");
}

// The result's folder of a node: added once, after its ancestors not added
// yet (a listing may arrive before its parent's). Every folder but the root
// is added here, so none is there before.
class NodeFolders {
 public:
  explicit NodeFolders(cache::ScanData& data) : data_(data) {}

  cache::ScanData::FolderId folder_of(FolderNode* n) {
    if (n->id != cache::ScanData::kNoFolder) return n->id;
    pending_.clear();
    FolderNode* a = n;
    for (; a->id == cache::ScanData::kNoFolder && a->parent != nullptr; a = a->parent) {
      pending_.push_back(a);
    }
    cache::ScanData::FolderId id = a->id;
    for (auto it = pending_.rbegin(); it != pending_.rend() && id != cache::ScanData::kNoFolder;
         ++it) {
      id = (*it)->id = data_.add_folder_stored(id, (*it)->name);
    }
    return n->id;
  }

 private:
  cache::ScanData& data_;
  std::vector<FolderNode*> pending_;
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
// `node`: the folder's own within the depth limit, below it the folder's at
// the limit.
void walk_dir_bulk(const FolderPath& folder, std::uint32_t depth, FolderNode* node,
                   WalkContext& ctx, tbb::task_group& scope, std::shared_ptr<DirFd> parent);

// Sends a bundle or volume leaf of `folder`: within the depth limit as an
// entry of its own, its name already in the result.
void send_leaf(WalkContext& ctx, const FolderPath& folder, std::uint32_t depth, FolderNode* node,
               std::string_view key_name, std::uint64_t size) {
  WalkMessage msg{WalkMessage::Kind::Leaf,
                  depth + 1,
                  node,
                  {},
                  0,
                  size,
                  std::make_unique<RareParts>(RareParts{folder.text, {}, std::string(key_name)})};
  if (depth + 1 <= ctx.n) {
    msg.listing.stored.push_back({size, ctx.threads.local().names.add(key_name), false});
  }
  ctx.channel.send(std::move(msg));
}

// Lists one part of a folder's entries, starts its subfolders and sends the
// listing.
void send_part(const FolderPath& folder, std::uint32_t depth, FolderNode* node, WalkContext& ctx,
               tbb::task_group& scope, const std::shared_ptr<DirFd>& self, bool probe_devices,
               std::span<platform::BulkItem> entries) {
  const bool shallow = depth + 1 <= ctx.n;
  WalkThread& local = ctx.threads.local();
  ListingBuffers listing;
  if (shallow) {
    if (local.spare.empty()) ctx.pool.take(local.spare);
    if (!local.spare.empty()) {
      listing = std::move(local.spare.back());
      local.spare.pop_back();
    }
    listing.stored.reserve(entries.size());
  }
  std::unique_ptr<RareParts> rare;
  const auto rare_parts = [&]() -> RareParts& {
    if (!rare) rare = std::make_unique<RareParts>(RareParts{folder.text, {}, {}});
    return *rare;
  };
  // Below the depth limit files are only counted and folded: only the large
  // ones, which the record lists, travel with their names.
  std::uint64_t small_files = 0, small_bytes = 0;
  std::string converted;
  for (const platform::BulkItem& e : entries) {
    if (e.error != 0) continue;
    if (e.obj_type == platform::kTypeFile) {
      const std::uint64_t size = ctx.file_size(e);
      if (!shallow && size < cache::kLargeFileThreshold) {
        ++small_files;
        small_bytes += size;
        continue;
      }
      const std::string_view key =
          e.plain ? e.raw : std::string_view(converted = platform::path_text(e.raw));
      if (shallow) {
        listing.stored.push_back({size, local.names.add(key), false});
        // The collector names the folder of a large file in its record.
        if (size >= cache::kLargeFileThreshold) rare_parts();
      } else {
        rare_parts().large.add(key, size, false);
      }
      continue;
    }
    if (e.obj_type != platform::kTypeDir) continue;
    const std::string_view key_name =
        e.plain ? e.raw : std::string_view(converted = platform::path_text(e.raw));
    FolderPath child = folder.child(e, key_name);
    std::uint64_t dev = e.dev_id;
    // Through the gate the read's device is all there is: a stat could wait.
    if (probe_devices && !ctx.gate.remote()) {
      // A volume mounted there may not answer: then the read's device stands.
      const std::string path = child.bytes();
      const auto st = platform::run_at(
          path,
          [path]() -> std::optional<std::uint64_t> {
            struct stat st;
            if (::stat(path.c_str(), &st) != 0) return std::nullopt;
            return st.st_dev;
          },
          platform::kStepLimit, platform::LastName::Followed, &ctx.cancel);
      if (st.value && *st.value) dev = **st.value;
    }
    if (ctx.root_dev != 0 && dev != ctx.root_dev) {
      // Another volume: only volumes under /System/Volumes/ show, as leaves.
      if (!lies_under_system_volumes(child.text)) continue;
      if (ctx.exclusions.excludes_path(child.text)) continue;
      const std::int64_t used = volume_used(child.bytes(), ctx.cancel);
      if (used < 1) continue;
      send_leaf(ctx, folder, depth, node, key_name, static_cast<std::uint64_t>(used));
      continue;
    }
    if (ctx.exclusions.excludes(folder.text, key_name)) continue;
    if (e.plain ? walk::is_bundle_name(e.raw) : walk::is_bundle_name(platform::lossy_utf8(e.raw))) {
      const std::uint64_t total = size_bundle(child, ctx);
      send_leaf(ctx, folder, depth, node, key_name, total);
      continue;
    }
    // Within the limit a folder has a node of its own; below it, it folds
    // into the node of its ancestor at the limit.
    FolderNode* child_node = node;
    if (shallow) {
      const std::uint32_t ref = local.names.add(key_name);
      listing.stored.push_back({0, ref, true});
      child_node = local.nodes.make(node, ref);
      listing.dirs.push_back(child_node);
    }
    // The task hands its share of the descriptor on, which the folder's job
    // lets go once it is open: one count per folder.
    struct Held {
      mutable std::shared_ptr<DirFd> fd;
    };
    platform::spawn(
        scope, [child = std::move(child), depth, child_node, &ctx, &scope, parent = Held{self}] {
          walk_dir_bulk(child, depth + 1, child_node, ctx, scope, std::move(parent.fd));
        });
  }
  if (shallow) {
    if (listing.stored.empty()) {
      if (listing.stored.capacity() <= BufferPool::kKeepEntries) {
        local.spare.push_back(std::move(listing));
      }
      return;
    }
    ctx.channel.send(WalkMessage{WalkMessage::Kind::Listing, depth + 1, node, std::move(listing), 0,
                                 0, std::move(rare)});
  } else if (rare || small_files != 0) {
    ctx.channel.send(WalkMessage{
        WalkMessage::Kind::Deep, depth + 1, node, {}, small_files, small_bytes, std::move(rare)});
  }
}

// A folder read on a gate worker, all of it the worker's own.
struct GatedRead {
  int error = 0;
  platform::UniqueFd fd;
  platform::BulkRead read;
};

// walk_dir_bulk through the gate: the folder is opened and read whole on a
// worker, and its listing goes out as one part.
void walk_dir_bulk_gated(const FolderPath& folder, std::uint32_t depth, FolderNode* node,
                         WalkContext& ctx, tbb::task_group& scope, std::shared_ptr<DirFd> parent) {
  const std::string& bytes = folder.bytes();
  std::shared_ptr<platform::UniqueFd> own_parent;
  if (parent) own_parent = std::make_shared<platform::UniqueFd>(platform::dup_fd(parent->fd));
  parent.reset();
  auto got = ctx.gate.read(folder.text, [own_parent, name = bytes.substr(bytes.rfind('/') + 1),
                                         path = bytes, key = folder.text] {
    GatedRead r;
    const int parent_fd = own_parent && own_parent->valid() ? own_parent->get() : -1;
    const int fd = walk::open_walk_folder(key, parent_fd, name.c_str(), path, false);
    if (fd < 0) {
      r.error = -fd;
      return r;
    }
    r.fd.reset(fd);
    r.read = platform::read_dir_bulk_fd(fd, platform::ReadThreads::Caller);
    return r;
  });
  if (!got) return;
  const int err = got->error != 0 ? got->error : got->read.error;
  if (err != 0) {
    if (walk::is_resource_error(err)) ctx.failure.record(folder.text, err);
    return;
  }
  auto self = std::make_shared<DirFd>(got->fd.release());
  std::vector<platform::BulkItem> items;
  items.reserve(got->read.entries.size());
  for (const platform::BulkEntry& e : got->read.entries) {
    items.push_back({e.bytes(), e.raw_name.empty(), e.obj_type, e.file_id, e.alloc_size, e.dev_id,
                     e.link_count, e.error});
  }
  if (!items.empty()) send_part(folder, depth, node, ctx, scope, self, false, items);
}

void walk_dir_bulk(const FolderPath& folder, std::uint32_t depth, FolderNode* node,
                   WalkContext& ctx, tbb::task_group& scope, std::shared_ptr<DirFd> parent) {
  if (ctx.cancel.load(std::memory_order_relaxed) || ctx.failure.failed()) return;
  if (ctx.gate.remote()) {
    walk_dir_bulk_gated(folder, depth, node, ctx, scope, std::move(parent));
    return;
  }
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
  // Both end in "Volumes", which spares other folders comparing their paths.
  const bool probe_devices = folder.bytes().find("Volumes") != std::string::npos &&
                             (platform::paths_equal(folder.bytes(), "/System/Volumes") ||
                              platform::paths_equal(folder.bytes(), "/Volumes"));
  // A very large folder is read, measured and sent one read buffer at a
  // time, so that its whole listing is never held at once on its way to the
  // collector.
  const int err = platform::read_dir_bulk_items(fd, [&](std::span<platform::BulkItem> entries) {
    send_part(folder, depth, node, ctx, scope, self, probe_devices, entries);
  });
  if (err != 0 && walk::is_resource_error(err)) ctx.failure.record(folder.text, err);
}

void bulk_walk_thread(WalkContext& ctx, const std::string& root, FolderNode* top_node,
                      std::exception_ptr& failure) {
  try {
    auto walk = [&] {
      platform::pool_sync::TaskBody body;
      tbb::task_group scope;
      FolderPath top{ctx.root_text, ctx.root_text == root ? std::string() : root};
      try {
        walk_dir_bulk(top, 0, top_node, ctx, scope, nullptr);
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
  auto& cancel = cache::scan_cancel_flag();
  const walk::ScanGate gate = walk::ScanGate::for_root(root, &cancel);
  const walk::RootFacts root_facts = walk::inspect_root(root, gate);
  if (root_facts.error) return {nullptr, *root_facts.error};
  BoundedChannel<WalkMessage> channel(kChannelCapacity);
  const auto start = clock::now();
  auto last_publish = start;
  walk::WalkRecord rec(platform::path_text(root), max_depth);
  tbb::enumerable_thread_specific<WalkThread> threads([&rec] {
    return WalkThread{rec.data->name_writer(), {}, {}};
  });
  BufferPool pool;
  WalkContext ctx{gate,
                  channel,
                  rec.root,
                  walk::Exclusions(walk::merge_excludes(excludes)),
                  {},
                  max_depth,
                  root_facts.dev,
                  cancel,
                  {},
                  threads,
                  pool};
  FolderNode top_node{nullptr, 0, rec.data->folder_for(rec.root)};
  std::exception_ptr failure;
  std::thread walker([&] { bulk_walk_thread(ctx, root, &top_node, failure); });

  NodeFolders folders(*rec.data);
  std::vector<cache::ScanData::FolderId> dir_ids;
  std::vector<ListingBuffers> returned;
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
      const std::string_view path = msg.rare ? std::string_view(msg.rare->path) : "";
      if (msg.kind == WalkMessage::Kind::Listing) {
        const auto f = folders.folder_of(msg.node);
        dir_ids.clear();
        auto node = msg.listing.dirs.begin();
        for (const auto& c : msg.listing.stored) {
          if (c.is_dir) {
            ++rec.dirs_found;
            dir_ids.push_back(folders.folder_of(*node++));
            continue;
          }
          // Only a large file's record needs its name and folder here.
          rec.count_leaf(path,
                         c.size >= cache::kLargeFileThreshold ? rec.data->stored_name(c.name)
                                                              : std::string_view(),
                         c.size);
        }
        rec.data->append_listed(f, msg.listing.stored, dir_ids);
        if (msg.listing.stored.capacity() <= BufferPool::kKeepEntries &&
            msg.listing.dirs.capacity() <= BufferPool::kKeepEntries) {
          msg.listing.stored.clear();
          msg.listing.dirs.clear();
          returned.push_back(std::move(msg.listing));
          if (returned.size() >= BufferPool::kBatch) pool.give(returned);
        }
      } else if (msg.kind == WalkMessage::Kind::Deep) {
        rec.count_small_leaves(msg.small_files, msg.size);
        std::uint64_t folded = msg.size;
        if (msg.rare) {
          const cache::Listing& large = msg.rare->large;
          for (std::size_t i = 0; i < large.size(); ++i) {
            const cache::EntryView c = large[i];
            rec.count_leaf(path, c.name, c.size);
            folded += c.size;
          }
        }
        if (folded != 0) rec.data->add_deep_at(folders.folder_of(msg.node), folded);
      } else {
        rec.count_leaf(path, msg.rare->name, msg.size);
        if (msg.depth <= max_depth) {
          rec.data->append_listed(folders.folder_of(msg.node), msg.listing.stored, {});
        } else if (msg.size != 0) {
          rec.data->add_deep_at(folders.folder_of(msg.node), msg.size);
        }
      }
      msg.listing = {};
      msg.rare.reset();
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
  if (auto unread = gate.unread_text()) lib::log::warn(kTarget, "scan error: {}", *unread);
  if (cancel.load(std::memory_order_relaxed)) return {nullptr, "Scan cancelled"};
  auto data = walk::assemble_scan(std::move(rec), root, walk::EngineKind::Bulk, progress, start);
  cache::store_scan(root, data);
  return {std::move(data), {}};
}

}  // namespace macos_walker
