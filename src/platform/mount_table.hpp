// Reading a mount table: /proc/self/mountinfo (or a file in the same layout,
// or the older fstab/mtab layout) parsed by libmount, which also undoes the
// octal escapes of blanks and other bytes in paths. Lines it cannot parse are
// skipped; an unreadable file gives an empty list and an error text.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct MountEntry {
  std::string source;       // "/dev/sda1", "server:/export", "tmpfs"
  std::string mount_point;  // where it is mounted
  std::string fs_type;      // "ext4", "nfs4", "fuse.sshfs"
  std::string root;         // the mounted folder within the file system ("/" for a whole one)
  std::string options;      // comma-separated, as libmount merges them
  unsigned major = 0;       // device number from the table (0 for anonymous devices)
  unsigned minor = 0;
  int id = 0;  // the mount's id in mountinfo (0 in other layouts)
};

std::vector<MountEntry> read_mount_table(const std::string& path, std::string* error = nullptr);

}  // namespace platform
