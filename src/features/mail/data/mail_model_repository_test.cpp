/*
 * Tests the model repository on a real SQLite file in a temporary directory. The change log used
 * here writes its events to a table through the executor it is handed, so events commit or roll
 * back together with the model rows. Tests then read both tables back with plain SQL. Generated
 * ids come from a counter, which lets the expected keys be written out in full.
 */
#include "features/mail/data/mail_model_repository.h"

#include "core/database/app_database.h"
#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "features/mail/domain/models/system_models.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qv {
namespace {

using db::testing::await;

// Records events in a table of its own inside the caller's transaction, and fails on demand.
class FailingMailModelChangeLog : public MailModelChangeLog {
public:
    // The time and the value are ignored, so these tests do not check what the event carries
    // beyond its key.
    void recordUpsert(db::Executor& ex, const std::string& key, const DateTime&, const std::string&) override {
        record(ex, "upsert:" + key);
    }
    void recordDelete(db::Executor& ex, const std::string& key) override { record(ex, "delete:" + key); }
    bool fail = false;

private:
    void record(db::Executor& ex, const std::string& event) {
        // The repository calls the log after it has changed the row, so throwing here checks that
        // a change already made is rolled back.
        if (fail) throw std::runtime_error("outbox full");
        ex.execute("CREATE TABLE IF NOT EXISTS test_mail_outbox(event TEXT)");
        ex.execute("INSERT INTO test_mail_outbox VALUES (?)", {event});
    }
};

class MailModelRepositoryTest : public ::testing::Test {
protected:
    std::vector<std::string> rows(const std::string& sql) {
        return await(database->run([sql](db::Executor& ex) {
            std::vector<std::string> out;
            for (const auto& row : ex.select(sql)) out.push_back(row.at(0).toText());
            return out;
        }));
    }
    std::vector<std::string> events() {
        return rows("SELECT event FROM test_mail_outbox WHERE 1 = (SELECT count(*) FROM sqlite_master "
                    "WHERE name = 'test_mail_outbox') ORDER BY rowid");
    }
    // Writes a row past the repository, with no event, for contents that save() would not produce.
    void putRow(const std::string& key, const std::string& value) {
        await(database->run([key, value](db::Executor& ex) {
            ex.execute("INSERT OR REPLACE INTO app_kv(key, value, updated_at) VALUES (?, ?, 0)", {key, value});
        }));
    }

    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("mail.sqlite"));
    std::shared_ptr<FailingMailModelChangeLog> changeLog = std::make_shared<FailingMailModelChangeLog>();
    testing::FakeClock clock;
    int uuids = 0;
    // Must stay last, as it takes the database, change log and clock declared above, and its id
    // function counts with uuids. The counter supplies the final digit, so the first id ends in
    // 001.
    MailModelRepository repository{database, changeLog, clock,
                                   [this] { return "00000000-0000-4000-8000-00000000000" + intText(++uuids); }};
};

TEST_F(MailModelRepositoryTest, SaveWritesTheRowAndItsEventTogether) {
    MailModel blank;
    blank.name = "Blank id";
    auto saved = await(repository.save(blank));
    EXPECT_EQ(saved.id, "mdl_00000000-0000-4000-8000-000000000001");
    MailModel named;
    // The padded id and the system flag are both things that save() has to correct before storing.
    named.id = "  mdl_x  ";
    named.name = "Named";
    named.isSystem = true;
    saved = await(repository.save(named));
    EXPECT_EQ(saved.id, "mdl_x");
    EXPECT_FALSE(saved.isSystem);
    // Sorted by key, the generated id comes first because 0 sorts before x.
    EXPECT_EQ(rows("SELECT key FROM app_kv WHERE key LIKE 'email.model.%' ORDER BY key"),
              (std::vector<std::string>{"email.model.mdl_00000000-0000-4000-8000-000000000001", "email.model.mdl_x"}));
    EXPECT_EQ(events(), (std::vector<std::string>{"upsert:email.model.mdl_00000000-0000-4000-8000-000000000001",
                                                  "upsert:email.model.mdl_x"}));

    await(repository.remove("mdl_x"));
    EXPECT_EQ(rows("SELECT key FROM app_kv WHERE key = 'email.model.mdl_x'"), std::vector<std::string>{});
    EXPECT_EQ(events().back(), "delete:email.model.mdl_x");
}

TEST_F(MailModelRepositoryTest, FailingChangeLogLeavesNothingChanged) {
    MailModel model;
    model.id = "mdl_keep";
    model.name = "Before";
    await(repository.save(model));

    // From here each write fails: an overwrite, a delete and an insert. Afterwards the old name,
    // the old row and the single first event must be all that is left.
    changeLog->fail = true;
    model.name = "After";
    EXPECT_ANY_THROW(await(repository.save(model)));
    EXPECT_ANY_THROW(await(repository.remove("mdl_keep")));
    MailModel fresh;
    fresh.id = "mdl_new";
    EXPECT_ANY_THROW(await(repository.save(fresh)));

    auto models = await(repository.readAll());
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].name, "Before");
    EXPECT_EQ(events(), std::vector<std::string>{"upsert:email.model.mdl_keep"});
}

TEST_F(MailModelRepositoryTest, ReadAllSkipsBrokenRowsAndSortsByCodeUnits) {
    // Saved in neither alphabetical nor code-unit order, so the result cannot come from insertion
    // order.
    for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
             {"b", "broker"}, {"a", "Broker"}, {"c", "Ämter"}, {"d", "Zeta"}}) {
        MailModel m;
        m.id = "mdl_" + id;
        m.name = name;
        await(repository.save(m));
    }
    // The first row is valid JSON but not an object, the second is cut off, and the third would
    // decode but lacks the key prefix. All three must be missing from the result.
    putRow("email.model.array", "[1,2]");
    putRow("email.model.broken", "{\"name\":");
    putRow("other.key", R"({"name":"not a model row"})");
    // The identifier comes from the JSON, not from the key.
    putRow("email.model.row_key", R"({"id":"json_id","name":"From JSON"})");

    std::vector<std::string> names;
    std::string fromJsonId;
    for (const auto& m : await(repository.readAll())) {
        names.push_back(m.name);
        if (m.name == "From JSON") fromJsonId = m.id;
    }
    // Code units put capitals before small letters and Ä (U+00C4) after both, so Zeta comes before
    // broker and Ämter last, unlike in a dictionary.
    EXPECT_EQ(names, (std::vector<std::string>{"Broker", "From JSON", "Zeta", "broker", "Ämter"}));
    EXPECT_EQ(fromJsonId, "json_id");
}

TEST_F(MailModelRepositoryTest, CopySystemMakesAUserModelWithTheSameRules) {
    const MailModel& hsbc = systemMailModels().front();
    auto copy = await(repository.copySystem(hsbc));
    // The system marker is gone from the name and the suffix for the user's own copy is added.
    EXPECT_EQ(copy.name, "汇丰（我的）");
    EXPECT_EQ(copy.id, "mdl_00000000-0000-4000-8000-000000000001");
    EXPECT_FALSE(copy.isSystem);
    EXPECT_EQ(copy.fields, hsbc.fields);
    EXPECT_EQ(copy.actionMap, hsbc.actionMap);
    auto stored = await(repository.readAll());
    ASSERT_EQ(stored.size(), 1u);
    // The copy read back from its JSON equals the one returned, so encoding loses nothing that the
    // comparison covers.
    EXPECT_EQ(stored[0], copy);
}

}  // namespace
}  // namespace qv
