#include "core/memory/bulk_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qv {
namespace {

// The hints must never touch what a buffer holds: a half-filled buffer keeps its values, and the
// rest of its capacity stays usable, whatever the size and alignment of the range.
TEST(BulkMemory, KeepsTheContentsOfEveryRange) {
    for (std::size_t count : {std::size_t{0}, std::size_t{100}, std::size_t{300'000}, std::size_t{3'000'017}}) {
        SCOPED_TRACE(count);
        std::vector<std::uint32_t> buffer;
        buffer.reserve(count);
        for (std::size_t i = 0; i < count / 2; ++i) buffer.push_back(static_cast<std::uint32_t>(i * 2654435761u));
        prepareBulkCapacity(buffer);
        // An unaligned range inside the buffer too.
        if (buffer.size() > 3)
            prepareBulkMemory(reinterpret_cast<const char*>(buffer.data()) + 3, buffer.size() * 4 - 5);
        for (std::size_t i = 0; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], static_cast<std::uint32_t>(i * 2654435761u)) << i;
        }
        while (buffer.size() < count) buffer.push_back(7);
        EXPECT_EQ(buffer.size(), count);
        EXPECT_TRUE(count < 2 || buffer.back() == 7u);
    }
    prepareBulkMemory(nullptr, std::size_t{1} << 30);
}

}  // namespace
}  // namespace qv
