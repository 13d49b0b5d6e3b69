#pragma once

#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <optional>
#include <string>

namespace qv {

// One dated price from one provider.
struct MarketQuote {
    DateTime time;
    std::optional<Decimal> open;
    std::optional<Decimal> high;
    std::optional<Decimal> low;
    Decimal close;  // closing price for history, last price for a latest quote
    std::optional<Decimal> volume;
    std::string currency;
    std::string source;  // id of the provider that produced it

    // UTC midnight of the calendar day that `time` itself shows (local fields for a local time):
    // the key quotes are grouped and stored under.
    DateTime day() const;
};

// The most significant digits and the widest decimal exponent (either way) a price or volume from a
// service may have: more than anything stored anywhere needs, far less than hostile input can carry.
inline constexpr int kMaxQuoteDigits = 38;
inline constexpr int kMaxQuoteExponent = 30;

// True when the value has at most kMaxQuoteDigits significant digits and its leading digit stands
// within 10^±kMaxQuoteExponent (zero passes).
bool isWithinQuotePrecision(const Decimal& value);

// One hit of a symbol search.
struct SearchResult {
    std::string symbol;  // canonical; fx as BASE/QUOTE
    std::string name;
    std::string exchange;
    std::string exchangeDisplay;
    std::string type;  // lower case: equity, etf, fund, bond, crypto or fx
    std::optional<std::string> currency;
    std::optional<std::string> mic;
    std::string nativeSymbol;
    std::string providerId;

    // SYMBOL|MIC|TYPE|CURRENCY, trimmed and upper-cased; identifies a hit within one answer.
    std::string key() const;
};

// Descriptive data of an instrument.
struct AssetProfile {
    std::optional<std::string> name;
    std::optional<std::string> sector;
    std::optional<std::string> industry;
    std::optional<std::string> country;
};

}  // namespace qv
