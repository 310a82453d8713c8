#include "lib/xdg_opener.hpp"

#include <fmt/format.h>

#include "lib/log.hpp"
#include "platform/os_error.hpp"
#include "platform/process_runner.hpp"

namespace lib {

namespace {

// What went wrong, in xdg-open's own terms, or nullopt when it succeeded.
std::optional<std::string> outcome_text(const std::string& program, const std::string& target,
                                        const platform::ProcessResult& r) {
  if (!r.started()) return fmt::format("cannot wait for {}", program);
  if (!r.exited) return fmt::format("{} ended by signal {}", program, r.signal);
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
      return fmt::format("{} exited with status {}", program, r.exit_code);
  }
}

}  // namespace

std::optional<std::string> XdgOpener::open(const std::string& target) {
  // xdg-open has no "--": a leading dash would be read as an option.
  if (target.empty() || target.front() == '-') {
    return fmt::format("{} cannot open \"{}\"", program_, target);
  }
  // It may run the file manager in the foreground: never wait for it, or
  // every later command would wait until that window closes.
  const std::string program = program_;
  const int err = platform::start_process(
      {program_, target}, [program, target](const platform::ProcessResult& r) {
        if (auto why = outcome_text(program, target, r)) {
          lib::log::warn("brenvik_lib::lib", "{} {}: {}", program, target, *why);
        }
      });
  if (err != 0) return fmt::format("cannot start {}: {}", program_, platform::os_error_text(err));
  return std::nullopt;
}

}  // namespace lib
