#pragma once

#include "core/database/table_info.h"

#include <set>
#include <string>
#include <vector>

namespace qv::db {

class Executor;
struct TableUpdate;

// The tables and indexes of a database in creation order, and what a delete in one table does to the
// rows of others through ON DELETE CASCADE and SET NULL.
class Schema {
public:
    explicit Schema(std::vector<const TableInfo*> tables);

    const std::vector<const TableInfo*>& tables() const { return tables_; }
    const std::vector<const IndexInfo*>& indexes() const { return indexes_; }
    const TableInfo* table(std::string_view name) const;
    const IndexInfo* index(std::string_view name) const;  // for migration steps that create one index

    // Every table touched by the given writes, including rows changed by foreign-key actions.
    std::set<std::string> affectedTables(const std::vector<TableUpdate>& updates) const;

    // Creates every table, then every index, in registry order.
    void createAll(Executor& ex) const;

private:
    struct Rule {
        std::string parent, child;
        bool childDeleted;
    };
    std::vector<const TableInfo*> tables_;
    std::vector<const IndexInfo*> indexes_;
    std::vector<Rule> rules_;
};

// Schema operations for migration steps; names come from our own table descriptions.
void createTable(Executor& ex, const TableInfo& table);                         // CREATE TABLE IF NOT EXISTS
void createIndex(Executor& ex, const IndexInfo& index);                         // fails when the index exists
void addColumn(Executor& ex, const TableInfo& table, std::string_view column);  // fails when it exists

// The schema of the application's database.
const Schema& appSchema();

}  // namespace qv::db
