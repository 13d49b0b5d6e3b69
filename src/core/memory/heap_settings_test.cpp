#include "core/memory/heap_settings.h"
#include "support/resident_memory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Blocks freed among blocks that stay are not at the top of the heap, so freeing them keeps their pages
// resident: only the trim gives them back. It runs on a thread of its own, and calls that come while it
// runs (here from several threads at once) fold into it.
TEST(HeapSettings, FreedBlocksAmongLiveOnesGoBackToTheSystem) {
    if (const char* why = testing::heapTrimUnavailable()) GTEST_SKIP() << why;
    constexpr std::size_t kBlocks = 3000;
    constexpr std::size_t kBlockBytes = 64 << 10;  // below the size the allocator maps on its own
    std::vector<std::unique_ptr<char[]>> large;
    std::vector<std::unique_ptr<char[]>> small;
    for (std::size_t i = 0; i < kBlocks; ++i) {
        large.emplace_back(new char[kBlockBytes]);
        std::memset(large.back().get(), 1, kBlockBytes);
        small.emplace_back(new char[32]);
    }
    const long before = testing::residentKiB();
    large.clear();
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([] { releaseFreedHeapLater(); });
    for (std::thread& t : callers) t.join();
    const long freedKiB = static_cast<long>(kBlocks * kBlockBytes / 1024);
    long after = testing::residentKiB();
    for (int i = 0; i < 100 && before - after < freedKiB / 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = testing::residentKiB();
    }
    EXPECT_GE(before - after, freedKiB / 2) << "resident " << before << " KiB before, " << after << " after";
    EXPECT_EQ(small.size(), kBlocks);  // the blocks that stay keep the freed ones from the heap's top
}

}  // namespace
}  // namespace qv
