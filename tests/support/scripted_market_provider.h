/*
 * Lets a test decide what a market-data provider answers and see afterwards what it was asked.
 * Quote, search and profile calls first enter a log and then run the matching callback, so a call
 * that fails is logged as well. The log is guarded by a mutex, which is released before the
 * callback runs. The helpers at the end describe capabilities and bundle four such providers,
 * whose callbacks a test sets one by one.
 */
#pragma once

#include "core/market_data/models/market_data_error.h"
#include "core/market_data/provider/market_data_provider.h"
#include "core/market_data/resolver/symbol_resolver.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qv::testing {

// A market-data provider whose answers a test scripts. It records each call with the symbol or query it
// was given ("latest usAAPL", "search apple"); an unscripted call fails as the base contract does (search,
// profile) or with a providerError.
class ScriptedMarketProvider final : public MarketDataProvider {
public:
    ScriptedMarketProvider(std::string id, int priority, ProviderCapabilities caps)
        : id_(std::move(id)), priority_(priority), caps_(std::move(caps)) {}

    std::string id() const override { return id_; }
    int priority() const override { return priority_; }
    RateLimit rateLimit() const override { return limit; }
    const ProviderCapabilities& capabilities() const override { return caps_; }

    MarketQuote getLatestQuote(const QuoteContext&, const ResolvedInstrument& resolved) override {
        note("latest " + resolved.symbol);
        // The callback that takes the symbol wins: with both set, a call for usAAPL runs
        // onLatestFor("usAAPL") and onLatest is not consulted. With neither, the call throws an
        // error carrying this provider's id.
        if (onLatestFor) return onLatestFor(resolved.symbol);
        if (!onLatest) throw MarketDataException(MarketDataErrorType::providerError, id_, "unscripted");
        return onLatest();
    }
    std::vector<MarketQuote> getHistoricalQuotes(const QuoteContext&, const ResolvedInstrument& resolved,
                                                 const DateTime& from, const DateTime& to) override {
        note("history " + resolved.symbol);
        // Same precedence as for the latest quote; only this callback sees the date range, which
        // the log entry leaves out.
        if (onHistoryFor) return onHistoryFor(resolved.symbol, from, to);
        if (!onHistory) throw MarketDataException(MarketDataErrorType::providerError, id_, "unscripted");
        return onHistory();
    }
    std::vector<SearchResult> search(const std::string& query) override {
        note("search " + query);
        // The base class decides how an unscripted search ends, so the test meets the behaviour of
        // a provider that doesn't override it.
        if (!onSearch) return MarketDataProvider::search(query);
        return onSearch();
    }
    AssetProfile getProfile(const std::string& symbol) override {
        note("profile " + symbol);
        if (!onProfile) return MarketDataProvider::getProfile(symbol);
        return onProfile(symbol);
    }
    void probe() override {
        // Probes leave no entry in the log; a test that counts them must do so in the callback.
        if (onProbe) onProbe();
    }

    // Returns a copy taken under the lock, so the caller can walk it while other threads go on
    // adding calls.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // The callbacks and the limit are read without the mutex. Set them before another thread
    // starts using the provider.
    std::function<MarketQuote()> onLatest;
    std::function<MarketQuote(const std::string& symbol)> onLatestFor;  // takes precedence over onLatest
    std::function<std::vector<MarketQuote>()> onHistory;
    // takes precedence over onHistory
    std::function<std::vector<MarketQuote>(const std::string& symbol, const DateTime& from, const DateTime& to)>
        onHistoryFor;
    std::function<std::vector<SearchResult>()> onSearch;
    std::function<AssetProfile(const std::string&)> onProfile;
    std::function<void()> onProbe;
    RateLimit limit;

private:
    // The lock ends with this function, so a callback may itself call calls() or clearCalls()
    // without deadlocking.
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    std::string id_;
    int priority_;
    ProviderCapabilities caps_;
    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// Sets just these four properties; the others keep their defaults. A nullopt for the exchanges is
// passed on as it is, which differs from an empty set.
inline ProviderCapabilities marketCapabilities(std::set<InstrumentKind> kinds,
                                               std::optional<std::set<std::string>> exchanges, bool search,
                                               bool profile) {
    ProviderCapabilities c;
    c.instrumentKinds = std::move(kinds);
    c.coverage.exchanges = std::move(exchanges);
    c.supportsSearch = search;
    c.supportsProfile = profile;
    return c;
}

// The four services as the client registers them (priorities and capabilities), with no spacing.
struct ScriptedMarketProviders {
    std::shared_ptr<ScriptedMarketProvider> yahoo = std::make_shared<ScriptedMarketProvider>(
        "YAHOO", 1,
        marketCapabilities({InstrumentKind::equity, InstrumentKind::bond, InstrumentKind::crypto, InstrumentKind::fx,
                            InstrumentKind::metal, InstrumentKind::option},
                           std::nullopt, true, true));
    std::shared_ptr<ScriptedMarketProvider> tencent = std::make_shared<ScriptedMarketProvider>(
        "TENCENT", 3,
        marketCapabilities({InstrumentKind::equity, InstrumentKind::bond},
                           std::set<std::string>{"XSHG", "XSHE", "XHKG", "XNAS", "XNYS", "XASE", "BSE"}, true, false));
    std::shared_ptr<ScriptedMarketProvider> sina = std::make_shared<ScriptedMarketProvider>(
        "SINA", 2,
        marketCapabilities({InstrumentKind::equity, InstrumentKind::bond, InstrumentKind::fx}, std::nullopt, true,
                           false));
    std::shared_ptr<ScriptedMarketProvider> currencyApi = std::make_shared<ScriptedMarketProvider>(
        "CURRENCY_API", 4, marketCapabilities({InstrumentKind::fx}, std::nullopt, false, false));

    // The list shares ownership with the named members, so a test can hand it over and still
    // script or inspect the same objects. It isn't in priority order: tencent (3) comes before
    // sina (2).
    std::vector<std::shared_ptr<MarketDataProvider>> all() const { return {yahoo, tencent, sina, currencyApi}; }
};

}  // namespace qv::testing
