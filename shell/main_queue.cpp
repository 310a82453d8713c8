#include "shell/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>

namespace shell {

namespace {

struct MainQueue {
  std::mutex m;
  std::deque<std::function<void()>> jobs;
  bool scheduled = false;
};

MainQueue& queue() {
  static auto* q = new MainQueue;  // posted to from detached threads until exit
  return *q;
}

gboolean drain(gpointer) {
  auto& q = queue();
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard g(q.m);
      if (q.jobs.empty()) {
        q.scheduled = false;
        return G_SOURCE_REMOVE;
      }
      job = std::move(q.jobs.front());
      q.jobs.pop_front();
    }
    job();
  }
}

}  // namespace

void post_to_main(std::function<void()> job) {
  auto& q = queue();
  std::lock_guard g(q.m);
  q.jobs.push_back(std::move(job));
  if (q.scheduled) return;
  q.scheduled = true;
  // One idle source drains the whole queue, so order holds across threads. It
  // never runs inside post(), so a job posted from the main thread cannot
  // overtake one posted earlier from elsewhere.
  GSource* src = g_idle_source_new();
  g_source_set_priority(src, G_PRIORITY_DEFAULT);
  g_source_set_callback(src, drain, nullptr, nullptr);
  g_source_attach(src, g_main_context_default());
  g_source_unref(src);
}

}  // namespace shell
