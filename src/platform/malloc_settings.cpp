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
  if constexpr (kGlibcAllocator) ::mallopt(M_ARENA_MAX, 4);
}

void release_free_memory() {
  if constexpr (kGlibcAllocator) ::malloc_trim(0);
}

}  // namespace platform
