#include "shell/update_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/process_runner.hpp"
#include "platform/unique_fd.hpp"
#include "shell/self_update.hpp"

namespace shell::update {

namespace {

using platform::UniqueFd;

constexpr std::string_view kMkstempAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::string temporary_prefix(const std::filesystem::path& program) {
  return fmt::format(".{}.update-", program.filename().string());
}

// Exactly what mkstemp makes of the prefix and "XXXXXX".
bool temporary_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return name.substr(prefix.size()).find_first_not_of(kMkstempAlphabet) == std::string_view::npos;
}

bool older(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What becomes of one entry that starts with the temporary files' prefix:
// removed (an empty text), gone meanwhile (nullopt) or left, and why. Judged
// by the entry itself, never by where a link leads; removed only under its
// lock, which an install holds while it writes the file.
std::optional<std::string> clean_up(int dfd, const std::string& name, std::string_view prefix,
                                    const struct timespec& before) {
  if (!temporary_name(name, prefix)) return std::string("not a name this updater makes");
  struct stat st {};
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  if (S_ISLNK(st.st_mode)) return std::string("a symbolic link");
  if (!S_ISREG(st.st_mode)) return std::string("not a regular file");
  if (st.st_uid != ::geteuid()) return fmt::format("owned by user {}", st.st_uid);
  if (!older(st.st_mtim, before)) return std::string("newer than this install");
  const UniqueFd fd(::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !same_file(st, opened)) {
    return std::nullopt;  // replaced or gone meanwhile
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? std::string("being written by another install")
                                : platform::os_error_text(errno);
  }
  // Another clean-up may have removed it before the lock was ours.
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(st, opened)) {
    return std::nullopt;
  }
  if (::unlinkat(dfd, name.c_str(), 0) != 0) return platform::os_error_text(errno);
  return std::string();
}

std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::os_error_text(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The files this process is writing beside the program. Never destroyed:
// the exit handler may run while an install's thread still uses it.
struct Unfinished {
  std::mutex mutex;
  std::set<std::string> paths;
  bool ending = false;
};

Unfinished& unfinished() {
  static auto* u = new Unfinished;
  return *u;
}

// mkstemp on `path`'s template, the file counted as unfinished; -1 with errno
// set on failure, also once the process is ending.
int create_unfinished(std::string& path) {
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(discard_unfinished_installs); });
  auto& u = unfinished();
  std::lock_guard lock(u.mutex);
  if (u.ending) {
    errno = ECANCELED;
    return -1;
  }
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd >= 0) u.paths.insert(path);
  return fd;
}

void forget_unfinished(const std::string& path, bool remove) {
  auto& u = unfinished();
  std::lock_guard lock(u.mutex);
  if (remove) ::unlink(path.c_str());
  u.paths.erase(path);
}

// A new temporary file beside the program, created and locked: `fd` to write
// it, `lock` holding the lock (it outlives `fd`, whose closing lets the file
// be run). A clean-up may remove the file between its creation and the lock;
// then another is made.
struct Temporary {
  std::string path;
  UniqueFd fd, lock;
};

std::optional<std::string> create_temporary(const std::filesystem::path& program, Temporary& t) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    t.path = program.parent_path() / (temporary_prefix(program) + "XXXXXX");
    t.fd.reset(create_unfinished(t.path));
    if (!t.fd.valid()) return platform::os_error_text(errno);
    t.lock.reset(::open(t.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!t.lock.valid() && errno != ENOENT) {
      const int err = errno;
      forget_unfinished(t.path, true);
      return platform::os_error_text(err);
    }
    if (t.lock.valid() && ::flock(t.lock.get(), LOCK_EX) != 0) {
      const int err = errno;
      forget_unfinished(t.path, true);
      return platform::os_error_text(err);
    }
    struct stat written {
    }, locked{};
    if (t.lock.valid() && ::fstat(t.fd.get(), &written) == 0 &&
        ::fstat(t.lock.get(), &locked) == 0 && same_file(written, locked) && locked.st_nlink > 0) {
      return std::nullopt;
    }
    t.lock.reset();
    t.fd.reset();
    forget_unfinished(t.path, false);
  }
  return std::string("its temporary file was removed while it was being made");
}

// Why the file at the temporary path is no longer the one that was written
// and tried, or nullopt: it must be the file the lock holds, with exactly the
// checked bytes. What a trial start did to it must never be installed.
std::optional<std::string> not_as_written(const Temporary& t, std::span<const std::uint8_t> bytes) {
  constexpr const char* replaced = "its file beside the program was replaced while it was tried";
  constexpr const char* changed = "its file beside the program was changed while it was tried";
  const auto unreadable = [](int err) {
    return fmt::format("its file beside the program could not be read back ({})",
                       platform::os_error_text(err));
  };
  struct stat held {
  }, there{};
  if (::fstat(t.lock.get(), &held) != 0) return unreadable(errno);
  const UniqueFd fd(::open(t.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fstat(fd.get(), &there) != 0 || !same_file(held, there)) return replaced;
  if (!S_ISREG(there.st_mode) || static_cast<std::uint64_t>(there.st_size) != bytes.size()) {
    return changed;
  }
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), buf.data(), std::min(buf.size(), bytes.size() - done),
                              static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errno);
    if (n == 0 || std::memcmp(buf.data(), bytes.data() + done, static_cast<std::size_t>(n)) != 0) {
      return changed;
    }
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

void discard_unfinished_installs() {
  platform::end_limited_processes();
  auto& u = unfinished();
  std::lock_guard lock(u.mutex);
  u.ending = true;
  for (const auto& path : u.paths) ::unlink(path.c_str());
  u.paths.clear();
}

Replacement replace_file(
    const std::string& program, std::span<const std::uint8_t> bytes,
    const std::function<std::optional<std::string>(const std::string&)>& accept) {
  Replacement out;
  const auto path = std::filesystem::path(program);
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0) {
    out.error = platform::os_error_text(errno);
    return out;
  }
  Temporary temp;
  if (auto err = create_temporary(path, temp)) {
    out.error = std::move(err);
    return out;
  }
  std::optional<std::string>& err = out.error;
  err = write_all(temp.fd.get(), bytes);
  if (!err && ::fchmod(temp.fd.get(), st.st_mode & 07777) != 0) {
    err = platform::os_error_text(errno);
  }
  if (!err && ::fsync(temp.fd.get()) != 0) err = platform::os_error_text(errno);
  if (::close(temp.fd.release()) != 0 && !err) err = platform::os_error_text(errno);
  if (!err) out.refusal = accept(temp.path);
  if (!err && !out.refusal) out.changed = not_as_written(temp, bytes);
  if (!err && !out.refusal && !out.changed && ::rename(temp.path.c_str(), program.c_str()) != 0) {
    err = platform::os_error_text(errno);
  }
  if (err || out.refusal || out.changed) {
    forget_unfinished(temp.path, true);
    return out;
  }
  forget_unfinished(temp.path, false);
  // The rename itself reaches the disk with the folder.
  const UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return out;
}

Leftovers remove_leftovers(const std::string& program, const struct timespec& before) {
  Leftovers out;
  const auto path = std::filesystem::path(program);
  const std::string prefix = temporary_prefix(path);
  const int dfd =
      ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return out;
  DIR* d = ::fdopendir(dfd);
  if (!d) {
    ::close(dfd);
    return out;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (std::string_view(e->d_name).starts_with(prefix)) names.emplace_back(e->d_name);
  }
  for (const auto& name : names) {
    auto why = clean_up(dfd, name, prefix, before);
    if (!why) continue;  // gone meanwhile
    if (why->empty()) {
      out.removed.push_back(name);
    } else {
      out.left.push_back(fmt::format("{}: {}", name, *why));
    }
  }
  ::closedir(d);
  return out;
}

}  // namespace shell::update
