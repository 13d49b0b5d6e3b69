/*
 * Runs the asset repository against a database and checks each call from several sides: the
 * returned record, the stored rows, the queued sync events and the log lines. Requests start from
 * a minimal one that tests alter, and futures are awaited before anything is checked. A fixed time
 * zone and a clock moved by hand make days and timestamps predictable. Events add up within a test
 * unless the table is emptied, so the expected counts include the ones from setup calls. The last
 * test covers the default quote provider for a currency instead.
 */
#include "portfolio/ledger/asset_repository.h"

#include "core/database/tables/quote_records.h"
#include "core/ids/sync_ids.h"
#include "core/logging/log_level.h"
#include "portfolio/ledger/asset_defaults.h"
#include "support/ledger_repository_fixture.h"
#include "support/log_capture.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

// Holds only the five required values, so sending it again to a matching row must change nothing.
// Tests add the optional fields they are about.
AssetRequest apple() {
    AssetRequest r;
    r.instrumentType = InstrumentType::equity;
    r.name = "Apple";
    r.quoteCurrency = "USD";
    r.quoteMode = "market";
    r.symbol = "AAPL";
    return r;
}

class AssetRepositoryTest : public testing::LedgerRepositoryTest {
protected:
    // Reads through the fixture and not the repository, so a returned record can be compared with
    // what is stored.
    std::optional<AssetRecord> raw(const std::string& id) { return rowById<AssetRecord>(id); }
    // No filter on deletion: soft-deleted quotes show up too, which lets a test tell a revived row
    // from an added one.
    std::vector<QuoteRecord> quotes() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<QuoteRecord>("ORDER BY rowid"); }));
    }
    // The repository's own lines, with their level.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        // `rfind` with position 0 matches only at the start of the message. Levels shrink to one
        // letter: "D" for anything below info, "E" for anything above it.
        for (const auto& r : logs.records())
            if (r.message.rfind("[资产]", 0) == 0)
                out.push_back(std::string(r.level == log_level::kInfo  ? "I "
                                          : r.level < log_level::kInfo ? "D "
                                                                       : "E ") +
                              r.message);
        return out;
    }

    // Members are built in this order, so the zone and the log capture are in place before the
    // repository. The fixture's `db` must be ready by then as well, since `repo` dereferences it
    // while being constructed.
    testing::ScopedTimeZone tz{"Asia/Shanghai"};
    testing::LogCapture logs;
    AssetRepository repo{*db, clock, AppLogger("Quenval.资产")};
    // Computed from the normalised pair, so it is the expected id for any spelling of symbol and
    // currency.
    const std::string appleId = SyncIds::asset("AAPL", "USD");
};

TEST_F(AssetRepositoryTest, CreatesANormalisedAssetUnderTheDerivedId) {
    AssetRequest r = apple();
    r.symbol = "  aapl ";
    r.quoteCurrency = "usd";
    r.name = " Apple ";
    r.exchangeMic = " xnas ";
    r.providerSymbol = "  ";
    r.isin = " US0378331005 ";
    const AssetRecord a = await(repo.findOrCreate(r));
    EXPECT_EQ(a.id, appleId);
    EXPECT_EQ(a.symbol, "AAPL");
    EXPECT_EQ(a.quoteCurrency, "USD");
    EXPECT_EQ(a.name, "Apple");
    EXPECT_EQ(a.exchangeMic, "XNAS");
    // Two blanks count as not given and are stored as absent, not as an empty string.
    EXPECT_EQ(a.providerSymbol, std::nullopt);
    EXPECT_EQ(a.isin, "US0378331005");
    EXPECT_EQ(a.instrumentType, "equity");
    EXPECT_EQ(a.quoteMode, "market");
    // The request sets neither `kind` nor the multiplier, so these two show that the returned
    // record is the stored row with its defaults.
    EXPECT_EQ(a.kind, "investment");
    EXPECT_EQ(a.contractMultiplier, Decimal(1));
    EXPECT_FALSE(a.isAlternative);
    EXPECT_TRUE(a.isActive);
    // Times come back from the database as local values, hence the conversion of the expected one.
    EXPECT_EQ(a.createdAt, clock.nowUtc().toLocal());
    EXPECT_EQ(events(), (Strings{"asset/" + appleId + "/upsert"}));
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{
            "D [资产] 查找/创建 | 代码=AAPL | 名称=Apple | 类型=equity | 币种=USD | MIC=XNAS | 模式=market | 来源=自动",
            "I [资产] 已创建 | 代码=AAPL | 名称=Apple | id=" + appleId +
                " | 类型=equity | 币种=USD | 模式=market | 来源=自动 | MIC=XNAS"}));
}

TEST_F(AssetRepositoryTest, AnUnchangedAssetIsLeftAlone) {
    AssetRequest r = apple();
    r.preferredProvider = "SINA";
    const AssetRecord first = await(repo.findOrCreate(r));
    logs.clear();
    // With the clock a day ahead, any write would move the update time and break the equality with
    // `first`.
    clock.advanceDays(1);
    const AssetRecord again = await(repo.findOrCreate(apple()));  // no provider: the stored one stays
    EXPECT_EQ(again, first);
    EXPECT_EQ(raw(appleId), first);
    // The one event is that of the creation; the second call must add none.
    EXPECT_EQ(events().size(), 1u);
    // The first line shows what was asked for (no provider, so 自动), the second what is stored
    // (SINA).
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{
            "D [资产] 查找/创建 | 代码=AAPL | 名称=Apple | 类型=equity | 币种=USD | MIC=- | 模式=market | 来源=自动",
            "I [资产] 已存在 | 代码=AAPL | 币种=USD | id=" + appleId + " | 模式=market | 来源=SINA | MIC=-"}));
}

TEST_F(AssetRepositoryTest, RestoresADeletedAssetUnderEitherId) {
    // The first id is the derived one; the second can only be found through symbol and currency.
    // Both tables are emptied each round, as the old row would block the next insert by its unique
    // key and old events would spoil the list.
    for (const std::string& id : {SyncIds::asset("AAPL", "USD"), std::string("legacy-id")}) {
        SCOPED_TRACE(id);
        exec("DELETE FROM asset_records");
        exec("DELETE FROM sync_outbox_records");
        // The row is both inactive and deleted, so the checks below show that one call undoes
        // both.
        exec(
            "INSERT INTO asset_records (id, symbol, name, quote_currency, quote_mode, is_active, created_at, "
            "updated_at, deleted_at) VALUES (?, 'AAPL', 'Old', 'USD', 'market', 0, 100, 100, 200)",
            {id});
        logs.clear();
        const AssetRecord a = await(repo.findOrCreate(apple()));
        EXPECT_EQ(a.id, id);
        EXPECT_EQ(a.name, "Old");  // an existing asset keeps its name
        EXPECT_TRUE(a.isActive);
        EXPECT_EQ(a.deletedAt, std::nullopt);
        EXPECT_EQ(a.updatedAt, clock.nowUtc().toLocal());
        // The event names the id the row already had, not the derived one.
        EXPECT_EQ(events(), (Strings{"asset/" + id + "/upsert"}));
        const auto l = lines();
        // Four lines: search, restored, already there, updated. The last appears although no field
        // differs, because the restore itself counts as a change.
        ASSERT_EQ(l.size(), 4u);
        EXPECT_EQ(l[1], "I [资产] 已恢复 | 代码=AAPL | id=" + id);
        EXPECT_EQ(l[2], "I [资产] 已存在 | 代码=AAPL | 币种=USD | id=" + id + " | 模式=market | 来源=自动 | MIC=-");
        EXPECT_EQ(l[3], "I [资产] 已更新 | 代码=AAPL | 模式=market | 来源=自动 | MIC=-");
    }
}

TEST_F(AssetRepositoryTest, WritesWhatTheCallerKnowsDifferently) {
    // `request` alters a plain request sent to a seeded asset. `changes` predicts three things at
    // once: a second event, a new update time and one more log line.
    struct Case {
        const char* name;
        std::function<void(AssetRequest&)> request;
        bool changes;
        std::function<void(const AssetRecord&)> check;
    };
    // Read these against the seed in the loop below. The "same" cases repeat a seeded value, and
    // whether that writes depends on the field: a repeated risk category does, a repeated ISIN
    // does not.
    const std::vector<Case> cases = {
        {"quote mode", [](AssetRequest& r) { r.quoteMode = "manual"; }, true,
         [](const AssetRecord& a) { EXPECT_EQ(a.quoteMode, "manual"); }},
        {"same risk category still writes", [](AssetRequest& r) { r.riskCategory = "R2"; }, true,
         [](const AssetRecord& a) { EXPECT_EQ(a.riskCategory, "R2"); }},
        {"ISIN with a leading blank", [](AssetRequest& r) { r.isin = " US1"; }, true,
         [](const AssetRecord& a) { EXPECT_EQ(a.isin, "US1"); }},
        {"same ISIN", [](AssetRequest& r) { r.isin = "US1"; }, false, [](const AssetRecord&) {}},
        {"blank MIC replaces the stored one", [](AssetRequest& r) { r.exchangeMic = " "; }, true,
         [](const AssetRecord& a) { EXPECT_EQ(a.exchangeMic, ""); }},
        {"MIC trimmed and upper-cased", [](AssetRequest& r) { r.exchangeMic = "xnys "; }, true,
         [](const AssetRecord& a) { EXPECT_EQ(a.exchangeMic, "XNYS"); }},
        {"same MIC in another case", [](AssetRequest& r) { r.exchangeMic = "xnas"; }, false, [](const AssetRecord&) {}},
        {"blank provider symbol", [](AssetRequest& r) { r.providerSymbol = "  "; }, false,
         [](const AssetRecord& a) { EXPECT_EQ(a.providerSymbol, "AAPL.O"); }},
        {"provider", [](AssetRequest& r) { r.preferredProvider = "YAHOO"; }, true,
         [](const AssetRecord& a) { EXPECT_EQ(a.preferredProvider, "YAHOO"); }},
        {"same alternative flag", [](AssetRequest& r) { r.isAlternative = false; }, false, [](const AssetRecord&) {}},
        {"bond fields without comparison", [](AssetRequest& r) { r.couponRate = Decimal("0.05"); }, true,
         [](const AssetRecord& a) { EXPECT_EQ(a.couponRate, Decimal("0.05")); }},
        {"same purchase price", [](AssetRequest& r) { r.purchasePrice = Decimal("100.0"); }, false,
         [](const AssetRecord&) {}},
        {"new sub-type", [](AssetRequest& r) { r.subType = " reit "; }, true,
         [](const AssetRecord& a) { EXPECT_EQ(a.subType, "reit"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM asset_records");
        exec("DELETE FROM sync_outbox_records");
        AssetRequest seed = apple();
        seed.exchangeMic = "XNAS";
        seed.providerSymbol = "AAPL.O";
        seed.preferredProvider = "SINA";
        seed.isin = "US1";
        seed.riskCategory = "R2";
        seed.purchasePrice = Decimal("100");
        const AssetRecord before = await(repo.findOrCreate(seed));
        // Without this step a write could carry the same update time as the creation and go
        // unnoticed.
        clock.advanceSeconds(60);
        logs.clear();
        AssetRequest r = apple();
        c.request(r);
        const AssetRecord after = await(repo.findOrCreate(r));
        c.check(after);
        // The seed's creation accounts for the first event. Fields that are written in several
        // updates would still add only one.
        EXPECT_EQ(events().size(), c.changes ? 2u : 1u);
        EXPECT_EQ(after.updatedAt != before.updatedAt, c.changes);
        // Search and already-there lines appear in both cases; the third is the update line.
        EXPECT_EQ(lines().size(), c.changes ? 3u : 2u);
        EXPECT_EQ(raw(appleId), after);
    }
}

TEST_F(AssetRepositoryTest, ACreationThatCannotBeReadBackLeavesNothing) {
    // The insert itself succeeds, but the trigger marks the new row deleted at once, so the read
    // that follows finds nothing.
    exec(
        "CREATE TRIGGER hide AFTER INSERT ON asset_records BEGIN "
        "UPDATE asset_records SET deleted_at = 1 WHERE id = NEW.id; END");
    try {
        await(repo.findOrCreate(apple()));
        ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
        EXPECT_EQ(std::string(e.what()), "资产创建失败");
    }
    // The exception rolled back the insert together with the trigger's change; only the log line
    // outlives it.
    EXPECT_EQ(raw(appleId), std::nullopt);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(lines().back(), "E [资产] 创建后读取失败 | 代码=AAPL | id=" + appleId);
}

TEST_F(AssetRepositoryTest, InsideAnotherWriteItFailsWithIt) {
    EXPECT_ANY_THROW(await(db->transaction([&](db::Executor& ex) {
        // The inner call succeeds here, so the missing row and event below are due to the outer
        // rollback alone.
        EXPECT_EQ(repo.findOrCreate(ex, apple()).id, appleId);
        throw std::runtime_error("the outer write failed");
    })));
    EXPECT_EQ(raw(appleId), std::nullopt);
    EXPECT_TRUE(events().empty());
}

TEST_F(AssetRepositoryTest, TodaysPriceIsOneRowRevivedUnderItsId) {
    const AssetRecord a = await(repo.findOrCreate(apple()));
    clock.set(DateTime::utc(2024, 3, 5, 20));  // already 6 March in Shanghai
    await(repo.savePrice(a.id, "usd", Decimal("10.5")));
    // Taken before the clock moves on: the second save must keep this creation time.
    const DateTime created = clock.nowUtc().toLocal();
    clock.advanceSeconds(60);
    await(repo.savePrice(a.id, "USD", Decimal("11")));
    auto rows = quotes();
    ASSERT_EQ(rows.size(), 1u);
    // The expected id uses the Shanghai date, 6 March, and not the UTC date of the clock.
    const std::string id = SyncIds::manualQuote(a.id, DateTime::local(2024, 3, 6), "manual");
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].day, DateTime::local(2024, 3, 6));
    EXPECT_EQ(rows[0].close, Decimal("11"));
    EXPECT_EQ(rows[0].currency, "USD");
    EXPECT_EQ(rows[0].source, "manual");
    EXPECT_EQ(rows[0].createdAt, created);
    const std::string day = DateTime::local(2024, 3, 6).toIso8601String();
    const auto l = lines();
    // Guards the index below: with fewer than two lines `l.size() - 2` would wrap around.
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2],
              "I [资产] 写入手工价格 | assetId=" + a.id + " | 价格=10.5 | 币种=USD | 日期=" + day + " | 新增");
    EXPECT_EQ(l.back(), "I [资产] 写入手工价格 | assetId=" + a.id + " | 价格=11 | 币种=USD | 日期=" + day + " | 更新");

    // The row stays in the table with a deletion mark, and the next save must clear that mark
    // instead of adding a row.
    await(repo.deleteManualQuote(id));
    EXPECT_TRUE(quotes()[0].deletedAt);
    await(repo.savePrice(a.id, "USD", Decimal("12")));
    rows = quotes();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].deletedAt, std::nullopt);
    EXPECT_EQ(rows[0].close, Decimal("12"));
    // Creation, two prices, the deletion and the revival: each write left its own event, in order.
    EXPECT_EQ(events(),
              (Strings{"asset/" + a.id + "/upsert", "manual_quote/" + id + "/upsert", "manual_quote/" + id + "/upsert",
                       "manual_quote/" + id + "/delete", "manual_quote/" + id + "/upsert"}));
}

TEST_F(AssetRepositoryTest, ManualQuotesAndTheirDeletion) {
    const AssetRecord a = await(repo.findOrCreate(apple()));
    await(repo.saveManualQuote(
        {a.id, Decimal("9.9"), std::nullopt, "usd", DateTime::utc(2024, 2, 1, 23), std::nullopt, " broker "}));
    const auto rows = quotes();
    ASSERT_EQ(rows.size(), 1u);
    // The id is the same as for "broker" without blanks, while the source column below keeps the
    // text as typed.
    EXPECT_EQ(rows[0].id, SyncIds::manualQuote(a.id, DateTime::local(2024, 2, 1), "broker"));
    EXPECT_EQ(rows[0].source, " broker ");
    // In Shanghai that instant is already 2 February, 07:00; the stored day must not follow it.
    EXPECT_EQ(rows[0].day, DateTime::local(2024, 2, 1));  // the date of the value's own fields
    EXPECT_EQ(rows[0].currency, "USD");
    EXPECT_EQ(rows[0].createdAt, clock.nowUtc().toLocal());

    // An edit keeps the id and creation time it is given.
    await(repo.saveManualQuote(
        {a.id, Decimal("9.8"), DateTime::utc(2024, 1, 1), "USD", DateTime::local(2024, 2, 1), rows[0].id, " broker "}));
    EXPECT_EQ(quotes()[0].close, Decimal("9.8"));
    // Midnight UTC on 1 January reads back as 08:00 in Shanghai, the same instant.
    EXPECT_EQ(quotes()[0].createdAt, DateTime::local(2024, 1, 1, 8));

    // No row has this id, so the existing quote stays live, yet the delete event is queued.
    await(repo.deleteManualQuote("nobody"));
    EXPECT_EQ(quotes()[0].deletedAt, std::nullopt);
    EXPECT_EQ(events().back(), "manual_quote/nobody/delete");
    // One asset, two saves of the quote and one deletion.
    EXPECT_EQ(events().size(), 4u);
}

TEST_F(AssetRepositoryTest, ProfileSetsFieldsAndNeverClearsOne) {
    const AssetRecord a = await(repo.findOrCreate(apple()));
    AssetProfileFields p;
    p.sector = "Tech";
    p.country = "US";
    p.contractMultiplier = Decimal("100");
    await(repo.updateProfile(a.id, p));
    AssetProfileFields q;
    q.assetClass = " Equity ";
    // Only the asset class is given this time; sector, country and multiplier must survive from
    // the first call.
    await(repo.updateProfile(a.id, q));
    const auto row = raw(a.id);
    EXPECT_EQ(row->sector, "Tech");
    EXPECT_EQ(row->country, "US");
    EXPECT_EQ(row->assetClass, " Equity ");  // untrimmed
    EXPECT_EQ(row->contractMultiplier, Decimal("100"));
    // The creation and two updates.
    EXPECT_EQ(events().size(), 3u);
    // An id without a row is no error: nothing is read back, so the count stays at three.
    await(repo.updateProfile("missing", p));
    EXPECT_EQ(events().size(), 3u);
}

// The currency is matched regardless of case and surrounding blanks. EUR stands for a currency
// without a default, which gives an absent value.
TEST(AssetDefaults, QuoteProviderByCurrency) {
    EXPECT_EQ(defaultQuoteProviderForCurrency(" hkd "), "TENCENT");
    EXPECT_EQ(defaultQuoteProviderForCurrency("CNY"), "TENCENT");
    EXPECT_EQ(defaultQuoteProviderForCurrency("usd"), "SINA");
    EXPECT_EQ(defaultQuoteProviderForCurrency("EUR"), std::nullopt);
}

}  // namespace
}  // namespace qv
