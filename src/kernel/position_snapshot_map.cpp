/*
 * Carves memory for snapshots out of growing blocks, and edits maps whose chunks are shared
 * between days. A map copied into an arena starts with the same chunks as its source, and setSlot
 * swaps in a private copy when a shared chunk really changes. Blocks are freed together when the
 * arena is destroyed.
 */
#include "kernel/position_snapshot_map.h"

#include <algorithm>
#include <cstdint>

#include "kernel/kernel_records.h"

namespace qv {

namespace {

// Blocks grow from small (a lone snapshot) to large (years of them).
constexpr std::size_t kFirstArenaBlock = 4 * 1024;
constexpr std::size_t kLargestArenaBlock = 256 * 1024;

}  // namespace

SnapshotArena::~SnapshotArena() {
    for (void* block : blocks_) ::operator delete(block);
}

void* SnapshotArena::allocate(std::size_t bytes, std::size_t align) {
    auto at = reinterpret_cast<std::uintptr_t>(next_);
    // Rounds up to the next multiple of align, which must be a power of two: 0x1005 with align 8
    // gives 0x1008.
    std::uintptr_t aligned = (at + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    if (next_ == nullptr || aligned + bytes > reinterpret_cast<std::uintptr_t>(end_)) {
        const std::size_t grown = blocks_.empty() ? kFirstArenaBlock : std::min(kLargestArenaBlock, 2 * blockSize_);
        blockSize_ = grown;
        // The extra align bytes leave room for rounding up, so a request larger than the usual
        // block still fits.
        const std::size_t size = std::max(grown, bytes + align);
        char* block = static_cast<char*>(::operator new(size));
        blocks_.push_back(block);
        next_ = block;
        end_ = block + size;
        at = reinterpret_cast<std::uintptr_t>(next_);
        aligned = (at + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    }
    next_ = reinterpret_cast<char*>(aligned + bytes);
    return reinterpret_cast<void*>(aligned);
}

PositionSnapshotMap::PositionSnapshotMap(const PositionSnapshotMap& other, SnapshotArena* arena)
    : chunks_(SnapshotAllocator<std::shared_ptr<Chunk>>(arena)), slots_(other.slots_), count_(other.count_) {
    // Reserved first so that one added chunk needs no second list; an arena would keep the
    // abandoned one.
    chunks_.reserve(other.chunks_.size() + 1);
    chunks_.assign(other.chunks_.begin(), other.chunks_.end());
}

std::shared_ptr<PositionSnapshotMap::Chunk> PositionSnapshotMap::newChunk(const Chunk* from) const {
    SnapshotAllocator<Chunk> alloc(chunks_.get_allocator());
    return from ? std::allocate_shared<Chunk>(alloc, *from) : std::allocate_shared<Chunk>(alloc);
}

const PositionSnapshot* PositionSnapshotMap::find(std::string_view assetId) const {
    for (std::size_t i = 0; i < slots_; ++i) {
        const Entry& entry = slot(i);
        if (entry && entry->assetId == assetId) return entry.get();
    }
    return nullptr;
}

void PositionSnapshotMap::setSlot(std::size_t index, Entry entry) {
    if (index >= slots_) {
        if (!entry) return;
        slots_ = index + 1;
        while (chunks_.size() * kChunkSize < slots_) chunks_.push_back(newChunk(nullptr));
    }
    std::shared_ptr<Chunk>& chunk = chunks_[index / kChunkSize];
    Entry& target = (*chunk)[index % kChunkSize];
    // Same pointer, so nothing changes and a shared chunk stays shared.
    if (target == entry) return;
    if (chunk.use_count() > 1) chunk = newChunk(chunk.get());
    // Looked up again, since target still refers to the chunk as it was before the copy.
    Entry& owned = (*chunk)[index % kChunkSize];
    count_ += (entry ? 1 : 0);
    count_ -= (owned ? 1 : 0);
    owned = std::move(entry);
}

}  // namespace qv
