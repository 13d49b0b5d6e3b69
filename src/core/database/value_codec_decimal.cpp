// The column conversions of decimals.
#include "core/database/value_codec.h"

#include "core/database/database_error.h"
#include "core/database/statement_row.h"
#include "core/money/decimal.h"

namespace qv::db::codec {

SqlValue toSql(const Decimal& v) {
    return SqlValue(v.toString());
}

Decimal fromSql(Tag<Decimal>, const SqlValue& v) {
    // Goes through the text form whatever the storage type, so there is a single parser and the
    // error can quote the value.
    const std::string s = v.toText();
    auto d = Decimal::parse(s);
    if (!d) throw RowFormatException(s + " is not a valid format");
    return *d;
}

Decimal fromColumn(Tag<Decimal> t, const StatementRow& row, int i) {
    // Stored decimals are text: parsed in place, without a copy.
    if (row.type(i) == StatementRow::Type::Text)
        if (auto d = Decimal::parse(row.text(i))) return *std::move(d);
    // Reached for other storage types and also for text that failed to parse, which fromSql parses
    // again so as to throw its RowFormatException.
    return fromSql(t, row.value(i));
}

std::string text(const Decimal& v) {
    return v.toString();
}
std::string canonical(const Decimal& v) {
    return v.toString();
}
std::size_t hashOf(const Decimal& v) {
    return v.hash();
}

}  // namespace qv::db::codec
