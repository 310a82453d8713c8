#include "cleanup/dir_size.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <utility>
#include <vector>

#include "platform/bulk_reader.hpp"
#include "platform/path_text.hpp"
#include "platform/unique_fd.hpp"

namespace cleanup {

namespace {

using platform::UniqueFd;

constexpr std::uint64_t kBelowOnly =
    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;

bool holds_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// One openat2 below `base`. The kernel answers EAGAIN when a rename raced the
// lookup; a few tries are enough, and a tree renamed without pause just
// measures less.
int openat2_below(int base, const std::string& rel, std::uint64_t flags) {
  open_how how{};
  how.flags = flags;
  how.resolve = kBelowOnly;
  long fd = -1;
  for (int tries = 0; tries < 8; ++tries) {
    fd = ::syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) break;
  }
  return static_cast<int>(fd);
}

// `rel` below the folder `base`, never through a link and never onto another
// mount. A path longer than the system allows is opened piece by piece, each
// piece relative to the folder before it.
int open_below(int base, std::string_view rel, std::uint64_t flags) {
  UniqueFd held;
  int from = base;
  while (rel.size() >= PATH_MAX) {
    const std::size_t cut = rel.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) return -1;
    UniqueFd next(openat2_below(from, std::string(rel.substr(0, cut)),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) return -1;
    held = std::move(next);
    from = held.get();
    rel.remove_prefix(cut + 1);
  }
  return openat2_below(from, std::string(rel), flags);
}

// The root of compute_dir_size_accurate: opened like any path, so a link to a
// folder is followed. Beyond the length the system allows, the rest is
// reached without links.
int open_root(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
  if (path.size() < PATH_MAX) return ::open(path.c_str(), kFlags);
  const std::size_t cut = path.rfind('/', PATH_MAX - 1);
  if (cut == std::string::npos || cut == 0) return -1;
  UniqueFd prefix(::open(path.substr(0, cut).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (prefix.get() < 0) return -1;
  return open_below(prefix.get(), std::string_view(path).substr(cut + 1), kFlags | O_NOFOLLOW);
}

std::string join_rel(const std::string& rel, std::string_view name) {
  if (rel.empty()) return std::string(name);
  std::string out;
  out.reserve(rel.size() + 1 + name.size());
  out.append(rel).push_back('/');
  out.append(name);
  return out;
}

// One folder of the walk, read in bulk: adds its files and queues its
// subfolders on the same volume.
void list_bulk(const std::string& rel, UniqueFd fd, dev_t root_dev, std::vector<std::string>& stack,
               std::uint64_t& total) {
  auto read = platform::read_dir_bulk_fd(fd.get());
  if (!read.ok()) return;
  for (const auto& e : read.entries) {
    if (e.error != 0) continue;
    if (e.obj_type == platform::kTypeFile) {
      if (e.alloc_size > 0) total += static_cast<std::uint64_t>(e.alloc_size);
    } else if (e.obj_type == platform::kTypeDir) {
      if (e.dev_id != root_dev) continue;  // another volume mounted here
      stack.push_back(join_rel(rel, e.bytes()));
    }
  }
}

// One folder of the walk, read entry by entry: adds its files and queues its
// subfolders; a folder on another volume adds nothing.
void list_entries(const std::string& rel, UniqueFd fd, dev_t root_dev,
                  std::vector<std::string>& stack, std::uint64_t& total) {
  struct stat self;
  if (::fstat(fd.get(), &self) != 0 || self.st_dev != root_dev) return;
  DIR* d = ::fdopendir(fd.get());
  if (!d) return;
  fd.release();
  const int dfd = ::dirfd(d);
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    unsigned char type = e->d_type;
    struct stat st;
    bool have_stat = false;
    if (type != DT_DIR && type != DT_REG && type != DT_LNK && type != DT_FIFO && type != DT_CHR &&
        type != DT_BLK && type != DT_SOCK) {
      if (::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_stat = true;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      stack.push_back(join_rel(rel, n));
    } else if (type == DT_REG) {
      if (!have_stat && ::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  ::closedir(d);
}

using ListFolder = void (*)(const std::string& rel, UniqueFd fd, dev_t root_dev,
                            std::vector<std::string>& stack, std::uint64_t& total);

// Walks the folders below the open folder `root` depth first, each reached
// from `root` (never through a link or a mount), and lists each with `list`;
// the total of what they added.
std::uint64_t walk(int root, ListFolder list) {
  struct stat st;
  if (::fstat(root, &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  std::uint64_t total = 0;
  std::vector<std::string> stack{std::string()};
  while (!stack.empty()) {
    const std::string rel = std::move(stack.back());
    stack.pop_back();
    UniqueFd fd(rel.empty() ? ::openat(root, ".", kFlags) : open_below(root, rel, kFlags));
    if (fd.get() >= 0) list(rel, std::move(fd), st.st_dev, stack, total);
  }
  return total;
}

ListFolder lister(SizingWay way) {
  return way == SizingWay::Bulk ? list_bulk : list_entries;
}

std::uint64_t allocated(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace

std::uint64_t compute_dir_size_with(const std::string& path, SizingWay way) {
  if (holds_nul(path)) return 0;
  UniqueFd root(open_root(path));
  if (root.get() < 0) return 0;
  return walk(root.get(), lister(way));
}

std::uint64_t compute_dir_size_accurate(const std::string& path) {
  const bool bulk = platform::supports_bulk_attrs(path);
  return compute_dir_size_with(path, bulk ? SizingWay::Bulk : SizingWay::Fallback);
}

std::optional<std::uint64_t> measure_item(const std::string& path) {
  if (holds_nul(path)) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return compute_dir_size_accurate(path);
  return allocated(st);
}

std::optional<InPlaceSize> measure_in_place(const std::string& base, std::string_view rel) {
  if (rel.empty() || holds_nul(base) || holds_nul(rel)) return std::nullopt;
  UniqueFd anchor(::open(base.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (anchor.get() < 0) return std::nullopt;
  // O_PATH with O_NOFOLLOW: a link is opened as itself, never its target.
  UniqueFd item(open_below(anchor.get(), rel, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (item.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(item.get(), &st) != 0) return std::nullopt;
  InPlaceSize out;
  if (S_ISDIR(st.st_mode)) {
    out.kind = InPlaceSize::Kind::Folder;
    const bool bulk = platform::supports_bulk_attrs(platform::join_path(base, rel));
    out.bytes = walk(item.get(), lister(bulk ? SizingWay::Bulk : SizingWay::Fallback));
  } else {
    out.kind = S_ISLNK(st.st_mode) ? InPlaceSize::Kind::Link : InPlaceSize::Kind::Other;
    out.bytes = allocated(st);
  }
  return out;
}

}  // namespace cleanup
