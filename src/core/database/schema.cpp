/*
 * Turns a list of table descriptions into ordered lists and delete rules, and runs the SQL that
 * creates them. The constructor fills the three lists once; the lookups, affectedTables and
 * createAll only read them. The free functions run one statement each from a single description
 * and need no Schema.
 */
#include "core/database/schema.h"

#include "core/database/database_error.h"
#include "core/database/executor.h"

#include <algorithm>

namespace qv::db {

Schema::Schema(std::vector<const TableInfo*> tables) : tables_(std::move(tables)) {
    for (const TableInfo* t : tables_) {
        // These pointers lead into the table descriptions, which must outlive the Schema.
        for (const auto& idx : t->indexes()) indexes_.push_back(&idx);
        for (const auto& c : t->columns()) {
            if (c.onDelete == OnDelete::Cascade || c.onDelete == OnDelete::SetNull)
                rules_.push_back({c.refTable, t->name(), c.onDelete == OnDelete::Cascade});
        }
    }
    // Stable, so indexes with an equal order value stay in table order.
    std::stable_sort(indexes_.begin(), indexes_.end(),
                     [](const IndexInfo* a, const IndexInfo* b) { return a->order < b->order; });
}

const TableInfo* Schema::table(std::string_view name) const {
    for (const TableInfo* t : tables_)
        if (t->name() == name) return t;
    return nullptr;
}

const IndexInfo* Schema::index(std::string_view name) const {
    for (const IndexInfo* i : indexes_)
        if (i->name == name) return i;
    return nullptr;
}

std::set<std::string> Schema::affectedTables(const std::vector<TableUpdate>& updates) const {
    std::set<std::string> out;
    std::vector<std::string> deleted;  // tables whose rows may have been deleted, to propagate from
    std::set<std::string> seenDeleted;
    for (const auto& u : updates) {
        out.insert(u.table);
        if ((u.kind == UpdateKind::Delete || u.kind == UpdateKind::Any) && seenDeleted.insert(u.table).second)
            deleted.push_back(u.table);
    }
    while (!deleted.empty()) {
        // A table enters this list at most once, so cyclic or self-referencing rules still end the
        // loop.
        const std::string parent = std::move(deleted.back());
        deleted.pop_back();
        for (const auto& r : rules_) {
            if (r.parent != parent) continue;
            out.insert(r.child);
            // A SET NULL child keeps its rows, so nothing spreads from it. If A cascades to B and
            // B sets C to null, a delete in A yields A, B and C, but C's own children are not
            // visited.
            if (r.childDeleted && seenDeleted.insert(r.child).second) deleted.push_back(r.child);
        }
    }
    return out;
}

void Schema::createAll(Executor& ex) const {
    for (const TableInfo* t : tables_) ex.execute(t->createSql());
    for (const IndexInfo* i : indexes_) ex.execute(i->createSql());
}

void createTable(Executor& ex, const TableInfo& table) {
    ex.execute(table.createSql());
}

void createIndex(Executor& ex, const IndexInfo& index) {
    ex.execute(index.createSql());
}

void addColumn(Executor& ex, const TableInfo& table, std::string_view column) {
    const int i = table.columnIndex(column);
    if (i < 0) throw DatabaseException("No column " + std::string(column) + " in " + table.name());
    ex.execute("ALTER TABLE " + table.name() + " ADD COLUMN " + table.columns()[i].definitionSql());
}

}  // namespace qv::db
