/*
 * Picks a bus address from two environment values and one stat call, without trying to connect.
 */
#include "shell/session_bus.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace shell {

// Null and empty arguments count alike as unset; stat follows links, so a link to a socket counts
// as a bus.
std::optional<std::string> session_bus_override(const char* address, const char* runtime_dir) {
  if (address && *address) return std::nullopt;
  if (runtime_dir && *runtime_dir) {
    struct stat st;
    if (::stat((std::string(runtime_dir) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      return std::nullopt;
  }
  // An unknown transport: every connection attempt fails without launching anything.
  return std::string("disabled:");
}

// Overwriting matters: a variable set but empty gets here too, and would otherwise stay empty.
// Call before other threads start, since setenv can race with their getenv.
void keep_from_launching_a_bus() {
  if (auto address = session_bus_override(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                          std::getenv("XDG_RUNTIME_DIR"))) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
  }
}

}  // namespace shell
