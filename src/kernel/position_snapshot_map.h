#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

struct PositionSnapshot;

// Memory for the day snapshots of one account: their maps, chunks, entries and cash tables are made
// one after the other and nearly all are kept until the result goes, so they are carved from large
// blocks, and letting the result go frees the blocks instead of each of a million small records.
// Carving is for one thread (the one building the snapshots); the records may be let go on any
// thread, each holding the arena until it goes.
class SnapshotArena {
public:
    static SnapshotArena* make() { return new SnapshotArena; }
    void retain() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    void* allocate(std::size_t bytes, std::size_t align);

private:
    SnapshotArena() = default;
    ~SnapshotArena();
    std::atomic<long> refs_{1};
    std::vector<void*> blocks_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::size_t blockSize_ = 0;
};

// An allocator from an arena, or from the heap without one. Memory from an arena is freed with it.
// A container copied with it gets the heap: only the builder of the snapshots carves from its arena.
template <typename T>
class SnapshotAllocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;
    using is_always_equal = std::false_type;

    SnapshotAllocator() noexcept = default;
    explicit SnapshotAllocator(SnapshotArena* arena) noexcept : arena_(arena) { retain(); }
    SnapshotAllocator(const SnapshotAllocator& o) noexcept : arena_(o.arena_) { retain(); }
    template <typename U>
    SnapshotAllocator(const SnapshotAllocator<U>& o) noexcept : arena_(o.arena()) {  // NOLINT
        retain();
    }
    SnapshotAllocator& operator=(const SnapshotAllocator& o) noexcept {
        if (arena_ != o.arena_) {
            if (o.arena_) o.arena_->retain();
            if (arena_) arena_->release();
            arena_ = o.arena_;
        }
        return *this;
    }
    ~SnapshotAllocator() {
        if (arena_) arena_->release();
    }

    T* allocate(std::size_t n) {
        if (arena_ == nullptr) return std::allocator<T>().allocate(n);
        return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena_ == nullptr) std::allocator<T>().deallocate(p, n);
    }
    SnapshotAllocator select_on_container_copy_construction() const noexcept { return SnapshotAllocator(); }
    SnapshotArena* arena() const noexcept { return arena_; }

    template <typename U>
    friend bool operator==(const SnapshotAllocator& a, const SnapshotAllocator<U>& b) noexcept {
        return a.arena_ == b.arena();
    }

private:
    void retain() noexcept {
        if (arena_) arena_->retain();
    }
    SnapshotArena* arena_ = nullptr;
};

// The positions of a day snapshot, in the book's position order. Years of daily snapshots of books
// with hundreds of positions would not fit in memory as full maps, so a map is persistent: slots
// (one per book position, empty while the position is flat) live in small shared chunks, and the
// map of the next day copies only the chunks whose positions changed.
class PositionSnapshotMap {
public:
    static constexpr std::size_t kChunkSize = 16;
    using Entry = std::shared_ptr<const PositionSnapshot>;
    using Chunk = std::array<Entry, kChunkSize>;

    PositionSnapshotMap() = default;
    // A copy whose chunk list, and the chunks it copies later, come from the arena.
    PositionSnapshotMap(const PositionSnapshotMap& other, SnapshotArena* arena);

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Linear in the number of slots.
    const PositionSnapshot* find(std::string_view assetId) const;
    bool contains(std::string_view assetId) const { return find(assetId) != nullptr; }

    std::size_t slotCount() const { return slots_; }
    const Entry& slot(std::size_t index) const { return (*chunks_[index / kChunkSize])[index % kChunkSize]; }
    // Sets a slot (empty to clear it), growing the map to reach it; copies the chunk when shared.
    void setSlot(std::size_t index, Entry entry);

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
    std::shared_ptr<Chunk> newChunk(const Chunk* from) const;

    std::vector<std::shared_ptr<Chunk>, SnapshotAllocator<std::shared_ptr<Chunk>>> chunks_;
    std::size_t slots_ = 0;
    std::size_t count_ = 0;
};

}  // namespace qv
