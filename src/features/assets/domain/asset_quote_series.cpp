/*
 * Reduces the quote rows of one asset to one price per date and derives the latest price and its
 * change. fromRecords groups the rows by date, settles clashes with prefer and stores the winners
 * in ascending order; the other methods read the end of that list. Neighbouring entries can lie
 * several calendar days apart when no quote exists between them.
 */
#include "features/assets/domain/asset_quote_series.h"

#include "core/database/tables/quote_records.h"
#include "core/money/decimal_text.h"
#include "core/text/strings.h"

#include <map>

namespace qv {

namespace {

constexpr std::int32_t kChangePlaces = 8;

// True when a should replace b as the price of their date.
bool prefer(const QuoteRecord& a, const QuoteRecord& b) {
    const bool aManual = a.source == "manual";
    const bool bManual = b.source == "manual";
    // The source decides before the time, so a manual row from 01:00 beats a provider row from
    // 02:00.
    if (aManual != bManual) return aManual;
    const std::int64_t aTime = a.updatedAt.value_or(a.createdAt).microsecondsSinceEpoch();
    const std::int64_t bTime = b.updatedAt.value_or(b.createdAt).microsecondsSinceEpoch();
    if (aTime != bTime) return aTime > bTime;
    // Equal sources give false, so the row met first stays.
    return compareUtf16(a.source, b.source) > 0;
}

}  // namespace

AssetQuoteSeries AssetQuoteSeries::fromRecords(const std::vector<QuoteRecord>& rows) {
    std::map<std::int64_t, const QuoteRecord*> byDay;  // keyed by epoch day of the row's own date
    for (const QuoteRecord& row : rows) {
        const DateTime key = DateTime::utc(row.day.year(), row.day.month(), row.day.day());
        auto [it, inserted] = byDay.emplace(key.epochDay(), &row);
        // The map points into rows; values are copied only once the winners are known.
        if (!inserted && prefer(row, *it->second)) it->second = &row;
    }
    AssetQuoteSeries series;
    series.days_.reserve(byDay.size());
    for (const auto& [epochDay, row] : byDay)
        series.days_.push_back(AssetDailyQuote{DateTime::fromEpochDay(epochDay, true), row->open, row->high, row->low,
                                               row->close, row->volume});
    return series;
}

std::optional<AssetDailyQuote> AssetQuoteSeries::latest() const {
    if (days_.empty()) return std::nullopt;
    return days_.back();
}

std::optional<Decimal> AssetQuoteSeries::change() const {
    if (days_.size() < 2) return std::nullopt;
    return days_.back().close - days_[days_.size() - 2].close;
}

std::optional<Decimal> AssetQuoteSeries::changePercent() const {
    const auto delta = change();
    if (!delta) return std::nullopt;
    const Decimal& earlier = days_[days_.size() - 2].close;
    if (earlier.isZero()) return std::nullopt;
    // From 3 to 4 this is 1 / 3, cut to 0.33333333.
    return quotientToDecimal(*delta / earlier, kChangePlaces);
}

}  // namespace qv
