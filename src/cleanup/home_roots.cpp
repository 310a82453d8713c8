/*
 * Opens the user's base folders once, then opens each row's folder on first request and keeps the
 * outcome. row() looks in rows_ first; on a miss it sends the Linux trash row to home_trash_row()
 * and any other row through its base folder.
 */
#include "cleanup/home_roots.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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

platform::Opened HomeRoots::home_trash_row(std::string text) const {
  auto place = platform::home_trash(folders_, false);
  if (!place.folder) {
    if (!place.error.empty()) return {platform::Verdict::Refused, nullptr, EPERM, place.error};
    return {platform::Verdict::Missing, nullptr, ENOENT, {}};
  }
  platform::Folder f;
  f.text = std::move(text);
  f.location = place.folder->location;
  f.st = place.folder->st;
  // The row holds a duplicate descriptor of its own, so it does not depend on how long `place`
  // lives.
  f.fd.reset(::fcntl(place.folder->fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!f.fd.valid()) return {platform::Verdict::Refused, nullptr, errno, "cannot be held open"};
  return {
      platform::Verdict::Reached, std::make_shared<const platform::Folder>(std::move(f)), 0, {}};
}

const platform::Opened& HomeRoots::row(std::string_view mac_rel) {
  if (auto it = rows_.find(mac_rel); it != rows_.end()) return it->second;
  platform::Opened opened;
  if (mac_rel == kHomeTrashRow && dirs().profile == platform::HomeProfile::Linux) {
    opened = home_trash_row(row_text(mac_rel));
  } else {
    const auto& b = base(platform::locate_home_folder(mac_rel, dirs()).base);
    // A base without a folder hands its own verdict and error to the row.
    opened = b;
    if (b.folder) opened = platform::open_folder_below(*b.folder, row_text(mac_rel), uid());
  }
  // Failures are kept too, so a row is not tried again. Map nodes do not move, so references
  // returned earlier survive later insertions.
  return rows_.emplace(std::string(mac_rel), std::move(opened)).first->second;
}

}  // namespace cleanup
