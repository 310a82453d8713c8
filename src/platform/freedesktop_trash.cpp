#include "platform/freedesktop_trash.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "platform/home_locator.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"
#include "platform/sys_calls.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

namespace {

constexpr std::string_view kInfoSuffix = ".trashinfo";
constexpr std::size_t kNameMax = 255;
// Room for ".NNNNN" after a long name.
constexpr std::size_t kCollisionRoom = 6;
constexpr int kMaxCollisions = 99999;

// Creates (when missing) and opens the folder `name` of the open folder `dir`
// as a real folder of ours: no link that could send the user's files
// elsewhere, no folder another user controls. The descriptor, or -1 with
// `err` (EPERM for a link or a folder that is not ours).
int open_private_dir(int dir, const std::string& name, uid_t uid, int& err) {
  if (sys().mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    err = errno;
    return -1;
  }
  const int fd = open_own_folder(dir, name, uid);
  if (fd < 0) err = errno;
  return fd;
}

// The name's first bytes, cut on a character boundary, so that the name,
// a collision number and ".trashinfo" fit in one file name. Only a character
// that straddles the limit (at most three bytes back) is cut away: bytes that
// are no character at all are kept, so the name never shrinks to nothing.
std::string fitting_name(std::string name) {
  const std::size_t limit = kNameMax - kInfoSuffix.size() - kCollisionRoom;
  if (name.size() <= limit) return name;
  const auto continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(name[i]) & 0xC0) == 0x80;
  };
  std::size_t cut = limit;
  std::size_t back = 0;
  while (back < 3 && back < cut && continuation(cut - back)) ++back;
  if (!continuation(cut - back)) cut -= back;
  name.resize(cut);
  return name;
}

int write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = sys().write(fd, text.data(), text.size());
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Replaces the info file `name` of `info_dir` with `text`, through a new
// file renamed over it; on any failure the one written before stays.
void rewrite_info(int info_dir, const std::string& name, std::string_view text) {
  const std::string fresh = name + ".new";
  const int fd =
      sys().openat(info_dir, fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const int err = write_all(fd, text);
  if (sys().close(fd) != 0 || err || ::renameat(info_dir, fresh.c_str(), info_dir, name.c_str())) {
    sys().unlinkat(info_dir, fresh.c_str(), 0);
  }
}

}  // namespace

TrashEnv TrashEnv::for_dirs(const HomeDirs& dirs) {
  TrashEnv env;
  env.uid = user_id();
  env.home = normalize_absolute(dirs.home);
  env.data_home = normalize_absolute(dirs.data_home);
  // The locator decides whether the data folder given is taken.
  env.data_home = HomeFolders(env.dirs(), env.uid).dirs().data_home;
  return env;
}

TrashEnv TrashEnv::from_process() {
  auto home = read_trash_home();
  if (home.home) return for_dirs(HomeDirs::for_home(*home.home));
  TrashEnv env;
  env.uid = user_id();
  env.error = std::move(home.error);
  return env;
}

HomeDirs TrashEnv::dirs() const {
  HomeDirs d;
  d.profile = HomeProfile::Linux;
  d.home = home;
  d.cache_home = default_base_folder(home, HomeBase::Cache);
  d.data_home = data_home.empty() ? join_path(home, ".local/share") : data_home;
  return d;
}

FreedesktopTrash::FreedesktopTrash(TrashEnv env, std::function<std::time_t()> clock)
    : env_(std::move(env)),
      clock_(std::move(clock)),
      choice_(env_.dirs(), env_.uid, env_.mount_table) {}

std::optional<std::string> FreedesktopTrash::move_item(const Item& item) {
  return move_item(item, nullptr);
}

std::optional<std::string> FreedesktopTrash::move_item(const Item& it, TrashedItem* where) {
  const std::string& name = it.name;
  struct stat item;
  if (sys().fstatat(it.parent.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
    return os_error_text(errno);
  }
  struct stat parent_st;
  if (sys().fstat(it.parent.get(), &parent_st) != 0) return os_error_text(errno);
  if (parent_st.st_dev != item.st_dev) {
    return std::string(kMountedVolumeText);
  }
  const std::string& canonical = it.location;

  if (env_.home.empty()) {
    if (!env_.error.empty() && env_.error != kHomeNotSetText) return env_.error;
    return "Cannot find the home folder for the Trash: HOME is not set";
  }
  auto chosen = choice_.for_item(canonical, item.st_dev);
  if (!chosen.place.folder) return chosen.place.error;
  // The volume's top folder; empty for the home trash, whose Path is absolute.
  const std::string top = std::move(chosen.topdir);
  const std::string trash_dir = std::move(chosen.place.dir);
  UniqueFd trash_fd(::fcntl(chosen.place.folder->fd.get(), F_DUPFD_CLOEXEC, 0));
  const std::string path_value =
      top.empty() ? canonical : canonical.substr(top == "/" ? 1 : top.size() + 1);
  // The Path for the item at `where`: absolute, or relative to the volume's top.
  const auto path_for = [&](const std::string& where) -> std::optional<std::string> {
    if (top.empty()) return where;
    if (!lies_strictly_within_text(where, top)) return std::nullopt;
    return where.substr(top == "/" ? 1 : top.size() + 1);
  };

  if (const auto trash_real = real_path_of(trash_fd.get())) {
    if (lies_within_text(canonical, *trash_real)) return "It is in the Trash already";
    if (lies_within_text(*trash_real, canonical)) {
      return fmt::format("It holds the Trash folder {}", trash_dir);
    }
  }

  const std::string files_dir = join_path(trash_dir, "files");
  const std::string info_dir = join_path(trash_dir, "info");
  int err = 0;
  UniqueFd files_fd(open_private_dir(trash_fd.get(), "files", env_.uid, err));
  if (!files_fd.valid()) return trash_folder_error(files_dir, err);
  UniqueFd info_fd(open_private_dir(trash_fd.get(), "info", env_.uid, err));
  if (!info_fd.valid()) return trash_folder_error(info_dir, err);

  const std::time_t deleted = clock_ ? clock_() : std::time(nullptr);
  const std::string info_text = trash_info_text(path_value, deleted);
  const std::string base = fitting_name(name);
  for (int n = 1; n <= kMaxCollisions; ++n) {
    const std::string candidate = n == 1 ? base : fmt::format("{}.{}", base, n);
    const std::string info_name = candidate + std::string(kInfoSuffix);
    // Creating the info file exclusively reserves the name among all
    // programs that follow the same rules.
    const int fd = sys().openat(info_fd.get(), info_name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fmt::format("Cannot write to the Trash folder {}: {}", info_dir, os_error_text(errno));
    }
    int write_err = write_all(fd, info_text);
    if (sys().close(fd) != 0 && !write_err) write_err = errno;
    if (write_err) {
      sys().unlinkat(info_fd.get(), info_name.c_str(), 0);
      return fmt::format("Cannot write to the Trash folder {}: {}", info_dir,
                         os_error_text(write_err));
    }
    if (sys().renameat_noreplace(it.parent.get(), name.c_str(), files_fd.get(),
                                 candidate.c_str()) != 0) {
      const int e = errno;
      sys().unlinkat(info_fd.get(), info_name.c_str(), 0);
      // A leftover entry without its info file holds this name.
      if (e == EEXIST) continue;
      return os_error_text(e);
    }
    // The info file was written before the rename to reserve the name; the
    // folder the item left may have moved meanwhile, and its descriptor
    // knows where it really is now.
    if (const auto now = real_path_of(it.parent.get())) {
      const auto value = path_for(join_path(*now, name));
      if (value && *value != path_value) {
        rewrite_info(info_fd.get(), info_name, trash_info_text(*value, deleted));
      }
    }
    if (where) *where = TrashedItem{trash_dir, candidate};
    return std::nullopt;
  }
  return fmt::format("Too many items named {} in the Trash", name);
}

std::string trash_info_text(std::string_view path_value, std::time_t deleted) {
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_trash_path(path_value),
                     format_deletion_date(deleted));
}

std::string encode_trash_path(std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string format_deletion_date(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace platform
