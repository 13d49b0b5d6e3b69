#include "core/memory/bulk_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace qv {

namespace {

// Older kernels and headers lack it; the call then fails and the pages fault in as they are touched.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

constexpr std::uintptr_t kPage = 4096;
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
// Below this, bringing pages in one by one costs little.
constexpr std::size_t kMinBytes = std::size_t{256} << 10;
// Bringing pages in holds the process's address-space lock for the whole call, and every thread that
// maps, grows its heap or starts a thread meanwhile waits for it: one call for a 100 MiB buffer kept
// the UI thread from growing its heap for over 50 ms. A few milliseconds' worth at a time lets them in.
constexpr std::uintptr_t kPopulateStep = std::uintptr_t{4} << 20;

}  // namespace

void prepareBulkMemory(const void* data, std::size_t bytes) {
    if (data == nullptr || bytes < kMinBytes) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t end = begin + bytes;
    // Only whole blocks inside the range: the memory around it may belong to other allocations.
    const std::uintptr_t hugeBegin = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t hugeEnd = end & ~(kHugePage - 1);
    const std::uintptr_t pageBegin = (begin + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t pageEnd = end & ~(kPage - 1);
    for (std::uintptr_t from = pageBegin; from < pageEnd; from += kPopulateStep) {
        const std::uintptr_t to = pageEnd - from > kPopulateStep ? from + kPopulateStep : pageEnd;
        if (madvise(reinterpret_cast<void*>(from), to - from, kPopulateWrite) != 0) break;  // unsupported: faults
    }
    // Only once the pages are in: asked for first, the faults of the range waited for the system to
    // compact memory into free 2 MiB blocks (the default for ranges that ask), which on a machine whose
    // memory is full of file cache cost more CPU than the kernel stages' own work.
    if (hugeBegin < hugeEnd) {
        madvise(reinterpret_cast<void*>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE);
    }
}

}  // namespace qv
