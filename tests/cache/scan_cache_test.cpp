/*
 * Pins down the behaviour of the process-wide scan cache: path-equal keys, the age limit, the two
 * kinds of store, the broken mark and use from several threads. The fixture resets the cache
 * around each of its tests and drives time by hand through t_. Stored scans carry a root text that
 * serves as a label, so root_of shows which store answered a key. The last test covers the cancel
 * flag and scan lock, without the fixture.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cache/scan_cache.hpp"

namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache::detail::reset_for_testing();
    cache::set_clock_for_testing([this] { return t_; });
  }
  void TearDown() override {
    // The clock lambda holds `this`, so it must be taken out before the fixture is destroyed.
    cache::set_clock_for_testing({});
    cache::detail::reset_for_testing();
  }
  void advance(std::chrono::nanoseconds d) { t_ += d; }

  static std::shared_ptr<const cache::ScanData> data(const std::string& root) {
    auto d = std::make_shared<cache::ScanData>();
    d->root = root;
    return d;
  }
  static std::string root_of(const std::string& key) {
    auto d = cache::find_valid(key);
    // An empty text stands for no valid entry, so labels in these tests must not be empty.
    return d ? d->root : "";
  }

  cache::Instant t_ = cache::Instant{} + 10000s;
};

TEST_F(CacheTest, StoreReplacesPathEqualKey) {
  cache::store_scan("/Users/a", data("first"));
  cache::store_scan("/Users/a/", data("second"));
  EXPECT_EQ(cache::entry_count(), 1u);
  EXPECT_EQ(root_of("/Users/a"), "second");
  EXPECT_EQ(root_of("/Users//a"), "second");
}

// Age counts in whole seconds: 899.9 s is 899 and still valid, while 900.0 s is already too old.
TEST_F(CacheTest, AgeLimitIsNineHundredWholeSeconds) {
  cache::store_scan("/r", data("r"));
  advance(899s + 900ms);
  EXPECT_EQ(root_of("/r"), "r");
  advance(100ms);
  EXPECT_EQ(root_of("/r"), "");
  // Readers never remove; the evicting store does.
  EXPECT_EQ(cache::entry_count(), 1u);
  // The expired "/r" goes as "/other" comes in, so the count stays at 1.
  cache::store_scan_evicting("/other", data("other"));
  EXPECT_EQ(cache::entry_count(), 1u);
  EXPECT_EQ(root_of("/other"), "other");
}

TEST_F(CacheTest, EntryFromTheFutureHasAgeZero) {
  // The stored time comes first, then the present: an entry 5 s ahead gives 0 rather than -5, and
  // 1999 ms are cut to 1.
  EXPECT_EQ(cache::age_seconds(t_ + 5s, t_), 0);
  EXPECT_EQ(cache::age_seconds(t_, t_ + 1999ms), 1);
}

TEST_F(CacheTest, EvictingStoreKeepsAtMostFive) {
  for (int i = 0; i < 5; ++i) {
    cache::store_scan_evicting("/r" + std::to_string(i), data("r" + std::to_string(i)));
    // A second between stores gives the entries distinct ages, so the oldest is well defined; all
    // stay far below the age limit, so it is the count that evicts.
    advance(1s);
  }
  EXPECT_EQ(cache::entry_count(), 5u);
  cache::store_scan_evicting("/r5", data("r5"));
  EXPECT_EQ(cache::entry_count(), 5u);
  EXPECT_EQ(root_of("/r0"), "") << "the oldest goes";
  EXPECT_EQ(root_of("/r1"), "r1");
  EXPECT_EQ(root_of("/r5"), "r5");
}

// A full cache drops its oldest entry before the path-equal one is replaced. Storing "/r3" first
// drops "/r0" and then replaces itself, leaving four; storing "/s0" drops and re-adds the same
// entry, leaving five.
TEST_F(CacheTest, RescanWithFiveEntriesDropsTheOldestFirst) {
  // The re-scanned root is not the oldest: four remain.
  for (int i = 0; i < 5; ++i) {
    cache::store_scan_evicting("/r" + std::to_string(i), data("old"));
    advance(1s);
  }
  cache::store_scan_evicting("/r3", data("new"));
  EXPECT_EQ(cache::entry_count(), 4u);
  EXPECT_EQ(root_of("/r3"), "new");

  // The re-scanned root is the oldest: five remain.
  cache::detail::reset_for_testing();
  for (int i = 0; i < 5; ++i) {
    cache::store_scan_evicting("/s" + std::to_string(i), data("old"));
    advance(1s);
  }
  cache::store_scan_evicting("/s0", data("new"));
  EXPECT_EQ(cache::entry_count(), 5u);
  EXPECT_EQ(root_of("/s0"), "new");
}

TEST_F(CacheTest, BulkStoreNeverEvicts) {
  for (int i = 0; i < 8; ++i) cache::store_scan("/b" + std::to_string(i), data("b"));
  // By now the eight entries are past both the age limit and the count of five, yet the plain
  // store removes none of them.
  advance(2000s);
  cache::store_scan("/b8", data("b"));
  EXPECT_EQ(cache::entry_count(), 9u);
}

TEST_F(CacheTest, ClearEmptiesEverything) {
  cache::store_scan("/a", data("a"));
  cache::store_scan("/b", data("b"));
  cache::clear_scan_cache();
  EXPECT_EQ(cache::entry_count(), 0u);
}

TEST_F(CacheTest, ReaderFindsPathEqualValidEntriesOnly) {
  cache::store_scan("/a", data("a"));
  EXPECT_EQ(root_of("/a/"), "a");
  EXPECT_EQ(root_of("/b"), "");
}

TEST_F(CacheTest, BrokenMarkSkipsStoresClearsAndReads) {
  cache::store_scan("/a", data("a"));
  // An exception leaving the locked callback marks the cache broken and still reaches the caller.
  // From then on lookups find nothing and stores and clears do nothing, but entry_count still
  // counts what was there.
  EXPECT_THROW(cache::with_cache_lock([] { throw std::runtime_error("reader failed"); }),
               std::runtime_error);
  EXPECT_TRUE(cache::is_broken());
  EXPECT_EQ(root_of("/a"), "");
  cache::store_scan("/b", data("b"));
  cache::store_scan_evicting("/c", data("c"));
  cache::clear_scan_cache();
  EXPECT_EQ(cache::entry_count(), 1u) << "only the entry from before the break remains";
}

TEST_F(CacheTest, ScanDataOutlivesItsEntry) {
  cache::store_scan("/a", data("a"));
  // The shared pointer keeps the scan alive after the cache has let go of its own.
  auto held = cache::find_valid("/a");
  cache::clear_scan_cache();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->root, "a");
}

// Clears from one thread can remove another's entries at any moment, so lookup results go
// unchecked; the test asks that no call breaks the cache. The clock is read from all threads, so
// t_ must not be advanced while they run.
TEST_F(CacheTest, ConcurrentStoresAndReads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        const std::string root = "/t" + std::to_string(t) + "/" + std::to_string(i % 7);
        if (i % 2) {
          cache::store_scan_evicting(root, data(root));
        } else {
          cache::store_scan(root, data(root));
        }
        cache::find_valid(root);
        if (i % 50 == 0) cache::clear_scan_cache();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(cache::is_broken());
}

TEST(ScanState, CancelFlagAndLockAreProcessWide) {
  cache::scan_cancel_flag() = true;
  EXPECT_TRUE(cache::scan_cancel_flag().load());
  // The flag is shared by the whole process and no fixture resets it, so it is lowered again here.
  cache::scan_cancel_flag() = false;
  std::unique_lock first(cache::scan_lock(), std::try_to_lock);
  ASSERT_TRUE(first.owns_lock());
  // The second try needs its own thread, since a thread must not try again for a plain mutex it
  // already holds. Joining at once keeps `first` locked until the check is done.
  std::thread([] {
    std::unique_lock second(cache::scan_lock(), std::try_to_lock);
    EXPECT_FALSE(second.owns_lock());
  }).join();
}

}  // namespace
