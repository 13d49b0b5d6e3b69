#include "features/export/data/json_restore_service.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/schema.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/import_template_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/money/decimal.h"
#include "core/preferences/app_locale_mode.h"
#include "core/preferences/preferences_service.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "features/export/data/json_export_service.h"
#include "features/export/domain/bundle_rows.h"

#include <QCoreApplication>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <charconv>
#include <unordered_map>
#include <unordered_set>

namespace qv {

// What a restore inserts, built in full before anything is written.
struct RestorePlan {
    ExportRowCounts conflicts;
    std::vector<std::string> warnings;
    std::vector<PlatformRecordsCompanion> platforms;
    std::vector<PortfolioRecordsCompanion> portfolios;
    std::vector<AccountRecordsCompanion> accounts;
    std::vector<AssetRecordsCompanion> assets;
    std::vector<ActivityRecordsCompanion> activities;
    std::vector<QuoteRecordsCompanion> quotes;
    std::vector<HoldingsSnapshotRecordsCompanion> holdingsSnapshots;
    std::vector<SnapshotPositionRecordsCompanion> snapshotPositions;
    std::vector<SnapshotBalanceRecordsCompanion> snapshotBalances;
    std::vector<TaxonomyRecordsCompanion> taxonomies;
    std::vector<TaxonomyCategoryRecordsCompanion> taxonomyCategories;
    std::vector<AssetTaxonomyAssignmentRecordsCompanion> assetTaxonomyAssignments;
    std::vector<ImportTemplateRecordsCompanion> importTemplates;
    std::map<std::string, std::string> appKv;

    ExportRowCounts insertedCounts() const {
        const auto n = [](const auto& v) { return int(v.size()); };
        return {n(platforms),        n(portfolios),        n(accounts),          n(assets),
                n(activities),       n(quotes),            n(holdingsSnapshots), n(snapshotPositions),
                n(snapshotBalances), n(taxonomies),        n(taxonomyCategories), n(assetTaxonomyAssignments),
                n(importTemplates)};
    }
};

namespace json_restore_impl {

using RestoreJson = nlohmann::ordered_json;
using TextSet = std::unordered_set<std::string>;

struct ExistingKeys {
    TextSet platformIds, portfolioIds, accountIds, assetIds, activityIds, quoteIds, snapshotIds, positionIds,
        balanceIds, taxonomyIds, categoryIds, assignmentIds, templateIds;
    std::unordered_map<std::string, std::string> assetIdByKey;
    TextSet idempotencyKeys;
    TextSet quoteKeys;
    std::unordered_map<std::string, std::string> snapshotIdByKey;
    TextSet appKvKeys;
};

const RestoreJson& restoreField(const RestoreJson& row, const char* key) {
    static const RestoreJson null;
    const auto it = row.find(key);
    return it == row.end() ? null : *it;
}

std::string restoreTextOrNullWord(const RestoreJson& v) {
    return stringOrNull(v).value_or("null");
}

std::string restoreDayKey(const RestoreJson& v) {
    if (const auto at = parseExportDate(v)) return at->dayKey();
    return v.is_null() ? "null" : stringOrNull(v).value_or("");
}

std::string restoreStoredDayKey(const db::SqlValue& v) {
    if (v.isInt()) return DateTime::fromUnixSeconds(v.toInt()).dayKey();
    return v.isNull() ? "null" : v.toText();
}

std::string joinKey(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '|';
        out += p;
    }
    return out;
}

std::string assetKeyOf(const RestoreJson& row) {
    return joinKey({restoreTextOrNullWord(restoreField(row, "symbol")),
                    restoreTextOrNullWord(restoreField(row, "quoteCurrency"))});
}
std::optional<std::string> idempotencyKeyOf(const RestoreJson& row) {
    return stringOrNull(restoreField(row, "idempotencyKey"));
}
std::string quoteKeyOf(const RestoreJson& row) {
    return joinKey({restoreTextOrNullWord(restoreField(row, "assetId")), restoreDayKey(restoreField(row, "day")),
                    restoreTextOrNullWord(restoreField(row, "source"))});
}
std::string snapshotKeyOf(const RestoreJson& row) {
    return joinKey({restoreTextOrNullWord(restoreField(row, "accountId")),
                    restoreDayKey(restoreField(row, "snapshotDate"))});
}

ExistingKeys readExisting(db::Executor& ex) {
    ExistingKeys k;
    const auto ids = [&](const char* table, TextSet& out) {
        for (const auto& r : ex.select(std::string("SELECT id FROM ") + table)) out.insert(r.at(0).toText());
    };
    ids("platform_records", k.platformIds);
    ids("portfolio_records", k.portfolioIds);
    ids("account_records", k.accountIds);
    for (const auto& r : ex.select("SELECT id, symbol, quote_currency FROM asset_records")) {
        k.assetIds.insert(r.at(0).toText());
        k.assetIdByKey.emplace(joinKey({r.at(1).toText(), r.at(2).toText()}), r.at(0).toText());
    }
    for (const auto& r : ex.select("SELECT id, idempotency_key FROM activity_records")) {
        k.activityIds.insert(r.at(0).toText());
        if (!r.at(1).isNull()) k.idempotencyKeys.insert(r.at(1).toText());
    }
    for (const auto& r : ex.select("SELECT id, asset_id, day, source FROM quote_records")) {
        k.quoteIds.insert(r.at(0).toText());
        k.quoteKeys.insert(joinKey({r.at(1).toText(), restoreStoredDayKey(r.at(2)), r.at(3).toText()}));
    }
    for (const auto& r : ex.select("SELECT id, account_id, snapshot_date FROM holdings_snapshot_records")) {
        k.snapshotIds.insert(r.at(0).toText());
        k.snapshotIdByKey.emplace(joinKey({r.at(1).toText(), restoreStoredDayKey(r.at(2))}), r.at(0).toText());
    }
    ids("snapshot_position_records", k.positionIds);
    ids("snapshot_balance_records", k.balanceIds);
    ids("taxonomy_records", k.taxonomyIds);
    ids("taxonomy_category_records", k.categoryIds);
    ids("asset_taxonomy_assignment_records", k.assignmentIds);
    ids("import_template_records", k.templateIds);
    for (const auto& r : ex.select("SELECT key FROM app_kv")) k.appKvKeys.insert(r.at(0).toText());
    return k;
}

[[noreturn]] void reject(const std::string& message) {
    throw BundleValidationException(message);
}

std::string requireText(const RestoreJson& row, const char* key, const std::string& label) {
    auto v = stringOrNull(restoreField(row, key));
    if (!v) reject(label + " 缺少 " + key + "。");
    return *v;
}

std::optional<Decimal> optionalDecimal(const RestoreJson& value, const std::string& label, const char* key) {
    const auto text = stringOrNull(value);
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    std::string trimmed = text->substr(text->find_first_not_of(" \t\r\n"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
    if (auto d = Decimal::parse(trimmed)) return *d;
    reject(label + " 的 " + key + " 不是有效数字：" + *text + "。");
}

Decimal requireDecimal(const RestoreJson& row, const char* key, const std::string& label) {
    auto d = optionalDecimal(restoreField(row, key), label, key);
    if (!d) reject(label + " 缺少 " + key + "。");
    return *d;
}

DateTime requireDate(const RestoreJson& row, const char* key, const std::string& label) {
    const auto at = parseExportDate(restoreField(row, key));
    if (!at) reject(label + " 的 " + key + " 不是有效日期。");
    return *at;
}

std::optional<std::string> optText(const RestoreJson& row, const char* key) {
    return stringOrNull(restoreField(row, key));
}
std::string textOr(const RestoreJson& row, const char* key, const char* fallback) {
    const RestoreJson& v = restoreField(row, key);
    if (v.is_null()) return fallback;
    return v.is_string() ? v.get<std::string>() : stringOrNull(v).value_or("");
}
std::int64_t wholeOrZero(const RestoreJson& row, const char* key) {
    const auto text = stringOrNull(restoreField(row, key));
    if (!text) return 0;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [p, ec] = std::from_chars(text->data(), end, value);
    return ec == std::errc() && p == end ? value : 0;
}
bool flag(const RestoreJson& row, const char* key, bool fallback) {
    return boolOrDefault(restoreField(row, key), fallback);
}

// The rows of one list with their ids; a row without id or a repeated id rejects the bundle.
TextSet idsOf(const BundleRows& rows, const char* listKey) {
    TextSet out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto id = stringOrNull(restoreField(rows[i], "id"));
        if (!id) reject(std::string(listKey) + "[" + intText(i) + "] 缺少 id。");
        if (!out.insert(*id).second) reject(std::string(listKey) + " 中存在重复 id：" + *id + "。");
    }
    return out;
}

template <class KeyOf>
void checkUnique(const BundleRows& rows, KeyOf keyOf, const std::string& label) {
    TextSet seen;
    for (const auto& row : rows) {
        const std::optional<std::string> key = keyOf(row);
        if (key && !seen.insert(*key).second) reject(label + " 存在重复值：" + *key + "。");
    }
}

TextSet joined(const TextSet& a, const TextSet& b) {
    TextSet out = a;
    out.insert(b.begin(), b.end());
    return out;
}

std::string idOf(const RestoreJson& row) {
    return stringOrNull(restoreField(row, "id")).value_or("");
}

std::string rewritten(const std::unordered_map<std::string, std::string>& map, const std::string& id) {
    const auto it = map.find(id);
    return it == map.end() ? id : it->second;
}

}  // namespace json_restore_impl
using namespace json_restore_impl;

int RestorePreview::totalConflicts() const {
    const auto& c = conflicts;
    return c.platforms + c.portfolios + c.accounts + c.assets + c.activities + c.quotes + c.holdingsSnapshots +
           c.snapshotPositions + c.snapshotBalances + c.taxonomies + c.taxonomyCategories + c.assetTaxonomyAssignments +
           c.importTemplates;
}

std::shared_ptr<RestorePlan> JsonRestoreService::analyze(db::Executor* ex, const ExportBundle& b, bool compare,
                                                         const DateTime& nowUtc) {
    const ExistingKeys existing = compare && ex ? readExisting(*ex) : ExistingKeys{};
    auto plan = std::make_shared<RestorePlan>();
    auto& warnings = plan->warnings;

    // Identifiers.
    const TextSet platformIds = idsOf(b.platforms, "platforms");
    const TextSet portfolioIds = idsOf(b.portfolios, "portfolios");
    const TextSet accountIds = idsOf(b.accounts, "accounts");
    const TextSet assetIds = idsOf(b.assets, "assets");
    const TextSet snapshotIds = idsOf(b.holdingsSnapshots, "holdingsSnapshots");
    idsOf(b.importTemplates, "importTemplates");
    idsOf(b.activities, "activities");
    idsOf(b.quotes, "quotes");
    idsOf(b.snapshotPositions, "snapshotPositions");
    idsOf(b.snapshotBalances, "snapshotBalances");
    const TextSet taxonomyIds = idsOf(b.taxonomies, "taxonomies");
    const TextSet categoryIds = idsOf(b.taxonomyCategories, "taxonomyCategories");
    idsOf(b.assetTaxonomyAssignments, "assetTaxonomyAssignments");

    // Natural keys inside the bundle.
    checkUnique(b.assets, [](const RestoreJson& r) { return std::optional(assetKeyOf(r)); }, "assets 的 symbol+quoteCurrency");
    checkUnique(b.activities, idempotencyKeyOf, "activities 的 idempotencyKey");
    checkUnique(b.quotes, [](const RestoreJson& r) { return std::optional(quoteKeyOf(r)); }, "quotes 的 assetId+day+source");
    checkUnique(b.holdingsSnapshots, [](const RestoreJson& r) { return std::optional(snapshotKeyOf(r)); },
                "holdingsSnapshots 的 accountId+snapshotDate");

    const TextSet knownPlatforms = joined(platformIds, existing.platformIds);
    const TextSet knownPortfolios = joined(portfolioIds, existing.portfolioIds);
    const TextSet knownAccounts = joined(accountIds, existing.accountIds);
    const TextSet knownAssets = joined(assetIds, existing.assetIds);
    const TextSet knownSnapshots = joined(snapshotIds, existing.snapshotIds);
    const TextSet knownTaxonomies = joined(taxonomyIds, existing.taxonomyIds);
    const TextSet knownCategories = joined(categoryIds, existing.categoryIds);

    for (const auto& row : b.accounts) {
        const auto p = optText(row, "portfolioId");
        if (p && !portfolioIds.contains(*p)) {
            warnings.push_back("合并模式会保留现有组合；替换模式下，迁移包之外引用的组合归属会被置空。");
            break;
        }
    }
    for (std::size_t i = 0; i < b.accounts.size(); ++i) {
        const RestoreJson& row = b.accounts[i];
        const std::string label = "accounts[" + intText(i) + "]";
        for (const char* key : {"id", "name", "type", "currency"}) requireText(row, key, label);
        if (const auto p = optText(row, "portfolioId"); p && !knownPortfolios.contains(*p))
            warnings.push_back("账户 " + idOf(row) + " 的组合不存在，已置空。");
    }
    for (std::size_t i = 0; i < b.assets.size(); ++i) {
        const RestoreJson& row = b.assets[i];
        const std::string label = "assets[" + intText(i) + "]";
        for (const char* key : {"id", "symbol", "name", "quoteCurrency"}) requireText(row, key, label);
        if (const auto u = optText(row, "underlyingAssetId"); u && !knownAssets.contains(*u))
            warnings.push_back("资产 " + idOf(row) + " 的标的资产不存在，已置空。");
    }
    for (std::size_t i = 0; i < b.activities.size(); ++i) {
        const RestoreJson& row = b.activities[i];
        const std::string label = "activities[" + intText(i) + "]";
        const std::string id = requireText(row, "id", label);
        const std::string account = requireText(row, "accountId", label);
        if (!knownAccounts.contains(account)) reject("活动 " + id + " 引用了不存在的账户 " + account + "。");
        if (const auto a = optText(row, "assetId"); a && !knownAssets.contains(*a))
            reject("活动 " + id + " 引用了不存在的资产 " + *a + "。");
        requireText(row, "type", label);
        requireText(row, "currency", label);
        requireDate(row, "activityDate", label);
    }
    for (std::size_t i = 0; i < b.quotes.size(); ++i) {
        const RestoreJson& row = b.quotes[i];
        const std::string label = "quotes[" + intText(i) + "]";
        const std::string id = requireText(row, "id", label);
        const std::string asset = requireText(row, "assetId", label);
        if (!knownAssets.contains(asset)) reject("行情 " + id + " 引用了不存在的资产 " + asset + "。");
        requireText(row, "currency", label);
        requireText(row, "source", label);
        requireDecimal(row, "close", label);
        requireDate(row, "day", label);
    }
    for (std::size_t i = 0; i < b.holdingsSnapshots.size(); ++i) {
        const RestoreJson& row = b.holdingsSnapshots[i];
        const std::string label = "holdingsSnapshots[" + intText(i) + "]";
        const std::string id = requireText(row, "id", label);
        const std::string account = requireText(row, "accountId", label);
        if (!knownAccounts.contains(account)) reject("快照 " + id + " 引用了不存在的账户 " + account + "。");
        requireDate(row, "snapshotDate", label);
    }
    for (std::size_t i = 0; i < b.snapshotPositions.size(); ++i) {
        const RestoreJson& row = b.snapshotPositions[i];
        const std::string label = "snapshotPositions[" + intText(i) + "]";
        const std::string id = requireText(row, "id", label);
        const std::string snapshot = requireText(row, "snapshotId", label);
        if (!knownSnapshots.contains(snapshot)) reject("持仓行 " + id + " 引用了不存在的快照 " + snapshot + "。");
        const std::string asset = requireText(row, "assetId", label);
        if (!knownAssets.contains(asset)) reject("持仓行 " + id + " 引用了不存在的资产 " + asset + "。");
        requireDecimal(row, "quantity", label);
        requireText(row, "currency", label);
    }
    for (std::size_t i = 0; i < b.snapshotBalances.size(); ++i) {
        const RestoreJson& row = b.snapshotBalances[i];
        const std::string label = "snapshotBalances[" + intText(i) + "]";
        const std::string id = requireText(row, "id", label);
        const std::string snapshot = requireText(row, "snapshotId", label);
        if (!knownSnapshots.contains(snapshot)) reject("余额行 " + id + " 引用了不存在的快照 " + snapshot + "。");
        requireText(row, "kind", label);
        requireText(row, "currency", label);
        requireDecimal(row, "amount", label);
    }
    for (std::size_t i = 0; i < b.importTemplates.size(); ++i) {
        const RestoreJson& row = b.importTemplates[i];
        const std::string label = "importTemplates[" + intText(i) + "]";
        for (const char* key : {"id", "name", "configJson"}) requireText(row, key, label);
        if (const auto a = optText(row, "accountId"); a && !knownAccounts.contains(*a))
            warnings.push_back("导入模板 " + idOf(row) + " 的账户不存在，已置空。");
    }
    for (std::size_t i = 0; i < b.platforms.size(); ++i)
        for (const char* key : {"id", "name"}) requireText(b.platforms[i], key, "platforms[" + intText(i) + "]");
    for (const auto& row : b.accounts)
        if (const auto p = optText(row, "platformId"); p && !knownPlatforms.contains(*p))
            warnings.push_back("账户 " + idOf(row) + " 的平台不存在，已置空。");
    for (std::size_t i = 0; i < b.taxonomies.size(); ++i)
        for (const char* key : {"id", "name", "kind"})
            requireText(b.taxonomies[i], key, "taxonomies[" + intText(i) + "]");
    for (std::size_t i = 0; i < b.taxonomyCategories.size(); ++i) {
        const RestoreJson& row = b.taxonomyCategories[i];
        const std::string label = "taxonomyCategories[" + intText(i) + "]";
        const std::string id = requireText(row, "id", label);
        const std::string taxonomy = requireText(row, "taxonomyId", label);
        if (!knownTaxonomies.contains(taxonomy)) reject("分类项 " + id + " 引用了不存在的分类体系 " + taxonomy + "。");
        requireText(row, "name", label);
        if (const auto p = optText(row, "parentId"); p && !knownCategories.contains(*p))
            reject("分类项 " + id + " 引用了不存在的父分类 " + *p + "。");
    }
    for (std::size_t i = 0; i < b.assetTaxonomyAssignments.size(); ++i) {
        const RestoreJson& row = b.assetTaxonomyAssignments[i];
        const std::string label = "assetTaxonomyAssignments[" + intText(i) + "]";
        const std::string id = requireText(row, "id", label);
        const std::string asset = requireText(row, "assetId", label);
        if (!knownAssets.contains(asset)) reject("分类归属 " + id + " 引用了不存在的资产 " + asset + "。");
        const std::string taxonomy = requireText(row, "taxonomyId", label);
        if (!knownTaxonomies.contains(taxonomy)) reject("分类归属 " + id + " 引用了不存在的分类体系 " + taxonomy + "。");
        const std::string category = requireText(row, "categoryId", label);
        if (!knownCategories.contains(category)) reject("分类归属 " + id + " 引用了不存在的分类项 " + category + "。");
    }

    // Rows the database holds already.
    const auto byId = [](const TextSet& ids) { return [&ids](const RestoreJson& r) { return ids.contains(idOf(r)); }; };
    const auto assetMatches = [&](const RestoreJson& r) {
        return existing.assetIds.contains(idOf(r)) || existing.assetIdByKey.contains(assetKeyOf(r));
    };
    const auto activityMatches = [&](const RestoreJson& r) {
        const auto key = idempotencyKeyOf(r);
        return existing.activityIds.contains(idOf(r)) || (key && existing.idempotencyKeys.contains(*key));
    };
    const auto quoteMatches = [&](const RestoreJson& r) {
        return existing.quoteIds.contains(idOf(r)) || existing.quoteKeys.contains(quoteKeyOf(r));
    };
    const auto snapshotMatches = [&](const RestoreJson& r) {
        return existing.snapshotIds.contains(idOf(r)) || existing.snapshotIdByKey.contains(snapshotKeyOf(r));
    };

    // A bundle asset or snapshot that exists under another id takes the stored id.
    std::unordered_map<std::string, std::string> assetMap, snapshotMap;
    for (const auto& r : b.assets)
        if (const auto it = existing.assetIdByKey.find(assetKeyOf(r)); it != existing.assetIdByKey.end() &&
                                                                       it->second != idOf(r))
            assetMap.emplace(idOf(r), it->second);
    for (const auto& r : b.holdingsSnapshots)
        if (const auto it = existing.snapshotIdByKey.find(snapshotKeyOf(r)); it != existing.snapshotIdByKey.end() &&
                                                                             it->second != idOf(r))
            snapshotMap.emplace(idOf(r), it->second);
    // Positions and balances of a skipped snapshot are skipped with it: snapshot ids are stable per
    // account and day while position ids are not, so inserting them would add a second set of holdings.
    TextSet skippedSnapshots;
    for (const auto& r : b.holdingsSnapshots)
        if (snapshotMatches(r)) skippedSnapshots.insert(idOf(r));

    const auto created = [&](const RestoreJson& r) { return exportDateOrDefault(restoreField(r, "createdAt"), nowUtc); };
    const auto updated = [&](const RestoreJson& r) { return exportDateOrDefault(restoreField(r, "updatedAt"), nowUtc); };
    const auto optDate = [](const RestoreJson& r, const char* key) { return parseExportDate(restoreField(r, key)); };
    const auto known = [](const TextSet& set, const std::optional<std::string>& id) {
        return id && set.contains(*id) ? id : std::nullopt;
    };
    auto& c = plan->conflicts;

    for (const auto& r : b.platforms) {
        if (byId(existing.platformIds)(r)) { ++c.platforms; continue; }
        PlatformRecordsCompanion p;
        p.id = requireText(r, "id", "platform");
        p.name = requireText(r, "name", "platform");
        p.kind = textOr(r, "kind", "broker");
        p.website = optText(r, "website");
        p.logoKey = optText(r, "logoKey");
        p.provider = optText(r, "provider");
        p.sortOrder = wholeOrZero(r, "sortOrder");
        p.isActive = flag(r, "isActive", true);
        p.createdAt = created(r);
        p.updatedAt = updated(r);
        p.deletedAt = optDate(r, "deletedAt");
        plan->platforms.push_back(std::move(p));
    }
    for (const auto& r : b.taxonomies) {
        if (byId(existing.taxonomyIds)(r)) { ++c.taxonomies; continue; }
        TaxonomyRecordsCompanion t;
        t.id = requireText(r, "id", "taxonomy");
        t.name = requireText(r, "name", "taxonomy");
        t.kind = requireText(r, "kind", "taxonomy");
        t.scope = optText(r, "scope");
        t.isSystem = flag(r, "isSystem", false);
        t.sortOrder = wholeOrZero(r, "sortOrder");
        t.createdAt = created(r);
        t.updatedAt = updated(r);
        t.deletedAt = optDate(r, "deletedAt");
        plan->taxonomies.push_back(std::move(t));
    }
    for (const auto& r : b.taxonomyCategories) {
        if (byId(existing.categoryIds)(r)) { ++c.taxonomyCategories; continue; }
        TaxonomyCategoryRecordsCompanion t;
        t.id = requireText(r, "id", "taxonomyCategory");
        t.taxonomyId = requireText(r, "taxonomyId", "taxonomyCategory");
        t.parentId = optText(r, "parentId");
        t.name = requireText(r, "name", "taxonomyCategory");
        t.color = optText(r, "color");
        t.sortOrder = wholeOrZero(r, "sortOrder");
        t.isResidual = flag(r, "isResidual", false);
        t.metadataJson = optText(r, "metadataJson");
        t.createdAt = created(r);
        t.updatedAt = updated(r);
        t.deletedAt = optDate(r, "deletedAt");
        plan->taxonomyCategories.push_back(std::move(t));
    }
    for (const auto& r : b.portfolios) {
        if (byId(existing.portfolioIds)(r)) { ++c.portfolios; continue; }
        PortfolioRecordsCompanion p;
        p.id = requireText(r, "id", "portfolio");
        p.name = requireText(r, "name", "portfolio");
        p.isDefault = flag(r, "isDefault", false);
        p.createdAt = created(r);
        p.updatedAt = updated(r);
        plan->portfolios.push_back(std::move(p));
    }
    for (const auto& r : b.accounts) {
        if (byId(existing.accountIds)(r)) { ++c.accounts; continue; }
        AccountRecordsCompanion a;
        a.id = requireText(r, "id", "account");
        a.name = requireText(r, "name", "account");
        a.type = requireText(r, "type", "account");
        a.currency = requireText(r, "currency", "account");
        a.groupName = optText(r, "groupName");
        a.portfolioId = known(knownPortfolios, optText(r, "portfolioId"));
        a.platformId = known(knownPlatforms, optText(r, "platformId"));
        a.accountNumber = optText(r, "accountNumber");
        a.provider = optText(r, "provider");
        a.providerAccountId = optText(r, "providerAccountId");
        a.metaJson = optText(r, "metaJson");
        a.isDefault = flag(r, "isDefault", false);
        a.isActive = flag(r, "isActive", true);
        a.isArchived = flag(r, "isArchived", false);
        a.costBasisMethod = textOr(r, "costBasisMethod", "fifo");
        a.trackingMode = textOr(r, "trackingMode", "transactions");
        a.createdAt = created(r);
        a.updatedAt = updated(r);
        plan->accounts.push_back(std::move(a));
    }
    for (const auto& r : b.assets) {
        if (assetMatches(r)) { ++c.assets; continue; }
        AssetRecordsCompanion a;
        a.id = requireText(r, "id", "asset");
        a.symbol = requireText(r, "symbol", "asset");
        a.name = requireText(r, "name", "asset");
        a.quoteCurrency = requireText(r, "quoteCurrency", "asset");
        a.kind = textOr(r, "kind", "investment");
        a.instrumentType = textOr(r, "instrumentType", "equity");
        a.exchangeMic = optText(r, "exchangeMic");
        a.preferredProvider = optText(r, "preferredProvider");
        a.providerSymbol = optText(r, "providerSymbol");
        a.quoteMode = textOr(r, "quoteMode", "manual");
        a.isin = optText(r, "isin");
        a.contractMultiplier = optionalDecimal(restoreField(r, "contractMultiplier"), "asset", "contractMultiplier")
                                   .value_or(Decimal(1));
        a.optionType = optText(r, "optionType");
        a.strike = optionalDecimal(restoreField(r, "strike"), "asset", "strike");
        a.expiry = optDate(r, "expiry");
        std::optional<std::string> underlying = optText(r, "underlyingAssetId");
        if (underlying) underlying = rewritten(assetMap, *underlying);
        a.underlyingAssetId = known(knownAssets, underlying);
        a.assetClass = optText(r, "assetClass");
        a.isAlternative = flag(r, "isAlternative", false);
        a.sector = optText(r, "sector");
        a.country = optText(r, "country");
        a.isActive = flag(r, "isActive", true);
        a.createdAt = created(r);
        a.updatedAt = updated(r);
        plan->assets.push_back(std::move(a));
    }
    for (const auto& r : b.assetTaxonomyAssignments) {
        if (byId(existing.assignmentIds)(r)) { ++c.assetTaxonomyAssignments; continue; }
        AssetTaxonomyAssignmentRecordsCompanion a;
        a.id = requireText(r, "id", "assetTaxonomyAssignment");
        a.assetId = rewritten(assetMap, requireText(r, "assetId", "assetTaxonomyAssignment"));
        a.taxonomyId = requireText(r, "taxonomyId", "assetTaxonomyAssignment");
        a.categoryId = requireText(r, "categoryId", "assetTaxonomyAssignment");
        a.source = textOr(r, "source", "manual");
        a.confidence = optText(r, "confidence");
        a.createdAt = created(r);
        a.updatedAt = updated(r);
        a.deletedAt = optDate(r, "deletedAt");
        plan->assetTaxonomyAssignments.push_back(std::move(a));
    }
    for (const auto& r : b.activities) {
        if (activityMatches(r)) { ++c.activities; continue; }
        ActivityRecordsCompanion a;
        const std::string label = "activity";
        a.id = requireText(r, "id", label);
        a.accountId = requireText(r, "accountId", label);
        std::optional<std::string> asset = optText(r, "assetId");
        if (asset) asset = rewritten(assetMap, *asset);
        a.assetId = asset;
        a.type = requireText(r, "type", label);
        a.subtype = optText(r, "subtype");
        a.status = textOr(r, "status", "posted");
        a.activityDate = requireDate(r, "activityDate", label);
        for (auto [key, member] : {std::pair{"quantity", &a.quantity}, std::pair{"unitPrice", &a.unitPrice},
                                   std::pair{"amount", &a.amount}, std::pair{"fee", &a.fee}, std::pair{"tax", &a.tax},
                                   std::pair{"splitRatio", &a.splitRatio}, std::pair{"fxRate", &a.fxRate}})
            *member = optionalDecimal(restoreField(r, key), label, key);
        a.currency = requireText(r, "currency", label);
        a.notes = optText(r, "notes");
        a.sourceGroupId = optText(r, "sourceGroupId");
        a.idempotencyKey = optText(r, "idempotencyKey");
        a.sourceRecordId = optText(r, "sourceRecordId");
        a.sourceSystem = optText(r, "sourceSystem");
        a.metadataJson = optText(r, "metadataJson");
        const RestoreJson& external = restoreField(r, "isExternal");
        a.isExternal = external.is_boolean() ? std::optional(external.get<bool>()) : std::nullopt;
        a.activityTypeOverride = optText(r, "activityTypeOverride");
        a.needsReview = flag(r, "needsReview", false);
        a.isUserModified = flag(r, "isUserModified", false);
        a.createdAt = created(r);
        a.updatedAt = updated(r);
        plan->activities.push_back(std::move(a));
    }
    // A quote of a rewritten asset may land on a day the stored asset already has from that source:
    // it is left out like any other match instead of breaking the unique index.
    TextSet plannedQuoteKeys;
    for (const auto& r : b.quotes) {
        if (quoteMatches(r)) { ++c.quotes; continue; }
        const std::string asset = rewritten(assetMap, requireText(r, "assetId", "quote"));
        const std::string source = textOr(r, "source", "manual");
        const std::string key = joinKey({asset, restoreDayKey(restoreField(r, "day")), source});
        if (existing.quoteKeys.contains(key) || !plannedQuoteKeys.insert(key).second) { ++c.quotes; continue; }
        QuoteRecordsCompanion q;
        q.id = requireText(r, "id", "quote");
        q.assetId = asset;
        q.day = requireDate(r, "day", "quote");
        q.close = requireDecimal(r, "close", "quote");
        for (auto [k, member] : {std::pair{"open", &q.open}, std::pair{"high", &q.high}, std::pair{"low", &q.low},
                                 std::pair{"volume", &q.volume}, std::pair{"adjClose", &q.adjClose}})
            *member = optionalDecimal(restoreField(r, k), "quote", k);
        q.currency = requireText(r, "currency", "quote");
        q.source = source;
        q.isAdjusted = flag(r, "isAdjusted", false);
        q.adjustmentNote = optText(r, "adjustmentNote");
        q.createdAt = created(r);
        plan->quotes.push_back(std::move(q));
    }
    for (const auto& r : b.holdingsSnapshots) {
        if (skippedSnapshots.contains(idOf(r))) { ++c.holdingsSnapshots; continue; }
        HoldingsSnapshotRecordsCompanion s;
        s.id = requireText(r, "id", "holdingsSnapshot");
        s.accountId = requireText(r, "accountId", "holdingsSnapshot");
        s.snapshotDate = requireDate(r, "snapshotDate", "holdingsSnapshot");
        s.source = textOr(r, "source", "manual");
        s.createdAt = created(r);
        plan->holdingsSnapshots.push_back(std::move(s));
    }
    for (const auto& r : b.snapshotPositions) {
        const auto snapshot = optText(r, "snapshotId");
        if (byId(existing.positionIds)(r) || (snapshot && skippedSnapshots.contains(*snapshot))) {
            ++c.snapshotPositions;
            continue;
        }
        SnapshotPositionRecordsCompanion p;
        p.id = requireText(r, "id", "snapshotPosition");
        p.snapshotId = rewritten(snapshotMap, requireText(r, "snapshotId", "snapshotPosition"));
        p.assetId = rewritten(assetMap, requireText(r, "assetId", "snapshotPosition"));
        p.quantity = requireDecimal(r, "quantity", "snapshotPosition");
        p.price = optionalDecimal(restoreField(r, "price"), "snapshotPosition", "price");
        p.currency = requireText(r, "currency", "snapshotPosition");
        p.marketValue = optionalDecimal(restoreField(r, "marketValue"), "snapshotPosition", "marketValue");
        p.costBasis = optionalDecimal(restoreField(r, "costBasis"), "snapshotPosition", "costBasis");
        plan->snapshotPositions.push_back(std::move(p));
    }
    for (const auto& r : b.snapshotBalances) {
        const auto snapshot = optText(r, "snapshotId");
        if (byId(existing.balanceIds)(r) || (snapshot && skippedSnapshots.contains(*snapshot))) {
            ++c.snapshotBalances;
            continue;
        }
        SnapshotBalanceRecordsCompanion s;
        s.id = requireText(r, "id", "snapshotBalance");
        s.snapshotId = rewritten(snapshotMap, requireText(r, "snapshotId", "snapshotBalance"));
        s.kind = requireText(r, "kind", "snapshotBalance");
        s.currency = requireText(r, "currency", "snapshotBalance");
        s.amount = requireDecimal(r, "amount", "snapshotBalance");
        s.label = optText(r, "label");
        plan->snapshotBalances.push_back(std::move(s));
    }
    for (const auto& r : b.importTemplates) {
        if (byId(existing.templateIds)(r)) { ++c.importTemplates; continue; }
        ImportTemplateRecordsCompanion t;
        t.id = requireText(r, "id", "importTemplate");
        t.name = requireText(r, "name", "importTemplate");
        t.configJson = requireText(r, "configJson", "importTemplate");
        t.accountId = known(knownAccounts, optText(r, "accountId"));
        t.createdAt = created(r);
        t.updatedAt = updated(r);
        plan->importTemplates.push_back(std::move(t));
    }
    int keptKeys = 0;
    for (const auto& [key, value] : b.appKv) {
        if (existing.appKvKeys.contains(key))
            ++keptKeys;
        else
            plan->appKv.emplace(key, value);
    }
    if (keptKeys > 0) warnings.push_back("合并模式跳过 " + intText(keptKeys) + " 项已存在的设置。");
    return plan;
}

namespace json_restore_impl {

// Every table a replace empties, children before parents. Sync bookkeeping and ignored health
// issues are kept.
constexpr const char* kReplacedTables[] = {
    "snapshot_balance_records",      "snapshot_position_records",      "holdings_snapshot_records",
    "quote_records",                 "activity_records",               "import_template_records",
    "import_issue_records",          "import_run_row_records",         "import_run_records",
    "quote_sync_state_records",      "fx_conflict_resolution_records", "fx_conflict_records",
    "lot_disposal_records",          "lot_records",                    "projection_keyframe_records",
    "projection_snapshot_records",   "daily_account_valuation_records", "projection_state_records",
    "asset_taxonomy_assignment_records", "widget_target_records",      "asset_records",
    "contribution_limit_records",    "account_records",                "portfolio_records",
    "taxonomy_category_records",     "taxonomy_records",               "platform_records",
    "app_kv"};

void clearReplacedTables(db::Executor& ex) {
    for (const char* table : kReplacedTables) {
        const auto* info = db::appSchema().table(table);
        if (!info) continue;  // a table of a later schema
        ex.deleteValues(*info, {}, {});
    }
}

void insertPlan(db::Executor& ex, const RestorePlan& plan, const DateTime& nowUtc) {
    ex.insertAll(plan.platforms);
    ex.insertAll(plan.taxonomies);
    ex.insertAll(plan.taxonomyCategories);
    ex.insertAll(plan.portfolios);
    ex.insertAll(plan.accounts);
    ex.insertAll(plan.assets);
    ex.insertAll(plan.assetTaxonomyAssignments);
    ex.insertAll(plan.activities);
    ex.insertAll(plan.quotes);
    ex.insertAll(plan.holdingsSnapshots);
    ex.insertAll(plan.snapshotPositions);
    ex.insertAll(plan.snapshotBalances);
    ex.insertAll(plan.importTemplates);
    std::vector<AppKvCompanion> kv;
    for (const auto& [key, value] : plan.appKv) {
        AppKvCompanion c;
        c.key = key;
        c.value = value;
        c.updatedAt = nowUtc;
        kv.push_back(std::move(c));
    }
    ex.insertAll(kv, db::InsertMode::InsertOrReplace);
}

template <class T>
T waitFor(QFuture<T> future) {
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>) return future.result();
    } catch (...) {
        std::rethrow_exception(unwrapFutureException(std::current_exception()));
    }
}

}  // namespace json_restore_impl
using namespace json_restore_impl;

JsonRestoreService::JsonRestoreService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock,
                                       Rebuild rebuild, std::shared_ptr<PreferencesService> preferences)
    : database_(std::move(database)), clock_(std::move(clock)), rebuild_(std::move(rebuild)),
      preferences_(std::move(preferences)) {}

QFuture<RestorePreview> JsonRestoreService::preview(const ExportBundle& bundle) const {
    const DateTime now = clock_->nowUtc();
    return database_->run([bundle, now](db::Executor& ex) {
        const auto plan = analyze(&ex, bundle, true, now);
        return RestorePreview{bundle.counts(), plan->conflicts, plan->warnings, ignoredBundleNames(bundle)};
    });
}

QFuture<RestoreResult> JsonRestoreService::restore(const ExportBundle& bundle, RestoreMode mode,
                                                   SaveCopy saveCopy) const {
    // The steps wait on each other; a worker thread keeps the caller's thread free.
    const auto database = database_;
    const auto clock = clock_;
    const Rebuild rebuild = rebuild_;
    const auto preferences = preferences_;
    return QtConcurrent::run([=](QPromise<RestoreResult>& promise) {
      try {
        RestoreResult result;
        if (mode == RestoreMode::replace) {
            // A malformed bundle fails before the copy is made or anything is cleared.
            analyze(nullptr, bundle, false, clock->nowUtc());
            const ExportBundle current = waitFor(JsonExportService(database, clock).build());
            const std::string text = current.toJsonText();
            QByteArray bytes(text.data(), qsizetype(text.size()));
            const std::string name = "quenval-backup-before-restore-" + exportStamp(clock->now()) + ".json";
            result.backupPath = saveCopy ? waitFor(saveCopy(name, bytes)) : std::nullopt;
            result.backupBytes = std::move(bytes);
        }
        const DateTime now = clock->nowUtc();
        const auto counts = waitFor(database->transaction([&bundle, mode, now](db::Executor& ex) {
            if (mode == RestoreMode::replace) clearReplacedTables(ex);
            const auto plan = analyze(&ex, bundle, mode == RestoreMode::merge, now);
            insertPlan(ex, *plan, now);
            return std::pair{plan->insertedCounts(), plan->conflicts};
        }));
        result.inserted = counts.first;
        if (mode == RestoreMode::merge) result.skipped = counts.second;
        if (rebuild) waitFor(rebuild());
        // Interface preferences belong to the UI thread; they follow the data and never fail it.
        if (mode == RestoreMode::replace && preferences && QCoreApplication::instance()) {
            const RestoreJson prefs = bundle.preferences;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [preferences, prefs] {
                    const auto theme = prefs.find("themeMode");
                    if (theme != prefs.end() && theme->is_string())
                        for (ThemeMode m : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
                            if (themeModeName(m) == theme->get<std::string>()) preferences->setThemeMode(m);
                    const auto locale = prefs.find("localeMode");
                    if (locale != prefs.end() && locale->is_string())
                        preferences->setLocaleMode(appLocaleModeFromStorage(locale->get<std::string>()));
                },
                Qt::QueuedConnection);
        }
        promise.addResult(std::move(result));
      } catch (...) {
        promise.setException(std::current_exception());
      }
    });
}

}  // namespace qv
