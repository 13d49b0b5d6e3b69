/*
 * Turns a market-data failure into a value a test can inspect, and supplies a provider with almost
 * no behaviour of its own. The helper runs a callable and hands back a copy of the exception it
 * caught. The stub answers quote calls with default-constructed or empty results, so the probe
 * callback passed at construction is the one behaviour a test can inject.
 */
#pragma once

#include "core/market_data/models/market_data_error.h"
#include "core/market_data/provider/market_data_provider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qv::testing {

// The market-data failure a call throws; a call that returns fails the test.
inline MarketDataException marketFailureOf(const std::function<void()>& call) {
    try {
        // An exception of another type isn't caught here and travels on to the test.
        call();
    } catch (const MarketDataException& e) {
        return e;
    }
    // ADD_FAILURE records the failure without leaving the function, so a value must still be
    // returned.
    ADD_FAILURE() << "no failure";
    return MarketDataException(MarketDataErrorType::allProvidersFailed);
}

// A provider that answers every quote call with nothing and whose probe runs `onProbe`.
class StubMarketProvider : public MarketDataProvider {
public:
    explicit StubMarketProvider(std::string id, int priority = 0, std::function<void()> onProbe = {})
        : id_(std::move(id)), priority_(priority), onProbe_(std::move(onProbe)) {}

    std::string id() const override { return id_; }
    int priority() const override { return priority_; }
    RateLimit rateLimit() const override { return {}; }
    const ProviderCapabilities& capabilities() const override { return caps_; }
    MarketQuote getLatestQuote(const QuoteContext&, const ResolvedInstrument&) override { return {}; }
    std::vector<MarketQuote> getHistoricalQuotes(const QuoteContext&, const ResolvedInstrument&, const DateTime&,
                                                 const DateTime&) override {
        return {};
    }
    void probe() override {
        // Calling an empty std::function throws bad_function_call; without a callback the probe
        // simply succeeds.
        if (onProbe_) onProbe_();
    }

private:
    std::string id_;
    int priority_;
    std::function<void()> onProbe_;
    ProviderCapabilities caps_;
};

}  // namespace qv::testing
