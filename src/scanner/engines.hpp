// The two scan engines, called alike by the scan command and the benchmark:
// the root path unchanged, the depth limit, the caller's exclusions and an
// optional progress sink (null: no "scan-progress" events). Each blocks the
// calling thread for the whole scan and returns the shared ScanData, already
// stored in the scan cache, or an error text such as "Scan cancelled".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache/scan_data.hpp"
#include "lib/app_handle.hpp"

namespace scanner {

struct EngineResult {
  std::shared_ptr<const cache::ScanData> data;  // set on success
  std::string error;                            // set on failure

  bool ok() const { return data != nullptr; }
};

EngineResult scan_with_parallel(const std::string& root, std::uint32_t max_depth,
                                const std::vector<std::string>& excludes, lib::EventSink* progress);

}  // namespace scanner

namespace macos_walker {

scanner::EngineResult scan_with_bulk_attrs(const std::string& root, std::uint32_t max_depth,
                                           const std::vector<std::string>& excludes,
                                           lib::EventSink* progress);

}  // namespace macos_walker
