#include "core/database/statement_row.h"

#include <sqlite3.h>

#include <bit>
#include <limits>

#include "core/database/database_error.h"

namespace qv::db {

StatementRow::StatementRow(sqlite3_stmt* stmt) : stmt_(stmt), size_(sqlite3_column_count(stmt)) {}

StatementRow::Type StatementRow::type(int i) const {
    if (columns_) return columns_[i].type;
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
    if (columns_) {
        const Column& c = columns_[i];
        return c.type == Type::Real      ? static_cast<std::int64_t>(std::bit_cast<double>(c.value))
               : c.type == Type::Integer ? c.value
                                         : 0;
    }
    return sqlite3_column_int64(stmt_, i);
}

double StatementRow::real(int i) const {
    if (columns_) {
        const Column& c = columns_[i];
        return c.type == Type::Real      ? std::bit_cast<double>(c.value)
               : c.type == Type::Integer ? static_cast<double>(c.value)
                                         : 0.0;
    }
    return sqlite3_column_double(stmt_, i);
}

std::string_view StatementRow::bytesOf(int i) const {
    const Column& c = columns_[i];
    if (c.type != Type::Text && c.type != Type::Blob) return {};
    return {bytes_ + c.value, c.size};
}

std::string_view StatementRow::text(int i) const {
    if (columns_) return bytesOf(i);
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
        if (columns_) {
            const std::string_view b = bytesOf(i);
            return SqlValue(Blob(b.begin(), b.end()));
        }
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
        return SqlValue(Blob(p, p + sqlite3_column_bytes(stmt_, i)));
    }
    case Type::Null:
        break;
    }
    return SqlValue();
}

void StatementRow::capture(std::vector<Column>& columns, std::string& bytes) const {
    for (int i = 0; i < size_; ++i) {
        Column c;
        c.type = type(i);
        switch (c.type) {
        case Type::Integer:
            c.value = integer(i);
            break;
        case Type::Real:
            c.value = std::bit_cast<std::int64_t>(real(i));
            break;
        case Type::Text:
        case Type::Blob: {
            std::string_view b;
            if (columns_) {
                b = bytesOf(i);
            } else {
                // The pointer before the size, as SQLite asks.
                const void* p = c.type == Type::Text ? static_cast<const void*>(sqlite3_column_text(stmt_, i))
                                                     : sqlite3_column_blob(stmt_, i);
                if (p) b = {static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))};
            }
            if (b.size() > std::numeric_limits<std::uint32_t>::max())
                throw DatabaseException("A column is too large to read");
            c.value = static_cast<std::int64_t>(bytes.size());
            c.size = static_cast<std::uint32_t>(b.size());
            bytes.append(b);
            break;
        }
        case Type::Null:
            break;
        }
        columns.push_back(c);
    }
}

}  // namespace qv::db
