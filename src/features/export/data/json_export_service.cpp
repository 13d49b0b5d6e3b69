#include "features/export/data/json_export_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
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
#include "core/preferences/app_locale_mode.h"
#include "core/preferences/preferences_service.h"
#include "core/time/clock.h"
#include "features/export/domain/bundle_rows.h"
#include "features/export/domain/export_models.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace qv {
namespace json_export_impl {

constexpr const char* kExportLiveRows = "WHERE deleted_at IS NULL";

template <class Row>
BundleRows exportRowsOf(const std::vector<Row>& rows, bundle_keys::Keys keys) {
    BundleRows out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(bundleRow(row, keys));
    return out;
}

std::string exportTrimmedUpper(std::string s) {
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

}  // namespace json_export_impl
using namespace json_export_impl;

JsonExportService::JsonExportService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock,
                                     std::shared_ptr<const PreferencesService> preferences, std::string appVersion)
    : database_(std::move(database)), clock_(std::move(clock)), preferences_(std::move(preferences)),
      appVersion_(std::move(appVersion)) {}

QFuture<ExportBundle> JsonExportService::build() const {
    ExportBundle head;
    head.exportedAt = clock_->now().toLocal();
    head.appVersion = appVersion_;
    if (preferences_) {
        head.preferences["themeMode"] = std::string(themeModeName(preferences_->themeMode()));
        head.preferences["localeMode"] = std::string(storageValue(preferences_->localeMode()));
        head.preferences["screenshotProtection"] = preferences_->screenshotProtection();
        head.preferences["onboardingCompleted"] = preferences_->onboardingCompleted();
    }
    const auto database = database_;
    return database_->run([database, head = std::move(head)](db::Executor& ex) {
        ExportBundle b = head;
        b.platforms = exportRowsOf(ex.selectRows<PlatformRecord>(kExportLiveRows), bundle_keys::platforms);
        b.portfolios = exportRowsOf(ex.selectRows<PortfolioRecord>(kExportLiveRows), bundle_keys::portfolios);
        b.accounts = exportRowsOf(ex.selectRows<AccountRecord>(kExportLiveRows), bundle_keys::accounts);
        const auto assets = ex.selectRows<AssetRecord>(kExportLiveRows);
        b.assets = exportRowsOf(assets, bundle_keys::assets);
        b.activities = exportRowsOf(ex.selectRows<ActivityRecord>(kExportLiveRows), bundle_keys::activities);
        const auto quotes = ex.selectRows<QuoteRecord>(kExportLiveRows);
        b.quotes = exportRowsOf(quotes, bundle_keys::quotes);
        b.holdingsSnapshots = exportRowsOf(ex.selectRows<HoldingsSnapshotRecord>(kExportLiveRows), bundle_keys::holdingsSnapshots);
        b.snapshotPositions = exportRowsOf(ex.selectRows<SnapshotPositionRecord>(), bundle_keys::snapshotPositions);
        b.snapshotBalances = exportRowsOf(ex.selectRows<SnapshotBalanceRecord>(), bundle_keys::snapshotBalances);
        b.taxonomies = exportRowsOf(ex.selectRows<TaxonomyRecord>(kExportLiveRows), bundle_keys::taxonomies);
        b.taxonomyCategories = exportRowsOf(ex.selectRows<TaxonomyCategoryRecord>(kExportLiveRows), bundle_keys::taxonomyCategories);
        b.assetTaxonomyAssignments =
            exportRowsOf(ex.selectRows<AssetTaxonomyAssignmentRecord>(kExportLiveRows), bundle_keys::assetTaxonomyAssignments);
        b.importTemplates = exportRowsOf(ex.selectRows<ImportTemplateRecord>(), bundle_keys::importTemplates);
        b.appKv = database->appKvDao().readAll(ex);

        // Rates of the live currency-pair assets, for tools that read the file.
        std::unordered_map<std::string, const AssetRecord*> pairs;
        for (const auto& a : assets)
            if (a.instrumentType == "fx") pairs.emplace(a.id, &a);
        for (const auto& q : quotes) {
            const auto it = pairs.find(q.assetId);
            if (it == pairs.end()) continue;
            const auto pair = parseFxPair(it->second->symbol);
            if (!pair) continue;
            BundleRow rate = BundleRow::object();
            rate["assetId"] = q.assetId;
            rate["symbol"] = it->second->symbol;
            rate["from"] = pair->first;
            rate["to"] = pair->second;
            rate["day"] = exportDateText(q.day);
            rate["rate"] = q.close.toString();
            rate["source"] = q.source;
            rate["createdAt"] = exportDateText(q.createdAt);
            b.fxRates.push_back(std::move(rate));
        }
        const auto base = b.appKv.find("finance.base_currency");
        b.baseCurrency = base == b.appKv.end() ? "USD" : exportTrimmedUpper(base->second);
        return b;
    });
}

QFuture<ExportedFile> JsonExportService::exportFile() const {
    return build().then([clock = clock_](const ExportBundle& bundle) {
        const std::string text = bundle.toJsonText();
        return ExportedFile{"quenval-backup-" + exportStamp(clock->now()) + ".json",
                            QByteArray(text.data(), qsizetype(text.size())), "application/json"};
    });
}

}  // namespace qv
