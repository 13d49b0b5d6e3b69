#include "core/market_data/models/market_quote.h"

#include "core/text/strings.h"

namespace qv {

DateTime MarketQuote::day() const {
    const DateTimeFields f = time.fields();
    return DateTime::utc(f.year, f.month, f.day);
}

std::string SearchResult::key() const {
    return toUpperCase(trim(symbol)) + "|" + toUpperCase(trim(mic.value_or(""))) + "|" + toUpperCase(trim(type)) + "|" +
           toUpperCase(trim(currency.value_or("")));
}

}  // namespace qv
