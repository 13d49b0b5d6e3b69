#pragma once

#include <optional>
#include <string>

namespace qv {

// The order is the index that switches over the kind rely on.
enum class InstrumentKind { equity, crypto, fx, metal, option, bond };

const char* instrumentKindName(InstrumentKind kind);

// An instrument as the market-data layer sees it, independent of any provider.
struct InstrumentId {
    InstrumentKind kind = InstrumentKind::equity;
    std::string symbol;  // for fx and crypto the base code only
    std::optional<std::string> mic;
    std::optional<std::string> currency;  // the quote currency (for fx the quote side)
    std::optional<std::string> instrumentType;

    bool isFund() const { return instrumentType && *instrumentType == "fund"; }
    // Log form: InstrumentId(InstrumentKind.equity, AAPL, mic: XNAS).
    std::string toString() const;
};

// The context of one quote request.
struct QuoteContext {
    InstrumentId instrument;
    std::optional<std::string> quoteCurrency;
    std::optional<std::string> preferredProvider;
    std::optional<std::string> providerSymbol;  // provider-native symbol stored on the asset
};

}  // namespace qv
