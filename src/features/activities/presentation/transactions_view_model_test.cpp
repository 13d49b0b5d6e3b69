/*
 * Checks the rules of the transactions list, from filters and paging to local days, row texts and
 * issues, without creating a widget. Each model test turns short specs into records, wraps them
 * with two fixed accounts and two fixed assets into shared view data, and compares the kept ids or
 * the built rows with literal expectations. Filters, visible count and extra types are state
 * inside the model, so the order of the setter calls matters in the filter and paging tests. A
 * row's day depends on the local time zone, so the day test sets one for each case.
 */
#include "features/activities/presentation/transactions_view_model.h"

#include "core/domain/activity_type.h"
#include "core/localization/l10n_ext.h"
#include "core/text/number_text.h"
#include "core/widgets/forms/lazy_day_list.h"
#include "kernel/kernel_models.h"
#include "l10n/generated/app_localizations.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

Decimal dec(const char* text) {
    return Decimal::fromText(text);
}

// Every field has an initializer, so a test names only what it is about. Designated initializers
// must follow the order of declaration, so moving a field here breaks the specs that name it.
struct ActivitySpec {
    std::string id = {};
    std::string type = {};
    // Must be one of the ids viewData() knows, otherwise the account name drops out of the
    // expected subtitles.
    std::string account = "acc-a";
    std::optional<std::string> asset = std::nullopt;
    std::optional<std::string> notes = std::nullopt;
    std::optional<Decimal> amount = std::nullopt;
    std::optional<Decimal> quantity = std::nullopt;
    std::optional<Decimal> unitPrice = std::nullopt;
    std::optional<Decimal> splitRatio = std::nullopt;
    // Exactly this spelling keeps the status out of the subtitle; "POSTED" would add a label.
    std::string status = "posted";
    // Noon UTC stays on 5 March at any offset from -12 hours to just below +12.
    DateTime date = DateTime::utc(2024, 3, 5, 12);
    std::optional<std::string> metadata = std::nullopt;
};

// Currency is fixed to USD, which the dollar signs in the expected amounts rely on. The creation
// and update times repeat the activity date.
ActivityRecord activity(const ActivitySpec& s) {
    ActivityRecord a;
    a.id = s.id;
    a.accountId = s.account;
    a.assetId = s.asset;
    a.type = s.type;
    a.status = s.status;
    a.activityDate = s.date;
    a.quantity = s.quantity;
    a.unitPrice = s.unitPrice;
    a.amount = s.amount;
    a.splitRatio = s.splitRatio;
    a.currency = "USD";
    a.notes = s.notes;
    a.metadataJson = s.metadata;
    a.createdAt = s.date;
    a.updatedAt = s.date;
    return a;
}

AccountRecord account(const std::string& id, const std::string& name) {
    AccountRecord a;
    a.id = id;
    a.name = name;
    a.type = "securities";
    a.currency = "USD";
    return a;
}

// Activities refer to the id, subtitles show the symbol, and the text filter searches both symbol
// and name.
AssetRecord asset(const std::string& id, const std::string& symbol, const std::string& name) {
    AssetRecord a;
    a.id = id;
    a.symbol = symbol;
    a.name = name;
    a.quoteCurrency = "USD";
    return a;
}

// The accounts and assets are the same for every caller. Tests use the id "gone" for a lookup that
// must miss, so no account or asset here may take it.
ActivityViewDataPtr viewData(std::vector<ActivityRecord> activities) {
    return std::make_shared<ActivityViewData>(ActivityViewData::build(
        ActivityRows(std::move(activities)), {account("acc-a", "Brokerage"), account("acc-b", "储蓄账户")},
        {asset("aapl", "AAPL", "Apple Inc."), asset("moutai", "600519", "贵州茅台")}));
}

// kept() holds positions in the data's activities, not ids, so they are resolved through the same
// model's current data. The order is preserved, and the comparisons check it too.
std::vector<std::string> keptIds(const TransactionsViewModel& model) {
    std::vector<std::string> out;
    for (int i : model.kept()) out.push_back(model.data()->activities[std::size_t(i)].id);
    return out;
}

const l10n::Locale kEnglish(u"en");

class TransactionsViewModelTest : public ::testing::Test {
protected:
    // There is no widget to take a language from; the expected labels such as "Pending" and "Void"
    // are the English ones.
    const AppLocalizations& l10n = l10nOrEnglish(nullptr);
};

// One model serves all cases. Each case sets all three filters, the empty ones included, so
// nothing carries over from the case before.
TEST_F(TransactionsViewModelTest, FiltersCombineAccountTypeAndText) {
    TransactionsViewModel model;
    // With extra types hidden, transfer_in is not offered and its filter counts as empty; that
    // case would then test only its query.
    model.setExtraTypesVisible(true);
    model.setData(viewData({
        activity({.id = "buy-aapl", .type = "buy", .asset = "aapl", .notes = "Quarterly plan"}),
        activity({.id = "div-aapl", .type = "dividend", .asset = "aapl"}),
        activity({.id = "buy-mt", .type = "buy", .account = "acc-b", .asset = "moutai"}),
        activity({.id = "dep", .type = "deposit", .account = "acc-b", .notes = "Salary MARCH"}),
        activity({.id = "in", .type = "transfer_in", .notes = "from savings"}),
        activity({.id = "lost-asset", .type = "sell", .asset = "gone"}),
    }));
    struct Case {
        // An empty string means that this filter is off.
        std::string account, type, query;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", "", "", {"buy-aapl", "div-aapl", "buy-mt", "dep", "in", "lost-asset"}},
        {"acc-b", "", "", {"buy-mt", "dep"}},
        {"", "buy", "", {"buy-aapl", "buy-mt"}},
        {"acc-b", "buy", "", {"buy-mt"}},
        // Notes, symbol and asset name, case-insensitive and trimmed.
        {"", "", "  aApL ", {"buy-aapl", "div-aapl"}},
        {"", "", "apple inc", {"buy-aapl", "div-aapl"}},
        {"", "", "march", {"dep"}},
        {"", "", "茅台", {"buy-mt"}},
        {"", "", "600519", {"buy-mt"}},
        // Notes and symbol are joined by a space, so a query may span them.
        {"", "", "plan aapl", {"buy-aapl"}},
        {"", "transfer_in", "savings", {"in"}},
        {"acc-a", "deposit", "", {}},
        // An asset missing from the map contributes nothing to the text.
        {"", "sell", "", {"lost-asset"}},
        {"", "sell", "gone", {}},
        {"", "", "zzz", {}},
    };
    for (const Case& c : cases) {
        model.setAccountFilter(c.account);
        model.setTypeFilter(c.type);
        model.setQuery(c.query);
        EXPECT_EQ(keptIds(model), c.expected) << c.account << " / " << c.type << " / " << c.query;
        // Comparing with the raw type works only because each type in the table is offered while
        // extra types are visible.
        EXPECT_EQ(model.hasActiveFilter(), !(c.account.empty() && c.type.empty() && c.query.empty()));
    }
}

// The chosen type is stored as it is and judged again at each use, so hiding the extra types
// suspends the filter instead of clearing it.
TEST_F(TransactionsViewModelTest, HiddenExtraTypesMakeTheirFilterInactiveUntilShownAgain) {
    TransactionsViewModel model;
    model.setExtraTypesVisible(true);
    model.setData(viewData({activity({.id = "in", .type = "transfer_in"}), activity({.id = "b", .type = "buy"})}));
    model.setTypeFilter("transfer_in");
    EXPECT_EQ(keptIds(model), std::vector<std::string>{"in"});
    // The stored filter is still "transfer_in"; only the effective type becomes empty. The kept
    // rows must be worked out anew, as the earlier result held just "in".
    model.setExtraTypesVisible(false);
    EXPECT_EQ(model.effectiveType(), "");
    EXPECT_FALSE(model.hasActiveFilter());
    EXPECT_EQ(keptIds(model), (std::vector<std::string>{"in", "b"}));
    // No filter is set again in between, so getting "in" back shows that the choice was
    // remembered.
    model.setExtraTypesVisible(true);
    EXPECT_EQ(keptIds(model), std::vector<std::string>{"in"});

    EXPECT_EQ(offeredActivityTypes(false), (std::vector<ActivityType>{ActivityType::buy, ActivityType::sell,
                                                                       ActivityType::deposit, ActivityType::withdrawal,
                                                                       ActivityType::split}));
    // The count leaves out `unknown` and has to change along with the set of activity types.
    EXPECT_EQ(offeredActivityTypes(true).size(), 13u);
    // `unknown` is not offered even with the extra types visible, so it cannot serve as a filter.
    EXPECT_EQ(effectiveTypeFilter("unknown", true), "");
}

TEST_F(TransactionsViewModelTest, PagesGrowByFiftyAndRestartOnEveryFilterChange) {
    std::vector<ActivityRecord> rows;
    // 120 rows make two full pages and one of 20. Odd numbers are buys, which gives 60 of them,
    // still more than one page. Dates go back an hour per row, so the newest comes first.
    for (int i = 0; i < 120; ++i)
        rows.push_back(activity({.id = "a" + intText(i), .type = i % 2 ? "buy" : "sell",
                                 .amount = dec("1"), .date = DateTime::utc(2024, 1, 1).addSeconds(-3600 * i)}));
    TransactionsViewModel model;
    model.setData(viewData(rows));
    EXPECT_EQ(model.shownCount(), 50);
    EXPECT_TRUE(model.loadMore());
    EXPECT_EQ(model.shownCount(), 100);
    // A further page would reach 150, but the count stops at the 120 kept rows.
    EXPECT_TRUE(model.loadMore());
    EXPECT_EQ(model.shownCount(), 120);
    EXPECT_FALSE(model.loadMore());
    EXPECT_EQ(model.visibleCount(), 120);

    // Each filter change starts again from the first page.
    model.setQuery("x");
    // No row has notes or an asset, so this query keeps none. The count is a full page all the
    // same; only shownCount() is limited by what is kept.
    EXPECT_EQ(model.visibleCount(), 50);
    model.setQuery("");
    // The count has to be above 50 before each filter change, otherwise the reset could not be
    // seen.
    ASSERT_TRUE(model.loadMore());
    model.setAccountFilter("acc-a");
    EXPECT_EQ(model.visibleCount(), 50);
    ASSERT_TRUE(model.loadMore());
    model.setTypeFilter("buy");
    EXPECT_EQ(model.visibleCount(), 50);
    // 60 buys are kept, so the first page is full.
    EXPECT_EQ(model.shownCount(), 50);

    // Fewer rows never lower the count; it just takes them all.
    model.setTypeFilter("");
    ASSERT_TRUE(model.loadMore());
    model.setData(viewData(std::vector<ActivityRecord>(rows.begin(), rows.begin() + 30)));
    // New data does not restart the paging as a filter change does: the count stays at 100, and
    // the rows shown are the smaller of 100 and 30.
    EXPECT_EQ(model.visibleCount(), 100);
    EXPECT_EQ(model.shownCount(), 30);
    // The end may lie beyond the kept rows; the range is cut to the 30 there are.
    EXPECT_EQ(model.rows(l10n, kEnglish, 0, 1000).size(), 30u);
}

// The same three instants are read in two zones, which changes both the day of each row and the
// number of day headers.
TEST_F(TransactionsViewModelTest, LocalDaysGroupRowsDifferentlyInEachTimeZone) {
    // 2024-03-05 23:30 UTC and 2024-03-05 14:00 UTC, and one at 2024-03-04 03:00 UTC.
    const auto rows = std::vector<ActivityRecord>{
        activity({.id = "late", .type = "deposit", .amount = dec("1"), .date = DateTime::utc(2024, 3, 5, 23, 30)}),
        activity({.id = "mid", .type = "deposit", .amount = dec("1"), .date = DateTime::utc(2024, 3, 5, 14)}),
        activity({.id = "early", .type = "deposit", .amount = dec("1"), .date = DateTime::utc(2024, 3, 4, 3)}),
    };
    struct Case {
        const char* zone;
        std::vector<QDate> days;
        int headers;
    };
    // In Shanghai the times become 07:30 on the 6th, 22:00 on the 5th and 11:00 on the 4th. In New
    // York, still on winter time, they are 18:30 and 09:00 on the 5th and 22:00 on the 3rd.
    const std::vector<Case> cases = {
        // Shanghai (+8): the late one is already the 6th, the early one still the 4th.
        {"Asia/Shanghai", {QDate(2024, 3, 6), QDate(2024, 3, 5), QDate(2024, 3, 4)}, 3},
        // New York (-5): the first two share the 5th, the early one falls back to the 3rd.
        {"America/New_York", {QDate(2024, 3, 5), QDate(2024, 3, 5), QDate(2024, 3, 3)}, 2},
    };
    for (const Case& c : cases) {
        // Set before the rows are built, because their days are worked out in the local zone.
        testing::ScopedTimeZone zone(c.zone);
        TransactionsViewModel model;
        model.setData(viewData(rows));
        std::vector<QDate> days;
        for (const auto& row : model.rows(l10n, kEnglish, 0, 50)) days.push_back(row.day);
        EXPECT_EQ(days, c.days) << c.zone;
        int headers = 0;
        // A header stands where the day differs from the row before, so 5, 5, 3 gives two.
        for (const auto& r : dayListRows(days)) headers += r.header ? 1 : 0;
        EXPECT_EQ(headers, c.headers) << c.zone;
    }
    EXPECT_EQ(activityDayHeaderText(kEnglish, QDate(2024, 3, 5)), "Mar 5, 2024");
    EXPECT_EQ(activityDayHeaderText(l10n::Locale(u"zh"), QDate(2024, 3, 5)), "2024年3月5日");
}

TEST_F(TransactionsViewModelTest, AmountsDetailsAndStatusOfRows) {
    testing::ScopedTimeZone zone("UTC");
    // The amount and subtitle are compared as whole strings, so signs, separators and the order of
    // the parts are all checked.
    struct Case {
        ActivitySpec spec;
        QString amount;
        bool negative;
        QString subtitle;
    };
    const QString dash = QStringLiteral("\u2014");
    // Row 1 has no amount, so 10 times 5 is taken and negated as an outflow. Row 3 has an amount,
    // but an adjustment shows none. Row 5 shows zero without a sign, and its status is recognised
    // yet not exactly "posted", so the label appears. In row 6 the ratio 0.5 wins over the amount
    // 9 and reads 2→1, as 1 / 0.5 = 2. Row 11 names an account that is not there, so the subtitle
    // starts with the status.
    const std::vector<Case> cases = {
        {{.id = "1", .type = "buy", .asset = "aapl", .quantity = dec("10"), .unitPrice = dec("5")},
         "-$50.00", true, "Brokerage · AAPL · 10 @ $5.00"},
        {{.id = "2", .type = "deposit", .amount = dec("100")}, "+$100.00", false, "Brokerage"},
        {{.id = "3", .type = "adjustment", .notes = "fix", .amount = dec("7")}, dash, false, "Brokerage · fix"},
        {{.id = "4", .type = "withdrawal", .amount = dec("20"), .status = "pending "}, "-$20.00", true,
         "Brokerage · Pending"},
        {{.id = "5", .type = "sell", .amount = dec("0"), .status = "POSTED"}, "$0.00", false, "Brokerage · Posted"},
        {{.id = "6", .type = "split", .asset = "aapl", .amount = dec("9"), .splitRatio = dec("0.5")}, dash, false,
         "Brokerage · AAPL · 2→1"},
        {{.id = "7", .type = "split", .splitRatio = dec("3")}, dash, false, "Brokerage · 1→3"},
        // Without a ratio the amount stands in; a ratio of 1 or none at all gives no detail.
        {{.id = "8", .type = "split", .amount = dec("4")}, dash, false, "Brokerage · 1→4"},
        {{.id = "9", .type = "split", .notes = "ignored", .splitRatio = dec("1")}, dash, false, "Brokerage"},
        {{.id = "10", .type = "split"}, dash, false, "Brokerage"},
        {{.id = "11", .type = "transfer_out", .account = "gone", .amount = dec("3"), .status = "void"}, "-$3.00", true,
         "Void"},
        {{.id = "12", .type = "fee", .amount = dec("2.5"),
          .metadata = R"({"charges":[{"category":"fee","label":"Commission","amount":"1.5"},)"
                      R"({"category":"tax","label":"Stamp","amount":"1"}]})"},
         "-$2.50", true, "Brokerage · Commission 1.5/Stamp 1"},
        {{.id = "13", .type = "mystery", .amount = dec("5")}, dash, false, "Brokerage"},
    };
    std::vector<ActivityRecord> rows;
    for (const Case& c : cases) rows.push_back(activity(c.spec));
    TransactionsViewModel model;
    model.setData(viewData(rows));
    const auto built = model.rows(l10n, kEnglish, 0, 50);
    // Stops the test on a wrong size, since the loop below indexes both lists with the same
    // number.
    ASSERT_EQ(built.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(built[i].amount, cases[i].amount) << cases[i].spec.id;
        EXPECT_EQ(built[i].negative, cases[i].negative) << cases[i].spec.id;
        // The dash stands for a missing amount, so a shown zero still counts as having one.
        EXPECT_EQ(built[i].hasAmount, cases[i].amount != dash) << cases[i].spec.id;
        EXPECT_EQ(built[i].subtitle, cases[i].subtitle) << cases[i].spec.id;
    }
    EXPECT_EQ(built[0].title, "Buy");
    // The last case has the type "mystery", which maps to the unknown type and its title.
    EXPECT_EQ(built[12].title, l10n.typeUnknown());
}

TEST_F(TransactionsViewModelTest, RowsCarryTheLastIssueOfTheirActivity) {
    TransactionsViewModel model;
    model.setData(viewData({activity({.id = "x", .type = "sell", .amount = dec("1")}),
                            activity({.id = "y", .type = "buy", .amount = dec("1")})}));
    // Issues are looked up by activity id, so the second entry for "x" replaces the first.
    model.setIssues({{ActivityIssueKind::rejected, "x", "acc-a", "first"},
                     {ActivityIssueKind::rejected, "x", "acc-a", "Sell exceeds the position"},
                     {ActivityIssueKind::rejected, "other", "acc-a", "not listed"}});
    // Counts the entries as passed, including the replaced one and the one whose activity is not
    // in the list.
    EXPECT_EQ(model.issueCount(), 3);
    const auto rows = model.rows(l10n, kEnglish, 0, 50);
    EXPECT_EQ(rows[0].issue, "Sell exceeds the position");
    EXPECT_TRUE(rows[1].issue.isEmpty());
}

TEST_F(TransactionsViewModelTest, ViewDataIndexesAccountsAndAssetsByIdWithLaterRowsWinning) {
    auto renamed = account("acc-a", "Renamed");
    const auto data = ActivityViewData::build(ActivityRows({activity({.id = "1", .type = "buy", .asset = "aapl"})}),
                                              {account("acc-a", "Old"), account("acc-b", "B"), renamed},
                                              {asset("aapl", "AAPL", "Apple")});
    // Three accounts go in, but two share an id, so two are left.
    ASSERT_EQ(data.accounts.size(), 2u);
    // The later row takes over the place of the earlier one, so the order of first appearance
    // stays.
    EXPECT_EQ(data.accounts[0].name, "Renamed");
    EXPECT_EQ(data.accountOf(data.activities[0])->name, "Renamed");
    EXPECT_EQ(data.assetOf(data.activities[0])->symbol, "AAPL");
    // An unknown id gives a null pointer, so callers have to check the result.
    EXPECT_EQ(data.account("nope"), nullptr);
}

}  // namespace
}  // namespace qv
