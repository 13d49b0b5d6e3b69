#include "features/portfolio/domain/kernel/bump_arena.h"

#include <new>

#include "core/memory/bulk_memory.h"

namespace qv {

namespace {

constexpr std::size_t kHugeBlock = std::size_t{2} << 20;
constexpr std::size_t kBlockAlignment = 64;

}  // namespace

BumpArena::~BumpArena() {
    for (const Block& block : blocks_) {
        ::operator delete (block.memory, block.bytes, std::align_val_t{block.alignment});
    }
}

void BumpArena::grow(std::size_t atLeast) {
    std::size_t bytes = nextBlock_;
    while (bytes < atLeast) bytes *= 2;
    if (nextBlock_ < kHugeBlock) nextBlock_ *= 2;
    // Blocks of whole huge pages start on one, so that all of their memory can be a huge page.
    const bool huge = bytes >= kHugeBlock;
    if (huge) bytes = (bytes + kHugeBlock - 1) & ~(kHugeBlock - 1);
    const std::size_t alignment = huge ? kHugeBlock : kBlockAlignment;
    blocks_.reserve(blocks_.size() + 1);
    void* block = ::operator new (bytes, std::align_val_t{alignment});
    blocks_.push_back(Block{block, bytes, alignment});
    if (huge) prepareBulkMemory(block, bytes);
    reserved_ += bytes;
    next_ = reinterpret_cast<std::uintptr_t>(block);
    end_ = next_ + bytes;
}

}  // namespace qv
