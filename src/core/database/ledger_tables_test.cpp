// The ledger tables: schema, defaults, length bounds, foreign-key actions, unique indexes, decimals.
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/schema.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/contribution_limit_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/text/number_text.h"
#include "support/database_fixture.h"
#include "support/database_test.h"
#include "core/domain/taxonomy_kind.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include "support/test_values.h"

namespace qv::db {
namespace {

using test_values::at;
// Rows from the helpers below share this instant. Two quotes of one asset, or two snapshots of one
// account, therefore collide on their unique index unless another part of the key is changed, and
// the duplicate cases rely on that.
const DateTime T = at(1'700'000'000);

// One valid insert of every ledger table, required values only; parents first.
AccountRecordsCompanion account(const std::string& id) {
    return AccountRecordsCompanion::insert(id, "Account", "securities", "USD", T, T);
}
// A second call with another id but the default symbol repeats symbol and currency, which the
// unique index refuses. Tests that store several assets must pass their own symbol or change the
// currency.
AssetRecordsCompanion asset(const std::string& id, const std::string& symbol = "AAPL") {
    return AssetRecordsCompanion::insert(id, symbol, "Apple", "USD", T, T);
}
ActivityRecordsCompanion activity(const std::string& id, const std::string& accountId) {
    return ActivityRecordsCompanion::insert(id, accountId, "buy", T, "USD", T, T);
}
// The close is written with a trailing zero and comes back from the table as the text 2.5, which
// the defaults test checks.
QuoteRecordsCompanion quote(const std::string& id, const std::string& assetId) {
    return QuoteRecordsCompanion::insert(id, assetId, T, Decimal("2.50"), "USD", T);
}
HoldingsSnapshotRecordsCompanion snapshot(const std::string& id, const std::string& accountId) {
    return HoldingsSnapshotRecordsCompanion::insert(id, accountId, T, T);
}
SnapshotPositionRecordsCompanion position(const std::string& id, const std::string& snapshotId,
                                          const std::string& assetId) {
    return SnapshotPositionRecordsCompanion::insert(id, snapshotId, assetId, Decimal(10), "USD");
}
SnapshotBalanceRecordsCompanion balance(const std::string& id, const std::string& snapshotId) {
    return SnapshotBalanceRecordsCompanion::insert(id, snapshotId, "cash", "USD", Decimal("-0.50"));
}
TaxonomyRecordsCompanion taxonomy(const std::string& id) {
    return TaxonomyRecordsCompanion::insert(id, "Asset class", "asset_class", T, T);
}
TaxonomyCategoryRecordsCompanion category(const std::string& id, const std::string& taxonomyId) {
    return TaxonomyCategoryRecordsCompanion::insert(id, taxonomyId, "Equity", T, T);
}
AssetTaxonomyAssignmentRecordsCompanion assignment(const std::string& id, const std::string& assetId,
                                                   const std::string& taxonomyId, const std::string& categoryId) {
    return AssetTaxonomyAssignmentRecordsCompanion::insert(id, assetId, taxonomyId, categoryId, T, T);
}
ContributionLimitRecordsCompanion limit(const std::string& id, const std::string& accountId) {
    return ContributionLimitRecordsCompanion::insert(id, accountId, "Annual", T, T, Decimal(7000), "USD", T, T);
}
// The logical id is fixed, so the target key is what keeps several targets apart. A second row
// with the default key is refused unless its subject key differs.
WidgetTargetRecordsCompanion target(const std::string& id, const std::string& targetKey = "weight") {
    return WidgetTargetRecordsCompanion::insert(id, "holdings_weight|asset|G1", targetKey, Decimal("0.25"), T, T);
}

// Fixture that gives each test a database with one linked row per ledger table, under short fixed
// ids such as acc, ast and snap. Tests refer to these ids directly, so renaming one or dropping a
// row from the set-up changes what many of them check.
class LedgerTablesTest : public testing::DatabaseFileTest {
protected:
    // The error text of a write, or "" when it succeeded.
    template <class Fn>
    std::string attempt(Fn&& fn) {
        // Waiting on the result is what brings a failure inside the callback back to this thread
        // of control, where the handlers below turn it into text. Without the wait a failed write
        // would look like a success.
        try {
            db->run(std::forward<Fn>(fn)).waitForFinished();
            return "";
        } catch (const SqliteException& e) {
            // The prefix separates errors of the database from those of the checks made before it.
            // Tests compare just the start, "sqlite constraint", and so do not depend on the
            // engine's wording; a length error arrives through the other handler with its bare
            // message.
            return std::string("sqlite ") + (e.isConstraint() ? "constraint: " : ": ") + e.what();
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Reads one stored value without the typed records, so tests see the storage form itself. A
    // missing row gives the text "<no row>" and not NULL, otherwise a check that expects NULL
    // would also pass when the row is gone.
    SqlValue cell(const std::string& table, const std::string& column, const std::string& id) {
        return run([&](Executor& ex) {
            auto v = ex.selectValue("SELECT " + quoteIdent(column) + " FROM " + table + " WHERE id = ?", {id});
            return v ? *v : SqlValue("<no row>");
        });
    }

    void SetUp() override {
        open("ledger.sqlite");
        // One of everything, so that every child has its parents.
        testing::await(db->transaction([](Executor& ex) {
            // Parents go in before their children, since foreign keys are enforced: acc before act
            // and snap, snap and ast before pos, tax before cat, and ast, tax and cat before asg.
            // A new table belongs after the tables it refers to.
            ex.insert(account("acc"));
            ex.insert(asset("ast"));
            ex.insert(activity("act", "acc"));
            ex.insert(quote("q", "ast"));
            ex.insert(snapshot("snap", "acc"));
            ex.insert(position("pos", "snap", "ast"));
            ex.insert(balance("bal", "snap"));
            ex.insert(taxonomy("tax"));
            ex.insert(category("cat", "tax"));
            ex.insert(assignment("asg", "ast", "tax", "cat"));
            ex.insert(limit("lim", "acc"));
            ex.insert(target("wt"));
        }));
    }
};

TEST_F(LedgerTablesTest, ANewDatabaseHoldsTheFifteenUserTablesWithTheirIndexes) {
    // Returns the names as a std::set because std::includes below needs both ranges sorted. Names
    // that SQLite reserves for itself, such as those of its automatic indexes, are filtered out.
    const auto names = [&](const char* type) {
        return run([type](Executor& ex) {
            std::set<std::string> out;
            for (const auto& r :
                 ex.select("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'", {type}))
                out.insert(r.at(0).text());
            return out;
        });
    };
    // The derived and bookkeeping tables are there too; the whole schema is checked with the triggers.
    const std::set<std::string> userTables{"app_kv",
                                           "portfolio_records",
                                           "platform_records",
                                           "account_records",
                                           "asset_records",
                                           "activity_records",
                                           "quote_records",
                                           "holdings_snapshot_records",
                                           "snapshot_position_records",
                                           "snapshot_balance_records",
                                           "taxonomy_records",
                                           "taxonomy_category_records",
                                           "asset_taxonomy_assignment_records",
                                           "contribution_limit_records",
                                           "widget_target_records"};
    const auto tables = names("table");
    // This is a subset check: additional tables pass, a missing one fails.
    EXPECT_TRUE(std::includes(tables.begin(), tables.end(), userTables.begin(), userTables.end()));
    // The flag says whether the index must be unique. It is compared with the stored SQL text
    // further down.
    const std::map<std::string, bool> indexes{
        {"portfolio_records_name", false},
        {"platform_records_name", false},
        {"account_records_name", false},
        {"asset_records_symbol", true},
        {"activity_records_account_date", false},
        {"activity_records_asset_date", false},
        {"quote_records_asset_day_source", true},
        {"holdings_snapshot_account_date", true},
        {"snapshot_position_snapshot", false},
        {"snapshot_balance_snapshot", false},
        {"taxonomy_records_kind", false},
        {"taxonomy_category_taxonomy_parent", false},
        {"asset_taxonomy_assignment_asset_taxonomy", true},
        {"contribution_limit_account_period", false},
        {"widget_target_logical_subject_key", true},
    };
    std::set<std::string> expected;
    for (const auto& [name, unique] : indexes) expected.insert(name);
    const auto allIndexes = names("index");
    EXPECT_TRUE(std::includes(allIndexes.begin(), allIndexes.end(), expected.begin(), expected.end()));
    for (const auto& [name, unique] : indexes) {
        const auto sql = run([&](Executor& ex) {
            return ex.selectValue("SELECT sql FROM sqlite_master WHERE name = ?", {name})->text();
        });
        // rfind with position 0 matches at the start of the text alone, so the two forms cannot be
        // confused: "CREATE INDEX " is no prefix of a unique index's statement.
        EXPECT_EQ(sql.rfind(unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ", 0), 0u) << sql;
        // No index may be partial. A condition on deleted_at would take soft-deleted rows out of
        // the unique indexes, and a natural key could then be used again after a soft delete,
        // which another test here rules out.
        EXPECT_EQ(sql.find("WHERE"), std::string::npos) << sql;
    }
    // The first and last entries pin the two ends of the order in which the schema lists its
    // indexes.
    EXPECT_EQ(appSchema().indexes().front()->name, "portfolio_records_name");
    EXPECT_EQ(appSchema().indexes().back()->name, "widget_target_logical_subject_key");
}

// The rows come from the set-up, where the helpers give required values alone, so the remaining
// columns show what the schema fills in. Raw cells are compared first, then the same rows through
// the typed records.
TEST_F(LedgerTablesTest, RequiredValuesOnlyGiveTheColumnDefaults) {
    struct Case {
        std::string table, id;
        std::map<std::string, SqlValue> expected;
    };
    // A default-built SqlValue is NULL. In the table below flags and sort orders are integers,
    // while decimals are texts: contract_multiplier is "1" but is_active is 1.
    const SqlValue null;
    const Case cases[] = {
        {"asset_records",
         "ast",
         {{"kind", "investment"},
          {"instrument_type", "equity"},
          {"quote_mode", "manual"},
          {"contract_multiplier", "1"},
          {"is_alternative", 0},
          {"is_active", 1},
          {"strike", null},
          {"expiry", null},
          {"exchange_mic", null},
          {"deleted_at", null}}},
        {"activity_records",
         "act",
         {{"status", "posted"},
          {"needs_review", 0},
          {"is_user_modified", 0},
          {"is_external", null},
          {"quantity", null},
          {"fx_rate", null},
          {"settlement_date", null}}},
        {"quote_records",
         "q",
         {{"source", "manual"},
          {"is_adjusted", 0},
          {"close", "2.5"},
          {"open", null},
          {"adj_close", null},
          {"updated_at", null},
          {"deleted_at", null}}},
        {"holdings_snapshot_records", "snap", {{"source", "manual"}, {"updated_at", null}, {"deleted_at", null}}},
        {"snapshot_position_records",
         "pos",
         {{"quantity", "10"}, {"price", null}, {"market_value", null}, {"cost_basis", null}, {"updated_at", null}}},
        {"snapshot_balance_records", "bal", {{"amount", "-0.5"}, {"label", null}, {"updated_at", null}}},
        {"taxonomy_records", "tax", {{"is_system", 0}, {"sort_order", 0}, {"scope", null}, {"deleted_at", null}}},
        {"taxonomy_category_records",
         "cat",
         {{"parent_id", null}, {"color", null}, {"metadata_json", null}, {"sort_order", 0}, {"is_residual", 0}}},
        {"asset_taxonomy_assignment_records", "asg", {{"source", "manual"}, {"confidence", null}}},
        {"contribution_limit_records", "lim", {{"notes", null}, {"deleted_at", null}, {"limit_amount", "7000"}}},
        {"widget_target_records",
         "wt",
         {{"subject_key", ""}, {"currency", null}, {"value_kind", null}, {"deleted_at", null}}},
    };
    for (const auto& c : cases)
        for (const auto& [column, value] : c.expected)
            EXPECT_EQ(cell(c.table, column, c.id), value) << c.table << "." << column;

    // Typed reads of the same rows.
    const auto a = run([](Executor& ex) { return ex.selectRows<AssetRecord>(); }).at(0);
    // The multiplier was stored by a column default and not by a typed write, so this shows that
    // the default text can be parsed as a decimal.
    EXPECT_EQ(a.contractMultiplier, Decimal(1));
    EXPECT_EQ(a.couponRate, std::nullopt);
    EXPECT_EQ(run([](Executor& ex) { return ex.selectRows<QuoteRecord>(); }).at(0).close, Decimal("2.5"));
    const auto t = run([](Executor& ex) { return ex.selectRows<TaxonomyRecord>(); }).at(0);
    EXPECT_EQ(taxonomyKindFromStorage(t.kind), TaxonomyKind::assetClass);
    // Storage names are matched exactly. Other capitals or a leading space fall back to custom
    // instead of failing, so "Asset_Class" and " sector" both give custom.
    EXPECT_EQ(taxonomyKindFromStorage("Asset_Class"), TaxonomyKind::custom);
    EXPECT_EQ(taxonomyKindFromStorage(" sector"), TaxonomyKind::custom);
    EXPECT_EQ(storageValue(TaxonomyKind::securityType), "security_type");
}

// Each case tries one length on one column, once as an insert and once as an update, and expects
// the same verdict from both. A refusal must carry the full message and leave the row count as it
// was.
TEST_F(LedgerTablesTest, LengthBoundsAreCheckedBeforeAnySqlOnInsertAndUpdate) {
    struct Case {
        const TableInfo* table;
        ColumnValues base;  // a valid insert
        std::string column;
        std::size_t length;
        // The message names the field, such as quoteCurrency, while the case names the column,
        // quote_currency.
        std::string failure;  // "" when accepted
    };
    // Copies a valid row and replaces one text by n letters. It changes a column that base already
    // contains and adds none, so a case for a column outside base would test the unchanged row.
    const auto with = [](const ColumnValues& base, const TableInfo& t, const std::string& column, std::size_t n) {
        ColumnValues v = base;
        for (auto& cv : v)
            if (t.columns()[cv.column].name == column) cv.value = std::string(n, 'X');
        return v;
    };
    const auto& assets = AssetRecordsTable::info();
    const auto& taxonomies = TaxonomyRecordsTable::info();
    const auto& categories = TaxonomyCategoryRecordsTable::info();
    const auto& limits = ContributionLimitRecordsTable::info();
    const auto& targets = WidgetTargetRecordsTable::info();
    int n = 0;
    // Accepted rows stay in the table for the cases that follow, so each call makes a new id and
    // symbol (a1 with S1, then a2 with S2). With a fixed pair the later inserts could fail on a
    // unique index instead of a length.
    const auto assetRow = [&] {
        const auto k = intText(++n);
        return asset("a" + k, "S" + k).toColumns();
    };
    // Upper bounds are tried at the limit and one past it where both matter: a symbol of 32
    // characters passes and one of 33 fails.
    const Case cases[] = {
        {&assets, assetRow(), "symbol", 32, ""},
        {&assets, assetRow(), "symbol", 33, "symbol: Must at most be 32 characters long."},
        {&assets, assetRow(), "symbol", 0, "symbol: Must at least be 1 characters long."},
        {&assets, assetRow(), "name", 128, ""},
        {&assets, assetRow(), "name", 129, "name: Must at most be 128 characters long."},
        {&assets, assetRow(), "quote_currency", 2, "quoteCurrency: Must at least be 3 characters long."},
        {&assets, assetRow(), "quote_currency", 4, "quoteCurrency: Must at most be 3 characters long."},
        {&taxonomies, taxonomy("t2").toColumns(), "name", 64, ""},
        {&taxonomies, taxonomy("t3").toColumns(), "name", 65, "name: Must at most be 64 characters long."},
        {&categories, category("c2", "tax").toColumns(), "name", 0, "name: Must at least be 1 characters long."},
        {&categories, category("c3", "tax").toColumns(), "name", 65, "name: Must at most be 64 characters long."},
        {&limits, limit("l2", "acc").toColumns(), "name", 64, ""},
        {&limits, limit("l3", "acc").toColumns(), "name", 0, "name: Must at least be 1 characters long."},
        {&limits, limit("l4", "acc").toColumns(), "currency", 8, ""},
        {&limits, limit("l5", "acc").toColumns(), "currency", 2, "currency: Must at least be 3 characters long."},
        {&limits, limit("l6", "acc").toColumns(), "currency", 9, "currency: Must at most be 8 characters long."},
        {&targets, target("w2", "k2").toColumns(), "logical_id", 128, ""},
        {&targets, target("w3", "k3").toColumns(), "logical_id", 129,
         "logicalId: Must at most be 128 characters long."},
        {&targets, target("w4", "k4").toColumns(), "target_key", 64, ""},
        {&targets, target("w5", "k5").toColumns(), "target_key", 65, "targetKey: Must at most be 64 characters long."},
        {&targets, target("w6", "k6").toColumns(), "target_key", 0, "targetKey: Must at least be 1 characters long."},
    };
    for (const auto& c : cases) {
        const auto values = with(c.base, *c.table, c.column, c.length);
        // Taken anew for each case because accepted inserts add a row to the same table.
        const auto before = count(c.table->name());
        // The callback supplies the words that describe the row in an error, which is why the
        // expected message below reads "Sorry, row cannot be used".
        const auto insert = attempt([&](Executor& ex) { ex.insertValues(*c.table, values, [] { return "row"; }, {}); });
        const int column = c.table->columnIndex(c.column);
        const ColumnValues change{{column, SqlValue(std::string(c.length, 'Y'))}};
        // No row has the id "none". A refusal here can thus come just from a check of the values
        // themselves, not from a stored row, and an accepted update changes nothing that later
        // cases depend on.
        const auto update =
            attempt([&](Executor& ex) { ex.updateValues(*c.table, change, [] { return "row"; }, "id = ?", {"none"}); });
        if (c.failure.empty()) {
            EXPECT_EQ(insert, "") << c.table->name() << "." << c.column << " " << c.length;
            EXPECT_EQ(update, "");
            EXPECT_EQ(count(c.table->name()), before + 1);
        } else {
            EXPECT_EQ(insert, "Sorry, row cannot be used for that because: \n\u2022 " + c.failure + "\n");
            // Both messages are equal although the insert used the letter X and the update Y: the
            // text depends on the column and the bound, not on the value.
            EXPECT_EQ(update, insert);
            EXPECT_EQ(count(c.table->name()), before);
        }
    }
}

// Runs as one sequence on the set-up rows, in which each delete relies on what the earlier ones
// left behind. Moving a step changes the expected counts of those after it.
TEST_F(LedgerTablesTest, ForeignKeysRestrictCascadeAndSetNull) {
    run([](Executor& ex) {
        ex.insert(category("child", "tax"));
        // The child is linked to cat by a second write that sets just the key and the parent;
        // members left unset are not part of the update.
        TaxonomyCategoryRecordsCompanion c;
        c.id = "child";
        c.parentId = std::string("cat");
        ex.updateByKey(c);
        ActivityRecordsCompanion soft;
        soft.id = "act";
        // A soft delete only fills deleted_at. The row still refers to acc, so the account below
        // cannot be deleted.
        soft.deletedAt = T;
        ex.updateByKey(soft);
        // An account that no row refers to, used to show that the refusal comes from the
        // references and not from the table as such.
        ex.insert(account("lonely"));
    });
    struct Case {
        std::string parent, id, outcome;
    };
    // In order: the account is refused while any soft-deleted or live row names it; deletes then cascade.
    const Case refused[] = {{"account_records", "acc", "sqlite constraint"}};
    for (const auto& c : refused) {
        const auto r = attempt([&](Executor& ex) { ex.execute("DELETE FROM " + c.parent + " WHERE id = ?", {c.id}); });
        EXPECT_EQ(r.rfind(c.outcome, 0), 0u) << r;
    }
    EXPECT_EQ(attempt([](Executor& ex) { ex.deleteWhere<AccountRecordsTable>("id = ?", {"lonely"}); }), "");

    // The assignment asg goes with its category. The child category stays and keeps the id of the
    // deleted one in parent_id, so code that walks up the tree must cope with a parent that does
    // not exist.
    run([](Executor& ex) { ex.deleteWhere<TaxonomyCategoryRecordsTable>("id = ?", {"cat"}); });
    EXPECT_EQ(count("asset_taxonomy_assignment_records"), 0);
    EXPECT_EQ(cell("taxonomy_category_records", "parent_id", "child"), SqlValue("cat"));  // dangling, kept

    // The quote and the position both belong to this asset and are removed with it, while the
    // activity row itself stays.
    run([](Executor& ex) { ex.deleteWhere<AssetRecordsTable>("id = ?", {"ast"}); });
    EXPECT_EQ(cell("activity_records", "asset_id", "act"), SqlValue());  // SET NULL
    EXPECT_EQ(count("quote_records"), 0);
    EXPECT_EQ(count("snapshot_position_records"), 0);

    // The balance goes with its snapshot. Of the categories just "child" is left at this point,
    // and it goes with the taxonomy it belongs to, whatever its parent_id says.
    run([](Executor& ex) {
        ex.deleteWhere<HoldingsSnapshotRecordsTable>("id = ?", {"snap"});
        ex.deleteWhere<TaxonomyRecordsTable>("id = ?", {"tax"});
    });
    EXPECT_EQ(count("snapshot_balance_records"), 0);
    EXPECT_EQ(count("taxonomy_category_records"), 0);

    // Unknown parents are refused.
    for (auto insert : std::vector<std::function<void(Executor&)>>{
             [](Executor& ex) { ex.insert(activity("x1", "missing")); },
             [](Executor& ex) { ex.insert(quote("x2", "missing")); },
             [](Executor& ex) { ex.insert(limit("x3", "missing")); },
             [](Executor& ex) { ex.insert(balance("x4", "missing")); },
         })
        EXPECT_EQ(attempt(insert).rfind("sqlite constraint", 0), 0u);

    // Watched queries of the children follow a parent's delete.
    const auto affected = appSchema().affectedTables({{"asset_records", UpdateKind::Delete}});
    // activity_records counts as affected too, although its row outlived the delete above: a
    // watcher must be told about children that may change, not just about those that vanish.
    for (const char* t :
         {"activity_records", "quote_records", "snapshot_position_records", "asset_taxonomy_assignment_records"})
        EXPECT_TRUE(affected.count(t)) << t;
    const auto fromTaxonomy = appSchema().affectedTables({{"taxonomy_records", UpdateKind::Delete}});
    EXPECT_TRUE(fromTaxonomy.count("asset_taxonomy_assignment_records"));
    // The set follows foreign keys and does not simply name each table, so unrelated queries are
    // not run again.
    EXPECT_FALSE(fromTaxonomy.count("activity_records"));
}

// The watch names quote_records alone, but the delete is issued against asset_records. A second
// result can come only if the cascade is counted as a change to the quotes.
TEST_F(LedgerTablesTest, AWatchedChildQueryRunsAgainWhenItsParentIsDeleted) {
    testing::settle();
    std::vector<int64_t> counts;
    auto handle =
        db->watch<int64_t>([](Executor& ex) { return ex.selectValue("SELECT COUNT(*) FROM quote_records")->toInt(); },
                           {"quote_records"}, [&](const int64_t& n) { counts.push_back(n); });
    // The first count must have arrived before the delete. Otherwise the first run might already
    // find no quote, and the list could not become 1, 0.
    ASSERT_TRUE(testing::waitUntil([&] { return counts.size() == 1; }));
    run([](Executor& ex) { ex.deleteWhere<AssetRecordsTable>("id = ?", {"ast"}); });
    ASSERT_TRUE(testing::waitUntil([&] { return counts.size() == 2; }));
    EXPECT_EQ(counts, (std::vector<int64_t>{1, 0}));
}

TEST_F(LedgerTablesTest, UniqueIndexesCountSoftDeletedRows) {
    // Soft-delete every first row, then a second row with the same natural key under another id.
    run([](Executor& ex) {
        // These five tables have a unique natural key. Filling deleted_at in each of them leaves
        // the old rows in place, so they still occupy their keys when the cases below run.
        for (const char* t : {"asset_records", "quote_records", "holdings_snapshot_records",
                              "asset_taxonomy_assignment_records", "widget_target_records"})
            ex.execute(std::string("UPDATE ") + t + " SET deleted_at = 1");
        // New parents for the distinct cases: a snapshot needs another account and an assignment
        // another taxonomy with a category of its own.
        ex.insert(account("acc2"));
        ex.insert(taxonomy("tax2"));
        ex.insert(category("cat2", "tax2"));
    });
    struct Case {
        const char* what;
        // Both callbacks use a new id, so a refusal concerns the natural key and not the primary
        // key. The first repeats the key of a soft-deleted row, the second differs from it in a
        // part of that key.
        std::function<void(Executor&)> duplicate, distinct;
    };
    const Case cases[] = {
        {"asset", [](Executor& ex) { ex.insert(asset("ast2")); },
         [](Executor& ex) {
             auto a = asset("ast3");
             // The symbol stays the same; another quote currency is enough to make it a different
             // asset.
             a.quoteCurrency = std::string("MXN");
             ex.insert(a);
         }},
        {"quote", [](Executor& ex) { ex.insert(quote("q2", "ast")); },
         [](Executor& ex) {
             auto q = quote("q3", "ast");
             // Asset and day stay the same, so one asset can hold several quotes for a day if they
             // come from different sources.
             q.source = std::string("YAHOO");
             ex.insert(q);
         }},
        {"snapshot", [](Executor& ex) { ex.insert(snapshot("snap2", "acc")); },
         [](Executor& ex) { ex.insert(snapshot("snap3", "acc2")); }},
        {"assignment", [](Executor& ex) { ex.insert(assignment("asg2", "ast", "tax", "cat")); },
         [](Executor& ex) { ex.insert(assignment("asg3", "ast", "tax2", "cat2")); }},
        {"widget target", [](Executor& ex) { ex.insert(target("wt2")); },
         [](Executor& ex) {
             auto t = target("wt3");
             t.subjectKey = std::string("asset-1");
             ex.insert(t);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attempt(c.duplicate).rfind("sqlite constraint", 0), 0u) << c.what;
        EXPECT_EQ(attempt(c.distinct), "") << c.what;
    }
}

// A typed insert binds its values where they lie; it must store and refuse exactly what the same values
// inserted as plain column values store and refuse.
TEST_F(LedgerTablesTest, TypedInsertsStoreAndRefuseWhatTheirColumnValuesDo) {
    // Works on a copy and fills optional members of different kinds: texts, a time, decimals,
    // booleans and NULLs. The caller's row stays as it was, so the short and the full form can
    // come from the same helper.
    const auto full = [](const ActivityRecordsCompanion& c) {
        auto a = c;
        a.assetId = std::string("ast");
        a.subtype = std::string("");  // an empty text is no NULL
        a.status = std::string("pending");
        // One day, 86,400 seconds, after the common instant, so a mix-up of the two time columns
        // would show.
        a.settlementDate = at(1'700'086'400);
        a.quantity = Decimal("12.500");
        a.unitPrice = Decimal("-0.000001");
        // Thirty digits before the point are more than a double or a 64-bit integer can hold
        // exactly. The value survives only if it is carried as text from end to end, which is
        // checked on the raw cell below.
        a.amount = Decimal("123456789012345678901234567890.5");
        a.fee = Decimal(0);
        a.notes = std::string("Gebühr \xF0\x9F\x92\xB6 ok");
        a.isExternal = false;
        a.needsReview = true;
        // An explicit null is not the same as a member left absent: null writes NULL, while an
        // absent member leaves the column to its default.
        a.fxRate = Value<Decimal>::null();
        a.metadataJson = Value<std::string>::null();
        return a;
    };
    struct Case {
        std::string name;
        // The id is left open here and set in the loop, since each case is stored twice under
        // different keys.
        ActivityRecordsCompanion row;
        InsertMode mode = InsertMode::Insert;
    };
    const std::vector<Case> cases{
        {"required only", activity("", "acc")},
        {"every kind", full(activity("", "acc"))},
        {"or replace", full(activity("", "acc")), InsertMode::InsertOrReplace},
        {"or ignore", activity("", "acc"), InsertMode::InsertOrIgnore},
    };
    const auto& info = ActivityRecordsTable::info();
    // Both forms in one transaction, taking turns: the plain one first, so that the typed one finds its
    // statement made and binds in place.
    run([&](Executor& ex) {
        ex.transaction([&] {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                auto plain = cases[i].row;
                plain.id = "plain" + intText(i);
                ex.insertValues(
                    info, plain.toColumns(), [] { return "row"; }, cases[i].mode);
                auto typed = cases[i].row;
                typed.id = "typed" + intText(i);
                ex.insert(typed, cases[i].mode);
            }
        });
    });
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto rows = run([&](Executor& ex) {
            // "plain" sorts before "typed", so rows[0] is the plain form and rows[1] the typed
            // one.
            return ex.selectRows<ActivityRecord>("WHERE id IN (?, ?) ORDER BY id",
                                                 {"plain" + intText(i), "typed" + intText(i)});
        });
        ASSERT_EQ(rows.size(), 2u) << cases[i].name;
        auto typed = rows[1];
        // The ids differ by design, so one is copied over before the whole records are compared.
        typed.id = rows[0].id;
        EXPECT_EQ(typed, rows[0]) << cases[i].name;
    }
    // Index 1 is the case with every kind of value, so this is the long amount as the typed insert
    // stored it.
    EXPECT_EQ(cell("activity_records", "amount", "typed1"), SqlValue("123456789012345678901234567890.5"));

    // Upserts and key replacements of a new key, then of the same key with other columns; an upsert also
    // of a partial row, which updates the stored one.
    for (const bool upsert : {true, false}) {
        // Holds the final row of the plain path at index 0 and that of the typed path at index 1,
        // in the order of the loop below.
        std::vector<ActivityRecord> stored;
        for (const bool typed : {false, true}) {  // the plain one first, as above
            const std::string id = upsert ? "up" + intText(typed ? 1 : 0) : "rep" + intText(typed ? 1 : 0);
            std::vector<ActivityRecordsCompanion> writes{full(activity(id, "acc")), activity(id, "acc")};
            writes[1].notes = std::string("second");
            if (upsert) {
                ActivityRecordsCompanion partial;
                partial.id = id;
                partial.notes = std::string("third");
                writes.push_back(partial);
            }
            run([&](Executor& ex) {
                ex.transaction([&] {
                    // The same list of writes runs through one of four calls, chosen by the two
                    // loop flags. Since typed and plain use separate ids, neither path finds rows
                    // the other has written.
                    for (const auto& c : writes) {
                        if (typed && upsert)
                            ex.upsert(c);
                        else if (typed)
                            ex.replaceByKey(c);
                        else if (upsert)
                            ex.upsertValues(info, c.toColumns(), [] { return "row"; });
                        else
                            ex.replaceValues(info, c.toColumns(), [] { return "row"; });
                    }
                });
            });
            auto row = run([&](Executor& ex) { return ex.selectOne<ActivityRecord>("WHERE id = ?", {id}); }).value();
            // Cleared because the two paths wrote under different ids, which would make otherwise
            // equal rows unequal.
            row.id.clear();
            stored.push_back(row);
        }
        EXPECT_EQ(stored[1], stored[0]) << (upsert ? "upsert" : "replace");
        // The last write wins. The upsert path has three writes and ends on the partial one,
        // "third"; the replace path has two and ends on "second".
        EXPECT_EQ(stored[1].notes, upsert ? "third" : "second");
    }

    // Refusals: a bound too long, a required value left out or NULL, each with the message of the full check.
    const auto named = [](std::string name) {
        auto a = AccountRecordsCompanion::insert("bad", "Account", "securities", "USD", T, T);
        a.name = std::move(name);
        return a;
    };
    auto absent = named("Account");
    absent.currency = Value<std::string>::absent();
    auto nullName = named("Account");
    nullName.name = Value<std::string>::null();
    const std::vector<AccountRecordsCompanion> refused{named(std::string(65, 'x')), named(""), absent, nullName};
    for (const auto& c : refused) {
        const auto before = count("account_records");
        const auto plain = attempt([&](Executor& ex) {
            // The plain form is given the row's own text for its error message, which makes the
            // message comparable, word for word, with that of the typed insert.
            ex.insertValues(AccountRecordsTable::info(), c.toColumns(), [&] { return c.toString(); }, {});
        });
        const auto typed = attempt([&](Executor& ex) { ex.insert(c); });
        EXPECT_NE(typed, "");
        EXPECT_EQ(typed, plain);
        EXPECT_EQ(count("account_records"), before);
    }
    // Rows bound one after the other into the values the executor keeps: each stores its own texts.
    const auto manyName = [](int i) { return "Account " + intText(i) + std::string(i % 50, '.'); };
    // The padding grows from 0 to 49 dots and starts again, so row 50 has a shorter name than row
    // 49. Characters left over from a longer text would show up in such a row. The longest name
    // has 60 characters and stays within the bound.
    run([&](Executor& ex) {
        ex.transaction([&] {
            for (int i = 0; i < 300; ++i) {
                auto a = named(manyName(i));
                // The helper gives each row the same id, so it has to be replaced here.
                a.id = "many" + intText(i);
                ex.insert(a);
            }
        });
    });
    // Samples the first row, the first one with the full 49 dots, and the last.
    for (int i : {0, 49, 299})
        EXPECT_EQ(cell("account_records", "name", "many" + intText(i)), SqlValue(manyName(i)));
}

// What an insert binds in place is what the plain form gives, member by member, also in values kept from
// a wider row before: times as whole seconds toward zero, booleans as 0/1, decimals as text, NULLs.
TEST_F(LedgerTablesTest, APartialRowBindsInPlaceTheValuesOfItsColumns) {
    auto full = activity("x", "acc");
    // This is -1.5 seconds, and -1 is expected: rounding down would give -2. The next line has
    // 1.999999 seconds and must become 1, where rounding to the nearest second would give 2.
    full.settlementDate = DateTime::fromMicrosecondsSinceEpoch(-1'500'000, true);
    full.createdAt = DateTime::fromMicrosecondsSinceEpoch(1'999'999, true);
    full.quantity = Decimal("12.500");
    full.fee = Decimal(0);
    full.isExternal = true;
    full.needsReview = false;
    full.subtype = std::string("");
    full.notes = std::string("Geb\xC3\xBChr \xF0\x9F\x92\xB6");
    full.fxRate = Value<Decimal>::null();
    const auto& info = ActivityRecordsTable::info();
    // Brings a bound value into the form of a column value so that the two can be compared. The
    // type decides which member counts; the others may hold anything. Text is copied out of the
    // bytes it refers to.
    const auto asSql = [](const BoundValue& b) -> SqlValue {
        switch (b.type) {
        case BoundValue::Type::Null:
            return SqlValue();
        case BoundValue::Type::Int:
            return SqlValue(b.integer);
        case BoundValue::Type::Real:
            return SqlValue(b.real);
        case BoundValue::Type::Text:
            return SqlValue(std::string(b.bytes));
        default:
            return SqlValue(Blob(b.bytes.begin(), b.bytes.end()));
        }
    };
    BoundValues bound;
    // Starts with five entries more than the table has columns, each filled with wrong values. A
    // member that toBound fails to set, or an entry it fails to drop, then shows up as a
    // difference.
    bound.values.assign(info.columns().size() + 5, BoundValue{7, BoundValue::Type::Text, 9, 9.5, "stale"});
    // The order wide, narrow, wide makes the same container shrink and grow again, so the second
    // and third rows are bound over values that another row has left.
    for (const auto& row : {full, activity("y", "acc"), full}) {
        row.toBound(bound);
        const ColumnValues columns = row.toColumns();
        // The sizes must agree before the loop indexes both lists. It also shows that surplus
        // entries are removed, not just ignored.
        ASSERT_EQ(bound.values.size(), columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            EXPECT_EQ(bound.values[i].column, columns[i].column);
            EXPECT_EQ(asSql(bound.values[i]), columns[i].value) << info.columns()[columns[i].column].name;
        }
    }
    const auto values = full.toColumns();
    // Gives the text "missing" for a column the row does not contain, so that an absent column is
    // not taken for NULL.
    const auto valueOf = [&](const char* name) {
        for (const auto& cv : values)
            if (info.columns()[cv.column].name == name) return cv.value;
        return SqlValue("missing");
    };
    EXPECT_EQ(valueOf("settlement_date"), SqlValue(std::int64_t{-1}));
    EXPECT_EQ(valueOf("created_at"), SqlValue(std::int64_t{1}));
}

TEST_F(LedgerTablesTest, DecimalsAreCanonicalTextAndMissingRequiredOnesFailInTheDatabase) {
    // A required decimal left out passes validation and is refused by NOT NULL.
    const std::vector<std::function<void(Executor&)>> missing{
        [](Executor& ex) {
            auto q = quote("n1", "ast");
            q.close = Value<Decimal>::absent();
            // The set-up row already holds this asset and day with the default source. A source of
            // its own keeps the unique index out of play, so that NOT NULL is what refuses the
            // row.
            q.source = std::string("n1");
            ex.insert(q);
        },
        [](Executor& ex) {
            auto p = position("n2", "snap", "ast");
            p.quantity = Value<Decimal>::absent();
            ex.insert(p);
        },
        [](Executor& ex) {
            auto b = balance("n3", "snap");
            // Here the value is an explicit NULL where the neighbouring cases leave it absent;
            // both must end in the same refusal.
            b.amount = Value<Decimal>::null();
            ex.insert(b);
        },
        [](Executor& ex) {
            auto l = limit("n4", "acc");
            l.limitAmount = Value<Decimal>::absent();
            ex.insert(l);
        },
        [](Executor& ex) {
            // A target key of its own, so that the row does not collide with the one from the
            // set-up.
            auto t = target("n5", "n5");
            t.targetValue = Value<Decimal>::absent();
            ex.insert(t);
        },
    };
    for (const auto& m : missing) {
        const auto r = attempt(m);
        EXPECT_EQ(r.rfind("sqlite constraint", 0), 0u) << r;
        // The prefix alone would also fit a unique or foreign-key error; these words pin the
        // refusal to the missing value.
        EXPECT_NE(r.find("NOT NULL"), std::string::npos) << r;
    }

    // Equal by value: 1.50 and 1.5 make equal rows with equal hashes.
    QuoteRecord x = run([](Executor& ex) { return ex.selectRows<QuoteRecord>(); }).at(0);
    QuoteRecord y = x;
    x.open = Decimal("1.50");
    y.open = Decimal("1.5");
    EXPECT_EQ(x, y);
    EXPECT_EQ(x.hash(), y.hash());
    y.day = y.day.toUtc();  // the same instant held in UTC is another value
    EXPECT_NE(x, y);

    // Nullable decimals: NULL reads as absent and is left out when the row is written back.
    const auto row = run([](Executor& ex) { return ex.selectRows<ActivityRecord>(); }).at(0);
    EXPECT_EQ(row.quantity, std::nullopt);
    const auto& info = ActivityRecordsTable::info();
    // The typed record turns NULL into an empty optional and then leaves the column out, so
    // writing such a row back does not mention quantity at all.
    for (const auto& cv : row.toColumns()) EXPECT_NE(info.columns()[cv.column].name, "quantity");

    ActivityRecordsCompanion amounts;
    amounts.id = "act";
    amounts.quantity = Decimal("1.500");
    amounts.fxRate = Decimal("0.10");
    // The decimals are given with trailing zeros and stored without them: 1.500 as "1.5" and 0.10
    // as "0.1". Texts of equal values are therefore equal in the table as well.
    run([&](Executor& ex) { ex.updateByKey(amounts); });
    EXPECT_EQ(cell("activity_records", "quantity", "act"), SqlValue("1.5"));
    EXPECT_EQ(cell("activity_records", "fx_rate", "act"), SqlValue("0.1"));
    const auto back = run([](Executor& ex) { return ex.selectRows<ActivityRecord>(); }).at(0);
    EXPECT_EQ(back.quantity, Decimal("1.5"));
    // JSON carries the decimal as a string and not as a number, so it does not pass through a
    // binary floating-point value.
    EXPECT_EQ(back.toJson()["quantity"], "1.5");

    // A stored text that is no number fails the whole read.
    run([](Executor& ex) { ex.execute("UPDATE activity_records SET amount = '1,5'"); });
    try {
        run([](Executor& ex) { return ex.selectRows<ActivityRecord>(); });
        // Reached only if the read succeeds. FAIL records the failure and returns from the test
        // without throwing, so the handler below cannot hide it.
        FAIL();
    } catch (const RowFormatException& e) {
        // The comma is not taken as a decimal separator, and the message quotes the stored text,
        // which helps to find the row.
        EXPECT_STREQ(e.what(), "1,5 is not a valid format");
    }
}

}  // namespace
}  // namespace qv::db
