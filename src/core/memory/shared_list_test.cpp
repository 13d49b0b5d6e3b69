/*
 * Checks that copies of a list use one buffer until one of them changes, and that a list without a
 * buffer still reads as an empty vector.
 */
#include "core/memory/shared_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qv {
namespace {

TEST(SharedList, CopiesShareUntilOneChangesAndTheOtherKeepsItsItems) {
    SharedList<std::string> a{"x", "y"};
    const SharedList<std::string> b = a;
    EXPECT_EQ(&a.vector(), &b.vector());  // one buffer

    // Each kind of change gives the changed copy its own buffer; the other copy keeps its items.
    struct Change {
        const char* name;
        void (*apply)(SharedList<std::string>&);
        std::vector<std::string> after;
    };
    const Change changes[] = {
        {"element written", [](SharedList<std::string>& l) { l[0] = "changed"; }, {"changed", "y"}},
        {"pushed", [](SharedList<std::string>& l) { l.push_back("z"); }, {"x", "y", "z"}},
        {"emplaced", [](SharedList<std::string>& l) { l.emplace_back("z"); }, {"x", "y", "z"}},
        {"erased", [](SharedList<std::string>& l) { l.erase(l.cbegin()); }, {"y"}},
        {"cleared", [](SharedList<std::string>& l) { l.clear(); }, {}},
        {"assigned", [](SharedList<std::string>& l) { l = {"q"}; }, {"q"}},
        {"iterated for writing", [](SharedList<std::string>& l) { for (std::string& s : l) s += "!"; }, {"x!", "y!"}},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // A new copy for each case means the buffer has three owners when the change runs, so
        // writing in place would show up in both a and b.
        SharedList<std::string> copy = b;
        c.apply(copy);
        EXPECT_EQ(copy, c.after);
        EXPECT_EQ(b, (std::vector<std::string>{"x", "y"}));
        EXPECT_EQ(a, b);
    }
}

TEST(SharedList, ReadsAsAVectorAndAnEmptyListNeedsNoBuffer) {
    const SharedList<int> empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.size(), 0u);
    // The list is const, so both calls read the one shared empty vector and their iterators may be
    // compared.
    EXPECT_EQ(empty.begin(), empty.end());
    const std::vector<int>& asVector = empty;
    EXPECT_TRUE(asVector.empty());

    SharedList<int> list;
    list.push_back(3);
    list.push_back(1);
    // The first non-const call may replace the buffer, but the next finds a sole owner and leaves
    // it, so both iterators belong to the same vector.
    std::sort(list.begin(), list.end());
    const std::vector<int>& sorted = list;
    EXPECT_EQ(sorted, (std::vector<int>{1, 3}));
    EXPECT_EQ(list.front(), 1);
    EXPECT_EQ(list.back(), 3);
}

}  // namespace
}  // namespace qv
