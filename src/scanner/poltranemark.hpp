// One timed run of a named scan engine, for the poltrane benchmark.
//
// The run takes scan_lock without waiting (a held lock is the error
// "Scan already in progress"), clears the cancel flag, then times the engine
// from after the lock until its result is stored in the scan cache. The engine
// gets the root, depth and exclusions unchanged and no progress sink. An
// engine identifier must name an engine exactly; there is no fall-back. The
// lock is released on every path, so a failed run never blocks the next.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "scanner/engines.hpp"

namespace scanner {

struct BenchmarkResult {
  std::string engine;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t files_found = 0;
  std::uint64_t dirs_found = 0;
  std::uint64_t total_size = 0;
  std::uint64_t compute_dir_sizes_ms = 0;
  std::uint64_t large_files_count = 0;
};

// A result, or the error text that ended the run.
using BenchmarkOutcome = std::variant<BenchmarkResult, std::string>;

inline constexpr const char* kEngineBulkAttrs = "bulk-attrs";
inline constexpr const char* kEngineParallel = "parallel";

// Runs the engine named `engine` once on `root`. Depths beyond what the
// engines take are passed as their largest depth (deeper than any real tree).
BenchmarkOutcome run_poltranemark(const std::string& root, std::uint64_t max_depth,
                                  const std::vector<std::string>& excludes,
                                  const std::string& engine);

// The engines a run may choose from; tests pass fakes.
struct EngineSet {
  using Engine = std::function<walk::EngineResult(
      const std::string&, std::uint32_t, const std::vector<std::string>&, lib::EventSink*)>;
  Engine parallel;
  Engine bulk_attrs;
  std::function<bool(const std::string&)> supports_bulk_attrs;
};

// run_poltranemark with the given engines.
BenchmarkOutcome run_poltranemark_with(const EngineSet& engines, const std::string& root,
                                       std::uint64_t max_depth,
                                       const std::vector<std::string>& excludes,
                                       const std::string& engine);

}  // namespace scanner
