/*
 * Checks the text and figures an account's detail view shows: header chips, performance metrics,
 * the latest negative cash run and the subtitles of activity and snapshot rows. Each test builds
 * plain records in memory, passes them straight to the functions under test and compares the
 * finished strings, so no widgets, database or providers are set up. Texts come from the English
 * catalog, which makes the expected strings depend on its wording. The two small helpers supply
 * that catalog and a base account that the tests then alter.
 */
#include "features/accounts/presentation/account_detail_view_model.h"

#include "features/accounts/data/account_detail_providers.h"
#include "kernel/aggregate.h"
#include "kernel/cash_audit.h"
#include "kernel/performance_result.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "portfolio/data/valuation_providers.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// The catalog is looked up on the first call and kept in a static, so the returned reference stays
// valid from one test to the next.
const AppLocalizations& detailEnglish() {
    static const auto catalog = lookupAppLocalizations(l10n::Locale(u"en"));
    return *catalog;
}

// Optional fields such as the platform, number and notes stay unset here; a test that needs one
// fills it in on its own copy.
AccountRecord account(const char* type, const char* tracking = "transactions") {
    AccountRecord a;
    a.id = "acc";
    a.name = "Brokerage";
    a.type = type;
    a.currency = "HKD";
    a.costBasisMethod = "fifo";
    a.trackingMode = tracking;
    return a;
}

TEST(AccountDetailChips, FollowTheAdvancedFieldsTheTypeAndTheRow) {
    PlatformRecord broker;
    broker.id = "p1";
    broker.name = "Futu";
    const std::vector<PlatformRecord> platforms{broker};
    const struct {
        const char* what;
        AccountRecord account;
        bool advanced;
        QStringList chips;
    } cases[] = {
        {"plain securities", account("securities"), false, {}},
        {"advanced securities", account("securities"), true, {"Securities", "HKD", "FIFO", "Transactions"}},
        {"tracked by snapshots", account("crypto", "holdings"), true, {"Crypto", "HKD", "FIFO", "Holdings snapshots"}},
        {"cash: no basis or tracking", account("cash", "holdings"), true, {"Cash", "HKD"}},
        {"credit card", account("credit_card"), true, {"Credit card", "HKD"}},
    };
    // The chips are compared as an ordered list, so a change of order fails as well as a change of
    // wording. The case's name is printed on failure because the loop shares one line.
    for (const auto& c : cases) EXPECT_EQ(accountHeaderChips(detailEnglish(), c.account, c.advanced, platforms), c.chips) << c.what;

    // Platform, number and archived state show even with the advanced fields off, while type,
    // currency, cost basis and tracking do not.
    AccountRecord full = account("securities");
    full.platformId = std::string("p1");
    full.accountNumber = std::string("U123");
    full.isArchived = true;
    EXPECT_EQ(accountHeaderChips(detailEnglish(), full, false, platforms), (QStringList{"Futu", "U123", "Archived"}));
    // A platform not (yet) listed and a number of blanks show nothing.
    full.accountNumber = std::string("   ");
    EXPECT_EQ(accountHeaderChips(detailEnglish(), full, false, {}), (QStringList{"Archived"}));
}

// The sign follows the rounded text, not the raw value: -0.00004 is -0.004% and reads "0.00%",
// while -0.00006 is -0.006% and rounds to "-0.01%". A missing value gives a dash, which keeps it
// apart from a real zero.
TEST(AccountDetailFigures, PercentagesCarryTheirSignAndTwoDecimals) {
    const std::pair<std::optional<double>, QString> cases[] = {
        {0.1234, "+12.34%"}, {-0.05, "-5.00%"}, {0.0, "0.00%"}, {std::nullopt, "—"}, {1.5, "+150.00%"},
        // Rounded to zero at two decimals: no sign either way.
        {-0.00004, "0.00%"}, {0.00004, "0.00%"}, {-0.00006, "-0.01%"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(signedPercentText(value), text);
}

TEST(AccountDetailFigures, TrackingDecidesBetweenBookReturnAndTimeWeightedFigures) {
    AccountPortfolioResult result;
    result.accountId = "acc";
    result.currency = "USD";
    // The market value shown includes cash: 1000 + 250.5 gives the $1,250.50 expected below.
    result.marketValue = Decimal("1000");
    result.cash = Decimal("250.5");
    result.unrealized = Decimal("-40");
    PerformanceResult performance;
    performance.returns.twr = 0.1234;
    performance.returns.irr = -0.05;
    performance.returns.bookBasisReturn = 0.2;
    performance.attribution.income = Decimal("12");
    const l10n::Locale locale(u"en");

    // Joins label and value so that a whole metric list compares in one go; the tone and gain
    // flags are left out and checked separately.
    auto labels = [](const std::vector<AccountMetric>& metrics) {
        QStringList out;
        for (const auto& m : metrics) out << m.label + "=" + m.value;
        return out;
    };
    EXPECT_EQ(labels(accountPerformanceMetrics(detailEnglish(), locale, result, performance, ValuationRange::oneYear)),
              (QStringList{"Market value=$1,250.50", "Unrealized P&L=-$40.00", "TWR (1Y)=+12.34%", "XIRR (1Y)=-5.00%",
                           "Income=$12.00", "Cash=$250.50"}));
    // For an account based on holdings, one book return of 0.2 takes the place of both TWR and
    // XIRR, so the list shrinks from six figures to five. Clearing the income as well shows that a
    // missing amount reads as $0.00.
    performance.holdingsBased = true;
    performance.attribution.income.reset();
    const auto snapshotBased = accountPerformanceMetrics(detailEnglish(), locale, result, performance, ValuationRange::all);
    EXPECT_EQ(labels(snapshotBased), (QStringList{"Market value=$1,250.50", "Unrealized P&L=-$40.00",
                                                  "Book return=+20.00%", "Income=$0.00", "Cash=$250.50"}));
    // Gains are coloured by their sign; the other figures are not gains.
    EXPECT_TRUE(snapshotBased[1].gain);
    EXPECT_EQ(snapshotBased[1].tone, std::optional<Decimal>(Decimal("-40")));
    EXPECT_FALSE(snapshotBased[0].gain);

    // A return that reads "0.00%" carries no loss tone.
    performance.holdingsBased = false;
    // -0.00001 is -0.001%, which rounds to "0.00%". The tone has to be exactly zero then, or a
    // figure that reads as zero would still be coloured as a loss.
    performance.returns.twr = -0.00001;
    const auto tiny = accountPerformanceMetrics(detailEnglish(), locale, result, performance, ValuationRange::oneYear);
    EXPECT_EQ(tiny[2].value, "0.00%");
    EXPECT_EQ(tiny[2].tone, std::optional<Decimal>(Decimal()));
}

TEST(AccountDetailFigures, LatestNegativeRunOfTheAccountIsTheFirstListed) {
    NegativeCashInterval other, recent, older;
    other.accountId = "x";
    other.start = LocalDate::fromYmd(2024, 9, 1);
    recent.accountId = "acc";
    recent.start = LocalDate::fromYmd(2024, 6, 1);
    older.accountId = "acc";
    older.start = LocalDate::fromYmd(2024, 2, 1);
    // Runs are listed newest first. The September run belongs to another account and is skipped,
    // so June is the answer for "acc", ahead of February. No match and an empty list both give a
    // null pointer.
    const std::vector<NegativeCashInterval> audit{other, recent, older};
    ASSERT_NE(latestNegativeCash(audit, "acc"), nullptr);
    EXPECT_EQ(latestNegativeCash(audit, "acc")->start.dayKey(), "2024-06-01");
    EXPECT_EQ(latestNegativeCash(audit, "none"), nullptr);
    EXPECT_EQ(latestNegativeCash({}, "acc"), nullptr);
}

TEST(AccountDetailFigures, RowTexts) {
    ActivityRecord a;
    // Half an hour before midnight UTC: converted to a zone such as UTC+8 this would already be 6
    // March, so the expected text catches a conversion.
    a.activityDate = DateTime::utc(2024, 3, 5, 23, 30);
    EXPECT_EQ(accountActivitySubtitle(a), "2024-03-05");  // the date's own fields, no zone change
    a.notes = std::string("Payday");
    EXPECT_EQ(accountActivitySubtitle(a), "2024-03-05 · Payday");

    AccountSnapshotView view;
    view.snapshot.source = "manual";
    // The counts stand before fixed labels that do not change with the number, so 0, 1 and 2 use
    // the same word.
    EXPECT_EQ(accountSnapshotSubtitle(detailEnglish(), view), "manual · 0 Position · 0 Cash");
    view.positions.resize(2);
    view.balances.resize(1);
    EXPECT_EQ(accountSnapshotSubtitle(detailEnglish(), view), "manual · 2 Position · 1 Cash");
}

}  // namespace
}  // namespace qv
