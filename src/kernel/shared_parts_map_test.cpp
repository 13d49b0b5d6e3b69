#include "kernel/shared_parts_map.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qv {
namespace {

// Keys as long as the kernel's ids, so that a lookup by view cannot lean on short-string storage.
std::string partKeyOf(int i) {
    return "account-" + intText(i) + "-0000-4000-8000-000000000000";
}

// A map that shares another's entries and replaces some of its own must still find every key, keep
// the first order, and leave the other map as it was, at sizes searched in order and indexed alike.
TEST(SharedPartsMap, SharesEntriesAndReplacesInPlaceAtEverySize) {
    for (int size : {1, 8, 9, 40}) {
        SCOPED_TRACE(size);
        auto owner = std::make_shared<InsertionOrderedMap<std::string>>();
        for (int i = 0; i < size; ++i) owner->put(partKeyOf(i), "cached " + intText(i));
        const auto cached = SharedPartsMap<std::string>::shareAll(owner, *owner);
        std::weak_ptr<InsertionOrderedMap<std::string>> watched = owner;
        owner.reset();  // the shared entries keep the map alive

        SharedPartsMap<std::string> merged = cached;
        for (int i = 0; i < size; i += 3) merged.put(partKeyOf(i), "fresh " + intText(i));
        merged.put(partKeyOf(size), "added");

        ASSERT_EQ(merged.size(), static_cast<std::size_t>(size + 1));
        int index = 0;
        for (const auto& [key, value] : merged) {
            EXPECT_EQ(key, partKeyOf(index));
            const bool replaced = index < size && index % 3 == 0;
            EXPECT_EQ(value, index == size ? "added" : (replaced ? "fresh " : "cached ") + intText(index));
            ASSERT_NE(merged.find(partKeyOf(index)), nullptr);
            EXPECT_EQ(*merged.find(partKeyOf(index)), value);
            // Untouched entries are the very same objects, not copies.
            if (index < size && !replaced) {
                EXPECT_EQ(merged.entry(key), cached.entry(key));
            }
            ++index;
        }
        EXPECT_EQ(merged.find("missing"), nullptr);
        for (int i = 0; i < size; ++i) EXPECT_EQ(*cached.find(partKeyOf(i)), "cached " + intText(i));
        EXPECT_FALSE(cached.contains(partKeyOf(size)));
        EXPECT_FALSE(watched.expired());
    }
}

}  // namespace
}  // namespace qv
