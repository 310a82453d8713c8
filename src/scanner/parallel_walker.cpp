#include "scanner/parallel_walker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "platform/data_parallel_pool.hpp"
#include "platform/dirent.hpp"
#include "platform/path_text.hpp"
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
constexpr std::size_t kWakeAt = 64;
// Lists kept for reuse: a few per thread, none that a large folder grew.
constexpr std::size_t kSparesPerShelf = 8;
constexpr std::size_t kSpareEntries = 1024;
constexpr std::size_t kSpareNameBytes = 32 * 1024;
// About 1.5 MB of listings, some 30 ms of the loop's work.
constexpr std::size_t kQueuedEntries = 32'768;
constexpr std::chrono::milliseconds kLookAgain{2};

}  // namespace

// An open folder, shared by the tasks of its subfolders until they open them.
struct DirFd {
  int fd;
  bool last = false;  // the folder has been read to its end
  explicit DirFd(int f) : fd(f) {}
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

struct ParallelWalker::State {
  std::string root;
  FolderFilter filter;
  std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
  std::chrono::milliseconds busy_timeout;

  // Each of the pool's threads queues its batches on a shelf of its own,
  // and the loop takes a whole shelf at a time: with one lock around one
  // queue, eight threads pushing a batch per folder spent their time waiting
  // for it. The lock `m` below only guards the slow paths (waiting, the end).
  struct alignas(64) Shelf {
    std::mutex m;
    std::deque<FolderBatch> batches;
    std::vector<FolderList> spares;  // lists the loop is done with, for reuse
  };
  std::vector<std::unique_ptr<Shelf>> shelves;
  std::deque<FolderBatch> taken;               // the loop's own
  std::vector<FolderList> returns;             // the loop's own, on their way to a shelf
  std::size_t next_shelf = 0;                  // the loop's own
  std::atomic<std::size_t> queued_entries{0};  // entries queued, plus one per batch
  std::atomic<std::size_t> queued_batches{0};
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

  // A walk outrunning the loop waits for room, so that what the loop has
  // not taken yet never grows past queue_limit. The loop is woken once
  // batches pile up, not for each: a wake per folder cost a futex call and a
  // context switch per folder; a waiting loop looks again every kLookAgain.
  void push(FolderBatch&& b) {
    const std::size_t n = b.list.entries.size() + 1;
    if (!has_room()) {
      std::unique_lock l(m);
      ++waiting_for_room;
      if (loop_waiting.exchange(false)) cv.notify_all();
      while (!has_room()) room.wait_for(l, kLookAgain);
      --waiting_for_room;
    }
    queued_entries += n;
    Shelf& shelf = own_shelf();
    {
      std::lock_guard g(shelf.m);
      shelf.batches.push_back(std::move(b));
    }
    if (queued_batches.fetch_add(1) + 1 >= kWakeAt && loop_waiting.exchange(false)) {
      std::lock_guard g(m);
      cv.notify_all();
    }
  }

  Shelf& own_shelf() {
    const int i = tbb::this_task_arena::current_thread_index();
    return *shelves[i < 0 ? 0 : static_cast<std::size_t>(i) % shelves.size()];
  }

  // A list to read a folder into: one the loop is done with when there is
  // one, so that reading a folder allocates nothing and the loop frees
  // nothing the walk's threads allocated (both contend for the allocator).
  FolderList fresh_list() {
    Shelf& shelf = own_shelf();
    std::lock_guard g(shelf.m);
    if (shelf.spares.empty()) return {};
    FolderList l = std::move(shelf.spares.back());
    shelf.spares.pop_back();
    return l;
  }

  // Takes a batch when there is one.
  bool take(FolderBatch& out) {
    if (taken.empty()) {
      if (queued_batches.load() == 0) return false;
      for (std::size_t k = 0; k < shelves.size() && taken.empty(); ++k) {
        Shelf& shelf = *shelves[next_shelf];
        next_shelf = (next_shelf + 1) % shelves.size();
        std::lock_guard g(shelf.m);
        taken.swap(shelf.batches);
        while (!returns.empty() && shelf.spares.size() < kSparesPerShelf) {
          shelf.spares.push_back(std::move(returns.back()));
          returns.pop_back();
        }
      }
      if (taken.empty()) return false;
    }
    out = std::move(taken.front());
    taken.pop_front();
    --queued_batches;
    queued_entries -= out.list.entries.size() + 1;
    if (waiting_for_room.load() > 0) {
      std::lock_guard g(m);
      room.notify_all();
    }
    return true;
  }

  void walk_folder(std::shared_ptr<const WalkFolder> folder, std::shared_ptr<DirFd> parent,
                   const std::string& name_in_parent, tbb::task_group& scope);
  // Filters entries read from the open folder `self`, starts its subfolders
  // and queues the batch; the last part lets go of the folder.
  void hand_over(const std::shared_ptr<const WalkFolder>& folder, std::shared_ptr<DirFd>& self,
                 FolderList& list, tbb::task_group& scope);
};

void ParallelWalker::State::walk_folder(std::shared_ptr<const WalkFolder> folder,
                                        std::shared_ptr<DirFd> parent,
                                        const std::string& name_in_parent, tbb::task_group& scope) {
  if (stopping.load(std::memory_order_relaxed)) return;
  const int fd = walk::open_walk_folder(folder->text, parent ? parent->fd : -1,
                                        name_in_parent.c_str(), folder->bytes(), parent != nullptr);
  parent.reset();
  if (fd < 0) {
    push(FolderBatch{std::move(folder), {}, -fd});
    return;
  }
  auto self = std::make_shared<DirFd>(fd);
  FolderList list = fresh_list();
  char* buf = platform::dirent_buffer();
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, platform::kDirentBufferSize);
    if (n < 0) {
      push(FolderBatch{std::move(folder), {}, errno});
      return;
    }
    if (n == 0) break;
    // Size the list for the whole buffer first: growing it entry by entry
    // cost several allocations per folder.
    std::size_t count = 0, bytes = 0;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<platform::LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      ++count;
      bytes += d->d_reclen;  // bounds the name and its NUL
    }
    list.entries.reserve(list.entries.size() + count);
    list.names.reserve(list.names.size() + bytes);
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<platform::LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      const std::string_view name(nm);
      list.entries.push_back(DirEntry{0, static_cast<std::uint32_t>(list.names.size()),
                                      static_cast<std::uint16_t>(name.size()),
                                      from_dirent(d->d_type), platform::is_plain_text(name)});
      list.names.append(name);
      list.names.push_back('\0');
    }
    if (stopping.load(std::memory_order_relaxed)) return;
    // A very large folder goes to the filter and the loop in parts, so that
    // its whole listing is never held at once on its way.
    if (list.entries.size() >= kPartEntries) {
      hand_over(folder, self, list, scope);
      list = fresh_list();
      if (stopping.load(std::memory_order_relaxed)) return;
    }
  }
  self->last = true;
  hand_over(folder, self, list, scope);
}

void ParallelWalker::State::hand_over(const std::shared_ptr<const WalkFolder>& folder,
                                      std::shared_ptr<DirFd>& self, FolderList& list,
                                      tbb::task_group& scope) {
  const int fd = self->fd;
  for (auto& e : list.entries) {
    if (e.type != EntryType::Unknown) continue;
    struct statx sx;
    if (::statx(fd, list.c_name(e), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) == 0) {
      e.type = from_mode(sx.stx_mode);
    }
  }
  filter(folder, fd, list);
  if (stopping.load(std::memory_order_relaxed)) return;
  for (const auto& e : list.entries) {
    if (e.type != EntryType::Dir) continue;
    const std::string_view name = list.name(e);
    auto child = std::make_shared<WalkFolder>();
    child->text = e.plain ? platform::join_path(folder->text, name)
                          : platform::join_path(folder->text, platform::path_text(name));
    if (!folder->raw.empty() || !e.plain) child->raw = platform::join_path(folder->bytes(), name);
    child->depth = folder->depth + 1;
    list.subfolders.push_back(child);
    platform::spawn(scope,
                    [this, child = std::shared_ptr<const WalkFolder>(std::move(child)), self,
                     name = std::string(name), &scope] { walk_folder(child, self, name, scope); });
  }
  if (self->last) self.reset();
  push(FolderBatch{folder, std::move(list), 0});
}

ParallelWalker::ParallelWalker(std::string root, FolderFilter filter,
                               std::chrono::milliseconds busy_timeout)
    : state_(std::make_shared<State>()) {
  state_->root = std::move(root);
  state_->filter = std::move(filter);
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
        auto top = std::make_shared<WalkFolder>();
        const bool plain = platform::is_plain_text(st->root);
        top->text = plain ? st->root : platform::path_text(st->root);
        if (!plain) top->raw = st->root;
        try {
          st->walk_folder(std::move(top), nullptr, {}, scope);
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
  for (;;) {
    if (st.take(out)) return Next::Batch;
    std::unique_lock l(st.m);
    if (st.finished) {
      // Every batch was queued before the walk finished.
      l.unlock();
      if (st.take(out)) return Next::Batch;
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
    if (st.queued_batches.load() > 0) continue;
    st.loop_waiting = true;
    const auto status = st.cv.wait_until(l, wake);
    st.loop_waiting = false;
    if (status == std::cv_status::timeout && st.queued_batches.load() == 0 && !st.finished &&
        std::chrono::steady_clock::now() >= deadline) {
      return Next::Idle;
    }
  }
}

void ParallelWalker::recycle(FolderList&& list) {
  auto& st = *state_;
  if (list.entries.capacity() > kSpareEntries || list.names.capacity() > kSpareNameBytes ||
      st.returns.size() >= kSparesPerShelf * st.shelves.size()) {
    return;
  }
  list.clear();
  st.returns.push_back(std::move(list));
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
    shelf->batches.clear();
    shelf->spares.clear();
  }
  st.taken.clear();
  st.returns.clear();
  st.queued_entries = 0;
  st.queued_batches = 0;
}

}  // namespace scanner
