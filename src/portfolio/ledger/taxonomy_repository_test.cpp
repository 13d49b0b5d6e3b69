/*
 * Checks the repository's single-record operations on taxonomies, categories and asset
 * assignments: saving, moving, deleting, assigning and migrating. The usual pattern is to build a
 * small tree through the fixture's helpers, remember the length of the change log, make a call,
 * and compare both the stored rows and the new log entries. A refused or ineffective call must
 * leave the log unchanged, and a successful one must log just the rows it touched, in order. Raw
 * SQL sets up states that the repository itself would refuse or not produce. Tests advance the
 * shared clock when they need to tell new timestamps from old ones.
 */
#include "portfolio/ledger/taxonomy_repository.h"

#include "core/database/tables/asset_records.h"
#include "core/error/argument_error.h"
#include "core/ids/sync_ids.h"
#include "core/text/number_text.h"
#include "support/ledger_repository_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv {
namespace {

class TaxonomyRepositoryTest : public testing::LedgerRepositoryTest {
protected:
    // A missing row and a null value both read as "<null>", so the two can't be told apart by this
    // helper.
    std::string text(const std::string& query, const db::SqlArgs& args = {}) {
        return await(db->run([&](db::Executor& ex) {
            const auto v = ex.selectValue(query, args);
            return v && !v->isNull() ? v->toText() : std::string("<null>");
        }));
    }
    // Inserts straight into the table, so the asset adds nothing to the change log that the tests
    // compare.
    void addAsset(const std::string& id) {
        await(db->run([&](db::Executor& ex) {
            ex.insert(AssetRecordsCompanion::insert(id, id, "Asset " + id, "USD", clock.nowUtc(), clock.nowUtc()));
        }));
    }
    // The default order of 10 places the taxonomy after the seeded ones, which occupy 0 to 4.
    TaxonomyRecord custom(const std::string& id, std::int64_t sortOrder = 10) {
        return await(repo.saveTaxonomy(id, "Custom " + id, TaxonomyKind::custom, sortOrder));
    }
    // The id doubles as the name, so a tie broken by name is also a tie broken by id. Calling it
    // with an existing id saves that category again with the given parent, which is how a test
    // moves one; leaving the parent out makes it a root.
    TaxonomyCategoryRecord category(const std::string& taxonomyId, const std::string& id,
                                    std::optional<std::string> parentId = std::nullopt, std::int64_t sortOrder = 0) {
        TaxonomyCategoryInput in;
        in.id = id;
        in.taxonomyId = taxonomyId;
        in.parentId = std::move(parentId);
        in.name = id;
        in.sortOrder = sortOrder;
        return await(repo.saveCategory(in));
    }
    // The message of the error the call fails with, or "" when it succeeds.
    static std::string failure(const std::function<void()>& call) {
        try {
            call();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    TaxonomyRepository repo{*db, clock};
};

TEST_F(TaxonomyRepositoryTest, KindFromStorageMatchesStoredStringsExactly) {
    // Matching is by exact spelling and case: the C++ style "assetClass" and the capitalized
    // "Sector" are not stored forms, and they fall back to custom like an empty string.
    const std::vector<std::pair<std::string, TaxonomyKind>> cases{
        {"asset_class", TaxonomyKind::assetClass},
        {"security_type", TaxonomyKind::securityType},
        {"risk", TaxonomyKind::risk},
        {"assetClass", TaxonomyKind::custom},
        {"Sector", TaxonomyKind::custom},
        {"", TaxonomyKind::custom},
    };
    for (const auto& [text, kind] : cases) EXPECT_EQ(taxonomyKindFromStorage(text), kind) << text;
    // The printed form differs from the stored "security_type", so it can't be read back by
    // taxonomyKindFromStorage.
    EXPECT_EQ(toString(TaxonomyKind::securityType), "TaxonomyKind.securityType");
}

TEST_F(TaxonomyRepositoryTest, SaveTaxonomyTrimsRefusesBlanksAndRevivesAsCustom) {
    try {
        await(repo.saveTaxonomy(std::nullopt, " \t ", TaxonomyKind::custom, 0));
        ADD_FAILURE() << "a blank name was saved";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "name");
        EXPECT_STREQ(e.what(), "分类名称不能为空");
        // The error carries the input as it was given, not the trimmed text that was found to be
        // empty.
        EXPECT_EQ(e.invalidValue(), " \t ");
    }
    EXPECT_TRUE(events().empty());

    const auto created = await(repo.saveTaxonomy(std::nullopt, "  Themes ", TaxonomyKind::custom, 7));
    EXPECT_EQ(created.name, "Themes");
    EXPECT_EQ(created.kind, "custom");
    // Without an id the repository makes a random one; an id passed in is used as it stands, as
    // the later calls show.
    EXPECT_EQ(Uuid::parse(created.id)->version(), 4);
    EXPECT_EQ(events(), Strings{"taxonomy/" + created.id + "/upsert"});

    // A seeded row that was soft-deleted comes back as an ordinary taxonomy with a new creation time.
    await(repo.ensureDefaults());
    exec("UPDATE taxonomy_records SET deleted_at = 1 WHERE id = 'tax_risk'");
    // A day has to pass here, or the revived row's creation time would equal that of the seeding
    // and prove nothing.
    clock.advanceDays(1);
    const auto revived = await(repo.saveTaxonomy("tax_risk", "Risk", TaxonomyKind::risk, 4));
    EXPECT_FALSE(revived.isSystem);
    EXPECT_EQ(revived.deletedAt, std::nullopt);
    EXPECT_TRUE(revived.createdAt.isAtSameMomentAs(clock.nowUtc()));
    // A live system taxonomy keeps its flag and creation time.
    const auto kept = await(repo.saveTaxonomy("tax_sector", "Sectors", TaxonomyKind::sector, 1));
    EXPECT_TRUE(kept.isSystem);
    EXPECT_TRUE(kept.createdAt.isBefore(clock.nowUtc()));

    // Too long for the table: nothing of the write stays.
    const auto before = events().size();
    // A name of 65 characters is refused. Both the row and its log entry must be absent
    // afterwards, which shows that they are written as one unit.
    EXPECT_NE(failure([&] { await(repo.saveTaxonomy("long", std::string(65, 'x'), TaxonomyKind::custom, 0)); }), "");
    EXPECT_EQ(text("SELECT count(*) FROM taxonomy_records WHERE id = 'long'"), "0");
    EXPECT_EQ(events().size(), before);
}

TEST_F(TaxonomyRepositoryTest, SaveCategoryChecksTaxonomyParentAndNameInThatOrder) {
    custom("t1");
    custom("t2");
    // The tree in t1 is root, child, grandchild, with "foreign" in another taxonomy and "gone"
    // soft-deleted. The cases below use each as a parent that must be refused for a different
    // reason.
    category("t1", "root");
    category("t1", "child", "root");
    category("t1", "grandchild", "child");
    category("t2", "foreign");
    category("t1", "gone");
    exec("UPDATE taxonomy_category_records SET deleted_at = 1 WHERE id = 'gone'");
    const auto before = events().size();

    struct Case {
        std::string taxonomyId;
        std::optional<std::string> id;
        std::optional<std::string> parentId;
        std::string name;
        std::string message;
    };
    // The blank names in the first two cases prove the order of the checks: the taxonomy and then
    // the parent are reported although the name is invalid too. The next two show that a deleted
    // and an unknown parent get the same message as a foreign one. The cycle cases cover a
    // category under itself, under its grandchild (grandchild, child, root) and under its direct
    // child.
    const std::vector<Case> cases{
        {"missing", std::nullopt, std::nullopt, " ", "分类体系不存在"},
        {"t1", std::nullopt, "foreign", " ", "父分类不属于当前分类体系"},
        {"t1", std::nullopt, "gone", "x", "父分类不属于当前分类体系"},
        {"t1", std::nullopt, "nowhere", "x", "父分类不属于当前分类体系"},
        {"t1", "root", "root", "x", "不能把分类移动到自己的子分类下"},
        {"t1", "root", "grandchild", "x", "不能把分类移动到自己的子分类下"},
        {"t1", "child", "grandchild", "x", "不能把分类移动到自己的子分类下"},
        {"t1", std::nullopt, "root", "  ", "分类项名称不能为空"},
    };
    for (const auto& c : cases) {
        TaxonomyCategoryInput in;
        in.taxonomyId = c.taxonomyId;
        in.id = c.id;
        in.parentId = c.parentId;
        in.name = c.name;
        EXPECT_EQ(failure([&] { await(repo.saveCategory(in)); }), c.message) << c.taxonomyId << " " << c.name;
    }
    try {
        TaxonomyCategoryInput in;
        in.taxonomyId = "t1";
        in.name = " ";
        await(repo.saveCategory(in));
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.name(), "name");
        EXPECT_EQ(e.invalidValue(), " ");
    }
    // None of the refused saves may leave a log entry, whichever check stopped it.
    EXPECT_EQ(events().size(), before);

    // Saving a child without a parent makes it a root; the colour is trimmed, a blank one stored as null.
    TaxonomyCategoryInput in;
    in.id = "grandchild";
    in.taxonomyId = "t1";
    in.name = " Grand ";
    in.color = " #ff0000 ";
    const auto root = await(repo.saveCategory(in));
    EXPECT_EQ(root.parentId, std::nullopt);
    EXPECT_EQ(root.name, "Grand");
    EXPECT_EQ(root.color, "#ff0000");
    in.color = "  ";
    EXPECT_EQ(await(repo.saveCategory(in)).color, std::nullopt);
    // Each save is logged, even the second one, where just the colour differs.
    EXPECT_EQ(eventsSince(before),
              (Strings{"taxonomy_category/grandchild/upsert", "taxonomy_category/grandchild/upsert"}));
}

TEST_F(TaxonomyRepositoryTest, AncestorWalkEndsOnAStoredCycle) {
    custom("t");
    category("t", "a");
    category("t", "b", "a");
    category("t", "c", "b");
    category("t", "loose");
    category("t", "free");
    // A loop a → c → b → a, as a merged remote change or restored data may leave it.
    exec("UPDATE taxonomy_category_records SET parent_id = 'c' WHERE id = 'a'");

    // Walking up from the parent gives a, c, b and then a again without meeting "new". The walk
    // has to stop on the repeat, or this save would not return; saving "loose" under b takes the
    // same loop.
    EXPECT_EQ(category("t", "new", "a").parentId, "a");
    EXPECT_EQ(category("t", "loose", "b").parentId, "b");
    TaxonomyCategoryInput in;
    // Here the walk from b reaches a, the category being moved, so the move is refused. The loop
    // already in the data doesn't hide that.
    in.id = "a";
    in.taxonomyId = "t";
    in.parentId = "b";
    in.name = "a";
    EXPECT_EQ(failure([&] { await(repo.saveCategory(in)); }), "不能把分类移动到自己的子分类下");
    // "loose" now hangs below the loop, so it is a descendant of "a" too; moving "a" out of the loop is allowed.
    in.parentId = "loose";
    EXPECT_EQ(failure([&] { await(repo.saveCategory(in)); }), "不能把分类移动到自己的子分类下");
    // "free" is a root outside the loop. Once a hangs below it, the chain is c, b, a, free, and
    // the loop is gone.
    in.parentId = "free";
    EXPECT_EQ(await(repo.saveCategory(in)).parentId, "free");
}

TEST_F(TaxonomyRepositoryTest, MovesRenumberOnlyTheRowsThatChange) {
    await(repo.ensureDefaults());
    custom("mine", 10);
    const auto before = events().size();
    // Each of these moves has no effect: "mine" is already last, the asset class is already first,
    // "nothing" doesn't exist, and -6 from position 5 would land on -1. An offset that leaves the
    // list is ignored rather than cut to the nearest end.
    for (const auto& [id, offset] :
         std::vector<std::pair<std::string, int>>{{"mine", 1}, {"tax_asset_class", -1}, {"nothing", 1}, {"mine", -6}})
        await(repo.moveTaxonomy(id, offset));
    EXPECT_EQ(events().size(), before);

    clock.advanceSeconds(5);
    // "mine" goes from position 5 to 4 and all positions are numbered from 0. The first four
    // already match, so just two rows are written: mine from 10 to 4 and tax_risk from 4 to 5.
    await(repo.moveTaxonomy("mine", -1));
    EXPECT_EQ(text("SELECT group_concat(id || '=' || sort_order, ',') FROM (SELECT * FROM taxonomy_records ORDER BY "
                   "sort_order)"),
              "tax_asset_class=0,tax_sector=1,tax_region=2,tax_security_type=3,mine=4,tax_risk=5");
    EXPECT_EQ(eventsSince(before), (Strings{"taxonomy/mine/upsert", "taxonomy/tax_risk/upsert"}));
    EXPECT_EQ(text("SELECT count(*) FROM taxonomy_records WHERE updated_at = ?", {clock.nowUtc().toUnixSeconds()}),
              "2");

    // Siblings only: same taxonomy and parent; ties by name.
    custom("t");
    // With a and b tied at 3, the siblings start as a, b, c. Moving c by -2 gives c, a, b,
    // numbered 0, 1, 2; each number differs from the stored 9, 3 and 3, so all three are logged in
    // their new order. "kid" has another parent and keeps its 0.
    category("t", "b", std::nullopt, 3);
    category("t", "a", std::nullopt, 3);
    category("t", "c", std::nullopt, 9);
    category("t", "kid", "a", 0);
    const auto mark = events().size();
    await(repo.moveCategory("c", -2));
    EXPECT_EQ(text("SELECT group_concat(id || '=' || sort_order, ',') FROM (SELECT * FROM taxonomy_category_records "
                   "WHERE taxonomy_id = 't' ORDER BY sort_order, id)"),
              "c=0,kid=0,a=1,b=2");
    EXPECT_EQ(eventsSince(mark),
              (Strings{"taxonomy_category/c/upsert", "taxonomy_category/a/upsert", "taxonomy_category/b/upsert"}));
    // "kid" is the sole child of a, so there is no position to move to, and an unknown id is
    // ignored as well.
    await(repo.moveCategory("kid", 1));
    await(repo.moveCategory("missing", 1));
    EXPECT_EQ(eventsSince(mark).size(), 3u);
}

TEST_F(TaxonomyRepositoryTest, DeletesAreGuardedAndCascadeToLiveRows) {
    await(repo.ensureDefaults());
    EXPECT_EQ(failure([&] { await(repo.deleteTaxonomy("tax_asset_class")); }), "系统分类不能删除");

    custom("t");
    category("t", "parent");
    category("t", "kid", "parent");
    category("t", "used");
    addAsset("asset1");
    addAsset("asset2");
    await(repo.setAssignment("asset1", "t", std::string("used")));
    await(repo.setAssignment("asset2", "t", std::string("used")));
    EXPECT_EQ(await(repo.categoryAssignmentCount("used")), 2);

    // A category with children or with live assignments can't be deleted. Clearing both
    // assignments lifts the second guard, although the cleared rows still exist.
    EXPECT_EQ(failure([&] { await(repo.deleteCategory("parent")); }), "请先删除子分类");
    EXPECT_EQ(failure([&] { await(repo.deleteCategory("used")); }), "该分类已被资产使用，请先重新分配");
    await(repo.setAssignment("asset1", "t", std::nullopt));
    await(repo.setAssignment("asset2", "t", std::nullopt));
    EXPECT_EQ(await(repo.categoryAssignmentCount("used")), 0);
    await(repo.deleteCategory("used"));
    // One timestamp serves for both columns; the comparison yields 1 when they are equal.
    EXPECT_EQ(text("SELECT deleted_at = updated_at FROM taxonomy_category_records WHERE id = 'used'"), "1");

    // Unlike deleting a category, deleting a taxonomy isn't blocked by children or assignments: it
    // takes them along. The log lists assignments first, then categories, then the taxonomy, so
    // dependents come before what they refer to.
    category("t", "other");
    await(repo.setAssignment("asset1", "t", std::string("other")));
    const std::string a1 = SyncIds::assetTaxonomyAssignment("asset1", "t");
    const auto before = events().size();
    // The earlier deletions keep their older time, so the new timestamp singles out the rows of
    // this cascade: three categories without "used", and asset1's assignment without asset2's
    // cleared one.
    clock.advanceSeconds(30);
    await(repo.deleteTaxonomy("t"));
    EXPECT_EQ(eventsSince(before),
              (Strings{"asset_taxonomy_assignment/" + a1 + "/delete", "taxonomy_category/parent/delete",
                       "taxonomy_category/kid/delete", "taxonomy_category/other/delete", "taxonomy/t/delete"}));
    const auto at = intText(clock.nowUtc().toUnixSeconds());
    EXPECT_EQ(text("SELECT count(*) FROM taxonomy_category_records WHERE taxonomy_id = 't' AND deleted_at = " + at),
              "3");
    EXPECT_EQ(text("SELECT count(*) FROM asset_taxonomy_assignment_records WHERE deleted_at = " + at), "1");

    const auto count = events().size();
    // Deleting what is already deleted does nothing and raises no error, so the log doesn't grow.
    await(repo.deleteTaxonomy("t"));
    await(repo.deleteCategory("kid"));
    EXPECT_EQ(events().size(), count);
}

TEST_F(TaxonomyRepositoryTest, AssignmentsReviveTheirRowAndCheckTheTaxonomy) {
    await(repo.ensureDefaults());
    addAsset("asset");
    // The id is derived from the asset and the taxonomy, so assigning again after a clear finds
    // the same row instead of adding a second.
    const std::string id = SyncIds::assetTaxonomyAssignment("asset", "tax_risk");

    // Clearing an assignment that was never made is accepted and writes nothing.
    await(repo.setAssignment("asset", "tax_risk", std::nullopt));
    EXPECT_TRUE(events().empty());

    await(repo.setAssignment("asset", "tax_risk", std::string("cat_risk_moderate")));
    const DateTime created = clock.nowUtc();
    // Simulates a row that wasn't set by hand, so that the reset of source and confidence on the
    // next manual assignment becomes visible.
    exec("UPDATE asset_taxonomy_assignment_records SET source = 'auto', confidence = '0.9'");
    clock.advanceSeconds(10);
    await(repo.setAssignment("asset", "tax_risk", std::nullopt));
    EXPECT_TRUE(await(repo.assignmentsForAsset("asset")).empty());
    clock.advanceSeconds(10);
    await(repo.setAssignment("asset", "tax_risk", std::string("cat_risk_aggressive")));
    const auto rows = await(repo.assignmentsForAsset("asset"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].categoryId, "cat_risk_aggressive");
    EXPECT_EQ(rows[0].source, "manual");
    EXPECT_EQ(rows[0].confidence, std::nullopt);
    // A revived assignment keeps its first creation time, whereas a revived taxonomy gets a new
    // one.
    EXPECT_TRUE(rows[0].createdAt.isAtSameMomentAs(created));
    EXPECT_TRUE(rows[0].updatedAt.isAtSameMomentAs(clock.nowUtc()));
    EXPECT_EQ(events(),
              (Strings{"asset_taxonomy_assignment/" + id + "/upsert", "asset_taxonomy_assignment/" + id + "/delete",
                       "asset_taxonomy_assignment/" + id + "/upsert"}));

    // A category of another taxonomy fails the call and undoes the entries already applied.
    EXPECT_EQ(failure([&] { await(repo.setAssignment("asset", "tax_risk", std::string("cat_ac_equity"))); }),
              "分类项不属于当前分类体系");
    // The sector and the cleared risk are valid by themselves, but the cash category isn't a
    // region. The asset must still have its one risk assignment, and the log its three entries.
    EXPECT_EQ(failure([&] {
                  await(repo.setAssignments("asset", {{"tax_sector", std::string("cat_sector_tech")},
                                                      {"tax_risk", std::nullopt},
                                                      {"tax_region", std::string("cat_ac_cash")}}));
              }),
              "分类项不属于当前分类体系");
    EXPECT_EQ(await(repo.assignmentsForAsset("asset")).size(), 1u);
    EXPECT_EQ(events().size(), 3u);

    // The same batch without the bad entry goes through: risk is cleared and sector set, so again
    // one assignment is live, now a different one.
    await(repo.setAssignments("asset", {{"tax_sector", std::string("cat_sector_tech")}, {"tax_risk", std::nullopt}}));
    const auto after = await(repo.assignmentsForAsset("asset"));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].categoryId, "cat_sector_tech");
}

TEST_F(TaxonomyRepositoryTest, MigrationMovesLiveAssignmentsWithinOneTaxonomy) {
    await(repo.ensureDefaults());
    addAsset("a1");
    addAsset("a2");
    addAsset("a3");
    await(repo.setAssignment("a1", "tax_sector", std::string("cat_sector_tech")));
    await(repo.setAssignment("a2", "tax_sector", std::string("cat_sector_tech")));
    await(repo.setAssignment("a3", "tax_sector", std::string("cat_sector_tech")));
    // Leaves a3 with a cleared row that still names the technology category, to show that
    // migration passes over such rows.
    await(repo.setAssignment("a3", "tax_sector", std::nullopt));

    // An unknown id given as both source and target is no error: it moves nothing. A known source
    // with a foreign or unknown target does fail, and both get the same message.
    EXPECT_EQ(await(repo.migrateCategoryAssignments("nowhere", "nowhere")), 0);
    EXPECT_EQ(failure([&] { await(repo.migrateCategoryAssignments("cat_sector_tech", "cat_ac_cash")); }),
              "迁移目标必须属于同一个分类体系");
    EXPECT_EQ(failure([&] { await(repo.migrateCategoryAssignments("cat_sector_tech", "nowhere")); }),
              "迁移目标必须属于同一个分类体系");

    const auto before = events().size();
    // The result counts the moved live assignments, a1 and a2. Each keeps its row and id and is
    // logged as an upsert, not as a delete followed by an insert.
    EXPECT_EQ(await(repo.migrateCategoryAssignments("cat_sector_tech", "cat_sector_energy")), 2);
    EXPECT_EQ(
        eventsSince(before),
        (Strings{"asset_taxonomy_assignment/" + SyncIds::assetTaxonomyAssignment("a1", "tax_sector") + "/upsert",
                 "asset_taxonomy_assignment/" + SyncIds::assetTaxonomyAssignment("a2", "tax_sector") + "/upsert"}));
    EXPECT_EQ(await(repo.categoryAssignmentCount("cat_sector_energy")), 2);
    EXPECT_EQ(text("SELECT category_id FROM asset_taxonomy_assignment_records WHERE asset_id = 'a3'"),
              "cat_sector_tech");
}

}  // namespace
}  // namespace qv
