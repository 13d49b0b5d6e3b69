#include "core/memory/heap_settings.h"

#include <atomic>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

namespace {

// A fixed threshold also keeps the allocator from raising it (up to 32 MiB) each time a mapped block is
// freed, which is what kept blocks of the earlier steps' list sizes in the heap. Fewer arenas stalled
// the UI thread for over a second on a busy machine (it waited for workers' allocations). The heap is
// trimmed off the UI thread, after a step, rather than after each large free.
constexpr int kMapOwnBlocksFrom = 8 << 20;

enum TrimState : int { kIdle = 0, kRunning = 1, kRunAgain = 2 };
std::atomic<int> trimState{kIdle};

}  // namespace

void applyHeapSettings() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, kMapOwnBlocksFrom);
#endif
}

void releaseFreedHeapLater() {
#if defined(__GLIBC__)
    int state = trimState.load(std::memory_order_acquire);
    for (;;) {
        if (state == kRunAgain) return;
        const int next = state == kIdle ? kRunning : kRunAgain;
        if (trimState.compare_exchange_weak(state, next, std::memory_order_acq_rel)) break;
    }
    if (state != kIdle) return;  // the running trim goes once more
    try {
        std::thread([] {
            for (;;) {
                malloc_trim(0);
                int expected = kRunning;
                if (trimState.compare_exchange_strong(expected, kIdle, std::memory_order_acq_rel)) return;
                trimState.store(kRunning, std::memory_order_release);  // asked again meanwhile
            }
        }).detach();
    } catch (...) {
        trimState.store(kIdle, std::memory_order_release);  // no thread to be had: the pages stay
    }
#endif
}

}  // namespace qv
