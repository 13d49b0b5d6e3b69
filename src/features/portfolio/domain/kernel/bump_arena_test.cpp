#include "features/portfolio/domain/kernel/bump_arena.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

struct alignas(32) Wide {
    std::array<std::uint64_t, 5> words{};
};

// Objects of mixed sizes and alignments fill several blocks, keep their values, and outlive the
// handle they were made through: the last of them, released on another thread, takes the arena.
TEST(BumpArena, ObjectsKeepTheArenaAliveAndStayAligned) {
    std::vector<std::shared_ptr<const std::string>> texts;
    std::vector<std::shared_ptr<const Wide>> wides;
    std::weak_ptr<BumpArena> watch;
    {
        auto arena = std::make_shared<BumpArena>();
        watch = arena;
        for (int i = 0; i < 20'000; ++i) {
            texts.push_back(makeSharedIn<std::string>(arena, "text number " + std::to_string(i)));
            Wide w;
            w.words[4] = static_cast<std::uint64_t>(i);
            wides.push_back(makeSharedIn<Wide>(arena, w));
        }
        // Larger than one block at the start, and one request beyond the usual block size.
        EXPECT_GT(arena->reservedBytes(), std::size_t{1} << 20);
        void* big = arena->allocate(std::size_t{5} << 20, 64);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(big) % 64, 0u);
    }
    EXPECT_FALSE(watch.expired());
    for (int i = 0; i < 20'000; ++i) {
        ASSERT_EQ(*texts[static_cast<std::size_t>(i)], "text number " + std::to_string(i));
        ASSERT_EQ(wides[static_cast<std::size_t>(i)]->words[4], static_cast<std::uint64_t>(i));
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(wides[static_cast<std::size_t>(i)].get()) % 32, 0u);
    }
    texts.clear();
    EXPECT_FALSE(watch.expired());
    std::thread([moved = std::move(wides)]() mutable { moved.clear(); }).join();
    EXPECT_TRUE(watch.expired());
}

TEST(BumpArena, WithoutAnArenaObjectsComeFromTheHeap) {
    auto value = makeSharedIn<std::string>(nullptr, "plain");
    EXPECT_EQ(*value, "plain");
}

}  // namespace
}  // namespace qv
