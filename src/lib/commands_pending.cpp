// Commands whose subsystem is not built yet answer with a plain error, so the
// page can tell the user instead of waiting forever. Each subsystem replaces
// its entries here with its own file.
#include <fmt/format.h>

#include "lib/commands.hpp"

namespace lib::commands {

Reply not_available(const std::string& command) {
  return Reply::error(
      fmt::format("The command {} is not available yet in this version of Brenvik", command));
}

Work pending_work(const ArgReader& args) {
  return [name = args.command()] { return not_available(name); };
}

}  // namespace lib::commands
