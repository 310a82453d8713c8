#include "scanner/data_parallel_pool.hpp"

namespace scanner {

tbb::task_arena& data_parallel_pool() {
  // Initialised eagerly so that max_concurrency() and enqueue() are valid at
  // once; the arena is never destroyed (threads may still use it at exit).
  static tbb::task_arena* arena = [] {
    auto* a = new tbb::task_arena(tbb::task_arena::automatic, 1);
    a->initialize();
    return a;
  }();
  return *arena;
}

}  // namespace scanner
