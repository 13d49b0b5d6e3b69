/*
 * Picks a default quote provider name from a currency code.
 */
#include "portfolio/ledger/asset_defaults.h"

#include "core/text/strings.h"

namespace qv {

std::optional<std::string> defaultQuoteProviderForCurrency(std::string_view currency) {
    // Spaces and case do not matter: " cny " matches "CNY".
    const std::string code = toUpperCase(trimView(currency));
    if (code == "CNY" || code == "HKD") return "TENCENT";
    if (code == "USD") return "SINA";
    return std::nullopt;
}

}  // namespace qv
