#pragma once

#include "core/money/decimal.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Reads a number typed by the user: surrounding white space is ignored, and a comma is accepted
// only as a thousands separator in the integer part ("1,234.50"); anything else that the strict
// reader rejects, an absent text and an empty text give absent. "12,5" is absent, never 125.
std::optional<Decimal> tryParseDecimal(std::optional<std::string_view> text);

// The text a form is prefilled with for a stored value.
std::string plainDecimal(const Decimal& value);

// An exact quotient as a decimal: the exact value when its expansion ends, however many places
// that takes, otherwise truncated toward zero after `places` digits.
Decimal quotientToDecimal(const Rational& quotient, std::int32_t places);

}  // namespace qv
