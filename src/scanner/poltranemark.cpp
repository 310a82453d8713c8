/*
 * Times one run of a chosen scan engine and turns its counts into a result, or its failure into an
 * error text. The run keeps the scan lock until it returns and resets the cancel flag it shares
 * with ordinary scans. The caller supplies the engine functions; the name alone decides which one
 * runs.
 */
#include "scanner/poltranemark.hpp"

#include <chrono>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "cache/scan_cache.hpp"

namespace scanner {

BenchmarkOutcome run_poltranemark_with(const EngineSet& engines, const std::string& root,
                                       std::uint64_t max_depth,
                                       const std::vector<std::string>& excludes,
                                       const std::string& engine) {
  std::unique_lock lock(cache::scan_lock(), std::try_to_lock);
  if (!lock.owns_lock()) return std::string("Scan already in progress");
  // Cleared only once the lock is held: done earlier, it would wipe a cancel meant for the scan
  // still running.
  cache::scan_cancel_flag().store(false, std::memory_order_relaxed);

  // A depth the engines cannot take would otherwise wrap to a shallow one.
  constexpr std::uint64_t kDeepest = std::numeric_limits<std::uint32_t>::max();
  // 4294967299 (2^32 + 3) becomes 4294967295 here, where the bare cast would give 3.
  const auto depth = static_cast<std::uint32_t>(max_depth < kDeepest ? max_depth : kDeepest);

  // Taken before the support check, so a bulk-attrs time includes that check.
  const cache::Instant start = cache::now();
  walk::EngineResult r;
  if (engine == kEngineBulkAttrs) {
    if (!engines.supports_bulk_attrs(root)) {
      return std::string("bulk-attrs is unsupported on this volume (expected apfs/hfs)");
    }
    r = engines.bulk_attrs(root, depth, excludes, nullptr);
  } else if (engine == kEngineParallel) {
    r = engines.parallel(root, depth, excludes, nullptr);
  } else {
    return fmt::format("Unsupported scanner engine: {}", engine);
  }
  if (!r.ok()) return std::move(r.error);

  // The time includes the store and the release of any entry it replaced.
  const auto elapsed = cache::now() - start;
  BenchmarkResult out;
  out.engine = engine;
  // A negative count cast to unsigned would read as an enormous time, so it becomes 0.
  out.elapsed_ms =
      elapsed.count() <= 0
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  out.files_found = r.data->files_found;
  out.dirs_found = r.data->dirs_found;
  out.total_size = r.data->total_size;
  out.compute_dir_sizes_ms = r.data->compute_dir_sizes_ms;
  out.large_files_count = r.data->large_files.size();
  return out;
}

}  // namespace scanner
