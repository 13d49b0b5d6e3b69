#include "kernel/position_snapshot_map.h"

#include <gtest/gtest.h>

#include "core/text/number_text.h"
#include "kernel/kernel_records.h"

namespace qv {
namespace {

PositionSnapshotMap::Entry entry(const char* id, int quantity) {
    return std::make_shared<const PositionSnapshot>(PositionSnapshot{id, "USD", Decimal(quantity), {}, {}, {}, true});
}

std::string ids(const PositionSnapshotMap& map) {
    std::string out;
    for (const PositionSnapshot& p : map) out += p.assetId + " ";
    return out;
}

TEST(PositionSnapshotMap, CopiesShareChunksUntilOneSideChanges) {
    PositionSnapshotMap day1;
    for (int i = 0; i < 40; ++i)
        day1.setSlot(static_cast<std::size_t>(i), entry(("a" + intText(i)).c_str(), i + 1));
    day1.setSlot(3, nullptr);  // a flat position leaves its slot empty
    EXPECT_EQ(day1.size(), 39u);
    EXPECT_EQ(day1.slotCount(), 40u);
    EXPECT_EQ(day1.find("a3"), nullptr);
    ASSERT_NE(day1.find("a39"), nullptr);
    EXPECT_EQ(day1.find("a39")->quantity, Decimal(40));

    PositionSnapshotMap day2 = day1;
    day2.setSlot(35, entry("a35", 99));
    day2.setSlot(3, entry("a3", 7));
    day2.setSlot(41, entry("b", 1));  // slot 40 stays empty
    EXPECT_EQ(day1.find("a35")->quantity, Decimal(36));
    EXPECT_EQ(day1.find("a3"), nullptr);
    EXPECT_EQ(day1.size(), 39u);
    EXPECT_EQ(day2.find("a35")->quantity, Decimal(99));
    EXPECT_EQ(day2.size(), 41u);
    EXPECT_EQ(day2.slotCount(), 42u);
    // The unchanged entries are the same objects.
    EXPECT_EQ(day1.slot(20).get(), day2.slot(20).get());
    EXPECT_EQ(ids(day2).substr(0, 12), "a0 a1 a2 a3 ");
    EXPECT_EQ(ids(day2).substr(ids(day2).size() - 6), "a39 b ");
}

// Maps carved from an arena outlive whoever carved them, and a copy of one (on another thread, say)
// takes the heap: it is changed apart from the arena's maps.
TEST(PositionSnapshotMap, MapsOfAnArenaOutliveItsMakerAndCopiesTakeTheHeap) {
    SnapshotArena* arena = SnapshotArena::make();
    std::shared_ptr<const PositionSnapshotMap> kept;
    {
        PositionSnapshotMap day(PositionSnapshotMap(), arena);
        for (int i = 0; i < 40; ++i)
            day.setSlot(static_cast<std::size_t>(i), entry(("a" + intText(i)).c_str(), i + 1));
        SnapshotAllocator<std::byte> alloc(arena);
        kept = std::allocate_shared<const PositionSnapshotMap>(alloc, std::move(day));
    }
    arena->release();  // the maker lets go: the map holds the arena
    PositionSnapshotMap copy = *kept;
    copy.setSlot(5, entry("a5", 99));
    copy.setSlot(45, entry("b", 1));
    EXPECT_EQ(kept->find("a5")->quantity, Decimal(6));
    EXPECT_EQ(kept->size(), 40u);
    EXPECT_EQ(copy.find("a5")->quantity, Decimal(99));
    EXPECT_EQ(copy.size(), 41u);
    EXPECT_EQ(ids(*kept).substr(0, 9), "a0 a1 a2 ");
    kept.reset();
    EXPECT_EQ(copy.find("a39")->quantity, Decimal(40));
}

}  // namespace
}  // namespace qv
