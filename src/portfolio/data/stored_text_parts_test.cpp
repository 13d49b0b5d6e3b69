#include "portfolio/data/stored_text_parts.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "core/database/app_database.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/value_codec.h"
#include "core/text/number_text.h"
#include "core/time/date_time.h"
#include "portfolio/data/cached_projection.h"
#include "support/database_fixture.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

// Small parts, so that a text of a few hundred kilobytes is in dozens of them.
constexpr StoredTextPartSizes kPartsTestSizes{1024, 10, 16 * 1024};

// JSON-like text of records, as the facts are: many short, similar lines.
std::string partsTestText(int records, int seed = 1) {
    std::mt19937 random(seed);
    std::string out = "{\"activities\":[";
    for (int i = 0; i < records; ++i) {
        if (i) out += ",";
        out += "{\"id\":\"act-" + intText(i) + "\",\"quantity\":\"" + intText(random() % 100000) +
               "\",\"date\":\"2024-0" + intText(1 + i % 9) + "-1" + intText(i % 10) + "\"}";
    }
    return out + "]}";
}

std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (const auto part : parts) out += part;
    return out;
}

TEST(StoredTextPartsTest, PartsMakeTheTextAndAChangeMovesOnlyTheBoundariesNearIt) {
    const std::string text = partsTestText(6000);
    const auto parts = storedTextParts(text, kPartsTestSizes);
    EXPECT_EQ(joined(parts), text);
    ASSERT_GT(parts.size(), 20u);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        EXPECT_GE(parts[i].size(), kPartsTestSizes.min);
        EXPECT_LE(parts[i].size(), kPartsTestSizes.max);
    }
    // Short texts, and the defaults' texts up to their least part, stay whole.
    EXPECT_EQ(storedTextParts("{}", kPartsTestSizes).size(), 1u);
    EXPECT_EQ(storedTextParts("", kPartsTestSizes).size(), 1u);
    EXPECT_EQ(storedTextParts(text.substr(0, StoredTextPartSizes{}.min)).size(), 1u);

    // A value replaced by a longer one in the middle, and a record put in: all but a few parts stay.
    struct Case {
        const char* name;
        std::string changed;
    };
    std::string longer = text;
    const std::size_t at = longer.find("\"id\":\"act-3000\"");
    longer.insert(at, "\"note\":\"a longer value than before\",");
    std::string removed = text;
    removed.erase(removed.find("\"id\":\"act-100\""), 40);
    for (const Case& c : {Case{"longer", longer}, Case{"removed", removed}}) {
        SCOPED_TRACE(c.name);
        const auto after = storedTextParts(c.changed, kPartsTestSizes);
        EXPECT_EQ(joined(after), c.changed);
        std::set<std::string_view> before(parts.begin(), parts.end());
        std::size_t fresh = 0;
        for (const auto part : after) fresh += before.contains(part) ? 0 : 1;
        EXPECT_LE(fresh, 3u);
    }
}

class StoredTextPartsRowsTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> database = db::testing::openDatabase(dir.file("parts.sqlite"));

    void write(std::string_view text, bool reuse, std::int64_t version = 1) {
        database
            ->transaction([&](db::Executor& ex) {
                writePartedText(ex, "@facts", text, storedTextDigest(text), version, db::codec::toSql(DateTime::utc(2024, 3, 20, 12)),
                                reuse, kPartsTestSizes);
            })
            .waitForFinished();
    }
    std::optional<std::string> read() {
        return database->run([](db::Executor& ex) { return readPartedText(ex, "@facts"); }).result();
    }
    // Part rows by name, with the version each was last written with.
    std::map<std::string, std::int64_t> partRows() {
        return database
            ->run([](db::Executor& ex) {
                std::map<std::string, std::int64_t> out;
                for (const auto& r : ex.select("SELECT scope, version FROM projection_state_records WHERE scope LIKE "
                                               "'@facts/%'"))
                    out[r.at(0).toText()] = r.at(1).toInt();
                return out;
            })
            .result();
    }
    void execute(const std::string& sql) {
        database->run([sql](db::Executor& ex) { ex.execute(sql); }).waitForFinished();
    }
};

// A changed text given back is written in the parts it changed only; a full write writes every part;
// a text that fits one part goes back whole into the row, leaving no part rows behind.
TEST_F(StoredTextPartsRowsTest, OnlyChangedPartsAreWrittenAndUnnamedOnesGo) {
    const std::string text = partsTestText(6000);
    write(text, false);
    EXPECT_EQ(read(), text);
    const auto first = partRows();
    ASSERT_GT(first.size(), 20u);
    const auto facts = database
                           ->run([](db::Executor& ex) {
                               return ex.selectOne<ProjectionStateRecord>("WHERE scope = '@facts'");
                           })
                           .result();
    ASSERT_TRUE(facts && facts->snapshotJson && facts->fingerprint);
    EXPECT_EQ(*facts->fingerprint, storedTextDigest(text));
    EXPECT_EQ(facts->dirtyFrom, std::nullopt);  // never a marker

    std::string changed = text;
    changed.replace(changed.find("\"id\":\"act-3000\""), 15, "\"id\":\"act-300x\"");
    write(changed, true, 2);
    EXPECT_EQ(read(), changed);
    const auto second = partRows();
    std::size_t rewritten = 0;
    for (const auto& [name, version] : second) {
        if (version == 2) ++rewritten;
        if (version == 1) {
            EXPECT_TRUE(first.contains(name));
        }
    }
    EXPECT_GE(rewritten, 1u);
    EXPECT_LE(rewritten, 2u);
    EXPECT_EQ(second.size(), first.size());  // the part replaced is gone

    write(changed, false, 3);
    for (const auto& [name, version] : partRows()) EXPECT_EQ(version, 3) << name;

    write("{\"short\":1}", true, 4);
    EXPECT_EQ(read(), "{\"short\":1}");
    EXPECT_TRUE(partRows().empty());
}

// A part missing, changed, or the list spoiled: the text read is none, or not the one written (the
// caller's digest check turns it away), never another write's text passed off as whole.
TEST_F(StoredTextPartsRowsTest, ADamagedOrMissingPartNeverGivesTheWrittenText) {
    const std::string text = partsTestText(3000);
    struct Case {
        const char* name;
        std::string sql;
        bool none;  // nothing read at all
    };
    const Case cases[] = {
        {"part deleted",
         "DELETE FROM projection_state_records WHERE scope = (SELECT min(scope) FROM projection_state_records WHERE "
         "scope LIKE '@facts/%')",
         true},
        {"part text null",
         "UPDATE projection_state_records SET snapshot_json = NULL WHERE scope = (SELECT max(scope) FROM "
         "projection_state_records WHERE scope LIKE '@facts/%')",
         true},
        {"part changed",
         "UPDATE projection_state_records SET snapshot_json = replace(snapshot_json, 'act-', 'act_') WHERE scope = "
         "(SELECT max(scope) FROM projection_state_records WHERE scope LIKE '@facts/%')",
         false},
        {"part cut short",
         "UPDATE projection_state_records SET snapshot_json = substr(snapshot_json, 1, 100) WHERE scope = "
         "(SELECT min(scope) FROM projection_state_records WHERE scope LIKE '@facts/%')",
         true},
        {"list cut short",
         "UPDATE projection_state_records SET snapshot_json = substr(snapshot_json, 1, 200) WHERE scope = '@facts'",
         true},
        {"list names a foreign row",
         "UPDATE projection_state_records SET snapshot_json = '@parts' || char(10) || '@cache' || char(10) WHERE "
         "scope = '@facts'",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(text, false);
        ASSERT_EQ(read(), text);
        execute(c.sql);
        const auto got = read();
        if (c.none) {
            EXPECT_EQ(got, std::nullopt);
        } else {
            ASSERT_TRUE(got);
            EXPECT_NE(storedTextDigest(*got), storedTextDigest(text));
        }
        // A full write puts it right again, even over a part row that claims its name.
        write(text, false);
        EXPECT_EQ(read(), text);
    }
}

}  // namespace
}  // namespace qv
