#pragma once

// The rules of the portfolio home page without widgets: which holdings pass the filters, their
// order, their groups, the summary bar's figures and the treemap's holdings.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/money/decimal.h"
#include "kernel/aggregate.h"

namespace qv {

struct AssetRecord;

enum class HoldingsSort : std::uint8_t { marketValue, unrealized, dayChange, symbol };
enum class HoldingsGrouping : std::uint8_t { account, assetType, sector, country };

// The user's choices on the page; kept in memory while the app runs, never stored.
struct HoldingsViewState {
    HoldingsSort sort = HoldingsSort::marketValue;
    bool ascending = false;
    HoldingsGrouping grouping = HoldingsGrouping::account;
    bool onlyOpen = true;
    std::optional<std::string> accountFilter;
    std::optional<std::string> typeFilter;  // stored instrument type
    std::string search;                     // raw text as typed

    bool operator==(const HoldingsViewState&) const = default;
};

struct HoldingEntry {
    HoldingResult holding;  // its weight set to the entry's weight
    std::string accountId;
    std::string accountName;
    std::optional<Decimal> weight;
    bool editable = false;
    const AssetRecord* asset = nullptr;  // into the asset list given to collectHoldingEntries
    std::string symbolKey;               // the lower-cased symbol, for sorting
};

struct HoldingEntries {
    std::vector<HoldingEntry> entries;
    Decimal visibleCash;             // the cash of the accounts the account filter lets through
    std::vector<std::string> types;  // stored types of all holdings with a known asset, ascending
};

// Tracking mode by account id.
using TrackingModes = std::unordered_map<std::string, std::string>;

// `assets` must outlive the entries (they point into it).
HoldingEntries collectHoldingEntries(const PortfolioSummary& summary, const std::vector<AssetRecord>& assets,
                                     const TrackingModes& trackingModes, const HoldingsViewState& state);

// No secondary key: entries with equal keys keep no defined order.
void sortHoldingEntries(std::vector<HoldingEntry>& entries, HoldingsSort sort, bool ascending);

struct HoldingGroup {
    std::string name;
    Decimal marketValue;
    Decimal unrealized;
    std::vector<std::size_t> entries;  // indices into the sorted entries, in their order
};

// Groups in ascending code-unit order of their names. `typeLabel` names a stored instrument type;
// `fallback` names the group of holdings without a type, sector or country.
std::vector<HoldingGroup> buildHoldingGroups(const std::vector<HoldingEntry>& entries, HoldingsGrouping grouping,
                                             const std::function<std::string(const std::string&)>& typeLabel,
                                             const std::string& fallback);

struct HoldingsSummaryFigures {
    Decimal marketValue;
    Decimal cost;
    Decimal unrealized;
    Decimal dayChange;
    Decimal cash;
    std::size_t weighted = 0;
    std::size_t count = 0;

    // "67%": the share of entries with a weight, rounded, without locale formatting.
    std::string coverageText() const;
};
HoldingsSummaryFigures summarizeHoldings(const std::vector<HoldingEntry>& entries, const Decimal& visibleCash);

// The treemap's holdings: positive market values, largest first, at most 20.
std::vector<HoldingResult> treemapHoldings(const std::vector<HoldingEntry>& entries);

// Everything the page shows for a build, in one call.
struct HoldingsView {
    HoldingEntries collected;
    std::vector<HoldingGroup> groups;
};
HoldingsView buildHoldingsView(const PortfolioSummary& summary, const std::vector<AssetRecord>& assets,
                               const TrackingModes& trackingModes, const HoldingsViewState& state,
                               const std::function<std::string(const std::string&)>& typeLabel,
                               const std::string& fallback);

}  // namespace qv
