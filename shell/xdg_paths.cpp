#include "shell/xdg_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/path_text.hpp"

namespace shell {

namespace {

std::optional<std::string> absolute(const char* v) {
  if (!v || v[0] != '/') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> home_from_passwd() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* out = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) != 0 || !out) return std::nullopt;
  return absolute(out->pw_dir);
}

}  // namespace

XdgPaths::XdgPaths(XdgEnv env, std::string identifier)
    : env_(std::move(env)), id_(std::move(identifier)) {}

XdgPaths XdgPaths::from_environment(std::string identifier) {
  XdgEnv env;
  env.home = absolute(std::getenv("HOME"));
  if (!env.home && !std::getenv("HOME")) env.home = home_from_passwd();
  env.state_home = absolute(std::getenv("XDG_STATE_HOME"));
  env.data_home = absolute(std::getenv("XDG_DATA_HOME"));
  env.cache_home = absolute(std::getenv("XDG_CACHE_HOME"));
  return XdgPaths(std::move(env), std::move(identifier));
}

std::optional<std::string> XdgPaths::base(const std::optional<std::string>& xdg,
                                          const char* home_default) const {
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
