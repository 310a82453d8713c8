// Disk fixtures for the walker tests: a temporary folder removed at the end,
// small helpers to lay out trees, and an independent reference count (plain
// lstat, one device, hard links once, bundles as one file) that states the
// figures a scan must find.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace fixture {

inline void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::to_string(errno));
}

class TempDir {
 public:
  // `base`: where to create it; TMPDIR (or /tmp) by default.
  explicit TempDir(const char* base = nullptr) {
    if (!base) base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/brenvik-test-XXXXXX";
    check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() {
    ::nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int type, struct FTW*) {
          if (type == FTW_DP) {
            ::chmod(p, 0700);
            ::rmdir(p);
          } else {
            ::unlink(p);
          }
          return 0;
        },
        64, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void make_dir(const std::string& p) {
  check(::mkdir(p.c_str(), 0755) == 0, "mkdir " + p);
}

inline void make_file(const std::string& p, std::size_t bytes) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "open " + p);
  std::string chunk(bytes < 65536 ? bytes : 65536, 'x');
  std::size_t left = bytes;
  while (left) {
    const std::size_t n = left < chunk.size() ? left : chunk.size();
    check(::write(fd, chunk.data(), n) == static_cast<ssize_t>(n), "write " + p);
    left -= n;
  }
  ::close(fd);
}

inline std::uint64_t allocated(const std::string& p) {
  struct stat st;
  check(::lstat(p.c_str(), &st) == 0, "lstat " + p);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

struct Counts {
  std::uint64_t files = 0;  // regular files (and other kinds when counted), bundles
  std::uint64_t dirs = 0;   // folders below the root that the walk enters
  std::uint64_t bytes = 0;  // allocated bytes, hard links once
};

// The reference count. `count_special`: pipes, sockets and devices count as
// files of size 0 (the parallel walker does, the bulk engine skips them).
class Reference {
 public:
  explicit Reference(bool count_special) : special_(count_special) {}

  Counts count(const std::string& root) {
    struct stat st;
    check(::stat(root.c_str(), &st) == 0, "stat " + root);
    dev_ = st.st_dev;
    walk(root, false);
    return c_;
  }

 private:
  static bool is_bundle(const std::string& n) {
    for (const char* ext : {".app", ".framework", ".bundle", ".plugin", ".kext"}) {
      const std::string e(ext);
      if (n.size() >= e.size() && n.compare(n.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
  }

  std::uint64_t file_bytes(const struct stat& st) {
    if (st.st_nlink >= 2 && !links_.insert({st.st_dev, st.st_ino}).second) return 0;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
  }

  // Walks `dir`; inside a bundle only regular files count, into one total.
  std::uint64_t walk(const std::string& dir, bool in_bundle) {
    std::uint64_t bundle_total = 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    while (auto* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string p = dir + "/" + n;
      struct stat st;
      if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        if (in_bundle) {
          bundle_total += walk(p, true);
        } else if (st.st_dev != dev_) {
          continue;
        } else if (is_bundle(n)) {
          const std::uint64_t total = walk(p, true);
          ++c_.files;
          c_.bytes += total;
        } else {
          ++c_.dirs;
          walk(p, false);
        }
      } else if (S_ISREG(st.st_mode)) {
        const std::uint64_t b = file_bytes(st);
        if (in_bundle) {
          bundle_total += b;
        } else {
          ++c_.files;
          c_.bytes += b;
        }
      } else if (!in_bundle && special_) {
        ++c_.files;
      }
    }
    ::closedir(d);
    return bundle_total;
  }

  bool special_;
  dev_t dev_ = 0;
  std::set<std::pair<dev_t, ino_t>> links_;
  Counts c_;
};

}  // namespace fixture
