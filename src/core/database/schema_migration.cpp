/*
 * Brings a database to the current schema, either by creating everything at once or by running
 * numbered steps on an existing one. appMigration hands out two callbacks: creation builds all of
 * appSchema(), and an upgrade goes through upgradeSchema, which runs the steps numbered above the
 * old version. Steps take table, index and column definitions mostly from the current
 * descriptions, so a table created by an early step already has the columns that later steps add.
 * That is why many steps look at the database before they change it.
 */
#include "core/database/schema_migration.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/executor.h"
#include "core/database/projection_triggers.h"
#include "core/database/schema.h"
#include "core/text/number_text.h"

#include <initializer_list>
#include <string>

namespace qv::db {

namespace {


// A name in a step that the schema does not know ends the upgrade with an exception, so the steps
// can use the result without a null check.
const TableInfo& tableOf(std::string_view name) {
    const TableInfo* t = appSchema().table(name);
    if (!t) throw DatabaseException("No table " + std::string(name) + " in the schema");
    return *t;
}

const IndexInfo& indexOf(std::string_view name) {
    const IndexInfo* i = appSchema().index(name);
    if (!i) throw DatabaseException("No index " + std::string(name) + " in the schema");
    return *i;
}

// The tables whose writes the projection triggers watch, in the order they are checked.
constexpr std::string_view kTriggerTables[] = {
    "account_records",           "asset_records",
    "activity_records",          "quote_records",
    "holdings_snapshot_records", "snapshot_position_records",
    "snapshot_balance_records",  "app_kv",
};

// A trigger cannot be created on a table that does not exist, and an upgraded database may lack
// some of these: step5, for example, makes holdings_snapshot_records only when account_records is
// there.
bool allTriggerTablesExist(Executor& ex) {
    for (auto t : kTriggerTables)
        if (!hasTable(ex, t)) return false;
    return true;
}

// OR IGNORE leaves a conflicting row as it is, while the plain INSERT raises an error. step30 can
// use the plain form because it has just found no row for the key. Only the upgrade paths call
// this; onCreate does not.
void insertImplicitBaseCurrency(Executor& ex, bool orIgnore) {
    ex.execute(std::string(orIgnore ? "INSERT OR IGNORE" : "INSERT") +
               " INTO app_kv (key, value, updated_at) VALUES ('finance.base_currency', 'CNY', " + std::string(kSqlNowSeconds) +
               ")");
}

// The step helpers of one upgrade run.
struct Steps {
    Executor& ex;
    DatabaseLog& log;

    // Creates the table, then its index `idx` when one is named.
    void table(std::string_view name, std::string_view idx = {}) const {
        // createTable accepts a table that already exists, but createIndex does not. Calling this
        // again with an index name therefore throws, even though the table part passes.
        createTable(ex, tableOf(name));
        if (!idx.empty()) index(idx);
    }
    void index(std::string_view name) const { createIndex(ex, indexOf(name)); }
    // For columns known to be absent: a missing table or a column that already exists makes the
    // ALTER fail and stops the upgrade. Each column is a statement of its own, since SQLite adds
    // one column per ALTER TABLE.
    void add(std::string_view table, std::initializer_list<std::string_view> columns) const {
        for (auto c : columns) addColumn(ex, tableOf(table), c);
    }
    // Adds each column that the table lacks, when the table exists.
    void addMissing(std::string_view table, std::initializer_list<std::string_view> columns) const {
        if (!hasTable(ex, table)) return;
        for (auto c : columns)
            if (!hasColumn(ex, table, c)) addColumn(ex, tableOf(table), c);
    }
    void indexIfMissing(std::string_view name) const {
        if (!hasIndex(ex, name)) index(name);
    }
    // The table alone decides. When it exists, its index is not looked at, so a step that must be
    // sure of the index calls indexIfMissing as well, as step28 does.
    void tableWithIndexIfMissing(std::string_view name, std::string_view idx = {}) const {
        if (!hasTable(ex, name)) table(name, idx);
    }
    // One upgrade can come here several times: from version 15, steps 16, 17 and 26 each do.
    // installProjectionTriggers must therefore cope with being run again on the same database.
    void triggersIfPossible() const {
        if (allTriggerTablesExist(ex)) installProjectionTriggers(ex);
    }
    // A step that only adds the columns one table lacks (and then the triggers, when asked).
    void columnsStep(int version, std::string_view what, std::string_view table,
                     std::initializer_list<std::string_view> columns, bool triggers = false) const {
        const std::string v = "v" + intText(version);
        log.info("升级数据库 → " + v + "：" + std::string(what));
        // The columns go in before the triggers, so that a trigger may refer to a column this step
        // adds.
        addMissing(table, columns);
        if (triggers) triggersIfPossible();
        log.info(v + " 迁移完成");
    }
};

void step3(const Steps& s) {
    s.log.info("升级数据库 v2 → v3：行情字段、同步状态与估值快照");
    s.add("quote_records", {"open", "high", "low", "volume", "adj_close"});
    s.add("asset_records", {"preferred_provider", "quote_mode", "isin"});
    // Has to follow the add above, which creates quote_mode. Rows of other instrument types keep
    // whatever the column definition gave them.
    s.ex.execute(
        "UPDATE asset_records SET quote_mode = 'market'\n"
        "WHERE instrument_type IN ('equity', 'etf', 'fund', 'bond', 'crypto', 'fx')\n");
    s.table("quote_sync_state_records", "quote_sync_state_asset");
    s.log.info("行情同步状态表创建完成");
}

void step4(const Steps& s) {
    s.log.info("升级数据库 → v4：每日账户估值与投影状态");
    s.table("daily_account_valuation_records", "daily_account_valuation_account_date");
    // Steps::table takes one index name, so the second index of the valuation table is created
    // separately.
    s.index("daily_account_valuation_date");
    s.table("projection_state_records");
    s.ex.execute("DROP TABLE IF EXISTS valuation_snapshot_records");
    s.log.info("每日账户估值与投影状态表创建完成，旧估值快照表已移除");
}

void step5(const Steps& s) {
    s.log.info("升级数据库 → v5：期权/持有模式/活动元数据/lots/keyframes");
    const bool accounts = hasTable(s.ex, "account_records");
    if (accounts) s.add("account_records", {"tracking_mode"});
    s.add("asset_records", {"contract_multiplier", "option_type", "strike", "expiry", "underlying_asset_id",
                            "asset_class", "sector", "country"});
    if (hasTable(s.ex, "activity_records"))
        s.add("activity_records", {"source_record_id", "source_system", "metadata_json", "is_external", "fx_rate",
                                   "activity_type_override", "needs_review"});
    // Without account_records none of these five tables is made. The trigger check then fails on
    // the snapshot tables, and step15 leaves the triggers out.
    if (accounts && hasTable(s.ex, "asset_records")) {
        s.table("lot_records", "lot_records_account_asset");
        s.table("lot_disposal_records", "lot_disposal_records_account_asset");
        s.table("projection_keyframe_records", "projection_keyframe_account_date");
        s.table("holdings_snapshot_records", "holdings_snapshot_account_date");
        s.table("snapshot_position_records", "snapshot_position_snapshot");
    }
    s.table("import_run_records", "import_run_started");
    s.table("import_run_row_records", "import_run_row_run");
    s.log.info("v5 迁移完成");
}

void step6(const Steps& s) {
    s.log.info("升级数据库 → v6：逐日持仓快照独立表");
    s.table("projection_snapshot_records");
    s.log.info("v6 迁移完成");
}

void step7(const Steps& s) {
    s.log.info("升级数据库 → v7：拆股来源优先级元数据");
    if (hasTable(s.ex, "activity_records")) s.add("activity_records", {"is_user_modified"});
}

void step10(const Steps& s) {
    s.log.info("升级数据库 → v10：结构化导入问题表");
    s.table("import_issue_records", "import_issue_run_row");
}

// The portfolio table is created even when account_records is missing; only the link column
// depends on that table.
void step9(const Steps& s) {
    s.log.info("升级数据库 → v9：组合与账户归属");
    s.table("portfolio_records", "portfolio_records_name");
    if (hasTable(s.ex, "account_records")) s.add("account_records", {"portfolio_id"});
}

void step8(const Steps& s) {
    s.log.info("升级数据库 → v8：行情复权标记与 FX 冲突表");
    if (hasTable(s.ex, "quote_records")) s.add("quote_records", {"is_adjusted", "adjustment_note"});
    s.table("fx_conflict_records", "fx_conflict_asset_day");
}

void step13(const Steps& s) {
    s.log.info("升级数据库 → v13：导入运行账户与逐行草稿");
    // addMissing is needed here. An upgrade from version 4 has just created import_run_records in
    // step5 from the current description, account_id included, and a plain add would fail on the
    // duplicate column.
    s.addMissing("import_run_records", {"account_id"});
    s.addMissing("import_run_row_records", {"draft_json"});
    s.log.info("v13 迁移完成");
}

void step12(const Steps& s) {
    s.log.info("升级数据库 → v12：账户 meta、资产 provider symbol、导入模板与 FX 审计");
    // No step creates account_records or asset_records, so their columns cannot have arrived early
    // through a current description, and the plain add is enough once the table is known to exist.
    if (hasTable(s.ex, "account_records")) s.add("account_records", {"meta_json"});
    if (hasTable(s.ex, "asset_records")) s.add("asset_records", {"provider_symbol"});
    s.table("import_template_records", "import_template_name");
    s.table("fx_conflict_resolution_records", "fx_conflict_resolution_asset_day");
    s.log.info("v12 迁移完成");
}

void step11(const Steps& s) {
    s.log.info("升级数据库 → v11：Decimal 精度修复，清理派生投影与 lots 缓存");
    // Only rows are removed and the tables stay. All six hold derived data that can be computed
    // again from the records, and a table this database never had is skipped.
    for (std::string_view t :
         {"daily_account_valuation_records", "projection_state_records", "projection_snapshot_records",
          "projection_keyframe_records", "lot_records", "lot_disposal_records"})
        if (hasTable(s.ex, t)) s.ex.execute("DELETE FROM " + std::string(t));
    s.log.info("v11 派生投影缓存已清空，将在下次启动时重建");
}

void step14(const Steps& s) {
    s.log.info("升级数据库 → v14：持仓快照现金/负债桶与估值负债列");
    s.table("snapshot_balance_records", "snapshot_balance_snapshot");
    // When step4 ran in this same upgrade, the valuation table already has both columns and
    // nothing is added. A table from an earlier upgrade gets them here.
    s.addMissing("daily_account_valuation_records", {"liability_balance", "liability_balance_base"});
    s.log.info("v14 迁移完成");
}

void step15(const Steps& s) {
    s.log.info("升级数据库 → v15：投影失效 marker 表与 SQLite trigger");
    // Old state rows are dropped either way: an existing table is emptied but keeps its columns,
    // and a missing one is created from the current description.
    if (hasTable(s.ex, "projection_state_records"))
        s.ex.execute("DELETE FROM projection_state_records");
    else
        s.table("projection_state_records");
    // Without is_alternative the triggers are left for step16, which adds that column and then
    // installs them.
    if (allTriggerTablesExist(s.ex) && hasColumn(s.ex, "asset_records", "is_alternative"))
        installProjectionTriggers(s.ex);
    // An existing table was only emptied above, so it may lack these three columns. In that case
    // the marker row is written with its scope alone.
    if (hasColumn(s.ex, "projection_state_records", "dirty_from") &&
        hasColumn(s.ex, "projection_state_records", "version") &&
        hasColumn(s.ex, "projection_state_records", "updated_at"))
        seedProjectionMarker(s.ex);
    else
        s.ex.execute("INSERT OR IGNORE INTO projection_state_records (scope) VALUES ('@all')");
    s.log.info("v15 marker trigger 安装完成");
}

void step16(const Steps& s) {
    // The last argument asks for the triggers; steps 18 to 22 leave it out and only add columns.
    s.columnsStep(16, "另类资产标记", "asset_records", {"is_alternative"}, true);
}

void step17(const Steps& s) {
    s.columnsStep(17, "另类资产购买信息", "asset_records",
                  {"purchase_price", "purchase_date", "sub_type", "linked_liability_id"}, true);
}

void step18(const Steps& s) {
    s.columnsStep(18, "活动结算日", "activity_records", {"settlement_date"});
}

void step19(const Steps& s) {
    s.columnsStep(19, "资产标识", "asset_records", {"cusip", "figi", "occ_symbol"});
}

void step20(const Steps& s) {
    s.columnsStep(20, "组合元数据", "portfolio_records", {"description", "color", "sort_order"});
}

void step21(const Steps& s) {
    s.columnsStep(21, "债券元数据", "asset_records", {"coupon_rate", "maturity_date", "face_value"});
}

void step22(const Steps& s) {
    s.columnsStep(22, "配置分类", "asset_records", {"risk_category", "custom_group"});
}

void step23(const Steps& s) {
    s.log.info("升级数据库 → v23：缴款额度");
    s.tableWithIndexIfMissing("contribution_limit_records", "contribution_limit_account_period");
    s.log.info("v23 迁移完成");
}

void step24(const Steps& s) {
    s.log.info("升级数据库 → v24：同步基础、平台与软删除字段");
    s.tableWithIndexIfMissing("platform_records", "platform_records_name");
    // Tables that some databases lack are passed over by addMissing, so this list can name them
    // all without checks of its own.
    s.addMissing("account_records", {"platform_id", "account_number", "provider", "provider_account_id", "deleted_at"});
    s.addMissing("asset_records", {"deleted_at"});
    s.addMissing("activity_records", {"deleted_at"});
    s.addMissing("portfolio_records", {"deleted_at"});
    s.addMissing("quote_records", {"updated_at", "deleted_at"});
    s.addMissing("holdings_snapshot_records", {"updated_at", "deleted_at"});
    s.addMissing("snapshot_position_records", {"updated_at"});
    s.addMissing("snapshot_balance_records", {"updated_at"});
    s.addMissing("contribution_limit_records", {"deleted_at"});
    s.tableWithIndexIfMissing("sync_state_records");
    s.tableWithIndexIfMissing("sync_outbox_records", "sync_outbox_status_created");
    s.tableWithIndexIfMissing("sync_entity_meta_records");
    s.tableWithIndexIfMissing("sync_tombstone_records");
    s.tableWithIndexIfMissing("sync_conflict_records", "sync_conflict_entity");
    s.tableWithIndexIfMissing("sync_snapshot_records", "sync_snapshot_seq");
    s.tableWithIndexIfMissing("health_issue_ignore_records", "health_issue_ignore_key");
    s.log.info("v24 迁移完成");
}

void step25(const Steps& s) {
    s.log.info("升级数据库 → v25：分类体系");
    s.tableWithIndexIfMissing("taxonomy_records", "taxonomy_records_kind");
    s.tableWithIndexIfMissing("taxonomy_category_records", "taxonomy_category_taxonomy_parent");
    s.tableWithIndexIfMissing("asset_taxonomy_assignment_records", "asset_taxonomy_assignment_asset_taxonomy");
    s.log.info("v25 迁移完成");
}

void step26(const Steps& s) {
    s.log.info("升级数据库 → v26：账户父表外键改为 restrict");
    // SQLite cannot change a foreign key on an existing table, so each table is rebuilt from its
    // current description. The rebuild copies every described column by name and fails if the old
    // table lacks one. These checks cover columns that steps 18 and 24 add, and leave a table
    // without them as it is.
    if (hasTable(s.ex, "activity_records") && hasColumn(s.ex, "activity_records", "deleted_at") &&
        hasColumn(s.ex, "activity_records", "settlement_date") &&
        hasColumn(s.ex, "activity_records", "activity_date")) {
        rebuildTable(s.ex, "activity_records");
        // The rebuild recreates the indexes the old table had; this adds one it did not have.
        s.indexIfMissing("activity_records_account_date");
        s.indexIfMissing("activity_records_asset_date");
    }
    if (hasTable(s.ex, "holdings_snapshot_records") && hasColumn(s.ex, "holdings_snapshot_records", "deleted_at") &&
        hasColumn(s.ex, "holdings_snapshot_records", "updated_at")) {
        rebuildTable(s.ex, "holdings_snapshot_records");
        s.indexIfMissing("holdings_snapshot_account_date");
    }
    if (hasTable(s.ex, "contribution_limit_records") && hasColumn(s.ex, "contribution_limit_records", "deleted_at")) {
        rebuildTable(s.ex, "contribution_limit_records");
        s.indexIfMissing("contribution_limit_account_period");
    }
    s.triggersIfPossible();
    s.log.info("v26 迁移完成");
}

void step27(const Steps& s) {
    s.log.info("升级数据库 v26 → v27：新增已应用事件去重表");
    s.table("sync_applied_event_records");
}

void step28(const Steps& s) {
    s.log.info("升级数据库 v27 → v28：新增组件目标表");
    // Table and index are checked apart, so a database with the table but without the index still
    // gets the index.
    if (!hasTable(s.ex, "widget_target_records")) s.table("widget_target_records");
    s.indexIfMissing("widget_target_logical_subject_key");
}

void step29(const Steps& s) {
    s.log.info("升级数据库 v28 → v29：组件目标改为 logicalId + subjectKey + targetKey");
    // A target_type column marks the old layout. The rename keeps the stored values and removes
    // that mark, so the block does not apply a second time.
    if (hasTable(s.ex, "widget_target_records") && hasColumn(s.ex, "widget_target_records", "target_type")) {
        s.ex.execute("ALTER TABLE widget_target_records RENAME COLUMN target_type TO target_key");
        if (!hasColumn(s.ex, "widget_target_records", "subject_key"))
            s.ex.execute("ALTER TABLE widget_target_records ADD COLUMN subject_key TEXT NOT NULL DEFAULT ''");
        if (!hasColumn(s.ex, "widget_target_records", "value_kind"))
            s.ex.execute("ALTER TABLE widget_target_records ADD COLUMN value_kind TEXT");
        s.ex.execute("DROP INDEX IF EXISTS widget_target_logical");
    }
    s.indexIfMissing("widget_target_logical_subject_key");
}

void step30(const Steps& s) {
    s.log.info("升级数据库 v29 → v30：保留旧用户的隐式 CNY 基准币种");
    // A base currency that is already stored is left alone.
    if (hasTable(s.ex, "app_kv") &&
        !s.ex.selectValue("SELECT value FROM app_kv WHERE key = 'finance.base_currency'").has_value())
        insertImplicitBaseCurrency(s.ex, false);
}

}  // namespace

bool hasTable(Executor& ex, std::string_view name) {
    return ex.selectValue("SELECT name FROM sqlite_master WHERE type='table' AND name = ?", {std::string(name)})
        .has_value();
}

bool hasColumn(Executor& ex, std::string_view table, std::string_view column) {
    // The table name comes from our own step list, never from outside.
    for (const auto& row : ex.select("PRAGMA table_info(" + std::string(table) + ")"))
        if (row["name"].toText() == column) return true;
    return false;
}

bool hasIndex(Executor& ex, std::string_view name) {
    return ex.selectValue("SELECT name FROM sqlite_master WHERE type='index' AND name = ?", {std::string(name)})
        .has_value();
}

// Follows the usual SQLite way to change a constraint: create a copy with the new definition, move
// the rows, drop the old table, rename the copy. Dropping a table also drops its indexes and
// triggers, so their SQL is read first and run again at the end. Any failure rolls back to the
// savepoint and is thrown on to the caller.
void rebuildTable(Executor& ex, std::string_view name) {
    const TableInfo& t = tableOf(name);
    const std::string table(name);
    const std::string copy = "tmp_for_copy_" + table;
    const bool foreignKeys = ex.selectValue("PRAGMA foreign_keys")->toInt() != 0;
    const bool legacyAlter = ex.selectValue("PRAGMA legacy_alter_table")->toInt() != 0;
    if (foreignKeys) ex.execute("PRAGMA foreign_keys = OFF;");
    // A savepoint inside the upgrade's transaction: the rebuild is whole or not at all.
    ex.execute("SAVEPOINT rebuild_table");
    bool setLegacy = false;
    try {
        std::vector<std::string> restore;
        for (const auto& row : ex.select("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ?;", {table})) {
            const std::string type = row["type"].toText();
            // The indexes SQLite makes itself for PRIMARY KEY and UNIQUE have a null sql. They
            // come back with the new table and must not be replayed.
            if ((type == "index" || type == "trigger" || type == "view") && !row["sql"].isNull())
                restore.push_back(row["sql"].toText());
        }
        std::string create = t.createSql();
        const std::string head = "CREATE TABLE IF NOT EXISTS " + table + " (";
        // Swaps the table name by length, without comparing the text, so createSql() must begin
        // with exactly this head. For app_kv the result would start with CREATE TABLE IF NOT
        // EXISTS tmp_for_copy_app_kv.
        create.replace(0, head.size(), "CREATE TABLE IF NOT EXISTS " + copy + " (");
        ex.execute(create);
        std::string columns;
        for (const auto& c : t.columns()) {
            if (!columns.empty()) columns += ", ";
            columns += quoteIdent(c.name);
        }
        // Naming the columns on both sides matches values by name, whatever their order in the old
        // table. A column that only the old table has is lost here.
        ex.execute("INSERT INTO " + copy + " (" + columns + ") SELECT " + columns + " FROM " + table + ";");
        ex.execute("DROP TABLE " + table);
        if (!legacyAlter) {
            try {
                // The old table is gone at this point, and a modern RENAME fails when a view still
                // refers to it. The legacy mode skips that check. If it cannot be switched on, all
                // views are dropped instead and join the list to restore.
                ex.execute("pragma legacy_alter_table = 1;");
                setLegacy = true;
            } catch (const DatabaseException&) {
                for (const auto& row : ex.select("SELECT name, sql FROM sqlite_master WHERE type = 'view'")) {
                    restore.push_back(row["sql"].toText());
                    ex.execute("DROP VIEW " + quoteIdent(row["name"].toText()));
                }
            }
        }
        ex.execute("ALTER TABLE " + copy + " RENAME TO " + table);
        // Only a flag set here is cleared; a connection that already used the legacy mode keeps
        // it.
        if (setLegacy) {
            ex.execute("pragma legacy_alter_table = 0;");
            setLegacy = false;
        }
        // Must come after the rename, because the saved statements use the final table name.
        for (const auto& sql : restore) ex.execute(sql);
        ex.execute("RELEASE rebuild_table");
    } catch (...) {
        if (setLegacy) ex.execute("pragma legacy_alter_table = 0;");
        ex.execute("ROLLBACK TO rebuild_table");
        // ROLLBACK TO undoes the changes but leaves the savepoint open; RELEASE closes it.
        ex.execute("RELEASE rebuild_table");
        if (foreignKeys) ex.execute("PRAGMA foreign_keys = ON;");
        throw;
    }
    if (foreignKeys) ex.execute("PRAGMA foreign_keys = ON;");
}

void upgradeSchema(Executor& ex, int from, DatabaseLog& log) {
    const Steps s{ex, log};
    // Everything is created in its current form, so the steps must not follow: their plain adds
    // would fail on columns that already exist.
    if (from < 2) {
        log.info("升级数据库 v1 → v5：创建全部理财业务表");
        appSchema().createAll(ex);
        installProjectionMarkers(ex);
        insertImplicitBaseCurrency(ex, true);
        return;
    }
    using Step = void (*)(const Steps&);
    // Steps run in the order listed, which is not by number between 7 and 14. Each entry is
    // compared with the old version on its own: from version 9, the run is 10, 13, 12, 11, 14 and
    // on to 30, with 9 and 8 passed over. A new step needs its entry here, placed after the steps
    // whose tables or columns it uses.
    static const std::pair<int, Step> order[] = {
        {3, step3},   {4, step4},   {5, step5},   {6, step6},   {7, step7},   {10, step10}, {9, step9},
        {8, step8},   {13, step13}, {12, step12}, {11, step11}, {14, step14}, {15, step15}, {16, step16},
        {17, step17}, {18, step18}, {19, step19}, {20, step20}, {21, step21}, {22, step22}, {23, step23},
        {24, step24}, {25, step25}, {26, step26}, {27, step27}, {28, step28}, {29, step29}, {30, step30},
    };
    for (const auto& [number, step] : order)
        if (from < number) step(s);
}

// Both callbacks keep a reference to the log, which must outlive the returned strategy. The target
// version is ignored, so an upgrade runs through to the last step in the list.
MigrationStrategy appMigration(DatabaseLog& log) {
    MigrationStrategy m;
    m.onCreate = [&log](Executor& ex) {
        log.info("首次创建数据库结构，正在创建全部数据表");
        appSchema().createAll(ex);
        installProjectionMarkers(ex);
        log.info("数据库结构创建完成");
    };
    m.onUpgrade = [&log](Executor& ex, int from, int) { upgradeSchema(ex, from, log); };
    return m;
}

}  // namespace qv::db
