// The plug-ins' job threads are joined as soon as their jobs end: a check
// made many times leaves no finished thread (and its stack) behind.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>

#include "shell/workers.hpp"

namespace {

// Runs the main loop's posted jobs until `done` or a generous deadline.
template <typename F>
bool iterate_until(F done) {
  const gint64 end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(1000);
  }
  return done();
}

TEST(Workers, EachThreadIsJoinedWhenItsJobEnds) {
  shell::Workers workers;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 50; ++i) workers.start([&ran] { ++ran; });
  EXPECT_TRUE(iterate_until([&] { return workers.size() == 0; }))
      << workers.size() << " threads not joined";
  EXPECT_EQ(ran, 50);
}

TEST(Workers, ThreadsStillRunningAreJoinedWhenTheyGo) {
  std::atomic<bool> finished = false;
  {
    shell::Workers workers;
    workers.start([&finished] {
      g_usleep(200 * 1000);
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
  // The join job posted by that thread finds nothing left to join.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
