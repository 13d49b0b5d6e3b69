#include "core/memory/heap_settings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

namespace {

// A fixed threshold also stops the allocator from raising it (up to 32 MiB) each time a mapped block
// is freed, which is what kept the lists of earlier steps' sizes in the heap.
constexpr int kMapOwnBlocksFrom = 1 << 20;
constexpr int kArenas = 4;

}  // namespace

void applyHeapSettings() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapOwnBlocksFrom);
    mallopt(M_ARENA_MAX, kArenas);
#endif
}

void returnFreeHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace qv
