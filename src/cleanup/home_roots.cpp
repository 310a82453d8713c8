#include "cleanup/home_roots.hpp"

#include <unistd.h>

#include "lib/log.hpp"

namespace cleanup {

namespace {

constexpr const char* kTarget = "brenvik_lib::cleanup";

// An XDG folder, or its default under HOME when the value given fails.
platform::Opened open_xdg(std::string& text, const std::string& fallback, const char* variable,
                          const platform::Opened& home, uid_t uid) {
  if (!home.folder) return {};
  auto opened = platform::open_xdg_folder(text, *home.folder, uid);
  if (text == fallback || opened.verdict != platform::Verdict::Refused) return opened;
  lib::log::warn(kTarget, "{} {} {}: using {}", variable, text, opened.why, fallback);
  text = fallback;
  return platform::open_xdg_folder(text, *home.folder, uid);
}

}  // namespace

HomeRoots::HomeRoots(const platform::HomeDirs& dirs, uid_t uid) : dirs_(dirs), uid_(uid) {
  home_ = platform::open_base_folder(dirs_.home, uid_);
  cache_ = open_xdg(dirs_.cache_home,
                    platform::default_base_folder(dirs_.home, platform::HomeBase::Cache),
                    "XDG_CACHE_HOME", home_, uid_);
  data_ =
      open_xdg(dirs_.data_home, platform::default_base_folder(dirs_.home, platform::HomeBase::Data),
               "XDG_DATA_HOME", home_, uid_);
}

const platform::Opened& HomeRoots::base(platform::HomeBase b) const {
  switch (b) {
    case platform::HomeBase::Cache:
      return cache_;
    case platform::HomeBase::Data:
      return data_;
    case platform::HomeBase::Home:
      break;
  }
  return home_;
}

std::string HomeRoots::row_text(std::string_view mac_rel) const {
  return platform::resolve_home_folder(mac_rel, dirs_);
}

const platform::Opened& HomeRoots::row(std::string_view mac_rel) {
  if (auto it = rows_.find(mac_rel); it != rows_.end()) return it->second;
  const auto where = platform::locate_home_folder(mac_rel, dirs_);
  const auto& b = base(where.base);
  platform::Opened opened = b;
  if (b.folder) opened = platform::open_folder_below(*b.folder, row_text(mac_rel), uid_);
  return rows_.emplace(std::string(mac_rel), std::move(opened)).first->second;
}

platform::HomeDirs dirs_in_force(const platform::HomeDirs& dirs) {
  return HomeRoots(dirs, ::geteuid()).dirs();
}

}  // namespace cleanup
