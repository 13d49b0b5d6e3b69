#pragma once
// Value helpers many tests share: decimals from text, instants from Unix seconds, decimals printed as text.
#include <cstdint>
#include <ostream>

#include "core/money/decimal.h"
#include "core/time/date_time.h"

namespace qv {

inline void PrintTo(const Decimal& value, std::ostream* os) {
    *os << value.toString();
}

namespace test_values {

inline Decimal d(const char* text) {
    return Decimal(text);
}

inline DateTime at(int64_t seconds) {
    return DateTime::fromUnixSeconds(seconds, true);
}

}  // namespace test_values
}  // namespace qv
