#include "platform/malloc_settings.hpp"

#include <malloc.h>

#include <algorithm>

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

void set_malloc_for_scans(unsigned threads) {
  if constexpr (kGlibcAllocator) {
    // glibc's own limit (8 per core) is higher; a result's memory does not
    // depend on it, since its blocks are mapped on their own.
    ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(threads, 1u)));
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
