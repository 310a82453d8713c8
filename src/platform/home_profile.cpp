#include "platform/home_profile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"
#include "platform/unique_fd.hpp"

namespace platform {

namespace {

struct LinuxFolder {
  std::string_view mac_rel;
  HomeBase base;
  std::string_view rel;  // below the base; empty for the base itself
};

// Where each tool keeps the same re-creatable data on Linux (the sources are
// in the tools' own documentation of their cache and store folders).
constexpr std::array<LinuxFolder, 21> kLinuxFolders{{
    {"Library/Caches", HomeBase::Cache, ""},
    {".Trash", HomeBase::Data, "Trash"},
    // The same dot folders on both.
    {".npm", HomeBase::Home, ".npm"},
    {".npm/_cacache", HomeBase::Home, ".npm/_cacache"},
    {".cargo/registry", HomeBase::Home, ".cargo/registry"},
    {".cocoapods", HomeBase::Home, ".cocoapods"},
    {".gradle/caches", HomeBase::Home, ".gradle/caches"},
    {".m2/repository", HomeBase::Home, ".m2/repository"},
    {".bundle/cache", HomeBase::Home, ".bundle/cache"},
    {"go/pkg/mod", HomeBase::Home, "go/pkg/mod"},
    // Caches that move to the freedesktop folders.
    {"Library/Caches/Yarn", HomeBase::Cache, "yarn"},
    {"Library/pnpm/store", HomeBase::Data, "pnpm/store"},
    {"Library/Caches/pip", HomeBase::Cache, "pip"},
    {"Library/Caches/pypoetry", HomeBase::Cache, "pypoetry"},
    {"Library/Caches/Homebrew", HomeBase::Cache, "Homebrew"},
    {"Library/Caches/JetBrains", HomeBase::Cache, "JetBrains"},
    {"Library/Caches/Google/Chrome", HomeBase::Cache, "google-chrome"},
    {"Library/Caches/Firefox", HomeBase::Cache, "mozilla/firefox"},
    {"Library/Caches/Microsoft Edge", HomeBase::Cache, "microsoft-edge"},
    {"Library/Caches/BraveSoftware", HomeBase::Cache, "BraveSoftware"},
    {"Library/Caches/com.spotify.client", HomeBase::Cache, "spotify"},
}};

// Joined as the tables join: one "/" between, whatever the left side ends with.
std::string under(const std::string& dir, std::string_view rel) {
  if (rel.empty()) return dir;
  std::string out = dir;
  out.push_back('/');
  out.append(rel);
  return out;
}

const LinuxFolder* linux_folder(std::string_view mac_rel) {
  for (const auto& f : kLinuxFolders) {
    if (f.mac_rel == mac_rel) return &f;
  }
  return nullptr;
}

std::string absolute_env(const char* name) {
  const char* v = std::getenv(name);
  return v && v[0] == '/' ? std::string(v) : std::string();
}

}  // namespace

HomeProfile platform_profile() {
#ifdef __APPLE__
  return HomeProfile::MacOS;
#else
  return HomeProfile::Linux;
#endif
}

HomeDirs HomeDirs::for_home(std::string home, HomeProfile profile) {
  HomeDirs d;
  d.profile = profile;
  d.home = std::move(home);
  // The base-directory rules ignore a relative value.
  d.cache_home = absolute_env("XDG_CACHE_HOME");
  if (d.cache_home.empty()) d.cache_home = default_base_folder(d.home, HomeBase::Cache);
  d.data_home = absolute_env("XDG_DATA_HOME");
  if (d.data_home.empty()) d.data_home = default_base_folder(d.home, HomeBase::Data);
  d.state_home = absolute_env("XDG_STATE_HOME");
  if (d.state_home.empty()) d.state_home = under(d.home, ".local/state");
  return d;
}

const std::string& HomeDirs::base_folder(HomeBase base) const {
  switch (base) {
    case HomeBase::Cache:
      return cache_home;
    case HomeBase::Data:
      return data_home;
    case HomeBase::Home:
      break;
  }
  return home;
}

std::string default_base_folder(const std::string& home, HomeBase base) {
  switch (base) {
    case HomeBase::Cache:
      return under(home, ".cache");
    case HomeBase::Data:
      return under(home, ".local/share");
    case HomeBase::Home:
      break;
  }
  return home;
}

std::optional<std::string> read_home(std::string* as_set) {
  const char* h = std::getenv("HOME");
  if (!h) return std::nullopt;
  std::string home(h);
  if (as_set) *as_set = home;
  // An empty, relative or root HOME would put the tables' folders in the
  // wrong place (or make every path "within" it).
  if (home.empty() || home.front() != '/' || !is_valid_utf8(home)) return std::nullopt;
  if (home.find_first_not_of('/') == std::string::npos) return std::nullopt;
  // Known by identity where it exists, so "/." and a bind view of /etc fail.
  UniqueFd fd(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid() && home_protection_of(fd.get()) != Protection::None) return std::nullopt;
  return home;
}

uid_t user_id() {
  return ::geteuid();
}

std::optional<std::string> linux_home_folder(std::string_view mac_rel, const HomeDirs& dirs) {
  const LinuxFolder* f = linux_folder(mac_rel);
  if (!f) return std::nullopt;
  return under(dirs.base_folder(f->base), f->rel);
}

HomeFolder locate_home_folder(std::string_view mac_rel, const HomeDirs& dirs) {
  if (dirs.profile == HomeProfile::Linux) {
    if (const LinuxFolder* f = linux_folder(mac_rel)) return {f->base, std::string(f->rel)};
  }
  return {HomeBase::Home, std::string(mac_rel)};
}

std::string resolve_home_folder(std::string_view mac_rel, const HomeDirs& dirs) {
  if (dirs.profile == HomeProfile::Linux) {
    if (auto f = linux_home_folder(mac_rel, dirs)) return *f;
  }
  return under(dirs.home, mac_rel);
}

}  // namespace platform
