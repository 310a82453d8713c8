/*
 * Runs the scanner's benchmark from the command line and writes a report of the timings. Arguments
 * and root are checked first, then the cold runs go before the warm ones, and the collected
 * results are summarised, rendered and written to disk. The clock, cache clearing, machine facts,
 * output streams and the run itself all come through BenchEnv, so a caller can replace them. The
 * first failure ends the program with its exit code, and a failed run leaves no report.
 */
#include "bench_main.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "cache/scan_cache.hpp"
#include "dataset.hpp"
#include "machine.hpp"
#include "options.hpp"
#include "platform/os_error.hpp"
#include "platform/path_text.hpp"

namespace poltrane {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

std::uint64_t system_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
  // becomes 0.
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

// The message goes to the error stream, the usage text to normal output.
int usage_error(const BenchEnv& env, const std::string& message) {
  *env.err << "error: " << message << '\n' << std::flush;
  *env.out << usage_text() << std::flush;
  return kExitUsage;
}

// The root must be a folder (symbolic links followed).
std::optional<std::string> check_root(const std::string& root) {
  struct stat st;
  if (::stat(root.c_str(), &st) != 0) return fmt::format("root path does not exist: {}", root);
  if (!S_ISDIR(st.st_mode)) return fmt::format("root path is not a directory: {}", root);
  return std::nullopt;
}

std::string report_path(const Options& o, std::uint64_t timestamp) {
  // An explicit output path wins over the output folder; with neither, the generated name is
  // relative to the working directory.
  if (o.output) return *o.output;
  const std::string name = report_file_name(timestamp, o.label, o.engine);
  if (o.output_dir.empty()) return name;
  return platform::join_path(o.output_dir, name);
}

// Writes the whole text, replacing any file there; an error text on failure.
std::optional<std::string> write_file(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return platform::os_error_text(errno);
  std::size_t done = 0;
  // One write may take only part of the text: if 4 of 10 bytes go out, the next call starts at
  // byte 4 with 6 left.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // Interrupted by a signal before anything was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return platform::os_error_text(e);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return platform::os_error_text(errno);
  return std::nullopt;
}

}  // namespace

BenchEnv default_env(BenchEnv::RunFn run) {
  BenchEnv env;
  env.run = std::move(run);
  env.clear_cache = cache::clear_scan_cache;
  env.unix_seconds = system_unix_seconds;
  env.machine = machine_info;
  // The streams are borrowed, not owned; they must outlive the BenchEnv.
  env.out = &std::cout;
  env.err = &std::cerr;
  return env;
}

int bench_main(const std::vector<std::string>& args, const BenchEnv& env) {
  std::ostream& out = *env.out;
  std::ostream& err = *env.err;

  const ParseResult parsed = parse_args(args);
  if (parsed.kind == ParseResult::Kind::help) {
    out << usage_text() << std::flush;
    return kExitOk;
  }
  if (parsed.kind == ParseResult::Kind::error) return usage_error(env, parsed.error);
  const Options& o = parsed.options;
  // Relies on parse_args having set a root whenever it reports neither help nor an error.
  const std::string& root = *o.root;
  if (auto problem = check_root(root)) return usage_error(env, *problem);

  BenchReport report;
  // Read once, so the generated file name and the report carry the same time.
  report.timestamp_unix_secs = env.unix_seconds();
  report.label = o.label;
  report.root = root;
  report.engine = o.engine;
  report.tree_depth = o.tree_depth;
  report.exclude_paths = o.excludes;
  report.machine = env.machine(root);
  report.dataset_metadata = read_dataset_metadata(root);

  // One run; false when it failed (the message is printed).
  auto run_once = [&](const char* phase, std::uint64_t index) {
    scanner::BenchmarkOutcome outcome;
    try {
      outcome = env.run(root, o.tree_depth, o.excludes, o.engine);
    } catch (const std::exception& e) {
      // An exception becomes the same error text a run can return, so both kinds of failure are
      // handled below.
      outcome = std::string(e.what());
    }
    if (auto* error = std::get_if<std::string>(&outcome)) {
      err << phase << " run failed: " << *error << '\n' << std::flush;
      return false;
    }
    const auto& r = std::get<scanner::BenchmarkResult>(outcome);
    out << fmt::format("{} run {}: {} ms | files {} | dirs {} | total {} bytes | post-walk {} ms\n",
                       phase, index, r.elapsed_ms, r.files_found, r.dirs_found, r.total_size,
                       r.compute_dir_sizes_ms)
        << std::flush;
    // Only successful runs are stored, under the phase name that phase_stats is later given; the
    // two spellings must match.
    report.runs.push_back(BenchRun{phase, index, r});
    return true;
  };

  // The hook is optional, and is skipped when no run was asked for.
  if (env.before_runs && (o.cold_runs > 0 || o.warm_runs > 0)) env.before_runs();
  for (std::uint64_t i = 1; i <= o.cold_runs; ++i) {
    // Cleared before each cold run, not just the first, because the run before may have filled the
    // cache again. The warm loop never clears it.
    env.clear_cache();
    if (!run_once("cold", i)) return kExitFailed;
  }
  for (std::uint64_t i = 1; i <= o.warm_runs; ++i) {
    if (!run_once("warm", i)) return kExitFailed;
  }
  report.cold = phase_stats(report.runs, "cold");
  report.warm = phase_stats(report.runs, "warm");

  const std::string path = report_path(o, report.timestamp_unix_secs);
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, and asking to create an empty path would fail.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
      err << fmt::format("failed to create output directory {}: {}\n", parent.string(),
                         platform::os_error_text(ec.value()))
          << std::flush;
      return kExitFailed;
    }
  }

  std::string text;
  try {
    // Rendered before the file is opened, since opening truncates it: a failure here leaves an
    // earlier report intact.
    text = render_report(report);
  } catch (const std::exception& e) {
    err << "failed to serialize report: " << e.what() << '\n' << std::flush;
    return kExitFailed;
  }
  if (auto problem = write_file(path, text)) {
    err << fmt::format("failed to write report {}: {}\n", path, *problem) << std::flush;
    return kExitFailed;
  }
  out << "report written to " << path << '\n' << std::flush;
  return kExitOk;
}

}  // namespace poltrane
