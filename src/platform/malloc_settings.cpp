#include "platform/malloc_settings.hpp"

#include <malloc.h>

namespace platform {

namespace {
// Under AddressSanitizer and ThreadSanitizer the sanitizer's allocator serves
// every allocation; glibc's arenas are never set up, and trimming them reads
// through null pointers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcAllocator = false;
#else
constexpr bool kGlibcAllocator = true;
#endif
}  // namespace

void share_malloc_arena() {
  if constexpr (kGlibcAllocator) {
    ::mallopt(M_ARENA_MAX, 4);
    // A fixed threshold: a scan's large blocks are always mapped on their
    // own and go back to the system when the scan is dropped. glibc's
    // moving threshold put them on the heap after the first scan, where a
    // small allocation above them kept their pages.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  }
}

void release_free_memory() {
  if constexpr (kGlibcAllocator) ::malloc_trim(0);
}

}  // namespace platform
