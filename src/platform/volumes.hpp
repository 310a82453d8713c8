// The mounted volumes a user thinks of as disks: local file systems on block
// devices and network shares, read from the mount table. Pseudo file systems
// (proc, sysfs, tmpfs, cgroup, overlay, ...), package images (squashfs) and
// bind mounts of single folders or files are left out. The order is the
// mount table's. Sizes come from statvfs through the system-call seam; a
// volume whose statvfs fails reports capacity 0, and so does a remote volume
// that does not answer its probe in time (platform/mount_watch.hpp).
//
// Every root is a parameter so tests run on a fake mount table, a fake sysfs
// and a fake label folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mount_table.hpp"

namespace platform {

struct VolumeSources {
  std::string mount_table = "/proc/self/mountinfo";
  std::string sysfs_root = "/sys";
  std::string labels_dir = "/dev/disk/by-label";
};

struct Volume {
  std::string name;  // the file system's label, else the mount point's last name
  std::string mount_point;
  std::string fs_type;
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
  bool removable = false;
};

std::vector<Volume> enumerate_volumes(const VolumeSources& sources = {});

// True for a mount that enumerate_volumes lists.
bool is_user_volume(const MountEntry& m);

// Network file-system type names, compared exactly (case-sensitive).
bool is_network_fs(std::string_view fs_type);

// The type name for statfs's f_type magic number; empty when unknown.
std::string fs_type_name(long magic);

// Undoes udev's \xNN escapes in a name under /dev/disk/by-label.
std::string decode_udev_label(std::string_view name);

}  // namespace platform
