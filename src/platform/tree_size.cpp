#include "platform/tree_size.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>

#include "platform/bulk_reader.hpp"
#include "platform/descent.hpp"
#include "platform/file_facts.hpp"
#include "platform/safe_removal.hpp"

namespace platform {

namespace {

// One folder read in bulk: adds its files and names its subfolders on the
// same device; a folder of another device is a mount.
void visit_bulk(const Descent& d, int fd, dev_t dev, SeenFiles& seen, TreeSize& out,
                std::vector<std::string>& subfolders) {
  read_dir_bulk_items(fd, [&](std::span<BulkItem> part) {
    for (const auto& e : part) {
      if (e.error != 0) continue;
      if (e.obj_type == kTypeFile) {
        if (e.alloc_size > 0 && seen.first(e.dev_id, e.file_id, e.link_count)) {
          out.bytes += static_cast<std::uint64_t>(e.alloc_size);
        }
      } else if (e.obj_type == kTypeDir) {
        std::string name(e.raw);
        if (e.dev_id != dev) {
          if (out.mount.empty()) out.mount = d.path(&name);
          continue;
        }
        subfolders.push_back(std::move(name));
      }
    }
  });
}

// One folder read entry by entry: folders and links are known from the
// listing, a file is measured relative to the open folder by its name (its
// blocks in the bulk way, its length otherwise). A remote mount point is
// named for the walk to refuse, never looked at.
void visit_entries(const Descent& d, int fd, SizingWay way, SeenFiles& seen, TreeSize& out,
                   std::vector<std::string>& subfolders) {
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return;
  DIR* dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    return;
  }
  while (const dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    unsigned char type = e->d_type;
    if (type == DT_DIR || d.silent_here(n)) {
      subfolders.emplace_back(n);
      continue;
    }
    if (type != DT_REG && type != DT_UNKNOWN) continue;
    struct stat st;
    if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subfolders.emplace_back(n);
    } else if (S_ISREG(st.st_mode) && seen.first(st.st_dev, st.st_ino, st.st_nlink)) {
      out.bytes +=
          way == SizingWay::Bulk ? allocated_bytes(st) : static_cast<std::uint64_t>(st.st_size);
    }
  }
  ::closedir(dir);
}

}  // namespace

SizingWay sizing_way_for(const std::string& path) {
  return supports_bulk_attrs(path) ? SizingWay::Bulk : SizingWay::Fallback;
}

bool SeenFiles::first(std::uint64_t dev, std::uint64_t ino, std::uint64_t links) {
  if (links <= 1) return true;
  if (counted_ && counted_->seen_.contains({dev, ino})) return false;
  return seen_.emplace(dev, ino).second;
}

std::uint64_t own_blocks(const struct stat& st, SeenFiles& seen) {
  if (!seen.first(st.st_dev, st.st_ino, st.st_nlink)) return 0;
  return allocated_bytes(st);
}

TreeSize size_tree(int fd, SizingWay way, SeenFiles& seen, const std::string& shown) {
  TreeSize out;
  struct stat top;
  if (::fstat(fd, &top) != 0 || !S_ISDIR(top.st_mode)) return out;
  DescentHooks hooks;
  hooks.enter = [](int dir, const char* name) {
    return open_beneath(dir, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  };
  hooks.visit = [&](const Descent& d, int dir, std::vector<std::string>& subfolders) {
    // A bulk read looks at every name: not where one is a remote mount point.
    if (way == SizingWay::Bulk && !d.holds_silent()) {
      visit_bulk(d, dir, top.st_dev, seen, out, subfolders);
    } else {
      visit_entries(d, dir, way, seen, out, subfolders);
    }
  };
  hooks.blocked = [&](const Descent& d, const std::string& name, int err) {
    if (err == EXDEV && out.mount.empty()) out.mount = d.path(&name);
  };
  const auto silent = SilentNames::remote_below(fd);
  // A tree moved while it was sized just measures less.
  Descent(shown, hooks, &silent).walk(fd);
  return out;
}

}  // namespace platform
