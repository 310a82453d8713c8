#include "cleanup/dir_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <utility>

#include "platform/bulk_reader.hpp"
#include "platform/file_facts.hpp"
#include "platform/mount_watch.hpp"
#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"
#include "platform/tree_size.hpp"
#include "platform/unique_fd.hpp"

namespace cleanup {

namespace {

using platform::UniqueFd;

bool holds_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// `rel` below the folder `base`, never through a link and never onto another
// mount. A path longer than the system allows is opened piece by piece, each
// piece relative to the folder before it.
int open_below(int base, std::string_view rel, int flags) {
  UniqueFd held;
  int from = base;
  while (rel.size() >= PATH_MAX) {
    const std::size_t cut = rel.rfind('/', PATH_MAX - 1);
    if (cut == std::string_view::npos || cut == 0) return -1;
    UniqueFd next(
        platform::open_beneath(from, std::string(rel.substr(0, cut)), O_PATH | O_DIRECTORY));
    if (next.get() < 0) return -1;
    held = std::move(next);
    from = held.get();
    rel.remove_prefix(cut + 1);
  }
  return platform::open_beneath(from, std::string(rel), flags);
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

// The tree below the open folder `fd`, files counted once per (device, inode).
std::uint64_t size_below(int fd, SizingWay way) {
  platform::SeenFiles seen;
  return platform::size_tree(fd, way, seen).bytes;
}

}  // namespace

std::uint64_t compute_dir_size_with(const std::string& path, SizingWay way) {
  if (holds_nul(path)) return 0;
  UniqueFd root(open_root(path));
  if (root.get() < 0) return 0;
  return size_below(root.get(), way);
}

// A tree on a network or FUSE volume is walked by a worker of the gate: one
// that stops answering gives no figure instead of a reply that never comes.
std::uint64_t compute_dir_size_accurate(const std::string& path) {
  if (holds_nul(path)) return 0;
  const auto sized = platform::run_at(
      path, [path] { return compute_dir_size_with(path, platform::sizing_way_for(path)); });
  return sized.answered() ? *sized.value : 0;
}

namespace {

std::optional<InPlaceSize> measure_in_place_here(const std::string& base, const std::string& rel) {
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
    // The O_PATH descriptor cannot be listed; the folder it holds can.
    UniqueFd folder(::openat(item.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (folder.get() >= 0) {
      out.bytes =
          size_below(folder.get(), platform::sizing_way_for(platform::join_path(base, rel)));
    }
  } else {
    out.kind = S_ISLNK(st.st_mode) ? InPlaceSize::Kind::Link : InPlaceSize::Kind::Other;
    out.bytes = platform::allocated_bytes(st);
  }
  return out;
}

}  // namespace

std::optional<InPlaceSize> measure_in_place(const std::string& base, std::string_view rel) {
  if (rel.empty() || holds_nul(base) || holds_nul(rel)) return std::nullopt;
  // The item itself is measured, a link as a link: only the way to it counts.
  auto measured = platform::run_at(
      platform::join_path(base, rel),
      [base, rel = std::string(rel)] { return measure_in_place_here(base, rel); },
      platform::kStepLimit, platform::LastName::AsItself);
  return measured.answered() ? std::move(*measured.value) : std::nullopt;
}

}  // namespace cleanup
