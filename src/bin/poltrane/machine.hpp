// Facts about the machine that go into a report: the platform the program was
// built for, the online logical processors and the file system holding the
// root (the mounted volume whose mount point is the longest path prefix of
// the root's canonical path).
#pragma once

#include <string>
#include <vector>

#include "report.hpp"

namespace poltrane {

struct Volume {
  std::string mount_point;
  std::string fs_type;
};

// The mounted volumes; where several are mounted on one point, the visible
// (last mounted) one stands for it.
std::vector<Volume> mounted_volumes();

// The file system of the volume holding `path`, compared component by
// component; "unknown" when none holds it.
std::string fs_type_for(const std::string& path, const std::vector<Volume>& volumes);

MachineInfo machine_info(const std::string& root);

}  // namespace poltrane
