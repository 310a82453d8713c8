/*
 * Copies each entry of a table parsed by libmount into plain strings and numbers, so the result
 * outlives the table. The table and its iterator sit in unique_ptrs whose deleters release them on
 * every return path.
 */
#include "platform/mount_table.hpp"

#include <libmount/libmount.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/os_error.hpp"

namespace platform {

namespace {

struct TableFree {
  void operator()(libmnt_table* t) const { mnt_unref_table(t); }
};
struct IterFree {
  void operator()(libmnt_iter* i) const { mnt_free_iter(i); }
};

// libmount gives null for a field the line lacks, and building a std::string from null is
// undefined.
std::string text(const char* s) {
  return s ? std::string(s) : std::string();
}

// A malformed line is skipped, the rest of the table still counts.
int skip_bad_line(libmnt_table*, const char*, int) {
  return 1;
}

}  // namespace

std::vector<MountEntry> read_mount_table(const std::string& path, std::string* error) {
  std::vector<MountEntry> out;
  std::unique_ptr<libmnt_table, TableFree> table(mnt_new_table());
  if (!table) {
    if (error) *error = os_error_text(ENOMEM);
    return out;
  }
  // Must be set before the parse, which is what calls it.
  mnt_table_set_parser_errcb(table.get(), skip_bad_line);
  const int rc = mnt_table_parse_file(table.get(), path.c_str());
  if (rc != 0) {
    // A negative result is a negated errno; a positive one carries none, so EINVAL stands in.
    if (error) *error = os_error_text(rc < 0 ? -rc : EINVAL);
    return out;
  }
  std::unique_ptr<libmnt_iter, IterFree> it(mnt_new_iter(MNT_ITER_FORWARD));
  if (!it) return out;
  libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table.get(), it.get(), &fs) == 0) {
    MountEntry e;
    e.source = text(mnt_fs_get_source(fs));
    e.mount_point = text(mnt_fs_get_target(fs));
    e.fs_type = text(mnt_fs_get_fstype(fs));
    e.root = text(mnt_fs_get_root(fs));
    // The options come as an allocated copy that the caller must free.
    if (char* opts = mnt_fs_strdup_options(fs)) {
      e.options = opts;
      std::free(opts);
    }
    const dev_t dev = mnt_fs_get_devno(fs);
    e.major = ::major(dev);
    e.minor = ::minor(dev);
    e.id = mnt_fs_get_id(fs);
    if (e.mount_point.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace platform
