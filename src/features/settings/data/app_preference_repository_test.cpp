/*
 * Runs the preference repository and its providers against a database in a temporary directory,
 * with a change log that writes to a table of its own. The tests cover a write seen through the
 * typed stream, a rollback when the log fails, defaults for unknown stored text, and a write
 * without a change log. The fixture's container overrides the database, the preferences and the
 * log, so reads through providers and direct SQL meet in the same store.
 */
#include "features/settings/data/app_preference_repository.h"

#include "core/database/app_database.h"
#include "core/database/tables/app_kv.h"
#include "core/preferences/preferences_service.h"
#include "core/preferences/preferences_store.h"
#include "core/time/date_time.h"
#include "features/settings/data/app_preference_controllers.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;
using db::testing::waitUntil;

// Records events in a table of its own, inside the caller's transaction, as the change log does.
class TableChangeLog : public AppPreferenceChangeLog {
public:
    // The failure comes before any SQL of the log, but after the repository has written the value.
    // The table is created on the first event, which outbox() has to allow for.
    void recordAppPreference(db::Executor& ex, const std::string& key, const DateTime& updatedAt,
                             const std::string& value) override {
        if (fail) throw std::runtime_error("outbox full");
        ex.execute("CREATE TABLE IF NOT EXISTS test_outbox(entity_id TEXT, payload TEXT)");
        ex.execute("INSERT INTO test_outbox VALUES (?, ?)",
                   {key, "{\"key\":\"" + key + "\",\"value\":\"" + value + "\",\"updatedAt\":\"" +
                             updatedAt.toUtc().toIso8601String() + "\"}"});
    }
    bool fail = false;
};

class AppPreferenceRepositoryTest : public ::testing::Test {
protected:
    // Returns the keys of the recorded events. Before the first event the table does not exist, so
    // sqlite_master is asked first and the answer is an empty list and not an SQL error.
    std::vector<std::string> outbox() {
        return await(database->run([](db::Executor& ex) {
            std::vector<std::string> ids;
            if (!ex.selectValue("SELECT count(*) FROM sqlite_master WHERE name = 'test_outbox'")->toInt()) return ids;
            for (const auto& row : ex.select("SELECT entity_id FROM test_outbox")) ids.push_back(row.at(0).toText());
            return ids;
        }));
    }

    // The directory is declared first and therefore removed last, after the container and the
    // database that has its file there.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("q.sqlite"));
    std::shared_ptr<TableChangeLog> changeLog = std::make_shared<TableChangeLog>();
    // release() gives up the created service's ownership, which this shared pointer takes over.
    std::shared_ptr<PreferencesService> preferences{
        PreferencesService::create(std::make_shared<InMemoryPreferencesStore>(), AppLogger("Quenval.偏好设置"))
            .release()};
    ProviderContainer c{{preferencesServiceProvider.overrideWithValue(preferences),
                         databaseStateProvider.overrideWithValue(database),
                         appPreferenceChangeLogProvider.overrideWithValue(changeLog)}};
};

TEST_F(AppPreferenceRepositoryTest, ConventionWriteLeavesOneChangeLogEventAndShowsAtOnce) {
    // The stream has no value until its first read is done, so valueOrNull() is null for a while
    // and must be waited for before it is dereferenced.
    EXPECT_TRUE(waitUntil([&] { return c.read(marketColorConventionProvider).valueOrNull() != nullptr; }));
    // Nothing is stored yet, so this is the default.
    EXPECT_EQ(*c.read(marketColorConventionProvider).valueOrNull(), MarketColorConvention::greenUpRedDown);
    await(c.read(appPreferenceActionsProvider)->setMarketColorConvention(MarketColorConvention::redUpGreenDown));
    // Comparing the whole list also rules out a second event for the same write.
    EXPECT_EQ(outbox(), std::vector<std::string>{"ui.market_color_convention"});
    EXPECT_EQ(await(c.read(appPreferenceRepositoryProvider)->read("ui.market_color_convention")), "red_up_green_down");
    // The new value reaches the stream some time after the transaction ends, hence the wait.
    EXPECT_TRUE(waitUntil(
        [&] { return *c.read(marketColorConventionProvider).valueOrNull() == MarketColorConvention::redUpGreenDown; }));
}

// The repository writes the value before it calls the log, so finding nothing afterwards proves a
// rollback and not merely a skipped write.
TEST_F(AppPreferenceRepositoryTest, FailingChangeLogRollsBackTheValue) {
    changeLog->fail = true;
    EXPECT_ANY_THROW(await(c.read(appPreferenceRepositoryProvider)->set("ui.theme_palette", "graphite_blue")));
    EXPECT_EQ(await(c.read(appPreferenceRepositoryProvider)->read("ui.theme_palette")), std::nullopt);
}

TEST_F(AppPreferenceRepositoryTest, UnknownStoredValuesFallBackToTheDefaults) {
    // Written straight to the table, because the typed action can store only known conventions.
    // The rows are in place before either stream is first read, so its first value already comes
    // from them.
    await(database->run([](db::Executor& ex) {
        ex.upsert(AppKvCompanion::insert("ui.market_color_convention", "purple_up"));
        ex.upsert(AppKvCompanion::insert("ui.theme_palette", "graphite_blue"));
    }));
    EXPECT_TRUE(waitUntil([&] {
        return c.read(marketColorConventionProvider).valueOrNull() && c.read(themePaletteProvider).valueOrNull();
    }));
    EXPECT_EQ(*c.read(marketColorConventionProvider).valueOrNull(), MarketColorConvention::greenUpRedDown);
    EXPECT_EQ(*c.read(themePaletteProvider).valueOrNull(), AppPaletteId::iosSystem);
}

TEST_F(AppPreferenceRepositoryTest, WithoutAChangeLogASyncedWriteFailsAndStoresNothing) {
    // The change log is left out of the overrides, so the provider's null default applies.
    ProviderContainer bare{
        {preferencesServiceProvider.overrideWithValue(preferences), databaseStateProvider.overrideWithValue(database)}};
    EXPECT_ANY_THROW(await(
        bare.read(appPreferenceActionsProvider)->setMarketColorConvention(MarketColorConvention::redUpGreenDown)));
    EXPECT_EQ(await(bare.read(appPreferenceRepositoryProvider)->read("ui.market_color_convention")), std::nullopt);
}

}  // namespace
}  // namespace qv
