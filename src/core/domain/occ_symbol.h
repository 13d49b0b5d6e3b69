#pragma once

#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// What an OCC option symbol ("SPY240621C00500000") says about the option.
struct OccSymbol {
    DateTime expiry;         // local midnight of the expiry day
    std::string optionType;  // "call" or "put"
    Decimal strike;          // the eight strike digits as thousandths, exactly
    std::string underlying;  // as written, upper case ("BRK.B")

    friend bool operator==(const OccSymbol&, const OccSymbol&) = default;
};

// Reads an option symbol in the OCC format (case-insensitive, surrounding blanks ignored, blanks
// allowed between the underlying and the date). Absent when the text is not one or names a day that
// does not exist.
std::optional<OccSymbol> parseOccSymbol(std::string_view text);

}  // namespace qv
