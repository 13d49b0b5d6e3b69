// Every synced kind written by the local payload writers and applied on another device comes back as the
// same row.
#include "core/database/app_database.h"
#include "core/database/sync/sync_payloads.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/money/decimal.h"
#include "core/security/secure_storage_service.h"
#include "core/text/number_text.h"
#include "features/sync/data/secure_sync_key_store.h"
#include "features/sync/data/sync_apply_service.h"
#include "features/sync/data/xchacha_sync_cipher.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/in_memory_secure_store.h"
#include "support/scoped_time_zone.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

// The parse result is dereferenced unchecked, so pass only literals that are valid decimals.
Decimal roundTripDec(const char* text) {
    return *Decimal::parse(text);
}

// Each record is turned into a payload, sealed, opened and applied to an empty database; the
// stored row is then turned into a payload again and the two texts are compared. That covers each
// field the payload writers emit without comparing records member by member, but a field they
// leave out goes unnoticed.
TEST(SyncApplyRoundTrip, EveryKindArrivesAsTheRowThatWasWritten) {
    // In a zone away from UTC, a date read or written as local time would come back shifted and
    // fail the comparison.
    qv::testing::ScopedTimeZone zone("America/New_York");
    qv::testing::TempDir dir;
    // The service keeps a reference to this clock, and the check of the deletion stamps at the end
    // reads it too.
    qv::testing::FakeClock clock{DateTime::utc(2024, 6, 1, 12)};
    // The receiving side is the only database here: the sending side exists just as the records
    // below.
    auto target = db::testing::openDatabase(dir.file("b.sqlite"));
    // Two different instants, so that a mix-up of the created and updated times shows.
    const DateTime t0 = DateTime::utc(2024, 1, 2, 3, 4, 5);
    const DateTime t1 = DateTime::utc(2024, 2, 3, 4, 5, 6);

    PlatformRecord platform{"pl", "Broker", "bank", "https://x", "logo", "prov", 3, false, t0, t1, std::nullopt};
    PortfolioRecord portfolio{"pf", "Core", true, "desc", "#ff0000", 2, t0, t1, std::nullopt};
    AccountRecord account{"acc", "Main", "brokerage", "Family", "pf", "pl", "123", "prov", "pa-1", "EUR", true,
                          true, false, "average", "holdings", R"({"a":1})", t0, t1, std::nullopt};
    // Fields not set below keep the record's defaults and have to come back that way as well.
    AssetRecord asset;
    asset.id = "as";
    asset.symbol = "ABC";
    asset.name = "ABC Corp";
    asset.kind = "investment";
    asset.instrumentType = "bond";
    asset.quoteCurrency = "EUR";
    asset.quoteMode = "market";
    asset.isin = "XS0000000000";
    asset.couponRate = roundTripDec("0.0375");
    asset.maturityDate = DateTime::utc(2030, 5, 1);
    asset.faceValue = roundTripDec("1000");
    asset.contractMultiplier = roundTripDec("1");
    asset.isAlternative = true;
    asset.isActive = true;
    asset.createdAt = t0;
    asset.updatedAt = t1;
    ActivityRecord activity;
    activity.id = "act";
    activity.accountId = "acc";
    activity.assetId = "as";
    activity.type = "buy";
    activity.status = "posted";
    activity.activityDate = DateTime::utc(2024, 3, 1, 14, 30);
    // Twenty significant digits, more than a double can hold, so a detour through floating point
    // anywhere on the way would change the text.
    activity.quantity = roundTripDec("12.345678901234567890");
    activity.unitPrice = roundTripDec("99.5");
    activity.fee = roundTripDec("0.01");
    activity.currency = "EUR";
    activity.isExternal = false;
    activity.needsReview = true;
    activity.createdAt = t0;
    activity.updatedAt = t1;
    HoldingsSnapshotRecord snapshot{"hs", "acc", DateTime::utc(2024, 4, 1), "import", t0, t1, std::nullopt};
    // The child names the snapshot that carries it. The receiver overwrites that id with the
    // carrier's, so any other value would not come back the same.
    std::vector<SnapshotPositionRecord> positions{
        {"po1", "hs", "as", roundTripDec("5"), roundTripDec("101.2"), "EUR", std::nullopt, roundTripDec("480"), t1}};
    // A negative amount, so the sign makes the trip too.
    std::vector<SnapshotBalanceRecord> balances{{"ba1", "hs", "cash", "EUR", roundTripDec("-12.5"), "Margin", std::nullopt}};
    QuoteRecord quote;
    quote.id = "q";
    quote.assetId = "as";
    quote.day = DateTime::utc(2024, 5, 1);
    quote.close = roundTripDec("101.25");
    quote.volume = roundTripDec("1000000");
    quote.currency = "EUR";
    quote.source = "manual";
    quote.createdAt = t0;
    ContributionLimitRecord limit{"cl", "acc", "ISA", DateTime::utc(2024, 4, 6), DateTime::utc(2025, 4, 5),
                                  roundTripDec("20000"), "GBP", "note", t0, t1, std::nullopt};
    TaxonomyRecord taxonomy{"tx", "Regions", "custom", "asset", false, 1, t0, t1, std::nullopt};
    TaxonomyCategoryRecord category{"tc", "tx", std::nullopt, "Europe", "#00ff00", 4, false, R"({"k":"v"})", t0, t1,
                                    std::nullopt};
    AssetTaxonomyAssignmentRecord assignment{"aa", "as", "tx", "tc", "rule", "0.9", t0, t1, std::nullopt};
    WidgetTargetRecord widget{"wt", "home", "acc", "allocation", roundTripDec("0.25"), "EUR", "ratio", t0, t1,
                              std::nullopt};

    struct Sent {
        SyncEntity entity;
        std::string id;
        std::string payload;
    };
    // Ordered so that a row comes after the rows it names: platform and portfolio before the
    // account, account and asset before the activity, taxonomy before its category, and both
    // before the assignment. The position in this list also links the payloads, the events and the
    // rows read back, so a new kind needs its place in each.
    const std::vector<Sent> sent = {
        {SyncEntity::platform, "pl", SyncPayloads::platform(platform)},
        {SyncEntity::portfolio, "pf", SyncPayloads::portfolio(portfolio)},
        {SyncEntity::account, "acc", SyncPayloads::account(account)},
        {SyncEntity::asset, "as", SyncPayloads::asset(asset)},
        {SyncEntity::activity, "act", SyncPayloads::activity(activity)},
        {SyncEntity::holdingsSnapshot, "hs", SyncPayloads::holdingsSnapshot(snapshot, positions, balances)},
        {SyncEntity::manualQuote, "q", SyncPayloads::manualQuote(quote)},
        {SyncEntity::contributionLimit, "cl", SyncPayloads::contributionLimit(limit)},
        {SyncEntity::appPreference, "theme", SyncPayloads::appPreference("theme", t1, "dark")},
        {SyncEntity::taxonomy, "tx", SyncPayloads::taxonomy(taxonomy)},
        {SyncEntity::taxonomyCategory, "tc", SyncPayloads::taxonomyCategory(category)},
        {SyncEntity::assetTaxonomyAssignment, "aa", SyncPayloads::assetTaxonomyAssignment(assignment)},
        {SyncEntity::widgetTarget, "wt", SyncPayloads::widgetTarget(widget)},
    };

    // Sealed on one device, opened on the other, as the engine carries them.
    const sync_crypto::Bytes root(32, 0x21);
    // Each call builds a separate store, so the two ciphers share nothing but the root key.
    auto keysFor = [&] {
        auto keys = std::make_shared<SecureSyncKeyStore>(
            std::make_shared<SecureStorageService>(std::make_shared<qv::testing::InMemorySecureStore>()));
        keys->setRootKey(root);
        return keys;
    };
    XchachaSyncCipher sender(keysFor()), receiver(keysFor());
    std::vector<SyncApplyEvent> events;
    // Event ids and clock counters run from 0 and sequence numbers from 1, so the thirteenth and
    // last event is evt-12 with seq 13. The operation is left at its default, which has to be an
    // upsert for the rows to exist below.
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SyncApplyEvent e;
        e.id = "evt-" + intText(i);
        e.entity = sent[i].entity;
        e.entityId = sent[i].id;
        e.hlc = "1717243200000:" + intText(i) + ":dev_a";
        e.seq = static_cast<std::int64_t>(i) + 1;
        // Opening is given the same entity, ids, clock text and workspace as sealing; the event
        // carries only the decrypted text onwards.
        const auto envelope = sender.encrypt(e.entity, e.entityId, e.id, e.hlc, 1, sent[i].payload, "ws");
        e.payload = receiver.decrypt(envelope.ciphertext, envelope.enc, e.entity, e.entityId, e.id, e.hlc, "ws");
        events.push_back(std::move(e));
    }
    SyncApplyService service(target, clock);
    // The result counts the events written. One refused by a constraint is skipped without failing
    // the batch, so it shows here as a lower number.
    ASSERT_EQ(service.applyBatch(events).result(), static_cast<int>(sent.size()));

    // The texts must be pushed in the order of the sent list, since they are compared by index.
    const auto back = target->run([&](db::Executor& ex) {
        // The row type cannot be deduced from the id, which is why the calls name it through
        // operator(). A missing row makes value() throw instead of yielding an empty record.
        auto one = [&]<class Row>(const std::string& id) { return ex.selectOne<Row>("WHERE id = ?", {id}).value(); };
        std::vector<std::string> out;
        out.push_back(SyncPayloads::platform(one.template operator()<PlatformRecord>("pl")));
        out.push_back(SyncPayloads::portfolio(one.template operator()<PortfolioRecord>("pf")));
        out.push_back(SyncPayloads::account(one.template operator()<AccountRecord>("acc")));
        out.push_back(SyncPayloads::asset(one.template operator()<AssetRecord>("as")));
        out.push_back(SyncPayloads::activity(one.template operator()<ActivityRecord>("act")));
        out.push_back(SyncPayloads::holdingsSnapshot(
            one.template operator()<HoldingsSnapshotRecord>("hs"),
            ex.selectRows<SnapshotPositionRecord>("WHERE snapshot_id = 'hs' ORDER BY id"),
            ex.selectRows<SnapshotBalanceRecord>("WHERE snapshot_id = 'hs' ORDER BY id")));
        out.push_back(SyncPayloads::manualQuote(one.template operator()<QuoteRecord>("q")));
        out.push_back(SyncPayloads::contributionLimit(one.template operator()<ContributionLimitRecord>("cl")));
        // A preference has no record to serialise again, so its bare value is kept and compared on
        // its own below. A missing key yields empty text, which fails against "dark".
        const auto kv = ex.selectValue("SELECT value FROM app_kv WHERE key = 'theme'");
        out.push_back(kv ? kv->toText() : "");
        out.push_back(SyncPayloads::taxonomy(one.template operator()<TaxonomyRecord>("tx")));
        out.push_back(SyncPayloads::taxonomyCategory(one.template operator()<TaxonomyCategoryRecord>("tc")));
        out.push_back(
            SyncPayloads::assetTaxonomyAssignment(one.template operator()<AssetTaxonomyAssignmentRecord>("aa")));
        out.push_back(SyncPayloads::widgetTarget(one.template operator()<WidgetTargetRecord>("wt")));
        return out;
    }).result();
    // Stops here on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(back.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].entity == SyncEntity::appPreference) {
            EXPECT_EQ(back[i], "dark");
            continue;
        }
        EXPECT_EQ(back[i], sent[i].payload) << wireName(sent[i].entity);
    }

    // Deletes of every kind: each row is marked (the preference is removed), children stay.
    std::vector<SyncApplyEvent> deletes;
    // The sequence numbers start at 100 and so exceed the 1 to 13 stored by the upserts; with a
    // lower one the apply would treat the deletes as stale. The empty payload is enough, as a
    // delete goes by kind and id alone.
    for (std::size_t i = 0; i < sent.size(); ++i)
        deletes.push_back({"del-" + intText(i), sent[i].entity, sent[i].id, SyncOperation::remove, "{}",
                           "1717243300000:" + intText(i) + ":dev_a", std::int64_t(100 + i)});
    // One per event, although deleting the account also marks its activities, snapshots and
    // contribution limits.
    ASSERT_EQ(service.applyBatch(deletes).result(), static_cast<int>(sent.size()));
    // One entry for each sent kind except the preference, which has no deletion mark and is
    // checked separately.
    const std::vector<std::pair<const char*, const char*>> tables = {
        {"platform_records", "pl"},           {"portfolio_records", "pf"},
        {"account_records", "acc"},           {"asset_records", "as"},
        {"activity_records", "act"},          {"holdings_snapshot_records", "hs"},
        {"quote_records", "q"},               {"contribution_limit_records", "cl"},
        {"taxonomy_records", "tx"},           {"taxonomy_category_records", "tc"},
        {"asset_taxonomy_assignment_records", "aa"}, {"widget_target_records", "wt"},
    };
    // The lambda captures locals by reference, so the wait at its end has to stay. It returns
    // nothing, as the ASSERT inside requires; a failure there leaves only the lambda.
    target->run([&](db::Executor& ex) {
        for (const auto& [table, id] : tables) {
            const auto deletedAt =
                ex.selectValue(std::string("SELECT deleted_at FROM ") + table + " WHERE id = ?", {std::string(id)});
            ASSERT_TRUE(deletedAt) << table;
            // The mark is stored in whole seconds. Rows already marked through the account are
            // marked again by their own event, with the same clock.
            EXPECT_EQ(deletedAt->toInt(), clock.nowUtc().toUnixSeconds()) << table;
        }
        EXPECT_FALSE(ex.selectValue("SELECT 1 FROM app_kv WHERE key = 'theme'"));
        // Deleting a snapshot marks only its header row; the position and the balance stay stored
        // under it.
        EXPECT_TRUE(ex.selectValue("SELECT 1 FROM snapshot_position_records WHERE id = 'po1'"));
        EXPECT_TRUE(ex.selectValue("SELECT 1 FROM snapshot_balance_records WHERE id = 'ba1'"));
    }).waitForFinished();
}

}  // namespace
}  // namespace qv
