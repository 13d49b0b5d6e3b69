/*
 * Fixes which keys a row of each bundle list has and turns table rows into bundle objects of that
 * shape. bundleRow first gathers the columns of a row under their camelCase names, converting each
 * through a putValue overload, then picks the requested keys in list order. The same key tables
 * tell ignoredBundleNames which keys of a bundle are foreign, so changing a table changes both
 * what is written and what is reported as ignored.
 */
#pragma once

#include "core/database/table_info.h"
#include "features/export/domain/export_models.h"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <string>
#include <vector>

namespace qv {

// The keys of each bundle list, in the order they are written.
namespace bundle_keys {
using Keys = std::initializer_list<const char*>;
// In these tables the position of a name is its position in the written object, and the spelling
// must match the column's camelCase name exactly: a name that matches no column is written as null
// in every row rather than failing.
inline constexpr Keys platforms{"id",        "name",     "kind",      "website",  "logoKey",  "provider",
                                "sortOrder", "isActive", "createdAt", "updatedAt", "deletedAt"};
// Unlike platforms, this list has no deletedAt, so a portfolios row that carries one is reported
// as portfolios.deletedAt.
inline constexpr Keys portfolios{"id", "name", "isDefault", "createdAt", "updatedAt"};
// The account key is metaJson, while activities and taxonomyCategories use metadataJson; names are
// compared whole, so the two are not interchangeable.
inline constexpr Keys accounts{"id",        "name",       "type",      "groupName",       "portfolioId",
                               "platformId", "accountNumber", "provider", "providerAccountId", "currency",
                               "isDefault", "isActive",   "isArchived", "costBasisMethod", "trackingMode",
                               "metaJson",  "createdAt",  "updatedAt"};
inline constexpr Keys assets{"id",          "symbol",      "name",          "kind",          "instrumentType",
                             "quoteCurrency", "exchangeMic", "preferredProvider", "providerSymbol", "quoteMode",
                             "isin",        "contractMultiplier", "optionType", "strike",     "expiry",
                             "underlyingAssetId", "assetClass", "isAlternative", "sector",  "country",
                             "riskCategory", "customGroup", "cusip",         "figi",          "occSymbol",
                             "isActive",    "createdAt",   "updatedAt"};
inline constexpr Keys activities{"id",           "accountId",      "assetId",       "type",         "subtype",
                                 "status",       "activityDate",   "quantity",      "unitPrice",    "amount",
                                 "fee",          "tax",            "splitRatio",    "currency",     "notes",
                                 "sourceGroupId", "idempotencyKey", "sourceRecordId", "sourceSystem", "metadataJson",
                                 "isExternal",   "fxRate",         "activityTypeOverride", "needsReview",
                                 "isUserModified", "createdAt",    "updatedAt"};
inline constexpr Keys quotes{"id",     "assetId",  "day",    "close",      "open",           "high",     "low",
                             "volume", "adjClose", "currency", "source",   "isAdjusted", "adjustmentNote", "createdAt"};
inline constexpr Keys holdingsSnapshots{"id", "accountId", "snapshotDate", "source", "createdAt"};
// Positions and balances carry no account or date of their own; snapshotId is the key that ties
// them to a holdingsSnapshots row, where both stand.
inline constexpr Keys snapshotPositions{"id", "snapshotId", "assetId", "quantity", "price", "currency", "marketValue",
                                        "costBasis"};
inline constexpr Keys snapshotBalances{"id", "snapshotId", "kind", "currency", "amount", "label"};
inline constexpr Keys taxonomies{"id", "name", "kind", "scope", "isSystem", "sortOrder", "createdAt", "updatedAt",
                                 "deletedAt"};
inline constexpr Keys taxonomyCategories{"id",        "taxonomyId", "parentId", "name",      "color",    "sortOrder",
                                         "isResidual", "metadataJson", "createdAt", "updatedAt", "deletedAt"};
inline constexpr Keys assetTaxonomyAssignments{"id",         "assetId",   "taxonomyId", "categoryId", "source",
                                               "confidence", "createdAt", "updatedAt",  "deletedAt"};
inline constexpr Keys importTemplates{"id", "name", "configJson", "accountId", "createdAt", "updatedAt"};
}  // namespace bundle_keys

// What a restore of the bundle reads past: its keys outside the format, then "list.column" for each row
// key that the list's format does not have, each named once in the order first met. The exchange rates
// are never restored, so their keys are not looked at.
std::vector<std::string> ignoredBundleNames(const ExportBundle& bundle);

namespace bundle_detail {
// The overload is chosen by the exact field type. A plain int would be ambiguous between the
// int64, double and bool versions, so such a field needs its own overload or a cast before
// bundleRow compiles for its table.
void putValue(BundleRow& out, const char* key, const std::string& v);
void putValue(BundleRow& out, const char* key, std::int64_t v);
void putValue(BundleRow& out, const char* key, double v);
void putValue(BundleRow& out, const char* key, bool v);
void putValue(BundleRow& out, const char* key, const DateTime& v);
void putValue(BundleRow& out, const char* key, const Decimal& v);
}  // namespace bundle_detail

// A table row as its bundle object: the listed keys in order, each from the column of that
// camelCase name (null for a column the table lacks), dates in local time.
template <class Row>
BundleRow bundleRow(const Row& row, bundle_keys::Keys keys) {
    // The index that visit passes is used directly here, so visit must go through the fields in
    // the same order as the table's columns; otherwise values land under the wrong names.
    const auto& columns = Row::Table::info().columns();
    BundleRow all = BundleRow::object();
    Row::visit(row, [&](std::size_t i, const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        const char* key = columns[i].field.c_str();
        // Decided at compile time by shape: a field with has_value and a value_type is treated as
        // optional. The other branch must not be compiled for a plain field, since that has
        // nothing to dereference.
        if constexpr (requires { f.has_value(); typename F::value_type; }) {
            // Tests presence, not the value: an optional bool holding false is written as false,
            // and just an empty one becomes null.
            if (f)
                bundle_detail::putValue(all, key, *f);
            else
                all[key] = nullptr;
        } else {
            bundle_detail::putValue(all, key, f);
        }
    });
    BundleRow out = BundleRow::object();
    // With keys id, name and a row whose columns are name, id, note, the result is id then name,
    // and note is dropped.
    for (const char* key : keys) {
        const auto it = all.find(key);
        // The value is moved out of all, which leaves null behind, so a key may stand in the list
        // just once: a second pass over it would overwrite the good value with null.
        out[key] = it == all.end() ? BundleRow() : std::move(*it);
    }
    return out;
}

}  // namespace qv
