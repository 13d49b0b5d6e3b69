/*
 * Pins down how the import values behave at their edges: a draft goes to JSON and back unchanged,
 * its directly written text equals the JSON library's dump, and reading copes with absent or odd
 * values. A parse result is then checked for how it sorts rows into valid and invalid and counts
 * them, and the field names and column mapping for their lookups. The draft tests share fullDraft
 * as their filled-in sample and set the time zone before building it, since its dates are local.
 */
#include "features/import/domain/import_models.h"

#include "support/scoped_time_zone.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

// Gives every member a value, with type, status and instrument type away from their fallbacks, so
// a key lost on the way to JSON or back makes the drafts unequal. The tax is a present zero, which
// must not come back as an absent one.
ActivityDraft fullDraft() {
    ActivityDraft d;
    d.date = DateTime::local(2024, 3, 5);
    d.type = ActivityType::transferIn;
    d.status = "pending";
    d.currency = "HKD";
    d.subtype = "DRIP";
    d.symbol = "00700";
    d.name = "Tencent";
    d.quantity = Decimal("100");
    d.unitPrice = Decimal("301.25");
    d.amount = Decimal("30125");
    d.fee = Decimal("1.50");
    d.tax = Decimal(0);
    d.splitRatio = Decimal("0.5");
    d.exchangeMic = "XHKG";
    d.instrumentType = InstrumentType::privateEquity;
    d.notes = "note";
    d.providerSymbol = "hk00700";
    d.charges = {{"fee", "commission", Decimal("1.5")}};
    d.accountName = "Main";
    d.sourceGroupId = "g1";
    d.activityTypeOverride = "buy";
    d.fxRate = Decimal("0.128");
    d.settlementDate = DateTime::local(2024, 3, 7);
    d.timestamp = DateTime::local(2024, 3, 5, 9, 30);
    return d;
}

TEST(ImportModelsTest, DraftJsonRoundTripsWithEveryKey) {
    // Set before the first DateTime::local, so building, writing and reading the dates all use one
    // zone whatever the machine is set to.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    const ActivityDraft full = fullDraft();
    const auto json = full.toJson();
    // The fee was built from "1.50", so the trailing zero has to go.
    EXPECT_EQ(json["fee"], "1.5");  // decimals as canonical text
    EXPECT_EQ(json["date"], "2024-03-05T00:00:00.000");
    EXPECT_EQ(json["type"], "transfer_in");
    EXPECT_EQ(json["instrumentType"], "private_equity");
    // Dumping and parsing again turns the ordered document into the plain json that fromJson
    // takes, and proves the text itself can be read. Equality also needs Decimal to compare by
    // value, as the fee returns from "1.5".
    EXPECT_EQ(ActivityDraft::fromJson(nlohmann::json::parse(json.dump())), full);

    ActivityDraft bare;
    bare.date = DateTime::local(2024, 1, 1);
    bare.currency = "USD";
    const auto bareJson = bare.toJson();
    std::vector<std::string> keys;
    for (const auto& [k, v] : bareJson.items()) keys.push_back(k);
    // Comparing whole vectors fixes the order as well as the set of keys, so a new draft member
    // needs a new entry here. Absent values still have their key.
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "type", "status", "currency", "subtype", "symbol", "name",
                                              "quantity", "unitPrice", "amount", "fee", "tax", "splitRatio",
                                              "exchangeMic", "instrumentType", "notes", "providerSymbol", "charges",
                                              "accountName", "sourceGroupId", "activityTypeOverride", "fxRate",
                                              "settlementDate", "timestamp"}));
    EXPECT_TRUE(bareJson["symbol"].is_null());
    EXPECT_EQ(ActivityDraft::fromJson(nlohmann::json::parse(bareJson.dump())), bare);
}

// The text written for the run's records is the document's dump, byte for byte: every key, nulls,
// several charges and none, texts that need escapes and UTF-8.
TEST(ImportModelsTest, DraftTextIsTheDocumentsDump) {
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    ActivityDraft bare;
    bare.date = DateTime::local(2024, 1, 1);
    bare.currency = "USD";
    ActivityDraft escaped = fullDraft();
    // Covers a quote, a tab, a backslash, a control character without a short escape and
    // multi-byte UTF-8 in one text.
    escaped.notes = "say \"hi\"\t\\ \x01 \xE8\x8C\x85\xE5\x8F\xB0";
    // The length 8 counts the embedded NUL (3 + 1 + 4); without it the string would end at "nul".
    escaped.name = std::string("nul\0name", 8);
    escaped.charges = {{"fee", "commission", Decimal("1.5")}, {"tax", "stamp \"duty\"", Decimal("-0.10")}};
    escaped.timestamp = std::nullopt;
    for (const ActivityDraft& draft : {fullDraft(), bare, escaped}) {
        SCOPED_TRACE(draft.toJson().dump());
        EXPECT_EQ(draft.toJsonText(), draft.toJson().dump());
        // Starting from a non-empty string shows that appendJsonText adds to what is there instead
        // of replacing it. A draft without charges leaves just the bracket.
        std::string line = "[";
        draft.charges.empty() ? void() : draft.charges.front().appendJsonText(line);
        EXPECT_EQ(line, draft.charges.empty() ? "[" : "[" + draft.charges.front().toJson().dump());
    }
}

TEST(ImportModelsTest, DraftFromJsonFallsBackOnWhatIsMissingOrOdd) {
    const auto empty = ActivityDraft::fromJson(nlohmann::json::object());
    EXPECT_EQ(empty.type, ActivityType::buy);
    EXPECT_EQ(empty.status, "posted");
    EXPECT_EQ(empty.currency, "");
    EXPECT_EQ(empty.instrumentType, InstrumentType::equity);
    EXPECT_EQ(empty.date, DateTime::local(1970, 1, 1));
    EXPECT_TRUE(empty.charges.empty());

    // JSON numbers are accepted where text is usual: 12.5 becomes a decimal and 7 the symbol "7".
    // Text that is no number leaves the amount absent.
    const auto odd = ActivityDraft::fromJson(nlohmann::json::parse(R"({
        "type": "gift", "instrumentType": "gadget", "date": "yesterday", "quantity": 12.5, "amount": "abc",
        "symbol": 7, "charges": [{"label": "commission"}, 3, {"category": "tax", "label": "x", "amount": "bad"}]
    })"));
    // An unrecognised type becomes unknown, while a missing one becomes buy as above. The
    // instrument type falls back to equity in both cases.
    EXPECT_EQ(odd.type, ActivityType::unknown);
    EXPECT_EQ(odd.instrumentType, InstrumentType::equity);
    EXPECT_EQ(odd.date, DateTime::local(1970, 1, 1));
    EXPECT_EQ(odd.quantity, Decimal("12.5"));
    EXPECT_EQ(odd.amount, std::nullopt);
    EXPECT_EQ(odd.symbol, "7");
    // The entry 3 is not an object and is dropped, so three entries give two lines. A missing
    // category reads as "fee", and a missing or unreadable amount as zero.
    ASSERT_EQ(odd.charges.size(), 2u);
    EXPECT_EQ(odd.charges[0], (ImportChargeLine{"fee", "commission", Decimal(0)}));
    EXPECT_EQ(odd.charges[1], (ImportChargeLine{"tax", "x", Decimal(0)}));
    EXPECT_EQ(ActivityDraft::fromJson(nlohmann::json::array()).type, ActivityType::buy);
}

ImportIssue issueOf(ImportIssueCode code, std::optional<int> row = std::nullopt) {
    ImportIssue i;
    i.code = code;
    i.row = row;
    return i;
}

TEST(ImportModelsTest, ParseResultCountsRowsAndCurrencies) {
    auto row = [](int n, const char* currency, bool withIssue) {
        ImportRow r;
        r.row = n;
        r.draft = ActivityDraft{};
        r.draft->currency = currency;
        if (withIssue) r.issues.push_back(issueOf(ImportIssueCode::invalidNumber, n));
        return r;
    };
    ImportParseResult result;
    // Rows 2, 4 and 5 are valid. Row 3 has a draft but also an issue, and row 6 has no issue but
    // no draft, so both are invalid.
    result.rows = {row(2, "USD", false), row(3, "EUR", true), row(4, "HKD", false), row(5, "USD", false),
                   ImportRow{6, std::nullopt, {}, {}}};
    EXPECT_EQ(result.validRows().size(), 3u);
    EXPECT_EQ(result.invalidRows().size(), 2u);
    EXPECT_EQ(result.errorCount(), 2);
    // EUR is left out because its row is invalid, and the second USD is not repeated.
    EXPECT_EQ(result.currencies(), (std::vector<std::string>{"USD", "HKD"}));
    result.issues.push_back(issueOf(ImportIssueCode::noRows));
    // A whole-file issue adds to the invalid rows: 2 + 1 = 3.
    EXPECT_EQ(result.errorCount(), 3);

    ImportParseResult onlyFileIssue;
    onlyFileIssue.issues.push_back(issueOf(ImportIssueCode::emptyFile));
    EXPECT_TRUE(onlyFileIssue.hasBlockingErrors());
    result.totalRows = 9;
    // Replacing the rows leaves the total at 9; it is not recounted from the new rows.
    const auto copy = result.copyWithRows({});
    EXPECT_TRUE(copy.rows.empty());
    EXPECT_EQ(copy.totalRows, 9);
    EXPECT_EQ(copy.issues, result.issues);
}

TEST(ImportModelsTest, NamesFieldsAndIssueCodes) {
    EXPECT_EQ(headerKey(ActivityField::unitPrice), "unit_price");
    EXPECT_EQ(memberName(ActivityField::activityTypeOverride), "activityTypeOverride");
    EXPECT_EQ(activityFieldFromName("exchangeMic"), ActivityField::exchangeMic);
    // The lookup takes member names, not the snake case header keys.
    EXPECT_EQ(activityFieldFromName("exchange_mic"), std::nullopt);
    EXPECT_EQ(memberName(ImportIssueCode::unknownAccount), "unknownAccount");
    EXPECT_EQ(memberName(ImportIssueCode::unknown), "unknown");
    EXPECT_EQ(allActivityFields().back(), ActivityField::time);

    // Two fields share column 0, which is a real column and must stay distinct from having none.
    // Each call returns a new mapping, so m still holds both fields for the checks below.
    const ColumnMapping m = ColumnMapping().withField(ActivityField::date, 0).withField(ActivityField::time, 0);
    EXPECT_EQ(m[ActivityField::time], 0);
    EXPECT_EQ(m.withField(ActivityField::time, std::nullopt)[ActivityField::time], std::nullopt);
    EXPECT_EQ(m.withoutFields({ActivityField::date})[ActivityField::date], std::nullopt);
    EXPECT_EQ(m.withoutFields({}), m);
}

}  // namespace
}  // namespace qv
