#pragma once

#include <string>
#include <utility>

#include "portfolio/ledger/asset_repository.h"

namespace qv::testing {

// What asks for an asset whose quotes come from the market.
inline AssetRequest marketAssetRequest(std::string name, std::string symbol, std::string currency) {
    AssetRequest r;
    r.name = std::move(name);
    r.quoteCurrency = std::move(currency);
    r.quoteMode = "market";
    r.symbol = std::move(symbol);
    return r;
}

}  // namespace qv::testing
