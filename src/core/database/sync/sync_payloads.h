#pragma once

#include "core/database/sync/synced_records_fwd.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace qv {

class DateTime;

// The change payload of an upsert event: the whole row as compact JSON, every column under its field name
// in column order, absent values as null, decimals as their canonical text in a string, date-times as UTC
// ISO-8601 text (milliseconds, and microseconds when there are any). Other devices read exactly this form.
class SyncPayloads {
public:
    static std::string platform(const PlatformRecord& r);
    static std::string account(const AccountRecord& r);
    static std::string asset(const AssetRecord& r);
    static std::string portfolio(const PortfolioRecord& r);
    static std::string activity(const ActivityRecord& r);
    // The snapshot's columns, then its positions and balances (without the snapshot id) in the given order.
    static std::string holdingsSnapshot(const HoldingsSnapshotRecord& r,
                                        const std::vector<SnapshotPositionRecord>& positions,
                                        const std::vector<SnapshotBalanceRecord>& balances);
    static std::string manualQuote(const QuoteRecord& r);
    static std::string contributionLimit(const ContributionLimitRecord& r);
    static std::string appPreference(const std::string& key, const DateTime& updatedAt, const std::string& value);
    static std::string taxonomy(const TaxonomyRecord& r);
    static std::string taxonomyCategory(const TaxonomyCategoryRecord& r);
    static std::string assetTaxonomyAssignment(const AssetTaxonomyAssignmentRecord& r);
    static std::string widgetTarget(const WidgetTargetRecord& r);

    // A payload that another device wrote, as a JSON object. It is outside input: text that is not one JSON
    // object, or that nests too deep, raises OutsideJsonError before anything is applied.
    static nlohmann::ordered_json read(std::string_view payload);
};

}  // namespace qv
