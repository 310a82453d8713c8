#include "cleanup/home_roots.hpp"

#include <unistd.h>

#include "lib/log.hpp"

namespace cleanup {

namespace {

constexpr const char* kTarget = "brenvik_lib::cleanup";

}  // namespace

HomeRoots::HomeRoots(const platform::HomeDirs& dirs, uid_t uid) : folders_(dirs, uid) {
  for (const auto& line : folders_.replaced()) lib::log::warn(kTarget, "{}", line);
}

std::string HomeRoots::row_text(std::string_view mac_rel) const {
  return platform::resolve_home_folder(mac_rel, dirs());
}

const platform::Opened& HomeRoots::row(std::string_view mac_rel) {
  if (auto it = rows_.find(mac_rel); it != rows_.end()) return it->second;
  const auto where = platform::locate_home_folder(mac_rel, dirs());
  const auto& b = base(where.base);
  platform::Opened opened = b;
  if (b.folder) opened = platform::open_folder_below(*b.folder, row_text(mac_rel), uid());
  return rows_.emplace(std::string(mac_rel), std::move(opened)).first->second;
}

}  // namespace cleanup
