// The bulk-attribute scan engine: walks `root` with the bulk directory reader
// (platform/bulk_reader.hpp) under the shared walk rules, as
// scanner/engines.hpp describes for both engines: the root path unchanged,
// the depth limit, the caller's exclusions and an optional progress sink
// (null: no "scan-progress" events). It blocks the calling thread for the
// whole scan, and every job of the walk has ended before it returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/app_handle.hpp"
#include "walk/engine_result.hpp"

namespace macos_walker {

walk::EngineResult scan_with_bulk_attrs(const std::string& root, std::uint32_t max_depth,
                                        const std::vector<std::string>& excludes,
                                        lib::EventSink* progress);

}  // namespace macos_walker
