#include "platform/home_locator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/mount_table.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/sys_calls.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

namespace {

std::string shared_tree_error(const std::string& dir) {
  return fmt::format("The Trash folder {} lies in a folder that other users can write to", dir);
}

// Owned by uid and writable by no one else.
bool is_private(const struct stat& st, uid_t uid) {
  return st.st_uid == uid && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An XDG folder, or its default under HOME when the value given is refused.
Opened open_xdg(std::string& text, const std::string& fallback, const char* variable,
                const Opened& home, uid_t uid, std::vector<std::string>& replaced) {
  if (!home.folder) return {};
  auto opened = open_xdg_folder(text, *home.folder, uid);
  if (text == fallback || opened.verdict != Verdict::Refused) return opened;
  replaced.push_back(fmt::format("{} {} {}: using {}", variable, text, opened.why, fallback));
  text = fallback;
  return open_xdg_folder(text, *home.folder, uid);
}

FolderPtr folder_of(UniqueFd fd, const std::string& text) {
  Folder f;
  f.text = text;
  if (::fstat(fd.get(), &f.st) != 0) return nullptr;
  auto where = real_path_of(fd.get());
  if (!where) return nullptr;
  f.location = std::move(*where);
  f.fd = std::move(fd);
  return std::make_shared<const Folder>(std::move(f));
}

// The folder `name` of the open folder `dir` as a trash folder: a real folder
// of uid on the device `dev`, reached without crossing a mount (so a mount
// point is refused).
TrashPlace trash_place(int dir, const std::string& name, const std::string& shown, uid_t uid,
                       dev_t dev, bool create) {
  TrashPlace out{shown, nullptr, {}};
  if (create && sys().mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    out.error = trash_folder_error(shown, errno);
    return out;
  }
  UniqueFd fd(open_own_folder(dir, name, uid));
  if (!fd.valid()) {
    if (errno != ENOENT) out.error = trash_folder_error(shown, errno);
    return out;
  }
  struct stat st;
  if (sys().fstat(fd.get(), &st) != 0 || st.st_dev != dev) {
    out.error = trash_folder_error(shown, EPERM);
    return out;
  }
  out.folder = folder_of(std::move(fd), shown);
  if (!out.folder) out.error = trash_folder_error(shown, EIO);
  return out;
}

// Creates a folder (and missing parents); an existing folder is fine.
int ensure_dir(const std::string& path, mode_t mode) {
  if (sys().mkdir(path.c_str(), mode) == 0) return 0;
  int err = errno;
  if (err == ENOENT && path != "/") {
    const auto slash = path.rfind('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (const int e = ensure_dir(parent, mode)) return e;
    if (sys().mkdir(path.c_str(), mode) == 0) return 0;
    err = errno;
  }
  if (err != EEXIST) return err;
  struct stat st;
  if (sys().stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// Mounts whose folders hold no trash and must not be touched (automounts).
bool is_pseudo_fs(std::string_view type) {
  static constexpr std::array<std::string_view, 16> kPseudo{
      "proc",    "sysfs",      "cgroup", "cgroup2", "autofs",   "devpts",  "mqueue",      "debugfs",
      "tracefs", "securityfs", "pstore", "bpf",     "configfs", "fusectl", "binfmt_misc", "nsfs"};
  for (auto p : kPseudo) {
    if (type == p) return true;
  }
  return false;
}

std::vector<TrashPlace> probe_volume(const std::string& mount_point, uid_t uid) {
  UniqueFd top(::open(mount_point.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.valid()) return {};
  return volume_trashes(top.get(), mount_point, uid);
}

}  // namespace

std::string trash_folder_error(const std::string& dir, int err) {
  if (err == EPERM) return fmt::format("The Trash folder {} is not a folder owned by you", dir);
  return fmt::format("Cannot create the Trash folder {}: {}", dir, os_error_text(err));
}

HomeFolders::HomeFolders(const HomeDirs& dirs, uid_t uid) : dirs_(dirs), uid_(uid) {
  home_ = open_base_folder(dirs_.home, uid_);
  cache_ = open_xdg(dirs_.cache_home, default_base_folder(dirs_.home, HomeBase::Cache),
                    "XDG_CACHE_HOME", home_, uid_, replaced_);
  data_ = open_xdg(dirs_.data_home, default_base_folder(dirs_.home, HomeBase::Data),
                   "XDG_DATA_HOME", home_, uid_, replaced_);
}

const Opened& HomeFolders::base(HomeBase b) const {
  switch (b) {
    case HomeBase::Cache:
      return cache_;
    case HomeBase::Data:
      return data_;
    case HomeBase::Home:
      break;
  }
  return home_;
}

TrashPlace home_trash(const HomeFolders& home, bool create) {
  const std::string& data_text = home.dirs().data_home;
  TrashPlace out{join_path(data_text, "Trash"), nullptr, {}};
  const uid_t uid = home.uid();
  const auto& h = home.base(HomeBase::Home);
  if (!h.folder) {
    if (h.verdict == Verdict::Refused) out.error = shared_tree_error(out.dir);
    if (create && h.verdict == Verdict::Missing) out.error = trash_folder_error(out.dir, h.error);
    return out;
  }
  if (!is_private(h.folder->st, uid)) {
    out.error = shared_tree_error(out.dir);
    return out;
  }
  Opened data = home.base(HomeBase::Data);
  if (data.verdict == Verdict::Missing && create) {
    if (const int e = ensure_dir(data_text, 0700)) {
      out.error = trash_folder_error(out.dir, e);
      return out;
    }
    data = open_xdg_folder(data_text, *h.folder, uid);
  }
  if (!data.folder) {
    if (data.verdict == Verdict::Refused) out.error = trash_folder_error(out.dir, EPERM);
    return out;
  }
  // Every folder from the data folder up to HOME is the user's alone.
  const FolderId home_id = id_of(h.folder->st);
  bool shared = false;
  if (lies_within(data.folder->fd.get(), home_id)) {
    walk_up(data.folder->fd.get(), [&](const struct stat& st) {
      shared = shared || !is_private(st, uid);
      return shared || id_of(st) == home_id;
    });
  } else {
    // Outside HOME: above the data folder, only the user or root may change
    // what a name leads to (a shared folder must be sticky, as /tmp is).
    shared = !is_private(data.folder->st, uid);
    walk_up(data.folder->fd.get(), [&](const struct stat& st) {
      const bool settled = (st.st_uid == uid || st.st_uid == 0) &&
                           ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX));
      shared = shared || !settled;
      return shared;
    });
  }
  if (shared) {
    out.error = shared_tree_error(out.dir);
    return out;
  }
  auto trash =
      trash_place(data.folder->fd.get(), "Trash", out.dir, uid, data.folder->st.st_dev, create);
  if (trash.folder && !is_private(trash.folder->st, uid)) {
    trash.folder.reset();
    trash.error = shared_tree_error(out.dir);
  }
  return trash;
}

namespace {

// The $topdir/.Trash of a volume when it is a real folder with the sticky
// bit, held as O_PATH; invalid otherwise.
UniqueFd admin_trash(int top) {
  struct stat st;
  if (sys().fstatat(top, ".Trash", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
      !(st.st_mode & S_ISVTX)) {
    return {};
  }
  return UniqueFd(open_beneath(top, ".Trash", O_PATH | O_DIRECTORY));
}

}  // namespace

TrashPlace volume_trash_for_move(int top, const std::string& topdir, uid_t uid) {
  struct stat top_st;
  const std::string uid_text = std::to_string(uid);
  const std::string own_dir = join_path(topdir, ".Trash-" + uid_text);
  if (sys().fstat(top, &top_st) != 0) return {own_dir, nullptr, trash_folder_error(own_dir, errno)};
  if (UniqueFd admin = admin_trash(top); admin.valid()) {
    auto shared =
        trash_place(admin.get(), uid_text, join_path(join_path(topdir, ".Trash"), uid_text), uid,
                    top_st.st_dev, true);
    if (shared.folder) return shared;
  }
  return trash_place(top, ".Trash-" + uid_text, own_dir, uid, top_st.st_dev, true);
}

std::vector<TrashPlace> volume_trashes(int top, const std::string& topdir, uid_t uid) {
  std::vector<TrashPlace> out;
  struct stat top_st;
  if (sys().fstat(top, &top_st) != 0) return out;
  const std::string uid_text = std::to_string(uid);
  auto keep = [&](TrashPlace p) {
    if (p.folder || !p.error.empty()) out.push_back(std::move(p));
  };
  if (UniqueFd admin = admin_trash(top); admin.valid()) {
    keep(trash_place(admin.get(), uid_text, join_path(join_path(topdir, ".Trash"), uid_text), uid,
                     top_st.st_dev, false));
  }
  keep(trash_place(top, ".Trash-" + uid_text, join_path(topdir, ".Trash-" + uid_text), uid,
                   top_st.st_dev, false));
  return out;
}

MountedTrashes mounted_trashes(const std::string& mount_table, uid_t uid,
                               std::chrono::milliseconds limit) {
  MountedTrashes out;
  const auto mounts = watched_mounts(mount_table);
  // Local volumes answer at once; the remote ones are probed side by side.
  std::vector<MountEntry> remote;
  for (const auto& m : mounts) {
    if (m.remote && !is_pseudo_fs(m.entry.fs_type)) remote.push_back(m.entry);
  }
  auto probed = probe_mounts<std::vector<TrashPlace>>(
      remote, [uid](const std::string& point) { return probe_volume(point, uid); }, limit);
  std::size_t next_remote = 0;
  for (const auto& m : mounts) {
    if (is_pseudo_fs(m.entry.fs_type)) continue;
    if (!m.remote) {
      for (auto& p : probe_volume(m.entry.mount_point, uid)) out.found.push_back(std::move(p));
      continue;
    }
    auto& found = probed[next_remote++];
    if (!found) {
      out.skipped.push_back(m.entry.mount_point);
      continue;
    }
    for (auto& p : *found) out.found.push_back(std::move(p));
  }
  return out;
}

}  // namespace platform
