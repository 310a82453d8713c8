// Start-up of the desktop program: lib::run assembles the shell (log,
// opener, dialog and process plug-ins, the set-up hook and the command
// handler), builds the application context on its own thread, builds the
// application and runs the event loop. It never returns.
#pragma once

namespace lib {

[[noreturn]] void run();

}  // namespace lib
