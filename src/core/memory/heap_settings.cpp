#include "core/memory/heap_settings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

namespace {

// A fixed threshold also keeps the allocator from raising it (up to 32 MiB) each time a mapped block is
// freed, which is what kept blocks of the earlier steps' list sizes in the heap. Handing free heap back
// with malloc_trim instead held the arenas' locks long enough to stall the UI thread for a second.
constexpr int kMapOwnBlocksFrom = 4 << 20;
constexpr int kArenas = 4;

}  // namespace

void applyHeapSettings() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapOwnBlocksFrom);
    mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace qv
