#pragma once

// Memory for many small objects that are made one after another and die together, such as the maps
// of a projection's day snapshots. It comes from blocks that grow to 2 MiB and then ask for huge
// pages with their pages brought in at once: filling a large arena costs a page fault per 2 MiB
// instead of one per 4 KiB. Nothing is given back before the arena goes; objects made through an
// ArenaAllocator keep their arena alive, so it goes with the last of them.
//
// One thread allocates at a time; objects made in it may be released on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qv {

class BumpArena {
public:
    BumpArena() = default;
    BumpArena(const BumpArena&) = delete;
    BumpArena& operator=(const BumpArena&) = delete;
    ~BumpArena();

    void* allocate(std::size_t bytes, std::size_t alignment) {
        std::uintptr_t at = (next_ + alignment - 1) & ~(alignment - 1);
        if (at + bytes > end_ || next_ == 0) {
            grow(bytes + alignment);
            at = (next_ + alignment - 1) & ~(alignment - 1);
        }
        next_ = at + bytes;
        return reinterpret_cast<void*>(at);
    }

    // The bytes of the blocks taken so far.
    std::size_t reservedBytes() const { return reserved_; }

private:
    void grow(std::size_t atLeast);

    struct Block {
        void* memory;
        std::size_t bytes;
        std::size_t alignment;
    };
    std::vector<Block> blocks_;
    std::uintptr_t next_ = 0;
    std::uintptr_t end_ = 0;
    std::size_t nextBlock_ = std::size_t{64} << 10;
    std::size_t reserved_ = 0;
};

template <class T>
class ArenaAllocator {
public:
    using value_type = T;

    explicit ArenaAllocator(std::shared_ptr<BumpArena> arena) noexcept : arena_(std::move(arena)) {}
    template <class U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena_) {}  // NOLINT: rebinding

    T* allocate(std::size_t n) { return static_cast<T*>(arena_->allocate(n * sizeof(T), alignof(T))); }
    void deallocate(T*, std::size_t) noexcept {}

    template <class U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept {
        return arena_ == other.arena_;
    }

private:
    template <class U>
    friend class ArenaAllocator;
    std::shared_ptr<BumpArena> arena_;
};

// A shared object made in the arena, or on the heap without one.
template <class T, class... Args>
std::shared_ptr<T> makeSharedIn(const std::shared_ptr<BumpArena>& arena, Args&&... args) {
    if (!arena) return std::make_shared<T>(std::forward<Args>(args)...);
    return std::allocate_shared<T>(ArenaAllocator<T>(arena), std::forward<Args>(args)...);
}

}  // namespace qv
