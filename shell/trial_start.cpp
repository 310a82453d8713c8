#include "shell/trial_start.hpp"

#include <glib.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/process_runner.hpp"
#include "shell/shown_text.hpp"

namespace shell::update {

namespace {

// Enough for the answer and a loader's message; the rest is dropped.
constexpr std::size_t kOutputKept = 4096;

// What the program wrote to its error stream, on one line, fit to quote.
std::string error_text(std::string_view err) {
  std::string line(err);
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  const auto first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  line = line.substr(first, line.find_last_not_of(' ') - first + 1);
  return shown(line);
}

std::string with_error_text(std::string what, std::string_view err) {
  if (const auto text = error_text(err); !text.empty()) what += fmt::format(" ({})", text);
  return what;
}

}  // namespace

std::optional<std::string> trial_start_refusal(const std::string& path, std::string_view version,
                                               std::chrono::milliseconds limit) {
  platform::ProcessOptions options;
  options.environment = std::vector<std::string>{};
  options.time_limit = limit;
  options.output_limit = kOutputKept;
  platform::ProcessResult r;
  // Another thread's child may hold a copy of the file's write descriptor
  // for the moment between its fork and its exec.
  for (int attempt = 0; attempt < 5; ++attempt) {
    r = platform::run_process({path, "--version"}, options);
    if (r.start_error != ETXTBSY) break;
    g_usleep(20 * 1000);
  }
  const std::string expected = fmt::format("brenvik {}", version);
  if (!r.started()) {
    return fmt::format("it could not be started ({})", platform::os_error_text(r.start_error));
  }
  if (r.timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return fmt::format("it did not end within {} second{} of being started with --version", seconds,
                       seconds == 1 ? "" : "s");
  }
  if (!r.exited) {
    const char* name = ::sigabbrev_np(r.signal);
    return with_error_text(fmt::format("it was ended by signal {} ({}{})", r.signal,
                                       name ? "SIG" : "", name ? name : "unknown"),
                           r.err);
  }
  if (r.exit_code != 0) {
    return with_error_text(fmt::format("it ended with exit status {}", r.exit_code), r.err);
  }
  const std::string_view out = r.out;
  const auto first_line = out.substr(0, out.find('\n'));
  if (first_line != expected) {
    if (first_line.empty()) {
      return fmt::format("it printed nothing for --version, where \"{}\" was expected", expected);
    }
    return fmt::format("it answered --version with \"{}\", not \"{}\"", shown(first_line),
                       expected);
  }
  return std::nullopt;
}

}  // namespace shell::update
