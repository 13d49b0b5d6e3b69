/*
 * Runs the taxonomy repository against a database file in a temporary directory to check its bulk
 * operations: seeding default taxonomies, deriving assignments from asset fields, and purging
 * assignments whose taxonomy or category is deleted. A test inserts assets or edits rows with raw
 * SQL, calls the repository, then reads the tables back as counts or as one line of text. Counting
 * outbox rows before and after a call shows whether its writes reach the change log. The clock
 * stands still unless a test advances it, so a changed timestamp proves that a row was rewritten.
 */
#include "core/database/tables/asset_records.h"
#include "core/database/tables/sync_outbox_records.h"
#include "portfolio/ledger/taxonomy_repository.h"
#include "support/database_fixture.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace qv {
namespace {

using db::testing::await;
using Opt = std::optional<std::string>;

// The cases below fill this by position, so reordering the fields would silently shift their
// values. Trailing fields left out of a brace list stay nullopt, which is stored as null and is
// distinct from the blank strings some cases use.
struct AssetFields {
    std::string id;
    std::string instrumentType;
    Opt assetClass{};
    Opt sector{};
    Opt country{};
    Opt exchangeMic{};
    Opt riskCategory{};
    Opt customGroup{};
};

class TaxonomySeedsTest : public ::testing::Test {
protected:
    // The query must yield a value, because the result is dereferenced straight away; count(*)
    // does so even for an empty table.
    std::int64_t count(const std::string& query) {
        return await(db->run([&](db::Executor& ex) { return ex.selectValue(query)->toInt(); }));
    }
    // Puts rows into states directly, such as soft-deleted seeds, without the checks and cascades
    // of the repository's own methods.
    void sql(const std::string& statement) {
        await(db->run([&](db::Executor& ex) { ex.execute(statement); }));
    }
    // The id is passed for both leading key arguments and also forms the asset's name, so a test
    // needs one distinct id per asset. The optional fields are copied untrimmed, which leaves any
    // normalizing to the code under test.
    void addAsset(const AssetFields& f) {
        await(db->run([&](db::Executor& ex) {
            auto c = AssetRecordsCompanion::insert(f.id, f.id, "Asset " + f.id, "USD", clock.nowUtc(), clock.nowUtc());
            c.instrumentType = f.instrumentType;
            c.assetClass = f.assetClass;
            c.sector = f.sector;
            c.country = f.country;
            c.exchangeMic = f.exchangeMic;
            c.riskCategory = f.riskCategory;
            c.customGroup = f.customGroup;
            ex.insert(c);
        }));
    }
    // Each asset's live assignments, "taxonomy=category" in taxonomy order; custom-group categories by name.
    std::map<std::string, std::string> assignments() {
        // The joins don't filter on deleted taxonomies or categories, so a live assignment still
        // shows up when its target is soft-deleted. An asset without live assignments has no entry
        // in the map at all.
        return await(db->run([](db::Executor& ex) {
            std::map<std::string, std::string> out;
            for (const auto& row : ex.select(
                     "SELECT a.asset_id, a.taxonomy_id, a.category_id, c.name FROM asset_taxonomy_assignment_records a "
                     "JOIN taxonomy_category_records c ON c.id = a.category_id JOIN taxonomy_records t ON t.id = "
                     "a.taxonomy_id WHERE a.deleted_at IS NULL ORDER BY a.asset_id, t.sort_order")) {
                const std::string taxonomy = row.at(1).toText();
                std::string& line = out[row.at(0).toText()];
                if (!line.empty()) line += " ";
                // User group categories have no fixed id to compare with, so their name is printed
                // instead. For A02 this gives "cat_ac_cash cat_region_na cat_sec_other
                // group=Growth"; the group comes last because its taxonomy has sort order 10.
                line += taxonomy == "tax_custom_group" ? "group=" + row.at(3).toText() : row.at(2).toText();
            }
            return out;
        }));
    }

    // Members are built in this order and destroyed in reverse: the directory must exist before
    // the database file is opened in it, and the repository needs both the database and the clock.
    testing::TempDir dir;
    std::shared_ptr<db::AppDatabase> db = db::testing::openDatabase(dir.file("seeds.sqlite"));
    testing::FakeClock clock{DateTime::utc(2024, 3, 5, 12)};
    TaxonomyRepository repo{*db, clock};
};

TEST_F(TaxonomySeedsTest, DefaultsAreSeededOnceWithoutChangeLogAndEditsSurvive) {
    await(repo.ensureDefaults());
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_records WHERE is_system = 1"), 5);
    // 33 is the sum over the five taxonomies listed below: 6 asset classes, 10 sectors, 7 regions,
    // 7 security types and 3 risk levels. The filter also proves that the seeds are all roots
    // without a colour.
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_category_records WHERE parent_id IS NULL AND color IS NULL"), 33);
    EXPECT_EQ(count("SELECT count(*) FROM sync_outbox_records"), 0);
    const auto listing = await(db->run([](db::Executor& ex) {
        std::string out;
        for (const auto& t : ex.selectRows<TaxonomyRecord>("ORDER BY sort_order")) {
            out += t.id + "|" + t.name + "|" + t.kind + ":";
            // An asterisk marks the residual category, the catch-all of its taxonomy. Risk has
            // none, which is why an unknown risk value later gets no assignment.
            for (const auto& c :
                 ex.selectRows<TaxonomyCategoryRecord>("WHERE taxonomy_id = ? ORDER BY sort_order", {t.id}))
                out += " " + c.name + (c.isResidual ? "*" : "");
            out += "\n";
        }
        return out;
    }));
    EXPECT_EQ(listing,
              "tax_asset_class|Asset class|asset_class: Equity Fixed income Cash Real estate Alternative Other*\n"
              "tax_sector|Sector|sector: Technology Financials Healthcare Consumer Industrials Energy Utilities "
              "Materials Communication Other*\n"
              "tax_region|Region|region: North America Europe Asia Pacific China Hong Kong Emerging markets Other*\n"
              "tax_security_type|Security type|security_type: Stock ETF Fund Bond Option Crypto Other*\n"
              "tax_risk|Risk|risk: Conservative Moderate Aggressive\n");

    // One seed is deleted and another renamed, then seeding runs again a day later. It must
    // neither revive the first nor restore the name of the second. The newest category timestamp
    // still being that of the first run shows that no category was written again.
    sql("UPDATE taxonomy_category_records SET deleted_at = 1 WHERE id = 'cat_sec_option'");
    sql("UPDATE taxonomy_records SET name = 'Classes' WHERE id = 'tax_asset_class'");
    clock.advanceDays(1);
    await(repo.ensureDefaults());
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_category_records WHERE deleted_at IS NOT NULL"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_records WHERE name = 'Classes'"), 1);
    EXPECT_EQ(count("SELECT max(updated_at) FROM taxonomy_category_records"),
              DateTime::utc(2024, 3, 5, 12).toUnixSeconds());
}

TEST_F(TaxonomySeedsTest, BackfillClassifiesFromAssetFieldsAndOnlyFillsGaps) {
    // Each case pairs raw fields with the assignments they should give. An explicit asset class
    // beats the instrument type (A09 is an equity but becomes alternative), and a country beats
    // the exchange (A05 is Hong Kong despite XNYS). An unknown country falls to the residual
    // region (A04), but an unknown exchange gives no region (A03). Blank values count as absent.
    // Group names are trimmed but stay case-sensitive, so "Growth" and "growth" are two
    // categories.
    const std::vector<std::pair<AssetFields, std::string>> cases{
        {{"A01", "equity", "STOCKS", "Tech", std::nullopt, "XLON", "BALANCED", " Growth "},
         "cat_ac_equity cat_sector_tech cat_region_europe cat_sec_stock cat_risk_moderate group=Growth"},
        {{"A02", "fx", std::nullopt, std::nullopt, std::nullopt, " xnas ", std::nullopt, "Growth"},
         "cat_ac_cash cat_region_na cat_sec_other group=Growth"},
        {{"A03", "property", std::nullopt, "  ", std::nullopt, "XXXX", "  ", "growth"}, "cat_sec_other group=growth"},
        {{"A04", "private_equity", "", std::nullopt, "Narnia", std::nullopt, "very high"},
         "cat_region_other cat_sec_other"},
        {{"A05", "ETF", std::nullopt, "Financial", " hong-kong ", "XNYS", "low"},
         "cat_ac_equity cat_sector_financials cat_region_hk cat_sec_etf cat_risk_conservative"},
        {{"A06", "bond", "债券", "real estate", "South Korea", std::nullopt, "激进"},
         "cat_ac_fixed_income cat_region_apac cat_sec_bond cat_risk_aggressive"},
        {{"A07", "option", std::nullopt, "Communications", std::nullopt, "XKRX"},
         "cat_ac_equity cat_sector_communication cat_region_apac"},
        {{"A08", "crypto", "Other", "其他", "us", std::nullopt, "中性"},
         "cat_ac_other cat_sector_other cat_region_na cat_sec_crypto cat_risk_moderate"},
        {{"A09", "equity", "Alternatives", "health", "United Kingdom"},
         "cat_ac_alternative cat_sector_healthcare cat_region_europe cat_sec_stock"},
    };
    for (const auto& [fields, expected] : cases) addAsset(fields);
    addAsset({"INACTIVE", "equity", "equity"});
    addAsset({"DELETED", "equity", "equity"});
    // Both assets would classify as equity if they were live and active, so their absence from the
    // result can only come from these two flags.
    sql("UPDATE asset_records SET is_active = 0 WHERE id = 'INACTIVE'");
    sql("UPDATE asset_records SET deleted_at = 1 WHERE id = 'DELETED'");
    await(repo.ensureDefaults());
    // A soft-deleted seed is not found: options get no security type.
    sql("UPDATE taxonomy_category_records SET deleted_at = 1 WHERE id = 'cat_sec_option'");
    // An assignment the user made is kept; it is not counted.
    await(repo.setAssignment("A05", "tax_region", std::string("cat_region_other")));
    // Taken after the manual assignment, so that its own log entry is left out of the difference
    // checked below.
    const auto eventsBefore = count("SELECT count(*) FROM sync_outbox_records");

    const int made = await(repo.backfillFromAssetFields());
    auto got = assignments();
    std::size_t expectedCount = 0;
    for (const auto& [fields, expected] : cases) {
        // A05 would derive cat_region_hk, but its region was already set by hand and has to
        // survive the backfill.
        std::string line = expected;
        if (fields.id == "A05")
            line =
                "cat_ac_equity cat_sector_financials cat_region_other cat_sec_etf "
                "cat_risk_conservative";
        EXPECT_EQ(got[fields.id], line) << fields.id;
        // The labels contain no spaces, so an asset has one assignment more than its line has
        // spaces. The cases add up to 35.
        expectedCount += static_cast<std::size_t>(std::count(line.begin(), line.end(), ' ') + 1);
    }
    // The manual region of A05 is among the 35 but was not made by the backfill, so it reports 34.
    EXPECT_EQ(made, static_cast<int>(expectedCount) - 1);
    // Uses count() rather than indexing, since indexing a map would add the missing key.
    EXPECT_EQ(got.count("INACTIVE") + got.count("DELETED"), 0u);
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_category_records WHERE taxonomy_id = 'tax_custom_group'"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_records WHERE id = 'tax_custom_group' AND is_system = 0 AND "
                    "sort_order = 10 AND name = 'Custom group' AND kind = 'custom'"),
              1);
    // The custom-group taxonomy, its two categories and every assignment are in the change log.
    EXPECT_EQ(count("SELECT count(*) FROM sync_outbox_records") - eventsBefore, 1 + 2 + made);

    // Again: nothing new. A user sector category that normalizes like the asset's sector is then found, and a
    // changed group gets its category without the asset being reassigned.
    EXPECT_EQ(await(repo.backfillFromAssetFields()), 0);
    // "Real-Estate" and A06's sector "real estate" compare equal once normalized, so the new
    // category closes the sector gap that A06 had until now.
    TaxonomyCategoryInput realEstate;
    realEstate.taxonomyId = "tax_sector";
    realEstate.name = "Real-Estate";
    const auto added = await(repo.saveCategory(realEstate));
    sql("UPDATE asset_records SET custom_group = 'Value' WHERE id = 'A01'");
    // The result counts assignments, not categories: A06 gains its sector, while the new "Value"
    // category adds nothing because A01 already holds a live group assignment.
    EXPECT_EQ(await(repo.backfillFromAssetFields()), 1);
    got = assignments();
    EXPECT_EQ(got["A06"], "cat_ac_fixed_income " + added.id + " cat_region_apac cat_sec_bond cat_risk_aggressive");
    EXPECT_EQ(got["A01"],
              "cat_ac_equity cat_sector_tech cat_region_europe cat_sec_stock cat_risk_moderate group=Growth");
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_category_records WHERE name = 'Value'"), 1);
}

// A1 is valid on its own and A2 fails on its 65-character group name. Since the whole batch is
// undone, no assignment row is left for A1 either. The custom-group taxonomy does remain, so it is
// stored apart from the work that rolls back.
TEST_F(TaxonomySeedsTest, BackfillWithATooLongGroupRollsBackItsAssignments) {
    addAsset({"A1", "equity", "equity"});
    addAsset({"A2", "equity", "equity", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::string(65, 'g')});
    EXPECT_THROW(await(repo.backfillFromAssetFields()), std::exception);
    EXPECT_EQ(count("SELECT count(*) FROM asset_taxonomy_assignment_records"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM taxonomy_records WHERE id = 'tax_custom_group' AND deleted_at IS NULL"), 1);
}

TEST_F(TaxonomySeedsTest, RepairPurgesOnlyAssignmentsOfDeadTaxonomiesOrCategories) {
    await(repo.ensureDefaults());
    for (const char* id : {"A1", "A2", "A3", "A4"}) addAsset({id, "equity"});
    // These four assets cover the combinations of a live or cleared assignment with a live or
    // deleted target. Clearing keeps the row and its category id, so a cleared row can be orphaned
    // as well.
    await(repo.setAssignment("A1", "tax_sector", std::string("cat_sector_tech")));
    await(repo.setAssignment("A2", "tax_sector", std::string("cat_sector_energy")));
    await(repo.setAssignment("A3", "tax_sector", std::string("cat_sector_energy")));
    await(repo.setAssignment("A4", "tax_risk", std::string("cat_risk_moderate")));
    await(repo.setAssignment("A1", "tax_sector", std::nullopt));
    await(repo.setAssignment("A2", "tax_sector", std::nullopt));
    // A1's cleared row points at a deleted category; A2's cleared row and A3's live row at a live one; A4's
    // taxonomy is gone.
    sql("UPDATE taxonomy_category_records SET deleted_at = 1 WHERE id = 'cat_sector_tech'");
    // Deleting through the repository would also delete the assignments of this taxonomy; the raw
    // update leaves A4's row live and orphaned.
    sql("UPDATE taxonomy_records SET deleted_at = 1 WHERE id = 'tax_risk'");
    const auto events = count("SELECT count(*) FROM sync_outbox_records");

    // The two rows are A1's, with a deleted category, and A4's, with a deleted taxonomy. They are
    // physically removed: the query below reads deleted rows too and no longer finds them.
    EXPECT_EQ(await(repo.repairOrphanAssignments()), 2);
    const auto left = await(db->run([](db::Executor& ex) {
        std::string out;
        // The suffix tells a cleared row (-) from a live one (+). A2 shows that being cleared is
        // no reason to be purged.
        for (const auto& r : ex.selectRows<AssetTaxonomyAssignmentRecord>("ORDER BY asset_id"))
            out += r.assetId + (r.deletedAt ? "-" : "+") + " ";
        return out;
    }));
    EXPECT_EQ(left, "A2- A3+ ");
    // The purge leaves no trace in the change log, unlike an ordinary clearing of an assignment.
    EXPECT_EQ(count("SELECT count(*) FROM sync_outbox_records"), events);
    EXPECT_EQ(await(repo.repairOrphanAssignments()), 0);
}

}  // namespace
}  // namespace qv
