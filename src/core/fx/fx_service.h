#pragma once

#include "core/money/currency_converter.h"

#include <QFuture>

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class Clock;
struct AssetRecord;
class QuoteRows;

namespace db {
class AppDatabase;
class Executor;
}  // namespace db

// The base and quote codes of a currency pair, as read from an asset symbol.
struct CurrencyPair {
    std::string base;
    std::string quote;
    friend bool operator==(const CurrencyPair&, const CurrencyPair&) = default;
};

// Converts between currencies from the stored quotes of the foreign-exchange assets, and makes sure the
// asset of a pair exists so that quote sync fetches its rates. A snapshot: the rates are read once when it
// is built; a newer quote reaches callers only through a new instance.
class FxService {
public:
    FxService(db::AppDatabase& db, const std::vector<ExchangeRate>& rates);
    FxService(db::AppDatabase& db, const std::vector<ExchangeRate>& rates, const Clock& clock);
    // Over a converter made from the rates already: made again for the same rates (a quote change that
    // left the FX rows alone), a service takes a copy rather than work out every inverse rate anew.
    static std::shared_ptr<FxService> over(db::AppDatabase& db, CurrencyConverter converter);

    // A service over every stored rate.
    static QFuture<std::shared_ptr<FxService>> load(db::AppDatabase& db);
    static QFuture<std::vector<ExchangeRate>> loadRates(db::AppDatabase& db);
    // The rates of the live quotes of the live "fx" assets whose symbol names a pair, by asset id, then day.
    static std::vector<ExchangeRate> loadRates(db::AppDatabase& db, db::Executor& ex);
    // The same rates taken from quote rows already read (any order): `assets` are the "fx" assets, `quotes`
    // may hold every asset's rows. Equal to loadRates over the same table state.
    static std::vector<ExchangeRate> ratesFrom(const std::vector<AssetRecord>& assets, const QuoteRows& quotes);

    // "USD/CNY" (trimmed, any case) or "USDCNY"; nothing for anything else.
    static std::optional<CurrencyPair> parsePair(std::string_view symbol);

    // What one unit of `from` is worth in `to` on the calendar day of `day`; codes as stored anywhere
    // (minor units such as "GBp", any case, blanks around). Absent when no rate is known.
    std::optional<Decimal> rate(std::string_view from, std::string_view to, const DateTime& day) const;

    // The asset of the pair after the call: created, restored or switched to market quotes as needed.
    // Absent for a pair of one currency, and for a pair this instance has already ensured. No change-log
    // event is written: every device derives the same asset.
    QFuture<std::optional<AssetRecord>> ensurePair(std::string base, std::string quote);
    std::optional<AssetRecord> ensurePair(db::Executor& ex, const std::string& base, const std::string& quote);
    // ensurePair for each base in turn against one quote currency, in one trip to the database; the first
    // failure ends it, with the pairs before it ensured. The task keeps the service alive.
    static QFuture<void> ensurePairs(std::shared_ptr<FxService> fx, std::vector<std::string> bases, std::string quote);

private:
    FxService(CurrencyConverter converter, db::AppDatabase& db, const Clock& clock);

    db::AppDatabase& db_;
    const Clock& clock_;
    mutable std::mutex mutex_;  // the converter's memo and the ensured set
    mutable CurrencyConverter converter_;
    std::set<std::string> ensured_;
};

}  // namespace qv
