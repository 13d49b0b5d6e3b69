/*
 * Runs one table of histories through both functions in turn, so each row checks the exact return
 * and the text made from it, including the rows where no return exists.
 */
#include "features/dashboard/presentation/legacy_overview_format.h"

#include "kernel/analytics.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv {
namespace {

// Takes (assets, liabilities) pairs as decimal text, oldest first, so that no binary rounding
// enters the figures.
NetWorthHistory legacyOverviewHistory(std::vector<std::pair<const char*, const char*>> assetsAndLiabilities) {
    NetWorthHistory h;
    h.currency = "USD";
    for (const auto& [assets, liabilities] : assetsAndLiabilities) {
        NetWorthHistoryPoint p;
        p.portfolioValue = Decimal::fromText(assets);
        p.liabilities = Decimal::fromText(liabilities);
        h.points.push_back(p);
    }
    return h;
}

TEST(LegacyOverviewFormatTest, PeriodReturnTable) {
    struct Case {
        // An empty want means that no return may come back. The text also labels a failed row.
        std::vector<std::pair<const char*, const char*>> points;
        std::optional<const char*> want;
        const char* text;
    };
    const Case cases[] = {
        {{{"100", "0"}}, std::nullopt, "—"},
        {{{"0", "0"}, {"105", "0"}}, std::nullopt, "—"},
        {{{"50", "80"}, {"105", "0"}}, std::nullopt, "—"},  // negative first net worth
        {{{"100", "0"}, {"105", "0"}}, "0.05", "+5.00%"},
        {{{"100", "0"}, {"100", "0"}}, "0", "0.00%"},
        {{{"100", "0"}, {"99", "0"}}, "-0.01", "-1.00%"},
        {{{"300", "0"}, {"100", "0"}}, "-0.66666667", "-66.67%"},  // 1/3 cut at 8 places, then − 1
        {{{"100", "0"}, {"50", "0"}, {"105.23", "0"}}, "0.0523", "+5.23%"},
    };
    for (const auto& c : cases) {
        const auto got = legacyOverviewPeriodReturn(legacyOverviewHistory(c.points));
        EXPECT_EQ(got, c.want ? std::optional<Decimal>(Decimal::fromText(*c.want)) : std::nullopt) << c.text;
        // Formats the computed return and not the wanted one, so the row follows the same path as
        // the card. The text goes through UTF-8 because of the dash.
        EXPECT_EQ(legacyOverviewSignedPercent(got), QString::fromUtf8(c.text));
    }
}

}  // namespace
}  // namespace qv
