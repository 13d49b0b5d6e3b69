#pragma once

// Large buffers filled from end to end: a kernel run's, a large query result. On first touch every
// 4 KiB page of fresh memory costs a page fault, and on virtual machines a fault is dear (tens of
// microseconds): touching hundreds of megabytes pays seconds for it. Such a buffer asks for transparent
// huge pages and has its pages brought in with one call instead. Both are hints: without them nothing
// changes but the time.

#include <cstddef>
#include <vector>

namespace qv {

// Huge pages for the 2 MiB blocks inside the range and its pages made present now. Small ranges
// are left alone. The contents do not change.
void prepareBulkMemory(const void* data, std::size_t bytes);

// The same for the whole capacity of a vector, after its reserve().
template <class T>
void prepareBulkCapacity(const std::vector<T>& buffer) {
    prepareBulkMemory(buffer.data(), buffer.capacity() * sizeof(T));
}

}  // namespace qv
