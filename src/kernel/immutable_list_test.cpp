/*
 * Checks lists put together from runs of shared buffers, both by the items they give and by the
 * addresses those items have. One helper reads a list in each direction and by position, and
 * compares it with a plain vector; the tests build lists with ofRuns, take them apart with runs()
 * and build new ones from the pieces. Equal addresses show that the items were shared, which equal
 * texts alone could not.
 */
#include "kernel/immutable_list.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace qv {
namespace {

using List = ImmutableList<std::string>;
using ListRun = List::Run;

std::shared_ptr<const std::vector<std::string>> buffer(int from, int count) {
    auto items = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < count; ++i) items->push_back("item " + intText(from + i));
    return items;
}

// Every way of reading the list gives the items of `expected`, in order.
void expectReads(const List& list, const std::vector<std::string>& expected) {
    // The size comes first because the loops below index the list up to expected.size(). A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), expected);
    EXPECT_EQ(list.toVector(), expected);
    std::vector<std::string> backwards;
    // Stepping back from the first item of a run has to enter the run before it at its end.
    for (auto it = list.end(); it != list.begin();) backwards.push_back(*--it);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, expected);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(list[i], expected[i]) << i;
        const auto at = list.begin() + static_cast<std::ptrdiff_t>(i);
        ASSERT_EQ(*at, expected[i]) << i;
        ASSERT_EQ(at - list.begin(), static_cast<std::ptrdiff_t>(i));
        ASSERT_EQ(list.end() - at, static_cast<std::ptrdiff_t>(expected.size() - i));
        ASSERT_EQ(*(list.end() - static_cast<std::ptrdiff_t>(expected.size() - i)), expected[i]) << i;
    }
    EXPECT_EQ(std::distance(list.begin(), list.end()), static_cast<std::ptrdiff_t>(expected.size()));
    if (!expected.empty()) {
        EXPECT_EQ(list.front(), expected.front());
        EXPECT_EQ(list.back(), expected.back());
        // A sorted list is searched as a vector is.
        if (std::is_sorted(expected.begin(), expected.end())) {
            // Order here is that of text, not of numbers: "item 1", "item 100", "item 102", "item
            // 2" is sorted, so a list with another buffer in its middle is searched across its run
            // borders too.
            for (const std::string& item : expected) EXPECT_EQ(*std::lower_bound(list.begin(), list.end(), item), item);
        }
    }
    // For a list of runs this call makes the single buffer, once; the reads above go through the
    // runs themselves.
    EXPECT_EQ(list.vector(), expected);
}

TEST(ImmutableListTest, AListOfRunsReadsAsTheItemsOfItsRunsInOrder) {
    const auto a = buffer(0, 5);
    const auto b = buffer(100, 3);
    struct Case {
        const char* name;
        std::vector<ListRun> runs;
        std::vector<std::string> expected;
    };
    auto items = [](const auto& buf, std::size_t from, std::size_t count) {
        return std::vector<std::string>(buf->begin() + from, buf->begin() + from + count);
    };
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // In the case with empty runs only {b, 0, 2} and {a, 3, 2} are kept, so they start at 0 and 2
    // and the size is 4.
    const std::vector<Case> cases = {
        {"one run inside a buffer", {{a, 1, 3}}, items(a, 1, 3)},
        {"a buffer with another in its middle",
         {{a, 0, 2}, {b, 0, 3}, {a, 2, 3}},
         join({items(a, 0, 2), items(b, 0, 3), items(a, 2, 3)})},
        {"first and last items alone",
         {{a, 0, 1}, {b, 1, 1}, {a, 4, 1}},
         join({items(a, 0, 1), items(b, 1, 1), items(a, 4, 1)})},
        {"empty runs left out",
         {{a, 0, 0}, {b, 0, 2}, {nullptr, 0, 0}, {a, 3, 0}, {a, 3, 2}},
         join({items(b, 0, 2), items(a, 3, 2)})},
        {"nothing", {{a, 2, 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectReads(List::ofRuns(c.runs), c.expected);
    }
}

TEST(ImmutableListTest, RunsAreSharedNotCopiedAndListsMadeOfThemAgainStayAlike) {
    const auto a = buffer(0, 6);
    const auto b = buffer(50, 2);
    const List whole = List(std::vector<std::string>(*a));
    // Adjacent runs of one buffer are one; the whole buffer in one run is a list of it.
    const List same = List::ofRuns({{whole.items(), 0, 2}, {whole.items(), 2, 4}});
    // The second run begins at 0 + 2, where the first ends, so they merge into one of 6 items, and
    // the list holds the buffer itself.
    EXPECT_TRUE(same.sharesWith(whole));

    const List patched = List::ofRuns({{whole.items(), 0, 2}, {b, 0, 2}, {whole.items(), 4, 2}});
    expectReads(patched, {"item 0", "item 1", "item 50", "item 51", "item 4", "item 5"});
    EXPECT_EQ(&patched[0], &whole[0]);
    EXPECT_EQ(&patched[5], &whole[5]);
    EXPECT_EQ(&patched[2], &(*b)[0]);
    // Sharing some items is not enough: a list of runs shares only with a list holding the same
    // runs object, as a copy does.
    EXPECT_FALSE(patched.sharesWith(whole));
    const List copy = patched;
    EXPECT_TRUE(copy.sharesWith(patched));

    // The runs of a list of runs point into the buffers it shares, whatever stretch is asked for.
    for (std::size_t from = 0; from <= patched.size(); ++from) {
        // The stretches include empty ones, even at from == size(), and ones that cut runs:
        // runs(1, 4) gives {whole, 1, 1}, {b, 0, 2}, {whole, 4, 1}.
        for (std::size_t count = 0; from + count <= patched.size(); ++count) {
            const List part = List::ofRuns(patched.runs(from, count));
            std::vector<std::string> expected(patched.begin() + from, patched.begin() + from + count);
            ASSERT_EQ(part.toVector(), expected) << from << "+" << count;
            for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(&part[i], &patched[from + i]);
        }
    }
    // Patching the patched list again leaves both earlier lists as they were.
    std::vector<ListRun> runs = patched.runs(1, 5);
    // The pieces are now {b, 1, 1}, {whole, 1, 1}, {b, 0, 2}, {whole, 4, 2}; "item 51" appears
    // twice, read from one place in b.
    runs.insert(runs.begin(), ListRun{b, 1, 1});
    const List again = List::ofRuns(runs);
    expectReads(again, {"item 51", "item 1", "item 50", "item 51", "item 4", "item 5"});
    expectReads(patched, {"item 0", "item 1", "item 50", "item 51", "item 4", "item 5"});
    expectReads(whole, *a);
}

}  // namespace
}  // namespace qv
