/*
 * Checks the pending count with a table of assets, each tried alone with its own state row and
 * then all together. The combined pass shows that states are matched by asset id, since several
 * cases share the symbol AAPL.
 */
#include "features/quotes/data/quote_sync_pending_provider.h"

#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_sync_state_records.h"
#include "core/text/number_text.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// synced and errors apply only when hasState is set; without it no state row is built.
struct Case {
    const char* name;
    const char* symbol;
    const char* quoteMode;
    bool hasState;
    bool synced;  // last_synced_at set
    int errors;
    bool pending;
};

TEST(MarketQuoteSyncPending, CountsMarketAssetsNeverSyncedWithoutFailures) {
    const Case cases[] = {
        {"no state row", "AAPL", "market", false, false, 0, true},
        {"row never synced, no errors", "AAPL", "market", true, false, 0, true},
        {"row never synced, one error", "AAPL", "market", true, false, 1, false},
        {"synced before", "AAPL", "market", true, true, 0, false},
        {"synced before, failing since", "AAPL", "market", true, true, 3, false},
        {"manual pricing", "AAPL", "manual", false, false, 0, false},
        {"cash placeholder", "$CASH-USD", "market", false, false, 0, false},
        {"cash placeholder in lower case, padded", "  $cash-eur", "market", false, false, 0, false},
        {"dollar symbol that is no placeholder", "$CASHX", "market", false, false, 0, true},
    };
    std::vector<AssetRecord> all;
    std::vector<QuoteSyncStateRecord> allStates;
    int expected = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        AssetRecord asset;
        asset.id = "asset-" + intText(i);
        asset.symbol = c.symbol;
        asset.quoteMode = c.quoteMode;
        std::vector<QuoteSyncStateRecord> states;
        if (c.hasState) {
            QuoteSyncStateRecord state;
            state.assetId = asset.id;
            if (c.synced) state.lastSyncedAt = DateTime::utc(2026, 1, 2);
            state.errorCount = c.errors;
            states.push_back(state);
        }
        EXPECT_EQ(buildMarketQuoteSyncPending({asset}, states).count, c.pending ? 1 : 0);
        all.push_back(asset);
        allStates.insert(allStates.end(), states.begin(), states.end());
        // The pending cases are the first two and the last, which bring this to 3.
        expected += c.pending ? 1 : 0;
    }
    // Rows are matched to their own asset.
    EXPECT_EQ(buildMarketQuoteSyncPending(all, allStates).count, expected);
    // With no state rows, earlier syncs and errors are unknown, so the five market AAPL cases and
    // $CASHX count, which makes 6; the manual asset and the two placeholders stay out.
    EXPECT_EQ(buildMarketQuoteSyncPending(all, {}).count, 6);
}

}  // namespace
}  // namespace qv
