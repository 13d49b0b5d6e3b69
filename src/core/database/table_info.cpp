/*
 * Builds the run-time description of a table from its compile-time column definitions, writes the
 * SQL that creates the table and its indexes, and checks values before they are written. validate
 * is the full check and collects a message per failing column. For many rows of one shape,
 * rowCheck works out once which positions can fail, and passes then tests only those, without
 * building messages. BoundValues, whose storage functions are also here, holds the parameters of a
 * row and the bytes that have no other owner.
 */
#include "core/database/table_info.h"

#include "core/database/database_error.h"
#include "core/text/ascii.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

namespace qv::db {

// Puts an underscore before each capital: lastAckSeq becomes last_ack_seq. Capitals in a row are
// split one by one, so aBC becomes a_b_c.
std::string snakeCase(std::string_view camel) {
    std::string out;
    out.reserve(camel.size() + 4);
    for (char ch : camel) {
        if (isAsciiUpper(ch)) {
            out += '_';
            out += asciiLower(ch);
        } else {
            out += ch;
        }
    }
    return out;
}

std::string quoteIdent(std::string_view name) {
    std::string out = "\"";
    for (char ch : name) {
        // A quote inside the name is doubled, as SQL requires; otherwise it would end the
        // identifier early.
        if (ch == '"') out += '"';
        out += ch;
    }
    out += '"';
    return out;
}

namespace {

const char* sqlType(ColumnKind k) {
    switch (k) {
    case ColumnKind::Text:
    // Decimals are kept as text because a REAL column would round them to binary floating point.
    case ColumnKind::Decimal:
        return "TEXT";
    case ColumnKind::Real:
        return "REAL";
    case ColumnKind::Integer:
    case ColumnKind::Bool:
    case ColumnKind::DateTime:
        return "INTEGER";
    }
    return "TEXT";
}

// The clause starts with a space so that it can be appended directly. None gives an empty string,
// which leaves the database's default action in force.
const char* actionSql(OnDelete a) {
    switch (a) {
    case OnDelete::Restrict:
        return " ON DELETE RESTRICT";
    case OnDelete::Cascade:
        return " ON DELETE CASCADE";
    case OnDelete::SetNull:
        return " ON DELETE SET NULL";
    case OnDelete::None:
        break;
    }
    return "";
}

}  // namespace

// For a bool called enabled with default 0 this gives "enabled" INTEGER NOT NULL DEFAULT 0 CHECK
// ("enabled" IN (0, 1)). The CHECK is needed because the INTEGER type by itself would accept other
// numbers; a NULL in a nullable bool still passes it.
std::string Column::definitionSql() const {
    std::string s = quoteIdent(name) + " " + sqlType(kind) + (nullable ? " NULL" : " NOT NULL");
    if (defaultSql) s += " DEFAULT " + *defaultSql;
    if (kind == ColumnKind::Bool) s += " CHECK (" + quoteIdent(name) + " IN (0, 1))";
    if (!refTable.empty()) s += " REFERENCES " + refTable + " (" + refColumn + ")" + actionSql(onDelete);
    return s;
}

std::string IndexInfo::createSql() const {
    // Index and table names go in unquoted, so they have to be plain identifiers; the column names
    // are quoted.
    std::string s = unique ? "CREATE UNIQUE INDEX " : "CREATE INDEX ";
    s += name + " ON " + table + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) s += ", ";
        s += quoteIdent(columns[i]);
    }
    return s + ");";
}

TableInfo TableInfo::build(const char* sqlName, const char* rowType, const char* companionType,
                           std::span<const ColumnDef> defs, TableExtras extras) {
    TableInfo t;
    t.name_ = sqlName;
    t.rowType_ = rowType;
    t.companionType_ = companionType;
    for (const auto& d : defs) {
        Column c;
        c.kind = d.kind;
        c.nullable = d.nullable;
        c.requiredOnInsert = d.requiredOnInsert;
        c.field = d.field;
        // An explicit SQL name wins over the one derived from the field.
        c.name = d.sqlName ? std::string(d.sqlName) : snakeCase(d.field);
        if (d.defaultSql) c.defaultSql = d.defaultSql;
        c.minLength = d.minLength;
        c.maxLength = d.maxLength;
        if (d.refTable) {
            c.refTable = d.refTable;
            c.refColumn = d.refColumn;
        }
        c.onDelete = d.onDelete;
        if (!t.selectList_.empty()) t.selectList_ += ", ";
        // The list follows the order of the definitions, which is what readers by position depend
        // on.
        t.selectList_ += quoteIdent(c.name);
        t.columns_.push_back(std::move(c));
    }
    // Runs after the columns are complete, since the names are looked up among them. They are SQL
    // names, not field names, and an unknown one throws instead of producing a broken key.
    for (const char* key : extras.primaryKey) {
        const int i = t.columnIndex(key);
        if (i < 0) throw DatabaseException(std::string("unknown primary key column ") + key + " in " + sqlName);
        t.primaryKey_.push_back(i);
    }
    for (const auto& def : extras.indexes) {
        IndexInfo idx{def.order, def.name, t.name_, def.unique, {}};
        for (const char* c : def.columns) {
            if (t.columnIndex(c) < 0)
                throw DatabaseException(std::string("unknown index column ") + c + " in " + def.name);
            idx.columns.emplace_back(c);
        }
        t.indexes_.push_back(std::move(idx));
    }
    return t;
}

// The match is exact, including case, and -1 means that there is no such column.
int TableInfo::columnIndex(std::string_view sqlName) const {
    for (std::size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].name == sqlName) return static_cast<int>(i);
    return -1;
}

std::string TableInfo::createSql() const {
    std::string s = "CREATE TABLE IF NOT EXISTS " + name_ + " (";
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (i) s += ", ";
        s += columns_[i].definitionSql();
    }
    if (!primaryKey_.empty()) {
        s += ", PRIMARY KEY (";
        // The key keeps the order in which it was declared, which may differ from the order of the
        // columns.
        for (std::size_t i = 0; i < primaryKey_.size(); ++i) {
            if (i) s += ", ";
            s += quoteIdent(columns_[primaryKey_[i]].name);
        }
        s += ")";
    }
    return s + ");";
}

// Walks columns and values side by side in a single pass, which works only while the values are
// sorted by column. An absent column fails just when inserting; an update may leave out whatever
// it does not change.
std::vector<ColumnFailure> TableInfo::validate(const ColumnValues& values, bool inserting) const {
    std::vector<ColumnFailure> failures;
    std::size_t v = 0;  // values come in column order
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        while (v < values.size() && values[v].column < static_cast<int>(i)) ++v;
        const SqlValue* given =
            (v < values.size() && values[v].column == static_cast<int>(i)) ? &values[v].value : nullptr;
        if (c.kind == ColumnKind::Decimal) continue;  // decimals are left to the database's NOT NULL
        if (given) {
            if (given->isNull()) {
                if (!c.nullable)
                    failures.push_back({int(i),
                                        "This column is not nullable and doesn't have a default value. "
                                        "Null fields thus can't be inserted."});
            } else if (c.kind == ColumnKind::Text && (c.minLength >= 0 || c.maxLength >= 0) && given->isText()) {
                // Length is counted in UTF-16 code units, so a character outside the basic plane,
                // such as most emoji, counts as two.
                const auto n = utf16Length(given->text());
                if (c.minLength >= 0 && n < static_cast<std::size_t>(c.minLength))
                    failures.push_back(
                        {int(i), "Must at least be " + intText(c.minLength) + " characters long."});
                else if (c.maxLength >= 0 && n > static_cast<std::size_t>(c.maxLength))
                    failures.push_back(
                        {int(i), "Must at most be " + intText(c.maxLength) + " characters long."});
            }
        } else if (inserting && c.requiredOnInsert) {
            failures.push_back({int(i), "This value was required, but isn't present"});
        }
    }
    return failures;
}

// Prepares a check from one sample row. It holds positions in the value list, not column numbers,
// so it fits only rows that give the same columns in the same order.
RowCheck TableInfo::rowCheck(const ColumnValues& values, bool inserting) const {
    RowCheck check;
    check.inserting = inserting;
    int previous = -1;
    for (const auto& cv : values) {
        // Values that are out of order, repeated or beyond the last column leave the check
        // unusable, and the caller's path through passes has to deal with that.
        if (cv.column <= previous || cv.column >= static_cast<int>(columns_.size())) return check;
        previous = cv.column;
    }
    check.usable = true;
    std::size_t v = 0;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        const bool given = v < values.size() && values[v].column == static_cast<int>(i);
        if (c.kind == ColumnKind::Decimal) {  // as validate: left to the database
            // A decimal is not checked, but its value still takes up a position; without this step
            // the later positions would be off by one.
            v += given;
            continue;
        }
        if (!given) {
            if (inserting && c.requiredOnInsert) check.failsAlways = true;
            continue;
        }
        const bool bounded = c.kind == ColumnKind::Text && (c.minLength >= 0 || c.maxLength >= 0);
        // Only columns that can fail are noted. Given a required integer, a nullable text without
        // bounds and a text of 1 to 50 units, the entries are for positions 0 and 2.
        if (!c.nullable || bounded)
            check.values.push_back({static_cast<int>(v), c.nullable, bounded ? c.minLength : -1,
                                    bounded ? c.maxLength : -1});
        ++v;
    }
    return check;
}

namespace {

// Whether a text's length in UTF-16 code units lies within the bounds (-1: none). A text has at most as
// many units as bytes, and a text that is not empty at least one: most texts need no count.
bool withinLength(std::string_view text, int minLength, int maxLength) {
    // With a maximum of 50, a text of 40 bytes fits without counting. One of 60 bytes may still
    // fit, since 20 characters of three bytes each are 20 units, so it is counted.
    if ((maxLength < 0 || text.size() <= static_cast<std::size_t>(maxLength)) &&
        (minLength <= 0 || (minLength == 1 && !text.empty())))
        return true;
    const auto n = utf16Length(text);
    if (minLength >= 0 && n < static_cast<std::size_t>(minLength)) return false;
    return maxLength < 0 || n <= static_cast<std::size_t>(maxLength);
}

}  // namespace

// Gives the yes or no of validate for a row of the prepared shape. When the check is unusable or a
// position is out of range, it falls back to validate itself.
bool TableInfo::passes(const RowCheck& check, const ColumnValues& values) const {
    if (!check.usable) return validate(values, check.inserting).empty();
    if (check.failsAlways) return false;
    for (const RowCheck::Checked& want : check.values) {
        if (static_cast<std::size_t>(want.at) >= values.size()) return validate(values, check.inserting).empty();
        const SqlValue& v = values[static_cast<std::size_t>(want.at)].value;
        if (v.isNull()) {
            if (!want.nullable) return false;
        } else if ((want.minLength >= 0 || want.maxLength >= 0) && v.isText() &&
                   !withinLength(v.text(), want.minLength, want.maxLength)) {
            return false;
        }
    }
    return true;
}

bool TableInfo::passes(const RowCheck& check, const BoundValues& bound) const {
    // Bound values have no full check to fall back on, so false here can also mean undecided, not
    // just that the row is invalid.
    if (!check.usable || check.failsAlways) return false;
    const auto& values = bound.values;
    for (const RowCheck::Checked& want : check.values) {
        if (static_cast<std::size_t>(want.at) >= values.size()) return false;
        const BoundValue& bv = values[static_cast<std::size_t>(want.at)];
        if (bv.type == BoundValue::Type::Null) {
            if (!want.nullable) return false;
        } else if ((want.minLength >= 0 || want.maxLength >= 0) && bv.type == BoundValue::Type::Text &&
                   !withinLength(bv.bytes, want.minLength, want.maxLength)) {
            return false;
        }
    }
    return true;
}

void BoundValues::reset(std::size_t count) {
    values.resize(count);
    owned.clear();
    // There is at most one owned text per value, so this room is enough for the row. Growing owned
    // during the fill could move its strings and leave earlier bytes pointing at their old place.
    if (owned.capacity() < count) owned.reserve(count);
}

// The value is a parameter and ends with this call, so text and blob bytes are copied into owned,
// and the slot refers to that copy. It stays valid until the next reset.
void BoundValues::take(SqlValue v, BoundValue& into) {
    if (v.isNull()) {
        into.type = BoundValue::Type::Null;
    } else if (v.isInt()) {
        into.type = BoundValue::Type::Int;
        into.integer = v.toInt();
    } else if (v.isReal()) {
        into.type = BoundValue::Type::Real;
        into.real = v.toReal();
    } else if (v.isText()) {
        into.type = BoundValue::Type::Text;
        into.bytes = owned.emplace_back(v.text());
    } else {
        into.type = BoundValue::Type::Blob;
        const Blob& b = v.blob();
        // The size is passed along, so zero bytes inside a blob are kept.
        into.bytes = owned.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
    }
}

// Reports all failing columns in one exception, a line for each, under their field names. The
// caller supplies the printed form of the row, which is used only when something fails.
void TableInfo::validateOrThrow(const ColumnValues& values, bool inserting, const std::string& textForm) const {
    const auto failures = validate(values, inserting);
    if (failures.empty()) return;
    std::string msg = "Sorry, " + textForm + " cannot be used for that because: \n";
    for (const auto& f : failures) msg += "\u2022 " + columns_[f.column].field + ": " + f.message + "\n";
    throw InvalidDataException(msg);
}

}  // namespace qv::db
