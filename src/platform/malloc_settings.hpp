// The allocator's settings for a program that builds large scan results on
// many threads (glibc malloc).
#pragma once

namespace platform {

// Set once before the scan threads start: an allocation arena for each of
// `threads` (fewer made the walk's threads queue on the arenas' locks: with
// four arenas for eight walk threads a scan took 1.3x as long), and large
// blocks always mapped on their own.
void set_malloc_for_scans(unsigned threads);

// Returns the memory the allocator holds free to the system, after a large
// result was released.
void release_free_memory();

}  // namespace platform
