// The poltrane program: reads the command line, checks the root, runs the
// engine cold (after emptying the scan cache) and then warm, prints one line
// per run and writes the JSON report.
//
// Exit codes: 0 after writing the report or printing the usage; 2 for every
// option or root error (the message, then the usage); 1 when a run fails or
// the report cannot be written (one line, no report).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "report.hpp"
#include "scanner/poltranemark.hpp"

namespace poltrane {

// What the program needs from the outside world; tests replace parts of it.
struct BenchEnv {
  using RunFn = std::function<scanner::BenchmarkOutcome(
      const std::string& root, std::uint64_t depth, const std::vector<std::string>& excludes,
      const std::string& engine)>;

  RunFn run;                                    // one timed run
  std::function<void()> before_runs;            // once before the first run, if any
  std::function<void()> clear_cache;            // before each cold run
  std::function<std::uint64_t()> unix_seconds;  // the report's time stamp
  std::function<MachineInfo(const std::string&)> machine;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// The real world, with the given run function.
BenchEnv default_env(BenchEnv::RunFn run);

// `args` are the arguments after the program name. Returns the exit code.
int bench_main(const std::vector<std::string>& args, const BenchEnv& env);

}  // namespace poltrane
