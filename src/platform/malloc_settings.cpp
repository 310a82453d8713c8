#include "platform/malloc_settings.hpp"

#include <malloc.h>

namespace platform {

void share_malloc_arena() {
  ::mallopt(M_ARENA_MAX, 1);
}

void release_free_memory() {
  ::malloc_trim(0);
}

}  // namespace platform
