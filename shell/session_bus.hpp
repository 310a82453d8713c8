// The program never starts a session message bus of its own. Where the
// session has none (no DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus),
// GLib and the accessibility bridge would launch a private bus, and the
// accessibility daemons on it, at every start: a few hundred milliseconds
// before the window, for a bus nothing else in the session can reach. The
// address is then set to one that fails at once; what wants the bus takes its
// way without (revealing an item opens its folder).
#pragma once

#include <optional>
#include <string>

namespace shell {

// The address to set, or nothing when the session has a bus (or an address).
std::optional<std::string> session_bus_override(const char* address, const char* runtime_dir);

// Applies session_bus_override to the process environment; call before the
// toolkit starts.
void keep_from_launching_a_bus();

}  // namespace shell
