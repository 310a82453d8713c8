// The one process-wide data-parallel pool. Every parallel step of the backend
// (both scan engines, folder sizing, per-application work) runs its tasks in
// this arena, so the process never holds more busy worker threads than cores.
#pragma once

#include <tbb/task_arena.h>

namespace scanner {

// Created on first use with one slot per hardware thread; lives as long as the
// process.
tbb::task_arena& data_parallel_pool();

}  // namespace scanner
