/*
 * Checks saving and watching templates against a real database file with a clock the tests move by
 * hand. The fixture stores one account for templates to belong to. The tests cover replacing a
 * template through its trimmed name, choosing among rows that already share a name, and the order
 * in which a watch delivers names. Stored settings are parsed back from JSON before they are
 * compared.
 */
#include "features/import/data/import_template_repository.h"

#include "core/database/tables/account_records.h"
#include "features/import/domain/csv_import_config.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qv {
namespace {

using db::testing::await;

class ImportTemplateRepositoryTest : public ::testing::Test {
protected:
    ImportTemplateRepositoryTest() {
        await(db->run([](db::Executor& ex) {
            const DateTime t = DateTime::utc(2024, 1, 1);
            ex.insert(AccountRecordsCompanion::insert("A", "Main", "securities", "USD", t, t));
        }));
    }
    // Reads the table directly, ordered by id, so tests can see rows that save left alone.
    std::vector<ImportTemplateRecord> rows() {
        return await(db->run([](db::Executor& ex) { return ex.selectRows<ImportTemplateRecord>("ORDER BY id"); }));
    }

    // The database file lives in dir, and the repository refers to db and clock, so they must be
    // declared before it.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("templates.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 6, 1, 8)};
    ImportTemplateRepository repo{*db, clock};
};

TEST_F(ImportTemplateRepositoryTest, SavingUnderAnExistingNameReplacesItsConfiguration) {
    ImportTemplateConfig futu;
    futu.config = CsvImportConfig::forPreset(CsvFormatPreset::futu);
    futu.mapping = ColumnMapping({{ActivityField::date, 0}});
    const auto first = await(repo.save(std::string("A"), "Broker", futu));
    EXPECT_EQ(first.name, "Broker");
    EXPECT_EQ(first.accountId, "A");
    EXPECT_TRUE(first.createdAt.isAtSameMomentAs(clock.now()));
    EXPECT_EQ(ImportTemplateConfig::fromJson(nlohmann::json::parse(first.configJson)).mapping, futu.mapping);

    // Moving the clock separates the two times: createdAt must keep the first save's value while
    // updatedAt takes the new one.
    clock.advanceSeconds(60);
    ImportTemplateConfig other;
    other.config.skipTopRows = 3;
    // The spaces are trimmed before the lookup, so this finds "Broker" and does not add a second
    // row.
    const auto second = await(repo.save(std::nullopt, "  Broker ", other));
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.createdAt, first.createdAt);
    EXPECT_TRUE(second.updatedAt.isAtSameMomentAs(clock.now()));
    // The first save set account A; saving with no account removes it.
    EXPECT_EQ(second.accountId, std::nullopt);
    EXPECT_EQ(ImportTemplateConfig::fromJson(nlohmann::json::parse(second.configJson)).config.skipTopRows, 3);
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ImportTemplateRepositoryTest, ARepeatedNameUpdatesItsLatestTemplate) {
    // Files written before names were unique may hold one name twice; saving must still work.
    await(db->run([](db::Executor& ex) {
        ex.insert(ImportTemplateRecordsCompanion::insert("old", "Dup", "{}", DateTime::utc(2024, 1, 1),
                                                         DateTime::utc(2024, 1, 1)));
        // Both rows have the same creation time, so only the later update time, February against
        // January, makes this one the match.
        ex.insert(ImportTemplateRecordsCompanion::insert("new", "Dup", "{}", DateTime::utc(2024, 1, 1),
                                                         DateTime::utc(2024, 2, 1)));
    }));
    const auto saved = await(repo.save(std::nullopt, "Dup", ImportTemplateConfig{}));
    EXPECT_EQ(saved.id, "new");
    const auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    // "new" sorts before "old", which puts the untouched row at index 1.
    EXPECT_EQ(all[1].id, "old");
    EXPECT_EQ(all[1].configJson, "{}");  // the older row is left alone
}

TEST_F(ImportTemplateRepositoryTest, WatchesTemplatesByName) {
    std::vector<std::vector<std::string>> seen;
    auto handle = repo.watchAll([&](const std::vector<ImportTemplateRecord>& rows) {
        std::vector<std::string> names;
        for (const auto& r : rows) names.push_back(r.name);
        seen.push_back(names);
    });
    // Waiting for the first delivery, the still empty list, makes sure the watch is running before
    // anything is saved.
    ASSERT_TRUE(db::testing::waitUntil([&] { return seen.size() == 1; }));
    await(repo.save(std::nullopt, "b", {}));
    await(repo.save(std::nullopt, "a", {}));
    // The wait looks at the size of the last list, not at the number of deliveries, so it holds
    // whether the two saves arrive separately or together.
    ASSERT_TRUE(db::testing::waitUntil([&] { return !seen.empty() && seen.back().size() == 2; }));
    // "b" was saved first, so this order comes from the query and not from insertion.
    EXPECT_EQ(seen.back(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qv
