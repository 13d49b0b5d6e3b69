#include "core/database/quote_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

QuoteRecord row(const std::string& id, const char* close) {
    QuoteRecord r;
    r.id = id;
    r.assetId = "a";
    r.close = Decimal(close);
    return r;
}

TEST(QuoteRows, CopiesShareTheRowsAndOnlyTheSameReadCompareEqual) {
    const QuoteRows none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    ASSERT_NE(none.shared(), nullptr);
    EXPECT_TRUE(none.shared()->empty());
    EXPECT_EQ(none, QuoteRows(std::vector<QuoteRecord>{}));

    const QuoteRows rows({row("q2", "2"), row("q1", "1")});
    const QuoteRows copy = rows;  // NOLINT(performance-unnecessary-copy-initialization): the sharing is tested
    EXPECT_TRUE(copy.sharesRowsWith(rows));
    EXPECT_EQ(&copy.front(), &rows.front());
    EXPECT_EQ(copy.shared().get(), &rows.rows());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "q2");
    EXPECT_EQ(rows.back().id, "q1");
    std::vector<std::string> ids;
    for (const QuoteRecord& r : rows) ids.push_back(r.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"q2", "q1"}));

    // Equal means the same read: rows read again are a new value, whatever they hold.
    EXPECT_EQ(copy, rows);
    const QuoteRows readAgain({row("q2", "2"), row("q1", "1")});
    EXPECT_FALSE(readAgain.sharesRowsWith(rows));
    EXPECT_NE(readAgain, rows);
    EXPECT_EQ(readAgain.rows(), rows.rows());
    EXPECT_NE(none, rows);
}

TEST(QuoteRows, ALargeListOutlivesItsLastHolderUntilReleasedElsewhere) {
    std::vector<QuoteRecord> many(20000, row("q", "1"));
    std::shared_ptr<const std::vector<QuoteRecord>> kept;
    {
        const QuoteRows rows(std::move(many));
        kept = rows.shared();
    }
    // A reader holding the shared vector keeps it whole after every QuoteRows is gone.
    ASSERT_EQ(kept->size(), 20000u);
    EXPECT_EQ(kept->back().id, "q");
    kept.reset();  // freed aside; nothing to observe but that it does not crash under the sanitizers
}

}  // namespace
}  // namespace qv
