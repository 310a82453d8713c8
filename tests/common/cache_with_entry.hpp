// A scan cache holding one entry for one test, emptied again afterwards: a
// test sees whether what it ran emptied the cache.
#pragma once

#include <memory>

#include "cache/scan_cache.hpp"

namespace test_common {

struct CacheWithEntry {
  CacheWithEntry() {
    cache::detail::reset_for_testing();
    cache::store_scan("/some/root", std::make_shared<cache::ScanData>());
  }
  ~CacheWithEntry() { cache::detail::reset_for_testing(); }
  CacheWithEntry(const CacheWithEntry&) = delete;
  CacheWithEntry& operator=(const CacheWithEntry&) = delete;
  bool still_holds_entry() const { return cache::entry_count() == 1; }
};

}  // namespace test_common
