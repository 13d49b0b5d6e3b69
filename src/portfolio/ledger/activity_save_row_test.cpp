/*
 * Checks the row builder and the exchange rates as plain functions, with no database. The tests
 * combine a sparse request with either no stored row or a well-filled one, so a value missing from
 * the request shows whether it was kept, cleared or defaulted. For a column of the result, "not
 * present" means the save leaves it alone, while null means that null is written. Tables of cases
 * cover the review flag and the rates.
 */
#include "portfolio/ledger/activity_save_row.h"

#include "core/domain/activity_type.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::Value;
using OptText = std::optional<std::string>;

// Later than both timestamps of the stored row, so a createdAt that was kept can be told from one
// set anew.
const DateTime kSaveNow = DateTime::utc(2024, 5, 1, 12);

// Gives little beyond the account, date, amount, currency and type, so other values in a result
// come from the stored row or a default.
ActivitySaveRequest request() {
    ActivitySaveRequest r;
    r.accountId = "acc";
    r.activityDate = DateTime::utc(2024, 4, 30);
    r.amount = Decimal(100);
    r.currency = "usd";
    r.type = ActivityType::transferIn;
    return r;
}

// Fills the fields a save may keep, and also asset, subtype, quantity, fee and notes, which a save
// must clear when they are not given. The three flags are true so that falling back to the stored
// row differs from the default of false.
ActivityRecord storedRow() {
    ActivityRecord s;
    s.id = "a1";
    s.accountId = "acc";
    s.assetId = "AAPL";
    s.type = "transfer_in";
    s.subtype = "DRIP";
    s.status = "posted";
    s.activityDate = DateTime::utc(2024, 4, 1);
    s.settlementDate = DateTime::utc(2024, 4, 3);
    s.quantity = Decimal(1);
    s.fee = Decimal(2);
    s.currency = "USD";
    s.notes = "old";
    s.sourceGroupId = "link:a1:a2";
    s.sourceSystem = "csv";
    s.sourceRecordId = "r1";
    s.idempotencyKey = "k1";
    s.metadataJson = R"({"mail":"m","charges":[{"category":"fee","label":"F","amount":"2"}]})";
    s.isExternal = true;
    s.fxRate = Decimal("7.1");
    s.activityTypeOverride = "deposit";
    s.needsReview = true;
    s.isUserModified = true;
    s.createdAt = DateTime::utc(2024, 4, 1, 8);
    s.updatedAt = s.createdAt;
    return s;
}

// With no stored row both timestamps are the save time. An external flag that was not given is
// written as null and not as false.
TEST(ActivitySaveRowTest, FirstSaveFillsDefaults) {
    const auto c = activitySaveRow(request(), std::nullopt, "new", kSaveNow);
    EXPECT_EQ(c.id, Value<std::string>("new"));
    EXPECT_EQ(c.type, Value<std::string>("transfer_in"));
    EXPECT_FALSE(c.status.present());  // the column default "posted" applies
    EXPECT_EQ(c.currency, Value<std::string>("USD"));
    EXPECT_EQ(c.needsReview, Value<bool>(false));
    EXPECT_EQ(c.isUserModified, Value<bool>(false));
    EXPECT_TRUE(c.isExternal.isNull());
    EXPECT_TRUE(c.metadataJson.isNull());
    EXPECT_TRUE(c.subtype.isNull());
    EXPECT_TRUE(c.assetId.isNull());
    EXPECT_EQ(c.createdAt, Value<DateTime>(kSaveNow));
    EXPECT_EQ(c.updatedAt, Value<DateTime>(kSaveNow));
    EXPECT_TRUE(c.deletedAt.isNull());
}

TEST(ActivitySaveRowTest, ResaveKeepsWhatIsNotGivenAndReplacesTheRest) {
    auto r = request();
    // Three kinds of text meet here: a blank group id keeps the stored one, " mail " is trimmed
    // and replaces "csv", and blank notes become null.
    r.sourceGroupId = "   ";
    r.sourceSystem = " mail ";
    r.notes = "  ";
    // Held in a variable because the checks below compare the result with its metadata and
    // createdAt.
    const auto stored = storedRow();
    const auto c = activitySaveRow(r, stored, "a1", kSaveNow);
    // Kept when not given (a blank text counts as not given).
    EXPECT_EQ(c.sourceGroupId, Value<std::string>("link:a1:a2"));
    EXPECT_EQ(c.sourceSystem, Value<std::string>("mail"));
    EXPECT_EQ(c.sourceRecordId, Value<std::string>("r1"));
    EXPECT_EQ(c.idempotencyKey, Value<std::string>("k1"));
    EXPECT_EQ(c.activityTypeOverride, Value<std::string>("deposit"));
    EXPECT_EQ(c.isExternal, Value<bool>(true));
    EXPECT_EQ(c.fxRate, Value<Decimal>(Decimal("7.1")));
    EXPECT_EQ(c.settlementDate, Value<DateTime>(DateTime::utc(2024, 4, 3)));
    EXPECT_EQ(c.needsReview, Value<bool>(true));
    EXPECT_EQ(c.isUserModified, Value<bool>(true));
    // With no charges given, the stored metadata comes back as the very same text.
    EXPECT_EQ(c.metadataJson, Value<std::string>(*stored.metadataJson));
    EXPECT_EQ(c.createdAt, Value<DateTime>(stored.createdAt));
    EXPECT_FALSE(c.status.present());
    // Always replaced.
    EXPECT_TRUE(c.assetId.isNull());
    EXPECT_TRUE(c.subtype.isNull());
    EXPECT_TRUE(c.quantity.isNull());
    EXPECT_TRUE(c.fee.isNull());
    EXPECT_TRUE(c.notes.isNull());
}

// Without the flags these three would fall back to April 3, "deposit" and 7.1 from the stored row.
TEST(ActivitySaveRowTest, ExplicitClearsRemoveKeptValues) {
    auto r = request();
    r.clearSettlementDate = true;
    r.clearActivityTypeOverride = true;
    r.clearFxRate = true;
    const auto c = activitySaveRow(r, storedRow(), "a1", kSaveNow);
    EXPECT_TRUE(c.settlementDate.isNull());
    EXPECT_TRUE(c.activityTypeOverride.isNull());
    EXPECT_TRUE(c.fxRate.isNull());
    // A given value still wins over the clear.
    r.settlementDate = DateTime::utc(2024, 5, 2);
    r.activityTypeOverride = "buy";
    r.fxRate = Decimal(2);
    // The clear flags are still set on r, so this covers a value and its flag given together.
    const auto given = activitySaveRow(r, storedRow(), "a1", kSaveNow);
    EXPECT_EQ(given.settlementDate, Value<DateTime>(DateTime::utc(2024, 5, 2)));
    EXPECT_EQ(given.activityTypeOverride, Value<std::string>("buy"));
    EXPECT_EQ(given.fxRate, Value<Decimal>(Decimal(2)));
}

// The flag survives only when a stored row has it and the effective status, the given one or else
// the stored one, is "posted".
TEST(ActivitySaveRowTest, StatusDecidesNeedsReview) {
    struct Case {
        OptText status;
        OptText storedStatus;  // absent: no stored row
        bool storedNeedsReview;
        bool expected;
    };
    // In the second case the given "posted" overrides the stored "draft", so the flag is kept. In
    // the fourth nothing is given, the stored "pending" counts, and the flag drops. The last two
    // have no stored row and give false whatever the status.
    const Case cases[] = {
        {std::nullopt, "posted", true, true},       {"posted", "draft", true, true},
        {"draft", "posted", true, false},           {std::nullopt, "pending", true, false},
        {std::nullopt, std::nullopt, false, false}, {"posted", std::nullopt, false, false},
    };
    for (const Case& k : cases) {
        auto r = request();
        r.status = k.status;
        std::optional<ActivityRecord> stored;
        // Without a stored status the optional stays empty, and storedNeedsReview is not used.
        if (k.storedStatus) {
            stored = storedRow();
            stored->status = *k.storedStatus;
            stored->needsReview = k.storedNeedsReview;
        }
        // The message names the given and stored status, with "-" for an absent one, to show which
        // case failed.
        EXPECT_EQ(activitySaveRow(r, stored, "a1", kSaveNow).needsReview, Value<bool>(k.expected))
            << k.status.value_or("-") << " over " << k.storedStatus.value_or("-");
    }
}

TEST(ActivitySaveRowTest, GivenValuesWinAndChargesMergeIntoMetadata) {
    auto r = request();
    r.isExternal = false;
    r.fxRate = Decimal(2);
    // A given false must beat the stored true; a test of the value instead of its presence would
    // keep true.
    r.isUserModified = false;
    r.sourceGroupId = " fx:1 ";
    r.notes = " note ";
    r.subtype = ActivitySubtype::drip;
    // An empty list is not the same as an absent one: it removes the "charges" entry and leaves
    // "mail" in place.
    r.charges = std::vector<ActivityChargeLine>{};
    const auto c = activitySaveRow(r, storedRow(), "a1", kSaveNow);
    EXPECT_EQ(c.isExternal, Value<bool>(false));
    EXPECT_EQ(c.fxRate, Value<Decimal>(Decimal(2)));
    EXPECT_EQ(c.isUserModified, Value<bool>(false));
    EXPECT_EQ(c.sourceGroupId, Value<std::string>("fx:1"));
    EXPECT_EQ(c.notes, Value<std::string>("note"));
    EXPECT_EQ(c.subtype, Value<std::string>("DRIP"));
    EXPECT_EQ(c.metadataJson, Value<std::string>(R"({"mail":"m"})"));
}

TEST(ActivitySaveRowTest, SameAccountFxRates) {
    // Amounts and rates are written as text so that Decimal takes them digit by digit, with no
    // rounding through a floating-point number.
    struct Case {
        const char* account;
        const char* from;
        const char* to;
        const char* fromAmount;
        const char* toAmount;
        const char* outRate;
        const char* inRate;
    };
    // The first case pays 100 CNY for 14 USD: the quotient is 0.14 and the in leg gets its
    // inverse. The second turns this round, so 100 / 14 goes straight to the out leg. An empty
    // account currency or a paid amount of 0 leaves both rates at 1.
    const Case cases[] = {
        {"CNY", "cny", "USD", "100", "14", "1", "7.142857142857142857"},
        {"CNY", "USD", "CNY", "14", "100", "7.142857142857142857", "1"},
        {" cny ", "USD", "HKD", "10", "78", "7.8", "0.128205128205128205"},
        {"", "USD", "HKD", "10", "78", "1", "1"},
        {"CNY", "USD", "HKD", "0", "78", "1", "1"},
    };
    for (const Case& k : cases) {
        // The pair holds the out leg first; swapping the names would exchange the expected rates.
        const auto [out, in] = sameAccountFxRates(k.account, k.from, k.to, Decimal(k.fromAmount), Decimal(k.toAmount));
        EXPECT_EQ(out, Decimal(k.outRate)) << k.account << k.from << k.to;
        EXPECT_EQ(in, Decimal(k.inRate)) << k.account << k.from << k.to;
    }
}

}  // namespace
}  // namespace qv
