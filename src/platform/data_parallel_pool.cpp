#include "platform/data_parallel_pool.hpp"

#include <tbb/info.h>

#include "platform/malloc_settings.hpp"

namespace platform {

tbb::task_arena& data_parallel_pool() {
  // Initialised eagerly so that max_concurrency() is valid at once; the arena
  // is never destroyed (threads may still use it at exit).
  static tbb::task_arena* arena = [] {
    // The pool's threads, the scan's own loop and the program's other threads.
    set_malloc_for_scans(2 * static_cast<unsigned>(tbb::info::default_concurrency()));
    auto* a = new tbb::task_arena(tbb::task_arena::automatic, 1);
    a->initialize();
    return a;
  }();
  return *arena;
}

#if BRENVIK_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);

namespace pool_sync {
namespace {
char hand_over;
}
void acquire() {
  __tsan_acquire(&hand_over);
}
void release() {
  __tsan_release(&hand_over);
}
}  // namespace pool_sync
#endif

}  // namespace platform

#if BRENVIK_TSAN
// Races whose racing access lies inside TBB's own code are TBB's internal
// hand-overs, which the uninstrumented library synchronises unseen.
extern "C" const char* __tsan_default_suppressions() {
  return "race_top:tbb::detail::\n"
         "race_top:/oneapi/tbb/\n"
         "called_from_lib:libtbb.so\n";
}
#endif
