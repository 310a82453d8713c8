// The one process-wide data-parallel pool. Every parallel step of the backend
// (both scan engines, folder sizing, per-application work) runs its tasks in
// this arena, so the process never holds more busy worker threads than cores.
//
// Spawn through spawn()/wait_all() and split loops with parallel_chunks():
// they mark each hand-over of a task to another thread, which
// ThreadSanitizer cannot see inside libtbb (the library is not instrumented).
// Outside ThreadSanitizer builds the marks compile to nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#if defined(__SANITIZE_THREAD__)
#define BRENVIK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define BRENVIK_TSAN 1
#endif
#endif

namespace platform {

// Created on first use with one slot per hardware thread; lives as long as the
// process.
tbb::task_arena& data_parallel_pool();

namespace pool_sync {
#if BRENVIK_TSAN
void acquire();
void release();
#else
inline void acquire() {}
inline void release() {}
#endif

// Marks the start and the end of a task's body.
struct TaskBody {
  TaskBody() { acquire(); }
  ~TaskBody() { release(); }
  TaskBody(const TaskBody&) = delete;
  TaskBody& operator=(const TaskBody&) = delete;
};
}  // namespace pool_sync

// A deferred task of group g running f, with its hand-over marked for
// ThreadSanitizer. The task object reuses memory that earlier tasks read; it
// is built before the hand-over is marked, and holds nothing that needs
// destroying.
template <typename F>
tbb::task_handle marked_task(tbb::task_group& g, F&& f) {
  using Fn = std::decay_t<F>;
  Fn* job = new Fn(std::forward<F>(f));
  pool_sync::acquire();
  tbb::task_handle h = g.defer([job] {
    pool_sync::TaskBody body;
    std::unique_ptr<Fn> own(job);
    (*own)();
  });
  pool_sync::release();
  return h;
}

// Runs f as a task of group g.
template <typename F>
void spawn(tbb::task_group& g, F&& f) {
#if BRENVIK_TSAN
  g.run(marked_task(g, std::forward<F>(f)));
#else
  g.run(std::forward<F>(f));
#endif
}

// Queues f on the pool as a task of group g without waiting for a slot (the
// caller later waits on g).
template <typename F>
void enqueue(tbb::task_group& g, F&& f) {
  data_parallel_pool().enqueue(marked_task(g, std::forward<F>(f)));
}

inline void wait_all(tbb::task_group& g) {
  g.wait();
  pool_sync::acquire();
}

// Calls body(begin, end) for consecutive chunks of [0, n) on the pool; the
// calling thread takes part. Returns when every chunk is done.
template <typename Body>
void parallel_chunks(std::size_t n, std::size_t chunk, const Body& body) {
  if (n == 0) return;
  data_parallel_pool().execute([&] {
    tbb::task_group g;
    for (std::size_t start = chunk; start < n; start += chunk) {
      const std::size_t end = start + chunk < n ? start + chunk : n;
      spawn(g, [&body, start, end] { body(start, end); });
    }
    body(std::size_t{0}, chunk < n ? chunk : n);
    wait_all(g);
  });
}

}  // namespace platform
