// The two scan engines, called alike by the scan command and the benchmark:
// the root path unchanged, the depth limit, the caller's exclusions and an
// optional progress sink (null: no "scan-progress" events). Each blocks the
// calling thread for the whole scan and returns the shared ScanData, already
// stored in the scan cache, or an error text such as "Scan cancelled".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "macos_walker/bulk_engine.hpp"
#include "walk/engine_result.hpp"

namespace scanner {

walk::EngineResult scan_with_parallel(const std::string& root, std::uint32_t max_depth,
                                      const std::vector<std::string>& excludes,
                                      lib::EventSink* progress);

}  // namespace scanner
