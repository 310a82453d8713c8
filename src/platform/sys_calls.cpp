/*
 * Forwards file system calls to the kernel through a replaceable SysCalls object, keeping the
 * usual result of -1 with errno. Code asks sys() for the current object, which is the built-in one
 * unless a ScopedSysCalls has put another in place. That choice is one process-wide pointer, so a
 * replacement is seen by every thread.
 */
#include "platform/sys_calls.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

SysCalls& real_calls() {
  static SysCalls calls;
  return calls;
}

// Null means no replacement is installed. The pointer does not own its object, which must outlive
// its ScopedSysCalls.
std::atomic<SysCalls*> g_current{nullptr};

}  // namespace

int SysCalls::lstat(const char* path, struct stat* st) {
  return ::lstat(path, st);
}
int SysCalls::stat(const char* path, struct stat* st) {
  return ::stat(path, st);
}
int SysCalls::mkdir(const char* path, mode_t mode) {
  return ::mkdir(path, mode);
}

int SysCalls::open(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Only EINTR is retried. A short count is returned as is, so the caller must write the rest.
ssize_t SysCalls::write(int fd, const void* buf, std::size_t n) {
  ssize_t r;
  do {
    r = ::write(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

int SysCalls::fsync(int fd) {
  return ::fsync(fd);
}
// Not retried on EINTR: Linux has already released the number, and a second close could hit a
// descriptor another thread just opened.
int SysCalls::close(int fd) {
  return ::close(fd);
}
int SysCalls::unlink(const char* path) {
  return ::unlink(path);
}

int SysCalls::rename_noreplace(const char* from, const char* to) {
  const int r = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  // EEXIST returns here, so an existing target never reaches the plain rename below, which would
  // replace it.
  if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
  // Some file systems (NFS, older FUSE) do not know the flag: check, then
  // rename. A racing creator could still be replaced, which is the best
  // those file systems allow.
  struct stat st;
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int SysCalls::renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  const int r = ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
  if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
  // As rename_noreplace: check, then rename, where the flag is unknown.
  struct stat st;
  // Without following links, even a dangling link at the target counts as existing.
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dir, from, to_dir, to);
}

int SysCalls::mkdirat(int dir, const char* name, mode_t mode) {
  return ::mkdirat(dir, name, mode);
}

int SysCalls::openat(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int SysCalls::unlinkat(int dir, const char* name, int flags) {
  return ::unlinkat(dir, name, flags);
}
int SysCalls::fstatat(int dir, const char* name, struct stat* st, int flags) {
  return ::fstatat(dir, name, st, flags);
}
int SysCalls::fstat(int fd, struct stat* st) {
  return ::fstat(fd, st);
}

int SysCalls::statvfs(const char* path, struct statvfs* out) {
  return ::statvfs(path, out);
}
int SysCalls::statfs(const char* path, struct statfs* out) {
  return ::statfs(path, out);
}

SysCalls& sys() {
  SysCalls* c = g_current.load(std::memory_order_acquire);
  return c ? *c : real_calls();
}

ScopedSysCalls::ScopedSysCalls(SysCalls& calls)
    : previous_(g_current.exchange(&calls, std::memory_order_acq_rel)) {}
// Puts back what was current at construction, so nested scopes must end in reverse order.
ScopedSysCalls::~ScopedSysCalls() {
  g_current.store(previous_, std::memory_order_release);
}

}  // namespace platform
