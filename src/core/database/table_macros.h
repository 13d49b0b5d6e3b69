#pragma once

// A table is described once, as a column list macro taking two macros, R (required on insert: NOT NULL
// without default) and O (every other column):
//
//   #define QV_PORTFOLIO_RECORDS(R, O)
//     R(Text, id)
//     R(Text, name, len(1, 64))
//     O(Bool, isDefault, dflt("0"))
//     O(OptText, color)
//     O(OptText, portfolioId, ref("portfolio_records", SetNull))
//
// Kinds: Text, Int, Real, Bool, Time, Dec and their nullable forms OptText ... OptDec. Options after the
// name are ColumnDef builders (len, dflt, ref, named). The SQL name is the field name in snake_case.
// QV_DB_TABLE in the header gives the table, row and partial-row types; QV_DB_TABLE_IMPL (table_impl.h)
// in the .cpp gives their functions, the primary key and the indexes.
#include "core/database/column.h"
#include "core/database/result_row.h"
#include "core/database/sql_value.h"
#include "core/database/table_info.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::db {
class StatementRow;
}

#define QV_DB_ROW_FIELD(K, name, ...) ::qv::db::col::K::Field name{};
#define QV_DB_COMP_FIELD(K, name, ...) ::qv::db::Value<::qv::db::col::K::Base> name;
#define QV_DB_VISIT(K, name, ...) f(i++, s.name);
#define QV_DB_PARAM_R(K, name, ...) const ::qv::db::col::K::Base &name,
#define QV_DB_ASSIGN_R(K, name, ...) rest.name = name;
#define QV_DB_NOTHING(K, name, ...)

// ROWID_MEMBER is the partial row's `rowid` member, or nothing for a table whose INTEGER key is the row id.
#define QV_DB_TABLE_WITH(TableT, RowT, CompT, COLUMNS, ROWID_MEMBER)                       \
    struct RowT;                                                                           \
    struct CompT;                                                                          \
    struct TableT {                                                                        \
        using Row = RowT;                                                                  \
        using Companion = CompT;                                                           \
        static const ::qv::db::TableInfo& info();                                          \
    };                                                                                     \
    struct RowT {                                                                          \
        using Table = TableT;                                                              \
        COLUMNS(QV_DB_ROW_FIELD, QV_DB_ROW_FIELD)                                          \
        template <class S, class F>                                                        \
        static void visit(S& s, F&& f) {                                                   \
            std::size_t i = 0;                                                             \
            COLUMNS(QV_DB_VISIT, QV_DB_VISIT)                                              \
            (void)i;                                                                       \
        }                                                                                  \
        bool operator==(const RowT&) const = default;                                      \
        ::qv::db::ColumnValues toColumns() const;                                          \
        ::nlohmann::ordered_json toJson() const;                                           \
        std::string toString() const;                                                      \
        std::size_t hash() const;                                                          \
        /* One result row; columns under their SQL names, or prefix + "." + name. */       \
        static RowT map(const ::qv::db::ResultRow& row, std::string_view prefix = {});     \
        /* A result whose columns are exactly the table's select list, in order. */        \
        static RowT fromSelect(const ::qv::db::ResultRow& row);                            \
        /* The same, read in place from the row a statement stands on. */                  \
        static RowT fromStatement(const ::qv::db::StatementRow& row);                      \
    };                                                                                     \
    struct CompT {                                                                         \
        using Table = TableT;                                                              \
        COLUMNS(QV_DB_COMP_FIELD, QV_DB_COMP_FIELD)                                        \
        ROWID_MEMBER                                                                       \
        template <class S, class F>                                                        \
        static void visit(S& s, F&& f) {                                                   \
            std::size_t i = 0;                                                             \
            COLUMNS(QV_DB_VISIT, QV_DB_VISIT)                                              \
            (void)i;                                                                       \
        }                                                                                  \
        /* The required columns in order; every other member absent unless set in rest. */ \
        static CompT insert(COLUMNS(QV_DB_PARAM_R, QV_DB_NOTHING) CompT rest = {}) {       \
            COLUMNS(QV_DB_ASSIGN_R, QV_DB_NOTHING)                                         \
            return rest;                                                                   \
        }                                                                                  \
        bool operator==(const CompT&) const = default;                                     \
        ::qv::db::ColumnValues toColumns() const;                                          \
        /* The present members as an insert binds them, texts in place. */                 \
        void toBound(::qv::db::BoundValues& out) const;                                    \
        std::string toString() const;                                                      \
    };

#define QV_DB_TABLE(TableT, RowT, CompT, COLUMNS) \
    QV_DB_TABLE_WITH(TableT, RowT, CompT, COLUMNS, ::qv::db::Value<std::int64_t> rowid; /* never written */)
// A table whose INTEGER key is SQLite's row id: its partial row has no separate `rowid` member.
#define QV_DB_ROWID_TABLE(TableT, RowT, CompT, COLUMNS) QV_DB_TABLE_WITH(TableT, RowT, CompT, COLUMNS, )

// The stamps closing the column list of a row that is edited and deleted softly.
#define QV_DB_EDIT_STAMPS(R, O) R(Time, createdAt) R(Time, updatedAt) O(OptTime, deletedAt)
