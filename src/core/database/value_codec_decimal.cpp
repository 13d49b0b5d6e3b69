// The column conversions of decimals.
#include "core/database/value_codec.h"

#include "core/database/database_error.h"
#include "core/money/decimal.h"

namespace qv::db::codec {

SqlValue toSql(const Decimal& v) {
    return SqlValue(v.toString());
}

Decimal fromSql(Tag<Decimal>, const SqlValue& v) {
    const std::string s = v.toText();
    auto d = Decimal::parse(s);
    if (!d) throw RowFormatException(s + " is not a valid format");
    return *d;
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
