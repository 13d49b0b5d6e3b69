#include "core/memory/heap_settings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

namespace {

// A fixed threshold also keeps the allocator from raising it (up to 32 MiB) each time a mapped block is
// freed, which is what kept blocks of the earlier steps' list sizes in the heap. Two other ways stalled
// the UI thread for over a second on a busy machine: malloc_trim after large frees (its walk holds each
// arena's lock) and fewer arenas (the UI thread waited for workers' allocations).
constexpr int kMapOwnBlocksFrom = 8 << 20;

}  // namespace

void applyHeapSettings() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapOwnBlocksFrom);
#endif
}

}  // namespace qv
