// Process-wide scan state: the scan lock, the cancel flag and the in-memory
// cache of finished scans keyed by root path (compared as paths).
//
// Lock order: scan_lock() may be held while the cache lock is taken, never the
// reverse. The cache lock carries a broken mark once an exception escaped while
// it was held; from then on stores are skipped, clears do nothing and readers
// see no entry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "cache/scan_data.hpp"
#include "platform/path_text.hpp"

namespace cache {

// Monotonic clock of the scanner; stops while the machine sleeps.
using Instant = std::chrono::steady_clock::time_point;
Instant now();
// Tests replace the clock; an empty function restores the real one.
void set_clock_for_testing(std::function<Instant()> clock);

// An entry is valid for readers while its age in whole seconds is below this.
inline constexpr std::int64_t kMaxAgeSeconds = 900;
// A store by the parallel walker drops the oldest entry when this many remain.
inline constexpr std::size_t kEvictAbove = 4;

struct ScanCacheEntry {
  std::shared_ptr<const ScanData> data;
  Instant created;
};

std::mutex& scan_lock();
std::atomic<bool>& scan_cancel_flag();

// Age in whole seconds; an instant in the future gives 0.
std::int64_t age_seconds(Instant created, Instant at);

// Stores without removing anything else (bulk-attribute engine).
void store_scan(std::string_view root, std::shared_ptr<const ScanData> data);
// Removes aged entries and, with more than four left, the oldest; then stores
// (parallel walker).
void store_scan_evicting(std::string_view root, std::shared_ptr<const ScanData> data);
// Removes every entry.
void clear_scan_cache();

// The valid entry's data for a root, or null when missing, aged or broken.
// Callers build replies from the returned reference outside the cache lock.
std::shared_ptr<const ScanData> find_valid(std::string_view root);

// For tests and diagnostics.
std::size_t entry_count();
bool is_broken();
// Runs fn under the cache lock; an exception escaping it sets the broken mark
// and is rethrown. Every cache operation goes through here.
void with_cache_lock(const std::function<void()>& fn);

namespace detail {
const ScanCacheEntry* find_entry_locked(std::string_view root);
// Empties the cache and lifts the broken mark; only tests call it.
void reset_for_testing();
}  // namespace detail

}  // namespace cache
