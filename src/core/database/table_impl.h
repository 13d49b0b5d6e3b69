/*
 * Converts the row and companion structs of a table to SQL values, bound parameters, JSON, text
 * and hashes, and builds rows back from query results. The templates walk a struct through its
 * static visit, which passes a column index with each field; that index has to be the position in
 * Table::info().columns(), since names are looked up by it. Rows are read by column name in mapRow
 * and by position in rowFromSelect and rowFromStatement. The macro at the end defines the member
 * functions of one table as calls to these templates, and an info() that builds its description
 * once, on first use.
 */
#pragma once

// The functions of the generated table types; included only by the .cpp of each table.
#include "core/database/database_error.h"
#include "core/database/statement_row.h"
#include "core/database/table_macros.h"
#include "core/database/value_codec.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>

namespace qv::db::detail {

// Separates nullable fields from required ones at compile time, so code that dereferences a field
// is compiled for optionals only.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
void putJson(nlohmann::ordered_json& j, const char* key, const T& v) {
    // An optional is unwrapped by calling putJson again, so an optional date or decimal still
    // reaches its own branch. An empty one is written as an explicit null, which keeps the key in
    // the object.
    if constexpr (IsOptional<T>::value) {
        if (v)
            putJson(j, key, *v);
        else
            j[key] = nullptr;
    } else if constexpr (std::is_same_v<T, ::qv::DateTime>) {
        // JSON carries dates in milliseconds, while the bound form in toBound uses whole seconds;
        // the two numbers are not interchangeable.
        j[key] = codec::epochMillis(v);
    } else if constexpr (std::is_same_v<T, ::qv::Decimal>) {
        j[key] = codec::canonical(v);
    } else {
        j[key] = v;
    }
}

// An empty optional is left out rather than given as NULL, and the index tells which columns
// remain: three columns with the middle one empty give entries for 0 and 2. The reserved size is
// therefore an upper bound.
template <class Row>
ColumnValues rowToColumns(const Row& r) {
    ColumnValues out;
    out.reserve(Row::Table::info().columns().size());
    Row::visit(r, [&](std::size_t i, const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        if constexpr (IsOptional<F>::value) {
            if (f) out.emplace_back(int(i), codec::toSql(*f));
        } else {
            out.emplace_back(int(i), codec::toSql(f));
        }
    });
    return out;
}

// A companion member has three states. Absent gives no entry, so the column is not mentioned at
// all; a present null gives an SQL NULL; a present value is encoded. Merging the first two would
// turn an untouched column into one that is set to null.
template <class Comp>
ColumnValues companionToColumns(const Comp& c) {
    ColumnValues out;
    std::size_t present = 0;  // room for them at once, not grown value by value
    // present() adds 0 or 1, so this first pass only counts.
    Comp::visit(c, [&](std::size_t, const auto& v) { present += v.present(); });
    out.reserve(present);
    Comp::visit(c, [&](std::size_t i, const auto& v) {
        if (!v.present()) return;
        out.emplace_back(int(i), v.isNull() ? SqlValue() : codec::toSql(v.value()));
    });
    return out;
}

// The value as toSql gives it, with a text read in place.
template <class T>
void toBound(const T& v, BoundValue& b, BoundValues& all) {
    if constexpr (std::is_same_v<T, std::string>) {
        b.type = BoundValue::Type::Text;
        // No copy is made: the bytes belong to the companion, which has to stay alive and
        // unchanged until the values have been used.
        b.bytes = v;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        b.type = BoundValue::Type::Int;
        b.integer = v;
    } else if constexpr (std::is_same_v<T, bool>) {
        b.type = BoundValue::Type::Int;
        b.integer = v ? 1 : 0;
    } else if constexpr (std::is_same_v<T, double>) {
        b.type = BoundValue::Type::Real;
        b.real = v;
    } else if constexpr (std::is_same_v<T, ::qv::DateTime>) {
        b.type = BoundValue::Type::Int;
        // Stored as whole seconds, so any fraction of a second does not reach the database.
        b.integer = codec::unixSeconds(v);
    } else {
        // The encoded value is a temporary, so take moves what it needs into the slot and keeps
        // text or blob bytes in the owner's storage.
        all.take(codec::toSql(v), b);
    }
}

// Fills one slot per present member, in the order of the visit. The first pass counts and the
// second writes, and both have to see the same members, since the pointer moves on without a
// bounds check.
template <class Comp>
void companionToBound(const Comp& c, BoundValues& out) {
    std::size_t present = 0;
    Comp::visit(c, [&](std::size_t, const auto& v) { present += v.present(); });
    // Filled in place: the rows of a bulk write give the same members, so the values are made once.
    out.reset(present);
    // This pointer stays valid through the second pass because nothing in it resizes values; take
    // adds to owned alone.
    BoundValue* b = out.values.data();
    Comp::visit(c, [&](std::size_t i, const auto& v) {
        if (!v.present()) return;
        // A slot may still hold data from the previous row. Column and type are set anew for each
        // present member, and a reader must go by the type to know which of the other members
        // counts.
        b->column = int(i);
        if (v.isNull())
            b->type = BoundValue::Type::Null;
        else
            toBound(v.value(), *b, out);
        ++b;
    });
}

// Gives text of the form Type(first: 1, second: 2), with the field names of the struct rather than
// the SQL names.
template <class Row>
std::string rowToString(const Row& r) {
    const auto& info = Row::Table::info();
    std::string s = info.rowType() + "(";
    Row::visit(r, [&](std::size_t i, const auto& f) {
        if (i) s += ", ";
        s += info.columns()[i].field + ": " + codec::text(f);
    });
    return s + ")";
}

// Shows all members, including absent ones, so that an absent value and a null can be told apart
// in a message.
template <class Comp>
std::string companionToString(const Comp& c) {
    const auto& info = Comp::Table::info();
    std::string s = info.companionType() + "(";
    auto member = [&](const std::string& field, const auto& v) {
        s += field + ": ";
        if (!v.present())
            s += "Value.absent()";
        else if (v.isNull())
            s += "Value(null)";
        else
            s += "Value(" + codec::text(v.value()) + ")";
        s += ", ";
    };
    Comp::visit(c, [&](std::size_t i, const auto& v) { member(info.columns()[i].field, v); });
    // Only some companions have a rowid member. It lies outside the visited columns, so it is
    // added by hand where it exists.
    if constexpr (requires { c.rowid; }) member("rowid", c.rowid);
    // Each member ends in a comma and a space, and the last pair is cut here. This relies on at
    // least one member having been written.
    s.resize(s.size() - 2);
    return s + ")";
}

// The ordered object keeps keys in the order they are added, so the output follows the visit. Keys
// are field names, not SQL names.
template <class Row>
nlohmann::ordered_json rowToJson(const Row& r) {
    const auto& info = Row::Table::info();
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    Row::visit(r, [&](std::size_t i, const auto& f) { putJson(j, info.columns()[i].field.c_str(), f); });
    return j;
}

template <class Row>
std::size_t rowHash(const Row& r) {
    std::size_t h = 0;
    // Multiplication binds before the exclusive or, which makes the order of fields count: field
    // hashes 1 and 2 give 1000003 ^ 2 = 1000001, while 2 and 1 give 2000006 ^ 1 = 2000007.
    // Overflow wraps, as the type is unsigned.
    Row::visit(r, [&](std::size_t, const auto& f) { h = h * 1000003u ^ codec::hashOf(f); });
    return h;
}

// values[i] is the SQL value of column i, or nullptr when the result lacks the column.
template <class Row, class Get>
Row rowFrom(Get&& get) {
    const auto& info = Row::Table::info();
    Row r;
    Row::visit(r, [&](std::size_t i, auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        const SqlValue* v = get(i);
        // A column that is missing and one that holds NULL are treated alike: an optional field
        // becomes empty, a required one throws. The exception leaves the function, so a
        // half-filled row is never returned.
        if (!v || v->isNull()) {
            if constexpr (IsOptional<F>::value) {
                f = std::nullopt;
                return;
            } else {
                throw RowFormatException("Column " + info.name() + "." + info.columns()[i].name +
                                         " is NULL or missing, but the row type requires a value");
            }
        }
        // The tag carries the wanted type, without the optional, and thereby picks the decoder;
        // the SQL value alone does not tell a bool from a date.
        if constexpr (IsOptional<F>::value)
            f = codec::fromSql(codec::Tag<typename F::value_type>{}, *v);
        else
            f = codec::fromSql(codec::Tag<F>{}, *v);
    });
    return r;
}

// Follows the same rules as rowFrom but decodes straight from the statement, with no SqlValue in
// between. Field i is read from result column i, so the query has to list the columns in table
// order.
template <class Row>
Row rowFromStatement(const StatementRow& row) {
    Row r;
    Row::visit(r, [&](std::size_t i, auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        const int c = static_cast<int>(i);
        // The size is tested first, so isNull is not asked about a column beyond the result.
        if (c >= row.size() || row.isNull(c)) {
            if constexpr (IsOptional<F>::value) {
                f = std::nullopt;
                return;
            } else {
                // The table description is looked up on the failing path alone; a normal row does
                // not need it.
                const auto& info = Row::Table::info();
                throw RowFormatException("Column " + info.name() + "." + info.columns()[i].name +
                                         " is NULL or missing, but the row type requires a value");
            }
        }
        if constexpr (IsOptional<F>::value)
            f.emplace(codec::fromColumn(codec::Tag<typename F::value_type>{}, row, c));
        else
            f = codec::fromColumn(codec::Tag<F>{}, row, c);
    });
    return r;
}

// Finds columns by name, so their order in the result does not matter. With the prefix a, the
// column name is looked up as a.name, which keeps two joined tables with equal column names apart;
// an empty prefix adds no dot.
template <class Row>
Row mapRow(const ResultRow& row, std::string_view prefix) {
    const auto& cols = Row::Table::info().columns();
    // Shared by all lookups of this row, so the string's memory is reused from column to column.
    std::string key;
    return rowFrom<Row>([&](std::size_t i) {
        key.clear();
        if (!prefix.empty()) key.append(prefix).append(".");
        key += cols[i].name;
        return row.find(key);
    });
}

// Reads by position. Extra columns at the end are ignored, and a result that is too short yields
// nullptr, which rowFrom treats as a missing column.
template <class Row>
Row rowFromSelect(const ResultRow& row) {
    return rowFrom<Row>([&](std::size_t i) { return i < row.size() ? &row.at(i) : nullptr; });
}

}  // namespace qv::db::detail

// Turns one entry of a column list into a ColumnDef followed by a comma. Further arguments are
// joined on with a dot as calls: K, name, f(1) becomes of<K>("name", true).f(1). Without them the
// dot disappears too. The flag is true here and false in the second macro; checkColumns compares
// it with the column's nullability and default at compile time.
#define QV_DB_COLDEF_R(K, name, ...) ::qv::db::ColumnDef::of<::qv::db::col::K>(#name, true) __VA_OPT__(.__VA_ARGS__),
#define QV_DB_COLDEF_O(K, name, ...) ::qv::db::ColumnDef::of<::qv::db::col::K>(#name, false) __VA_OPT__(.__VA_ARGS__),

// In the table's .cpp: QV_DB_TABLE_IMPL(AccountRecordsTable, AccountRecord, AccountRecordsCompanion,
//   account_records, QV_ACCOUNT_RECORDS, .indexes = {{2, "account_records_name", false, {"name"}}})
#define QV_DB_TABLE_IMPL(TableT, RowT, CompT, SQLNAME, COLUMNS, ...)                                                 \
    /* A namespace of its own, so that the using-directive reaches the column list only. */                          \
    namespace TableT##Columns {                                                                                      \
        using namespace ::qv::db;                                                                                    \
        constexpr ::qv::db::ColumnDef k##TableT##Columns[] = {COLUMNS(QV_DB_COLDEF_R, QV_DB_COLDEF_O)};              \
        static_assert(::qv::db::checkColumns(k##TableT##Columns),                                                    \
                      "R must mark exactly the NOT NULL columns without default");                                   \
    }                                                                                                                \
    using TableT##Columns::k##TableT##Columns;                                                                       \
    const ::qv::db::TableInfo& TableT::info() {                                                                      \
        static const ::qv::db::TableInfo t = ::qv::db::TableInfo::build(#SQLNAME, #RowT, #CompT, k##TableT##Columns, \
                                                                        ::qv::db::TableExtras{__VA_ARGS__});         \
        return t;                                                                                                    \
    }                                                                                                                \
    ::qv::db::ColumnValues RowT::toColumns() const {                                                                 \
        return ::qv::db::detail::rowToColumns(*this);                                                                \
    }                                                                                                                \
    ::nlohmann::ordered_json RowT::toJson() const {                                                                  \
        return ::qv::db::detail::rowToJson(*this);                                                                   \
    }                                                                                                                \
    std::string RowT::toString() const {                                                                             \
        return ::qv::db::detail::rowToString(*this);                                                                 \
    }                                                                                                                \
    std::size_t RowT::hash() const {                                                                                 \
        return ::qv::db::detail::rowHash(*this);                                                                     \
    }                                                                                                                \
    RowT RowT::map(const ::qv::db::ResultRow& row, std::string_view prefix) {                                        \
        return ::qv::db::detail::mapRow<RowT>(row, prefix);                                                          \
    }                                                                                                                \
    RowT RowT::fromSelect(const ::qv::db::ResultRow& row) {                                                          \
        return ::qv::db::detail::rowFromSelect<RowT>(row);                                                           \
    }                                                                                                                \
    RowT RowT::fromStatement(const ::qv::db::StatementRow& row) {                                                    \
        return ::qv::db::detail::rowFromStatement<RowT>(row);                                                        \
    }                                                                                                                \
    ::qv::db::ColumnValues CompT::toColumns() const {                                                                \
        return ::qv::db::detail::companionToColumns(*this);                                                          \
    }                                                                                                                \
    void CompT::toBound(::qv::db::BoundValues& out) const {                                                          \
        ::qv::db::detail::companionToBound(*this, out);                                                              \
    }                                                                                                                \
    std::string CompT::toString() const {                                                                            \
        return ::qv::db::detail::companionToString(*this);                                                           \
    }
