// The allocator's settings for a program that builds large scan results on
// many threads (glibc malloc).
#pragma once

namespace platform {

// One allocation arena for all threads, set once before the scan threads
// start: what the walk's threads free is reused by any thread instead of
// staying in per-thread arenas, which keeps a scan's peak memory near its
// result and stops repeated scans from growing the process.
void share_malloc_arena();

// Returns the memory the allocator holds free to the system, after a large
// result was released.
void release_free_memory();

}  // namespace platform
