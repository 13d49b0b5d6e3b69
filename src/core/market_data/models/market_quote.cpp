#include "core/market_data/models/market_quote.h"

#include "core/text/strings.h"

namespace qv {

DateTime MarketQuote::day() const {
    const DateTimeFields f = time.fields();
    return DateTime::utc(f.year, f.month, f.day);
}

bool isWithinQuotePrecision(const Decimal& value) {
    if (value.isZero()) return true;
    // A value with more than 127 bits of digits is far beyond the bound; so is a long scale either way,
    // and the canonical text of what is left stays short.
    if (!value.isInline() || value.scale() > kMaxQuoteDigits + kMaxQuoteExponent || value.scale() < -kMaxQuoteExponent)
        return false;
    const std::string text = value.abs().toString();
    const auto point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point + 1);
    std::string digits = whole + fraction;
    const auto first = digits.find_first_not_of('0');
    const auto last = digits.find_last_not_of('0');
    // The exponent of the leading digit: digits before the point less one, or minus its place after it.
    const long exponent =
        whole != "0" ? static_cast<long>(whole.size()) - 1 : -static_cast<long>(fraction.find_first_not_of('0') + 1);
    if (exponent > kMaxQuoteExponent || exponent < -kMaxQuoteExponent) return false;
    return static_cast<int>(last - first + 1) <= kMaxQuoteDigits;
}

std::string SearchResult::key() const {
    return toUpperCase(trim(symbol)) + "|" + toUpperCase(trim(mic.value_or(""))) + "|" + toUpperCase(trim(type)) + "|" +
           toUpperCase(trim(currency.value_or("")));
}

}  // namespace qv
