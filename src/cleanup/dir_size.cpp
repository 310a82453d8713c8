#include "cleanup/dir_size.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

#include <utility>
#include <vector>

#include "macos_walker/bulk_reader.hpp"
#include "platform/path_text.hpp"
#include "platform/unique_fd.hpp"

namespace cleanup {

namespace {

using platform::UniqueFd;

// Opens a pending folder. The root may be a link to a folder; a folder met
// during the walk is opened without following a link that replaced it since.
// A path longer than the system allows is opened piece by piece, each piece
// relative to the folder before it and never through a link.
int open_folder(const std::string& path, bool is_root) {
  if (path.find('\0') != std::string::npos) return -1;
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
  if (path.size() < PATH_MAX) return ::open(path.c_str(), flags);
  std::size_t cut = path.rfind('/', PATH_MAX - 1);
  if (cut == std::string::npos || cut == 0) return -1;
  UniqueFd fd(::open(path.substr(0, cut).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (fd.get() >= 0) {
    const std::size_t start = cut + 1;
    std::size_t end = path.size();
    if (end - start >= PATH_MAX) {
      end = path.rfind('/', start + PATH_MAX - 1);
      if (end == std::string::npos || end <= start) return -1;
    }
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const std::string piece = path.substr(start, end - start);
    UniqueFd next(
        static_cast<int>(::syscall(SYS_openat2, fd.get(), piece.c_str(), &how, sizeof how)));
    if (end == path.size()) return next.release();
    fd = std::move(next);
    cut = end;
  }
  return -1;
}

// One folder of the walk, read in bulk: adds its files and queues its
// subfolders on the same volume.
void list_bulk(const std::string& dir, UniqueFd fd, dev_t root_dev, std::vector<std::string>& stack,
               std::uint64_t& total) {
  auto read = macos_walker::read_dir_bulk_fd(fd.get());
  if (!read.ok()) return;
  for (const auto& e : read.entries) {
    if (e.error != 0) continue;
    if (e.obj_type == macos_walker::kTypeFile) {
      if (e.alloc_size > 0) total += static_cast<std::uint64_t>(e.alloc_size);
    } else if (e.obj_type == macos_walker::kTypeDir) {
      if (e.dev_id != root_dev) continue;  // another volume mounted here
      stack.push_back(platform::join_path(dir, e.bytes()));
    }
  }
}

// One folder of the walk, read entry by entry: adds its files and queues its
// subfolders; a folder on another volume adds nothing.
void list_entries(const std::string& dir, UniqueFd fd, dev_t root_dev,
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
      stack.push_back(platform::join_path(dir, n));
    } else if (type == DT_REG) {
      if (!have_stat && ::fstatat(dfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    }
  }
  ::closedir(d);
}

using ListFolder = void (*)(const std::string& dir, UniqueFd fd, dev_t root_dev,
                            std::vector<std::string>& stack, std::uint64_t& total);

// Walks the folders below `path` depth first, each opened beneath the one it
// was met in, and lists each with `list`; the total of what they added.
std::uint64_t walk(const std::string& path, dev_t root_dev, ListFolder list) {
  std::uint64_t total = 0;
  std::vector<std::string> stack{path};
  bool root = true;
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    UniqueFd fd(open_folder(dir, root));
    root = false;
    if (fd.get() >= 0) list(dir, std::move(fd), root_dev, stack, total);
  }
  return total;
}

}  // namespace

std::uint64_t compute_dir_size_with(const std::string& path, SizingWay way) {
  if (path.find('\0') != std::string::npos) return 0;
  struct stat root;
  if (::stat(path.c_str(), &root) != 0 || !S_ISDIR(root.st_mode)) return 0;
  return walk(path, root.st_dev, way == SizingWay::Bulk ? list_bulk : list_entries);
}

std::uint64_t compute_dir_size_accurate(const std::string& path) {
  const bool bulk = macos_walker::supports_bulk_attrs(path);
  return compute_dir_size_with(path, bulk ? SizingWay::Bulk : SizingWay::Fallback);
}

std::optional<std::uint64_t> measure_item(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (S_ISDIR(st.st_mode)) return compute_dir_size_accurate(path);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

std::uint64_t own_allocated_size(const std::string& path) {
  if (path.find('\0') != std::string::npos) return 0;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace cleanup
