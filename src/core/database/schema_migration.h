#pragma once

#include <string_view>

namespace qv::db {

class DatabaseLog;
class Executor;
struct MigrationStrategy;

// Creation of a new file and the upgrade of an older one to the current schema. The caller runs either in
// one transaction together with the user_version write, so that a cut-short upgrade leaves the old file.
MigrationStrategy appMigration(DatabaseLog& log);

// The upgrade steps from `from` to the current version, in their fixed order, each guarded as it must be.
void upgradeSchema(Executor& ex, int from, DatabaseLog& log);

// Recreates a table from its current definition, keeping its rows, indexes and triggers. Runs inside a
// savepoint of the running transaction; every current column must already exist in the old table.
void rebuildTable(Executor& ex, std::string_view table);

bool hasTable(Executor& ex, std::string_view name);
bool hasColumn(Executor& ex, std::string_view table, std::string_view column);
bool hasIndex(Executor& ex, std::string_view name);

}  // namespace qv::db
