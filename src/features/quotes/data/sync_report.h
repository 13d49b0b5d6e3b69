#pragma once

#include "core/time/date_time.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct AssetSyncResult;
struct SyncSummary;

// A stored report that has a value of the wrong type; readers treat it as no report.
class SyncReportFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One asset of a stored quote sync report.
struct SyncReportItem {
    std::string symbol;
    std::optional<std::string> name;
    std::string status;  // "success", "failed" or "skipped"; storage may hold others
    int quotes = 0;
    std::optional<std::string> provider;
    std::optional<std::string> error;
    std::optional<std::string> skipReason;  // the skip reason's member name

    static SyncReportItem fromResult(const AssetSyncResult& result);
    nlohmann::ordered_json toJson() const;
    // Throws SyncReportFormatError on a value of the wrong type.
    static SyncReportItem fromJson(const nlohmann::json& object);

    bool operator==(const SyncReportItem&) const = default;
};

// The compact record of the last successful quote sync, kept in app_kv.
struct SyncReport {
    // The most items a stored report keeps; its counts still cover every asset.
    static constexpr std::size_t kMaxItems = 100;

    DateTime finishedAt;
    std::chrono::microseconds duration{0};
    int synced = 0;
    int failed = 0;
    int skipped = 0;
    int quotesSynced = 0;
    std::vector<SyncReportItem> items;

    static SyncReport fromSummary(const SyncSummary& summary, const DateTime& finishedAt, const DateTime& startedAt);
    nlohmann::ordered_json toJson() const;
    // `now` stands in for a finish time that cannot be read. Throws SyncReportFormatError on a value of
    // the wrong type.
    static SyncReport fromJson(const nlohmann::json& object, const DateTime& now);
    // The stored text: no report when it is empty, not a JSON object or not a report.
    static std::optional<SyncReport> decode(std::string_view text, const DateTime& now);

    bool operator==(const SyncReport&) const = default;
};

}  // namespace qv
