#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace qv {

class BumpArena;
struct PositionSnapshot;

// The positions of a day snapshot, in the book's position order. Years of daily snapshots of books
// with hundreds of positions would not fit in memory as full maps, so a map is persistent: slots
// (one per book position, empty while the position is flat) live in small shared chunks, and the
// map of the next day copies only the chunks whose positions changed.
class PositionSnapshotMap {
public:
    static constexpr std::size_t kChunkSize = 16;
    using Entry = std::shared_ptr<const PositionSnapshot>;
    using Chunk = std::array<Entry, kChunkSize>;

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Linear in the number of slots.
    const PositionSnapshot* find(std::string_view assetId) const;
    bool contains(std::string_view assetId) const { return find(assetId) != nullptr; }

    std::size_t slotCount() const { return slots_; }
    const Entry& slot(std::size_t index) const { return (*chunks_[index / kChunkSize])[index % kChunkSize]; }
    // Sets a slot (empty to clear it), growing the map to reach it; copies the chunk when shared.
    // New chunks are made in the arena when one is given.
    void setSlot(std::size_t index, Entry entry, const std::shared_ptr<BumpArena>& arena = nullptr);

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = PositionSnapshot;
        using difference_type = std::ptrdiff_t;
        using pointer = const PositionSnapshot*;
        using reference = const PositionSnapshot&;
        const_iterator(const PositionSnapshotMap* map, std::size_t index) : map_(map), index_(index) { skip(); }
        const PositionSnapshot& operator*() const { return *map_->slot(index_); }
        const PositionSnapshot* operator->() const { return map_->slot(index_).get(); }
        const_iterator& operator++() {
            ++index_;
            skip();
            return *this;
        }
        bool operator==(const const_iterator& o) const { return index_ == o.index_; }
        bool operator!=(const const_iterator& o) const { return index_ != o.index_; }

    private:
        void skip() {
            while (index_ < map_->slots_ && !map_->slot(index_)) ++index_;
        }
        const PositionSnapshotMap* map_;
        std::size_t index_;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, slots_); }

private:
    std::vector<std::shared_ptr<Chunk>> chunks_;
    std::size_t slots_ = 0;
    std::size_t count_ = 0;
};

}  // namespace qv
