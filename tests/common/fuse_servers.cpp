// Serves FUSE volumes from inside the test process, which can be told to answer slowly or to stop
// answering. A server has one loop thread that reads kernel requests and runs the callbacks; these
// pass their work to Impl::answer, which runs it, queues it for later or keeps the request
// unanswered. One kind of volume answers statfs and its root's attributes and holds other
// requests, the other mirrors a backing folder. Closing a server stops the loop first, then
// answers what is still waiting, so that blocked callers return. The version macro has to stand
// before the libfuse header, which reads it.
#define FUSE_USE_VERSION 35
#include "common/fuse_servers.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fuse_test {

namespace {

using Clock = std::chrono::steady_clock;

std::string os_text(int e) {
  return std::strerror(e);
}

}  // namespace

// State of one server. Callbacks reach it through the session's user data, so its address must not
// change while the loop runs. Its destructor does not stop the loop: close_connection has to come
// first.
struct FuseServer::Impl {
  enum class Kind { StatfsOnly, Tree };

  Kind kind = Kind::StatfsOnly;
  ServerOptions options;
  std::string dir;
  int backing = -1;  // the served folder (tree)
  int wake = -1;     // eventfd: the loop ends
  // Null before the session is made and again after closing, which lets close_connection run twice
  // without harm.
  fuse_session* session = nullptr;
  std::thread loop_thread;

  std::atomic<long> budget{-1};  // requests still answered; -1: all
  // Counters and budget are atomic because the test's threads use them while the loop runs. A
  // delayed request counts as answered as soon as it is accepted, before its reply goes out.
  std::atomic<std::size_t> answered_count{0};
  std::atomic<std::size_t> held_count{0};

  // Touched by the loop thread only (and by the destructor after it ended).
  std::vector<fuse_req_t> held;
  // The delay is the same for the whole life of a server, so entries are added in order of their
  // due time and the front one is next.
  std::deque<std::pair<Clock::time_point, std::function<void()>>> due;
  // Slot 0 is a filler, since inode numbers start at 1. The list only grows, so a number is not
  // given to a second path.
  std::vector<std::string> paths{"", ""};  // by inode number; 1 is the root
  // The reverse of `paths`. A removed path loses its entry here but keeps its slot there.
  std::unordered_map<std::string, fuse_ino_t> inodes{{"", 1}};
  // Folders opened for the kernel: one whose release never came (the
  // connection was torn down first) is closed with the server.
  std::set<DIR*> open_dirs;

  ~Impl() {
    for (DIR* d : open_dirs) ::closedir(d);
    if (wake >= 0) ::close(wake);
    if (backing >= 0) ::close(backing);
  }

  static Impl& of(fuse_req_t req) { return *static_cast<Impl*>(fuse_req_userdata(req)); }

  // Answers now, later, or never (once the budget is spent: the work, which
  // carries the request's effect, is dropped).
  void answer(fuse_req_t req, std::function<void()> work) {
    long left = budget.load();
    // Takes one from a positive budget; a failed exchange reloads `left` and tries again. After
    // success `left` still holds the old value, so the test for 0 catches only a budget already
    // spent. With a budget of 2 the requests see 2, 1 and 0, and the third is held. With -1 the
    // loop is skipped.
    while (left > 0 && !budget.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      held.push_back(req);
      held_count = held.size();
      return;
    }
    ++answered_count;
    if (options.delay.count() > 0) {
      due.emplace_back(Clock::now() + options.delay, std::move(work));
    } else {
      work();
    }
  }

  // Keeps a request whatever the budget says, without counting it as answered. Its caller waits
  // until the connection is closed.
  void hold(fuse_req_t req) {
    held.push_back(req);
    held_count = held.size();
  }

  // ---- the served folder ----

  std::string path_of(fuse_ino_t ino) const {
    return ino < paths.size() ? paths[ino] : std::string();
  }
  // Paths are relative to the backing folder and have no leading slash: below("", "a") is "a", and
  // below("a", "b") is "a/b".
  static std::string below(const std::string& parent, const char* name) {
    return parent.empty() ? std::string(name) : parent + "/" + name;
  }
  // The root's path is empty, which the *at calls refuse, so it becomes ".". The result points
  // into `p`, which has to live as long as it is used.
  static const char* rel(const std::string& p) { return p.empty() ? "." : p.c_str(); }

  // Gives a known path its old number and a new path the index of its slot: with the two slots
  // present at the start, the first new path gets 2.
  fuse_ino_t inode_for(const std::string& p) {
    const auto it = inodes.find(p);
    if (it != inodes.end()) return it->second;
    paths.push_back(p);
    inodes.emplace(p, paths.size() - 1);
    return paths.size() - 1;
  }

  // Names below `from` now live below `to`.
  void moved(const std::string& from, const std::string& to) {
    // Keeps the inode numbers of what was renamed, so that the kernel's references follow it.
    // Moving a to b turns a/x into b/x but leaves ab alone, because the prefix is compared with
    // its slash. What stood at `to` was replaced and is forgotten first. The new names are
    // collected aside, since inserting during the walk could rehash the map.
    if (from == to) return;
    forget_path(to);
    std::vector<std::pair<std::string, fuse_ino_t>> renamed;
    for (auto it = inodes.begin(); it != inodes.end();) {
      const std::string& p = it->first;
      if (p == from || p.rfind(from + "/", 0) == 0) {
        renamed.emplace_back(to + p.substr(from.size()), it->second);
        it = inodes.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [p, ino] : renamed) {
      paths[ino] = p;
      inodes[p] = ino;
    }
  }
  // Drops a path and what lies below it. The number may still be in use by the kernel, so its slot
  // gets a name meant to match nothing in the backing folder; a new file at the same path gets a
  // new number.
  void forget_path(const std::string& p) {
    for (auto it = inodes.begin(); it != inodes.end();) {
      if (it->first == p || it->first.rfind(p + "/", 0) == 0) {
        paths[it->second] = "\x01gone";
        it = inodes.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Returns 0 or an errno. The backing file's inode number is replaced by this server's own, so
  // that attributes and entries agree.
  int stat_path(const std::string& p, fuse_ino_t ino, struct stat* st) const {
    if (::fstatat(backing, rel(p), st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    st->st_ino = ino;
    return 0;
  }

  // Answers lookups and newly made names alike. A name that does not exist is reported by the
  // failing stat.
  void reply_entry(fuse_req_t req, const std::string& p) {
    fuse_entry_param e{};
    e.ino = inode_for(p);
    if (const int err = stat_path(p, e.ino, &e.attr)) {
      fuse_reply_err(req, err);
      return;
    }
    // How long the kernel may use the name and attributes without asking again; with 0, repeated
    // calls reach the server.
    e.attr_timeout = e.entry_timeout = options.cache_seconds;
    fuse_reply_entry(req, &e);
  }

  void reply_attr(fuse_req_t req, fuse_ino_t ino) {
    struct stat st {};
    if (const int err = stat_path(path_of(ino), ino, &st)) {
      fuse_reply_err(req, err);
      return;
    }
    fuse_reply_attr(req, &st, options.cache_seconds);
  }

  // ---- the loop ----

  void run() {
    // libfuse allocates the buffer's memory at the first receive and reuses it for later requests,
    // hence the free at the end. It also means that request data does not outlast the callback.
    fuse_buf buf{};
    const int fd = fuse_session_fd(session);
    for (;;) {
      int timeout = -1;
      if (!due.empty()) {
        // Rounded up: a remaining 0.4 ms becomes 1 ms. Rounded down it would become 0, and the
        // loop would spin until the work was due. A time already past gives 0.
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(due.front().first - Clock::now());
        timeout = wait.count() < 0 ? 0 : static_cast<int>(wait.count());
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout);
      // An interrupted poll leaves both revents at the 0 they were set to, so the round goes on to
      // the delayed work.
      if (n < 0 && errno != EINTR) break;
      // The eventfd is not read, so it stays readable. What is still queued is left to
      // close_connection.
      if (fds[1].revents) break;
      while (!due.empty() && due.front().first <= Clock::now()) {
        auto work = std::move(due.front().second);
        due.pop_front();
        work();
      }
      if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP))) break;
      if (n > 0 && (fds[0].revents & POLLIN)) {
        const int got = fuse_session_receive_buf(session, &buf);
        if (got == -EINTR || got == -EAGAIN) continue;
        if (got <= 0) break;  // the connection ended
        // Calls the matching callback on this thread, which is why the lists and tables above need
        // no lock.
        fuse_session_process_buf(session, &buf);
      }
    }
    std::free(buf.mem);
  }
};

namespace {

using Impl = FuseServer::Impl;

// ---- operations of the statfs-only volume ----

void quiet_statfs(fuse_req_t req, fuse_ino_t) {
  Impl::of(req).answer(req, [req] {
    struct statvfs s {};
    // Invented but consistent figures: 2^20 blocks of 4096 bytes make 4 GiB, half of it free, and
    // half of 65536 inodes are free.
    s.f_bsize = s.f_frsize = 4096;
    s.f_blocks = 1 << 20;
    s.f_bfree = s.f_bavail = 1 << 19;
    s.f_files = 1 << 16;
    s.f_ffree = s.f_favail = 1 << 15;
    s.f_namemax = 255;
    fuse_reply_statfs(req, &s);
  });
}

void quiet_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  auto& s = Impl::of(req);
  // Only the root has attributes here; a request about another inode is held.
  if (ino != FUSE_ROOT_ID) return s.hold(req);
  s.answer(req, [req] {
    struct stat st {};
    st.st_ino = FUSE_ROOT_ID;
    // Has to be a folder, matching the rootmode given at mount time.
    st.st_mode = S_IFDIR | 0755;
    st.st_nlink = 2;
    st.st_uid = ::getuid();
    st.st_gid = ::getgid();
    fuse_reply_attr(req, &st, 0);
  });
}

// These callbacks differ only in the signature libfuse asks for. Each holds its request, so a
// caller that does more than statfs or stat the root blocks.
void hold_lookup(fuse_req_t req, fuse_ino_t, const char*) {
  Impl::of(req).hold(req);
}
void hold_file(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  Impl::of(req).hold(req);
}
void hold_read(fuse_req_t req, fuse_ino_t, size_t, off_t, fuse_file_info*) {
  Impl::of(req).hold(req);
}
void hold_access(fuse_req_t req, fuse_ino_t, int) {
  Impl::of(req).hold(req);
}
void hold_name(fuse_req_t req, fuse_ino_t, const char*) {
  Impl::of(req).hold(req);
}
void hold_mkdir(fuse_req_t req, fuse_ino_t, const char*, mode_t) {
  Impl::of(req).hold(req);
}
void hold_create(fuse_req_t req, fuse_ino_t, const char*, mode_t, fuse_file_info*) {
  Impl::of(req).hold(req);
}
void hold_rename(fuse_req_t req, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned) {
  Impl::of(req).hold(req);
}
void hold_getxattr(fuse_req_t req, fuse_ino_t, const char*, size_t) {
  Impl::of(req).hold(req);
}
void hold_listxattr(fuse_req_t req, fuse_ino_t, size_t) {
  Impl::of(req).hold(req);
}
void hold_setattr(fuse_req_t req, fuse_ino_t, struct stat*, int, fuse_file_info*) {
  Impl::of(req).hold(req);
}
void hold_ino(fuse_req_t req, fuse_ino_t) {
  Impl::of(req).hold(req);
}

fuse_lowlevel_ops statfs_only_ops() {
  // An operation left null is answered by libfuse itself, for example with ENOSYS, and would not
  // block its caller. What is meant to hang therefore has to be listed.
  fuse_lowlevel_ops ops{};
  ops.statfs = quiet_statfs;
  ops.getattr = quiet_getattr;
  ops.lookup = hold_lookup;
  ops.opendir = hold_file;
  ops.open = hold_file;
  ops.readdir = hold_read;
  ops.access = hold_access;
  ops.unlink = hold_name;
  ops.rmdir = hold_name;
  ops.mkdir = hold_mkdir;
  ops.create = hold_create;
  ops.rename = hold_rename;
  ops.getxattr = hold_getxattr;
  ops.listxattr = hold_listxattr;
  ops.setattr = hold_setattr;
  ops.readlink = hold_ino;
  return ops;
}

// ---- operations of the tree ----

void tree_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  auto& s = Impl::of(req);
  // The path is built now and captured by value, because `name` is valid only during the callback
  // while the work may run later.
  s.answer(req, [&s, req, p = Impl::below(s.path_of(parent), name)] { s.reply_entry(req, p); });
}

void tree_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  auto& s = Impl::of(req);
  // The number is turned into a path when the work runs, so a rename answered in the meantime is
  // taken into account.
  s.answer(req, [&s, req, ino] { s.reply_attr(req, ino); });
}

// Applies the changes that `to_set` names to the backing file. The attributes and the file handle
// are copied out first, since both pointers end with the callback.
void tree_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int to_set,
                  fuse_file_info* fi) {
  auto& s = Impl::of(req);
  const int fh = fi ? static_cast<int>(fi->fh) : -1;
  s.answer(req, [&s, req, ino, a = *attr, to_set, fh] {
    const std::string p = s.path_of(ino);
    const char* r = Impl::rel(p);
    int rc = 0;
    if (to_set & FUSE_SET_ATTR_MODE) rc |= ::fchmodat(s.backing, r, a.st_mode & 07777, 0);
    if (to_set & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
      // An id of -1 tells fchownat to leave that one as it is, so owner and group can change
      // separately.
      const uid_t uid = (to_set & FUSE_SET_ATTR_UID) ? a.st_uid : static_cast<uid_t>(-1);
      const gid_t gid = (to_set & FUSE_SET_ATTR_GID) ? a.st_gid : static_cast<gid_t>(-1);
      rc |= ::fchownat(s.backing, r, uid, gid, AT_SYMLINK_NOFOLLOW);
    }
    if (to_set & FUSE_SET_ATTR_SIZE) {
      // With an open file the size is set through its descriptor, which works even after the name
      // is gone. Otherwise the file is opened just for this.
      if (fh >= 0) {
        rc |= ::ftruncate(fh, a.st_size);
      } else {
        const int fd = ::openat(s.backing, r, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        rc |= fd < 0 ? -1 : ::ftruncate(fd, a.st_size);
        if (fd >= 0) ::close(fd);
      }
    }
    if (to_set & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) {
      // UTIME_OMIT leaves a time alone unless a flag below sets it. Times come after the size,
      // because truncating changes the modification time.
      timespec t[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
      if (to_set & FUSE_SET_ATTR_ATIME_NOW)
        t[0].tv_nsec = UTIME_NOW;
      else if (to_set & FUSE_SET_ATTR_ATIME)
        t[0] = a.st_atim;
      if (to_set & FUSE_SET_ATTR_MTIME_NOW)
        t[1].tv_nsec = UTIME_NOW;
      else if (to_set & FUSE_SET_ATTR_MTIME)
        t[1] = a.st_mtim;
      rc |= ::utimensat(s.backing, r, t, AT_SYMLINK_NOFOLLOW);
    }
    if (rc != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    s.reply_attr(req, ino);
  });
}

void tree_readlink(fuse_req_t req, fuse_ino_t ino) {
  auto& s = Impl::of(req);
  s.answer(req, [&s, req, ino] {
    char target[4096];
    // readlinkat writes no terminator, so one byte is kept back for it.
    const ssize_t n = ::readlinkat(s.backing, Impl::rel(s.path_of(ino)), target, sizeof target - 1);
    if (n < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    target[n] = '\0';
    fuse_reply_readlink(req, target);
  });
}

void tree_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  auto& s = Impl::of(req);
  s.answer(req, [&s, req, mode, p = Impl::below(s.path_of(parent), name)] {
    if (::mkdirat(s.backing, p.c_str(), mode) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    s.reply_entry(req, p);
  });
}

void tree_symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  auto& s = Impl::of(req);
  // The target is stored as given and not resolved.
  s.answer(req, [&s, req, t = std::string(target), p = Impl::below(s.path_of(parent), name)] {
    if (::symlinkat(t.c_str(), s.backing, p.c_str()) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    s.reply_entry(req, p);
  });
}

// Shared by unlink and rmdir, which differ in the flag. The path is forgotten only after the
// backing file is really gone. An error reply of 0 is libfuse's way of saying success.
void remove_name(fuse_req_t req, fuse_ino_t parent, const char* name, int flags) {
  auto& s = Impl::of(req);
  s.answer(req, [&s, req, flags, p = Impl::below(s.path_of(parent), name)] {
    if (::unlinkat(s.backing, p.c_str(), flags) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    s.forget_path(p);
    fuse_reply_err(req, 0);
  });
}
void tree_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  remove_name(req, parent, name, 0);
}
void tree_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  remove_name(req, parent, name, AT_REMOVEDIR);
}

void tree_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t to_parent,
                 const char* to_name, unsigned flags) {
  auto& s = Impl::of(req);
  // The flags go on to renameat2, so a rename that must not replace its target fails here as it
  // would in the backing folder. The tables change only after it succeeded.
  s.answer(req, [&s, req, flags, from = Impl::below(s.path_of(parent), name),
                 to = Impl::below(s.path_of(to_parent), to_name)] {
    if (::renameat2(s.backing, from.c_str(), s.backing, to.c_str(), flags) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    s.moved(from, to);
    fuse_reply_err(req, 0);
  });
}

// Strips creation from the flags, so a plain open cannot make a file; tree_create adds O_CREAT
// again. O_RDWR | O_CREAT | O_EXCL becomes O_RDWR with O_CLOEXEC and O_NOFOLLOW, the latter so
// that a link does not lead out of the backing folder.
int open_flags(int flags) {
  return (flags & ~(O_CREAT | O_EXCL | O_NOCTTY)) | O_CLOEXEC | O_NOFOLLOW;
}

void tree_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  auto& s = Impl::of(req);
  s.answer(req, [&s, req, ino, info = *fi]() mutable {
    const int fd = ::openat(s.backing, Impl::rel(s.path_of(ino)), open_flags(info.flags));
    if (fd < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    // The descriptor travels to the kernel as the file handle and comes back with reads, writes
    // and the release, which closes it. A request that is held has opened nothing.
    info.fh = static_cast<uint64_t>(fd);
    fuse_reply_open(req, &info);
  });
}

void tree_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode,
                 fuse_file_info* fi) {
  auto& s = Impl::of(req);
  s.answer(req, [&s, req, mode, info = *fi, p = Impl::below(s.path_of(parent), name)]() mutable {
    const int fd = ::openat(s.backing, p.c_str(), open_flags(info.flags) | O_CREAT, mode);
    if (fd < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    info.fh = static_cast<uint64_t>(fd);
    fuse_entry_param e{};
    e.ino = s.inode_for(p);
    // The file exists by now, but the kernel will send no release for a create that failed, so the
    // descriptor is closed here.
    if (const int err = s.stat_path(p, e.ino, &e.attr)) {
      ::close(fd);
      fuse_reply_err(req, err);
      return;
    }
    e.attr_timeout = e.entry_timeout = s.options.cache_seconds;
    fuse_reply_create(req, &e, &info);
  });
}

void tree_read(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  auto& s = Impl::of(req);
  s.answer(req, [req, size, off, fh = static_cast<int>(fi->fh)] {
    std::vector<char> buf(size);
    // Reads at the given offset and leaves the descriptor's own position alone. Fewer bytes than
    // asked for, or 0, tell the kernel that the file ends there.
    const ssize_t n = ::pread(fh, buf.data(), size, off);
    if (n < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    fuse_reply_buf(req, buf.data(), static_cast<size_t>(n));
  });
}

void tree_write(fuse_req_t req, fuse_ino_t, const char* data, size_t size, off_t off,
                fuse_file_info* fi) {
  auto& s = Impl::of(req);
  // The bytes are copied, as `data` lies in the request buffer that the loop fills again.
  s.answer(req, [req, off, bytes = std::string(data, size), fh = static_cast<int>(fi->fh)] {
    const ssize_t n = ::pwrite(fh, bytes.data(), bytes.size(), off);
    if (n < 0) {
      fuse_reply_err(req, errno);
      return;
    }
    fuse_reply_write(req, static_cast<size_t>(n));
  });
}

// Sent when a descriptor is closed. Nothing is buffered here, but the reply still goes through the
// budget, so close blocks on a stopped volume.
void tree_flush(fuse_req_t req, fuse_ino_t, fuse_file_info*) {
  Impl::of(req).answer(req, [req] { fuse_reply_err(req, 0); });
}

void tree_fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  Impl::of(req).answer(req, [req, fh = static_cast<int>(fi->fh)] {
    fuse_reply_err(req, ::fsync(fh) == 0 ? 0 : errno);
  });
}

// A release has no caller waiting on it; its descriptor is closed whatever
// the budget says, so that a stopped volume leaks nothing of ours.
void tree_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  ::close(static_cast<int>(fi->fh));
  // The reply is subject to the budget and the delay; the close above is not.
  Impl::of(req).answer(req, [req] { fuse_reply_err(req, 0); });
}

void tree_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  auto& s = Impl::of(req);
  s.answer(req, [&s, req, ino, info = *fi]() mutable {
    const int fd = ::openat(s.backing, Impl::rel(s.path_of(ino)),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
      // Saved before close can change it. After a successful fdopendir the descriptor belongs to
      // the DIR; after a failed one it must be closed here.
      const int err = errno;
      if (fd >= 0) ::close(fd);
      fuse_reply_err(req, err);
      return;
    }
    s.open_dirs.insert(d);
    info.fh = reinterpret_cast<uint64_t>(d);
    fuse_reply_open(req, &info);
  });
}

// Fills one buffer with entries from `off`, a telldir position handed out by an earlier call, or 0
// for the start. An empty reply tells the kernel that the listing is complete.
void tree_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t off, fuse_file_info* fi) {
  auto& s = Impl::of(req);
  s.answer(req, [req, size, off, d = reinterpret_cast<DIR*>(fi->fh)] {
    std::vector<char> buf(size);
    std::size_t used = 0;
    ::seekdir(d, off);
    for (;;) {
      const long here = ::telldir(d);
      errno = 0;
      const dirent* de = ::readdir(d);
      if (!de) break;
      struct stat st {};
      st.st_ino = de->d_ino;
      // The d_type values are the file type bits of a mode shifted down by 12: DT_DIR is 4, and 4
      // << 12 is 0040000, S_IFDIR.
      st.st_mode = static_cast<mode_t>(de->d_type) << 12;
      const long next = ::telldir(d);
      // Returns the room the entry needs and writes nothing if that exceeds what is left. `next`
      // is the offset the kernel sends back to go on after this entry.
      const std::size_t need =
          fuse_add_direntry(req, buf.data() + used, size - used, de->d_name, &st, next);
      if (need > size - used) {
        ::seekdir(d, here);
        break;
      }
      used += need;
    }
    fuse_reply_buf(req, buf.data(), used);
  });
}

void tree_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  auto& s = Impl::of(req);
  DIR* d = reinterpret_cast<DIR*>(fi->fh);
  // Taken off the list before it is closed, or the destructor would close it a second time.
  s.open_dirs.erase(d);
  ::closedir(d);
  s.answer(req, [req] { fuse_reply_err(req, 0); });
}

void tree_statfs(fuse_req_t req, fuse_ino_t) {
  auto& s = Impl::of(req);
  s.answer(req, [&s, req] {
    struct statvfs st {};
    if (::fstatvfs(s.backing, &st) != 0) {
      fuse_reply_err(req, errno);
      return;
    }
    fuse_reply_statfs(req, &st);
  });
}

void tree_access(fuse_req_t req, fuse_ino_t ino, int mask) {
  auto& s = Impl::of(req);
  s.answer(req, [&s, req, ino, mask] {
    const int rc = ::faccessat(s.backing, Impl::rel(s.path_of(ino)), mask, AT_SYMLINK_NOFOLLOW);
    fuse_reply_err(req, rc == 0 ? 0 : errno);
  });
}

// No extended attributes: answered as such (so that a stopped volume holds
// these too).
void tree_getxattr(fuse_req_t req, fuse_ino_t, const char*, size_t) {
  Impl::of(req).answer(req, [req] { fuse_reply_err(req, ENODATA); });
}
void tree_listxattr(fuse_req_t req, fuse_ino_t, size_t size) {
  Impl::of(req).answer(req, [req, size] {
    // A size of 0 asks how long the list is, which wants a length as reply; otherwise the list
    // itself is sent, here an empty one.
    if (size == 0) {
      fuse_reply_xattr(req, 0);
    } else {
      fuse_reply_buf(req, nullptr, 0);
    }
  });
}

fuse_lowlevel_ops tree_ops() {
  // There is no entry for hard links, so libfuse refuses them on its own.
  fuse_lowlevel_ops ops{};
  ops.lookup = tree_lookup;
  ops.getattr = tree_getattr;
  ops.setattr = tree_setattr;
  ops.readlink = tree_readlink;
  ops.mkdir = tree_mkdir;
  ops.symlink = tree_symlink;
  ops.unlink = tree_unlink;
  ops.rmdir = tree_rmdir;
  ops.rename = tree_rename;
  ops.open = tree_open;
  ops.create = tree_create;
  ops.read = tree_read;
  ops.write = tree_write;
  ops.flush = tree_flush;
  ops.fsync = tree_fsync;
  ops.release = tree_release;
  ops.opendir = tree_opendir;
  ops.readdir = tree_readdir;
  ops.releasedir = tree_releasedir;
  ops.statfs = tree_statfs;
  ops.access = tree_access;
  ops.getxattr = tree_getxattr;
  ops.listxattr = tree_listxattr;
  return ops;
}

// Mounts at `dir` and starts the loop. Throws Unavailable when the machine offers no usable FUSE,
// and runtime_error when the backing folder cannot be opened. Until the thread at the end runs,
// nothing answers requests to the volume.
std::unique_ptr<Impl> start(Impl::Kind kind, const std::string& dir, ServerOptions options,
                            const std::string& backing) {
  auto impl = std::make_unique<Impl>();
  impl->kind = kind;
  impl->options = std::move(options);
  impl->dir = dir;
  if (kind == Impl::Kind::Tree) {
    // Opened before the mount, so that it reaches the real folder even if the mount comes to cover
    // it.
    impl->backing = ::open(backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (impl->backing < 0)
      throw std::runtime_error("cannot open " + backing + ": " + os_text(errno));
  }
  impl->wake = ::eventfd(0, EFD_CLOEXEC);
  std::error_code ec;
  // A failure is not checked here; without the folder the mount below fails and is reported there.
  std::filesystem::create_directories(dir, ec);

  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) throw Unavailable("/dev/fuse cannot be opened: " + os_text(errno));
  // rootmode is octal for a folder. allow_other admits users besides the one mounting, and
  // default_permissions makes the kernel check the modes itself.
  const std::string mount_options =
      "fd=" + std::to_string(fd) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
      ",group_id=" + std::to_string(::getgid()) + ",allow_other,default_permissions";
  if (::mount(impl->options.source.c_str(), dir.c_str(), impl->options.type.c_str(),
              MS_NOSUID | MS_NODEV, mount_options.c_str()) != 0) {
    const int err = errno;
    ::close(fd);
    throw Unavailable("no FUSE file system can be mounted here: " + os_text(err));
  }

  const fuse_lowlevel_ops ops = kind == Impl::Kind::Tree ? tree_ops() : statfs_only_ops();
  char arg0[] = "brenvik-test-server";
  char* argv[] = {arg0, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  // libfuse copies the operations, so the local table may go. The last argument is what Impl::of
  // gets back.
  impl->session = fuse_session_new(&args, &ops, sizeof ops, impl.get());
  fuse_opt_free_args(&args);
  // A path of the form /dev/fd/N tells libfuse to take over a descriptor already mounted instead
  // of mounting by itself.
  const std::string fd_path = "/dev/fd/" + std::to_string(fd);
  if (!impl->session || fuse_session_mount(impl->session, fd_path.c_str()) != 0) {
    // On failure libfuse has not taken the descriptor, so it is closed here, and the mount made
    // above is undone.
    if (impl->session) fuse_session_destroy(impl->session);
    impl->session = nullptr;
    ::close(fd);
    ::umount2(dir.c_str(), MNT_DETACH);
    throw Unavailable("libfuse cannot serve the connection at " + dir);
  }
  // Captures the raw pointer: the object stays where it is when the unique_ptr is returned.
  impl->loop_thread = std::thread([p = impl.get()] { p->run(); });
  return impl;
}

}  // namespace

std::unique_ptr<FuseServer> FuseServer::statfs_only(const std::string& dir, ServerOptions options) {
  return std::unique_ptr<FuseServer>(
      new FuseServer(start(Impl::Kind::StatfsOnly, dir, std::move(options), {})));
}

std::unique_ptr<FuseServer> FuseServer::tree(const std::string& dir, const std::string& backing,
                                             ServerOptions options) {
  return std::unique_ptr<FuseServer>(
      new FuseServer(start(Impl::Kind::Tree, dir, std::move(options), backing)));
}

namespace {

// Servers whose connection is open. A process cannot end while one of its
// threads waits on its own server: the wait is uninterruptible, and the
// connection closes only when every thread is gone. abort_all breaks it.
std::mutex live_mutex;
// Guarded by live_mutex. The servers own these objects and take them out before freeing them.
std::set<Impl*> live;

// Stops the loop and releases every waiting caller. Call it with live_mutex held. After the join
// this thread may touch the loop's lists. held_count is not reset, so held() still tells how many
// requests had been kept.
void close_connection(Impl& impl) {
  if (!impl.session) return;
  const std::uint64_t one = 1;
  (void)!::write(impl.wake, &one, sizeof one);
  impl.loop_thread.join();
  // A held request answered now wakes its caller with an error; closing the
  // connection (fuse_session_destroy) then aborts whatever is left.
  for (fuse_req_t req : impl.held) fuse_reply_err(req, EIO);
  impl.held.clear();
  // Delayed requests were already counted as answered, so their work is done now instead of
  // waiting for its time.
  for (auto& [when, work] : impl.due) work();
  impl.due.clear();
  fuse_session_destroy(impl.session);
  impl.session = nullptr;
}

}  // namespace

FuseServer::FuseServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  std::lock_guard g(live_mutex);
  live.insert(impl_.get());
}

FuseServer::~FuseServer() {
  {
    // Held during the whole closing, so that abort_all cannot work on the same server at the same
    // time.
    std::lock_guard g(live_mutex);
    close_connection(*impl_);
    live.erase(impl_.get());
  }
  ::umount2(impl_->dir.c_str(), MNT_DETACH);
}

// Closes the connections but leaves the servers registered; their destructors later find no
// session and just unmount.
void abort_all() {
  std::lock_guard g(live_mutex);
  for (Impl* impl : live) close_connection(*impl);
}

// Ends the process without running destructors, so the connections are closed by hand first: a
// thread blocked on one would keep the process from ending.
void leave_unmountable(const Unavailable& why) {
  std::cerr << why.what() << std::endl;
  abort_all();
  ::_exit(77);
}

// Counts from now on and replaces an earlier budget; 0 stops the volume at once. Requests already
// held stay held, even under a larger budget.
void FuseServer::stop_after(std::size_t requests) {
  impl_->budget = static_cast<long>(requests);
}

const std::string& FuseServer::mount_point() const {
  return impl_->dir;
}

std::size_t FuseServer::answered() const {
  return impl_->answered_count;
}

std::size_t FuseServer::held() const {
  return impl_->held_count;
}

// Finds the mount by its fifth field, compared as text, so the folder must have been given the way
// the kernel prints it. The last match wins, as a later mount on the same folder covers an earlier
// one. Empty if there is none.
std::string FuseServer::mountinfo_line() const {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, root, point;
    fields >> id >> parent >> devno >> root >> point;
    if (point == impl_->dir) found = line;
  }
  return found;
}

// Needs the right to mount. unshare moves only the calling thread, and threads started later
// inherit the new namespace, so call this before starting others. Making the tree private keeps
// later mounts from spreading to the machine's own namespace.
bool private_mount_namespace() {
  return ::unshare(CLONE_NEWNS) == 0 &&
         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The kernel lists one folder per thread, so the loop threads of running servers are included.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Counts threads in state D, the uninterruptible wait of a caller whose request gets no answer. A
// thread that ended before its file was read leaves an empty line and is not counted.
std::size_t stuck_thread_count() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    std::getline(in, line);
    // The state follows the name, which is in parentheses and may hold any.
    const auto close = line.rfind(')');
    // Skips the parenthesis and the blank after it: in "12 (a) b) D 1" the last parenthesis is the
    // one after b, and two further on stands D.
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'D') ++n;
  }
  return n;
}

}  // namespace fuse_test
