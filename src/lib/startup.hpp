// The set-up hook of the desktop program. The shell calls it once, on the
// main thread, after the window exists. It logs the start line, registers the
// self-update plug-in and creates the per-user data folder; an error text
// stops start-up ("Failed to setup app: {}" is the shell's line for it).
#pragma once

#include <optional>
#include <string>

#include "lib/app_handle.hpp"

namespace lib {

// What the hook needs of the running application.
class AppSetup {
 public:
  virtual ~AppSetup() = default;
  // The package version in its dotted form ("0.5.0").
  virtual std::string package_version() const = 0;
  virtual const PathResolver& paths() const = 0;
  // Registers the self-update plug-in (name "updater") with the context's
  // settings; an error text when it cannot.
  virtual std::optional<std::string> register_updater() = 0;
};

// nullopt on success, else the error's text.
std::optional<std::string> setup_app(AppSetup& app);

// Creates a folder and its missing parents (mode 0777 before the umask); an
// existing folder is no error. nullopt on success, else the I/O error's text.
std::optional<std::string> create_dir_all(const std::string& path);

}  // namespace lib
