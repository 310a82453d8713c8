#include "platform/safe_removal.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/descent.hpp"
#include "platform/file_facts.hpp"
#include "platform/home_profile.hpp"
#include "platform/mount_table.hpp"
#include "platform/mount_watch.hpp"
#include "platform/path_text.hpp"
#include "platform/sys_calls.hpp"

namespace platform {

namespace {

constexpr std::uint64_t kResolveSafe =
    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;

int openat2_retry(int dir, const char* path, std::uint64_t flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = resolve;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
  } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
  // A folder was asked for, so a last link is refused (ELOOP), not taken for
  // a missing folder: O_DIRECTORY reports it as ENOTDIR, and O_PATH with
  // O_NOFOLLOW hands back the link itself.
  if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY) && (flags & O_NOFOLLOW)) {
    open_how probe{};
    probe.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    probe.resolve = resolve;
    const long p = ::syscall(SYS_openat2, dir, path, &probe, sizeof probe);
    struct stat st;
    const bool link = p >= 0 && ::fstat(static_cast<int>(p), &st) == 0 && S_ISLNK(st.st_mode);
    if (p >= 0) ::close(static_cast<int>(p));
    errno = link ? ELOOP : ENOTDIR;
    return -1;
  }
  constexpr std::uint64_t kPathDir = O_PATH | O_DIRECTORY | O_NOFOLLOW;
  if (fd >= 0 && (flags & kPathDir) == kPathDir) {
    struct stat st;
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ::close(static_cast<int>(fd));
      errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
      return -1;
    }
  }
  return static_cast<int>(fd);
}

Verdict verdict_of(int err) {
  return err == ENOENT || err == ENOTDIR ? Verdict::Missing : Verdict::Refused;
}

Opened failed(int err, std::string why) {
  return Opened{verdict_of(err), nullptr, err, std::move(why)};
}

bool owned_as(const struct stat& st, uid_t uid, Owner owner) {
  return st.st_uid == uid || (owner == Owner::UserOrRoot && st.st_uid == 0);
}

// Finishes an opened folder: a real folder, owned as required, not "/".
Opened accept(UniqueFd fd, const std::string& text, uid_t uid, Owner owner) {
  Folder f;
  f.text = text;
  if (::fstat(fd.get(), &f.st) != 0) return failed(errno, "cannot be read");
  if (!S_ISDIR(f.st.st_mode)) return failed(ENOTDIR, "is not a folder");
  struct stat root;
  if (::stat("/", &root) == 0 && root.st_dev == f.st.st_dev && root.st_ino == f.st.st_ino) {
    return failed(EPERM, "is the root folder");
  }
  if (!owned_as(f.st, uid, owner)) return failed(EPERM, "is not owned by the user");
  auto where = real_path_of(fd.get());
  if (!where) return failed(EIO, "cannot be located");
  f.location = std::move(*where);
  f.fd = std::move(fd);
  return Opened{Verdict::Reached, std::make_shared<const Folder>(std::move(f)), 0, {}};
}

// The relative components of `path` below `folder` (lexically within it).
std::vector<std::string_view> components_below(std::string_view path, std::string_view folder) {
  return path_components(path.substr(folder.size()));
}

std::string join_components(const std::vector<std::string_view>& comps, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back('/');
    out.append(comps[i]);
  }
  return out;
}

// The last item of a reach: the entry `name` of the open folder `parent`,
// neither followed nor a mount point.
Reached finish(UniqueFd parent, std::string name) {
  Item item;
  item.self.reset(openat2_retry(parent.get(), name.c_str(), O_PATH | O_NOFOLLOW, kResolveSafe));
  if (!item.self.valid()) {
    const int e = errno;
    return Reached{verdict_of(e), std::nullopt, e};
  }
  if (::fstat(item.self.get(), &item.st) != 0)
    return Reached{Verdict::Refused, std::nullopt, errno};
  auto where = real_path_of(parent.get());
  if (!where) return Reached{Verdict::Refused, std::nullopt, EIO};
  item.location = join_path(*where, name);
  item.parent = std::move(parent);
  item.name = std::move(name);
  return Reached{Verdict::Reached, std::move(item), 0};
}

// The folder holding an open folder, checked to hold it under `name`.
Reached reach_self(const Folder& root) {
  UniqueFd parent(::openat(root.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent.valid()) return Reached{Verdict::Refused, std::nullopt, errno};
  const auto slash = root.location.rfind('/');
  if (slash == std::string::npos || root.location == "/") {
    return Reached{Verdict::Refused, std::nullopt, EPERM};
  }
  Item item;
  item.name = root.location.substr(slash + 1);
  struct stat st;
  if (::fstatat(parent.get(), item.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_dev != root.st.st_dev || st.st_ino != root.st.st_ino) {
    return Reached{Verdict::Refused, std::nullopt, ESTALE};
  }
  item.self.reset(::fcntl(root.fd.get(), F_DUPFD_CLOEXEC, 0));
  item.st = root.st;
  item.location = root.location;
  item.parent = std::move(parent);
  return Reached{Verdict::Reached, std::move(item), 0};
}

// Opens the folder `name` of `dir` for removing its entries, without
// following a link or crossing a mount.
int enter_folder(int dir, const char* name) {
  int fd = openat2_retry(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, kResolveSafe);
  if (fd < 0 && errno == EACCES && user_id() != 0) {
    // A folder of ours without read or search bits: grant them, then enter.
    UniqueFd path(openat2_retry(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW, kResolveSafe));
    struct stat st;
    if (!path.valid() || ::fstat(path.get(), &st) != 0) {
      errno = EACCES;
      return -1;
    }
    make_owner_writable(path.get(), st);
    fd = openat2_retry(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, kResolveSafe);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) == 0) make_owner_writable(fd, st);
  return fd;
}

// Unlinks a non-folder entry; 0 or the error. ENOENT counts as gone. Its
// blocks count as freed only when this was its last link.
int unlink_file(int dir, const char* name, std::uint64_t& freed) {
  struct stat st;
  const bool known = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (::unlinkat(dir, name, 0) != 0) return errno == ENOENT ? 0 : errno;
  if (known && st.st_nlink <= 1) freed += allocated_bytes(st);
  note_progress();
  return 0;
}

// Takes down the folder `name` of `dir` with everything below it, leaving
// the remote mount points in `silent` unlooked-at.
EntryRemoval remove_tree(int dir, const std::string& name, const std::string& shown,
                         const SilentNames& silent) {
  EntryRemoval r;
  auto note = [&](std::string path, int err) {
    if (!r.left) r.left = Leftover{std::move(path), err};
  };
  UniqueFd top(enter_folder(dir, name.c_str()));
  if (!top.valid()) {
    note(shown, errno);
    return r;
  }
  DescentHooks hooks;
  hooks.enter = enter_folder;
  hooks.visit = [&](const Descent& d, int fd, std::vector<std::string>& subfolders) {
    std::vector<std::string> names;
    std::vector<unsigned char> types;
    if (const int e = list_entries(fd, names, &types)) note(d.path(), e);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (d.silent_here(names[i])) {
        note(d.path(&names[i]), EXDEV);
        continue;
      }
      bool is_dir = types[i] == DT_DIR;
      if (types[i] == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, names[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT) note(d.path(&names[i]), errno);
          continue;
        }
        is_dir = S_ISDIR(st.st_mode);
      }
      if (is_dir) {
        subfolders.push_back(std::move(names[i]));
      } else if (const int e = unlink_file(fd, names[i].c_str(), r.freed_bytes)) {
        note(d.path(&names[i]), e);
      }
    }
  };
  // A mount point (EXDEV), a link put in its place, a folder we may not
  // enter: it stays, and so does everything above it.
  hooks.blocked = [&](const Descent& d, const std::string& child, int err) {
    if (err != ENOENT) note(d.path(&child), err);
  };
  // A folder that kept something is not empty: the first failure below names it.
  hooks.leave = [&](const Descent& d, int above, const std::string& child) {
    if (::unlinkat(above, child.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      note(d.path(&child), errno);
    }
  };
  Descent descent(shown, hooks, &silent);
  if (descent.walk(top.get()) == ESTALE) {
    // The tree was moved while we worked in it: stop here.
    note(descent.path(), ESTALE);
    return r;
  }
  top.reset();
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note(shown, errno);
  return r;
}

}  // namespace

int list_entries(int fd, std::vector<std::string>& names, std::vector<unsigned char>* types) {
  const int dup = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) return errno;
  DIR* d = ::fdopendir(dup);
  if (!d) {
    const int e = errno;
    ::close(dup);
    return e;
  }
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    names.emplace_back(n);
    if (types) types->push_back(e->d_type);
    if (names.size() % 256 == 0) note_progress();
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  return err;
}

FolderId id_of(const struct stat& st) {
  return FolderId{st.st_dev, st.st_ino};
}

bool walk_up(int fd, const std::function<bool(const struct stat&)>& visit) {
  UniqueFd here(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  struct stat st;
  if (!here.valid() || ::fstat(here.get(), &st) != 0) return false;
  for (;;) {
    if (visit(st)) return true;
    UniqueFd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat up_st;
    if (!up.valid() || ::fstat(up.get(), &up_st) != 0) return false;
    if (id_of(up_st) == id_of(st)) return true;  // the root is its own ".."
    here = std::move(up);
    st = up_st;
  }
}

namespace {

struct SystemFolders {
  std::optional<FolderId> root;
  std::vector<FolderId> trees;        // protected with everything below
  std::vector<FolderId> shared;       // protected themselves, not what they hold
  std::vector<FolderId> strict;       // not even HOME may lie below them
  std::optional<FolderId> root_home;  // /root: root's HOME, protected for the rest
};

// Opened afresh each time: a test's private mount namespace, or a mount made
// since, shows other folders at these names.
SystemFolders system_folders() {
  static constexpr std::array<std::string_view, 13> kTrees{
      "/bin", "/boot", "/dev", "/etc", "/opt", "/proc", "/root",
      "/run", "/sbin", "/srv", "/sys", "/usr", "/var"};
  static constexpr std::array<std::string_view, 4> kShared{"/home", "/mnt", "/media", "/tmp"};
  static constexpr std::array<std::string_view, 6> kStrict{"/proc", "/sys", "/dev",
                                                           "/etc",  "/usr", "/boot"};
  SystemFolders out;
  auto id = [](std::string_view path) -> std::optional<FolderId> {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return id_of(st);
  };
  out.root = id("/");
  out.root_home = id("/root");
  for (auto t : kTrees) {
    if (auto i = id(t)) out.trees.push_back(*i);
  }
  // /lib, /lib32, /lib64, /libx32 and the like.
  if (DIR* d = ::opendir("/")) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name).starts_with("lib")) {
        if (auto i = id("/" + std::string(e->d_name))) out.trees.push_back(*i);
      }
    }
    ::closedir(d);
  }
  for (auto t : kShared) {
    if (auto i = id(t)) out.shared.push_back(*i);
  }
  for (auto t : kStrict) {
    if (auto i = id(t)) out.strict.push_back(*i);
  }
  return out;
}

bool holds_id(const std::vector<FolderId>& ids, const FolderId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool lies_within(int fd, const FolderId& folder) {
  bool met = false;
  walk_up(fd, [&](const struct stat& st) { return met = id_of(st) == folder; });
  return met;
}

namespace {

// The id of the mount that holds the open object fd, from /proc; 0 when unknown.
int mount_id_of(int fd) {
  char buf[512];
  UniqueFd info(::open(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
  if (!info.valid()) return 0;
  const ssize_t n = ::read(info.get(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  const auto at = text.find("mnt_id:");
  if (at == std::string_view::npos) return 0;
  return std::atoi(std::string(text.substr(at + 7, 16)).c_str());
}

// A folder climbs by ".." only through the mount it was reached in: a view
// of a folder deep in a file system climbs to the view's own parent, and a
// view of a whole file system (a tmpfs over /var/cache shown again at /tmp/v)
// to the view's. These are the same folder opened through every other mount
// of its file system that shows it (the mount's root within the file system
// and the path below its mount point, confirmed by device and inode), so
// that the ancestors of each place it is shown at can be walked. A place on
// the way to which a volume does not answer cannot be walked: `unreachable`
// is then set, and the place is not opened.
std::vector<UniqueFd> same_folder_in_other_mounts(int fd, bool& unreachable) {
  std::vector<UniqueFd> out;
  const int id = mount_id_of(fd);
  if (id == 0) return out;
  const auto watched = current_mounts();
  const auto at_id = [&](const WatchedMount& w) { return w.entry.id == id; };
  const auto view_at = std::find_if(watched->begin(), watched->end(), at_id);
  if (view_at == watched->end() || view_at->entry.root.empty()) return out;
  const MountEntry* view = &view_at->entry;
  const auto here = real_path_of(fd);
  if (!here || !lies_within_text(*here, view->mount_point)) return out;
  std::string_view below = std::string_view(*here).substr(view->mount_point.size());
  while (!below.empty() && below.front() == '/') below.remove_prefix(1);
  const std::string in_fs = below.empty() ? view->root : join_path(view->root, below);
  struct stat self;
  if (::fstat(fd, &self) != 0) return out;
  for (const auto& w : *watched) {
    const MountEntry& other = w.entry;
    if (other.id == id || other.major != view->major || other.minor != view->minor) continue;
    if (!lies_within_text(in_fs, other.root)) continue;
    std::string_view rest =
        std::string_view(in_fs).substr(other.root == "/" ? 0 : other.root.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const std::string place = rest.empty() ? other.mount_point : join_path(other.mount_point, rest);
    auto opened =
        run_gated(w.remote ? remote_volume_on_way(place, *watched) : std::nullopt, [place, self] {
          UniqueFd shown(::open(place.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
          struct stat st;
          if (shown.valid() && (::fstat(shown.get(), &st) != 0 || id_of(st) != id_of(self))) {
            shown.reset();
          }
          return shown;
        });
    if (!opened.answered()) {
      unreachable = true;
      continue;
    }
    if (opened.value->valid()) out.push_back(std::move(*opened.value));
  }
  return out;
}

Protection walk_protection(int fd, const std::optional<FolderId>& home, const SystemFolders& sys) {
  Protection found = Protection::None;
  const bool walked = walk_up(fd, [&](const struct stat& up) {
    const FolderId id = id_of(up);
    if (home && id == *home) return true;  // HOME and below stay usable
    if (holds_id(sys.trees, id)) found = Protection::System;
    return found != Protection::None;
  });
  // A folder whose way up cannot be read is not known to be safe.
  return walked ? found : Protection::System;
}

}  // namespace

Protection protection_of(int fd, const std::optional<FolderId>& home) {
  const auto sys = system_folders();
  struct stat st;
  if (::fstat(fd, &st) != 0) return Protection::System;
  const FolderId self = id_of(st);
  if (sys.root && self == *sys.root) return Protection::Root;
  if (holds_id(sys.shared, self)) return Protection::System;
  const Protection found = walk_protection(fd, home, sys);
  if (found != Protection::None) return found;
  // A view of /var/cache at /tmp/v climbs to /tmp: walk from /var/cache too.
  bool unreachable = false;
  for (const auto& shown : same_folder_in_other_mounts(fd, unreachable)) {
    if (const auto p = walk_protection(shown.get(), home, sys); p != Protection::None) return p;
  }
  // A place that shows it and cannot be walked is not known to be safe.
  return unreachable ? Protection::System : Protection::None;
}

Protection home_protection_of(int fd) {
  const auto sys = system_folders();
  struct stat st;
  if (::fstat(fd, &st) != 0) return Protection::System;
  const FolderId self = id_of(st);
  if (sys.root && self == *sys.root) return Protection::Root;
  const bool roots_home = sys.root_home && self == *sys.root_home;
  if (holds_id(sys.shared, self) || (holds_id(sys.trees, self) && !roots_home)) {
    return Protection::System;
  }
  const auto below_strict = [&](int from) {
    bool below = false;
    const bool walked = walk_up(
        from, [&](const struct stat& up) { return below = holds_id(sys.strict, id_of(up)); });
    return !walked || below;
  };
  if (below_strict(fd)) return Protection::System;
  bool unreachable = false;
  for (const auto& shown : same_folder_in_other_mounts(fd, unreachable)) {
    if (below_strict(shown.get())) return Protection::System;
  }
  return unreachable ? Protection::System : Protection::None;
}

std::string fd_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

std::optional<std::string> real_path_of(int fd) {
  std::string buf(PATH_MAX, '\0');
  for (;;) {
    const ssize_t n = ::readlink(fd_path(fd).c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // A folder removed meanwhile reads as "... (deleted)"; not a place.
  if (buf.empty() || buf.front() != '/') return std::nullopt;
  return buf;
}

bool lies_within_text(std::string_view path, std::string_view folder) {
  if (path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || (!folder.empty() && folder.back() == '/') ||
         path[folder.size()] == '/';
}

bool lies_strictly_within_text(std::string_view path, std::string_view folder) {
  const bool ends_in_slash = !folder.empty() && folder.back() == '/';
  return lies_within_text(path, folder) && path.size() > folder.size() + (ends_in_slash ? 0 : 1);
}

std::string real_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

namespace {

// The folder `path` resolved once and opened without links, a folder of uid.
Opened open_resolved(const std::string& path, uid_t uid) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return failed(ENOENT, "is not an absolute path");
  }
  const std::string real = real_path(path);
  if (real.empty()) return failed(errno, "cannot be resolved");
  UniqueFd fd(openat2_retry(AT_FDCWD, real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW,
                            RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
  if (!fd.valid()) return failed(errno, "cannot be opened");
  return accept(std::move(fd), path, uid, Owner::User);
}

Opened refuse_protected(Opened opened, Protection p) {
  if (!opened.folder || p == Protection::None) return opened;
  return failed(EPERM, p == Protection::Root
                           ? "is the root folder"
                           : "is " + opened.folder->location + ", a system folder");
}

}  // namespace

Opened open_base_folder(const std::string& path, uid_t uid) {
  auto opened = open_resolved(path, uid);
  if (!opened.folder) return opened;
  const auto p = home_protection_of(opened.folder->fd.get());
  return refuse_protected(std::move(opened), p);
}

Opened open_xdg_folder(const std::string& path, const Folder& home, uid_t uid, Links links) {
  if (path.empty() || path.front() != '/') return failed(ENOENT, "is not an absolute path");
  // Below HOME's text the folder is HOME's own: no link, no mount on the way.
  auto opened = lies_within_text(path, home.text) && links == Links::Refused
                    ? open_folder_below(home, path, uid)
                    : open_resolved(path, uid);
  if (!opened.folder) return opened;
  const FolderId home_id = id_of(home.st);
  if (lies_within(home.fd.get(), id_of(opened.folder->st))) {
    return failed(EPERM, "is the home folder or holds it");
  }
  // Below HOME however it is spelled ("//home/u/x", a link to HOME), it is
  // HOME's own only as HOME's text would be: reached from HOME without
  // crossing a mount, and without a link after the part that names HOME.
  if (lies_within(opened.folder->fd.get(), home_id)) {
    const FolderId self = id_of(opened.folder->st);
    const auto same_from_home = [&](const std::vector<std::string_view>& comps, int& err) {
      UniqueFd fd(comps.empty()
                      ? ::fcntl(home.fd.get(), F_DUPFD_CLOEXEC, 0)
                      : openat2_retry(home.fd.get(), join_components(comps, comps.size()).c_str(),
                                      O_PATH | O_DIRECTORY | O_NOFOLLOW, kResolveSafe));
      struct stat st;
      err = fd.valid() ? 0 : errno;
      return fd.valid() && ::fstat(fd.get(), &st) == 0 && id_of(st) == self;
    };
    const std::string& where = opened.folder->location;
    int err = 0;
    if (!lies_strictly_within_text(where, home.location) ||
        !same_from_home(components_below(where, home.location), err)) {
      return failed(EXDEV, "lies across a mount");
    }
    if (links == Links::Refused) {
      const auto comps = path_components(path);
      for (std::size_t n = comps.size(); n-- > 0;) {
        struct stat st;
        const std::string prefix = "/" + join_components(comps, n);
        if (::stat(prefix.c_str(), &st) != 0 || id_of(st) != home_id) continue;
        const std::vector<std::string_view> rest(comps.begin() + static_cast<long>(n), comps.end());
        if (!same_from_home(rest, err)) {
          return failed(err == ELOOP ? ELOOP : EXDEV,
                        err == ELOOP ? "is a link or lies behind one" : "lies across a mount");
        }
        break;
      }
    }
  }
  const auto p = protection_of(opened.folder->fd.get(), home_id);
  return refuse_protected(std::move(opened), p);
}

Opened open_folder_below(const Folder& base, const std::string& text, uid_t uid, Owner owner) {
  if (!lies_within_text(text, base.text) || has_parent_component(text) ||
      text.find('\0') != std::string::npos) {
    return failed(EPERM, "does not lie in its base folder");
  }
  const auto comps = components_below(text, base.text);
  UniqueFd fd(comps.empty()
                  ? ::fcntl(base.fd.get(), F_DUPFD_CLOEXEC, 0)
                  : openat2_retry(base.fd.get(), join_components(comps, comps.size()).c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW, kResolveSafe));
  if (!fd.valid()) {
    const int e = errno;
    return failed(e, e == ELOOP   ? "is a link or lies behind one"
                     : e == EXDEV ? "lies across a mount"
                                  : "cannot be opened");
  }
  return accept(std::move(fd), text, uid, owner);
}

Opened open_absolute_folder(const std::string& path, uid_t uid, Owner owner) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return failed(ENOENT, "is not an absolute path");
  }
  UniqueFd fd(openat2_retry(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW,
                            RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
  if (!fd.valid()) return failed(errno, "cannot be opened");
  return accept(std::move(fd), path, uid, owner);
}

Reached reach(const Folder& root, const std::string& path) {
  if (!lies_within_text(path, root.text) || has_parent_component(path) ||
      path.find('\0') != std::string::npos) {
    return Reached{Verdict::Refused, std::nullopt, EPERM};
  }
  // A root moved since it was opened (an earlier path of the same call took
  // it or a folder above it to the Trash) no longer holds what its text names.
  if (const auto now = real_path_of(root.fd.get()); !now || *now != root.location) {
    return Reached{Verdict::Missing, std::nullopt, ENOENT};
  }
  const auto comps = components_below(path, root.text);
  if (comps.empty()) return reach_self(root);
  UniqueFd parent(comps.size() == 1
                      ? ::openat(root.fd.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                      : openat2_retry(root.fd.get(),
                                      join_components(comps, comps.size() - 1).c_str(),
                                      O_PATH | O_DIRECTORY | O_NOFOLLOW, kResolveSafe));
  if (!parent.valid()) {
    const int e = errno;
    return Reached{verdict_of(e), std::nullopt, e};
  }
  return finish(std::move(parent), std::string(comps.back()));
}

Reached reach_real(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos ||
      has_parent_component(path)) {
    return Reached{Verdict::Refused, std::nullopt, EINVAL};
  }
  const auto comps = path_components(path);
  if (comps.empty()) return Reached{Verdict::Refused, std::nullopt, EPERM};
  const std::string folder = "/" + join_components(comps, comps.size() - 1);
  const std::string real = real_path(folder);
  if (real.empty()) {
    const int e = errno;
    return Reached{verdict_of(e), std::nullopt, e};
  }
  // Opened without links: a folder exchanged for a link since fails here.
  UniqueFd parent(openat2_retry(AT_FDCWD, real.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW,
                                RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
  if (!parent.valid()) {
    const int e = errno;
    return Reached{verdict_of(e), std::nullopt, e};
  }
  return finish(std::move(parent), std::string(comps.back()));
}

namespace {

EntryRemoval remove_entry_in(int dir, const std::string& name, const std::string& shown,
                             const SilentNames& silent) {
  // A silent mount point stays, as any mount does, unasked.
  if (silent.is_silent_in(dir, name)) return EntryRemoval{0, Leftover{shown, EXDEV}};
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    EntryRemoval r;
    if (errno != ENOENT) r.left = Leftover{shown, errno};
    return r;
  }
  if (S_ISDIR(st.st_mode)) return remove_tree(dir, name, shown, silent);
  EntryRemoval r;
  if (const int e = unlink_file(dir, name.c_str(), r.freed_bytes)) r.left = Leftover{shown, e};
  return r;
}

}  // namespace

EntryRemoval remove_entry(int dir, const std::string& name, const std::string& shown) {
  return remove_entry_in(dir, name, shown, SilentNames::remote_below(dir));
}

int empty_folder(int dir, const std::string& shown,
                 const std::function<void(const std::string& name, const EntryRemoval&)>& each) {
  struct stat self;
  if (::fstat(dir, &self) == 0) make_owner_writable(dir, self);
  std::vector<std::string> names;
  std::vector<unsigned char> types;
  if (const int e = list_entries(dir, names, &types)) {
    if (names.empty()) return e;
  }
  const auto silent = SilentNames::remote_below(dir);
  for (const auto& name : names) {
    const auto one = remove_entry_in(dir, name, join_path(shown, name), silent);
    if (each) each(name, one);
  }
  return 0;
}

int open_beneath(int dir, const std::string& rel, int flags) {
  return openat2_retry(dir, rel.c_str(), static_cast<std::uint64_t>(flags) | O_NOFOLLOW,
                       kResolveSafe);
}

int open_own_folder(int dir, const std::string& name, uid_t uid) {
  UniqueFd fd(open_beneath(dir, name, O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) errno = EPERM;
    return -1;
  }
  struct stat st;
  if (sys().fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    errno = EPERM;
    return -1;
  }
  return fd.release();
}

int unlink_entry(int dir, const std::string& name, std::uint64_t& freed) {
  return unlink_file(dir, name.c_str(), freed);
}

std::string holds_mount_text(const std::string& mount) {
  return "It holds a mounted volume at " + mount +
         ": eject or unmount it before moving this folder to the Trash";
}

std::string left_mount_text(const std::string& mount) {
  return "It holds a mounted volume at " + mount + ", which was left in place";
}

// Go keeps its module cache read-only.
void make_owner_writable(int fd, const struct stat& st) {
  const uid_t me = user_id();
  if (me == 0 || st.st_uid != me || (st.st_mode & S_IRWXU) == S_IRWXU) return;
  ::chmod(fd_path(fd).c_str(), (st.st_mode & 07777) | S_IRWXU);
}

int open_item_folder(const Item& item) {
  int fd = ::openat(item.self.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES && user_id() != 0) {
    make_owner_writable(item.self.get(), item.st);
    fd = ::openat(item.self.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return -1;
  return fd;
}

}  // namespace platform
