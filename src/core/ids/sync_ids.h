#pragma once

#include "core/ids/uuid.h"

#include <string>
#include <string_view>

namespace qv {

class DateTime;

// Identifiers computed from content, so that the same content gets the same identifier on every
// device: version-5 UUIDs of a name text in one fixed namespace. Changing the namespace or any
// name text would split every synced row from its copies elsewhere.
struct SyncIds {
    // The version-5 UUID, in the URL namespace, of this product's sync identity address.
    static const Uuid& namespaceId();

    // "asset|" + symbol + "|" + currency, both trimmed and upper-cased.
    static std::string asset(std::string_view symbol, std::string_view currency);
    // "asset_taxonomy_assignment|" + asset id + "|" + taxonomy id, unchanged.
    static std::string assetTaxonomyAssignment(std::string_view assetId, std::string_view taxonomyId);
    // "holdings_snapshot|" + account id + "|" + the day key of the date.
    static std::string holdingsSnapshot(std::string_view accountId, const DateTime& date);
    // "widget_target|" + logical id + "|" + subject key + "|" + target key, each trimmed.
    static std::string widgetTarget(std::string_view logicalId, std::string_view subjectKey,
                                    std::string_view targetKey);
    // "manual_quote|" + asset id + "|" + the day key of the day + "|" + the source trimmed.
    static std::string manualQuote(std::string_view assetId, const DateTime& day, std::string_view source);

    // "yyyy-MM-dd" of the date-time's own calendar fields, the year padded to four digits.
    static std::string dayKey(const DateTime& date);

    // The identifier of any name text in the namespace.
    static std::string forName(std::string_view name);

    // The address whose UUID is the namespace. Fixed forever once identifiers exist.
    static constexpr std::string_view kIdentityUrl = "https://quenvale.app/sync/identity/v1";
};

}  // namespace qv
