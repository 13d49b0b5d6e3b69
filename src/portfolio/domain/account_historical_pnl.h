#pragma once

#include "core/money/decimal.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace qv {

enum class CostBasisMethod : std::uint8_t;

// Profit and loss realised before the ledger's history begins, kept under "historicalPnl" of an
// account's meta_json. Both are non-negative amounts; consumers count profit minus loss.
struct AccountHistoricalPnl {
    std::optional<Decimal> profit;
    std::optional<Decimal> loss;

    // Never fails: anything unreadable gives the empty value.
    static AccountHistoricalPnl fromMetaJson(const std::optional<std::string>& metaJson);
    // A non-negative decimal from a JSON text or number, else absent.
    static std::optional<Decimal> parseAmount(const nlohmann::ordered_json& value);
    // "profit" and/or "loss", each only when present and not zero.
    nlohmann::ordered_json toJson() const;

    std::size_t hash() const;
    bool operator==(const AccountHistoricalPnl&) const = default;
};

// The account's meta_json with "accounting"."costBasisMethod" set and "historicalPnl" replaced; every
// other key keeps its place. Malformed existing text is replaced by a fresh object.
std::string mergeAccountingMeta(const std::optional<std::string>& existing, CostBasisMethod method,
                                const std::optional<Decimal>& loss, const std::optional<Decimal>& profit);

}  // namespace qv
