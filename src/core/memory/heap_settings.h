#pragma once

namespace qv {

// Allocator settings for a process that holds a large ledger: blocks of a few megabytes or more are
// mapped on their own, so freeing one hands its pages back at once, and the threads share a few heap
// arenas instead of one each. With the defaults, the freed pages of a step's lists stayed with the
// process and the next step's lists came on top (the resident size reached about twice the live heap).
// Call it once, early, before the workers start. Does nothing where the allocator has no such settings.
void applyHeapSettings();

}  // namespace qv
