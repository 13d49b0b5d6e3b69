/*
 * Fixes the exact text of the sync payloads, since other devices depend on its form. Some tests
 * compare with literals written out in full, so a renamed, moved or dropped column fails them.
 * Another builds the expected document with the JSON library and compares its dump with the
 * directly written text. The last ones cover reading: a written payload must survive the round
 * trip, and bad input must end in one kind of error.
 */
#include "core/database/sync/sync_payloads.h"

#include "core/database/tables/activity_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/text/outside_json.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qv {
namespace {

// 2024-03-05T08:30:00Z
constexpr std::int64_t kMarch5 = 1709627400;

// The flag true makes a value held in UTC; the first test passes false to get one held in local
// time.
DateTime utc(std::int64_t seconds, std::int64_t micros = 0) {
    return DateTime::fromMicrosecondsSinceEpoch(seconds * 1'000'000 + micros, true);
}

TEST(SyncPayloads, ActivityKeepsEveryKeyInOrderWithNullsDecimalsAsTextAndUtcDates) {
    // Tokyo is nine hours ahead of UTC, so a missing conversion would show as 17:30 instead of
    // 08:30.
    qv::testing::ScopedTimeZone zone("Asia/Tokyo");
    ActivityRecord a;
    a.id = "act-1";
    a.accountId = "acc-1";
    a.type = "DEPOSIT";
    a.status = "posted";
    // Held in local time: written as the same instant in UTC.
    a.activityDate = DateTime::fromMicrosecondsSinceEpoch(kMarch5 * 1'000'000 + 123456, false);
    // The trailing zero is dropped, so 1.50 is expected as the string "1.5".
    a.amount = Decimal("1.50");
    a.fee = Decimal("0");
    a.currency = "USD";
    // The quotes must come out escaped, while the three UTF-8 bytes after them must pass through
    // unchanged.
    a.notes = "say \"hi\" \xE2\x82\xAC";
    // This column holds JSON as text, so it appears as an escaped string and not as a nested
    // object.
    a.metadataJson = R"({"k":1})";
    a.isExternal = false;
    a.needsReview = true;
    a.createdAt = utc(kMarch5);
    // 1000 microseconds make one whole millisecond, so three decimals are expected here, while the
    // 123456 above needs six.
    a.updatedAt = utc(kMarch5, 1000);
    EXPECT_EQ(SyncPayloads::activity(a),
              R"({"id":"act-1","accountId":"acc-1","assetId":null,"type":"DEPOSIT","subtype":null,"status":"posted",)"
              R"("activityDate":"2024-03-05T08:30:00.123456Z","settlementDate":null,"quantity":null,"unitPrice":null,)"
              R"("amount":"1.5","fee":"0","tax":null,"splitRatio":null,"currency":"USD",)"
              R"("notes":"say \"hi\" )"
              "\xE2\x82\xAC"
              R"(","sourceGroupId":null,"idempotencyKey":null,"sourceRecordId":null,"sourceSystem":null,)"
              R"("metadataJson":"{\"k\":1}","isExternal":false,"fxRate":null,"activityTypeOverride":null,)"
              R"("needsReview":true,"isUserModified":false,"createdAt":"2024-03-05T08:30:00.000Z",)"
              R"("updatedAt":"2024-03-05T08:30:00.001Z","deletedAt":null})");
}

// The payload is the dump of a document of every field: texts with quotes, backslashes, every control
// character, DEL and UTF-8 come out byte for byte as the library writes them, and text that is not
// UTF-8 is refused as the library refuses it.
TEST(SyncPayloads, ActivityTextIsWhatTheDocumentDumps) {
    using Json = nlohmann::ordered_json;
    std::string controls;
    // Covers the control characters 1 to 31; zero has an entry of its own in the list below.
    for (int c = 1; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    // The entry with a zero byte gives its length, since a plain literal would end at that byte.
    const std::vector<std::string> texts = {
        "", "plain", "q\"uo\"te", "back\\slash\\", controls, "del\x7f", "\xE8\x8C\x85\xE5\x8F\xB0 \"x\"\n",
        std::string("nul\0in", 6), "tab\tand\r\nnewline",
    };
    for (const std::string& text : texts) {
        // Dumping the text makes control characters readable in a failure message.
        SCOPED_TRACE(Json(text).dump());
        ActivityRecord a;
        // The same text goes into a required column here and an optional one below, so both forms
        // of string field are tried.
        a.id = text;
        a.accountId = "acc";
        a.type = "BUY";
        a.activityDate = utc(kMarch5);
        a.currency = "USD";
        a.notes = text;
        a.quantity = Decimal("-12.500");
        a.isExternal = true;
        a.createdAt = utc(kMarch5);
        a.updatedAt = utc(kMarch5);
        // Keys are added in column order because the dump keeps that order and the comparison is
        // by exact text.
        Json expected = Json::object();
        expected["id"] = text;
        expected["accountId"] = "acc";
        expected["assetId"] = nullptr;
        expected["type"] = "BUY";
        expected["subtype"] = nullptr;
        // The test sets no status, so it expects whatever default the record has.
        expected["status"] = a.status;
        expected["activityDate"] = "2024-03-05T08:30:00.000Z";
        expected["settlementDate"] = nullptr;
        expected["quantity"] = "-12.5";
        for (const char* f : {"unitPrice", "amount", "fee", "tax", "splitRatio"}) expected[f] = nullptr;
        expected["currency"] = "USD";
        expected["notes"] = text;
        for (const char* f : {"sourceGroupId", "idempotencyKey", "sourceRecordId", "sourceSystem", "metadataJson"})
            expected[f] = nullptr;
        expected["isExternal"] = true;
        expected["fxRate"] = nullptr;
        expected["activityTypeOverride"] = nullptr;
        expected["needsReview"] = false;
        expected["isUserModified"] = false;
        expected["createdAt"] = "2024-03-05T08:30:00.000Z";
        expected["updatedAt"] = "2024-03-05T08:30:00.000Z";
        expected["deletedAt"] = nullptr;
        const std::string payload = SyncPayloads::activity(a);
        EXPECT_EQ(payload, expected.dump());
        // Parsing the payload and dumping it again must give back the same bytes.
        EXPECT_EQ(SyncPayloads::read(payload).dump(), payload);
    }
    ActivityRecord bad;
    // The first two high bytes form a valid character, but the last one opens a sequence that
    // never continues, so the text is not valid UTF-8.
    bad.notes = "GBK \xC3\xA9\xCC";
    EXPECT_THROW(static_cast<void>(SyncPayloads::activity(bad)), nlohmann::json::type_error);
}

TEST(SyncPayloads, PortfolioSoftDeleted) {
    PortfolioRecord p;
    p.id = "p1";
    p.name = "Main";
    p.sortOrder = 3;
    // The epoch itself is written in full, with its three zero decimals.
    p.createdAt = utc(0);
    p.updatedAt = utc(kMarch5);
    // One second after the update, so mixing up the two columns would show.
    p.deletedAt = utc(kMarch5 + 1);
    EXPECT_EQ(SyncPayloads::portfolio(p),
              R"({"id":"p1","name":"Main","isDefault":false,"description":null,"color":null,"sortOrder":3,)"
              R"("createdAt":"1970-01-01T00:00:00.000Z","updatedAt":"2024-03-05T08:30:00.000Z",)"
              R"("deletedAt":"2024-03-05T08:30:01.000Z"})");
}

TEST(SyncPayloads, HoldingsSnapshotNestsPositionsAndBalancesWithoutTheSnapshotId) {
    HoldingsSnapshotRecord s;
    s.id = "s1";
    s.accountId = "acc-1";
    s.snapshotDate = utc(kMarch5);
    s.source = "manual";
    s.createdAt = utc(kMarch5);
    // All expected texts in this test start with the snapshot's own columns; the string stops
    // after a comma so that the arrays can follow.
    const std::string head = R"({"id":"s1","accountId":"acc-1","snapshotDate":"2024-03-05T08:30:00.000Z",)"
                             R"("source":"manual","createdAt":"2024-03-05T08:30:00.000Z","updatedAt":null,)"
                             R"("deletedAt":null,)";
    // Empty lists are written as empty arrays, so both keys are present in any case.
    EXPECT_EQ(SyncPayloads::holdingsSnapshot(s, {}, {}), head + R"("positions":[],"balances":[]})");

    SnapshotPositionRecord pos;
    pos.id = "pos1";
    // The id is set on the nested rows to show that the payload leaves it out.
    pos.snapshotId = "s1";
    pos.assetId = "asset-1";
    pos.quantity = Decimal("10.000");
    pos.currency = "EUR";
    pos.costBasis = Decimal("-0.25");
    SnapshotBalanceRecord bal;
    bal.id = "bal1";
    bal.snapshotId = "s1";
    bal.kind = "cash";
    bal.currency = "EUR";
    // Exponent form is written out in digits, so 1e3 is expected as "1000", just as 10.000 above
    // becomes "10".
    bal.amount = Decimal("1e3");
    bal.updatedAt = utc(kMarch5);
    // Passing the same position twice shows that rows are neither merged nor dropped, and that the
    // array separates them properly.
    EXPECT_EQ(SyncPayloads::holdingsSnapshot(s, {pos, pos}, {bal}),
              head + R"("positions":[{"id":"pos1","assetId":"asset-1","quantity":"10","price":null,"currency":"EUR",)"
                     R"("marketValue":null,"costBasis":"-0.25","updatedAt":null},)"
                     R"({"id":"pos1","assetId":"asset-1","quantity":"10","price":null,"currency":"EUR",)"
                     R"("marketValue":null,"costBasis":"-0.25","updatedAt":null}],)"
                     R"("balances":[{"id":"bal1","kind":"cash","currency":"EUR","amount":"1000","label":null,)"
                     R"("updatedAt":"2024-03-05T08:30:00.000Z"}]})");
}

TEST(SyncPayloads, AppPreferenceHasKeyValueAndUpdateTime) {
    EXPECT_EQ(SyncPayloads::appPreference("theme", utc(kMarch5), "dark"),
              R"({"key":"theme","value":"dark","updatedAt":"2024-03-05T08:30:00.000Z"})");
}

TEST(SyncPayloads, ReadsWhatItWritesAndRefusesBadPayloads) {
    const std::string written = SyncPayloads::appPreference("theme", utc(kMarch5), "dark");
    EXPECT_EQ(SyncPayloads::read(written).dump(), written);
    for (const std::string& bad :
         {std::string("[]"), std::string("\"x\""), std::string("{\"key\":"), std::string(5000, '{')}) {
        // Ten characters are enough to tell the cases apart without printing all the braces.
        SCOPED_TRACE(bad.substr(0, 10));
        try {
            SyncPayloads::read(bad);
            // Reached only if read() returned normally, which counts as a failure.
            ADD_FAILURE() << "accepted";
        } catch (const OutsideJsonError& e) {
            // Whether the parser or the object check refused the text, the message has to name the
            // sync payload as its source.
            EXPECT_TRUE(std::string(e.what()).starts_with("Sync payload: ")) << e.what();
        }
    }
}

}  // namespace
}  // namespace qv
