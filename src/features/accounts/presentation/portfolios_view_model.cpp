#include "features/accounts/presentation/portfolios_view_model.h"

#include "core/text/strings.h"

namespace qv {

std::optional<QColor> portfolioColorOf(const std::optional<std::string>& text) {
    if (!text || isBlank(*text)) return std::nullopt;
    std::string hex = trim(*text);
    if (const auto hash = hex.find('#'); hash != std::string::npos) hex.erase(hash, 1);
    if (hex.empty() || hex.size() > 16) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : hex) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = (value << 4) | std::uint64_t(digit);
    }
    return QColor(int((value >> 16) & 0xFF), int((value >> 8) & 0xFF), int(value & 0xFF));
}

std::optional<PortfolioPromptResult> portfolioPromptResult(const std::string& name, const std::string& description,
                                                           const std::string& color) {
    if (isBlank(name)) return std::nullopt;
    return PortfolioPromptResult{trim(color), trim(description), trim(name)};
}

}  // namespace qv
