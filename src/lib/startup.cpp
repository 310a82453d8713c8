/*
 * Runs the start-up steps in order, a log line, the updater's registration and then the data
 * folder, and returns the first error text, which leaves the later steps undone.
 */
#include "lib/startup.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "lib/log.hpp"
#include "platform/os_error.hpp"

namespace lib {

std::optional<std::string> create_dir_all(const std::string& path) {
  if (path.empty()) return platform::os_error_text(ENOENT);
  std::string prefix;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    // For "/a/b" the prefixes are "/a" and "/a/b"; on the last round find() gives npos, which
    // takes the whole path and ends the loop.
    pos = path.find('/', pos + 1);
    prefix = path.substr(0, pos);
    if (prefix.empty() || prefix == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    // Saved at once, because stat() below may overwrite errno.
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // A component that exists but is not a folder reports as such.
    return platform::os_error_text(err == EEXIST ? ENOTDIR : err);
  }
  return std::nullopt;
}

std::optional<std::string> setup_app(AppSetup& app) {
  log::info("brenvik_lib", "Brenvik v{} starting", app.package_version());

  if (auto err = app.register_updater()) return err;

  const auto dir = app.paths().app_data_dir();
  if (!dir) return std::string("Could not find the home folder: HOME is not set");
  if (auto err = create_dir_all(*dir)) {
    return "Could not create the data folder " + *dir + ": " + *err;
  }
  return std::nullopt;
}

}  // namespace lib
