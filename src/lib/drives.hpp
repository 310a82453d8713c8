// The volume list of list_drives: the platform's volumes (pseudo file systems
// already left out), filtered and turned into DriveInfo rows, then network
// volumes found in the volumes folder that the first pass did not list.
// Nothing here fails: a volume that cannot be measured is left out, and so is
// one that does not answer in time (platform/mount_watch.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/volumes.hpp"

namespace lib {

struct DriveInfo {
  std::string name;
  std::string mount_point;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  std::uint64_t used_bytes = 0;
  double usage_percent = 0;
  std::string fs_type;
  bool is_removable = false;
  bool is_network = false;
};

nlohmann::ordered_json to_json(const DriveInfo& d);

// used / total in percent, rounded to one decimal (halves away from zero).
double usage_percent(std::uint64_t used, std::uint64_t total);

using SeenMounts = std::unordered_set<std::string>;

// The next row from the volume list, starting at position (advanced past
// every volume looked at); nullopt at the end.
std::optional<DriveInfo> next_drive_info(const std::vector<platform::Volume>& volumes,
                                         std::size_t& position, SeenMounts& seen);

// Network volumes among the entries of folder that are not in seen yet.
std::vector<DriveInfo> network_volumes_in(const std::string& folder, SeenMounts& seen);

struct DriveSources {
  platform::VolumeSources volumes;
  std::string volumes_folder = "/Volumes";
};

std::vector<DriveInfo> collect_drives(const DriveSources& sources = {});

}  // namespace lib
