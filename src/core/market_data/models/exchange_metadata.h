#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The quote currency of an exchange by its MIC (trimmed, any case); none for a blank or unlisted MIC.
std::optional<std::string> currencyForMic(std::optional<std::string_view> mic);

}  // namespace qv
