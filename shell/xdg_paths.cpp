/*
 * Builds the application's folders from values read once, when the object is made, so later
 * changes to the environment do not reach it. The log, data and cache getters find their root
 * through base, pass on an empty result and otherwise append the identifier; no folder is created
 * here.
 */
#include "shell/xdg_paths.hpp"

#include "platform/home_profile.hpp"
#include "platform/path_text.hpp"

namespace shell {

XdgPaths::XdgPaths(XdgEnv env, std::string identifier)
    : env_(std::move(env)), id_(std::move(identifier)) {}

XdgPaths XdgPaths::from_environment(std::string identifier) {
  // Without a home all four fields stay empty, so every getter answers nullopt even if an XDG
  // variable is set.
  XdgEnv env;
  // The commands' answer: without a HOME they take, the shell has none either.
  if (const auto home = platform::read_home()) {
    const auto dirs = platform::HomeDirs::for_home(platform::normalize_absolute(*home));
    env.home = dirs.home;
    env.state_home = dirs.state_home;
    env.data_home = dirs.data_home;
    env.cache_home = dirs.cache_home;
  }
  return XdgPaths(std::move(env), std::move(identifier));
}

std::optional<std::string> XdgPaths::base(const std::optional<std::string>& xdg,
                                          const char* home_default) const {
  // A given XDG folder needs no home; only the default is joined to it.
  if (xdg) return xdg;
  if (!env_.home) return std::nullopt;
  return platform::join_path(*env_.home, home_default);
}

std::optional<std::string> XdgPaths::home_dir() const {
  return env_.home;
}

std::optional<std::string> XdgPaths::log_dir() const {
  auto b = base(env_.state_home, ".local/state");
  if (!b) return std::nullopt;
  return platform::join_path(platform::join_path(*b, id_), "logs");
}

std::optional<std::string> XdgPaths::app_data_dir() const {
  auto b = base(env_.data_home, ".local/share");
  if (!b) return std::nullopt;
  return platform::join_path(*b, id_);
}

std::optional<std::string> XdgPaths::cache_dir() const {
  auto b = base(env_.cache_home, ".cache");
  if (!b) return std::nullopt;
  return platform::join_path(*b, id_);
}

}  // namespace shell
