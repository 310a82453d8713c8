// Fixtures of the cleaner suites: a temporary HOME (with the freedesktop
// variables cleared), files and links laid out in one call, a child process
// that drops to the user nobody (root is never denied), and a tmpfs mounted
// for one test (root only).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/cache_with_entry.hpp"
#include "common/log_lines.hpp"
#include "common/scoped_env.hpp"
#include "common/temp_dir.hpp"

namespace cleaners_test {

using test_common::CacheWithEntry;
using test_common::LogLines;
using test_common::TempDir;

inline void make_dirs(const std::string& p) {
  std::filesystem::create_directories(p);
}

// A file of `size` bytes of data (so it occupies disk blocks).
inline void write_file(const std::string& path, std::size_t size) {
  make_dirs(std::filesystem::path(path).parent_path().string());
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline void make_link(const std::string& target, const std::string& link) {
  make_dirs(std::filesystem::path(link).parent_path().string());
  if (::symlink(target.c_str(), link.c_str()) != 0) throw std::runtime_error("symlink " + link);
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Allocated bytes of one item, as the cleaners count files.
inline std::uint64_t allocated(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

using test_common::ScopedEnv;

// A temporary folder set as HOME, with the freedesktop folders at their
// defaults below it. Reachable by nobody, for the permission cases.
class TempHome {
 public:
  TempHome()
      : home_env_("HOME", dir_.path()),
        cache_env_("XDG_CACHE_HOME", std::nullopt),
        data_env_("XDG_DATA_HOME", std::nullopt) {
    ::chmod(dir_.path().c_str(), 0755);
  }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& rel) const { return dir_ / rel; }

 private:
  TempDir dir_;
  ScopedEnv home_env_;
  ScopedEnv cache_env_;
  ScopedEnv data_env_;
};

// Runs `check` in a child process as the user nobody and returns true when it
// returned true there. Only for small fixtures: the child calls nothing that
// starts threads.
inline bool as_nobody(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tmpfs, or a bind mount of `source`, mounted at `where` for the scope
// (root only: a test skips when it cannot mount).
class ScopedMount {
 public:
  explicit ScopedMount(const std::string& where, const std::string& source = {}) : where_(where) {
    make_dirs(where);
    if (::geteuid() != 0) return;
    mounted_ = source.empty()
                   ? ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=16m") == 0
                   : ::mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~ScopedMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

}  // namespace cleaners_test
