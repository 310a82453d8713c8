// The parallel-walker scan engine: our parallel walker reads folders on the
// data-parallel pool; the per-folder filter (on pool threads) measures files,
// sizes bundles and drops what the walk must not enter; the loop on the
// calling thread counts, records, publishes progress and watches for
// cancellation. A cancelled walk is stopped and waited for before the engine
// answers, so nothing of it runs into the next scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <span>
#include <thread>

#include <fmt/format.h>
#include <tbb/concurrent_unordered_set.h>
#include <tbb/enumerable_thread_specific.h>

#include "cache/scan_cache.hpp"
#include "lib/log.hpp"
#include "platform/bulk_reader.hpp"
#include "platform/data_parallel_pool.hpp"
#include "platform/file_facts.hpp"
#include "platform/os_error.hpp"
#include "scanner/engines.hpp"
#include "scanner/parallel_walker.hpp"
#include "walk/scan_gate.hpp"
#include "walk/walk_rules.hpp"

namespace scanner {

namespace {

constexpr const char* kTarget = "brenvik_lib::scanner";
// Folders with more entries than this are measured by several threads.
constexpr std::size_t kParallelAbove = 2048;
constexpr std::size_t kChunk = 128;

struct DevIno {
  std::uint64_t dev, ino;
  bool operator==(const DevIno&) const = default;
};
struct DevInoHash {
  std::size_t operator()(const DevIno& k) const {
    return std::hash<std::uint64_t>()(k.ino * 0x9E3779B97F4A7C15ULL ^ k.dev);
  }
};

// Builds made for the tests: the folder that BRENVIK_TEST_HOLD_FOLDER names
// is not read until the scan is cancelled (two minutes at most), so a test's
// Cancel always meets a running scan, however fast the disk. The rest of the
// walk and its progress go on meanwhile.
void hold_for_test([[maybe_unused]] const std::string& folder,
                   [[maybe_unused]] const std::atomic<bool>& cancel) {
#ifdef BRENVIK_TEST_SETTINGS
  static const char* const held = std::getenv("BRENVIK_TEST_HOLD_FOLDER");
  if (held == nullptr || folder != held) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!cancel.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
#endif
}

}  // namespace

struct BundleRecord {
  std::string name;  // path text
  std::shared_ptr<const WalkFolder> parent;
  std::uint64_t size = 0;
  std::uint32_t depth = 0;
};

struct CallbackContext {
  const walk::ScanGate* gate = nullptr;
  walk::Exclusions exclusions;
  tbb::concurrent_unordered_set<DevIno, DevInoHash> hard_links;
  std::mutex found_lock;  // guards bundles and large_files
  std::vector<BundleRecord> bundles;
  std::vector<cache::LargeFile> large_files;
  std::uint64_t root_dev = 0;
  std::atomic<bool>* cancel = nullptr;
  walk::ResourceFailure failure;
  // The result's folder ids, given out as the walk finds folders (0 is the root).
  std::atomic<std::uint32_t> next_folder{1};

  std::uint64_t counted_size(std::uint64_t dev, std::uint64_t ino, std::uint64_t nlink,
                             std::uint64_t bytes) {
    if (nlink >= 2 && !hard_links.insert(DevIno{dev, ino}).second) return 0;
    return bytes;
  }
};

namespace {

std::uint64_t size_bundle(const std::string& path, CallbackContext& ctx) {
  std::uint64_t total = 0;
  std::vector<std::string> stack{path};
  while (!stack.empty()) {
    const std::string p = std::move(stack.back());
    stack.pop_back();
    if (ctx.cancel->load(std::memory_order_relaxed)) break;  // the result is discarded anyway
    // Through the gate, every call on the worker's own thread: a pool thread
    // must never wait on the volume.
    auto got = ctx.gate->read(platform::path_text(p), [p, remote = ctx.gate->remote()] {
      return platform::read_dir_bulk(
          p, remote ? platform::ReadThreads::Caller : platform::ReadThreads::Pool);
    });
    if (!got) break;  // the volume does not answer: the rest of it neither
    auto& r = *got;
    if (!r.ok()) {
      if (walk::is_resource_error(r.error)) ctx.failure.record(platform::path_text(p), r.error);
      continue;
    }
    for (const auto& e : r.entries) {
      if (e.error != 0) continue;
      if (e.obj_type == platform::kTypeFile) {
        total += ctx.counted_size(e.dev_id, e.file_id, e.link_count,
                                  e.alloc_size > 0 ? static_cast<std::uint64_t>(e.alloc_size) : 0);
      } else if (e.obj_type == platform::kTypeDir) {
        stack.push_back(platform::join_path(p, e.bytes()));
      }
    }
  }
  return total;
}

}  // namespace

// Keeps or drops one entry of `folder` (entries at depth folder.depth + 1);
// writes the size of files into the entry's value.
// `i` is the entry's place in the list as read (its facts, when read
// through the gate).
bool keep_walk_entry(CallbackContext& ctx, const WalkFolder& folder, int dirfd,
                     std::vector<BundleRecord>& local_bundles,
                     const std::shared_ptr<const WalkFolder>& folder_ref, const FolderList& list,
                     std::size_t i, DirEntry& e) {
  const char* c_name = list.c_name(e);
  const EntryFacts* facts = list.facts.empty() ? nullptr : &list.facts[i];
  constexpr int kFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
  switch (e.type) {
    case EntryType::Unknown:
    case EntryType::Symlink:
      return false;
    case EntryType::Dir: {
      if (ctx.root_dev != 0) {
        if (facts) {
          if (facts->known && facts->dev != ctx.root_dev) return false;  // another volume
        } else {
          struct statx sx;
          if (::statx(dirfd, c_name, kFlags, STATX_TYPE, &sx) == 0 &&
              makedev(sx.stx_dev_major, sx.stx_dev_minor) != ctx.root_dev) {
            return false;  // another volume
          }
        }
      }
      const std::string_view name = list.name(e);
      std::string converted;
      if (!e.plain) converted = platform::path_text(name);
      const std::string_view text = e.plain ? name : converted;
      if (ctx.exclusions.excludes(folder.text, text)) return false;
      if (!walk::is_bundle_name(name)) return true;
      const std::uint64_t total = size_bundle(platform::join_path(folder.bytes(), name), ctx);
      local_bundles.push_back({std::string(text), folder_ref, total, folder.depth + 1});
      return false;
    }
    default: {
      struct statx sx;
      std::uint64_t size = 0;
      if (facts) {
        if (facts->known)
          size = ctx.counted_size(facts->dev, facts->ino, facts->nlink, facts->bytes);
      } else if (::statx(dirfd, c_name, kFlags, STATX_INO | STATX_NLINK | STATX_BLOCKS, &sx) == 0) {
        size = ctx.counted_size(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino,
                                sx.stx_nlink, platform::allocated_bytes(sx.stx_blocks));
      }
      e.value = size;
      return true;
    }
  }
}

namespace {

// The result's id of a folder of the walk; below the depth limit, the id of
// its ancestor at the limit, which the bytes below it are credited to.
cache::ScanData::FolderId record_of(std::uint32_t depth, std::uint32_t tag) {
  return depth == 0 ? 0 : tag;
}

}  // namespace

// The walker's per-folder filter. With `names`, it also stores the kept
// entries' names in the result (their places in DirEntry::note), on the
// walk's threads, where the names were just read, and numbers the kept
// folders (DirEntry::tag, their hashes in DirEntry::value); without, a kept
// folder's tag is the record its bytes go to. It notes large files here,
// where their names are at hand.
void filter_dir_children(CallbackContext& ctx, const std::shared_ptr<const WalkFolder>& folder,
                         int dirfd, FolderList& list, cache::NameWriter* names) {
  auto& entries = list.entries;
  const std::size_t n = entries.size();
  std::vector<BundleRecord> bundles;
  std::size_t out = 0;
  if (n > kParallelAbove) {
    std::vector<std::uint8_t> keep(n);
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    std::vector<std::vector<BundleRecord>> per_chunk(chunks);
    platform::parallel_chunks(n, kChunk, [&](std::size_t begin, std::size_t end) {
      auto& local = per_chunk[begin / kChunk];
      for (std::size_t i = begin; i < end; ++i) {
        keep[i] = keep_walk_entry(ctx, *folder, dirfd, local, folder, list, i, entries[i]);
      }
    });
    for (auto& b : per_chunk) {
      bundles.insert(bundles.end(), std::make_move_iterator(b.begin()),
                     std::make_move_iterator(b.end()));
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (keep[i]) entries[out++] = entries[i];
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (keep_walk_entry(ctx, *folder, dirfd, bundles, folder, list, i, entries[i])) {
        entries[out++] = entries[i];
      }
    }
  }
  entries.resize(out);
  std::uint32_t id = 0;
  if (names) {
    std::uint32_t dirs = 0;
    for (const DirEntry& e : entries) dirs += e.type == EntryType::Dir;
    if (dirs) id = ctx.next_folder.fetch_add(dirs, std::memory_order_relaxed);
  }
  const std::uint64_t hash = folder->depth == 0 ? cache::ScanData::root_hash() : folder->value;
  const cache::ScanData::FolderId target = record_of(folder->depth, folder->tag);
  std::vector<cache::LargeFile> large;
  std::string converted;
  for (DirEntry& e : entries) {
    const bool dir = e.type == EntryType::Dir;
    const bool is_large = !dir && e.value >= cache::kLargeFileThreshold;
    if (!names && !is_large) {
      e.tag = target;
      continue;
    }
    std::string_view text = list.name(e);
    if (!e.plain) text = converted = platform::path_text(text);
    if (is_large) {
      large.push_back(walk::large_file(folder->text, text, e.value));
    }
    if (!names) continue;
    e.note = names->add(text);
    if (dir) {
      e.tag = id++;
      e.value = cache::ScanData::folder_hash(hash, text);
    }
  }
  if (!bundles.empty() || !large.empty()) {
    std::lock_guard g(ctx.found_lock);
    ctx.bundles.insert(ctx.bundles.end(), std::make_move_iterator(bundles.begin()),
                       std::make_move_iterator(bundles.end()));
    ctx.large_files.insert(ctx.large_files.end(), std::make_move_iterator(large.begin()),
                           std::make_move_iterator(large.end()));
  }
}

walk::EngineResult scan_with_parallel(const std::string& root, std::uint32_t max_depth,
                                      const std::vector<std::string>& excludes,
                                      lib::EventSink* progress) {
  using clock = std::chrono::steady_clock;
  auto& cancel = cache::scan_cancel_flag();
  const walk::ScanGate gate = walk::ScanGate::for_root(root, &cancel);
  const walk::RootFacts root_facts = walk::inspect_root(root, gate);
  if (root_facts.error) return {nullptr, *root_facts.error};
  CallbackContext ctx{&gate,
                      walk::Exclusions(walk::merge_excludes(excludes)),
                      {},
                      {},
                      {},
                      {},
                      root_facts.dev,
                      &cancel,
                      {}};
  const std::string root_text = platform::path_text(root);
  walk::WalkRecord rec(root_text, max_depth);
  rec.walked_ids = true;
  const auto start = clock::now();
  auto last_publish = start;

  // An exclusion equal to the root leaves nothing to walk.
  const bool root_excluded = ctx.exclusions.excludes_path(root_text);
  bool cancelled = false;
  if (!root_excluded) {
    // Each of the walk's threads stores names through a writer of its own.
    tbb::enumerable_thread_specific<cache::NameWriter> writers(
        [&rec] { return rec.data->name_writer(); });
    ParallelWalker walker(
        root,
        [&ctx, &writers, max_depth](const std::shared_ptr<const WalkFolder>& f, int dirfd,
                                    FolderList& list) {
          hold_for_test(f->text, *ctx.cancel);
          filter_dir_children(ctx, f, dirfd, list,
                              f->depth < max_depth ? &writers.local() : nullptr);
        },
        std::chrono::seconds(1), &gate);
    FolderBatch batch;
    // Reused from folder to folder: the entries as the data takes them.
    std::vector<cache::ScanData::WalkedEntry> listing;
    bool failed = false;
    while (!failed) {
      const auto got = walker.next(batch, clock::now() + walk::kProgressEvery);
      if (got == ParallelWalker::Next::End) break;
      if (got == ParallelWalker::Next::Busy) {
        return {nullptr,
                "Scan could not start: the scanner's worker threads stayed busy for more than 1 "
                "second. Try again in a moment."};
      }
      if (got == ParallelWalker::Next::Batch) {
        std::uint32_t begin = 0;
        for (const FolderPart& part : batch.parts) {
          const auto entries = std::span(batch.entries).subspan(begin, part.end - begin);
          begin = part.end;
          if (part.error != 0) {
            const WalkFolder& f = *part.failed;
            if (walk::is_resource_error(part.error)) {
              ctx.failure.record(f.text, part.error);
              failed = true;
              break;
            }
            // A folder of a volume that stopped answering is told of once,
            // at the end.
            if (part.error == ETIMEDOUT && gate.remote()) continue;
            if (part.error != EACCES) {
              lib::log::warn(kTarget, "scan error: IO error for operation on {}: {}", f.text,
                             platform::os_error_text(part.error));
            }
            continue;
          }
          const bool listed = part.depth < max_depth;
          listing.clear();
          std::uint64_t files = 0, bytes = 0;
          for (const auto& e : entries) {
            if (e.type == EntryType::Dir) {
              ++rec.dirs_found;
              if (listed) listing.push_back({e.value, e.note, e.tag});
              continue;
            }
            ++files;
            bytes += e.value;
            if (listed) listing.push_back({e.value, e.note, cache::ScanData::kNoFolder});
          }
          // Large files were noted by the filter.
          rec.count_small_leaves(files, bytes);
          const cache::ScanData::FolderId id = record_of(part.depth, part.tag);
          if (listed) {
            rec.data->append_walked(id, listing);
          } else {
            rec.data->add_deep_at(id, bytes);
          }
        }
        walker.recycle(std::move(batch));
        if (failed) break;
      }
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
    // Leaving the scope stops the walker and waits for its tasks.
  }
  if (cancelled) return {nullptr, "Scan cancelled"};
  if (ctx.failure.failed()) {
    lib::log::error(kTarget, "[walk:parallel] {}", ctx.failure.message());
    return {nullptr, ctx.failure.message()};
  }
  lib::log::info(kTarget, "[walk:parallel] walk finished at {} ms",
                 walk::whole_ms(start, clock::now()));
  if (auto unread = gate.unread_text()) lib::log::warn(kTarget, "scan error: {}", *unread);
  if (cancel.load(std::memory_order_relaxed)) return {nullptr, "Scan cancelled"};
  {
    std::lock_guard g(ctx.found_lock);
    rec.large_files = std::move(ctx.large_files);
    cache::NameWriter names = rec.data->name_writer();
    for (auto& b : ctx.bundles) {
      const WalkFolder& parent = *b.parent;
      rec.count_leaf(parent.text, b.name, b.size);
      if (b.depth <= max_depth) {
        const cache::ScanData::WalkedEntry e{b.size, names.add(b.name), cache::ScanData::kNoFolder};
        rec.data->append_walked(record_of(parent.depth, parent.tag), {&e, 1});
      } else {
        rec.data->add_deep_at(record_of(parent.depth, parent.tag), b.size);
      }
    }
  }
  auto data =
      walk::assemble_scan(std::move(rec), root, walk::EngineKind::Parallel, progress, start);
  cache::store_scan_evicting(root, data);
  return {std::move(data), {}};
}

}  // namespace scanner
