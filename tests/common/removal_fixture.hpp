// Fixtures for attacking the removal commands: a temporary root in which a
// folder "outside" stands in for "/" and for other users' files, a home and
// the freedesktop folders below that root, a snapshot that tells whether
// anything outside changed, the commands called through the command table,
// and a child process of this test program for what needs a mount namespace
// of its own or another user.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cleanup/trash.hpp"
#include "common/scoped_env.hpp"
#include "common/temp_dir.hpp"
#include "lib/dispatcher.hpp"

namespace removal_test {

// ---- snapshot -------------------------------------------------------------

struct Entry {
  char type = '?';  // d, f, l or o
  mode_t mode = 0;
  off_t size = 0;
  std::string content;  // a file's bytes, a link's target
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;  // by path below the root

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Everything below `root` (the root's own mode too), never following a link.
inline Snapshot snapshot(const std::string& root) {
  Snapshot s;
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string rel = pending.back();
    pending.pop_back();
    const std::string path = rel.empty() ? root : root + "/" + rel;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    Entry e;
    e.mode = st.st_mode & 07777;
    e.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
    if (S_ISDIR(st.st_mode)) {
      e.type = 'd';
      if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* de = ::readdir(d)) {
          const std::string name = de->d_name;
          if (name != "." && name != "..") pending.push_back(rel.empty() ? name : rel + "/" + name);
        }
        ::closedir(d);
      }
    } else if (S_ISLNK(st.st_mode)) {
      e.type = 'l';
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      target.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      e.content = target;
    } else if (S_ISREG(st.st_mode)) {
      e.type = 'f';
      const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        e.content = read_all(fd);
        ::close(fd);
      }
    } else {
      e.type = 'o';
    }
    s[rel] = e;
  }
  return s;
}

// What differs, one line per path, for a failure message.
inline std::string differences(const Snapshot& before, const Snapshot& after) {
  std::string out;
  for (const auto& [p, e] : before) {
    const auto it = after.find(p);
    if (it == after.end()) {
      out += "  gone: /" + p + "\n";
    } else if (!(it->second == e)) {
      out += "  changed: /" + p + "\n";
    }
  }
  for (const auto& [p, e] : after) {
    if (!before.count(p)) out += "  new: /" + p + "\n";
  }
  return out;
}

// ---- files ----------------------------------------------------------------

inline void make_dirs(const std::string& p) {
  std::filesystem::create_directories(p);
}

inline void put(const std::string& path, const std::string& text) {
  make_dirs(std::filesystem::path(path).parent_path().string());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

inline void link_to(const std::string& target, const std::string& link) {
  make_dirs(std::filesystem::path(link).parent_path().string());
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder that stands in for "/": files, folders, a read-only file and a
// read-only folder, a link, and the names the attacks ask for (a bundle,
// caches, an artefact, Trash-like entries).
inline void make_outside(const std::string& o) {
  put(o + "/keep.txt", "keep");
  put(o + "/sub/deep.txt", "deep");
  put(o + "/sub/inner/more.txt", "more");
  put(o + "/ro.txt", "read-only");
  ::chmod((o + "/ro.txt").c_str(), 0444);
  put(o + "/rodir/file", "in a read-only folder");
  ::chmod((o + "/rodir").c_str(), 0555);
  link_to("keep.txt", o + "/link-to-keep");
  put(o + "/victim.app/Contents/Info.plist", "<plist/>");
  put(o + "/_cacache/index", "npm index");
  put(o + "/pip/wheels/w.whl", "wheel");
  put(o + "/app/package.json", "{}");
  put(o + "/app/node_modules/left-pad/index.js", "module.exports = 1;");
  put(o + "/item.trashinfo", "[Trash Info]\nPath=/item\n");
  put(o + "/keep.txt.trashinfo", "[Trash Info]\nPath=/keep.txt\n");
}

// Removes a tree of any depth through descriptors (no path grows with it),
// giving folders the owner's write bit first: fixtures of deep and read-only
// trees outlive a failing removal and must still go.
inline void remove_tree(const std::string& path) {
  struct Level {
    int fd;
    std::string name;  // in the level above
  };
  const int top = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (top < 0) {
    ::unlink(path.c_str());
    return;
  }
  std::vector<Level> stack{{top, ""}};
  while (!stack.empty()) {
    const int fd = stack.back().fd;
    ::fchmod(fd, 0700);
    std::string sub;
    // A dup shares the offset: start each listing from the beginning.
    ::lseek(fd, 0, SEEK_SET);
    if (DIR* d = ::fdopendir(::dup(fd))) {
      while (const dirent* de = ::readdir(d)) {
        const std::string name = de->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) {
          sub = name;
          break;
        }
        if (!S_ISDIR(st.st_mode)) ::unlinkat(fd, name.c_str(), 0);
      }
      ::closedir(d);
    }
    if (!sub.empty()) {
      const int next = ::openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next >= 0) {
        stack.push_back({next, sub});
        continue;
      }
    }
    const std::string name = stack.back().name;
    ::close(fd);
    stack.pop_back();
    if (!stack.empty() && ::unlinkat(stack.back().fd, name.c_str(), AT_REMOVEDIR) != 0) {
      // A mount point or an unremovable entry: give up on this branch.
      const int up = stack.back().fd;
      for (auto& l : stack) {
        if (l.fd != up) ::close(l.fd);
      }
      ::close(up);
      return;
    }
  }
  ::rmdir(path.c_str());
}

// A chain of `depth` folders named "d" below `dir`, a file `leaf` of
// `leaf_text` at the bottom; made through descriptors, so any depth works.
inline void make_chain(const std::string& dir, int depth, const std::string& leaf_text) {
  make_dirs(dir);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    ::mkdirat(fd, "d", 0755);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) throw std::runtime_error("cannot build a chain below " + dir);
  const int f = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (f >= 0) {
    (void)!::write(f, leaf_text.data(), leaf_text.size());
    ::close(f);
  }
  ::close(fd);
}

// A name that exists nowhere, for paths sent where a wrong answer would reach
// the real "/": nothing can be done to what does not exist.
inline std::string absent_name() {
  std::random_device rd;
  return "brenvik-absent-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
}

// ---- environment ----------------------------------------------------------

// A temporary root holding outside/, home/ and the freedesktop folders, with
// HOME and XDG_* set to them for the fixture's life (later overrides first
// undone).
class Fixture {
 public:
  Fixture() {
    make_dirs(home);
    make_dirs(data);
    make_outside(outside);
    set("HOME", home);
    set("XDG_CACHE_HOME", home + "/.cache");
    set("XDG_DATA_HOME", data);
    set("XDG_CONFIG_HOME", root.path() + "/config");
    set("XDG_STATE_HOME", root.path() + "/state");
  }
  ~Fixture() {
    while (!env_.empty()) env_.pop_back();
    remove_tree(root.path());
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;

  void set(const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<test_common::ScopedEnv>(name, std::move(value)));
  }
  std::string trash() const { return data + "/Trash"; }

  test_common::TempDir root;
  const std::string home = root / "home";
  const std::string outside = root / "outside";
  const std::string data = root / "data";

 private:
  static std::string empty_mount_table(const test_common::TempDir& root) {
    std::ofstream(root / "mountinfo");
    return root / "mountinfo";
  }

  // empty_trash sees no volume: it must not empty the trash folders of the
  // runner's volumes, nor those that other tests mount meanwhile.
  cleanup::ScopedMountTable mount_table_{empty_mount_table(root)};
  std::vector<std::unique_ptr<test_common::ScopedEnv>> env_;
};

// ---- commands -------------------------------------------------------------

// Calls a command through the command table with JSON arguments and waits for
// its one reply.
inline lib::Reply call(const std::string& name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<lib::Reply>>();
  auto reply = promise->get_future();
  lib::Responder responder([promise](lib::Reply r) { promise->set_value(std::move(r)); });
  if (!lib::invoke_handler(lib::CommandCall{name, std::move(args), responder}, {})) {
    return lib::Reply::error("command not recognised: " + name);
  }
  if (reply.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    return lib::Reply::error("no reply from " + name);
  }
  return reply.get();
}

// Calls a command on a thread of its own.
inline std::future<lib::Reply> start(const std::string& name, nlohmann::json args) {
  return std::async(std::launch::async,
                    [name, args = std::move(args)] { return call(name, std::move(args)); });
}

// The reply of a started command, or the child process ends failed after
// 10 s (a generous bound on a hang, not a measure of speed): a call still
// stuck cannot be waited for, so the child leaves without it.
inline lib::Reply within_bound(std::future<lib::Reply>& pending, const std::string& name) {
  if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    std::cerr << name << " gave no reply within 10 s" << std::endl;
    std::fflush(stdout);
    ::_exit(1);
  }
  return pending.get();
}

// ---- child processes ------------------------------------------------------

// The variable that tells a test it runs as the child of another.
inline constexpr const char* kChildVar = "BRENVIK_REMOVAL_CHILD";

inline bool in_child(const char* role) {
  const char* v = std::getenv(kChildVar);
  return v && std::string(v) == role;
}

// Runs the test `filter` of this program in a child process prepared by
// `prepare` (which returns false when it cannot be done: the child then ends
// with 77). Returns the child's exit status, or -1.
inline int run_child_test(const std::string& filter, const char* role,
                          const std::function<bool()>& prepare) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!prepare()) ::_exit(77);
    ::setenv(kChildVar, role, 1);
    const std::string flag = "--gtest_filter=" + filter;
    char* argv[] = {const_cast<char*>("removal-child"), const_cast<char*>(flag.c_str()), nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace removal_test
