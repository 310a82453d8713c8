// GLIBC_TUNABLES as the program found it, once the web view's processes have
// been given their own (App::create_window); a restart in place (App::run)
// puts it back.
#pragma once

#include <optional>
#include <string>

namespace shell {

struct SavedTunables {
  bool replaced = false;
  std::optional<std::string> before;
};
extern SavedTunables saved_tunables;

}  // namespace shell
