#include "shell/trial_start.hpp"

#include <glib.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/process_runner.hpp"
#include "shell/shown_text.hpp"

namespace shell::update {

namespace {

// Enough for the answer and a loader's message; the rest is dropped.
constexpr std::size_t kOutputKept = 4096;

// What the program wrote to its error stream, on one line, fit to quote.
// The loader names the program by the path it was started by, at the start
// and again after "required by": the file is named once, by its name, so a
// long folder never pushes the loader's reason out of the quote.
std::string error_text(std::string_view err, const std::string& path) {
  std::string line(err);
  const std::string name = std::filesystem::path(path).filename();
  if (!path.empty()) {
    for (auto at = line.find(path); at != std::string::npos; at = line.find(path, at)) {
      line.replace(at, path.size(), name);
      at += name.size();
    }
    if (line.starts_with(name + ": ")) line.erase(0, name.size() + 2);
  }
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  const auto first = line.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  line = line.substr(first, line.find_last_not_of(' ') - first + 1);
  return shown(line);
}

std::string with_error_text(std::string what, std::string_view err, const std::string& path) {
  if (const auto text = error_text(err, path); !text.empty()) what += fmt::format(" ({})", text);
  return what;
}

// Whether the folder of `path` is on a file system that runs no programs.
bool in_noexec_folder(const std::string& path) {
  struct statvfs vfs {};
  const auto dir = std::filesystem::path(path).parent_path();
  return ::statvfs(dir.empty() ? "." : dir.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC);
}

// Why the output does not begin with the expected line.
std::string wrong_answer(std::string_view out, std::string_view err, const std::string& path,
                         const std::string& expected) {
  if (out.empty()) {
    if (const auto text = error_text(err, path); !text.empty()) {
      return fmt::format(
          "it printed nothing on standard output for --version, only on standard error ({}), "
          "where \"{}\" was expected",
          text, expected);
    }
    return fmt::format("it printed nothing for --version, where \"{}\" was expected", expected);
  }
  const auto first_line = out.substr(0, out.find('\n'));
  if (!first_line.empty()) {
    return fmt::format("it answered --version with \"{}\", not \"{}\"", shown_visibly(first_line),
                       expected);
  }
  std::size_t blank = 0;
  while (blank < out.size() && out[blank] == '\n') ++blank;
  if (blank == out.size()) {
    return fmt::format("it printed only blank lines for --version, where \"{}\" was expected",
                       expected);
  }
  const auto line = out.substr(blank, out.find('\n', blank) - blank);
  return fmt::format(
      "it printed {} blank line{} before \"{}\" for --version, where \"{}\" was expected as "
      "the first line",
      blank, blank == 1 ? "" : "s", shown_visibly(line), expected);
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
    if (r.start_error == EACCES && in_noexec_folder(path)) {
      return fmt::format(
          "the folder {} does not allow programs to run (its file system is mounted noexec)",
          std::filesystem::path(path).parent_path().string());
    }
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
                           r.err, path);
  }
  if (r.exit_code != 0) {
    return with_error_text(fmt::format("it ended with exit status {}", r.exit_code), r.err, path);
  }
  const std::string_view out = r.out;
  if (out.substr(0, out.find('\n')) != expected) return wrong_answer(out, r.err, path, expected);
  return std::nullopt;
}

}  // namespace shell::update
