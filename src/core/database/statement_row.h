#pragma once

#include "core/database/sql_value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

namespace qv::db {

// The row a statement stands on while it is stepped, read in place: nothing is copied until a value is
// asked for, so typed rows are built without an intermediate row of values. Valid only inside the row
// callback that receives it. A row can also be captured (copied as it is) and read later on another
// thread through the same interface.
class StatementRow {
public:
    enum class Type : std::uint8_t { Null, Integer, Real, Text, Blob };

    // One captured column: an integer, the bits of a real, or where its bytes lie among the captured bytes.
    struct Column {
        Type type = Type::Null;
        std::uint32_t size = 0;
        std::int64_t value = 0;
    };

    explicit StatementRow(sqlite3_stmt* stmt);
    // A captured row: `size` columns, their bytes in `bytes`.
    StatementRow(const Column* columns, int size, const char* bytes)
        : stmt_(nullptr), size_(size), columns_(columns), bytes_(bytes) {}

    int size() const { return size_; }
    Type type(int i) const;
    bool isNull(int i) const { return type(i) == Type::Null; }
    std::int64_t integer(int i) const;
    double real(int i) const;
    // The text of a text column; it lives until the next step (or as long as the captured bytes).
    std::string_view text(int i) const;
    // A copy of any column, as a generic result row holds it.
    SqlValue value(int i) const;

    // Appends this row's columns to `columns` and their texts and blobs to `bytes`.
    void capture(std::vector<Column>& columns, std::string& bytes) const;

private:
    std::string_view bytesOf(int i) const;

    sqlite3_stmt* stmt_;
    int size_;
    const Column* columns_ = nullptr;
    const char* bytes_ = nullptr;
};

}  // namespace qv::db
