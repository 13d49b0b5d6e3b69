#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernel/aggregate.h"

namespace qv {

class KernelResult;
struct AllocationReport;
struct KernelAsset;

// The headline figures of a summary: total value, total gain, cost, cash, unrealized, and the
// note on missing or converted rates.
class PortfolioSummaryCard : public QWidget {
    Q_OBJECT
public:
    // `context` gives the language and locale when the card is made before it has a parent.
    PortfolioSummaryCard(const PortfolioSummary& summary, const QWidget* context, QWidget* parent = nullptr);
};

// The allocation by asset class, sector or country with a chooser; nullptr when the report has no
// slices at all. A line leads (through `push`) to the allocation detail location.
QWidget* createAllocationOverview(const KernelResult& result, const PortfolioSummary& summary,
                                  std::function<void(const std::string& location)> push,
                                  const QWidget* context = nullptr);
// The same from a report already built (on a worker), in `baseCurrency`.
QWidget* createAllocationOverview(AllocationReport report, const std::string& baseCurrency,
                                  std::function<void(const std::string& location)> push,
                                  const QWidget* context = nullptr);

// One alternative-asset position valued in the position's currency. The price is converted from
// its quote's currency when they differ, and the purchase price (in `purchaseCurrency`) is
// converted the same way before it is taken off; without the rate there is no value (the position
// is not listed), and without the purchase price's rate no gain.
struct AlternativeValuation {
    Decimal value;
    std::optional<Decimal> gain;
    std::string currency;
};
using RateLookup = std::function<std::optional<Decimal>(const std::string& from, const std::string& to)>;
std::optional<AlternativeValuation> valueAlternativePosition(const Decimal& quantity, const Decimal& price,
                                                             const std::string& priceCurrency,
                                                             const std::string& positionCurrency,
                                                             const std::optional<Decimal>& purchasePrice,
                                                             const std::string& purchaseCurrency,
                                                             const RateLookup& rate);

// An alternative asset of the run (pointing into its facts) with its valuation.
struct AlternativeAssetLine {
    const KernelAsset* asset = nullptr;
    AlternativeValuation valuation;
};
// The alternative assets of every account of the run, priced on the as-of day. No widgets: a page may
// find them on a worker.
std::vector<AlternativeAssetLine> alternativeAssetLines(const KernelResult& result);

// The alternative assets of every account of the run, priced on the as-of day; nullptr when there
// are none. A line opens the asset (through `openAsset`).
QWidget* createAlternativeAssetsCard(const KernelResult& result, std::function<void(const std::string&)> openAsset,
                                     const QWidget* context = nullptr);
// The same from lines already found; the run they point into must outlive the call.
QWidget* createAlternativeAssetsCard(const std::vector<AlternativeAssetLine>& lines,
                                     std::function<void(const std::string&)> openAsset,
                                     const QWidget* context = nullptr);

// "/reports/allocation?group=" + group + "&key=" + the key encoded as a URI component.
std::string allocationDetailLocation(const std::string& group, const std::string& key);

}  // namespace qv
