/*
 * Checks the rules of the activity form on plain values, without a widget or a database. Tables of
 * cases cover visible rows, computed amounts, required amounts and number checks; the other tests
 * take a state through a sequence of edits and look at what a save would write. Two small builders
 * supply accounts and stored activities, and a test then changes the fields it cares about. Tests
 * whose result depends on where a day begins fix the time zone first.
 */
#include "features/activities/presentation/activity_form_model.h"

#include "core/text/number_text.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using F = ActivityFormField;
using T = ActivityType;
using E = ActivityFieldError;

// The id doubles as the name, so a test needs to state just the id and the currency.
AccountRecord formAccount(const std::string& id, const std::string& currency) {
    AccountRecord a;
    a.id = id;
    a.name = id;
    a.currency = currency;
    return a;
}

// The account is fixed to "usd", so choosing the account of that id in a test takes the path that
// restores the activity's own currency and rate. Group, subtype, amounts and settlement date are
// left for the test to set.
ActivityRecord storedActivity(const std::string& id, const std::string& type, const DateTime& date) {
    ActivityRecord a;
    a.id = id;
    a.accountId = "usd";
    a.type = type;
    a.status = "posted";
    a.activityDate = date;
    a.currency = "USD";
    a.createdAt = date;
    a.updatedAt = date;
    return a;
}

// One row of the table: the complete list expected for a type, in screen order.
struct MatrixCase {
    T type;
    bool advanced;
    std::vector<F> fields;
};

// Whole lists are compared, so a missing row, an extra one and a changed order each fail.
TEST(ActivityFormModelTest, FieldMatrixPerType) {
    const std::vector<MatrixCase> cases = {
        {T::buy, false, {F::account, F::type, F::date, F::asset, F::newAsset, F::quantityPrice, F::feeAmount, F::notes, F::save}},
        {T::buy, true, {F::account, F::type, F::subtype, F::status, F::typeOverride, F::date, F::settlementDate, F::asset,
                        F::newAsset, F::quantityPrice, F::feeAmount, F::tax, F::charges, F::notes, F::save}},
        {T::sell, false, {F::account, F::type, F::date, F::asset, F::newAsset, F::quantityPrice, F::feeAmount, F::notes, F::save}},
        {T::dividend, false, {F::account, F::type, F::date, F::asset, F::newAsset, F::feeAmount, F::notes, F::save}},
        {T::interest, true, {F::account, F::type, F::subtype, F::status, F::typeOverride, F::date, F::settlementDate,
                             F::asset, F::newAsset, F::feeAmount, F::tax, F::charges, F::notes, F::save}},
        {T::deposit, false, {F::account, F::type, F::date, F::feeAmount, F::notes, F::save}},
        // No subtype exists for a deposit, so the advanced subtype row stays hidden.
        {T::deposit, true, {F::account, F::type, F::status, F::typeOverride, F::date, F::settlementDate, F::feeAmount,
                            F::tax, F::charges, F::notes, F::save}},
        {T::withdrawal, false, {F::account, F::type, F::date, F::feeAmount, F::notes, F::save}},
        {T::transferIn, false, {F::account, F::type, F::date, F::asset, F::newAsset, F::quantityPrice, F::feeAmount,
                                F::externalTransfer, F::pair, F::notes, F::save}},
        {T::transferOut, false, {F::account, F::type, F::date, F::asset, F::newAsset, F::quantityPrice, F::feeAmount,
                                 F::externalTransfer, F::pair, F::notes, F::save}},
        {T::fee, false, {F::account, F::type, F::date, F::feeAmount, F::notes, F::save}},
        {T::tax, false, {F::account, F::type, F::date, F::feeAmount, F::notes, F::save}},
        {T::split, false, {F::account, F::type, F::date, F::asset, F::newAsset, F::split, F::notes, F::save}},
        {T::split, true, {F::account, F::type, F::status, F::typeOverride, F::date, F::settlementDate, F::asset,
                          F::newAsset, F::split, F::notes, F::save}},
        {T::credit, true, {F::account, F::type, F::subtype, F::status, F::typeOverride, F::date, F::settlementDate,
                           F::feeAmount, F::tax, F::charges, F::notes, F::save}},
        {T::adjustment, false, {F::account, F::type, F::date, F::feeAmount, F::notes, F::save}},
    };
    for (const auto& c : cases) {
        // The state has no subtype, so canPair is true here just for the two transfers. The pair
        // row of a conversion is therefore checked separately below.
        ActivityFormState s;
        s.type = c.type;
        EXPECT_EQ(activityFormFields(c.type, s.canPair(), {.advanced = c.advanced}), c.fields)
            << storageValue(c.type) << " advanced=" << c.advanced;
    }
    // An adjustment converting currencies pairs like a transfer.
    ActivityFormState conversion;
    conversion.type = T::adjustment;
    conversion.subtype = ActivitySubtype::conversionOut;
    EXPECT_TRUE(conversion.canPair());
    EXPECT_TRUE(activityFormShows(T::adjustment, conversion.canPair(), {}, F::pair));
}

TEST(ActivityFormModelTest, TypeListKeepsTheCurrentType) {
    // The order is that of allActivityTypes after filtering, so rearranging that list changes this
    // expectation too.
    EXPECT_EQ(activityFormTypes(T::buy, false), (std::vector<T>{T::buy, T::sell, T::deposit, T::withdrawal, T::split}));
    EXPECT_EQ(activityFormTypes(T::dividend, false),
              (std::vector<T>{T::buy, T::sell, T::deposit, T::withdrawal, T::split, T::dividend}));
    // Counts the real types without unknown; adding a type to allActivityTypes changes this
    // number.
    EXPECT_EQ(activityFormTypes(T::buy, true).size(), 13u);
    // Unknown is filtered out of the offer and comes back at the end because it is the current
    // type.
    EXPECT_EQ(activityFormTypes(T::unknown, true).back(), T::unknown);
}

// An absent amount means that nothing may be computed, which is different from a result of 0.
struct RecalcCase {
    T type;
    std::string q, p, fee, tax;
    std::optional<std::string> amount;
};

TEST(ActivityFormModelTest, AmountRecalculationPerType) {
    const std::vector<RecalcCase> cases = {
        {T::buy, "10", "2.5", "1", "0.5", "26.5"},
        {T::sell, "10", "2.5", "1", "0.5", "23.5"},
        {T::buy, "1,000", "2", "", "", "2000"},
        {T::buy, "10", "2.5", "x", "", "25"},  // an unreadable fee counts as 0
        {T::buy, "10", "", "1", "", std::nullopt},
        {T::sell, "abc", "2", "", "", std::nullopt},
        {T::dividend, "10", "2", "", "", std::nullopt},
        {T::transferIn, "10", "2", "", "", std::nullopt},
        {T::deposit, "10", "2", "", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = recalculatedActivityAmount(c.type, c.q, c.p, c.fee, c.tax);
        if (c.amount) {
            // Asserts instead of expecting, because the next line dereferences the result.
            ASSERT_TRUE(got) << storageValue(c.type);
            // Compared as numbers, so the way a decimal is written plays no part.
            EXPECT_EQ(*got, Decimal(*c.amount)) << storageValue(c.type);
        } else {
            EXPECT_FALSE(got) << storageValue(c.type);
        }
    }
}

// Goes through the three stages of the amount: filled from quantity and price, held once typed,
// filled again after a change of type.
TEST(ActivityFormModelTest, TypedAmountWinsUntilTheTypeChanges) {
    ActivityFormState s = ActivityFormState::forNew({formAccount("a", "USD")}, DateTime::local(2024, 6, 1, 15));
    s.quantity = "10";
    s.unitPrice = "2.5";
    s.recalculateAmount();
    EXPECT_EQ(s.amount, "25");
    s.amount = "30";
    // Set by hand to stand for typing, since assigning the text alone does not mark it as edited.
    s.amountEdited = true;
    s.fee = "1";
    s.recalculateAmount();
    // The fee of 1 would make it 26, but the typed 30 holds.
    EXPECT_EQ(s.amount, "30");
    s.chooseType(T::sell);
    EXPECT_FALSE(s.amountEdited);
    // Computed anew as a sell: 10 × 2.5 − 1.
    EXPECT_EQ(s.amount, "24");
}

// The transfers appear with and without an asset because that alone decides for them. For an
// adjustment the subtype decides, and a conversion leg is among those that need no amount.
TEST(ActivityFormModelTest, AmountRequiredPerType) {
    struct Case {
        T type;
        bool asset;
        std::optional<ActivitySubtype> subtype;
        bool required;
    };
    const std::vector<Case> cases = {
        {T::dividend, true, {}, true},   {T::interest, false, {}, true},   {T::deposit, false, {}, true},
        {T::withdrawal, false, {}, true}, {T::fee, false, {}, true},       {T::tax, false, {}, true},
        {T::credit, false, {}, true},    {T::transferIn, false, {}, true}, {T::transferIn, true, {}, false},
        {T::transferOut, true, {}, false}, {T::buy, true, {}, false},      {T::sell, true, {}, false},
        {T::split, true, {}, false},     {T::unknown, false, {}, false},  {T::adjustment, false, {}, false},
        {T::adjustment, false, ActivitySubtype::returnOfCapital, true},
        {T::adjustment, false, ActivitySubtype::notionalDistribution, true},
        {T::adjustment, false, ActivitySubtype::conversionIn, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(activityAmountRequired(c.type, c.asset, c.subtype), c.required) << storageValue(c.type);
}

// Covers the single checks first and then their combination, where the visible rows decide which
// of them run.
TEST(ActivityFormModelTest, Validators) {
    struct Case {
        std::string text;
        bool positive, required;
        E error;
    };
    // Blank text is an error only where a value is required. "1,234.5" is read with its thousands
    // separator, while "12,5" is refused rather than taken for a decimal comma.
    const std::vector<Case> cases = {
        {"", true, false, E::none},           {"  ", true, true, E::required},   {"0", true, false, E::invalidNumber},
        {"-1", true, false, E::invalidNumber}, {"-1", false, false, E::none},    {"abc", false, false, E::invalidNumber},
        {"1,234.5", true, true, E::none},     {"12,5", false, false, E::invalidNumber},
    };
    for (const auto& c : cases)
        EXPECT_EQ(validateActivityDecimal(c.text, c.positive, c.required), c.error) << c.text;
    EXPECT_EQ(validateSplitFactor(""), E::required);
    // The bound itself is excluded: 1 fails just as 0.5 does, although both are positive numbers.
    EXPECT_EQ(validateSplitFactor("1"), E::invalidNumber);
    EXPECT_EQ(validateSplitFactor("0.5"), E::invalidNumber);
    EXPECT_EQ(validateSplitFactor("4"), E::none);
    EXPECT_EQ(validateActivityAsset(T::buy, std::nullopt), E::assetRequired);
    EXPECT_EQ(validateActivityAsset(T::split, std::nullopt), E::assetRequired);
    EXPECT_EQ(validateActivityAsset(T::dividend, std::nullopt), E::none);

    // The form runs only the checks of the shown fields.
    ActivityFormState s;
    s.type = T::buy;
    // A fee may be left empty, but a fee that is filled in must be above 0.
    s.fee = "0";
    auto errors = validateActivityForm(s, {});
    EXPECT_EQ(errors.asset, E::assetRequired);
    EXPECT_EQ(errors.quantity, E::required);
    EXPECT_EQ(errors.unitPrice, E::required);
    EXPECT_EQ(errors.fee, E::invalidNumber);
    EXPECT_EQ(errors.tax, E::none);
    s.tax = "-1";
    EXPECT_EQ(validateActivityForm(s, {}).tax, E::none);  // tax is hidden without the advanced fields
    EXPECT_EQ(validateActivityForm(s, {.advanced = true}).tax, E::invalidNumber);
    // No amount can be computed for a transfer, so the field stays empty and is now required, as
    // no asset is set. Quantity and price become optional.
    s.chooseType(T::transferIn);
    // The 0 from above would still fail the fee check and spoil the final result.
    s.fee.clear();
    errors = validateActivityForm(s, {});
    EXPECT_EQ(errors.amount, E::required);
    EXPECT_EQ(errors.quantity, E::none);
    s.assetId = "asset";
    // The asset lifts the need for an amount. The tax of -1 is still in the state but does not
    // count, because its row is hidden with these flags.
    EXPECT_TRUE(validateActivityForm(s, {}).ok());
}

// The same typed factor is stored as itself or as its reciprocal, depending on the mode. One third
// shows the precision kept: twelve decimal places.
TEST(ActivityFormModelTest, SplitRatioFromTheFactor) {
    ActivityFormState s;
    s.type = T::split;
    s.splitFactor = "4";
    EXPECT_EQ(s.splitRatioValue(), Decimal(4));
    s.splitMode = SplitMode::consolidation;
    EXPECT_EQ(s.splitRatioValue(), Decimal("0.25"));
    s.splitFactor = "3";
    EXPECT_EQ(s.splitRatioValue(), Decimal("0.333333333333"));
    // In consolidation mode too a factor of 1 gives no ratio, since the bound is checked before
    // the mode is used.
    s.splitFactor = "1";
    EXPECT_FALSE(s.splitRatioValue());
}

TEST(ActivityFormModelTest, DefaultsForNewAndEdited) {
    // Must stand before the first local date is built, as the zone decides which day a moment
    // belongs to.
    testing::ScopedTimeZone zone("Asia/Shanghai");
    const std::vector<AccountRecord> accounts = {formAccount("eur", "EUR"), formAccount("usd", "USD")};
    const auto fresh = ActivityFormState::forNew(accounts, DateTime::utc(2024, 6, 1, 20));
    EXPECT_EQ(fresh.type, T::buy);
    // The first account of the list is the default, so EUR is expected although a USD account
    // exists.
    EXPECT_EQ(fresh.accountId, "eur");
    EXPECT_EQ(fresh.currency, "EUR");
    EXPECT_EQ(fresh.status, "posted");
    EXPECT_EQ(ActivityFormState::day(fresh.date), "2024-06-02");  // 04:00 the next day in Shanghai

    auto stored = storedActivity("a1", "sell", DateTime::local(2024, 3, 9, 10));
    stored.amount = Decimal("99.50");
    stored.quantity = Decimal(3);
    stored.fxRate = Decimal("7.1");
    stored.subtype = "STO";  // an alias of a position opening
    stored.sourceGroupId = "g1";
    stored.metadataJson = R"({"charges":[{"category":"fee","label":"Commission","amount":"1.5"}]})";
    auto edited = ActivityFormState::forEdit(stored);
    EXPECT_EQ(edited.type, T::sell);
    // The stored 99.50 comes back without its trailing zero.
    EXPECT_EQ(edited.amount, "99.5");
    // Quantity is stored but no price; the mark keeps the stored amount in place whatever is
    // filled in later.
    EXPECT_TRUE(edited.amountEdited);
    EXPECT_EQ(edited.subtype, ActivitySubtype::positionOpen);
    EXPECT_EQ(edited.loadedGroupId, "g1");
    ASSERT_EQ(edited.charges.size(), 1u);
    EXPECT_EQ(edited.charges[0].amount, Decimal("1.5"));
    // Another account and back restores the activity's own currency and rate.
    edited.chooseAccount("eur", accounts);
    EXPECT_EQ(edited.currency, "EUR");
    // The stored rate of 7.1 belongs to the USD account and must not be applied to an amount in
    // EUR.
    EXPECT_FALSE(edited.fxRate);
    edited.chooseAccount("usd", accounts);
    EXPECT_EQ(edited.currency, "USD");
    EXPECT_EQ(edited.fxRate, Decimal("7.1"));
    // A sell turned into a deposit loses its asset and its position subtype.
    edited.assetId = "x";
    // The stored record had no asset, so one is set just before to make its removal visible.
    edited.chooseType(T::deposit);
    EXPECT_FALSE(edited.assetId);
    EXPECT_FALSE(edited.subtype);

    auto split = storedActivity("s1", "split", DateTime::local(2024, 3, 9));
    split.splitRatio = Decimal("0.25");
    const auto consolidation = ActivityFormState::forEdit(split);
    EXPECT_EQ(consolidation.splitMode, SplitMode::consolidation);
    // A ratio below 1 turns into the number a user would type: 0.25 is a consolidation by 4.
    EXPECT_EQ(consolidation.splitFactor, "4");
}

// Guards against dropping a value merely because no row displays it. Calling chooseType would
// check the subtype against the type; loading and saving do not.
TEST(ActivityFormModelTest, StoredSubtypeTheFormCannotShowPassesThrough) {
    auto leg = storedActivity("t1", "transfer_in", DateTime::local(2024, 3, 9));
    leg.subtype = "CONVERSION_IN";
    const auto s = ActivityFormState::forEdit(leg);
    EXPECT_EQ(s.subtype, ActivitySubtype::conversionIn);
    // The form offers no subtype for a transfer, and the save still writes the stored one.
    EXPECT_FALSE(activityFormShows(T::transferIn, s.canPair(), {.advanced = true}, F::subtype));
    const auto request = activitySaveRequestOf(s, formAccount("usd", "USD"));
    EXPECT_EQ(request.subtype, ActivitySubtype::conversionIn);
}

// The request has to tell "keep" from "remove", as an absent value alone does not say which is
// meant. Settlement date, override and rate each have their own flag for this.
TEST(ActivityFormModelTest, RemovedSettlementOverrideAndRateAreClearedExplicitly) {
    auto stored = storedActivity("a1", "buy", DateTime::local(2024, 3, 9));
    stored.settlementDate = DateTime::local(2024, 3, 11);
    stored.activityTypeOverride = "deposit";
    stored.fxRate = Decimal(7);
    auto s = ActivityFormState::forEdit(stored);
    auto kept = activitySaveRequestOf(s, formAccount("usd", "USD"));
    // Right after loading the three values are present, so none of them is to be cleared.
    EXPECT_FALSE(kept.clearSettlementDate || kept.clearActivityTypeOverride || kept.clearFxRate);
    s.settlementDate.reset();
    s.typeOverride.reset();
    // The account differs from the activity's own, which resets the rate without touching it
    // directly.
    s.chooseAccount("eur", {formAccount("usd", "USD"), formAccount("eur", "EUR")});
    const auto cleared = activitySaveRequestOf(s, formAccount("eur", "EUR"));
    EXPECT_TRUE(cleared.clearSettlementDate);
    EXPECT_TRUE(cleared.clearActivityTypeOverride);
    EXPECT_TRUE(cleared.clearFxRate);
    // A new activity has nothing stored to clear.
    const auto fresh = activitySaveRequestOf(ActivityFormState::forNew({formAccount("usd", "USD")}, DateTime::local(2024, 1, 1)),
                                             formAccount("usd", "USD"));
    EXPECT_FALSE(fresh.clearSettlementDate);
}

// Each block is cleared before the next is expected, which also shows their order: the asset is
// reported before the ratio.
TEST(ActivityFormModelTest, SaveChecksAfterTheFields) {
    ActivityFormState s;
    s.type = T::buy;
    EXPECT_EQ(checkActivitySave(s), ActivitySaveBlock::assetRequired);
    s.assetId = "a";
    s.chooseType(T::split);
    s.assetId = "a";
    // The factor is still empty, so no ratio can be formed.
    EXPECT_EQ(checkActivitySave(s), ActivitySaveBlock::ratioRequired);
    s.splitFactor = "2";
    EXPECT_EQ(checkActivitySave(s), ActivitySaveBlock::none);

    ActivityFormState fees;
    fees.type = T::deposit;
    fees.charges = {{"fee", "A", Decimal(2)}, {"fee", "B", Decimal(3)}};
    // Written with two decimals on purpose: 2 + 3 must equal it as a number, not as text.
    fees.fee = "5.00";
    EXPECT_EQ(checkActivitySave(fees), ActivitySaveBlock::none);
    fees.charges = {{"fee", "A", Decimal(1)}};
    fees.fee = "";
    // An emptied fee counts as 0 and no longer matches the remaining charge of 1.
    EXPECT_EQ(checkActivitySave(fees), ActivitySaveBlock::chargesMismatch);
    fees.charges = {{"tax", "T", Decimal(1)}};
    fees.tax = "1";
    // The only charge is a tax, so the fee total is 0 and fits the blank fee, while the tax total
    // fits the typed 1.
    EXPECT_EQ(checkActivitySave(fees), ActivitySaveBlock::none);
}

// Covers the difference between no rows, which is a valid empty list, and a bad row, which gives
// no list.
TEST(ActivityFormModelTest, ChargeRows) {
    EXPECT_EQ(chargeLinesOf({}), std::vector<ActivityChargeLine>{});
    // The spaces around the label are trimmed, and an amount of 0 is accepted.
    const auto lines = chargeLinesOf({{"fee", " Commission ", "1.50"}, {"tax", "Stamp", "0"}});
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<ActivityChargeLine>{{"fee", "Commission", Decimal("1.5")}, {"tax", "Stamp", Decimal(0)}}));
    EXPECT_EQ(chargeSummary(*lines), "Commission 1.5 · Stamp 0");
    // Each of these lists has a single defect: a thousands separator, a negative amount, a blank
    // label.
    EXPECT_FALSE(chargeLinesOf({{"fee", "A", "1,000"}}));
    EXPECT_FALSE(chargeLinesOf({{"fee", "A", "-1"}}));
    EXPECT_FALSE(chargeLinesOf({{"fee", "  ", "1"}}));
}

TEST(ActivityFormModelTest, CounterpartProposal) {
    const DateTime day = DateTime::local(2024, 6, 10);
    // An amount without a quantity is enough for a draft; notes of spaces alone become absent.
    auto draft = counterpartDraftOf("usd", T::transferOut, std::nullopt, day, "USD", "100", "", "  ");
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->type, T::transferIn);
    EXPECT_EQ(draft->amount, Decimal(100));
    EXPECT_FALSE(draft->notes);
    // The quantity of 5 carries the draft although the amount is 0, and that 0 is handed on. The
    // type is an adjustment, which proposes an incoming transfer, while the subtype is mirrored on
    // its own.
    draft = counterpartDraftOf("usd", T::adjustment, ActivitySubtype::conversionIn, day, "USD", "0", "5", "n");
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->type, T::transferIn);
    EXPECT_EQ(draft->subtype, ActivitySubtype::conversionOut);
    EXPECT_EQ(draft->amount, Decimal(0));
    EXPECT_EQ(counterpartTypeFor(T::transferIn), T::transferOut);
    EXPECT_FALSE(counterpartDraftOf("usd", T::transferIn, std::nullopt, day, "USD", "0", "", ""));
    // A negative amount does not count as given and neither does a quantity of 0, so nothing
    // remains to draft.
    EXPECT_FALSE(counterpartDraftOf("usd", T::transferIn, std::nullopt, day, "USD", "-3", "0", ""));
}

TEST(ActivityFormModelTest, PairCandidates) {
    // In UTC each day has 24 hours, so the distances are whole days and do not shift with daylight
    // saving time.
    testing::ScopedTimeZone zone("UTC");
    ActivityFormState s = ActivityFormState::forNew({formAccount("usd", "USD")}, DateTime::local(2024, 6, 10));
    s.chooseType(T::transferIn);
    // Puts the form in a group of its own, so that the list can hold both a member of it and a
    // member of a foreign group.
    s.loadedGroupId = "mine";
    s.groupId = "mine";
    std::vector<ActivityRecord> all = {
        storedActivity("seven", "transfer_out", DateTime::local(2024, 6, 3)),
        storedActivity("eight", "transfer_out", DateTime::local(2024, 6, 2)),
        storedActivity("pending", "transfer_out", DateTime::local(2024, 6, 9)),
        storedActivity("same-dir", "transfer_in", DateTime::local(2024, 6, 10)),
        storedActivity("b-after", "transfer_out", DateTime::local(2024, 6, 12)),
        storedActivity("a-before", "transfer_out", DateTime::local(2024, 6, 8)),
        storedActivity("grouped", "transfer_out", DateTime::local(2024, 6, 10)),
        storedActivity("own-group", "transfer_out", DateTime::local(2024, 6, 10)),
    };
    // These indexes refer to positions in the list above: 2 is "pending", 6 is "grouped" and 7 is
    // "own-group". Inserting a record before them shifts the meaning.
    all[2].status = "pending";
    all[6].sourceGroupId = "other";
    all[7].sourceGroupId = " mine ";
    std::vector<std::string> ids;
    for (const auto& c : activityPairCandidates(all, s)) ids.push_back(c.id);
    // Distances are 0 for "own-group", 2 for "a-before" and "b-after", where the id decides, and 7
    // for "seven", the last day allowed. "eight" is too far, and the others fail on status,
    // direction or group.
    EXPECT_EQ(ids, (std::vector<std::string>{"own-group", "a-before", "b-after", "seven"}));

    std::vector<ActivityRecord> many;
    // All 40 are valid at a distance of 0 or 1 day, so only the cap can reduce them to 30.
    for (int i = 0; i < 40; ++i)
        many.push_back(storedActivity("c" + intText(100 + i), "transfer_out",
                                      DateTime::local(2024, 6, 10).addCalendarDays(i % 2 ? 0 : 1)));
    EXPECT_EQ(activityPairCandidates(many, s).size(), 30u);

    ActivityFormState conversion = ActivityFormState::forNew({formAccount("usd", "USD")}, DateTime::local(2024, 6, 10));
    conversion.chooseType(T::adjustment);
    conversion.subtype = ActivitySubtype::conversionOut;
    // Stored as a deposit, so the match can come from the conversion subtype alone.
    auto leg = storedActivity("conv", "deposit", DateTime::local(2024, 6, 11));
    leg.subtype = "CONVERSION_IN";
    EXPECT_EQ(activityPairCandidates({leg}, conversion).size(), 1u);
}

}  // namespace
}  // namespace qv
