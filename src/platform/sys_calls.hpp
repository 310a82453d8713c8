// A thin seam over the system calls that move, create and measure files.
// Every call behaves like the system call it names: it returns -1 and sets
// errno on failure. Code that touches the disk for Trash moves and volume
// sizes goes through sys(), so a test can make one call fail with a chosen
// errno (permission errors, full disks, vanished entries) even as root.
//
// The override is process-wide and meant for single-threaded tests: install
// it before the code under test runs and let the guard restore the real one.
#pragma once

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>

namespace platform {

class SysCalls {
 public:
  virtual ~SysCalls() = default;
  virtual int lstat(const char* path, struct stat* st);
  virtual int stat(const char* path, struct stat* st);
  virtual int mkdir(const char* path, mode_t mode);
  // open(2) with O_CLOEXEC added.
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* buf, std::size_t n);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int unlink(const char* path);
  // Renames without replacing an existing target (EEXIST when it exists).
  virtual int rename_noreplace(const char* from, const char* to);
  // The same relative to open folders: the move of one entry by (folder, name).
  virtual int renameat_noreplace(int from_dir, const char* from, int to_dir, const char* to);
  virtual int mkdirat(int dir, const char* name, mode_t mode);
  // openat(2) with O_CLOEXEC added.
  virtual int openat(int dir, const char* name, int flags, mode_t mode);
  virtual int unlinkat(int dir, const char* name, int flags);
  virtual int fstatat(int dir, const char* name, struct stat* st, int flags);
  virtual int fstat(int fd, struct stat* st);
  virtual int statvfs(const char* path, struct statvfs* out);
  virtual int statfs(const char* path, struct statfs* out);
};

// The calls in force: the real ones unless a test installed others.
SysCalls& sys();

// Installs calls for the lifetime of the guard.
class ScopedSysCalls {
 public:
  explicit ScopedSysCalls(SysCalls& calls);
  ~ScopedSysCalls();
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

 private:
  SysCalls* previous_;
};

}  // namespace platform
