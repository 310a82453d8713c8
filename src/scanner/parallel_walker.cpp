#include "scanner/parallel_walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "platform/data_parallel_pool.hpp"
#include "platform/dirent.hpp"
#include "platform/file_facts.hpp"
#include "platform/path_text.hpp"
#include "platform/unique_fd.hpp"
#include "walk/scan_gate.hpp"
#include "walk/walk_rules.hpp"

namespace scanner {

namespace {

EntryType from_dirent(unsigned char t) {
  switch (t) {
    case DT_REG:
      return EntryType::File;
    case DT_DIR:
      return EntryType::Dir;
    case DT_LNK:
      return EntryType::Symlink;
    case DT_UNKNOWN:
      return EntryType::Unknown;
    default:
      return EntryType::Other;
  }
}

EntryType from_mode(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return EntryType::File;
    case S_IFDIR:
      return EntryType::Dir;
    case S_IFLNK:
      return EntryType::Symlink;
    default:
      return EntryType::Other;
  }
}

// Folders with more entries are handed over in parts of this size.
constexpr std::size_t kPartEntries = 8192;
// Full batches on the shelves that wake a waiting loop.
constexpr std::size_t kWakeAt = 8;
// A thread's batch goes to the loop once it holds this many entries; the
// loop takes one sooner when it has nothing else.
constexpr std::size_t kBatchEntries = 1024;
// Batches and lists kept for reuse, none that a large folder grew.
constexpr std::size_t kSpareBatches = 64;
constexpr std::size_t kSpareEntries = 4 * kBatchEntries;
constexpr std::size_t kSpareNameBytes = 32 * 1024;
constexpr std::size_t kListsPerThread = 4;
// About 1.5 MB of listings, some 30 ms of the loop's work.
constexpr std::size_t kQueuedEntries = 32'768;
constexpr std::chrono::milliseconds kLookAgain{2};

// Lists to read folders into, per thread: a thread may read another folder
// while it filters one (a large folder's filter waits for other tasks).
thread_local std::vector<FolderList> spare_lists;

FolderList take_list() {
  if (spare_lists.empty()) return {};
  FolderList l = std::move(spare_lists.back());
  spare_lists.pop_back();
  l.clear();
  return l;
}

void give_back(FolderList&& l) {
  if (l.entries.capacity() > kSpareEntries || l.names.capacity() > kSpareNameBytes ||
      spare_lists.size() >= kListsPerThread) {
    return;
  }
  spare_lists.push_back(std::move(l));
}

// A folder read on a gate worker: all of it the worker's own, so that a
// worker left behind by the walk frees it when the volume answers again.
struct GatedRead {
  int error = 0;
  platform::UniqueFd fd;
  FolderList list;
};

// How often a gated read tells the gate that it is still getting answers.
constexpr std::size_t kProgressEveryEntries = 64;

// Opens the folder (by `name` in the descriptor `parent` when there is one,
// else by its path), reads all of it and measures every entry but links.
GatedRead read_gated(const platform::UniqueFd* parent, bool nofollow, const std::string& name,
                     const std::string& path, const std::string& key) {
  GatedRead out;
  const int fd =
      walk::open_walk_folder(key, parent ? parent->get() : -1, name.c_str(), path, nofollow);
  if (fd < 0) {
    out.error = -fd;
    return out;
  }
  out.fd.reset(fd);
  FolderList& list = out.list;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) {
      out.error = errno;
      return out;
    }
    if (n == 0) break;
    platform::note_progress();
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<platform::LinuxDirent64*>(buf.data() + off);
      off += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      const std::string_view nv(nm);
      list.entries.push_back(DirEntry{0, static_cast<std::uint32_t>(list.names.size()),
                                      static_cast<std::uint16_t>(nv.size()), from_dirent(d->d_type),
                                      platform::is_plain_text(nv)});
      list.names.append(nm, nv.size() + 1);
    }
  }
  list.facts.resize(list.entries.size());
  constexpr int kFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
  for (std::size_t i = 0; i < list.entries.size(); ++i) {
    DirEntry& e = list.entries[i];
    if (e.type == EntryType::Symlink) continue;
    if (i % kProgressEveryEntries == 0) platform::note_progress();
    struct statx sx;
    if (::statx(fd, list.c_name(e), kFlags, STATX_TYPE | STATX_INO | STATX_NLINK | STATX_BLOCKS,
                &sx) != 0) {
      continue;
    }
    if (e.type == EntryType::Unknown) e.type = from_mode(sx.stx_mode);
    list.facts[i] = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino, sx.stx_nlink,
                     platform::allocated_bytes(sx.stx_blocks), true};
  }
  return out;
}

}  // namespace

// A folder as the walk holds it: the folder itself, and while it is read
// and its subfolders are not all opened, its open descriptor. One allocation
// per folder carries both; the descriptor is closed when its last user lets
// go of it.
struct Node : WalkFolder {
  int fd = -1;
  std::atomic<std::uint32_t> fd_users{0};
  void let_go_of_fd() {
    if (fd_users.fetch_sub(1, std::memory_order_acq_rel) == 1) ::close(fd);
  }
};

// One user's hold on a folder's descriptor (the reader's, or a subfolder's
// task's until it has opened its folder); copies hold it too.
class FdHold {
 public:
  FdHold() = default;
  explicit FdHold(std::shared_ptr<Node> n) : node_(std::move(n)) {
    if (node_) node_->fd_users.fetch_add(1, std::memory_order_relaxed);
  }
  FdHold(const FdHold& o) : FdHold(o.node_) {}
  FdHold(FdHold&& o) noexcept = default;
  FdHold& operator=(const FdHold&) = delete;
  FdHold& operator=(FdHold&&) = delete;
  ~FdHold() { reset(); }
  void reset() {
    if (node_) node_->let_go_of_fd();
    node_.reset();
  }
  const std::shared_ptr<Node>& node() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }

 private:
  std::shared_ptr<Node> node_;
};

struct ParallelWalker::State {
  std::string root;
  FolderFilter filter;
  const walk::ScanGate* gate = nullptr;  // set when the walk reads through the gate
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  std::chrono::milliseconds busy_timeout;

  // Each of the pool's threads adds its folders to a batch on a shelf of its
  // own; a full batch waits on the shelf for the loop, which takes a
  // shelf's full batches at once, or an unfinished one when it has nothing
  // else. The lock `m` below only guards the slow paths (waiting, the end).
  struct alignas(64) Shelf {
    std::mutex m;
    FolderBatch open;                 // being filled by the shelf's thread
    std::vector<FolderBatch> full;    // in the order they were filled
    std::vector<FolderBatch> spares;  // batches the loop is done with, for reuse
    // Whether `open` or `full` hold parts, so that the loop looks into a
    // shelf (and takes its lock, away from its thread) only then.
    std::atomic<bool> filled{false};
  };
  std::vector<std::unique_ptr<Shelf>> shelves;
  // The loop's own: a shelf's full batches swapped out whole, taken from
  // `taken_at` on; the emptied vector goes back to a shelf with its room.
  std::vector<FolderBatch> taken;
  std::size_t taken_at = 0;
  std::vector<FolderBatch> returns;            // the loop's own, on their way to a shelf
  std::size_t next_shelf = 0;                  // the loop's own
  std::atomic<std::size_t> queued_entries{0};  // entries queued, plus one per part
  std::atomic<std::size_t> queued_full{0};     // full batches on the shelves
  std::atomic<int> waiting_for_room{0};
  std::atomic<bool> loop_waiting{false};
  std::size_t queue_limit = kQueuedEntries;

  std::mutex m;
  std::condition_variable cv;    // the loop waits here
  std::condition_variable room;  // the walk's threads wait here
  bool started = false;
  bool abandoned = false;
  bool finished = false;
  std::exception_ptr failure;
  std::atomic<bool> stopping{false};

  bool has_room() const {
    return queued_entries.load() < queue_limit || stopping.load(std::memory_order_relaxed);
  }

  void wake_loop() {
    if (loop_waiting.exchange(false)) {
      std::lock_guard g(m);
      cv.notify_all();
    }
  }

  // A walk outrunning the loop waits for room, so that what the loop has
  // not taken yet never grows past queue_limit. The loop is woken once
  // batches pile up, not for each: a wake per folder cost a futex call and a
  // context switch per folder; a waiting loop looks again every kLookAgain.
  // `entries` are the folder's kept entries (none for a failed read).
  void push(const WalkFolder& folder, std::shared_ptr<const WalkFolder> failed, int error,
            const std::vector<DirEntry>& entries) {
    const std::size_t n = entries.size() + 1;
    if (!has_room()) {
      std::unique_lock l(m);
      ++waiting_for_room;
      if (loop_waiting.exchange(false)) cv.notify_all();
      while (!has_room()) room.wait_for(l, kLookAgain);
      --waiting_for_room;
    }
    queued_entries += n;
    Shelf& shelf = own_shelf();
    bool filled = false;
    {
      std::lock_guard g(shelf.m);
      FolderBatch& b = shelf.open;
      b.entries.insert(b.entries.end(), entries.begin(), entries.end());
      b.parts.push_back({static_cast<std::uint32_t>(b.entries.size()), folder.depth, folder.tag,
                         error, std::move(failed)});
      if (!shelf.filled.load(std::memory_order_relaxed)) shelf.filled.store(true);
      if (b.weight() >= kBatchEntries) {
        shelf.full.push_back(std::move(b));
        b = FolderBatch{};
        if (!shelf.spares.empty()) {
          b = std::move(shelf.spares.back());
          shelf.spares.pop_back();
        }
        filled = true;
      }
    }
    if (filled && queued_full.fetch_add(1) + 1 >= kWakeAt) wake_loop();
  }

  Shelf& own_shelf() {
    const int i = tbb::this_task_arena::current_thread_index();
    return *shelves[i < 0 ? 0 : static_cast<std::size_t>(i) % shelves.size()];
  }

  // Takes a batch when there is one: full ones first, in their order on
  // their shelf, else with `unfinished` a thread's unfinished one. Taking
  // those only after a wait keeps the loop away from the threads' shelves,
  // whose locks moved between cores with each look.
  bool take(FolderBatch& out, bool unfinished) {
    if (taken_at == taken.size()) {
      if (queued_entries.load() == 0) return false;
      taken.clear();
      taken_at = 0;
      bool found = false;
      for (int pass = 0; pass < (unfinished ? 2 : 1) && !found; ++pass) {
        for (std::size_t k = 0; k < shelves.size() && !found; ++k) {
          Shelf& shelf = *shelves[next_shelf];
          next_shelf = (next_shelf + 1) % shelves.size();
          if (!shelf.filled.load()) continue;
          std::lock_guard g(shelf.m);
          if (!shelf.full.empty()) {
            queued_full -= shelf.full.size();
            taken.swap(shelf.full);
            found = true;
            if (shelf.open.parts.empty()) shelf.filled.store(false);
          } else if (pass == 1 && !shelf.open.parts.empty()) {
            shelf.filled.store(false);
            taken.push_back(std::move(shelf.open));
            shelf.open = FolderBatch{};
            if (!returns.empty()) {
              shelf.open = std::move(returns.back());
              returns.pop_back();
            }
            found = true;
          }
          if (found) {
            // As many batches back as the shelf sent.
            for (std::size_t r = taken.size(); r > 0 && !returns.empty(); --r) {
              shelf.spares.push_back(std::move(returns.back()));
              returns.pop_back();
            }
          }
        }
      }
      if (!found) return false;
    }
    out = std::move(taken[taken_at++]);
    const std::size_t n = out.weight();
    const std::size_t before = queued_entries.fetch_sub(n);
    // Waiters are woken once, as room appears; a wake per batch taken cost
    // the loop a futex call each. They also look again every kLookAgain.
    if (before >= queue_limit && before - n < queue_limit && waiting_for_room.load() > 0) {
      std::lock_guard g(m);
      room.notify_all();
    }
    return true;
  }

  // Reads `folder`, opened through its parent's descriptor while `parent`
  // holds it.
  void walk_folder(std::shared_ptr<Node> folder, FdHold parent, tbb::task_group& scope);
  // The same through the gate.
  void walk_folder_gated(std::shared_ptr<Node> folder, FdHold parent, tbb::task_group& scope);
  // Types and filters entries read from the open folder.
  void prepare(const std::shared_ptr<Node>& folder, FolderList& list);
  // Starts the subfolders of a prepared part of the open folder `self` and
  // queues the part; the last part lets go of the descriptor.
  void release(const std::shared_ptr<Node>& folder, FdHold& self, bool last, FolderList& list,
               tbb::task_group& scope);
};

void ParallelWalker::State::walk_folder_gated(std::shared_ptr<Node> folder, FdHold parent,
                                              tbb::task_group& scope) {
  const std::string& bytes = folder->bytes();
  // The worker gets a descriptor of its own for the parent.
  std::shared_ptr<platform::UniqueFd> own_parent;
  const bool nofollow = bool(parent);
  if (parent) {
    own_parent = std::make_shared<platform::UniqueFd>(platform::dup_fd(parent.node()->fd));
  }
  parent.reset();
  auto got =
      gate->read(folder->text, [own_parent, nofollow, name = bytes.substr(bytes.rfind('/') + 1),
                                path = bytes, key = folder->text] {
        return read_gated(own_parent && own_parent->valid() ? own_parent.get() : nullptr, nofollow,
                          name, path, key);
      });
  if (!got || got->error != 0) {
    const int err = got ? got->error : ETIMEDOUT;
    const WalkFolder& f = *folder;
    push(f, std::move(folder), err, {});
    return;
  }
  folder->fd = got->fd.release();
  FdHold self(folder);
  if (stopping.load(std::memory_order_relaxed)) return;
  std::shared_ptr<const WalkFolder> shown = folder;
  filter(shown, folder->fd, got->list);
  if (stopping.load(std::memory_order_relaxed)) return;
  release(folder, self, true, got->list, scope);
}

void ParallelWalker::State::walk_folder(std::shared_ptr<Node> folder, FdHold parent,
                                        tbb::task_group& scope) {
  if (stopping.load(std::memory_order_relaxed)) return;
  if (gate != nullptr && gate->remote()) {
    walk_folder_gated(std::move(folder), std::move(parent), scope);
    return;
  }
  // The name in the parent is the last component of the path's bytes, which
  // saves each task a copy of it.
  const std::string& bytes = folder->bytes();
  const char* name_in_parent = bytes.c_str() + (bytes.rfind('/') + 1);
  const int fd = walk::open_walk_folder(folder->text, parent ? parent.node()->fd : -1,
                                        name_in_parent, bytes, bool(parent));
  parent.reset();
  if (fd < 0) {
    const WalkFolder& f = *folder;
    push(f, std::move(folder), -fd, {});
    return;
  }
  folder->fd = fd;
  FdHold self(folder);
  FolderList list = take_list();
  // A large folder's part is filtered on other threads while this one reads
  // the next; the parts still reach the loop in their order. Reading and
  // filtering one after the other left most threads idle when such a folder
  // came last.
  FolderList ahead;
  std::optional<tbb::task_group> filtering;
  bool pending = false;
  struct Settle {  // waits for the part ahead on every way out
    std::optional<tbb::task_group>& group;
    bool& pending;
    ~Settle() {
      if (!pending) return;
      try {
        platform::wait_all(*group);
      } catch (...) {
        // The walk is failing already.
      }
    }
  } settle{filtering, pending};
  // Hands the part ahead over once it is filtered.
  auto release_ahead = [&] {
    if (!pending) return;
    pending = false;
    platform::wait_all(*filtering);
    if (!stopping.load(std::memory_order_relaxed)) release(folder, self, false, ahead, scope);
  };
  char* buf = platform::dirent_buffer();
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, platform::kDirentBufferSize);
    if (n < 0) {
      const int err = errno;
      release_ahead();
      const WalkFolder& f = *folder;
      push(f, std::move(folder), err, {});
      return;
    }
    if (n == 0) break;
    // Room for the whole buffer first (a record takes at least 24 bytes):
    // growing the list entry by entry cost several allocations per folder.
    list.entries.reserve(list.entries.size() + static_cast<std::size_t>(n) / 24);
    list.names.reserve(list.names.size() + static_cast<std::size_t>(n));
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<platform::LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      const std::string_view name(nm);
      list.entries.push_back(DirEntry{0, static_cast<std::uint32_t>(list.names.size()),
                                      static_cast<std::uint16_t>(name.size()),
                                      from_dirent(d->d_type), platform::is_plain_text(name)});
      list.names.append(nm, name.size() + 1);  // with its NUL
    }
    if (stopping.load(std::memory_order_relaxed)) return;
    // A very large folder goes to the filter and the loop in parts, so that
    // its whole listing is never held at once on its way.
    if (list.entries.size() >= kPartEntries) {
      release_ahead();
      if (stopping.load(std::memory_order_relaxed)) return;
      std::swap(list, ahead);
      list.clear();
      if (!filtering) filtering.emplace();
      pending = true;
      platform::spawn(*filtering, [this, &folder, &ahead] { prepare(folder, ahead); });
    }
  }
  release_ahead();
  if (stopping.load(std::memory_order_relaxed)) return;
  prepare(folder, list);
  if (stopping.load(std::memory_order_relaxed)) return;
  release(folder, self, true, list, scope);
  give_back(std::move(list));
}

void ParallelWalker::State::prepare(const std::shared_ptr<Node>& folder, FolderList& list) {
  const int fd = folder->fd;
  for (auto& e : list.entries) {
    if (e.type != EntryType::Unknown) continue;
    struct statx sx;
    if (::statx(fd, list.c_name(e), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) == 0) {
      e.type = from_mode(sx.stx_mode);
    }
  }
  std::shared_ptr<const WalkFolder> shown = folder;
  filter(shown, fd, list);
}

void ParallelWalker::State::release(const std::shared_ptr<Node>& folder, FdHold& self, bool last,
                                    FolderList& list, tbb::task_group& scope) {
  for (const auto& e : list.entries) {
    if (e.type != EntryType::Dir) continue;
    const std::string_view name = list.name(e);
    auto child = std::make_shared<Node>();
    child->text = e.plain ? platform::join_path(folder->text, name)
                          : platform::join_path(folder->text, platform::path_text(name));
    if (!folder->raw.empty() || !e.plain) child->raw = platform::join_path(folder->bytes(), name);
    child->depth = folder->depth + 1;
    child->value = e.value;
    child->tag = e.tag;
    platform::spawn(scope, [this, child = std::move(child), parent = FdHold(folder), &scope] {
      walk_folder(child, parent, scope);
    });
  }
  if (last) self.reset();
  push(*folder, nullptr, 0, list.entries);
}

ParallelWalker::ParallelWalker(std::string root, FolderFilter filter,
                               std::chrono::milliseconds busy_timeout, const walk::ScanGate* gate)
    : state_(std::make_shared<State>()) {
  state_->root = std::move(root);
  state_->filter = std::move(filter);
  state_->gate = gate;
  state_->busy_timeout = busy_timeout;
  if (const std::size_t limit = walk::testing::walk_queue_limit()) state_->queue_limit = limit;
  const int threads = platform::data_parallel_pool().max_concurrency();
  for (int i = 0; i < std::max(threads, 1); ++i)
    state_->shelves.push_back(std::make_unique<State::Shelf>());
  // The walk enters the pool from a thread of its own, so that the caller
  // can watch the busy timeout and receive batches meanwhile.
  thread_ = std::thread([st = state_] {
    auto walk = [&] {
      platform::pool_sync::TaskBody body;
      {
        std::lock_guard g(st->m);
        if (st->abandoned) return;
        st->started = true;
      }
      try {
        tbb::task_group scope;
        auto top = std::make_shared<Node>();
        const bool plain = platform::is_plain_text(st->root);
        top->text = plain ? st->root : platform::path_text(st->root);
        if (!plain) top->raw = st->root;
        try {
          st->walk_folder(std::move(top), FdHold(), scope);
        } catch (...) {
          platform::wait_all(scope);
          throw;
        }
        platform::wait_all(scope);
      } catch (...) {
        std::lock_guard g(st->m);
        st->failure = std::current_exception();
      }
    };
    // When every slot is taken, another thread runs the walk once one frees.
    platform::pool_sync::release();
    platform::data_parallel_pool().execute(walk);
    platform::pool_sync::acquire();
    {
      std::lock_guard g(st->m);
      st->finished = true;
    }
    st->cv.notify_all();
  });
}

ParallelWalker::~ParallelWalker() {
  stop();
  bool started;
  {
    std::lock_guard g(state_->m);
    started = state_->started;
  }
  // A walk that never started leaves its thread waiting for the pool; it
  // returns without touching anything once it gets a slot.
  if (started) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

ParallelWalker::Next ParallelWalker::next(FolderBatch& out,
                                          std::chrono::steady_clock::time_point deadline) {
  auto& st = *state_;
  bool unfinished = false;
  for (;;) {
    if (st.take(out, unfinished)) return Next::Batch;
    std::unique_lock l(st.m);
    if (st.finished) {
      // Every batch was queued before the walk finished.
      l.unlock();
      if (st.take(out, true)) return Next::Batch;
      if (st.failure) std::rethrow_exception(st.failure);
      return Next::End;
    }
    if (st.abandoned) return Next::Busy;
    auto wake = std::min(deadline, std::chrono::steady_clock::now() + kLookAgain);
    if (!st.started) {
      const auto busy_at = st.created + st.busy_timeout;
      if (std::chrono::steady_clock::now() >= busy_at) {
        st.abandoned = true;
        return Next::Busy;
      }
      wake = std::min(wake, busy_at);
    }
    if (st.queued_full.load() > 0) continue;
    st.loop_waiting = true;
    const auto status = st.cv.wait_until(l, wake);
    st.loop_waiting = false;
    unfinished = true;
    if (status == std::cv_status::timeout && st.queued_entries.load() == 0 && !st.finished &&
        std::chrono::steady_clock::now() >= deadline) {
      return Next::Idle;
    }
  }
}

void ParallelWalker::recycle(FolderBatch&& batch) {
  auto& st = *state_;
  if (batch.entries.capacity() <= kSpareEntries && batch.parts.capacity() <= kSpareEntries &&
      st.returns.size() < kSpareBatches) {
    batch.clear();
    st.returns.push_back(std::move(batch));
  }
  batch = {};
}

void ParallelWalker::stop() {
  auto& st = *state_;
  std::unique_lock l(st.m);
  st.stopping.store(true, std::memory_order_relaxed);
  st.room.notify_all();
  if (!st.started) {
    // The walk never began: the queued task will return without running.
    st.abandoned = true;
    return;
  }
  st.cv.wait(l, [&] { return st.finished; });
  for (auto& shelf : st.shelves) {
    shelf->open = {};
    shelf->full.clear();
    shelf->spares.clear();
  }
  st.taken.clear();
  st.returns.clear();
  st.queued_entries = 0;
  st.queued_full = 0;
}

}  // namespace scanner
