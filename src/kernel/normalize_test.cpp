/*
 * Drives raw accounts, activities, assets, quotes and rates through normalizeKernelFacts and
 * checks both the facts that come out and the diagnostics that explain what was dropped or
 * replaced. Cases based on the shared fixture start from its minimal input and change just the
 * fields under test, then compare diagnostics in order, so an extra, missing or reordered one
 * fails. Larger cases generate rows by modular arithmetic, which lets the expected result be
 * worked out from an id or an index instead of being stored. The asynchronous form, the sliced
 * quote reading and the resequencing are held against results of the plain synchronous run.
 * Fixture dates are built as local times, so they must be made while the zone is pinned.
 */
#include "kernel/normalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/text/number_text.h"
#include "support/kernel_activity.h"
#include "support/scoped_time_zone.h"
#include "support/test_values.h"

namespace qv {
namespace {

using test_values::d;

// Every case runs with the process pinned to UTC and to a zone with daylight saving.
class Normalize : public ::testing::TestWithParam<const char*> {
protected:
    // A member, so the zone is already set when the test body builds its local dates and stays set
    // until the fixture is destroyed. A date made by DateTime::local before this point would
    // belong to another zone.
    testing::ScopedTimeZone pin{GetParam()};

    static KernelAccount account(const char* id, const char* currency = "USD") {
        KernelAccount a;
        a.id = id;
        a.name = id;
        a.currency = currency;
        return a;
    }
    static KernelAsset asset(const char* id, const char* currency = "USD") {
        KernelAsset a;
        a.id = id;
        a.symbol = id;
        a.quoteCurrency = currency;
        return a;
    }
    // Places the activity in March 2024, with the day as the only part of the date that varies.
    // Cases that need other times overwrite date, timestamp or createdAt afterwards; status and
    // currency come from the shared helper and are replaced where they matter.
    static KernelActivity activity(const char* id, const char* type, int day, const char* account = "acc") {
        return testing::postedActivity(id, account, type, 2024, 3, day);
    }
    // Leaves the quote's currency empty, so an observation takes the quote currency of its asset
    // unless a case sets one. Without createdAt the quote has no creation time, which matters when
    // two quotes compete for one day.
    static KernelQuote quote(const char* assetId, int day, const char* close, const char* source,
                             std::optional<DateTime> createdAt = std::nullopt) {
        return KernelQuote{assetId, DateTime::local(2024, 3, day), Decimal(close), "", source, createdAt};
    }
    // The default source has provider priority, the lowest of the three, so a rate that names
    // "manual" beats a default one for the same pair and day.
    static KernelFxRate rate(const char* from, const char* to, int day, const char* value,
                             const char* source = "provider") {
        return KernelFxRate{from, to, DateTime::local(2024, 3, day), Decimal(value), source};
    }
    // Returned by value, so each case can change its own copy. It knows one account, "acc" in USD,
    // and one asset, AAPL; a row naming anything else is treated as unknown until the case adds
    // it.
    KernelFactsInput input() const {
        KernelFactsInput in;
        in.policy = KernelPolicy{"USD", LocalDate::fromYmd(2024, 12, 31), "UTC"};
        in.accounts = {account("acc")};
        in.assets = {asset("AAPL")};
        return in;
    }
    // Keeps the order and the repeats of the diagnostics, so comparing with a full list also
    // checks their number and sequence, not just which codes occur.
    static std::vector<DiagnosticCode> codes(const CanonicalFacts& facts) {
        std::vector<DiagnosticCode> out;
        for (const auto& d : facts.diagnostics) out.push_back(d.code);
        return out;
    }
};

// Five records leave one activity and two diagnostics. The id is taken before the status is looked
// at: the draft a1 is dropped without a word, yet it makes the posted a1 a duplicate. The account
// is likewise checked before the status, so the draft a2 is still reported, while the pending a4
// with a known account vanishes silently.
TEST_P(Normalize, FirstOccurrenceOfAnIdWinsAndUnknownAccountsAreReported) {
    KernelFactsInput in = input();
    KernelActivity draft = activity("a1", "DEPOSIT", 1);
    draft.status = "DRAFT";
    in.activities.push_back(draft);
    in.activities.push_back(activity("a1", "DEPOSIT", 2));  // posted, but the id is taken
    KernelActivity stranger = activity("a2", "DEPOSIT", 3, "nobody");
    stranger.status = "draft";  // reported even when not posted
    in.activities.push_back(stranger);
    KernelActivity padded = activity("a3", "deposit", 4);
    // Status and type are both read without regard to case, and the status also without its
    // surrounding spaces, so " posted " with "deposit" gives an ordinary deposit.
    padded.status = " posted ";
    in.activities.push_back(padded);
    KernelActivity pending = activity("a4", "DEPOSIT", 5);
    pending.status = "PENDING";
    in.activities.push_back(pending);

    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.activities.size(), 1u);
    EXPECT_EQ(facts.activities[0].id, "a3");
    EXPECT_EQ(facts.activities[0].type, ActivityType::deposit);
    ASSERT_EQ(facts.diagnostics.size(), 2u);
    const KernelDiagnostic& dup = facts.diagnostics[0];
    EXPECT_EQ(dup.code, DiagnosticCode::duplicateIdempotencyKey);
    EXPECT_EQ(dup.severity, DiagnosticSeverity::error);
    EXPECT_EQ(dup.message, "活动 ID a1 重复，已忽略后出现的记录");
    EXPECT_EQ(dup.accountId, "acc");
    const KernelDiagnostic& unknown = facts.diagnostics[1];
    EXPECT_EQ(unknown.code, DiagnosticCode::unknownAccount);
    EXPECT_EQ(unknown.message, "活动 a2 引用了未知账户 nobody");
    EXPECT_EQ(unknown.date, LocalDate::fromYmd(2024, 3, 3));
}

// Seven activities go in and six come out, since only "big" is refused. The others show repairs:
// signs dropped from fees and amounts, a zero rate and a blank asset turned into no value, texts
// trimmed. A repair leaves a diagnostic only where information was replaced or could not be
// understood, as with a missing currency or an unknown type.
TEST_P(Normalize, NumbersTypesSubtypesAndCurrencies) {
    KernelFactsInput in = input();
    KernelActivity fee = activity("fee", "FEE", 1);
    fee.fee = d("-2");
    fee.fxRate = d("0");
    fee.currency = " usd ";
    fee.assetId = "  ";
    fee.sourceGroupId = " g1 ";
    in.activities.push_back(fee);
    KernelActivity big = activity("big", "FEE", 1);
    // This is 10^21, ten times the largest magnitude accepted. One value beyond the bound refuses
    // the whole activity rather than just the field.
    big.fee = d("1000000000000000000000");
    in.activities.push_back(big);
    KernelActivity override = activity("ovr", "SELL", 2);
    // An override of blanks counts as none, so the type falls back to SELL. The subtype "drip" is
    // known but does not fit a sale, so it is dropped with a warning.
    override.activityTypeOverride = "  ";
    override.amount = d("-10");
    override.subtype = "drip";
    in.activities.push_back(override);
    // One record that raises three diagnostics in a fixed order: the type, then the subtype, then
    // the currency. With an unknown type the subtype message is only informational, where the same
    // code on the sale above is a warning.
    KernelActivity swap = activity("swap", "swap", 3);
    swap.currency = "";
    swap.subtype = "foo";
    in.activities.push_back(swap);
    KernelActivity out = activity("out", "transfer_out", 4);
    out.assetId = " AAPL ";
    out.isExternal = true;
    in.activities.push_back(out);
    // Differs from "out" by having no asset, which is what decides isSecurityTransfer. Both fall
    // on 4 March, and "cashout" comes first in the result because the ids are compared last and
    // "c" sorts before "o".
    KernelActivity cashOut = activity("cashout", "TRANSFER_OUT", 4);
    cashOut.updatedAt = DateTime::local(2024, 4, 1);
    in.activities.push_back(cashOut);
    KernelActivity dividend = activity("div", "DIVIDEND", 5);
    dividend.subtype = "drip";
    // A non-blank override is trimmed and replaces the type altogether: the record says BUY but
    // becomes a dividend, and only then does the subtype "drip" fit it.
    dividend.activityTypeOverride = " dividend ";
    dividend.type = "BUY";
    in.activities.push_back(dividend);

    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.activities.size(), 6u);
    const CanonicalActivity& f = facts.activities[0];
    EXPECT_EQ(f.id, "fee");
    EXPECT_EQ(f.fee, d("2"));
    EXPECT_EQ(f.quantity, Decimal(0));
    EXPECT_EQ(f.amount, std::nullopt);
    EXPECT_EQ(f.fxRate, std::nullopt);
    // Currencies are trimmed but keep their case, so " usd " becomes "usd" and not "USD".
    EXPECT_EQ(f.currency, "usd");
    EXPECT_EQ(f.assetId, std::nullopt);
    EXPECT_EQ(f.sourceGroupId, "g1");
    EXPECT_EQ(f.updatedAt, f.createdAt);
    const CanonicalActivity& o = facts.activities[1];
    EXPECT_EQ(o.type, ActivityType::sell);
    EXPECT_EQ(o.amount, d("10"));
    EXPECT_EQ(o.subtype, std::nullopt);
    const CanonicalActivity& s = facts.activities[2];
    EXPECT_EQ(s.type, ActivityType::unknown);
    EXPECT_EQ(s.currency, "USD");
    EXPECT_EQ(facts.activities[3].id, "cashout");
    EXPECT_FALSE(facts.activities[3].isSecurityTransfer);
    EXPECT_EQ(facts.activities[3].updatedAt, DateTime::local(2024, 4, 1));
    EXPECT_EQ(facts.activities[4].id, "out");
    EXPECT_TRUE(facts.activities[4].isSecurityTransfer);
    EXPECT_EQ(facts.activities[4].assetId, "AAPL");
    EXPECT_EQ(facts.activities[4].externalTransfer, true);
    EXPECT_EQ(facts.activities[5].type, ActivityType::dividend);
    EXPECT_EQ(facts.activities[5].subtype, ActivitySubtype::drip);

    // The order follows the input: "big" first, then "ovr", then the three of "swap". The changes
    // made to "fee" leave no entry here.
    EXPECT_EQ(codes(facts),
              (std::vector<DiagnosticCode>{DiagnosticCode::valueOutOfRange, DiagnosticCode::unknownSubtype,
                                           DiagnosticCode::unknownActivityType, DiagnosticCode::unknownSubtype,
                                           DiagnosticCode::invalidCurrency}));
    EXPECT_EQ(facts.diagnostics[0].message, "活动 big 的数值超出内核范围，已忽略");
    EXPECT_EQ(facts.diagnostics[1].severity, DiagnosticSeverity::warning);
    EXPECT_EQ(facts.diagnostics[2].message, "活动 swap 的类型 \"swap\" 未知，按 UNKNOWN 处理");
    EXPECT_EQ(facts.diagnostics[3].severity, DiagnosticSeverity::info);
    EXPECT_EQ(facts.diagnostics[4].message, "活动 swap 缺少币种，使用账户币种 USD");
    EXPECT_EQ(facts.diagnostics[4].date, std::nullopt);
}

// Each key decides one place. "z" leads by date although its id is last; "a" comes last by its
// 10:00 timestamp although its id is first; "y" goes before "b" by its earlier creation; "b" and
// "c" differ only by id. The result is z, y, b, c, a, numbered 0 to 4.
TEST_P(Normalize, OrdersByDateTimestampCreationThenId) {
    KernelFactsInput in = input();
    KernelActivity late = activity("b", "DEPOSIT", 2);
    KernelActivity early = activity("z", "DEPOSIT", 1);
    KernelActivity sameDayLaterTime = activity("a", "DEPOSIT", 2);
    sameDayLaterTime.timestamp = DateTime::local(2024, 3, 2, 10);
    KernelActivity sameEverythingButId = activity("c", "DEPOSIT", 2);
    KernelActivity createdEarlier = activity("y", "DEPOSIT", 2);
    createdEarlier.createdAt = DateTime::local(2024, 3, 1);
    in.activities = {late, early, sameDayLaterTime, sameEverythingButId, createdEarlier};
    const CanonicalFacts facts = normalizeKernelFacts(in);
    std::vector<std::string> ids;
    std::vector<int> sequences;
    for (const auto& a : facts.activities) {
        ids.push_back(a.id);
        sequences.push_back(a.sequence);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"z", "y", "b", "c", "a"}));
    EXPECT_EQ(sequences, (std::vector<int>{0, 1, 2, 3, 4}));

    // Works on a copy because the facts' own list is not to be changed.
    std::vector<CanonicalActivity> moved = facts.activities.toVector();
    // Only the date moves, and as the first key it is enough to send "z" from first to last. The
    // old sequence numbers must play no part: "z" still carries 0 when it goes in and comes out
    // with 4, while "y" goes from 1 to 0.
    moved[0].date = LocalDate::fromYmd(2024, 3, 9);
    const std::vector<CanonicalActivity> again = resequenceCanonicalActivities(moved);
    EXPECT_EQ(again.back().id, "z");
    EXPECT_EQ(again.back().sequence, 4);
    EXPECT_EQ(again.front().id, "y");
    EXPECT_EQ(again.front().sequence, 0);
    EXPECT_EQ(moved[0].id, "z");  // the given list is untouched
    EXPECT_EQ(moved[0].sequence, 0);
}

// A long ledger in scrambled order over years of local midnights (across every clock change): the
// sort puts each record in place whatever the cycles of its permutation, and each record keeps its
// own calendar day however many distinct instants the run has seen.
TEST_P(Normalize, LongScrambledLedgersSortInPlaceAndKeepTheirOwnDays) {
    KernelFactsInput in = input();
    constexpr int kDays = 1500;
    const LocalDate first = LocalDate::fromYmd(2020, 1, 1);
    for (int k = 0; k < kDays; ++k) {
        // 7 is coprime with the count: every day comes once, in an order of many cycles.
        const int day = (k * 7 + 3) % kDays;
        // The day is derived from k: k = 0 gives day 3, k = 1 gives day 10, and k = 214 gives 1501
        // % 1500 = 1. The id written below carries this number, so a record's right place and
        // right date can both be read from its id.
        const LocalDate date = first.addDays(day);
        KernelActivity a = activity("x", "DEPOSIT", 1);
        a.id = "a" + intText(day);
        a.date = DateTime::local(date.year(), date.month(), date.day());
        // Date, timestamp and creation time are one local midnight, so records of different days
        // are ordered by date alone and the twins of day 0 by id alone.
        a.timestamp = a.date;
        a.createdAt = a.date;
        in.activities.push_back(a);
    }
    // Two records of one day, given in reverse id order.
    KernelActivity twin = activity("x", "DEPOSIT", 1);
    twin.id = "a0-twin";
    twin.date = DateTime::local(2020, 1, 1);
    twin.timestamp = twin.date;
    twin.createdAt = twin.date;
    in.activities.push_back(twin);
    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.activities.size(), static_cast<std::size_t>(kDays + 1));
    EXPECT_EQ(facts.activities[0].id, "a0");
    EXPECT_EQ(facts.activities[1].id, "a0-twin");
    for (std::size_t i = 0; i < facts.activities.size(); ++i) {
        const CanonicalActivity& a = facts.activities[i];
        // The twin takes a second place on day 0, so later records stand one place beyond their
        // day: index 1 is day 0 again, index 2 is day 1, and index 1500 is day 1499.
        const int day = i == 0 ? 0 : static_cast<int>(i) - 1;
        ASSERT_EQ(a.sequence, static_cast<int>(i));
        // The first two ids are checked above; the twin at index 1 does not follow the "a" plus
        // day pattern.
        if (i >= 2) {
            ASSERT_EQ(a.id, "a" + intText(day)) << i;
        }
        ASSERT_EQ(a.date, first.addDays(day)) << a.id;
    }
}

// Ids are met through a table probed at random: a later copy of an id is refused however far it
// comes after the first (in its slice, across a slice's edge, thousands later), and no other id is.
// Activities naming one account, asset, currency or source share its text, whichever order they
// come in, and read as the texts they were given (trimmed, the account's currency when blank).
TEST_P(Normalize, ActivitiesShareTheTextsTheyName) {
    KernelFactsInput in = input();
    in.accounts.push_back(account("account-two-0000-4000-8000-000000000000", "EUR"));
    in.assets.push_back(asset("asset-two-0000-4000-8000-000000000000"));
    for (int i = 0; i < 60; ++i) {
        const bool second = i % 3 == 0;
        KernelActivity a = activity(("t" + intText(i)).c_str(), "BUY", 1 + i % 28,
                                    second ? "account-two-0000-4000-8000-000000000000" : "acc");
        // The leading space makes half of the asset texts differ from the asset's id as given, so
        // sharing has to work on the trimmed text.
        a.assetId = i % 2 == 0 ? " asset-two-0000-4000-8000-000000000000" : "AAPL";
        // A blank currency takes the account's, so i = 15 on the second account gives EUR while i
        // = 5 on "acc" gives USD. That borrowed USD must share its text with the USD that other
        // activities state themselves.
        a.currency = i % 5 == 0 ? "" : "USD";
        a.sourceSystem = i % 4 == 0 ? "MANUAL" : "CSV";
        a.quantity = d("1");
        a.unitPrice = d("2");
        in.activities.push_back(a);
    }
    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.activities.size(), 60u);
    // Collects, for each text, the addresses at which activities hold it. The kind is put in front
    // of the text so that an account and an asset could not be counted together. Addresses are
    // comparable here because all of them belong to facts that are alive at the same time.
    std::map<std::string, std::set<const char*>> buffers;
    for (const CanonicalActivity& c : facts.activities) {
        // The result is sorted by date, so the index in the list says nothing about the input; the
        // number in the id leads back to the values the activity was built with.
        const int i = std::stoi(c.id.substr(1));
        const bool second = i % 3 == 0;
        EXPECT_EQ(c.accountId, second ? "account-two-0000-4000-8000-000000000000" : "acc");
        ASSERT_TRUE(c.assetId);
        EXPECT_EQ(*c.assetId, i % 2 == 0 ? "asset-two-0000-4000-8000-000000000000" : "AAPL");
        EXPECT_EQ(c.currency, i % 5 == 0 && second ? "EUR" : "USD");
        ASSERT_TRUE(c.sourceSystem);
        EXPECT_EQ(*c.sourceSystem, i % 4 == 0 ? "MANUAL" : "CSV");
        buffers["account " + c.accountId.str()].insert(c.accountId.view().data());
        buffers["asset " + c.assetId->str()].insert(c.assetId->view().data());
        buffers["currency " + c.currency.str()].insert(c.currency.view().data());
        buffers["source " + c.sourceSystem->str()].insert(c.sourceSystem->view().data());
    }
    // Two accounts, two assets, two currencies and two sources make eight texts. Each must have
    // been met at a single address, or a text was stored more than once.
    EXPECT_EQ(buffers.size(), 8u);
    for (const auto& [text, held] : buffers) EXPECT_EQ(held.size(), 1u) << text;
}

// The expected result comes from a plain set walked over the same input, so the table used by the
// normalisation is checked against a simpler way of finding duplicates.
TEST_P(Normalize, EveryLaterCopyOfAnIdAmongThousandsIsRefused) {
    KernelFactsInput in = input();
    auto idOf = [](int k) { return "activity-" + intText(k * 7919) + "-0000-0000-000000000000"; };
    // Pairs of a fresh id's number and the place where it is repeated. Places 199, 200 and 201 lie
    // on both sides of the edge of the first slice of 200, others come within a slice or thousands
    // later, and id 10 appears three times, at places 10, 11 and 3001.
    const std::vector<std::pair<int, int>> copies = {{10, 11}, {12, 150},  {0, 199},       {1, 200},
                                                     {2, 201}, {5, 2'600}, {2'500, 2'999}, {10, 3'001}};
    // Counts fresh ids only; a place holding a copy does not advance it. Place 12 therefore gets
    // id 11, because place 11 was spent on the copy of id 10. Each copied id must already have
    // been given out at its place, or it would be the first occurrence instead.
    int next = 0;
    for (int place = 0; place < 3'100; ++place) {
        const auto copy = std::find_if(copies.begin(), copies.end(), [&](const auto& c) { return c.second == place; });
        KernelActivity a = activity("x", "DEPOSIT", 1 + place % 28);
        a.id = idOf(copy != copies.end() ? copy->first : next++);
        a.amount = Decimal(place);
        in.activities.push_back(a);
    }
    std::vector<std::string> refused;
    std::vector<std::string> unique;
    std::set<std::string> met;
    for (const KernelActivity& a : in.activities) {
        if (met.insert(a.id).second) {
            unique.push_back(a.id);
        } else {
            refused.push_back("活动 ID " + a.id + " 重复，已忽略后出现的记录");
        }
    }
    // Guards the plan itself: if a planned copy came before its original, or two numbers gave the
    // same id, the count would differ from the eight pairs.
    ASSERT_EQ(refused.size(), copies.size());

    const CanonicalFacts facts = normalizeKernelFacts(in);
    std::vector<std::string> messages;
    for (const KernelDiagnostic& d : facts.diagnostics) {
        EXPECT_EQ(d.code, DiagnosticCode::duplicateIdempotencyKey);
        messages.push_back(d.message);
    }
    // Compared unsorted, since duplicates must be reported in input order, even though the
    // activities themselves are reordered.
    EXPECT_EQ(messages, refused);
    std::vector<std::string> kept;
    for (const CanonicalActivity& a : facts.activities) kept.push_back(a.id);
    // The facts are in activity order and the expected ids in input order, so both are sorted
    // before they are compared as sets of ids.
    std::sort(kept.begin(), kept.end());
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(kept, unique);
}

// Timestamps far more numerous than the recent offsets kept for them, unique ones among repeated
// midnights and repeated times of day, across clock changes: each activity still gets the day of its
// own timestamp (a time of day places it in the policy's zone, a midnight keeps its own date).
TEST_P(Normalize, ManyTimestampsKeepTheDaysTheirOwnClocksGive) {
    KernelFactsInput in = input();
    in.policy.timezone = "Pacific/Honolulu";  // a local midnight there is most often the day before
    for (int k = 0; k < 12'000; ++k) {
        const int day = (k * 13) % 1'200;
        KernelActivity a = activity("x", "DEPOSIT", 1);
        a.id = "t" + intText(k);
        // The day of the month runs far past 31 and is carried into later months: k = 3 gives day
        // 39, and 40 January 2021 is 9 February.
        a.date = DateTime::local(2021, 1, 1 + day);
        // A midnight and a late time repeated, times mostly unique, and UTC hours.
        const DateTime times[] = {a.date, DateTime::local(2021, 1, 1 + day, 23, 30), a.date.addSeconds(k * 7 % 86'400),
                                  DateTime::utc(2021, 1, 1 + day, k % 24)};
        // The remainder of k picks the kind of time. The UTC hour is used only for k % 4 == 3,
        // where k % 24 is 3, 7, 11, 15, 19 or 23, so that kind is never a midnight.
        a.timestamp = times[k % 4];
        a.createdAt = a.date;
        in.activities.push_back(a);
    }
    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.activities.size(), in.activities.size());
    std::map<std::string, LocalDate> dayOf;
    // Output is in activity order, so days are looked up by id when the input is walked below.
    for (const CanonicalActivity& a : facts.activities) dayOf[a.id] = a.date;
    for (const KernelActivity& a : in.activities) {
        const DateTimeFields f = a.timestamp.fields();
        const bool timeOfDay =
            f.hour != 0 || f.minute != 0 || f.second != 0 || f.millisecond != 0 || f.microsecond != 0;
        // Two different fields are read here: a time of day converts the timestamp, a midnight
        // takes the date field as it stands. For k = 3, 03:00 UTC on 9 February is 17:00 on 8
        // February in Honolulu, so the day before is expected. For k = 0 the local midnight of 1
        // January stays 1 January, although Honolulu's clock still shows 31 December.
        const LocalDate expected =
            timeOfDay ? in.policy.businessDateFromInstant(a.timestamp) : KernelPolicy::businessDate(a.date);
        ASSERT_EQ(dayOf.at(a.id), expected) << a.id << " " << a.timestamp;
    }
}

// Records are made in activity order, diagnostics in input order: each record must still carry
// its own activity's values, and each diagnostic the activity it names.
TEST_P(Normalize, ScrambledRecordsKeepTheirOwnValuesAndDiagnosticsTheInputOrder) {
    KernelFactsInput in = input();
    in.accounts.push_back(account("eur", "EUR"));
    const int days[] = {5, 2, 9, 1, 7, 3};
    for (int k = 0; k < 6; ++k) {
        KernelActivity a = activity(("a" + intText(days[k])).c_str(), k == 3 ? "BOGUS" : "DEPOSIT", days[k],
                                    k % 2 ? "eur" : "acc");
        // The amount is ten times the day, and the id holds the day too, so a value that strayed
        // to a neighbouring record would show at once.
        a.amount = Decimal(days[k] * 10);
        if (k == 1 || k == 4) a.currency = "";
        if (k == 2) a.subtype = "nonsense";
        in.activities.push_back(a);
    }
    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.activities.size(), 6u);
    int previous = 0;
    for (std::size_t i = 0; i < facts.activities.size(); ++i) {
        const CanonicalActivity& a = facts.activities[i];
        const int day = std::stoi(a.id.substr(1));
        EXPECT_GT(day, previous);
        previous = day;
        EXPECT_EQ(a.sequence, static_cast<int>(i));
        EXPECT_EQ(a.amount, Decimal(day * 10)) << a.id;
        EXPECT_EQ(a.date, LocalDate::fromYmd(2024, 3, day)) << a.id;
        EXPECT_EQ(a.type, day == 1 ? ActivityType::unknown : ActivityType::deposit) << a.id;
        // The odd places of the input hold days 2, 1 and 3, and these belong to the EUR account.
        const bool eur = day == 2 || day == 1 || day == 3;
        EXPECT_EQ(a.accountId, eur ? "eur" : "acc") << a.id;
        // Only day 2 becomes EUR. Days 1 and 3 are in the EUR account too but state USD
        // themselves, and day 7 has no currency but falls back to the USD of "acc".
        EXPECT_EQ(a.currency, day == 2 ? "EUR" : "USD") << a.id;
    }
    std::vector<std::string> named;
    for (const KernelDiagnostic& d : facts.diagnostics) named.push_back(d.activityId.value_or(""));
    EXPECT_EQ(named, (std::vector<std::string>{"a2", "a9", "a1", "a7"}));
    EXPECT_EQ(codes(facts),
              (std::vector<DiagnosticCode>{DiagnosticCode::invalidCurrency, DiagnosticCode::unknownSubtype,
                                           DiagnosticCode::unknownActivityType, DiagnosticCode::invalidCurrency}));
}

TEST_P(Normalize, BusinessDatesFollowThePolicyZoneOnlyForTimedActivities) {
    KernelFactsInput in = input();
    in.policy.timezone = "Asia/Tokyo";
    // 23:30 on 1 March in the machine's zone: Tokyo (UTC+9) is already on 2 March (for New York in
    // March, 13.5 to 14.5 hours ahead) — the day that zone shows is taken.
    KernelActivity late = activity("late", "DEPOSIT", 1);
    late.timestamp = DateTime::local(2024, 3, 1, 23, 30);
    KernelActivity midnight = activity("midnight", "DEPOSIT", 1);
    midnight.timestamp = DateTime::local(2024, 3, 1);
    // A midnight on the UTC clock counts as a midnight even when the process runs in New York,
    // where the same instant is 19:00 on 29 February. Its calendar date must therefore be read
    // from its own clock, not from the process's.
    KernelActivity utcMidnight = activity("utc", "DEPOSIT", 1);
    utcMidnight.date = DateTime::utc(2024, 3, 1);
    utcMidnight.timestamp = DateTime::utc(2024, 3, 1);
    in.activities = {late, midnight, utcMidnight};
    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.activities.size(), 3u);
    for (const auto& a : facts.activities) {
        if (a.id == "late") {
            EXPECT_EQ(a.date, LocalDate::fromYmd(2024, 3, 2));
            // Only the business date moves to 2 March; the timestamp stays the instant that was
            // given.
            EXPECT_EQ(a.timestamp, late.timestamp);
        } else {
            EXPECT_EQ(a.date, LocalDate::fromYmd(2024, 3, 1)) << a.id;
        }
    }
}

// Twelve quotes leave five observations, ordered by asset and then by day, so the MSFT quote given
// first comes out last. Competing quotes are compared by source priority, then creation time, then
// source text, and each day of AAPL up to 4 March settles one of these steps.
TEST_P(Normalize, QuoteWinnersPerAssetAndDay) {
    KernelFactsInput in = input();
    in.assets.push_back(asset("MSFT"));
    const DateTime t1 = DateTime::local(2024, 3, 1, 9);
    const DateTime t2 = DateTime::local(2024, 3, 1, 10);
    in.quotes = {
        quote("MSFT", 1, "10", "yahoo", t2),
        quote("AAPL", 2, "100", "manual", t1),
        quote("AAPL", 2, "101", "yahoo", t2),  // provider loses to manual despite being newer
        quote("AAPL", 1, "50", "yahoo", t1),
        quote("AAPL", 1, "51", "sina", t2),  // later createdAt wins at equal priority
        quote("AAPL", 3, "60", "b-source"),
        quote("AAPL", 3, "61", "a-source"),  // no times: the later source text wins
        quote("AAPL", 4, "70", "yahoo"),
        quote("AAPL", 4, "71", "yahoo", t1),  // one with a time beats one without
        quote("AAPL", 5, "0", "yahoo"),
        quote("GHOST", 5, "9", "yahoo"),
        quote("AAPL", 6, "200000000000000000000", "yahoo"),
    };
    // Row 1 is the manual AAPL quote of 2 March. A currency stated by the quote is trimmed and
    // kept in its own case, where a blank one takes the asset's.
    in.quotes[1].currency = " usd ";
    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.quotes.size(), 5u);
    EXPECT_EQ(facts.quotes[0].day, LocalDate::fromYmd(2024, 3, 1));
    EXPECT_EQ(facts.quotes[0].close, d("51"));
    EXPECT_EQ(facts.quotes[0].currency, "USD");  // the asset's quote currency
    EXPECT_EQ(facts.quotes[1].close, d("100"));
    EXPECT_EQ(facts.quotes[1].currency, "usd");
    EXPECT_EQ(facts.quotes[1].priority, QuoteSourcePriority::manual);
    // The quote of 60 wins through its source, "b-source" sorting after "a-source"; the rival's
    // higher close and later place in the input do not count.
    EXPECT_EQ(facts.quotes[2].close, d("60"));
    EXPECT_EQ(facts.quotes[3].close, d("71"));
    EXPECT_EQ(facts.quotes[4].assetId, "MSFT");
    // One entry for each refused row, in input order: the zero close, the unknown asset, and the
    // close of 2 x 10^20. A zero and an oversized close have different codes. Quotes that merely
    // lose to a better one leave no diagnostic.
    EXPECT_EQ(codes(facts), (std::vector<DiagnosticCode>{DiagnosticCode::missingQuote, DiagnosticCode::orphanAsset,
                                                         DiagnosticCode::valueOutOfRange}));
    EXPECT_EQ(facts.diagnostics[0].message, "资产 AAPL 在 2024-03-05 的报价非正或越界，已忽略");
    EXPECT_EQ(facts.diagnostics[0].severity, DiagnosticSeverity::warning);
    EXPECT_EQ(facts.diagnostics[1].message, "行情引用了未知资产 GHOST");
}

// Ten rates leave three, ordered by source currency, target currency and day. Priority decides
// first, then the source text, and only then the higher rate: for EUR to USD the 1.1 from "b"
// beats the 1.2 from "a", while 0.95 beats 0.9 because both come from the same source.
TEST_P(Normalize, RateWinnersAndRefusals) {
    KernelFactsInput in = input();
    in.fxRates = {
        rate("USD", "EUR", 1, "0.9"),
        rate("USD", "EUR", 1, "0.95"),  // equal sources: the higher rate wins
        rate("USD", "EUR", 2, "0.91", "manual"),
        rate("USD", "EUR", 2, "0.99", "yahoo"),  // lower priority: stays out
        rate("EUR", "USD", 1, "1.1", "b"),
        rate("EUR", "USD", 1, "1.2", "a"),  // earlier source text: stays out
        rate("usd", "usd", 1, "1"),         // silently skipped
        rate(" ", "USD", 1, "1"),
        rate("USD", "JPY", 1, "0.000000000000000000001"),
        rate("USD", "JPY", 1, "0"),
    };
    const CanonicalFacts facts = normalizeKernelFacts(in);
    ASSERT_EQ(facts.fxRates.size(), 3u);
    EXPECT_EQ(facts.fxRates[0].from, "EUR");
    EXPECT_EQ(facts.fxRates[0].rate, d("1.1"));
    EXPECT_EQ(facts.fxRates[1].rate, d("0.95"));
    EXPECT_EQ(facts.fxRates[2].rate, d("0.91"));
    EXPECT_EQ(facts.fxRates[2].day, LocalDate::fromYmd(2024, 3, 2));
    // Two entries for the two USD/JPY rows, one too small and one zero. The rate from a currency
    // to itself and the one with a blank currency are passed over without a diagnostic. Unlike a
    // quote, a zero rate has the same code as one out of range.
    EXPECT_EQ(codes(facts),
              (std::vector<DiagnosticCode>{DiagnosticCode::valueOutOfRange, DiagnosticCode::valueOutOfRange}));
    EXPECT_EQ(facts.diagnostics[0].message, "汇率 USD/JPY 2024-03-01 越界或非正，已忽略");
}

TEST_P(Normalize, RateWinnersDoNotDependOnTheInputOrder) {
    std::vector<KernelFxRate> rates;
    // The fourth pair needs trimming. The last differs only by case and must survive as a pair of
    // its own: GBp and GBP are two currencies here, whereas "usd" to "usd" would be skipped.
    const char* pairs[][2] = {{"USD", "EUR"}, {"EUR", "USD"}, {"USD", "JPY"}, {" GBP", "USD "}, {"GBp", "GBP"}};
    const char* sources[] = {"provider", "manual", "yahoo", "broker-feed"};
    int n = 0;
    for (const auto& pair : pairs) {
        for (int day = 1; day <= 6; ++day) {
            // Days carry two, three or one rates in turn: day 1 has 2, day 2 has 3, day 3 has 1.
            // With n rising by one, the rates of one day always have different sources, so each
            // contest is decided by priority or source text.
            for (int k = 0; k < day % 3 + 1; ++k, ++n) {
                const std::string value = "0." + intText(50 + (n * 37) % 49);
                rates.push_back(rate(pair[0], pair[1], day, value.c_str(), sources[(n * 7) % 4]));
            }
        }
    }
    // A refused rate among the good ones, so that each ordering must also report exactly one
    // diagnostic.
    rates.push_back(rate("USD", "EUR", 2, "0"));
    auto observed = [&](const std::vector<KernelFxRate>& list) {
        KernelFactsInput in = input();
        in.fxRates = list;
        const CanonicalFacts facts = normalizeKernelFacts(in);
        EXPECT_EQ(codes(facts), std::vector<DiagnosticCode>{DiagnosticCode::valueOutOfRange});
        std::vector<std::string> out;
        for (const FxObservation& o : facts.fxRates) {
            // The source is part of the line, so a winner with the right value taken from the
            // wrong row would still be noticed.
            out.push_back(o.from + "/" + o.to + " " + o.day.dayKey() + " " + o.rate.toString() + " " + o.source);
        }
        return out;
    };
    const std::vector<std::string> ordered = observed(rates);
    // Five pairs on six days give thirty winners, one for each pair and day. The first and last
    // are checked by 18 characters, the seven of the pair, a space and the ten of the date.
    ASSERT_EQ(ordered.size(), 5u * 6u);
    EXPECT_EQ(ordered.front().substr(0, 18), "EUR/USD 2024-03-01");
    EXPECT_EQ(ordered.back().substr(0, 18), "USD/JPY 2024-03-06");
    std::vector<KernelFxRate> scrambled(rates.rbegin(), rates.rend());
    EXPECT_EQ(observed(scrambled), ordered);
    // Starting the reversed list 17 rows in gives a third order that is neither forward nor
    // backward.
    std::rotate(scrambled.begin(), scrambled.begin() + 17, scrambled.end());
    EXPECT_EQ(observed(scrambled), ordered);
}

// The limit is 10^20 in magnitude, itself included, for either sign, and there is no lower limit:
// 10^-24 is kept. Values just beyond it by a fraction and values written with an exponent check
// that the comparison is by number and not by digits or scale.
TEST_P(Normalize, ActivitiesAtTheMagnitudeBound) {
    struct Case {
        const char* value;
        bool kept;
    };
    const Case cases[] = {
        {"100000000000000000000", true},
        {"-100000000000000000000", true},
        {"-100000000000000000000.0001", false},
        {"100000000000000000001", false},
        {"99999999999999999999.9999", true},
        {"1E+20", true},
        {"1E+21", false},
        {"-1E+21", false},
        {"-123456789012345678901234.5", false},
        {"0.000000000000000000000001", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        for (int field = 0; field < 6; ++field) {
            KernelFactsInput in = input();
            KernelActivity a = activity("a", "BUY", 1);
            // Points into this round's activity, so each round puts the case's value into exactly
            // one of the six fields. Each field must be able to refuse the activity alone.
            std::optional<Decimal>* values[] = {&a.quantity, &a.unitPrice, &a.amount, &a.fee, &a.tax, &a.splitRatio};
            *values[field] = Decimal(c.value);
            in.activities.push_back(a);
            const CanonicalFacts facts = normalizeKernelFacts(in);
            EXPECT_EQ(facts.activities.size(), c.kept ? 1u : 0u) << field;
            EXPECT_EQ(codes(facts), c.kept ? std::vector<DiagnosticCode>{}
                                           : std::vector<DiagnosticCode>{DiagnosticCode::valueOutOfRange});
        }
    }
}

// Rates have a lower limit as well: 10^-20 to 10^20, both ends included, and only positive ones.
// The limit 10^-20 is written in three ways, with and without a trailing zero and as an exponent,
// and all must be kept, while 9 x 10^-21 is refused.
TEST_P(Normalize, RatesAtTheirBounds) {
    struct Case {
        const char* rate;
        bool kept;
    };
    const Case cases[] = {
        {"0.00000000000000000001", true},
        {"0.000000000000000000010", true},
        {"0.000000000000000000009", false},
        {"1E-20", true},
        {"1E-21", false},
        {"100000000000000000000", true},
        {"99999999999999999999.5", true},
        {"100000000000000000000.1", false},
        {"1E+21", false},
        {"-1", false},
        {"0", false},
        {"1", true},
        {"123456789012345678901234", false},
        {"0.5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        KernelFactsInput in = input();
        in.fxRates = {rate("USD", "EUR", 1, c.rate)};
        const CanonicalFacts facts = normalizeKernelFacts(in);
        EXPECT_EQ(facts.fxRates.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(codes(facts), c.kept ? std::vector<DiagnosticCode>{}
                                       : std::vector<DiagnosticCode>{DiagnosticCode::valueOutOfRange});
    }
}

// A repeated account id replaces the contents but not the position: the order stays "acc", "b",
// yet "acc" now has EUR. The activity without a currency therefore gets EUR from the last version
// of its account. The account's diagnostic comes before the one about that currency.
TEST_P(Normalize, AccountsKeepFirstPositionAndReportUnsupportedAccounting) {
    KernelFactsInput in = input();
    KernelAccount second = account("b");
    second.accountingIssue = "FX lots";
    KernelAccount replaced = account("acc", "EUR");
    in.accounts = {account("acc"), second, replaced};
    in.activities = {activity("x", "DEPOSIT", 1)};
    in.activities[0].currency = "";
    const CanonicalFacts facts = normalizeKernelFacts(in);
    EXPECT_EQ(facts.accounts.keys(), (std::vector<std::string>{"acc", "b"}));
    EXPECT_EQ(facts.accounts.find("acc")->currency, "EUR");
    ASSERT_EQ(facts.diagnostics.size(), 2u);
    EXPECT_EQ(facts.diagnostics[0].code, DiagnosticCode::unsupportedAccounting);
    EXPECT_EQ(facts.diagnostics[0].message, "账户 b 的 accounting 配置不受支持：FX lots");
    EXPECT_EQ(facts.activities[0].currency, "EUR");
}

// Gives control back to nobody and just counts, so the asynchronous form runs to its end within
// the call and the number of its pauses can be checked.
class CountingScheduler : public YieldingKernelScheduler {
public:
    std::vector<KernelProgress>* log = nullptr;
    int yields = 0;

protected:
    void yieldNow() override { ++yields; }
};

// The 451 activities make slices ending at 200, 400 and 451, followed by one closing report of 1
// of 1. The duplicate still counts towards progress, since progress measures input handled, not
// activities kept: 451 are reported and 450 come out.
TEST_P(Normalize, ProgressCadenceIsTheSameInBothForms) {
    KernelFactsInput in = input();
    for (int i = 0; i < 450; ++i) {
        KernelActivity a = activity(("a" + intText(1000 + i)).c_str(), "DEPOSIT", 1 + i % 28);
        a.amount = Decimal(i);
        in.activities.push_back(a);
    }
    in.activities.push_back(activity("a1000", "DEPOSIT", 1));  // a duplicate in the last slice
    in.quotes = {quote("AAPL", 1, "1", "yahoo")};
    in.fxRates = {rate("USD", "EUR", 1, "0.9")};

    std::vector<KernelProgress> syncProgress;
    const CanonicalFacts sync = normalizeKernelFacts(in, [&](const KernelProgress& p) { syncProgress.push_back(p); });
    std::vector<KernelProgress> asyncProgress;
    CountingScheduler scheduler;
    const CanonicalFacts async = normalizeKernelFactsAsync(
        in, [&](const KernelProgress& p) { asyncProgress.push_back(p); }, scheduler);

    const std::vector<KernelProgress> expected = {{KernelStage::normalize, 200, 451},
                                                  {KernelStage::normalize, 400, 451},
                                                  {KernelStage::normalize, 451, 451},
                                                  {KernelStage::normalize, 1, 1}};
    EXPECT_EQ(syncProgress, expected);
    EXPECT_EQ(asyncProgress, expected);
    EXPECT_EQ(scheduler.checkpointCount(), 6);  // three slices and three closing steps
    // Equal to the number of checkpoints, so here each checkpoint really did yield.
    EXPECT_EQ(scheduler.yields, 6);
    ASSERT_EQ(async.activities.size(), 450u);
    ASSERT_EQ(sync.activities.size(), 450u);
    for (std::size_t i = 0; i < 450; ++i) {
        EXPECT_EQ(async.activities[i].id, sync.activities[i].id);
        EXPECT_EQ(async.activities[i].sequence, static_cast<int>(i));
    }
    EXPECT_EQ(async.quotes.size(), 1u);
    EXPECT_EQ(async.fxRates.size(), 1u);
    EXPECT_EQ(async.diagnostics, sync.diagnostics);
    // The duplicate a1000 is the single entry; the quote and the rate are accepted without one.
    EXPECT_EQ(async.diagnostics.size(), 1u);
}

// Quotes worked on in slices give what the run's own normalisation gives, rows in any order: ties of
// one asset and day split across slices, rows refused, unknown assets, texts trimmed or left empty.
TEST_P(Normalize, QuotesInSlicesEqualTheRunsQuotes) {
    KernelFactsInput in = input();
    for (const char* id : {"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7"}) in.assets.push_back(asset(id, "EUR"));
    const char* sources[] = {"yahoo", "manual", "broker-x", "sina", ""};
    const char* currencies[] = {"", " usd ", "EUR"};
    for (int i = 0; i < 160'000; ++i) {
        KernelQuote q;
        // Asset and day both repeat every 9,000 rows, so rows 5 and 9,005 compete for the same
        // observation. About eighteen rows, spread over the whole input, meet for each pair, which
        // puts rivals into different slices when there are several threads.
        q.assetId = i % 997 == 0 ? std::string("GHOST") : "A" + intText((i * 7) % 8);
        q.day = DateTime::fromEpochDay(19'000 + (i * 31) % 9'000, i % 3 == 0);
        // Every 1,001st row is refused for a negative close; the others run from 10.00 to 509.99.
        q.close = i % 1'001 == 0 ? Decimal(-1) : Decimal::fromUnscaled(1'000 + i % 50'000, 2);
        q.currency = currencies[i % 3];
        q.source = sources[(i / 3) % 5];
        // Rows without a time and rows sharing one of 13 times make ties common. Rows 117,000
        // apart agree in asset, day, source and creation time, so the slices must settle even such
        // ties as the single run does.
        if (i % 4 != 0) q.createdAt = DateTime::utc(2024, 1, 1).addMicroseconds(std::int64_t{i % 13} * 1'000'000);
        in.quotes.push_back(std::move(q));
    }
    const CanonicalFacts run = normalizeKernelFacts(in);
    auto quoteAt = [&](std::size_t i) {
        // Must be a reference: the view returned below holds string views and a reference to the
        // close, which would dangle if they pointed into a local copy. Several threads may call
        // this at once, which works because the quotes are only read.
        const KernelQuote& q = in.quotes[i];
        return KernelQuoteView{q.assetId, q.day, q.close, q.currency, q.source, q.createdAt};
    };
    auto text = [](const QuoteObservation& q) {
        return q.assetId.str() + "|" + q.day.dayKey() + "|" + q.close.toString() + "|" + q.currency.str() + "|" +
               q.source.str() + "|" + intText(static_cast<int>(q.priority)) + "|" +
               (q.createdAt ? q.createdAt->toIso8601String() : "-");
    };
    // One thread gives the undivided reading, and three do not divide the 160,000 rows evenly.
    for (std::size_t threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        // The facts of the run supply the assets and the policy. This form makes no diagnostics,
        // so only the observations are compared.
        const auto sliced = normalizeKernelQuotes(run, in.quotes.size(), quoteAt, threads);
        ASSERT_EQ(sliced.size(), run.quotes.size());
        for (std::size_t i = 0; i < sliced.size(); ++i) ASSERT_EQ(text(sliced[i]), text(run.quotes[i])) << i;
    }
}

// Quotes in any order give the observations of the same quotes given by asset and day: runs of one
// asset interleaved, a run in reverse, ties on a day (the later row challenges the earlier one),
// refused rows and unknown assets among them.
TEST_P(Normalize, ScrambledQuotesGiveTheObservationsOfOrderedOnes) {
    KernelFactsInput in = input();
    for (const char* id : {"Z9", "B2", "M5", "C3"}) in.assets.push_back(asset(id, "EUR"));
    const char* sources[] = {"yahoo", "manual", "sina", ""};
    auto row = [&](const char* id, int day, int i) {
        // The close is 10 plus the row's number, so it tells which row won. Every 17th row has a
        // zero close and is refused, which may remove what would otherwise have been the winner.
        KernelQuote q = quote(id, day, i % 17 == 0 ? "0" : intText(10 + i).c_str(), sources[i % 4]);
        if (i % 3 != 0) q.createdAt = DateTime::utc(2024, 1, 1).addMicroseconds(std::int64_t{i % 5} * 1'000'000);
        q.currency = i % 2 == 0 ? "" : " eur ";
        return q;
    };
    int i = 0;
    // Each round has 76 rows, so the same asset and day return 76 rows later. As 76 is a multiple
    // of 4, the three rivals share one source and the creation times decide; as it is not a
    // multiple of 3, one of the three has no time.
    for (int round = 0; round < 3; ++round) {
        for (int day = 1; day <= 20; ++day) in.quotes.push_back(row("Z9", day, i++));
        for (int day = 25; day >= 1; --day) in.quotes.push_back(row("B2", day, i++));
        for (int day = 1; day <= 20; day += 2) in.quotes.push_back(row("M5", day, i++));
        in.quotes.push_back(row("GHOST", 3, i++));
        for (int day = 1; day <= 20; ++day) in.quotes.push_back(row(day % 2 == 0 ? "C3" : "AAPL", day, i++));
    }
    KernelFactsInput ordered = in;
    // The sort must be stable: rows of one asset and day keep their relative order, so full ties
    // are settled in the same way in both inputs. An unstable sort could change a winner and make
    // the comparison meaningless.
    std::stable_sort(ordered.quotes.begin(), ordered.quotes.end(), [](const KernelQuote& a, const KernelQuote& b) {
        if (a.assetId != b.assetId) return a.assetId < b.assetId;
        return a.day < b.day;
    });
    auto text = [](const QuoteObservation& q) {
        return q.assetId.str() + "|" + q.day.dayKey() + "|" + q.close.toString() + "|" + q.currency.str() + "|" +
               q.source.str() + "|" + (q.createdAt ? q.createdAt->toIso8601String() : "-");
    };
    const CanonicalFacts scrambled = normalizeKernelFacts(in);
    const CanonicalFacts sorted = normalizeKernelFacts(ordered);
    ASSERT_EQ(scrambled.quotes.size(), sorted.quotes.size());
    // Keeps the comparison from passing on nearly empty lists. Seventy-five pairs of known asset
    // and day are given, and no pair has all three of its rows refused.
    ASSERT_GT(scrambled.quotes.size(), 60u);
    for (std::size_t k = 0; k < sorted.quotes.size(); ++k) {
        ASSERT_EQ(text(scrambled.quotes[k]), text(sorted.quotes[k])) << k;
        if (k > 0) {
            const QuoteObservation& a = sorted.quotes[k - 1];
            const QuoteObservation& b = sorted.quotes[k];
            // Strictly increasing by asset and day, which also shows that no asset has two
            // observations on one day.
            EXPECT_TRUE(a.assetId.str() < b.assetId.str() || (a.assetId == b.assetId && a.day < b.day)) << k;
        }
    }
}

// The bound on quotes is exact at its edge, whatever the scale of the close.
TEST_P(Normalize, QuotesAtTheMagnitudeBound) {
    struct Case {
        const char* close;
        bool kept;
    };
    // The limit is the same 10^20 as for activities, itself included, and a tiny close of 10^-24
    // is kept, since quotes need only be positive. Oversized closes give valueOutOfRange and not
    // the missingQuote code of a zero close.
    const Case cases[] = {
        {"100000000000000000000", true},       {"100000000000000000000.0001", false},
        {"99999999999999999999.9999", true},   {"99999999999999999999", true},
        {"100000000000000000001", false},      {"0.000000000000000000000001", true},
        {"123456789012345678901234.5", false}, {"1E+21", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.close);
        KernelFactsInput in = input();
        in.quotes = {quote("AAPL", 1, c.close, "yahoo")};
        const CanonicalFacts facts = normalizeKernelFacts(in);
        EXPECT_EQ(facts.quotes.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(codes(facts), c.kept ? std::vector<DiagnosticCode>{}
                                       : std::vector<DiagnosticCode>{DiagnosticCode::valueOutOfRange});
    }
}

// ASCII texts are read in place, others through the full upper-casing: both read them alike.
TEST(ActivityTexts, StatusAndTypeAreReadByTheirUpperCase) {
    struct StatusCase {
        const char* text;
        bool taken;
    };
    const StatusCase statuses[] = {
        {"POSTED", true},   {"posted", true}, {" Posted\t", true}, {"\u00A0posted\u3000", true}, {"po\u017Fted", true},
        {"POSTED.", false}, {"POSTE", false}, {"", false},         {"PENDING", false},           {"P\u00D6STED", false},
    };
    for (const StatusCase& c : statuses) EXPECT_EQ(kernelTakesStatus(c.text), c.taken) << c.text;

    struct TypeCase {
        const char* text;
        std::optional<ActivityType> type;
    };
    // The word "unknown" names a type of its own, whereas a text that names none gives nullopt;
    // callers can tell the two apart. A hyphen does not stand in for the underscore, and
    // full-width letters are not turned into ASCII ones.
    const TypeCase types[] = {
        {"BUY", ActivityType::buy},
        {" transfer_out ", ActivityType::transferOut},
        {"Transfer_In", ActivityType::transferIn},
        {"\u017Fell", ActivityType::sell},
        {"buy\u00A0", ActivityType::buy},
        {"unknown", ActivityType::unknown},
        {"adjustment", ActivityType::adjustment},
        {"BUYS", std::nullopt},
        {"transfer-in", std::nullopt},
        {"\uFF22\uFF35\uFF39", std::nullopt},
        {"", std::nullopt},
    };
    for (const TypeCase& c : types) EXPECT_EQ(kernelActivityTypeNamed(c.text), c.type) << c.text;
}

// Sources are trimmed and compared without regard to case. "broker", "import" and "trade" count
// anywhere in the text, as in "CSV_IMPORT", and a text with none of the known words, the empty one
// included, falls to provider.
TEST(QuotePriority, SourcesMapToPriorities) {
    EXPECT_EQ(quotePriorityFor(" Manual "), QuoteSourcePriority::manual);
    EXPECT_EQ(quotePriorityFor("USER"), QuoteSourcePriority::manual);
    EXPECT_EQ(quotePriorityFor("ibkr-broker"), QuoteSourcePriority::broker);
    EXPECT_EQ(quotePriorityFor("CSV_IMPORT"), QuoteSourcePriority::broker);
    EXPECT_EQ(quotePriorityFor("trade mail"), QuoteSourcePriority::broker);
    EXPECT_EQ(quotePriorityFor("yahoo"), QuoteSourcePriority::provider);
    EXPECT_EQ(quotePriorityFor(""), QuoteSourcePriority::provider);
}

// Runs every fixture case once per zone; the two plain tests above do not depend on the zone and
// run once. The suffixes are spelled out because GoogleTest accepts only letters, digits and
// underscores in a parameter's name, and the slash in "America/New_York" would be refused.
INSTANTIATE_TEST_SUITE_P(Zones, Normalize, ::testing::Values("UTC", "America/New_York"),
                         [](const auto& info) { return std::string(info.param) == "UTC" ? "Utc" : "NewYork"; });

}  // namespace
}  // namespace qv
