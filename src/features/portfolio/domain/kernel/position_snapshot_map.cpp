/*
 * Finds and writes entries of a position map whose copies share chunks until one of them changes a
 * slot.
 */
#include "features/portfolio/domain/kernel/position_snapshot_map.h"

#include "features/portfolio/domain/kernel/bump_arena.h"
#include "features/portfolio/domain/kernel/kernel_records.h"

namespace qv {

const PositionSnapshot* PositionSnapshotMap::find(std::string_view assetId) const {
    for (std::size_t i = 0; i < slots_; ++i) {
        const Entry& entry = slot(i);
        if (entry && entry->assetId == assetId) return entry.get();
    }
    return nullptr;
}

void PositionSnapshotMap::setSlot(std::size_t index, Entry entry, const std::shared_ptr<BumpArena>& arena) {
    if (index >= slots_) {
        if (!entry) return;
        slots_ = index + 1;
        while (chunks_.size() * kChunkSize < slots_) chunks_.push_back(makeSharedIn<Chunk>(arena));
    }
    std::shared_ptr<Chunk>& chunk = chunks_[index / kChunkSize];
    Entry& target = (*chunk)[index % kChunkSize];
    // This compares pointers, so an equal snapshot at another address still counts as a change.
    if (target == entry) return;
    // Another map still reads a shared chunk, so the write goes to a clone. The slot is then
    // looked up again, because target refers to the old chunk.
    if (chunk.use_count() > 1) chunk = makeSharedIn<Chunk>(arena, *chunk);
    Entry& owned = (*chunk)[index % kChunkSize];
    count_ += (entry ? 1 : 0);
    count_ -= (owned ? 1 : 0);
    owned = std::move(entry);
}

}  // namespace qv
