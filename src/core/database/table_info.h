#pragma once

#include "core/database/column.h"
#include "core/database/sql_value.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::db {

// The value of one column to bind, by its position in the table.
struct ColumnValue {
    int column;
    SqlValue value;
};
using ColumnValues = std::vector<ColumnValue>;

// The same values as a write binds them, read in place: a text points into the row it came from, or into
// `owned` for one made on the way (a decimal's text). Kept by the executor and filled again for every row,
// so that a bulk write neither copies its texts nor allocates per row.
struct BoundValue {
    enum class Type : std::uint8_t { Null, Int, Real, Text, Blob };
    int column = 0;
    Type type = Type::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes;  // of a text or blob
};
struct BoundValues {
    std::vector<BoundValue> values;
    std::vector<std::string> owned;  // never grown past the room made for it: views into it stay good
    // Makes `count` values, to be written over whatever they held, and room for as many owned texts.
    void reset(std::size_t count);
    // Takes the value a conversion made (it may own its text).
    void take(SqlValue v, BoundValue& into);
};

struct Column {
    ColumnKind kind;
    bool nullable;
    bool requiredOnInsert;
    std::string field;
    std::string name;
    std::optional<std::string> defaultSql;
    int minLength;
    int maxLength;
    std::string refTable;
    std::string refColumn;
    OnDelete onDelete;

    // name, type, NULL or NOT NULL, default, CHECK for booleans, REFERENCES.
    std::string definitionSql() const;
};

struct IndexSpec {
    int order;  // position among all indexes of the schema
    const char* name;
    bool unique;
    std::vector<const char*> columns;
};

struct IndexInfo {
    int order;
    std::string name;
    std::string table;
    bool unique;
    std::vector<std::string> columns;
    std::string createSql() const;
};

// What a table description adds to its columns.
struct TableExtras {
    std::vector<const char*> primaryKey = {"id"};
    std::vector<IndexSpec> indexes;
};

// One failed column of a write, as the validation reports it.
struct ColumnFailure {
    int column;
    std::string message;
};

// What the write check looks at in rows that give the same columns, made once for a run of such rows.
struct RowCheck {
    // The columns are valid, each once and in table order; only then does passes() answer for validate.
    bool usable = false;
    bool inserting = false;
    bool failsAlways = false;  // a column required on insert is not given
    // The values that a check reads (not nullable, or a text of bounded length), by position in the row,
    // with what their column asks of them; a bound is -1 where there is none.
    struct Checked {
        int at;
        bool nullable;
        int minLength;
        int maxLength;
    };
    std::vector<Checked> values;
};

// The runtime form of a table description; one per table, shared read-only.
class TableInfo {
public:
    static TableInfo build(const char* sqlName, const char* rowType, const char* companionType,
                           std::span<const ColumnDef> columns, TableExtras extras);

    const std::string& name() const { return name_; }
    const std::string& rowType() const { return rowType_; }
    const std::string& companionType() const { return companionType_; }
    const std::vector<Column>& columns() const { return columns_; }
    const std::vector<int>& primaryKey() const { return primaryKey_; }
    const std::vector<IndexInfo>& indexes() const { return indexes_; }
    int columnIndex(std::string_view sqlName) const;  // -1 when absent

    std::string createSql() const;
    // Quoted column names in order, comma separated, for selects.
    const std::string& selectList() const { return selectList_; }

    // The write check of a partial row; empty when it passes.
    std::vector<ColumnFailure> validate(const ColumnValues& values, bool inserting) const;
    // The check of rows that give the columns of `values`, in that order.
    RowCheck rowCheck(const ColumnValues& values, bool inserting) const;
    // Whether validate finds nothing in `values`, which give the columns `check` was made for.
    bool passes(const RowCheck& check, const ColumnValues& values) const;
    // The same for values bound in place; false also where only validate could tell.
    bool passes(const RowCheck& check, const BoundValues& values) const;
    // Runs validate and throws InvalidDataException with the full message on failure.
    void validateOrThrow(const ColumnValues& values, bool inserting, const std::string& textForm) const;

private:
    std::string name_, rowType_, companionType_, selectList_;
    std::vector<Column> columns_;
    std::vector<int> primaryKey_;
    std::vector<IndexInfo> indexes_;
};

// camelCase to snake_case: "quoteCurrency" -> "quote_currency".
std::string snakeCase(std::string_view camel);
// Double quotes around an identifier from our own definitions.
std::string quoteIdent(std::string_view name);

}  // namespace qv::db
