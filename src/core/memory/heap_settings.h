#pragma once

namespace qv {

// Allocator settings for a process that holds a large ledger: blocks of 8 MiB or more are mapped
// on their own, so freeing one hands its pages back at once. With the defaults, the freed pages of a
// step's lists stayed with the process and the next step's lists came on top (the resident size
// reached about one and a half times the live heap).
// Call it once, early, before the workers start. Does nothing where the allocator has no such settings.
void applyHeapSettings();

// Hands the free pages inside the heap back to the system, on a thread of its own, once the work that
// freed them is over (a projection step that let go of the previous step's lists). The smaller blocks
// of a step lie scattered among the ones that stay, in the arenas of the threads that made them: the
// next step's threads do not reuse them, and its lists came on top of them. A call while one runs
// makes it run once more after. Does nothing where the allocator cannot do it.
void releaseFreedHeapLater();

}  // namespace qv
