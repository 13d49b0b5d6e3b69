#pragma once

namespace qv {

// Allocator settings for a process that holds a large ledger: blocks of a megabyte or more are mapped
// on their own, so freeing one hands its pages back at once. With the defaults, the freed pages of a
// step's lists stayed with the process and the next step's lists came on top (the resident size
// reached about one and a half times the live heap).
// Call it once, early, before the workers start. Does nothing where the allocator has no such settings.
void applyHeapSettings();

}  // namespace qv
