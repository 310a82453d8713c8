// The process-wide logger. Records carry a level, a target naming the module
// ("brenvik_lib::scanner") and a message; every target writes a record as
//   [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message
// in UTC. Nothing is written until install() is called (the desktop program
// does; the benchmark and most tests do not), and records below the installed
// level are dropped everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/sink.h>

namespace lib::log {

enum class Level { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

inline constexpr std::uint64_t kFileLimit = 5'000'000;

std::string_view level_name(Level level);  // "INFO", "WARN", ...

// One record laid out as a line, without the line feed.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

// Standard output.
std::shared_ptr<spdlog::sinks::sink> stdout_target();
// A file that is deleted and begun anew when the next record would carry it
// past `limit` bytes (and at opening when it already holds `limit` or more).
// Each record is written and flushed before the call returns. Creates the
// folder with its parents; throws std::runtime_error when it cannot.
std::shared_ptr<spdlog::sinks::sink> keep_one_file_target(const std::string& path,
                                                          std::uint64_t limit = kFileLimit);
// Hands each formatted line (no line feed) and its level to a callback: the
// web view's target, which forwards records to the page.
std::shared_ptr<spdlog::sinks::sink> callback_target(
    std::function<void(const std::string& line, Level level)> fn);

// Installs the targets, in order, with the level filter. Replaces any earlier
// installation.
void install(std::vector<std::shared_ptr<spdlog::sinks::sink>> targets, Level min = Level::Info);
void uninstall();
bool enabled(Level level);

void write(Level level, std::string_view target, std::string_view message);

template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace lib::log
