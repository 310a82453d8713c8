#include "platform/home_profile.hpp"

#include <array>
#include <cstdlib>

#include "platform/path_text.hpp"
#include "platform/safe_removal.hpp"

namespace platform {

namespace {

enum class Base { Home, Cache, Data };

struct LinuxFolder {
  std::string_view mac_rel;
  Base base;
  std::string_view rel;  // below the base; empty for the base itself
};

// Where each tool keeps the same re-creatable data on Linux (the sources are
// in the tools' own documentation of their cache and store folders).
constexpr std::array<LinuxFolder, 21> kLinuxFolders{{
    {"Library/Caches", Base::Cache, ""},
    {".Trash", Base::Data, "Trash"},
    // The same dot folders on both.
    {".npm", Base::Home, ".npm"},
    {".npm/_cacache", Base::Home, ".npm/_cacache"},
    {".cargo/registry", Base::Home, ".cargo/registry"},
    {".cocoapods", Base::Home, ".cocoapods"},
    {".gradle/caches", Base::Home, ".gradle/caches"},
    {".m2/repository", Base::Home, ".m2/repository"},
    {".bundle/cache", Base::Home, ".bundle/cache"},
    {"go/pkg/mod", Base::Home, "go/pkg/mod"},
    // Caches that move to the freedesktop folders.
    {"Library/Caches/Yarn", Base::Cache, "yarn"},
    {"Library/pnpm/store", Base::Data, "pnpm/store"},
    {"Library/Caches/pip", Base::Cache, "pip"},
    {"Library/Caches/pypoetry", Base::Cache, "pypoetry"},
    {"Library/Caches/Homebrew", Base::Cache, "Homebrew"},
    {"Library/Caches/JetBrains", Base::Cache, "JetBrains"},
    {"Library/Caches/Google/Chrome", Base::Cache, "google-chrome"},
    {"Library/Caches/Firefox", Base::Cache, "mozilla/firefox"},
    {"Library/Caches/Microsoft Edge", Base::Cache, "microsoft-edge"},
    {"Library/Caches/BraveSoftware", Base::Cache, "BraveSoftware"},
    {"Library/Caches/com.spotify.client", Base::Cache, "spotify"},
}};

// Joined as the tables join: one "/" between, whatever the left side ends with.
std::string under(const std::string& dir, std::string_view rel) {
  if (rel.empty()) return dir;
  std::string out = dir;
  out.push_back('/');
  out.append(rel);
  return out;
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
  if (d.cache_home.empty()) d.cache_home = under(d.home, ".cache");
  d.data_home = absolute_env("XDG_DATA_HOME");
  if (d.data_home.empty()) d.data_home = under(d.home, ".local/share");
  return d;
}

std::optional<std::string> read_home() {
  const char* h = std::getenv("HOME");
  if (!h) return std::nullopt;
  std::string home(h);
  // An empty, relative or root HOME would put the tables' folders in the
  // wrong place (or make every path "within" it).
  if (home.empty() || home.front() != '/' || !is_valid_utf8(home)) return std::nullopt;
  if (home.find_first_not_of('/') == std::string::npos) return std::nullopt;
  const std::string real = real_path(home);
  if (!real.empty() && is_protected_system_dir(real)) return std::nullopt;
  return home;
}

std::optional<std::string> linux_home_folder(std::string_view mac_rel, const HomeDirs& dirs) {
  for (const auto& f : kLinuxFolders) {
    if (f.mac_rel != mac_rel) continue;
    switch (f.base) {
      case Base::Home:
        return under(dirs.home, f.rel);
      case Base::Cache:
        return under(dirs.cache_home, f.rel);
      case Base::Data:
        return under(dirs.data_home, f.rel);
    }
  }
  return std::nullopt;
}

HomeFolder locate_home_folder(std::string_view mac_rel, const HomeDirs& dirs) {
  if (dirs.profile == HomeProfile::Linux) {
    for (const auto& f : kLinuxFolders) {
      if (f.mac_rel != mac_rel) continue;
      switch (f.base) {
        case Base::Home:
          return {HomeBase::Home, std::string(f.rel)};
        case Base::Cache:
          return {HomeBase::Cache, std::string(f.rel)};
        case Base::Data:
          return {HomeBase::Data, std::string(f.rel)};
      }
    }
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
