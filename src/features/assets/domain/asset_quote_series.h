#pragma once

#include "core/money/decimal.h"
#include "core/time/date_time.h"

#include <optional>
#include <vector>

namespace qv {

struct QuoteRecord;

// One calendar day of one asset's prices.
struct AssetDailyQuote {
    DateTime day;  // UTC midnight of the date
    std::optional<Decimal> open;
    std::optional<Decimal> high;
    std::optional<Decimal> low;
    Decimal close;
    std::optional<Decimal> volume;
    friend bool operator==(const AssetDailyQuote&, const AssetDailyQuote&) = default;
};

// One price per calendar day of one asset, oldest first, with the latest price and the change against
// the day before.
class AssetQuoteSeries {
public:
    // Rows of one asset in any order; of two rows on one date a manual one wins, then the newer one.
    static AssetQuoteSeries fromRecords(const std::vector<QuoteRecord>& rows);

    const std::vector<AssetDailyQuote>& days() const { return days_; }
    bool isEmpty() const { return days_.empty(); }
    std::optional<AssetDailyQuote> latest() const;
    // The latest close minus the one before it.
    std::optional<Decimal> change() const;
    // The change as a fraction of the earlier close (8 places, cut, when it does not terminate); absent
    // when the earlier close is zero.
    std::optional<Decimal> changePercent() const;

private:
    std::vector<AssetDailyQuote> days_;
};

}  // namespace qv
