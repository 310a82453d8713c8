#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>

#include <array>
#include <fstream>
#include <sstream>

#include "platform/bulk_reader.hpp"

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

namespace {

// Mount points in the table escape blanks and a few other bytes as \ooo.
std::string unescape_octal(const std::string& s) {
  std::string out;
  const auto octal = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '7'; };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(
          static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

bool lies_under(const std::string& path, const std::string& mount) {
  if (mount == "/") return true;
  return path.compare(0, mount.size(), mount) == 0 &&
         (path.size() == mount.size() || path[mount.size()] == '/');
}

}  // namespace

std::string fs_type_of(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  const std::string want =
      std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // The mount table lists "id parent major:minor root mountpoint opts ... - type source";
  // the last mount of the device is the one visible at the path.
  std::ifstream in("/proc/self/mountinfo");
  std::string line, found;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno;
    ls >> id >> parent >> devno;
    if (devno != want) continue;
    const auto sep = line.find(" - ");
    if (sep == std::string::npos) continue;
    std::istringstream rest(line.substr(sep + 3));
    std::string type;
    rest >> type;
    found = type;
  }
  if (!found.empty()) return found;
  // Devices without a line of their own (btrfs subvolumes): the innermost
  // mount whose mount point holds the resolved path.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {};
  const std::string resolved(real);
  ::free(real);
  in.clear();
  in.seekg(0);
  std::size_t best = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, parent, devno, root, mount;
    ls >> id >> parent >> devno >> root >> mount;
    mount = unescape_octal(mount);
    const auto sep = line.find(" - ");
    if (sep == std::string::npos || !lies_under(resolved, mount)) continue;
    if (mount.size() >= best) {
      best = mount.size();
      std::istringstream rest(line.substr(sep + 3));
      rest >> found;
    }
  }
  return found;
}

bool supports_bulk_attrs(const std::string& path) {
  return is_bulk_fs_type(fs_type_of(path));
}

}  // namespace platform
