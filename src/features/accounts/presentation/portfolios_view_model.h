#pragma once

#include "core/database/tables/portfolio_records.h"

#include <QColor>

#include <optional>
#include <string>
#include <vector>

namespace qv {

// A portfolio's tint from its stored colour text: "#334155" or "334155" (trimmed, the first "#"
// removed) read as a hexadecimal number whose lowest 24 bits are red, green and blue, fully opaque.
// Blank, absent or unreadable text gives none.
std::optional<QColor> portfolioColorOf(const std::optional<std::string>& text);

// What the portfolio dialog gives back: trimmed texts.
struct PortfolioPromptResult {
    std::string color;
    std::string description;
    std::string name;
    friend bool operator==(const PortfolioPromptResult&, const PortfolioPromptResult&) = default;
};
// The dialog's answer for the typed texts; nothing while the name is blank (Save then does nothing).
std::optional<PortfolioPromptResult> portfolioPromptResult(const std::string& name, const std::string& description,
                                                           const std::string& color);

}  // namespace qv
