#include "cleanup/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/log.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/unique_fd.hpp"

namespace cleanup {

namespace {

constexpr const char* kTarget = "brenvik_lib::cleanup";

using platform::UniqueFd;

// A folder below `base`, reached without links and without crossing a mount.
int open_beneath(int base, const std::string& rel) {
  if (rel.empty()) return ::fcntl(base, F_DUPFD_CLOEXEC, 0);
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  return static_cast<int>(fd);
}

}  // namespace

int list_names(int fd, std::vector<std::string>& names, std::vector<unsigned char>* types) {
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return errno;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    const int e = errno;
    ::close(dup);
    return e;
  }
  ::rewinddir(d);
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names.emplace_back(n);
    if (types) types->push_back(e->d_type);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  return err;
}

namespace {

std::string parent_rel(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string last_name(const std::string& rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// Takes down the folder `name` of `base` with everything below it.
int remove_tree_at(int base, const std::string& name) {
  struct Frame {
    std::string rel;
    bool listed = false;
  };
  std::vector<Frame> stack{{name, false}};
  int first_error = 0;
  auto note = [&](int e) {
    if (!first_error) first_error = e;
  };
  while (!stack.empty()) {
    const std::size_t top = stack.size() - 1;
    if (!stack[top].listed) {
      stack[top].listed = true;
      const std::string rel = stack[top].rel;
      UniqueFd fd(open_beneath(base, rel));
      if (!fd.valid()) {
        // Not entered (a mount point, a link put in its place): it stays.
        note(errno);
        stack.pop_back();
        continue;
      }
      std::vector<std::string> names;
      std::vector<unsigned char> types;
      if (const int e = list_names(fd.get(), names, &types)) note(e);
      for (std::size_t i = 0; i < names.size(); ++i) {
        bool is_dir = types[i] == DT_DIR;
        if (types[i] == DT_UNKNOWN) {
          struct stat st;
          if (::fstatat(fd.get(), names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) note(errno);
            continue;
          }
          is_dir = S_ISDIR(st.st_mode);
        }
        if (is_dir) {
          stack.push_back({rel + "/" + names[i], false});
        } else if (::unlinkat(fd.get(), names[i].c_str(), 0) != 0 && errno != ENOENT) {
          note(errno);
        }
      }
      continue;
    }
    // Everything below was tried: remove the folder itself.
    const std::string rel = std::move(stack[top].rel);
    stack.pop_back();
    UniqueFd parent(open_beneath(base, parent_rel(rel)));
    if (!parent.valid()) {
      note(errno);
      continue;
    }
    if (::unlinkat(parent.get(), last_name(rel).c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      note(errno);
    }
  }
  return first_error;
}

}  // namespace

int remove_entry_at(int dirfd, const std::string& name) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return remove_tree_at(dirfd, name);
  return ::unlinkat(dirfd, name.c_str(), 0) == 0 ? 0 : errno;
}

int remove_contents_at(int dirfd, const std::string& shown_dir,
                       const std::function<void(const std::string& name)>& removed) {
  std::vector<std::string> names;
  if (const int e = list_names(dirfd, names)) {
    if (names.empty()) return e;
  }
  for (const auto& name : names) {
    const std::string path = platform::join_path(shown_dir, name);
    struct stat st;
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      lib::log::warn(kTarget, "Failed to get type for {}: {}", path,
                     platform::os_error_text(errno));
      continue;
    }
    const int e = S_ISDIR(st.st_mode) ? remove_tree_at(dirfd, name)
                                      : (::unlinkat(dirfd, name.c_str(), 0) == 0 ? 0 : errno);
    if (e) {
      lib::log::warn(kTarget, "Failed to remove {}: {}", path, platform::os_error_text(e));
      continue;
    }
    if (removed) removed(name);
  }
  return 0;
}

std::optional<std::string> clear_directory_contents(const std::string& path) {
  return clear_directory_contents(path, path);
}

std::optional<std::string> clear_directory_contents(const std::string& path,
                                                    const std::string& shown) {
  int err = EINVAL;
  UniqueFd fd;
  if (path.find('\0') == std::string::npos) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    err = errno;
  }
  if (!fd.valid()) return fmt::format("Failed to read {}: {}", shown, platform::os_error_text(err));
  if (const int e = remove_contents_at(fd.get(), shown)) {
    return fmt::format("Failed to read {}: {}", shown, platform::os_error_text(e));
  }
  return std::nullopt;
}

}  // namespace cleanup
