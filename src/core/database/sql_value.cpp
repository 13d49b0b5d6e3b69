/*
 * Each conversion switches on the variant's index, which follows the declared order null, integer,
 * real, text, blob, so reordering the alternatives would break every case here.
 */
#include "core/database/sql_value.h"

#include "core/text/number_text.h"

#include <cstdio>
#include <cstdlib>

namespace qv::db {

std::int64_t SqlValue::toInt() const {
    switch (v_.index()) {
    case 1:
        return std::get<std::int64_t>(v_);
    case 2:
        // Cut towards zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(std::get<double>(v_));
    case 3:
        // Parsing stops at the first character that does not fit: "42abc" gives 42, "abc" gives 0.
        return std::strtoll(std::get<std::string>(v_).c_str(), nullptr, 10);
    default:
        return 0;
    }
}

double SqlValue::toReal() const {
    switch (v_.index()) {
    case 1:
        return static_cast<double>(std::get<std::int64_t>(v_));
    case 2:
        return std::get<double>(v_);
    case 3:
        return leadingDouble(std::get<std::string>(v_));
    default:
        return 0;
    }
}

std::string SqlValue::toText() const {
    switch (v_.index()) {
    case 1:
        return intText(std::get<std::int64_t>(v_));
    case 2: {
        return generalText(std::get<double>(v_), 17);
    }
    case 3:
        return std::get<std::string>(v_);
    case 4:
        return std::string(blob().begin(), blob().end());
    default:
        return {};
    }
}

}  // namespace qv::db
