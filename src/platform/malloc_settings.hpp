// The allocator's settings for a program that builds large scan results on
// many threads (glibc malloc).
#pragma once

namespace platform {

// Few allocation arenas shared by all threads, set once before the scan
// threads start: what the walk's threads free is reused by other threads
// instead of staying in one arena per thread, which keeps a scan's peak
// memory near its result and limits how repeated scans grow the process. One
// arena alone made the eight walk threads queue on its lock (scans took
// 1.85x as long); four cost little of either.
void share_malloc_arena();

// Returns the memory the allocator holds free to the system, after a large
// result was released.
void release_free_memory();

}  // namespace platform
