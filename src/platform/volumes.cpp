#include "platform/volumes.hpp"

#include <dirent.h>
#include <libmount/libmount.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/mount_watch.hpp"
#include "platform/safe_removal.hpp"
#include "platform/sys_calls.hpp"

namespace platform {

namespace {

constexpr std::array<std::string_view, 12> kNetworkTypes{
    // The names other systems use, then Linux's own for the same services.
    "nfs",  "cifs", "smbfs",     "afpfs",      "webdav", "nfs4",
    "smb3", "ceph", "glusterfs", "fuse.sshfs", "davfs",  "afs"};

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The value of "key=" in a comma-separated option list.
std::string option_value(std::string_view options, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= options.size()) {
    std::size_t end = options.find(',', pos);
    if (end == std::string_view::npos) end = options.size();
    const std::string_view opt = options.substr(pos, end - pos);
    if (opt.size() > key.size() && starts_with(opt, key) && opt[key.size()] == '=') {
      return std::string(opt.substr(key.size() + 1));
    }
    pos = end + 1;
  }
  return {};
}

std::string last_name(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Labels of the block devices: device path (resolved) -> label.
std::map<std::string, std::string> read_labels(const std::string& dir) {
  std::map<std::string, std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string target = real_path(dir + "/" + e->d_name);
    if (!target.empty()) out.emplace(target, decode_udev_label(name));
  }
  ::closedir(d);
  return out;
}

bool read_flag(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return false;
  const int c = std::fgetc(f);
  std::fclose(f);
  return c == '1';
}

bool is_removable(const VolumeSources& src, const MountEntry& m) {
  unsigned maj = m.major, min = m.minor;
  if (maj == 0 && starts_with(m.source, "/dev/")) {
    // Anonymous device numbers (btrfs): ask the device node itself.
    struct stat st;
    if (sys().stat(m.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      maj = ::major(st.st_rdev);
      min = ::minor(st.st_rdev);
    }
  }
  if (maj == 0) return false;
  const std::string dev =
      src.sysfs_root + "/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
  // A partition has no flag of its own; its disk, one folder up, has.
  if (read_flag(dev + "/removable") || read_flag(dev + "/../removable")) return true;
  // USB disks often say 0 although the user unplugs them like any stick.
  const std::string root = real_path(src.sysfs_root);
  const std::string device = real_path(dev);
  if (root.empty() || !starts_with(device, root + "/")) return false;
  std::string_view rest = std::string_view(device).substr(root.size());
  return rest.find("/usb") != std::string_view::npos;
}

}  // namespace

bool is_network_fs(std::string_view fs_type) {
  for (auto t : kNetworkTypes) {
    if (t == fs_type) return true;
  }
  return false;
}

bool is_user_volume(const MountEntry& m) {
  if (is_network_fs(m.fs_type)) return true;
  if (m.fs_type.empty() || mnt_fstype_is_pseudofs(m.fs_type.c_str())) return false;
  // Read-only package images (snaps) are not places the user stores files.
  if (m.fs_type == "squashfs") return false;
  // Pools of ZFS have dataset names, not device paths, as their source.
  if (m.fs_type != "zfs" && !starts_with(m.source, "/dev/")) return false;
  if (m.root.empty() || m.root == "/") return true;
  // A btrfs subvolume is mounted by its own root; any other mount of a
  // folder or file inside a file system is a bind mount, listed once already.
  if (m.fs_type == "btrfs") {
    const std::string subvol = option_value(m.options, "subvol");
    return !subvol.empty() && (subvol == m.root || "/" + subvol == m.root);
  }
  return false;
}

std::vector<Volume> enumerate_volumes(const VolumeSources& src) {
  std::vector<Volume> out;
  const auto watched = watched_mounts(src.mount_table);
  // A remote volume is measured by its probe, all side by side: one that
  // does not answer in time keeps capacity 0.
  std::vector<MountEntry> remote;
  for (const auto& w : watched) {
    if (w.remote && is_user_volume(w.entry)) remote.push_back(w.entry);
  }
  const auto remote_figures = probe_mounts<std::optional<struct statvfs>>(
      remote, [](const std::string& point) -> std::optional<struct statvfs> {
        struct statvfs st;
        if (sys().statvfs(point.c_str(), &st) != 0) return std::nullopt;
        return st;
      });
  std::size_t next_remote = 0;
  std::map<std::string, std::string> labels;
  bool labels_read = false;
  for (const auto& w : watched) {
    const MountEntry& m = w.entry;
    if (!is_user_volume(m)) continue;
    if (!labels_read) {
      labels = read_labels(src.labels_dir);
      labels_read = true;
    }
    Volume v;
    v.mount_point = m.mount_point;
    v.fs_type = m.fs_type;
    if (starts_with(m.source, "/dev/")) {
      const std::string dev = real_path(m.source);
      auto it = labels.find(dev.empty() ? m.source : dev);
      if (it != labels.end() && !it->second.empty()) v.name = it->second;
    }
    if (v.name.empty()) v.name = last_name(m.mount_point);
    if (v.name.empty() || v.name == "/") v.name = "File System";
    std::optional<struct statvfs> figures;
    if (w.remote) {
      if (const auto& probed = remote_figures[next_remote++]) figures = *probed;
    } else if (struct statvfs st; sys().statvfs(m.mount_point.c_str(), &st) == 0) {
      figures = st;
    }
    if (figures) {
      const std::uint64_t unit = figures->f_frsize ? figures->f_frsize : figures->f_bsize;
      v.total_bytes = static_cast<std::uint64_t>(figures->f_blocks) * unit;
      v.available_bytes = static_cast<std::uint64_t>(figures->f_bavail) * unit;
    }
    v.removable = !is_network_fs(m.fs_type) && is_removable(src, m);
    out.push_back(std::move(v));
  }
  return out;
}

std::string decode_udev_label(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex(name[i + 2]) >= 0 &&
        hex(name[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hex(name[i + 2]) * 16 + hex(name[i + 3])));
      i += 3;
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

std::string fs_type_name(long magic) {
  struct Known {
    unsigned long magic;
    const char* name;
  };
  static constexpr Known kKnown[] = {
      {0x6969, "nfs"},          {0xFF534D42, "cifs"},    {0xFE534D42, "smb3"},
      {0x517B, "smbfs"},        {0x00C36400, "ceph"},    {0x65735546, "fuse"},
      {0xEF53, "ext4"},         {0x9123683E, "btrfs"},   {0x58465342, "xfs"},
      {0x01021994, "tmpfs"},    {0x794C7630, "overlay"}, {0x4D44, "vfat"},
      {0x2011BAB0, "exfat"},    {0x5346544E, "ntfs"},    {0xF2F52010, "f2fs"},
      {0x73717368, "squashfs"}, {0x2FC12FC1, "zfs"},     {0x01021997, "9p"},
  };
  const auto m = static_cast<unsigned long>(magic) & 0xFFFFFFFFUL;
  for (const auto& k : kKnown) {
    if (k.magic == m) return k.name;
  }
  return {};
}

}  // namespace platform
