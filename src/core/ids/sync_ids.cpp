/*
 * Builds a name text from a record's identifying parts and hashes it into a version-5 UUID, so
 * equal parts give equal identifiers. The builders end in the same hashing step and differ in
 * their prefix and in how they normalise the parts.
 */
#include "core/ids/sync_ids.h"

#include "core/text/strings.h"
#include "core/time/date_time.h"

namespace qv {

const Uuid& SyncIds::namespaceId() {
    // Computed on the first call and kept; C++ makes this initialisation thread-safe.
    static const Uuid ns = Uuid::nameBased(urlNamespaceUuid(), kIdentityUrl);
    return ns;
}

std::string SyncIds::forName(std::string_view name) {
    return Uuid::nameBased(namespaceId(), name).toString();
}

std::string SyncIds::asset(std::string_view symbol, std::string_view currency) {
    // " aapl " with "usd" becomes "asset|AAPL|USD".
    return forName("asset|" + toUpperCase(trimView(symbol)) + "|" + toUpperCase(trimView(currency)));
}

std::string SyncIds::assetTaxonomyAssignment(std::string_view assetId, std::string_view taxonomyId) {
    std::string name = "asset_taxonomy_assignment|";
    name.append(assetId).append("|").append(taxonomyId);
    return forName(name);
}

// The time of day is dropped, so one account has one identifier per calendar day.
std::string SyncIds::holdingsSnapshot(std::string_view accountId, const DateTime& date) {
    std::string name = "holdings_snapshot|";
    name.append(accountId).append("|").append(dayKey(date));
    return forName(name);
}

std::string SyncIds::widgetTarget(std::string_view logicalId, std::string_view subjectKey, std::string_view targetKey) {
    std::string name = "widget_target|";
    name.append(trimView(logicalId)).append("|").append(trimView(subjectKey)).append("|").append(trimView(targetKey));
    return forName(name);
}

std::string SyncIds::manualQuote(std::string_view assetId, const DateTime& day, std::string_view source) {
    std::string name = "manual_quote|";
    // The source keeps its letter case: "manual" and "Manual" give different identifiers.
    name.append(assetId).append("|").append(dayKey(day)).append("|").append(trimView(source));
    return forName(name);
}

std::string SyncIds::dayKey(const DateTime& date) {
    return date.dayKey();
}

}  // namespace qv
