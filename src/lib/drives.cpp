/*
 * Builds the drive list in two passes that share one set of seen mount points. next_drive_info()
 * filters the platform's volumes and records those it accepts; network_volumes_in() then probes
 * the entries of a folder and adds network file systems not yet recorded. Both make their rows
 * through make_row(), so used space and percentage follow the same rules. The platform pass must
 * run first, or its mounts could appear twice.
 */
#include "lib/drives.hpp"

#include <dirent.h>

#include <cmath>
#include <utility>

#include "platform/mount_watch.hpp"
#include "platform/path_text.hpp"
#include "platform/sys_calls.hpp"

namespace lib {

namespace {

// The closing slash matters: /System/Volumes/Data is hidden, /System/Volumes itself is not.
constexpr std::string_view kHiddenSystemPrefix = "/System/Volumes/";

// Texts pass through platform::lossy_utf8 before they can reach JSON, where nlohmann's dump()
// throws on invalid UTF-8.
DriveInfo make_row(std::string name, std::string mount_point, std::string fs_type,
                   std::uint64_t total, std::uint64_t free, bool removable, bool network) {
  DriveInfo d;
  d.name = platform::lossy_utf8(name);
  d.mount_point = platform::lossy_utf8(mount_point);
  d.fs_type = platform::lossy_utf8(fs_type);
  d.total_bytes = total;
  d.free_bytes = free;
  // Guards the unsigned subtraction: total 100 with free 120 gives 0 instead of wrapping to a huge
  // number.
  d.used_bytes = free > total ? 0 : total - free;
  d.usage_percent = usage_percent(d.used_bytes, total);
  d.is_removable = removable;
  d.is_network = network;
  return d;
}

}  // namespace

// ordered_json keeps insertion order, so the order of these lines is the order of the keys in the
// reply.
nlohmann::ordered_json to_json(const DriveInfo& d) {
  nlohmann::ordered_json j;
  j["name"] = d.name;
  j["mount_point"] = d.mount_point;
  j["total_bytes"] = d.total_bytes;
  j["free_bytes"] = d.free_bytes;
  j["used_bytes"] = d.used_bytes;
  j["usage_percent"] = d.usage_percent;
  j["fs_type"] = d.fs_type;
  j["is_removable"] = d.is_removable;
  j["is_network"] = d.is_network;
  return j;
}

// The zero check avoids dividing 0 by 0. For 1 of 3, the share times 1000 is 333.3, which rounds
// to 333 and gives 33.3.
double usage_percent(std::uint64_t used, std::uint64_t total) {
  if (total == 0) return 0;
  const double share = static_cast<double>(used) / static_cast<double>(total);
  return std::round(share * 100.0 * 10.0) / 10.0;
}

std::optional<DriveInfo> next_drive_info(const std::vector<platform::Volume>& volumes,
                                         std::size_t& position, SeenMounts& seen) {
  while (position < volumes.size()) {
    // Advancing before the filters means a skipped volume is not looked at again on the next call.
    const platform::Volume& v = volumes[position++];
    if (v.mount_point.compare(0, kHiddenSystemPrefix.size(), kHiddenSystemPrefix) == 0) continue;
    if (v.total_bytes == 0) continue;
    // Inserted last, so a volume dropped for reporting no size stays unseen and the folder pass
    // may still probe it. For duplicates, the first volume at a mount point wins.
    if (!seen.insert(v.mount_point).second) continue;
    return make_row(v.name, v.mount_point, v.fs_type, v.total_bytes, v.available_bytes, v.removable,
                    platform::is_network_fs(v.fs_type));
  }
  return std::nullopt;
}

std::vector<DriveInfo> network_volumes_in(const std::string& folder, SeenMounts& seen) {
  std::vector<DriveInfo> out;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened gives no rows rather than an error.
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = platform::join_path(folder, name);
    if (seen.count(path)) continue;
    // statfs follows a link: onto a remote volume only through the gate.
    auto asked = platform::run_at(path, [path] {
      // The lambda owns its copy of the path and returns the struct by value, so it shares nothing
      // with this frame.
      struct statfs st {};
      return std::pair(platform::sys().statfs(path.c_str(), &st) == 0, st);
    });
    // answered() is tested first because the value is read only when there is one.
    if (!asked.answered() || !asked.value->first) continue;
    const struct statfs& st = asked.value->second;
    const std::string type = platform::fs_type_name(static_cast<long>(st.f_type));
    if (!platform::is_network_fs(type)) continue;
    // Widened to 64 bits before multiplying: 4096-byte blocks times 1000000 blocks give 4096000000
    // bytes, close to the 32-bit limit.
    const auto unit = static_cast<std::uint64_t>(st.f_bsize);
    const std::uint64_t total = unit * static_cast<std::uint64_t>(st.f_blocks);
    if (total == 0) continue;
    const std::uint64_t free = unit * static_cast<std::uint64_t>(st.f_bavail);
    seen.insert(path);
    out.push_back(make_row(name, path, type, total, free, false, true));
  }
  ::closedir(dir);
  return out;
}

std::vector<DriveInfo> collect_drives(const DriveSources& sources) {
  const auto volumes = platform::enumerate_volumes(sources.volumes);
  SeenMounts seen;
  std::vector<DriveInfo> rows;
  std::size_t position = 0;
  while (auto row = next_drive_info(volumes, position, seen)) rows.push_back(std::move(*row));
  // Network rows follow the platform's rows, in the order readdir returned them.
  for (auto& row : network_volumes_in(sources.volumes_folder, seen)) rows.push_back(std::move(row));
  return rows;
}

}  // namespace lib
