// Where the application keeps its files on Linux: the log folder under
// $XDG_STATE_HOME/<id>/logs, the per-user data folder $XDG_DATA_HOME/<id>
// and a cache folder $XDG_CACHE_HOME/<id> (each XDG folder defaults under
// ~/.local or ~/.cache; relative XDG values are ignored, as the XDG rules say).
#pragma once

#include <optional>
#include <string>

#include "lib/app_handle.hpp"

namespace shell {

struct XdgEnv {
  std::optional<std::string> home, state_home, data_home, cache_home;
};

class XdgPaths final : public lib::PathResolver {
 public:
  XdgPaths(XdgEnv env, std::string identifier);
  // From HOME and the XDG folders as every command reads them
  // (platform/home_profile.hpp): none without a HOME the commands take.
  static XdgPaths from_environment(std::string identifier);

  std::optional<std::string> home_dir() const override;
  std::optional<std::string> log_dir() const override;
  std::optional<std::string> app_data_dir() const override;
  std::optional<std::string> cache_dir() const;

 private:
  std::optional<std::string> base(const std::optional<std::string>& xdg,
                                  const char* home_default) const;
  XdgEnv env_;
  std::string id_;
};

}  // namespace shell
