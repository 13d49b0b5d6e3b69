#pragma once

#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

// One observed exchange rate: one unit of `from` is worth `rate` units of `to` on the day of `date`
// (only the calendar day of its own fields counts).
struct ExchangeRate {
    std::string from;
    std::string to;
    Decimal rate;
    DateTime date;
};

// Rates between currencies on a day, from observed rates: the nearest observation of each pair,
// and paths through intermediate currencies (fewest steps) when no direct rate exists. Codes are
// compared exactly as given; callers normalise them first. A plain value for one thread: lookups
// remember their answers.
class CurrencyConverter {
public:
    CurrencyConverter() = default;
    explicit CurrencyConverter(const std::vector<ExchangeRate>& rates);

    // Adds rates in order. Rates from a code to itself and rates not above zero are skipped. Each
    // rate also gives its inverse (1/rate, 12 places, truncated when it does not terminate) unless
    // that pair and day was itself given directly.
    void addRates(const std::vector<ExchangeRate>& rates);

    // How many units of `to` one unit of `from` is worth on the day of `date`; 1 for equal codes;
    // absent when no path connects them.
    std::optional<Decimal> getRate(const std::string& from, const std::string& to, const DateTime& date);

private:
    using Pair = std::pair<std::string, std::string>;
    // A rate of the day, and whether it was given rather than the inverse of the other way's: the flag
    // sits in the node's padding, where a set of the given days would cost a node of its own per rate.
    struct DayRate {
        Decimal rate;
        bool direct = false;
    };
    using Series = std::map<std::int64_t, DayRate>;  // by epoch day

    std::optional<Decimal> directRate(const std::string& from, const std::string& to, std::int64_t day) const;
    std::optional<Decimal> resolveRate(const std::string& from, const std::string& to, std::int64_t day) const;
    // The rates, shared by copies until one adds more: a converter of every stored rate is copied
    // for each service made from it, and copying a hundred thousand series entries takes a while.
    struct Tables {
        std::map<Pair, Series> series;
        std::unordered_map<std::string, std::vector<std::string>> neighbours;  // in order of first insertion
    };
    static void addNeighbour(Tables& tables, const std::string& from, const std::string& to);

    std::shared_ptr<Tables> tables_;
    std::map<std::tuple<std::string, std::string, std::int64_t>, std::optional<Decimal>> memo_;
};

}  // namespace qv
