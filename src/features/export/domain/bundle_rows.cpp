/*
 * Reports the row keys of a bundle that its format does not have, and holds the per-type writers
 * through which bundleRow stores each filled column. The report begins with the keys the bundle
 * already marks as ignored, then walks its lists and compares each row's keys with the matching
 * table in bundle_keys.
 */
#include "features/export/domain/bundle_rows.h"

#include "core/money/decimal.h"

#include <algorithm>
#include <unordered_set>

namespace qv {

std::vector<std::string> ignoredBundleNames(const ExportBundle& bundle) {
    namespace k = bundle_keys;
    // Copying a Keys copies just a pointer and a length; the names stay in the static arrays
    // behind bundle_keys, so the views held in known remain valid.
    const std::pair<const char*, k::Keys> formats[] = {
        {"platforms", k::platforms},
        {"portfolios", k::portfolios},
        {"accounts", k::accounts},
        {"assets", k::assets},
        {"activities", k::activities},
        {"quotes", k::quotes},
        {"holdingsSnapshots", k::holdingsSnapshots},
        {"snapshotPositions", k::snapshotPositions},
        {"snapshotBalances", k::snapshotBalances},
        {"taxonomies", k::taxonomies},
        {"taxonomyCategories", k::taxonomyCategories},
        {"assetTaxonomyAssignments", k::assetTaxonomyAssignments},
        {"importTemplates", k::importTemplates}};
    std::vector<std::string> out = bundle.ignoredKeys;
    for (const auto& [list, rows] : bundle.lists()) {
        const auto format = std::find_if(std::begin(formats), std::end(formats),
                                         [&](const auto& f) { return std::string_view(f.first) == list; });
        if (format == std::end(formats)) continue;
        const std::unordered_set<std::string_view> known(format->second.begin(), format->second.end());
        // Fresh for each list: two accounts rows with an extra key foo give one accounts.foo,
        // while foo in assets still adds assets.foo.
        std::unordered_set<std::string> named;
        for (const auto& row : *rows)
            for (const auto& [key, value] : row.items())
                if (!known.count(key) && named.insert(key).second) out.push_back(std::string(list) + "." + key);
    }
    return out;
}

}  // namespace qv

namespace qv::bundle_detail {

void putValue(BundleRow& out, const char* key, const std::string& v) { out[key] = v; }
void putValue(BundleRow& out, const char* key, std::int64_t v) { out[key] = v; }
void putValue(BundleRow& out, const char* key, double v) { out[key] = v; }
void putValue(BundleRow& out, const char* key, bool v) { out[key] = v; }
void putValue(BundleRow& out, const char* key, const DateTime& v) { out[key] = exportDateText(v); }
// Stored as text so that the digits do not pass through a binary double.
void putValue(BundleRow& out, const char* key, const Decimal& v) { out[key] = v.toString(); }

}  // namespace qv::bundle_detail
