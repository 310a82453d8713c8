/*
 * Keeps finished scans in one map for the whole process and hands them out as shared pointers.
 * Stores, lookups and clearing pass a lambda to with_cache_lock, look at the broken mark and only
 * then touch the map. A store stamps its entry with now(), and find_valid measures the age by the
 * same clock. The clock runs while the cache lock is held, so a replacement clock must not call
 * back into the cache: the mutex is not recursive.
 */
#include "cache/scan_cache.hpp"

#include "platform/malloc_settings.hpp"

#include <vector>

namespace cache {

namespace {

struct State {
  std::mutex lock;
  bool broken = false;
  platform::PathMap<ScanCacheEntry> entries;
  std::mutex clock_lock;
  std::function<Instant()> clock;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

Instant now() {
  auto& s = state();
  std::function<Instant()> clock;
  {
    // The function is copied under its lock and called after the release, so a clock may itself
    // call set_clock_for_testing.
    std::lock_guard g(s.clock_lock);
    clock = s.clock;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

void set_clock_for_testing(std::function<Instant()> clock) {
  auto& s = state();
  std::lock_guard g(s.clock_lock);
  s.clock = std::move(clock);
}

std::mutex& scan_lock() {
  static std::mutex m;
  return m;
}

std::atomic<bool>& scan_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::int64_t age_seconds(Instant created, Instant at) {
  if (created >= at) return 0;
  // The cast drops fractions: 899.9 s counts as 899 and is still valid, 900.0 s is aged.
  return std::chrono::duration_cast<std::chrono::seconds>(at - created).count();
}

void with_cache_lock(const std::function<void()>& fn) {
  auto& s = state();
  std::lock_guard g(s.lock);
  try {
    fn();
  } catch (...) {
    // Set while the guard still holds the lock, so the next caller to get the lock sees the mark.
    s.broken = true;
    throw;
  }
}

bool is_broken() {
  // Only read under the lock by the cache itself; tests read it between calls.
  return state().broken;
}

namespace detail {
const ScanCacheEntry* find_entry_locked(std::string_view root) {
  auto& m = state().entries;
  auto it = m.find(root);
  return it == m.end() ? nullptr : &it->second;
}
void reset_for_testing() {
  auto& s = state();
  std::lock_guard g(s.lock);
  s.entries.clear();
  s.broken = false;
}
}  // namespace detail

namespace {

// The caller holds the cache lock. Storing a root again also renews its creation time.
void insert_locked(std::string_view root, std::shared_ptr<const ScanData> data) {
  auto& m = state().entries;
  ScanCacheEntry entry{std::move(data), now()};
  auto it = m.find(root);
  if (it != m.end()) {
    // The key stays as first stored; the paths are equal component-wise.
    it->second = std::move(entry);
  } else {
    m.emplace(std::string(root), std::move(entry));
  }
}

}  // namespace

void store_scan(std::string_view root, std::shared_ptr<const ScanData> data) {
  with_cache_lock([&] {
    if (state().broken) return;
    insert_locked(root, std::move(data));
  });
  platform::release_free_memory();  // of the result this one replaced
}

void store_scan_evicting(std::string_view root, std::shared_ptr<const ScanData> data) {
  with_cache_lock([&] {
    auto& s = state();
    if (s.broken) return;
    for (auto it = s.entries.begin(); it != s.entries.end();) {
      if (age_seconds(it->second.created, now()) >= kMaxAgeSeconds) {
        it = s.entries.erase(it);
      } else {
        ++it;
      }
    }
    // Five young entries lose one here, and the new root makes five again.
    if (s.entries.size() > kEvictAbove) {
      auto oldest = s.entries.begin();
      for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
        if (it->second.created < oldest->second.created) oldest = it;
      }
      s.entries.erase(oldest);
    }
    insert_locked(root, std::move(data));
  });
  platform::release_free_memory();  // of the results this one replaced
}

void clear_scan_cache() {
  {
    // Entries are released outside the lock: freeing a large ScanData takes time.
    platform::PathMap<ScanCacheEntry> doomed;
    with_cache_lock([&] {
      auto& s = state();
      if (s.broken) return;
      doomed.swap(s.entries);
    });
  }
  platform::release_free_memory();
}

std::shared_ptr<const ScanData> find_valid(std::string_view root) {
  std::shared_ptr<const ScanData> out;
  with_cache_lock([&] {
    if (state().broken) return;
    const ScanCacheEntry* e = detail::find_entry_locked(root);
    // The copied pointer keeps the data alive after its entry is evicted. An aged entry is passed
    // over, not removed.
    if (e && age_seconds(e->created, now()) < kMaxAgeSeconds) out = e->data;
  });
  return out;
}

std::size_t entry_count() {
  std::size_t n = 0;
  with_cache_lock([&] { n = state().entries.size(); });
  return n;
}

}  // namespace cache
