#pragma once

#include "core/time/date_time.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace qv {

// A bundle that cannot be read or restored; the message is shown to the user as it is.
class BundleValidationException : public std::runtime_error {
public:
    explicit BundleValidationException(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// The longest text (a value or a key) a bundle may hold, in UTF-8 bytes. The longest texts a ledger keeps
// (notes, metadata and template JSON, settings) stay far below it; a longer one is refused with its place.
inline constexpr std::size_t kMaxBundleTextBytes = std::size_t(4) << 20;

// One row object of the bundle, keys in the order they are written.
using BundleRow = nlohmann::ordered_json;
using BundleRows = std::vector<BundleRow>;

// The rows of each restored list, in the bundle's order of counts.
struct ExportRowCounts {
    int platforms = 0, portfolios = 0, accounts = 0, assets = 0, activities = 0, quotes = 0, holdingsSnapshots = 0,
        snapshotPositions = 0, snapshotBalances = 0, taxonomies = 0, taxonomyCategories = 0,
        assetTaxonomyAssignments = 0, importTemplates = 0;
    friend bool operator==(const ExportRowCounts&, const ExportRowCounts&) = default;
};

// The JSON migration bundle in memory: the whole ledger as row objects.
struct ExportBundle {
    int schemaVersion = 1;
    DateTime exportedAt;
    std::string baseCurrency = "CNY";
    std::string appName = "Quenvale";
    std::string appVersion;
    BundleRows platforms, portfolios, accounts, assets, activities, quotes, holdingsSnapshots, snapshotPositions,
        snapshotBalances, taxonomies, taxonomyCategories, assetTaxonomyAssignments, importTemplates;
    BundleRows fxRates;  // written for other tools; never read back
    std::map<std::string, std::string> appKv;
    nlohmann::ordered_json preferences = nlohmann::ordered_json::object();
    // Keys of the document that are not part of the format, in document order ("settings.x" for one
    // inside "settings"): read past and never restored.
    std::vector<std::string> ignoredKeys;

    // The document, keys in the bundle's order.
    nlohmann::ordered_json toJson() const;
    // The document as UTF-8 JSON indented by two spaces.
    std::string toJsonText() const;
    ExportRowCounts counts() const;

    // Throw BundleValidationException with the reader's messages; rows are not checked here.
    static ExportBundle fromJsonString(std::string_view text, const DateTime& now);
    static ExportBundle fromJson(const nlohmann::ordered_json& root, const DateTime& now);

    // The fourteen lists by their document keys, in document order.
    std::array<std::pair<const char*, BundleRows*>, 14> lists();
    std::array<std::pair<const char*, const BundleRows*>, 14> lists() const;
};

// Readers of exported values shared by the restore and the CSV export.
std::optional<std::string> stringOrNull(const nlohmann::ordered_json& value);
std::optional<DateTime> parseExportDate(const nlohmann::ordered_json& value);
DateTime exportDateOrDefault(const nlohmann::ordered_json& value, const DateTime& nowUtc);
bool boolOrDefault(const nlohmann::ordered_json& value, bool fallback);
std::optional<std::pair<std::string, std::string>> parseFxPair(std::string_view symbol);

// A row date as written: the stored instant in local time, "2024-03-05T09:30:00.000".
std::string exportDateText(const DateTime& at);
// "20240307-091505" in local time: the stamp of every export file name.
std::string exportStamp(const DateTime& at);

}  // namespace qv
