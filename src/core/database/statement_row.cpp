/*
 * Reads columns of the statement's current row through SQLite's column functions, touching only
 * the column asked for; value() looks at the storage class first and copies through the matching
 * reader.
 */
#include "core/database/statement_row.h"

#include <sqlite3.h>

namespace qv::db {

StatementRow::StatementRow(sqlite3_stmt* stmt) : stmt_(stmt), size_(sqlite3_column_count(stmt)) {}

StatementRow::Type StatementRow::type(int i) const {
    switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
        return Type::Integer;
    case SQLITE_FLOAT:
        return Type::Real;
    case SQLITE_TEXT:
        return Type::Text;
    case SQLITE_BLOB:
        return Type::Blob;
    default:
        return Type::Null;
    }
}

std::int64_t StatementRow::integer(int i) const {
    return sqlite3_column_int64(stmt_, i);
}

double StatementRow::real(int i) const {
    return sqlite3_column_double(stmt_, i);
}

std::string_view StatementRow::text(int i) const {
    // The text is fetched before its byte count, since fetching may convert the column and the
    // count must describe the converted form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    if (!p) return {};
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))};
}

SqlValue StatementRow::value(int i) const {
    switch (type(i)) {
    case Type::Integer:
        return SqlValue(integer(i));
    case Type::Real:
        return SqlValue(real(i));
    case Type::Text:
        return SqlValue(std::string(text(i)));
    case Type::Blob: {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
        // SQLite gives a null pointer for a zero-length blob; with a count of 0 the range is empty
        // and so is the Blob.
        return SqlValue(Blob(p, p + sqlite3_column_bytes(stmt_, i)));
    }
    case Type::Null:
        break;
    }
    return SqlValue();
}

}  // namespace qv::db
