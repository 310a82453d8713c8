// FUSE servers for tests and benchmarks, served by a thread of the calling
// process (libfuse's low-level API over a connection we mount ourselves, so
// the type name is ours to choose, e.g. "fuse.sshfs"):
//  - statfs_only: answers `statfs` and the root's attributes, and leaves every
//    other request (a lookup, a read of the root folder) without an answer, as
//    a share whose server answers statfs locally and lost its network does;
//  - tree: serves a real folder (lookups, reads, writes, mkdir, unlink, rmdir,
//    rename, create) and stops answering after a chosen number of requests;
//    it may answer every request after a fixed delay (a slow volume).
// A request left unanswered has no effect on the folder. Mounting needs root
// (in a private mount namespace: see private_mount_namespace); where it cannot
// be done, mounting throws Unavailable with the reason. The destructor answers
// every held request with EIO and aborts the connection, so no thread of the
// test stays stuck on it, then detaches the mount.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>

namespace fuse_test {

struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ServerOptions {
  std::string type = "fuse.sshfs";      // the mount table's type name
  std::string source = "brenvik-test";  // the mount table's source name
  // Every answer is sent this long after its request came (0: at once).
  std::chrono::microseconds delay{0};
  // How long the kernel may keep names and attributes (0: asks every time).
  double cache_seconds = 0;
};

class FuseServer {
 public:
  // Mounts at `dir` (made when missing) a volume that answers only statfs and
  // the root's attributes.
  static std::unique_ptr<FuseServer> statfs_only(const std::string& dir,
                                                 ServerOptions options = {});
  // Mounts at `dir` a volume that shows the folder `backing`.
  static std::unique_ptr<FuseServer> tree(const std::string& dir, const std::string& backing,
                                          ServerOptions options = {});

  ~FuseServer();
  FuseServer(const FuseServer&) = delete;
  FuseServer& operator=(const FuseServer&) = delete;

  // From now on, answers `requests` more requests and then none.
  void stop_after(std::size_t requests);
  void stop_now() { stop_after(0); }

  const std::string& mount_point() const;
  // Requests answered so far, and requests left without an answer.
  std::size_t answered() const;
  std::size_t held() const;
  // This mount's line of /proc/self/mountinfo (empty when not found), for a
  // mount table that shows it to the commands.
  std::string mountinfo_line() const;

  struct Impl;

 private:
  explicit FuseServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Makes this process's mounts private to it (unshare(CLONE_NEWNS), then "/"
// made private recursively): what it mounts is seen by nobody else and goes
// with it. False (errno set) where that cannot be done.
bool private_mount_namespace();

// Closes the connection of every server of this process (each caller it
// held wakes with an error). Call before leaving a process in a hurry
// (_exit): a process whose threads wait on its own server never ends.
void abort_all();

// In a test's child: says why nothing could be mounted, then ends the child
// with 77, which its parent reports as skipped.
[[noreturn]] void leave_unmountable(const Unavailable& why);

}  // namespace fuse_test

// Runs the statement that mounts a server; see leave_unmountable.
#define MOUNT_OR_LEAVE(statement)             \
  try {                                       \
    statement;                                \
  } catch (const fuse_test::Unavailable& e) { \
    fuse_test::leave_unmountable(e);          \
  }

namespace fuse_test {

// The number of threads of this process (/proc/self/task), and of those
// that wait uninterruptibly (state D), as a thread waiting on a FUSE request
// or on the lock of an inode such a request holds does.
std::size_t thread_count();
std::size_t stuck_thread_count();

}  // namespace fuse_test
