#include "lib/xdg_opener.hpp"

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/process_runner.hpp"

namespace lib {

std::optional<std::string> XdgOpener::open(const std::string& target) {
  // xdg-open has no "--": a leading dash would be read as an option.
  if (target.empty() || target.front() == '-') {
    return fmt::format("{} cannot open \"{}\"", program_, target);
  }
  platform::ProcessOptions options;
  options.capture_output = false;
  const auto r = platform::run_process({program_, target}, options);
  if (!r.started()) {
    return fmt::format("cannot start {}: {}", program_, platform::os_error_text(r.start_error));
  }
  if (!r.exited) return fmt::format("{} ended by signal {}", program_, r.signal);
  switch (r.exit_code) {
    case 0:
      return std::nullopt;
    case 2:
      return fmt::format("{} does not exist", target);
    case 3:
      return "no application to open it is installed";
    case 4:
      return "the application that opens it failed";
    default:
      return fmt::format("{} exited with status {}", program_, r.exit_code);
  }
}

}  // namespace lib
