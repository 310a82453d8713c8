// What a scan engine hands back: the shared ScanData of a finished walk,
// already stored in the scan cache, or the error text that ended it (such as
// "Scan cancelled"). Both engines and their callers speak this one type.
#pragma once

#include <memory>
#include <string>

#include "cache/scan_data.hpp"

namespace walk {

struct EngineResult {
  std::shared_ptr<const cache::ScanData> data;  // set on success
  std::string error;                            // set on failure

  bool ok() const { return data != nullptr; }
};

}  // namespace walk
