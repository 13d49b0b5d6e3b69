#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// SQL for the current time in whole seconds since the epoch, as stored timestamps of SQL-made rows hold.
inline constexpr std::string_view kSqlNowSeconds = "CAST(strftime('%s', 'now') AS INTEGER)";

class Connection;
class Executor;

// The triggers that keep projection invalidation markers in projection_state_records. A marker's scope
// is an account id, "@all", or "a:", "q:" or "fx:" followed by an asset id; its dirty_from is the Unix
// seconds of the local midnight of the earliest day to recompute (0: from the beginning), its version
// rises by one on every write, so the pipeline consumes only what it has read. Days are taken in the
// process's local time zone (SQLite 'localtime'). Marker rows are written inside the statement that
// fired them and are not reported to watched queries. A "@read" row (no day) says that a run has read
// the pending "@all" marker since it was written: until then a new account needs no marker of its own.
// New accounts are marked by the executor right after the statement that inserted them, in its
// transaction (markInsertedAccounts), not by a trigger.

// The names of the triggers, in script order.
const std::vector<std::string_view>& projectionTriggerNames();

// One text: a DROP TRIGGER IF EXISTS for every trigger and for those earlier versions made that are no
// longer made, then every CREATE TRIGGER, so that running it
// again replaces the triggers with the current definitions; last, the lookup indexes outside the
// registry, each if missing: activity_records.source_group_id (where not null) for the transfer-group
// lookups, activity_records.idempotency_key (where not null) and lot_disposal_records.lot_id.
const std::string& projectionTriggerScript();

// Runs the trigger script.
void installProjectionTriggers(Executor& ex);

// Runs the trigger script when the file holds one of the triggers in another form (one an earlier
// version wrote), or one no longer made: a database keeps its triggers from its creation or last upgrade
// otherwise.
void ensureProjectionTriggers(Executor& ex);

// The CREATE TRIGGER statements of triggers as earlier versions wrote them, as SQLite keeps them: a
// backup may still hold them.
const std::vector<std::string>& formerProjectionTriggerStatements();

// Creates the lookup indexes that are missing, on the tables that exist: a database made before an
// index was added gets it on its next open.
void ensureLookupIndexes(Executor& ex);

// The markers for the rows of account_records that the statement just run on `c` inserted, as a trigger
// per row would write them: none while a pending "@all" that no run has read covers them; while a run
// has read it, "@all" raised once per account; otherwise each account from the beginning. What the
// marker rows say is read once and kept while they do not change within the transaction, so a bulk
// insert costs nothing per row. Nothing before the triggers are installed.
void markInsertedAccounts(Executor& ex, Connection& c);
// Whether markInsertedAccounts would write nothing for the rows inserted so far, as the marker state
// kept for the running transaction tells without a statement.
bool insertedAccountsNeedNoMarkers(const Executor& ex, const Connection& c);

// Marks everything dirty: the "@all" marker from 0, its version raised.
void seedProjectionMarker(Executor& ex);

// The trigger script, then the "@all" seed.
void installProjectionMarkers(Executor& ex);

}  // namespace qv::db
