/*
 * Checks how canonical facts are written as JSON text and read back, using one fixed golden text
 * and edited copies of it. One reader takes a parsed tree and another takes the text itself; where
 * both get the same input, the tree reader's answer is the reference. Further tests cover facts
 * that leave their quotes to separate rows, lists read only when asked for, and text made over an
 * earlier stored text. `sampleFacts` and `kGolden` describe the same facts, so a change to one
 * needs the matching change to the other. Results are mostly compared by encoding both, so member
 * order and number form count too.
 */
#include "portfolio/data/facts_codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "core/text/number_text.h"
#include "support/scoped_time_zone.h"

namespace qv {
namespace {

// Puts one element in each container, with values that reach different encoding rules: quote marks
// and non-ASCII text, a UTC time beside a local one, a flag set to false beside members left
// unset. Each call builds the facts anew, so a test may change its copy freely.
CanonicalFacts sampleFacts() {
    CanonicalFacts f;
    f.policy = KernelPolicy{"USD", LocalDate::fromYmd(2024, 3, 5), "America/New_York"};
    KernelAccount a;
    a.id = "A1";
    a.name = "Brokerage";
    a.currency = "USD";
    a.kind = KernelAccountKind::creditCard;
    a.costBasisMethod = CostBasisMethod::lifo;
    a.trackingMode = KernelTrackingMode::holdings;
    a.accountingIssue = "不支持的 pooling scope: x";
    f.accounts.put("A1", a);
    KernelAsset x;
    x.id = "X";
    x.symbol = "X";
    // The inner quote marks must come out as \" in the JSON. The golden text is a raw string, so
    // the backslash seen there is really part of the text.
    x.name = "X \"Corp\"";
    x.quoteCurrency = "USD";
    x.kind = "option";
    x.assetKind = "investment";
    x.strike = Decimal("12.5");
    x.expiry = DateTime::utc(2025, 1, 17);
    x.isAlternative = true;
    // The contract multiplier is left unset, yet the golden text has "contractMultiplier":"1". A
    // round trip therefore turns an unset multiplier into a stored 1, which the first test checks.
    f.assets.put("X", x);
    CanonicalActivity act;
    act.id = "t1";
    act.accountId = "A1";
    act.assetId = "X";
    act.type = ActivityType::transferIn;
    act.subtype = ActivitySubtype::drip;
    act.date = LocalDate::fromYmd(2024, 3, 1);
    // The last argument is microseconds: 250 gives the fraction .000250 with six digits, while
    // times without microseconds, such as `updatedAt`, are written with three.
    act.timestamp = DateTime::utc(2024, 3, 1, 14, 30, 0, 0, 250);
    // A local time, written without the closing Z: "2024-03-01T09:00:00.000". The missing Z is all
    // that tells the reader it is not UTC.
    act.createdAt = DateTime::local(2024, 3, 1, 9);
    act.updatedAt = DateTime::utc(2024, 3, 2);
    act.sequence = 3;
    act.quantity = Decimal("10");
    // Twelve decimal places must be written in full, neither rounded nor turned into an exponent.
    act.unitPrice = Decimal("0.000000000001");
    act.amount = Decimal("-1234.5");
    act.fee = Decimal("1");
    act.tax = Decimal("0");
    act.currency = "USD";
    // False is not the same as unset here: it is written as false, while members left alone, such
    // as the split ratio, are written as null.
    act.externalTransfer = false;
    act.isUserModified = true;
    f.activities = ImmutableList<CanonicalActivity>({act});
    QuoteObservation q;
    q.assetId = "X";
    q.day = LocalDate::fromYmd(2024, 3, 4);
    q.close = Decimal("101.25");
    q.currency = "USD";
    q.source = "yahoo";
    q.priority = QuoteSourcePriority::provider;
    f.quotes = ImmutableList<QuoteObservation>({q});
    f.fxRates = ImmutableList<FxObservation>(
        {FxObservation{"EUR", "USD", LocalDate::fromYmd(2024, 3, 4), Decimal("1.08"), "ecb"}});
    // Only the account and the date are named, so the activity and asset ids stay unset and appear
    // as null in the golden text.
    f.diagnostics.push_back(KernelDiagnostic::make(DiagnosticCode::mixedNonPositiveStart, DiagnosticSeverity::warning,
                                                   "m", {.accountId = "A1", .date = LocalDate::fromYmd(2024, 3, 1)}));
    return f;
}

// The raw pieces join into one line with no breaks between them. Member order, explicit nulls and
// defaults all count, because the text is compared as a whole. Later tests also search it for
// exact fragments and replace fixed lengths, so a reworded member can break them as well.
const char* const kGolden =
    R"({"policy":{"baseCurrency":"USD","asOf":"2024-03-05T00:00:00.000","timezone":"America/New_York"},)"
    R"("accounts":{"A1":{"id":"A1","name":"Brokerage","currency":"USD","kind":"creditCard","costBasisMethod":"lifo",)"
    R"("groupName":null,"isArchived":false,"trackingMode":"holdings","accountingIssue":"不支持的 pooling scope: x"}},)"
    R"("assets":{"X":{"id":"X","symbol":"X","name":"X \"Corp\"","quoteCurrency":"USD","kind":"option",)"
    R"("assetKind":"investment","contractMultiplier":"1","optionType":null,"strike":"12.5",)"
    R"("expiry":"2025-01-17T00:00:00.000Z","underlyingAssetId":null,"assetClass":null,"sector":null,"country":null,)"
    R"("isAlternative":true,"purchasePrice":null,"purchaseDate":null,"subType":null,"linkedLiabilityId":null,)"
    R"("riskCategory":null,"customGroup":null}},)"
    R"("activities":[{"id":"t1","accountId":"A1","assetId":"X","type":"transfer_in","subtype":"DRIP",)"
    R"("date":"2024-03-01T00:00:00.000","timestamp":"2024-03-01T14:30:00.000250Z","createdAt":"2024-03-01T09:00:00.000",)"
    R"("updatedAt":"2024-03-02T00:00:00.000Z","sequence":3,"quantity":"10","unitPrice":"0.000000000001",)"
    R"("amount":"-1234.5","fee":"1","tax":"0","splitRatio":null,"currency":"USD","fxRate":null,"sourceGroupId":null,)"
    R"("externalTransfer":false,"isSecurityTransfer":false,"sourceSystem":null,"isUserModified":true}],)"
    R"("quotes":[{"assetId":"X","day":"2024-03-04T00:00:00.000","close":"101.25","currency":"USD","source":"yahoo",)"
    R"("priority":"provider","createdAt":null}],)"
    R"("fxRates":[{"from":"EUR","to":"USD","day":"2024-03-04T00:00:00.000","rate":"1.08","source":"ecb"}],)"
    R"("diagnostics":[{"code":"mixedNonPositiveStart","severity":"warning","message":"m","activityId":null,)"
    R"("accountId":"A1","assetId":null,"date":"2024-03-01T00:00:00.000"}]})";

TEST(FactsCodec, WritesTheGoldenTextAndReadsItBack) {
    // The facts hold a local time, so the zone is pinned to keep the result independent of the
    // machine's own. New York differs from UTC, so a reader that mixed up the two kinds of time
    // would give another instant.
    testing::ScopedTimeZone zone("America/New_York");
    const std::string text = encodeCanonicalFacts(sampleFacts());
    EXPECT_EQ(text, kGolden);

    auto decoded = decodeCanonicalFacts(decodeJson(text));
    ASSERT_TRUE(decoded);
    // Written again, the decoded facts give the same text: every member came back.
    EXPECT_EQ(encodeCanonicalFacts(*decoded), kGolden);
    const CanonicalActivity& a = decoded->activities[0];
    // Whether the time is UTC is checked apart from its value, as both have to survive: the Z in
    // "14:30:00.000250Z" carries the first and the six digits carry the second.
    EXPECT_TRUE(a.timestamp.isUtc());
    EXPECT_EQ(a.timestamp, DateTime::utc(2024, 3, 1, 14, 30, 0, 0, 250));
    EXPECT_FALSE(a.createdAt.isUtc());
    EXPECT_EQ(a.createdAt, DateTime::local(2024, 3, 1, 9));
    EXPECT_EQ(a.unitPrice, Decimal("0.000000000001"));  // no rounding in the facts
    // An asset without a multiplier comes back with 1.
    ASSERT_TRUE(decoded->assets.find("X")->storedContractMultiplier);
    EXPECT_EQ(*decoded->assets.find("X")->storedContractMultiplier, Decimal(1));
    // Compares the members directly rather than through the encoder, so ids written as null must
    // come back unset and equal to those of a freshly built sample.
    EXPECT_EQ(decoded->diagnostics, sampleFacts().diagnostics);
}

TEST(FactsCodec, EmptyFactsAreEmptyContainers) {
    CanonicalFacts f;
    // Only the policy is filled. The containers must still be written, as {} for the two keyed by
    // id and [] for the lists, neither left out nor null.
    f.policy = KernelPolicy{"EUR", LocalDate::fromYmd(2024, 1, 1), "UTC"};
    const std::string text = encodeCanonicalFacts(f);
    EXPECT_EQ(text,
              R"({"policy":{"baseCurrency":"EUR","asOf":"2024-01-01T00:00:00.000","timezone":"UTC"},"accounts":{},)"
              R"("assets":{},"activities":[],"quotes":[],"fxRates":[],"diagnostics":[]})");
    auto decoded = decodeCanonicalFacts(decodeJson(text));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->accounts.empty());
    EXPECT_TRUE(decoded->activities.empty());
    EXPECT_EQ(decoded->policy.asOf, LocalDate::fromYmd(2024, 1, 1));
}

// Each case changes the golden tree and checks what the decoder makes of it.
struct Tolerance {
    // Shown through SCOPED_TRACE when a check fails, since the cases run in one loop and share the
    // same failing lines.
    const char* name;
    // Edits a tree parsed from the golden text in place; a tree is parsed for each case, so edits
    // do not carry over to the next.
    std::function<void(OrderedJson&)> change;
    // Null: the whole decode must give nothing.
    std::function<void(const CanonicalFacts&)> check;
};

// Returns a reference into the tree, so assigning through it edits the tree itself. Use it at
// once: adding to the list may move its elements.
OrderedJson& activity0(OrderedJson& j) {
    return j["activities"][0];
}

TEST(FactsCodec, DecoderToleratesOrRefusesAsAWhole) {
    const std::vector<Tolerance> cases = {
        {"unknown members are ignored",
         [](OrderedJson& j) {
             // Unknown names are tried at the top level and inside an activity, once with a plain
             // number and once with a list as value.
             j["extra"] = 1;
             activity0(j)["zzz"] = {1, 2};
         },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.activities.size(), 1u); }},
        {"unknown account kind is other", [](OrderedJson& j) { j["accounts"]["A1"]["kind"] = "brokerage"; },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.accounts.find("A1")->kind, KernelAccountKind::other); }},
        {"unknown cost basis word is fifo", [](OrderedJson& j) { j["accounts"]["A1"]["costBasisMethod"] = "average"; },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.accounts.find("A1")->costBasisMethod, CostBasisMethod::fifo); }},
        {"missing tracking mode is transactions", [](OrderedJson& j) { j["accounts"]["A1"].erase("trackingMode"); },
         [](const CanonicalFacts& f) {
             // The golden account says holdings, so this value can come only from the default for
             // a missing member.
             EXPECT_EQ(f.accounts.find("A1")->trackingMode, KernelTrackingMode::transactions);
         }},
        {"an account is filed under its key, keeping its own id",
         [](OrderedJson& j) { j["accounts"]["A1"]["id"] = "other"; },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.accounts.find("A1")->id, "other"); }},
        {"an account without id takes its key", [](OrderedJson& j) { j["accounts"]["A1"].erase("id"); },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.accounts.find("A1")->id, "A1"); }},
        {"a lower-case subtype with blanks reads", [](OrderedJson& j) { activity0(j)["subtype"] = " drip "; },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.activities[0].subtype, ActivitySubtype::drip); }},
        {"a null subtype is none", [](OrderedJson& j) { activity0(j)["subtype"] = nullptr; },
         [](const CanonicalFacts& f) { EXPECT_FALSE(f.activities[0].subtype); }},
        {"an empty subtype refuses all", [](OrderedJson& j) { activity0(j)["subtype"] = ""; }, nullptr},
        {"an unknown subtype refuses all", [](OrderedJson& j) { activity0(j)["subtype"] = "GIFT"; }, nullptr},
        {"camelCase type is unknown", [](OrderedJson& j) { activity0(j)["type"] = "transferIn"; },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.activities[0].type, ActivityType::unknown); }},
        {"null quantity is 0, bad amount is none",
         [](OrderedJson& j) {
             // Two rules side by side: quantity always has a value and falls back to zero, while
             // amount is optional, so text that is no number leaves it unset instead of refusing
             // the facts.
             activity0(j)["quantity"] = nullptr;
             activity0(j)["amount"] = "abc";
         },
         [](const CanonicalFacts& f) {
             EXPECT_EQ(f.activities[0].quantity, Decimal());
             EXPECT_FALSE(f.activities[0].amount);
         }},
        {"a numeric decimal reads from its text", [](OrderedJson& j) { activity0(j)["fee"] = 0.1; },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.activities[0].fee, Decimal("0.1")); }},
        {"sequence as the text 7", [](OrderedJson& j) { activity0(j)["sequence"] = "7"; },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.activities[0].sequence, 7); }},
        {"sequence as the text 7.5 is 0", [](OrderedJson& j) { activity0(j)["sequence"] = "7.5"; },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.activities[0].sequence, 0); }},
        {"a bad activity date refuses all", [](OrderedJson& j) { activity0(j)["timestamp"] = "yesterday"; }, nullptr},
        {"externalTransfer must be a flag or null", [](OrderedJson& j) { activity0(j)["externalTransfer"] = "no"; },
         nullptr},
        {"optional text of another kind refuses all", [](OrderedJson& j) { activity0(j)["sourceSystem"] = 5; },
         nullptr},
        {"an activity that is no object refuses all", [](OrderedJson& j) { j["activities"].push_back(1); }, nullptr},
        {"a quote without priority refuses all", [](OrderedJson& j) { j["quotes"][0].erase("priority"); }, nullptr},
        {"an unknown diagnostic code refuses all", [](OrderedJson& j) { j["diagnostics"][0]["code"] = "nope"; },
         nullptr},
        {"a policy without zone is UTC", [](OrderedJson& j) { j["policy"].erase("timezone"); },
         [](const CanonicalFacts& f) { EXPECT_EQ(f.policy.timezone, "UTC"); }},
        {"a bad as-of refuses all", [](OrderedJson& j) { j["policy"]["asOf"] = "2024-13-01"; }, nullptr},
        {"no policy refuses all", [](OrderedJson& j) { j.erase("policy"); }, nullptr},
        {"activities of the wrong kind are none", [](OrderedJson& j) { j["activities"] = "x"; },
         [](const CanonicalFacts& f) { EXPECT_TRUE(f.activities.empty()); }},
    };
    for (const Tolerance& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsed again for each case, because the change edits the tree and would otherwise leak
        // into the following cases.
        OrderedJson tree = decodeJson(kGolden);
        c.change(tree);
        // The edited tree goes through text once more, so the decoder sees values as parsing
        // yields them. The fee set as the number 0.1, for example, must arrive as exactly
        // Decimal("0.1").
        auto decoded = decodeCanonicalFacts(decodeJson(encodeJson(tree)));
        // A std::function made from nullptr is empty and tests false, which marks the cases where
        // one bad member must refuse the facts as a whole.
        if (!c.check) {
            EXPECT_FALSE(decoded);
        } else {
            // The facts are dereferenced on the next line, so a failed decode has to end the test
            // here.
            ASSERT_TRUE(decoded);
            c.check(*decoded);
        }
    }
    // The root must be an object. The cut-off text after it shows that input which cannot be
    // parsed also ends as no facts rather than as an exception.
    EXPECT_FALSE(decodeCanonicalFacts(OrderedJson::array()));
    EXPECT_FALSE(decodeCanonicalFacts(decodeJson("{\"policy\":")));
}

// The text reader takes the quotes without a tree; whatever the text, it must agree with the tree reader.
TEST(FactsCodec, TextReaderAgreesWithTheTreeReader) {
    // Both readers turn text into dates and local times, so they run under one fixed zone. It
    // differs from UTC, which matters for cases such as a day given as "2024-03-04T15:00:00.000Z".
    testing::ScopedTimeZone zone("America/New_York");
    const std::vector<std::pair<const char*, std::function<void(OrderedJson&)>>> cases = {
        {"as written", [](OrderedJson&) {}},
        {"several quotes", [](OrderedJson& j) { j["quotes"].push_back(j["quotes"][0]); }},
        {"no quotes", [](OrderedJson& j) { j["quotes"] = OrderedJson::array(); }},
        {"quotes of the wrong kind", [](OrderedJson& j) { j["quotes"] = "x"; }},
        {"quotes missing", [](OrderedJson& j) { j.erase("quotes"); }},
        {"null members",
         [](OrderedJson& j) {
             // The golden text already has null for `createdAt`; close and source are the members
             // that change from a value to null here.
             j["quotes"][0]["close"] = nullptr;
             j["quotes"][0]["source"] = nullptr;
             j["quotes"][0]["createdAt"] = nullptr;
         }},
        {"missing members",
         [](OrderedJson& j) {
             // A missing member is tried apart from a null one, since a reader going through the
             // text meets the null but never sees the missing name.
             j["quotes"][0].erase("currency");
             j["quotes"][0].erase("close");
         }},
        {"a bad close and a bad creation time",
         [](OrderedJson& j) {
             j["quotes"][0]["close"] = "abc";
             j["quotes"][0]["createdAt"] = "later";
         }},
        {"a numeric close", [](OrderedJson& j) { j["quotes"][0]["close"] = 12.5; }},
        {"a numeric asset id", [](OrderedJson& j) { j["quotes"][0]["assetId"] = 7; }},
        {"a nested member",
         [](OrderedJson& j) {
             // The value becomes a list where text is expected. A reader without a tree must step
             // over the whole nested value to find the member after it.
             j["quotes"][0]["source"] = {1, 2};
         }},
        {"unknown members, nested too",
         [](OrderedJson& j) {
             // Values of unknown members must be skipped whole, including an object holding a
             // list, or the reading of the rest of the quote would go astray.
             j["quotes"][0]["extra"] = 5;
             j["quotes"][0]["more"] = {{"a", {1, 2}}};
         }},
        {"a quote that is no object", [](OrderedJson& j) { j["quotes"].push_back(1); }},
        {"a quote that is an array", [](OrderedJson& j) { j["quotes"].push_back(OrderedJson::array()); }},
        {"a bad day", [](OrderedJson& j) { j["quotes"][0]["day"] = "soon"; }},
        {"a day with a time", [](OrderedJson& j) { j["quotes"][0]["day"] = "2024-03-04T15:00:00.000Z"; }},
        {"an unknown priority", [](OrderedJson& j) { j["quotes"][0]["priority"] = "best"; }},
        {"no policy", [](OrderedJson& j) { j.erase("policy"); }},
        // The activities and rates are read straight from the text as well.
        {"activity values of other kinds",
         [](OrderedJson& j) {
             // Numbers stand where the golden text has quoted decimals, and a flag, a text and a
             // null stand in for other kinds. No result is spelled out; the readers only have to
             // agree.
             j["activities"][0]["quantity"] = 2.50;
             j["activities"][0]["fee"] = 3;
             j["activities"][0]["currency"] = true;
             j["activities"][0]["sequence"] = "12";
             j["activities"][0]["assetId"] = nullptr;
             j["activities"][0]["isUserModified"] = "true";
         }},
        {"an activity without most members",
         [](OrderedJson& j) {
             // Members erased together, so that defaults taken for one activity are compared
             // across several kinds of member at once.
             for (const char* m : {"subtype", "amount", "fee", "sourceGroupId", "externalTransfer", "currency"})
                 j["activities"][0].erase(m);
         }},
        {"an activity member in another order",
         [](OrderedJson& j) {
             // A copy, not a reference: the list grows below, which could move the element while
             // it is still needed.
             OrderedJson a = j["activities"][0];
             OrderedJson moved = OrderedJson::object();
             moved["tax"] = "9";
             for (auto& [k, v] : a.items()) {
                 // Tax was put first with the value 9; skipping it here keeps the old "0" from
                 // overwriting it. The tree keeps insertion order, so the text really has tax
                 // before id.
                 if (k != "tax") moved[k] = v;
             }
             j["activities"].push_back(moved);
         }},
        {"a nested activity member",
         [](OrderedJson& j) {
             j["activities"][0]["currency"] = {{"code", "USD"}};
         }},
        {"an unknown nested activity member",
         [](OrderedJson& j) {
             j["activities"][0]["extra"] = {1, {2, 3}};
         }},
        {"an activity that is no object", [](OrderedJson& j) { j["activities"].push_back("t9"); }},
        {"an activity with a bad date", [](OrderedJson& j) { j["activities"][0]["timestamp"] = "soon"; }},
        {"activities of the wrong kind",
         [](OrderedJson& j) {
             j["activities"] = {{"a", 1}};
         }},
        {"rates of other kinds",
         [](OrderedJson& j) {
             j["fxRates"][0]["rate"] = 1.5;
             j["fxRates"][0]["source"] = nullptr;
             // Copies the rate after the edits above, so the list holds two rates that both have a
             // numeric rate and a null source.
             j["fxRates"].push_back(j["fxRates"][0]);
         }},
        {"a rate with a bad day", [](OrderedJson& j) { j["fxRates"][0]["day"] = 5; }},
        {"a rate that is an array", [](OrderedJson& j) { j["fxRates"].push_back(OrderedJson::array()); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        OrderedJson tree = decodeJson(kGolden);
        change(tree);
        // Both readers start from this same string, so a difference in result can come only from
        // the way they read it.
        const std::string text = encodeJson(tree);
        const auto byTree = decodeCanonicalFacts(decodeJson(text));
        const auto byText = decodeCanonicalFactsText(text);
        // Agreement includes refusal: both must give facts or both must give none. This also makes
        // the dereference of `byText` below valid whenever `byTree` has a value.
        ASSERT_EQ(byText.has_value(), byTree.has_value());
        if (byTree) {
            EXPECT_EQ(encodeCanonicalFacts(*byText), encodeCanonicalFacts(*byTree));
        }
    }
    // Duplicated names: the first counts, for the quotes as for their members.
    std::string twoAssetIds = kGolden;
    // In the golden text only the quote has its asset id followed directly by "day"; the
    // activity's is followed by "type". The insert goes in front, so "Q" is the first of the two
    // names and the one that counts.
    twoAssetIds.insert(twoAssetIds.find(R"("assetId":"X","day")"), R"("assetId":"Q",)");
    std::string twoQuoteLists = kGolden;
    // The empty list comes before the real one, so the quote in the second list must not be picked
    // up.
    twoQuoteLists.insert(twoQuoteLists.find(R"("quotes":)"), R"("quotes":[],)");
    std::string twoActivityIds = kGolden;
    twoActivityIds.insert(twoActivityIds.find(R"("id":"t1")"), R"("id":"t0",)");
    std::string twoRateLists = kGolden;
    twoRateLists.insert(twoRateLists.find(R"("fxRates":)"), R"("fxRates":[{"from":1}],)");
    // Not well-formed in a member read as a tree, in a list read without one, in a second list of a
    // name given twice, and between members.
    std::string badDiagnostics = kGolden;
    // 17 is the length of "activityId":null with its quote marks, so exactly that member is
    // swapped for one ending in the broken word nul.
    badDiagnostics.replace(badDiagnostics.find(R"("activityId":null)"), 17, R"("activityId":nul)");
    std::string badActivity = kGolden;
    // 20 is the length of "type":"transfer_in" with its quote marks; the new text has one quote
    // mark too many, inside a list the text reader takes without a tree.
    badActivity.replace(badActivity.find(R"("type":"transfer_in")"), 20, R"("type":"transfer_in"")");
    std::string badSecondList = kGolden;
    // The object is closed with a square bracket instead of a brace. As the name occurs twice, a
    // reader must notice bad syntax even though the other list is well-formed.
    badSecondList.insert(badSecondList.find(R"("fxRates":)"), R"("fxRates":[{"from":1]],)");
    std::string badSeparator = kGolden;
    // Only the comma is replaced, so both neighbouring members stay well-formed and the fault lies
    // purely between them.
    badSeparator.replace(badSeparator.find(R"(,"fxRates":)"), 1, ";");
    for (const std::string& t :
         {twoAssetIds, twoQuoteLists, twoActivityIds, twoRateLists, badDiagnostics, badActivity, badSecondList,
          badSeparator, std::string("[1]"), std::string("{\"policy\":"), std::string()}) {
        SCOPED_TRACE(t.substr(0, 40));
        const auto byTree = decodeCanonicalFacts(decodeJson(t));
        const auto byText = decodeCanonicalFactsText(t);
        ASSERT_EQ(byText.has_value(), byTree.has_value());
        if (byTree) {
            EXPECT_EQ(encodeCanonicalFacts(*byText), encodeCanonicalFacts(*byTree));
        }
    }
}

// Thousands of activities decode in slices on several threads: in order, and unusable when any one
// element is, as the tree reader has it.
TEST(FactsCodec, ManyActivitiesReadInSlicesAsTheTreeReaderReadsThem) {
    OrderedJson tree = decodeJson(kGolden);
    // Copied by value, because the next line throws away the list it comes from.
    const OrderedJson first = tree["activities"][0];
    tree["activities"] = OrderedJson::array();
    for (int i = 0; i < 9001; ++i) {
        OrderedJson a = first;
        a["id"] = "t" + intText(i);
        // Id and sequence both follow the index, so an activity that lands in the wrong place
        // shows up when the encoded texts are compared.
        a["sequence"] = i;
        tree["activities"].push_back(std::move(a));
    }
    const std::string text = encodeJson(tree);
    const auto byText = decodeCanonicalFactsText(text);
    ASSERT_TRUE(byText);
    ASSERT_EQ(byText->activities.size(), 9001u);
    // Ids start at t0, so position and number match; a position this far in would be wrong if the
    // slices were joined in another order.
    EXPECT_EQ(byText->activities[8999].id, "t8999");
    EXPECT_EQ(encodeCanonicalFacts(*byText), encodeCanonicalFacts(*decodeCanonicalFacts(tree)));
    // The activities of a slice share the texts they name: a few copies of the account's, not one a row.
    std::set<const char*> accountTexts;
    for (const CanonicalActivity& a : byText->activities) accountTexts.insert(a.accountId.view().data());
    EXPECT_LE(accountTexts.size(), 8u);
    for (const char* bad : {R"("subtype":"NOPE")", R"("externalTransfer":3)"}) {
        SCOPED_TRACE(bad);
        OrderedJson broken = tree;
        // Replaces the whole element with an object of one bad member. It sits near the end, so
        // the thousands of good activities before it must be dropped as well.
        broken["activities"][8700] = decodeJson("{" + std::string(bad) + "}");
        EXPECT_FALSE(decodeCanonicalFacts(broken));
        EXPECT_FALSE(decodeCanonicalFactsText(encodeJson(broken)));
    }
    // A slice that is not well-formed leaves the facts to the tree reader, which refuses them.
    std::string cut = text;
    // Gives {{"id":"t7000", which is not JSON. The closing quote mark in the search text keeps it
    // to that one id.
    cut.insert(cut.find(R"({"id":"t7000")"), "{");
    EXPECT_FALSE(decodeCanonicalFactsText(cut));
}

// Facts written with their quotes left to the quote rows read with no quotes, and say so; every
// other member as written.
TEST(FactsCodec, FactsWithoutTheirQuotesSayTheyTakeThemFromTheRows) {
    const auto golden = decodeCanonicalFactsText(kGolden);
    ASSERT_TRUE(golden);
    ASSERT_FALSE(golden->quotes.empty());
    JsonWriter w;
    // With `kQuotesFromRows` the writer leaves a marker in place of the list, so the reader can
    // tell quotes kept elsewhere from facts that have none.
    writeCanonicalFacts(w, *golden, kQuotesFromRows);
    bool fromRows = false;
    const auto read = decodeCanonicalFactsText(w.text(), &fromRows);
    ASSERT_TRUE(read);
    EXPECT_TRUE(fromRows);
    EXPECT_TRUE(read->quotes.empty());
    CanonicalFacts expected = *golden;
    // Only the quotes are emptied, so the comparison below covers all the other members of the
    // golden facts.
    expected.quotes = {};
    EXPECT_EQ(encodeCanonicalFacts(*read), encodeCanonicalFacts(expected));
    // The flag is still true from the read above. Expecting false afterwards shows that the reader
    // writes it in both cases rather than only ever setting it.
    ASSERT_TRUE(decodeCanonicalFactsText(kGolden, &fromRows));
    EXPECT_FALSE(fromRows);
}

// Facts whose long lists are read later read as the facts read at once; lists that cannot be read
// say so when asked, where reading at once gives no facts at all.
TEST(FactsCodec, ListsReadLaterReadAsTheFactsReadAtOnce) {
    OrderedJson tree = decodeJson(kGolden);
    const OrderedJson first = tree["activities"][0];
    tree["activities"] = OrderedJson::array();
    for (int i = 0; i < 4500; ++i) {
        OrderedJson a = first;
        a["id"] = "later" + intText(i);
        tree["activities"].push_back(std::move(a));
    }
    const auto golden = decodeCanonicalFacts(tree);
    ASSERT_TRUE(golden);
    JsonWriter w;
    writeCanonicalFacts(w, *golden, kQuotesFromRows);
    const std::string stored = w.text();
    std::string cut = stored;
    // The extra brace lies deep in the activities, so it can stay unnoticed until the lists are
    // actually read.
    cut.insert(cut.find(R"({"id":"later3000")"), "{");
    std::string badRate = stored;
    const std::string rateDay = R"("day":"2024-03-04T00:00:00.000")";
    // The search for the day starts at "fxRates", so the replaced day is the rate's and not an
    // equal one earlier in the text. The JSON stays well-formed; only the value is unusable.
    badRate.replace(badRate.find(rateDay, badRate.find("fxRates")), rateDay.size(), R"("day":"x")");
    struct LaterCase {
        const char* name;
        std::string text;
        // True when the lists cannot be read: `listsFailed` must then report it, and reading at
        // once must give no facts.
        bool listsFail;
    };
    for (const LaterCase& c : {LaterCase{"plain", stored, false}, LaterCase{"malformed slice", cut, true},
                               LaterCase{"unusable rate", badRate, true},
                               LaterCase{"quotes stored", std::string(kGolden), false}}) {
        SCOPED_TRACE(c.name);
        bool atOnceFromRows = false;
        const auto atOnce = decodeCanonicalFactsText(c.text, &atOnceFromRows);
        auto text = std::make_shared<const std::string>(c.text);
        bool laterFromRows = false;
        std::function<bool()> listsFailed;
        // Takes the text together with a shared owner of it, so that the lists can still be read
        // after the caller has let go.
        auto later = decodeCanonicalFactsTextLater(*text, text, &laterFromRows, &listsFailed);
        // Drops the test's own hold before any list is read. If the lists did not share ownership,
        // the reads below would touch freed memory.
        text.reset();  // the lists keep their own
        ASSERT_TRUE(listsFailed);
        if (!later) {
            EXPECT_FALSE(atOnce);
            continue;
        }
        // The flag is compared only when reading at once gave facts, as a refused read has no
        // result to compare with.
        if (atOnce) {
            EXPECT_EQ(laterFromRows, atOnceFromRows);
        }
        // Asked before the facts are encoded, because a failed list would otherwise be hard to
        // tell from an empty one.
        EXPECT_EQ(listsFailed(), c.listsFail);
        EXPECT_EQ(static_cast<bool>(atOnce), !c.listsFail);
        if (atOnce) {
            EXPECT_EQ(encodeCanonicalFacts(*later), encodeCanonicalFacts(*atOnce));
        }

        // Kept apart: the head alone serves, the lists come from the whole text when it is in.
        const std::string head = factsHeadText(c.text);
        // The long list must be gone from the head, name included, since the head is meant to
        // serve without it.
        EXPECT_EQ(head.find(R"("activities")"), std::string::npos);
        auto whole = std::make_shared<const std::string>(c.text);
        std::function<bool()> headListsFailed;
        // The lambda holds its own share of the whole text and hands it over on request; the head
        // alone gives everything but the lists.
        auto apart = decodeCanonicalFactsHeadLater(head, [whole] { return whole; }, &headListsFailed);
        if (!laterFromRows) {
            EXPECT_FALSE(apart);  // only facts that leave their quotes to the rows are kept apart
            continue;
        }
        ASSERT_TRUE(apart);
        EXPECT_EQ(headListsFailed(), c.listsFail);
        if (atOnce) {
            EXPECT_EQ(encodeCanonicalFacts(*apart), encodeCanonicalFacts(*atOnce));
        }
        // Without the whole text the lists are unusable, never empty.
        std::function<bool()> missingFailed;
        auto missing = decodeCanonicalFactsHeadLater(
            head, [] { return std::shared_ptr<const std::string>(); }, &missingFailed);
        ASSERT_TRUE(missing);
        // Assets live in the head, so they are there even when the function meant to supply the
        // whole text returns a null pointer.
        EXPECT_EQ(missing->assets.size(), later->assets.size());
        EXPECT_TRUE(missingFailed());
    }
}

TEST(FactsCodec, SameStoredFactsOnlyWhenTheTextWouldBeTheSame) {
    const CanonicalFacts base = sampleFacts();
    struct Case {
        const char* name;
        std::function<void(CanonicalFacts&)> change;
        // Expected answer. It is cautious: false does not prove the text would differ, as the case
        // with equal activities in a new list shows.
        bool same;
    };
    const std::vector<Case> cases = {
        {"other quotes", [](CanonicalFacts& f) { f.quotes = {}; }, true},
        {"an asset changed", [](CanonicalFacts& f) { f.assets.find("X")->name = "Y"; }, false},
        {"a diagnostic more", [](CanonicalFacts& f) { f.diagnostics.push_back(f.diagnostics.front()); }, false},
        {"the same activities in a list of their own",
         [](CanonicalFacts& f) {
             // The same values in a new list count as different, while an untouched copy of the
             // facts counts as the same. The lists are thus told apart by identity, not by
             // comparing thousands of elements.
             f.activities = ImmutableList<CanonicalActivity>(
                 std::vector<CanonicalActivity>(f.activities.begin(), f.activities.end()));
         },
         false},
        {"another day", [](CanonicalFacts& f) { f.policy.asOf = f.policy.asOf.addDays(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copying the facts shares their lists with `base`, so after a change only the replaced
        // parts differ.
        CanonicalFacts changed = base;
        c.change(changed);
        EXPECT_EQ(sameStoredFacts(base, changed), c.same);
    }
}

// Facts written from a stored text take its unchanged parts and read exactly as if written afresh.
TEST(FactsCodec, FactsWrittenOverAStoredTextAreTheFactsWrittenAfresh) {
    CanonicalFacts stored = sampleFacts();
    std::vector<CanonicalActivity> many;
    for (int i = 0; i < 5; ++i) {
        CanonicalActivity a = stored.activities[0];
        // Gives t0 to t4 with sequences 0 to 4, so that inserting or deleting shifts some elements
        // and leaves others alone.
        a.id = "t" + intText(i);
        a.sequence = i;
        many.push_back(a);
    }
    stored.activities = ImmutableList<CanonicalActivity>(many);
    // The reference for each case: a full write with the quotes left to the rows, using nothing
    // from an earlier text.
    auto fresh = [](const CanonicalFacts& f) {
        JsonWriter w;
        writeCanonicalFacts(w, f, kQuotesFromRows);
        return w.take();
    };
    const std::string storedText = fresh(stored);
    auto withActivities = [](CanonicalFacts& f, const std::function<void(std::vector<CanonicalActivity>&)>& change) {
        // The list in the facts is immutable, so it is copied out, changed and wrapped again. The
        // new list is a separate one even when most elements are equal.
        std::vector<CanonicalActivity> list(f.activities.begin(), f.activities.end());
        change(list);
        f.activities = ImmutableList<CanonicalActivity>(list);
    };
    auto inserted = [&](std::size_t at) {
        // `at` is captured by value because the parameter is gone once `inserted` returns; the
        // reference captures are fine, as `withActivities` lives for the whole test.
        return [&, at](CanonicalFacts& f) {
            withActivities(f, [at](auto& l) {
                CanonicalActivity a = l[0];
                a.id = "new";
                l.insert(l.begin() + static_cast<std::ptrdiff_t>(at), a);
                // Renumbers everything. With `inserted(3)`, t3 goes from sequence 3 to 4 and t4
                // from 4 to 5, so those elements keep their ids but may not be reused unchanged.
                for (std::size_t i = 0; i < l.size(); ++i) l[i].sequence = static_cast<int>(i);
            });
        };
    };
    auto edited = [&](std::size_t at) {
        // "7123.25" has seven characters, as many as the old "-1234.5", so an edited element keeps
        // its length and what follows need not move.
        return [&, at](CanonicalFacts& f) { withActivities(f, [at](auto& l) { l[at].amount = Decimal("7123.25"); }); };
    };
    struct Case {
        const char* name;
        std::function<void(CanonicalFacts&)> change;
        std::string text;  // the stored text, when not that of the stored facts
        bool inPlace;      // made in the stored text's buffer when it has room
    };
    const std::vector<Case> cases = {
        {"unchanged", [](CanonicalFacts&) {}, "", true},
        {"the first amount edited", edited(0), "", true},
        {"one amount edited", edited(2), "", true},
        {"the last amount edited", edited(4), "", true},
        {"one inserted first, the rest renumbered", inserted(0), "", true},
        {"one inserted in the middle, the rest renumbered", inserted(3), "", true},
        {"one added last", inserted(5), "", true},
        {"one in the middle deleted", [&](CanonicalFacts& f) { withActivities(f, [](auto& l) { l.erase(l.begin() + 2); }); },
         "", true},
        {"the last deleted", [&](CanonicalFacts& f) { withActivities(f, [](auto& l) { l.pop_back(); }); }, "", true},
        {"all deleted", [&](CanonicalFacts& f) { withActivities(f, [](auto& l) { l.clear(); }); }, "", true},
        {"other rates",
         [](CanonicalFacts& f) {
             f.fxRates = ImmutableList<FxObservation>(
                 {FxObservation{"EUR", "USD", LocalDate::fromYmd(2024, 3, 4), Decimal("1.09"), "ecb"}});
         },
         "", true},
        {"an asset renamed", [](CanonicalFacts& f) { f.assets.find("X")->name = "Y"; }, "", false},
        // A stored text whose elements are not the stored activities' gives none of them.
        {"elements of other ids", [](CanonicalFacts&) {}, "swap", true},
        // Elements apart from where the writer puts them are taken, but not left in place.
        {"elements spaced", edited(3), "spaced", true},
        {"a text holding its quotes", [](CanonicalFacts&) {}, "golden", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CanonicalFacts facts = stored;  // rates shared, as a patch leaves them
        c.change(facts);
        std::string text = storedText;
        if (c.text == "swap") {
            // Renames one id in the stored text only, while the facts keep t1. Reusing elements by
            // position without checking ids would carry "tX" into the result.
            for (std::size_t at = text.find("\"t1\""); at != std::string::npos; at = text.find("\"t1\"", at + 1))
                text.replace(at, 4, "\"tX\"");
        } else if (c.text == "spaced") {
            const std::size_t end = text.find("],\"quotes\"");
            // Each gap becomes one character longer, and the step of 4 passes over the replacement
            // just made. The bound keeps the edit within the activities.
            for (std::size_t at = text.find("},{"); at != std::string::npos && at < end; at = text.find("},{", at + 4))
                text.replace(at, 3, "}, {");
        } else if (c.text == "golden") {
            text = kGolden;
        }
        // Built from the facts alone, so it stays the right answer however the stored text was
        // altered above.
        const std::string expected = fresh(facts);
        // The text is not moved from here, because each buffer below is copied from it.
        EXPECT_EQ(encodeFactsReusing(facts, stored, text), expected);
        // Made in the stored text's own buffer: with room to spare, and with none (where it grows).
        for (const std::size_t room : {std::size_t{0}, std::size_t{4096}}) {
            SCOPED_TRACE(room);
            std::string buffer = text;
            buffer.shrink_to_fit();
            buffer.reserve(text.size() + room);
            // Noted before the move, as the buffer may not be asked afterwards. Equal addresses
            // later show that the result still sits in the same storage.
            const char* const was = buffer.data();
            const std::string made = encodeFactsReusing(facts, stored, std::move(buffer));
            EXPECT_EQ(made, expected);
            // (A new text may be given the freed buffer's address: only the kept buffer is told apart.)
            if (room > 0 && c.inPlace) {
                EXPECT_EQ(made.data(), was);
            }
        }
    }
}

TEST(FactsCodec, OnlyATextWithoutItsQuotesTakesThemFromTheRows) {
    JsonWriter w;
    writeCanonicalFacts(w, sampleFacts(), kQuotesFromRows);
    // The check also has to answer false for text that is not JSON at all, so callers can ask it
    // about whatever was stored.
    EXPECT_TRUE(storedFactsTakeQuotesFromRows(w.text()));
    EXPECT_FALSE(storedFactsTakeQuotesFromRows(kGolden));
    EXPECT_FALSE(storedFactsTakeQuotesFromRows("not json"));
}

// The head made in the same pass as the check is the head of the text, and only such a text has one.
TEST(FactsCodec, AHeadLeavingQuotesToTheRowsIsTheHeadOfSuchATextOnly) {
    JsonWriter w;
    writeCanonicalFacts(w, sampleFacts(), kQuotesFromRows);
    const std::string fromRows = w.take();
    // Both short texts name the quotes twice: here the marker comes first and the list second, and
    // in the next one the other way round. They test which of the two decides.
    const std::string twice = R"({"quotes":"quoteRecords","activities":[],"quotes":[]})";
    const std::string inline_ = R"({"activities":[],"quotes":[],"quotes":"quoteRecords"})";
    for (const std::string& text : {fromRows, std::string(kGolden), std::string("not json"), twice, inline_}) {
        SCOPED_TRACE(text.substr(0, 60));
        const std::optional<std::string> head = factsHeadLeavingQuotesToRows(text);
        // No answer is fixed per text; the one-pass function must simply agree with the separate
        // check, including on duplicated names and on text that is not JSON.
        EXPECT_EQ(head.has_value(), storedFactsTakeQuotesFromRows(text));
        if (head) {
            EXPECT_EQ(*head, factsHeadText(text));
        }
    }
}

}  // namespace
}  // namespace qv
