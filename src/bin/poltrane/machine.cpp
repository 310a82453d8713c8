/*
 * Works out which file system holds a folder and puts it together with the platform names fixed at
 * build time and the processor count. machine_info drives it: it resolves the root to its real
 * path, takes the mount list from mounted_volumes and passes both to fs_type_for, which picks the
 * deepest mount point above the path. A lookup that fails gives a fallback such as "unknown" or 1
 * instead of an error.
 */
#include "machine.hpp"

#include <libmount/libmount.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/path_text.hpp"

namespace poltrane {

namespace {

#if defined(__APPLE__)
constexpr const char* kOs = "macos";
#elif defined(__linux__)
constexpr const char* kOs = "linux";
#else
constexpr const char* kOs = "unknown";
#endif

#if defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#else
constexpr const char* kArch = "unknown";
#endif

// Empty and "." parts are dropped, so "/a//./b/" gives "a" and "b"; ".." is kept as a part. The
// views point into p's text and must not outlive it.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < p.size()) {
    const std::size_t j = std::min(p.find('/', i), p.size());
    const std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// Whole parts are compared, so "/data" holds "/data/x" but not "/data2/x". Rootedness is tested
// apart because components drops the leading slash; without that test "/" would hold relative
// paths too.
bool is_path_prefix(std::string_view prefix, std::string_view path) {
  const bool prefix_rooted = !prefix.empty() && prefix.front() == '/';
  const bool path_rooted = !path.empty() && path.front() == '/';
  if (prefix_rooted != path_rooted) return false;
  const auto a = components(prefix), b = components(path);
  if (a.size() > b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

std::uint64_t online_cores() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::uint64_t>(n) : 1;
}

}  // namespace

std::vector<Volume> mounted_volumes() {
  std::vector<Volume> out;
  std::unique_ptr<libmnt_table, decltype(&mnt_free_table)> table(mnt_new_table(), mnt_free_table);
  if (!table || mnt_table_parse_mtab(table.get(), nullptr) != 0) return out;
  std::unique_ptr<libmnt_iter, decltype(&mnt_free_iter)> it(mnt_new_iter(MNT_ITER_FORWARD),
                                                            mnt_free_iter);
  if (!it) return out;
  libmnt_fs* fs = nullptr;
  while (mnt_table_next_fs(table.get(), it.get(), &fs) == 0) {
    const char* target = mnt_fs_get_target(fs);
    const char* type = mnt_fs_get_fstype(fs);
    if (target == nullptr) continue;
    // A volume without a type is still listed, so that it can hide the shorter mount points above
    // it.
    Volume v{target, type != nullptr ? type : ""};
    bool replaced = false;
    for (Volume& seen : out) {
      if (seen.mount_point == v.mount_point) {
        seen = v;  // mounted later, so on top
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(std::move(v));
  }
  return out;
}

std::string fs_type_for(const std::string& path, const std::vector<Volume>& volumes) {
  const Volume* best = nullptr;
  for (const Volume& v : volumes) {
    if (!is_path_prefix(v.mount_point, path)) continue;
    if (best == nullptr || v.mount_point.size() > best->mount_point.size()) best = &v;
  }
  return best ? platform::lossy_utf8(best->fs_type) : std::string("unknown");
}

MachineInfo machine_info(const std::string& root) {
  MachineInfo m;
  m.os = kOs;
  m.arch = kArch;
  m.logical_cores = online_cores();
  std::string path = root;
  // Resolving links first finds the volume the data is really on. If that fails, the root is used
  // as given, and a relative one matches no rooted mount point.
  if (char* real = ::realpath(root.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  m.fs_type = fs_type_for(path, mounted_volumes());
  return m;
}

}  // namespace poltrane
