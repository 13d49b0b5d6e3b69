/*
 * Looks up an exchange's currency in a fixed table, normalising the code first; an unknown
 * exchange gives no answer rather than a default currency.
 */
#include "core/market_data/models/exchange_metadata.h"

#include "core/text/strings.h"

#include <array>
#include <utility>

namespace qv {

namespace {

// "BSE" is the Beijing exchange here, hence CNY.
constexpr std::array<std::pair<std::string_view, std::string_view>, 35> kMicCurrencies{{
    {"XNAS", "USD"}, {"XNYS", "USD"}, {"XASE", "USD"},  {"ARCX", "USD"}, {"BATS", "USD"}, {"XSHG", "CNY"},
    {"XSHE", "CNY"}, {"BSE", "CNY"},  {"XBEI", "CNY"},  {"XHKG", "HKD"}, {"XTSE", "CAD"}, {"XTSX", "CAD"},
    {"XLON", "GBP"}, {"XETR", "EUR"}, {"XFRA", "EUR"},  {"XPAR", "EUR"}, {"XAMS", "EUR"}, {"XBRU", "EUR"},
    {"XLIS", "EUR"}, {"XSWX", "CHF"}, {"XTKS", "JPY"},  {"XASX", "AUD"}, {"XKRX", "KRW"}, {"XKOS", "KRW"},
    {"XSGX", "SGD"}, {"XIDX", "IDR"}, {"XKLSE", "MYR"}, {"XSET", "THB"}, {"XTAE", "ILS"}, {"XIST", "TRY"},
    {"XWAR", "PLN"}, {"XOSL", "NOK"}, {"XSTO", "SEK"},  {"XHEL", "EUR"}, {"XCPH", "DKK"},
}};

}  // namespace

std::optional<std::string> currencyForMic(std::optional<std::string_view> mic) {
    // Tested first, so the optional is read only when it holds a value.
    if (!mic || isBlank(*mic)) return std::nullopt;
    // The table is in capitals and compared exactly: " xhkg " becomes "XHKG" and gives HKD.
    const std::string key = toUpperCase(trim(*mic));
    // A linear scan is enough for 35 entries, and the result is an own string, not a view.
    for (const auto& [code, currency] : kMicCurrencies)
        if (code == key) return std::string(currency);
    return std::nullopt;
}

}  // namespace qv
