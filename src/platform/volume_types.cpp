#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>

#include "platform/bulk_reader.hpp"
#include "platform/mount_table.hpp"
#include "platform/safe_removal.hpp"

namespace platform {

bool is_bulk_fs_type(std::string_view t) {
  // Local disk file systems only: network, FUSE, FAT, exFAT and NTFS volumes
  // (and every type not named here) take the plain walker.
  static constexpr std::array<std::string_view, 13> kLocal{
      "ext2",  "ext3",    "ext4", "xfs",     "btrfs", "f2fs",   "bcachefs",
      "tmpfs", "overlay", "hfs",  "hfsplus", "apfs",  "ext4dev"};
  for (auto k : kLocal) {
    if (t == k) return true;
  }
  return false;
}

std::string fs_type_of(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  const auto mounts = read_mount_table("/proc/self/mountinfo");
  // The last mount of the device is the one visible at the path.
  std::string found;
  for (const auto& m : mounts) {
    if (m.major == major(st.st_dev) && m.minor == minor(st.st_dev)) found = m.fs_type;
  }
  if (!found.empty()) return found;
  // Devices without a line of their own (btrfs subvolumes): the innermost
  // mount whose mount point holds the resolved path.
  const std::string resolved = real_path(path);
  if (resolved.empty()) return {};
  std::size_t best = 0;
  for (const auto& m : mounts) {
    if (!lies_within_text(resolved, m.mount_point) || m.mount_point.size() < best) continue;
    best = m.mount_point.size();
    found = m.fs_type;
  }
  return found;
}

bool supports_bulk_attrs(const std::string& path) {
  return is_bulk_fs_type(fs_type_of(path));
}

}  // namespace platform
