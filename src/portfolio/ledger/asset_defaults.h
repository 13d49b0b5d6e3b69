#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The quote source to prefer for a new asset in this currency, or absent.
std::optional<std::string> defaultQuoteProviderForCurrency(std::string_view currency);

}  // namespace qv
