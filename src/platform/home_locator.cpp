#include "platform/home_locator.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>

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

// True when no other user can change where the names from the real folder
// `from` along `rel` lead, links followed: every folder a name is looked up
// in is the user's or root's and writable by no one else, or sticky with the
// name itself the user's or root's. What does not exist yet is the user's
// to make.
bool way_is_settled(const std::string& from, std::string_view rel, uid_t uid) {
  constexpr int kMaxLinks = 40;
  std::string at = from;
  std::vector<std::string> todo;
  for (auto c : path_components(rel)) todo.emplace_back(c);
  std::reverse(todo.begin(), todo.end());
  int links = 0;
  const auto settled = [uid](uid_t owner) { return owner == uid || owner == 0; };
  while (!todo.empty()) {
    const std::string name = std::move(todo.back());
    todo.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      const auto slash = at.rfind('/');
      at = slash == 0 || slash == std::string::npos ? "/" : at.substr(0, slash);
      continue;
    }
    struct stat dir, st;
    if (::stat(at.c_str(), &dir) != 0) return false;
    const std::string next = join_path(at, name);
    if (::lstat(next.c_str(), &st) != 0) return errno == ENOENT;
    const bool shared = (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!settled(dir.st_uid) || (shared && !((dir.st_mode & S_ISVTX) && settled(st.st_uid)))) {
      return false;
    }
    if (!S_ISLNK(st.st_mode)) {
      at = next;
      continue;
    }
    if (++links > kMaxLinks) return false;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(n));
    if (target.front() == '/') at = "/";
    const auto comps = path_components(target);
    for (auto it = comps.rbegin(); it != comps.rend(); ++it) todo.emplace_back(*it);
  }
  return true;
}

std::mutex mount_table_mutex;
std::string mount_table_path = "/proc/self/mountinfo";

std::string swap_mount_table(std::string path) {
  std::lock_guard lock(mount_table_mutex);
  std::swap(mount_table_path, path);
  return path;
}

}  // namespace

std::string mount_table_in_force() {
  std::lock_guard lock(mount_table_mutex);
  return mount_table_path;
}

ScopedMountTable::ScopedMountTable(std::string path)
    : previous_(swap_mount_table(std::move(path))) {}

ScopedMountTable::~ScopedMountTable() {
  swap_mount_table(std::move(previous_));
}

TrashHome read_trash_home() {
  std::string set;
  if (auto home = read_home(&set)) return {std::move(home), {}};
  struct stat st;
  if (!set.empty() && set.front() == '/' && ::stat(set.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    const HomeFolders folders(HomeDirs::for_home(normalize_absolute(set)), user_id());
    auto place = home_trash(folders, false);
    if (!place.error.empty()) return {std::nullopt, std::move(place.error)};
  }
  return {std::nullopt, std::string(kHomeNotSetText)};
}

std::string trash_folder_error(const std::string& dir, int err) {
  if (err == EPERM) {
    // Refused as a mount point: one of a volume that does not answer says so.
    const auto mounts = current_mounts();
    for (const auto& m : *mounts) {
      if (m.remote && m.entry.mount_point == dir && !silent_among({m.entry}).empty()) {
        return silent_volume_text(dir, dir);
      }
    }
    return fmt::format("The Trash folder {} is not a folder owned by you", dir);
  }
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
  // Behind the user's own link (~/.local on another disk): followed, when no
  // other user can change where the names on the way lead.
  const bool linked = data.verdict == Verdict::Refused && data.error == ELOOP &&
                      lies_within_text(data_text, h.folder->text);
  const Links links = linked ? Links::Followed : Links::Refused;
  if (linked) {
    if (!way_is_settled(h.folder->location, data_text.substr(h.folder->text.size()), uid)) {
      out.error = shared_tree_error(out.dir);
      return out;
    }
    data = open_xdg_folder(data_text, *h.folder, uid, links);
  }
  if (data.verdict == Verdict::Missing && create) {
    if (const int e = ensure_dir(data_text, 0700)) {
      out.error = trash_folder_error(out.dir, e);
      return out;
    }
    if (linked &&
        !way_is_settled(h.folder->location, data_text.substr(h.folder->text.size()), uid)) {
      out.error = shared_tree_error(out.dir);
      return out;
    }
    data = open_xdg_folder(data_text, *h.folder, uid, links);
  }
  if (!data.folder) {
    if (data.verdict == Verdict::Refused) out.error = trash_folder_error(out.dir, EPERM);
    // Not made yet within HOME's own tree, where no mount lies on the way.
    if (data.verdict == Verdict::Missing && !linked &&
        lies_within_text(data_text, h.folder->text)) {
      out.dev = h.folder->st.st_dev;
    }
    return out;
  }
  out.dev = data.folder->st.st_dev;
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
  trash.dev = out.dev;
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

VolumeTrash volume_trash_of(const std::string& location, dev_t dev, uid_t uid,
                            const std::string& mount_table) {
  // The deepest mount point above the item first. The table's device picks
  // the volume without asking one that may not answer; a local one whose
  // table number differs from what stat reports (a btrfs subvolume) is
  // asked.
  auto mounts = read_mount_table(mount_table);
  std::stable_sort(mounts.begin(), mounts.end(), [](const auto& a, const auto& b) {
    return a.mount_point.size() > b.mount_point.size();
  });
  for (const auto& m : mounts) {
    if (is_pseudo_fs(m.fs_type) || !lies_strictly_within_text(location, m.mount_point)) continue;
    const bool listed = ::makedev(m.major, m.minor) == dev;
    if (!listed && is_remote_fs_type(m.fs_type)) continue;
    UniqueFd top(::open(m.mount_point.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!top.valid() || sys().fstat(top.get(), &st) != 0 || st.st_dev != dev) continue;
    return {volume_trash_for_move(top.get(), m.mount_point, uid), m.mount_point};
  }
  return {{{}, nullptr, "Cannot find the mounted volume that holds it"}, {}};
}

TrashChoice::TrashChoice(HomeDirs dirs, uid_t uid, std::string mount_table)
    : dirs_(std::move(dirs)), uid_(uid), mount_table_(std::move(mount_table)) {}

TrashPlace TrashChoice::locate_home(bool create) const {
  return home_trash(HomeFolders(dirs_, uid_), create);
}

TrashChoice::Chosen TrashChoice::for_item(const std::string& location, dev_t dev) {
  const auto refused = [](TrashPlace place) {
    place.folder.reset();
    return Chosen{std::move(place), {}};
  };
  if (!home_) {
    auto place = locate_home(false);
    if (!place.error.empty()) return refused(std::move(place));
    if (place.dev == 0) place = locate_home(true);  // where it will be is not known yet
    if (!place.folder && !place.error.empty()) return refused(std::move(place));
    home_ = std::move(place);
  }
  if (home_->dev == dev && !home_->folder) {
    auto place = locate_home(true);
    if (!place.folder) return refused(std::move(place));
    home_ = std::move(place);
  }
  if (home_->dev == dev) return {*home_, {}};
  auto volume = volume_trash_of(location, dev, uid_,
                                mount_table_.empty() ? mount_table_in_force() : mount_table_);
  return {std::move(volume.place), std::move(volume.topdir)};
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
