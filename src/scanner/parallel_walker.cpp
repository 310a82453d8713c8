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

#include <tbb/task_group.h>

#include "platform/dirent.hpp"
#include "platform/path_text.hpp"
#include "scanner/data_parallel_pool.hpp"
#include "scanner/walk_rules.hpp"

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

  std::mutex m;
  std::condition_variable cv;
  std::deque<FolderBatch> queue;
  bool loop_waiting = false;
  bool started = false;
  bool abandoned = false;
  bool finished = false;
  std::exception_ptr failure;
  std::atomic<bool> stopping{false};

  void push(FolderBatch&& b) {
    std::unique_lock l(m);
    queue.push_back(std::move(b));
    const bool wake = loop_waiting;
    l.unlock();
    if (wake) cv.notify_all();
  }

  void walk_folder(std::shared_ptr<const WalkFolder> folder, std::shared_ptr<DirFd> parent,
                   const std::string& name_in_parent, tbb::task_group& scope);
  // Filters entries read from the open folder `self`, starts its subfolders
  // and queues the batch; the last part lets go of the folder.
  void hand_over(const std::shared_ptr<const WalkFolder>& folder, std::shared_ptr<DirFd>& self,
                 std::vector<DirEntry>& entries, tbb::task_group& scope);
};

void ParallelWalker::State::walk_folder(std::shared_ptr<const WalkFolder> folder,
                                        std::shared_ptr<DirFd> parent,
                                        const std::string& name_in_parent, tbb::task_group& scope) {
  if (stopping.load(std::memory_order_relaxed)) return;
  const int fd = open_walk_folder(folder->text, parent ? parent->fd : -1, name_in_parent.c_str(),
                                  folder->bytes(), parent != nullptr);
  parent.reset();
  if (fd < 0) {
    push(FolderBatch{std::move(folder), {}, -fd});
    return;
  }
  auto self = std::make_shared<DirFd>(fd);
  std::vector<DirEntry> entries;
  char* buf = platform::dirent_buffer();
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, platform::kDirentBufferSize);
    if (n < 0) {
      push(FolderBatch{std::move(folder), {}, errno});
      return;
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<platform::LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      const char* nm = d->d_name;
      if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
      entries.push_back(DirEntry{std::string(nm), from_dirent(d->d_type), 0});
    }
    if (stopping.load(std::memory_order_relaxed)) return;
    // A very large folder goes to the filter and the loop in parts, so that
    // its whole listing is never held at once on its way.
    if (entries.size() >= kPartEntries) {
      hand_over(folder, self, entries, scope);
      entries = {};
      if (stopping.load(std::memory_order_relaxed)) return;
    }
  }
  self->last = true;
  hand_over(folder, self, entries, scope);
}

void ParallelWalker::State::hand_over(const std::shared_ptr<const WalkFolder>& folder,
                                      std::shared_ptr<DirFd>& self, std::vector<DirEntry>& entries,
                                      tbb::task_group& scope) {
  const int fd = self->fd;
  for (auto& e : entries) {
    if (e.type != EntryType::Unknown) continue;
    struct statx sx;
    if (::statx(fd, e.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) == 0) {
      e.type = from_mode(sx.stx_mode);
    }
  }
  filter(folder, fd, entries);
  if (stopping.load(std::memory_order_relaxed)) return;
  for (const auto& e : entries) {
    if (e.type != EntryType::Dir) continue;
    auto child = std::make_shared<WalkFolder>();
    const bool plain = platform::is_plain_text(e.name);
    child->text = platform::join_path(folder->text, plain ? e.name : platform::path_text(e.name));
    if (!folder->raw.empty() || !plain) child->raw = platform::join_path(folder->bytes(), e.name);
    child->depth = folder->depth + 1;
    spawn(scope, [this, child = std::shared_ptr<const WalkFolder>(std::move(child)), self,
                  name = e.name, &scope] { walk_folder(child, self, name, scope); });
  }
  if (self->last) self.reset();
  push(FolderBatch{folder, std::move(entries), 0});
}

ParallelWalker::ParallelWalker(std::string root, FolderFilter filter,
                               std::chrono::milliseconds busy_timeout)
    : state_(std::make_shared<State>()) {
  state_->root = std::move(root);
  state_->filter = std::move(filter);
  state_->busy_timeout = busy_timeout;
  // The walk enters the pool from a thread of its own, so that the caller
  // can watch the busy timeout and receive batches meanwhile.
  thread_ = std::thread([st = state_] {
    auto walk = [&] {
      pool_sync::TaskBody body;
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
          wait_all(scope);
          throw;
        }
        wait_all(scope);
      } catch (...) {
        std::lock_guard g(st->m);
        st->failure = std::current_exception();
      }
    };
    // When every slot is taken, another thread runs the walk once one frees.
    pool_sync::release();
    data_parallel_pool().execute(walk);
    pool_sync::acquire();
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
  std::unique_lock l(st.m);
  for (;;) {
    if (!st.queue.empty()) {
      out = std::move(st.queue.front());
      st.queue.pop_front();
      return Next::Batch;
    }
    if (st.finished) {
      if (st.failure) std::rethrow_exception(st.failure);
      return Next::End;
    }
    if (st.abandoned) return Next::Busy;
    auto wake = deadline;
    if (!st.started) {
      const auto busy_at = st.created + st.busy_timeout;
      if (std::chrono::steady_clock::now() >= busy_at) {
        st.abandoned = true;
        return Next::Busy;
      }
      wake = std::min(wake, busy_at);
    }
    st.loop_waiting = true;
    const auto status = st.cv.wait_until(l, wake);
    st.loop_waiting = false;
    if (status == std::cv_status::timeout && st.queue.empty() && !st.finished &&
        std::chrono::steady_clock::now() >= deadline) {
      return Next::Idle;
    }
  }
}

void ParallelWalker::stop() {
  auto& st = *state_;
  st.stopping.store(true, std::memory_order_relaxed);
  std::unique_lock l(st.m);
  if (!st.started) {
    // The walk never began: the queued task will return without running.
    st.abandoned = true;
    return;
  }
  st.loop_waiting = true;
  st.cv.wait(l, [&] { return st.finished; });
  st.loop_waiting = false;
  st.queue.clear();
}

}  // namespace scanner
