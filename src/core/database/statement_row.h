#pragma once

#include "core/database/sql_value.h"

#include <cstdint>
#include <string_view>

struct sqlite3_stmt;

namespace qv::db {

// The row a statement stands on while it is stepped, read in place: nothing is copied until a value is
// asked for, so typed rows are built without an intermediate row of values. Valid only inside the row
// callback that receives it.
class StatementRow {
public:
    enum class Type : std::uint8_t { Null, Integer, Real, Text, Blob };

    explicit StatementRow(sqlite3_stmt* stmt);

    int size() const { return size_; }
    Type type(int i) const;
    bool isNull(int i) const { return type(i) == Type::Null; }
    std::int64_t integer(int i) const;
    double real(int i) const;
    // The text of a text column; it lives until the next step.
    std::string_view text(int i) const;
    // A copy of any column, as a generic result row holds it.
    SqlValue value(int i) const;

private:
    sqlite3_stmt* stmt_;
    int size_;
};

}  // namespace qv::db
