// Binds the benchmark run to the real engines. Kept apart from the run itself
// so that code using only run_poltranemark_with links without the engines.
#include "scanner/poltranemark.hpp"

#include "platform/bulk_reader.hpp"

namespace scanner {

BenchmarkOutcome run_poltranemark(const std::string& root, std::uint64_t max_depth,
                                  const std::vector<std::string>& excludes,
                                  const std::string& engine) {
  static const EngineSet engines{scan_with_parallel, macos_walker::scan_with_bulk_attrs,
                                 platform::supports_bulk_attrs};
  return run_poltranemark_with(engines, root, max_depth, excludes, engine);
}

}  // namespace scanner
