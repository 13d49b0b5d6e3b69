#include "core/database/projection_triggers.h"

#include "core/database/connection.h"
#include "core/database/executor.h"

#include <algorithm>
#include <map>

namespace qv::db {

namespace {


// The Unix seconds of the local midnight that starts the day of the instant `x` (Unix seconds); 0 for NULL.
std::string dayOf(std::string_view x) {
    return "coalesce(CAST(strftime('%s', date(" + std::string(x) +
           ", 'unixepoch', 'localtime'), 'utc') AS INTEGER), 0)";
}

// The override when it is not blank, else the stored type, lower-cased.
std::string isSplit(std::string_view row) {
    const std::string r(row);
    return "lower(coalesce(nullif(trim(" + r + ".activity_type_override), ''), " + r + ".type)) = 'split'";
}

// "fx:" for an asset whose instrument type is fx, else "q:" (also when no asset row exists).
std::string quoteScope(std::string_view assetId) {
    const std::string a(assetId);
    return "(CASE WHEN (SELECT lower(a.instrument_type) FROM asset_records a WHERE a.id = " + a +
           ") = 'fx' THEN 'fx:' ELSE 'q:' END || " + a + ")";
}

const std::string kInsertInto = "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) ";
// The earlier of the pending day and the new one; the new one when nothing was pending.
const std::string kEarliest =
    " ON CONFLICT (scope) DO UPDATE SET dirty_from = min(coalesce(projection_state_records.dirty_from, "
    "excluded.dirty_from), excluded.dirty_from), version = projection_state_records.version + 1, updated_at = "
    "excluded.updated_at;\n";
const std::string kFull =
    " ON CONFLICT (scope) DO UPDATE SET dirty_from = 0, version = projection_state_records.version + 1, updated_at = "
    "excluded.updated_at;\n";

std::string upsert(std::string_view scope, std::string_view dirtyFrom, const std::string& rule) {
    return "  " + kInsertInto + "VALUES (" + std::string(scope) + ", " + std::string(dirtyFrom) + ", 1, " +
           std::string(kSqlNowSeconds) + ")" + rule;
}

// An upsert only when `condition` holds.
std::string upsertWhen(std::string_view scope, std::string_view dirtyFrom, const std::string& rule,
                       std::string_view condition) {
    return "  " + kInsertInto + "SELECT " + std::string(scope) + ", " + std::string(dirtyFrom) + ", 1, " +
           std::string(kSqlNowSeconds) + " WHERE " + std::string(condition) + rule;
}

// One earliest-day upsert per distinct (account, day) of the activities matching `where` (alias p), only when
// `written` holds. The distinct rows come from a subquery that runs only once `written` held: a SELECT
// DISTINCT of its own opens its table of seen rows before any condition, on every row the trigger fires for,
// though almost no row has paired rows.
std::string upsertPaired(std::string_view where, std::string_view written) {
    return "  " + kInsertInto + "SELECT g.account_id, g.day, 1, " + std::string(kSqlNowSeconds) +
           " FROM (SELECT DISTINCT p.account_id AS account_id, " + dayOf("p.activity_date") +
           " AS day FROM activity_records p WHERE " + std::string(where) + ") g WHERE " + std::string(written) +
           kEarliest;
}

// The same as earlier versions wrote it.
std::string formerUpsertPaired(std::string_view where) {
    return "  " + kInsertInto + "SELECT DISTINCT p.account_id, " + dayOf("p.activity_date") + ", 1, " +
           std::string(kSqlNowSeconds) + " FROM activity_records p WHERE " + std::string(where) + kEarliest;
}

// One earliest-day upsert per holdings snapshot matching `where` (alias s).
std::string upsertSnapshots(std::string_view where) {
    return "  " + kInsertInto + "SELECT s.account_id, " + dayOf("s.snapshot_date") + ", 1, " + std::string(kSqlNowSeconds) +
           " FROM holdings_snapshot_records s WHERE " + std::string(where) + kEarliest;
}

std::string notBlank(std::string_view x) {
    const std::string s(x);
    return s + " IS NOT NULL AND " + s + " <> ''";
}

// Any of the columns differs between OLD and NEW (a change from or to NULL counts).
std::string anyChanged(std::initializer_list<std::string_view> columns) {
    std::string s;
    for (auto c : columns) {
        if (!s.empty()) s += " OR ";
        s += "OLD." + std::string(c) + " IS NOT NEW." + std::string(c);
    }
    return s;
}

// Indexes outside the registry, each with the table it needs.
struct LookupIndex {
    std::string_view table;
    std::string_view sql;
};
constexpr LookupIndex kLookupIndexes[] = {
    // The paired-row lookups of the activity triggers: without it every grouped write scans the ledger.
    {"activity_records",
     "CREATE INDEX IF NOT EXISTS activity_records_source_group ON activity_records (source_group_id) WHERE "
     "source_group_id IS NOT NULL"},
    // Imports look their keys up in chunks; most activities have none.
    {"activity_records",
     "CREATE INDEX IF NOT EXISTS activity_records_idempotency_key ON activity_records (idempotency_key) WHERE "
     "idempotency_key IS NOT NULL"},
    // Deleting a lot looks for the disposals that point at it.
    {"lot_disposal_records",
     "CREATE INDEX IF NOT EXISTS lot_disposal_records_lot ON lot_disposal_records (lot_id)"},
};

// Indexes over columns that older schemas lack: made on open, once the upgrade has added the column, and
// never by the trigger script, which upgrade steps also run.
struct OpenIndex {
    std::string_view table;
    std::string_view column;
    std::string_view sql;
};
constexpr OpenIndex kOpenIndexes[] = {
    // The export reads the live ledger in date order: without it every export sorts the whole table first.
    // The trailing deleted_at lets the order be read from the index alone. No condition on the index: a
    // partial one would also serve plain reads of the live rows and hand them out in its order.
    {"activity_records", "deleted_at",
     "CREATE INDEX IF NOT EXISTS activity_records_live_order ON activity_records (activity_date, created_at, id, "
     "deleted_at)"},
};

struct Trigger {
    std::string_view name;
    std::string event;  // "INSERT ON t", "UPDATE OF a, b ON t", ...
    std::string when;   // empty: always
    std::string body;
};

// The triggers of the activity table; `former`: with the paired upserts as earlier versions wrote them.
void addActivityTriggers(std::vector<Trigger>& t, bool former) {
    const auto paired = [former](const std::string& where, const std::string& written) {
        return former ? formerUpsertPaired(where) : upsertPaired(where, written);
    };
    t.push_back({"projection_activity_insert", "INSERT ON activity_records", "",
                 upsert("NEW.account_id", dayOf("NEW.activity_date"), kEarliest) +
                     paired(notBlank("NEW.source_group_id") +
                                " AND p.source_group_id = NEW.source_group_id AND p.account_id <> NEW.account_id",
                            notBlank("NEW.source_group_id")) +
                     upsertWhen("'a:' || NEW.asset_id", "0", kFull, "NEW.asset_id IS NOT NULL AND " + isSplit("NEW"))});
    t.push_back({"projection_activity_update", "UPDATE ON activity_records", "",
                 upsert("OLD.account_id", dayOf("OLD.activity_date"), kEarliest) +
                     upsert("NEW.account_id", dayOf("NEW.activity_date"), kEarliest) +
                     paired(notBlank("p.source_group_id") +
                                " AND p.source_group_id IN (OLD.source_group_id, NEW.source_group_id)"
                                " AND p.id <> NEW.id",
                            "(" + notBlank("OLD.source_group_id") + ") OR (" + notBlank("NEW.source_group_id") + ")") +
                     upsertWhen("'a:' || OLD.asset_id", "0", kFull, "OLD.asset_id IS NOT NULL AND " + isSplit("OLD")) +
                     upsertWhen("'a:' || NEW.asset_id", "0", kFull, "NEW.asset_id IS NOT NULL AND " + isSplit("NEW"))});
    t.push_back({"projection_activity_delete", "DELETE ON activity_records", "",
                 upsert("OLD.account_id", dayOf("OLD.activity_date"), kEarliest) +
                     paired(notBlank("OLD.source_group_id") + " AND p.source_group_id = OLD.source_group_id",
                            notBlank("OLD.source_group_id")) +
                     upsertWhen("'a:' || OLD.asset_id", "0", kFull, "OLD.asset_id IS NOT NULL AND " + isSplit("OLD"))});
}

std::vector<Trigger> triggers() {
    const std::string settings = "('finance.base_currency', 'finance.timezone')";
    std::vector<Trigger> t;

    addActivityTriggers(t, false);

    // deleted_at too: a soft-deleted or revived account must leave or rejoin the cached result.
    t.push_back({"projection_account_update",
                 "UPDATE OF currency, type, tracking_mode, is_archived, meta_json, deleted_at ON account_records",
                 anyChanged({"currency", "type", "tracking_mode", "is_archived", "meta_json", "deleted_at"}),
                 upsert("NEW.id", "0", kFull)});
    t.push_back({"projection_account_delete", "DELETE ON account_records", "", upsert("'@all'", "0", kFull)});

    t.push_back({"projection_asset_insert", "INSERT ON asset_records", "",
                 upsert("'a:' || NEW.id", "0", kFull) +
                     upsertWhen("'fx:' || NEW.id",
                                dayOf("(SELECT min(q.day) FROM quote_records q WHERE q.asset_id = NEW.id)"), kEarliest,
                                "lower(NEW.instrument_type) = 'fx' AND EXISTS (SELECT 1 FROM quote_records q WHERE "
                                "q.asset_id = NEW.id)")});
    t.push_back({"projection_asset_update",
                 "UPDATE OF symbol, kind, instrument_type, quote_currency, contract_multiplier, option_type, strike, "
                 "expiry, underlying_asset_id, is_alternative ON asset_records",
                 anyChanged({"symbol", "kind", "instrument_type", "quote_currency", "contract_multiplier",
                             "option_type", "strike", "expiry", "underlying_asset_id", "is_alternative"}),
                 upsert("'a:' || NEW.id", "0", kFull) +
                     upsertWhen("'@all'", "0", kFull,
                                "(lower(OLD.instrument_type) = 'fx' OR lower(NEW.instrument_type) = 'fx') AND (" +
                                    anyChanged({"instrument_type", "symbol", "quote_currency", "kind"}) + ")")});
    t.push_back(
        {"projection_asset_delete", "DELETE ON asset_records", "",
         upsert("'a:' || OLD.id", "0", kFull) + upsertWhen("'@all'", "0", kFull, "lower(OLD.instrument_type) = 'fx'")});

    t.push_back({"projection_quote_insert", "INSERT ON quote_records", "",
                 upsert(quoteScope("NEW.asset_id"), dayOf("NEW.day"), kEarliest)});
    t.push_back({"projection_quote_update", "UPDATE ON quote_records", "",
                 upsert(quoteScope("OLD.asset_id"), dayOf("OLD.day"), kEarliest) +
                     upsert(quoteScope("NEW.asset_id"), dayOf("NEW.day"), kEarliest)});
    t.push_back({"projection_quote_delete", "DELETE ON quote_records", "",
                 upsert(quoteScope("OLD.asset_id"), dayOf("OLD.day"), kEarliest)});

    t.push_back({"projection_snapshot_insert", "INSERT ON holdings_snapshot_records", "",
                 upsert("NEW.account_id", dayOf("NEW.snapshot_date"), kEarliest)});
    t.push_back({"projection_snapshot_update", "UPDATE ON holdings_snapshot_records", "",
                 upsert("OLD.account_id", dayOf("OLD.snapshot_date"), kEarliest) +
                     upsert("NEW.account_id", dayOf("NEW.snapshot_date"), kEarliest)});
    t.push_back({"projection_snapshot_delete", "DELETE ON holdings_snapshot_records", "",
                 upsert("OLD.account_id", dayOf("OLD.snapshot_date"), kEarliest)});

    for (const char* part : {"position", "balance"}) {
        const std::string table = std::string("snapshot_") + part + "_records";
        const bool position = std::string_view(part) == "position";
        t.push_back({position ? "projection_snapshot_position_insert" : "projection_snapshot_balance_insert",
                     "INSERT ON " + table, "", upsertSnapshots("s.id = NEW.snapshot_id")});
        t.push_back({position ? "projection_snapshot_position_update" : "projection_snapshot_balance_update",
                     "UPDATE ON " + table, "", upsertSnapshots("s.id IN (OLD.snapshot_id, NEW.snapshot_id)")});
        t.push_back({position ? "projection_snapshot_position_delete" : "projection_snapshot_balance_delete",
                     "DELETE ON " + table, "", upsertSnapshots("s.id = OLD.snapshot_id")});
    }

    t.push_back(
        {"projection_settings_insert", "INSERT ON app_kv", "NEW.key IN " + settings, upsert("'@all'", "0", kFull)});
    t.push_back({"projection_settings_update", "UPDATE ON app_kv",
                 "(OLD.key IN " + settings + " OR NEW.key IN " + settings +
                     ") AND (OLD.key IS NOT NEW.key OR OLD.value IS NOT NEW.value)",
                 upsert("'@all'", "0", kFull)});
    t.push_back(
        {"projection_settings_delete", "DELETE ON app_kv", "OLD.key IN " + settings, upsert("'@all'", "0", kFull)});
    return t;
}

std::string createStatement(const Trigger& t) {
    std::string s = "CREATE TRIGGER " + std::string(t.name) + " AFTER " + t.event + " FOR EACH ROW";
    if (!t.when.empty()) s += " WHEN " + t.when;
    return s + "\nBEGIN\n" + t.body + "END";
}

const std::string kAllPending =
    "EXISTS (SELECT 1 FROM projection_state_records WHERE scope = '@all' AND dirty_from IS NOT NULL)";

// Triggers as earlier versions wrote them, whose files may still hold them. The account insert trigger
// ran once per row, which made bulk inserts of accounts more than twice as slow; its markers are now
// written by the executor (markInsertedAccounts). The activity triggers once asked for paired rows with a
// SELECT DISTINCT of their own.
std::vector<Trigger> formerTriggers() {
    std::vector<Trigger> t{
        {"projection_account_insert", "INSERT ON account_records", "", upsert("NEW.id", "0", kFull)},
        {"projection_account_insert", "INSERT ON account_records",
         "NOT " + kAllPending + " OR EXISTS (SELECT 1 FROM projection_state_records WHERE scope = '@read')",
         upsertWhen("NEW.id", "0", kFull, "NOT " + kAllPending) +
             "  UPDATE projection_state_records SET version = version + 1, updated_at = " + std::string(kSqlNowSeconds) +
             " WHERE scope = '@all' AND dirty_from IS NOT NULL;\n"}};
    addActivityTriggers(t, true);
    return t;
}

// Names of our triggers that a file may hold but the current script no longer makes.
std::vector<std::string> retiredTriggerNames() {
    std::vector<std::string> out;
    const auto current = triggers();
    for (const Trigger& f : formerTriggers()) {
        const bool kept =
            std::any_of(current.begin(), current.end(), [&](const Trigger& t) { return t.name == f.name; });
        if (!kept && std::find(out.begin(), out.end(), f.name) == out.end()) out.emplace_back(f.name);
    }
    return out;
}

constexpr std::string_view kMarkAccountSql =
    "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) SELECT id, 0, 1, "
    "CAST(strftime('%s', 'now') AS INTEGER) FROM account_records WHERE rowid = ? ON CONFLICT (scope) DO UPDATE SET "
    "dirty_from = 0, version = projection_state_records.version + 1, updated_at = excluded.updated_at";
constexpr std::string_view kRaiseAllSql =
    "UPDATE projection_state_records SET version = version + ?, updated_at = CAST(strftime('%s', 'now') AS INTEGER) "
    "WHERE scope = '@all' AND dirty_from IS NOT NULL";

Connection::MarkerState readMarkerState(Executor& ex) {
    Connection::MarkerState s;
    // The markers are kept where the triggers are: not before a migration has installed them.
    s.installed =
        ex.selectValue("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = 'projection_account_delete'")
            .has_value();
    if (!s.installed) return s;
    const auto rows =
        ex.select("SELECT " + kAllPending + ", EXISTS (SELECT 1 FROM projection_state_records WHERE scope = '@read')");
    s.allPending = rows.at(0).at(0).toInt() != 0;
    s.allRead = rows.at(0).at(1).toInt() != 0;
    return s;
}

}  // namespace

const std::vector<std::string_view>& projectionTriggerNames() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const auto& t : triggers()) out.push_back(t.name);
        return out;
    }();
    return names;
}

const std::string& projectionTriggerScript() {
    static const std::string script = [] {
        const auto all = triggers();
        std::string s;
        for (const auto& t : all) s += "DROP TRIGGER IF EXISTS " + std::string(t.name) + ";\n";
        for (const auto& name : retiredTriggerNames()) s += "DROP TRIGGER IF EXISTS " + name + ";\n";
        for (const auto& t : all) s += createStatement(t) + ";\n";
        for (const LookupIndex& index : kLookupIndexes) s += std::string(index.sql) + ";\n";
        return s;
    }();
    return script;
}

void installProjectionTriggers(Executor& ex) {
    ex.execute(projectionTriggerScript());
}

const std::vector<std::string>& formerProjectionTriggerStatements() {
    static const std::vector<std::string> statements = [] {
        std::vector<std::string> out;
        for (const Trigger& t : formerTriggers()) out.push_back(createStatement(t));
        return out;
    }();
    return statements;
}

void ensureProjectionTriggers(Executor& ex) {
    std::map<std::string, std::string> current;
    for (const Trigger& t : triggers()) current.emplace(std::string(t.name), createStatement(t));
    const auto retired = retiredTriggerNames();
    bool stale = false;
    for (const auto& row : ex.select("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'")) {
        const std::string name = row.at(0).toText();
        const auto own = current.find(name);
        if (own != current.end() && own->second != row.at(1).toText()) stale = true;
        if (std::find(retired.begin(), retired.end(), name) != retired.end()) stale = true;
    }
    if (stale) ex.transaction([&] { installProjectionTriggers(ex); });
}

void ensureLookupIndexes(Executor& ex) {
    for (const LookupIndex& index : kLookupIndexes) {
        const bool tableExists =
            ex.selectValue("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {std::string(index.table)})
                .has_value();
        if (tableExists) ex.execute(index.sql);
    }
    for (const OpenIndex& index : kOpenIndexes) {
        // The names come from the list above, never from outside.
        const bool columnExists =
            ex.selectValue("SELECT 1 FROM pragma_table_info(?) WHERE name = ?",
                           {std::string(index.table), std::string(index.column)})
                .has_value();
        if (columnExists) ex.execute(index.sql);
    }
}

bool insertedAccountsNeedNoMarkers(const Executor& ex, const Connection& c) {
    // The state below is read once per transaction; a bulk insert asks after every row.
    if (!ex.inTransaction() || !c.markerState || c.insertedAccountsLost()) return false;
    const Connection::MarkerState& state = *c.markerState;
    return !state.installed || (state.allPending && !state.allRead);
}

void markInsertedAccounts(Executor& ex, Connection& c) {
    Connection::InsertedAccounts rows = c.takeInsertedAccounts();
    if (rows.empty()) return;
    struct Own {
        Connection& c;
        bool was;
        Connection::InsertedAccounts& rows;
        ~Own() {
            c.writingAccountMarkers = was;
            c.recycleInsertedAccounts(std::move(rows));  // a bulk insert marks after every row
        }
    } own{c, c.writingAccountMarkers, rows};
    c.writingAccountMarkers = true;
    // Between transactions another connection may have written markers.
    if (!ex.inTransaction()) c.markerState.reset();
    if (!c.markerState) c.markerState = readMarkerState(ex);
    const Connection::MarkerState state = *c.markerState;
    if (!state.installed) return;
    if (rows.lost) {  // which accounts is unknown: everything
        c.markerState.reset();
        seedProjectionMarker(ex);
        return;
    }
    // A pending "@all" that no run has read covers a new account; one that a run has read is raised
    // once per account, so that the run cannot consume it. Neither changes the state read above.
    if (state.allPending) {
        if (state.allRead) ex.execute(kRaiseAllSql, {SqlValue(static_cast<std::int64_t>(rows.rowids.size()))});
        return;
    }
    for (const std::int64_t rowid : rows.rowids) ex.execute(kMarkAccountSql, {SqlValue(rowid)});
}

void seedProjectionMarker(Executor& ex) {
    ex.execute(
        "INSERT INTO projection_state_records (scope, dirty_from, version, updated_at) VALUES ('@all', 0, 1, "
        "CAST(strftime('%s', 'now') AS INTEGER)) ON CONFLICT (scope) DO UPDATE SET dirty_from = 0, version = "
        "projection_state_records.version + 1, updated_at = excluded.updated_at");
}

void installProjectionMarkers(Executor& ex) {
    installProjectionTriggers(ex);
    seedProjectionMarker(ex);
}

}  // namespace qv::db
