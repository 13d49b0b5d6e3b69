/*
 * Fills missing descriptive fields of active, market-priced assets from provider profiles. A pass
 * reads the asset list once, then for one asset after another asks for the profile, collects the
 * fields that may change, writes them if there are any, and marks the asset as enriched. An
 * exception at any of these steps is logged and counted, and the pass goes on with the next asset.
 */
#include "portfolio/data/asset_profile_sync_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_sync_state_dao.h"
#include "core/error/exception_text.h"
#include "core/market_data/market_data_client.h"
#include "core/market_data/models/log_text.h"
#include "core/market_data/models/market_quote.h"
#include "core/market_data/registry/provider_registry.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"

namespace qv {

namespace {

// Blank text becomes an empty string, not an absent one: "  " gives "", so a caller can still tell
// a blank value from a missing one.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return trim(*text);
}

bool nonEmpty(const std::optional<std::string>& text) {
    return text && !text->empty();
}

}  // namespace

AssetProfileSyncService::AssetProfileSyncService(std::shared_ptr<db::AppDatabase> database,
                                                 std::shared_ptr<MarketDataClient> client,
                                                 std::optional<AppLogger> logger, const Clock& clock)
    : database_(std::move(database)), client_(std::move(client)), logger_(std::move(logger)), clock_(clock) {}

// Case and outer blanks are ignored, so " ETF " gives "equity". An unlisted or empty type gives
// nothing, and the asset's class then stays unset.
std::optional<std::string> AssetProfileSyncService::defaultAssetClass(std::string_view instrumentType) {
    const std::string t = toLowerCase(trim(instrumentType));
    if (t == "equity" || t == "etf" || t == "fund" || t == "private_equity") return "equity";
    if (t == "bond") return "fixed_income";
    if (t == "crypto") return "crypto";
    if (t == "fx") return "cash";
    if (t == "property" || t == "vehicle" || t == "collectible" || t == "precious_metal") return "alternative";
    if (t == "liability") return "liability";
    return std::nullopt;
}

AssetProfileSyncSummary AssetProfileSyncService::sync() {
    const db::AssetDao assets(*database_, clock_);
    const db::QuoteSyncStateDao states(*database_, clock_);
    // This stands outside the try block below, so a failed read ends the pass with an exception.
    std::vector<AssetRecord> selected = database_->run([&](db::Executor& ex) { return assets.getAll(ex); }).result();
    // Manually priced assets are never enriched.
    std::erase_if(selected, [](const AssetRecord& a) { return !a.isActive || a.quoteMode != "market"; });

    AssetProfileSyncSummary summary;
    summary.scanned = static_cast<int>(selected.size());
    for (const AssetRecord& asset : selected) {
        try {
            const AssetProfile profile = client_->registry().getProfile(client_->contextForAsset(asset));
            const auto name = trimmed(profile.name);
            // The industry stands in only when the profile has no sector at all.
            const auto sector = profile.sector ? trimmed(profile.sector) : trimmed(profile.industry);
            const auto country = trimmed(profile.country);

            db::AssetProfileUpdate update;
            bool changed = false;
            // A name equal to the symbol is treated as a placeholder; a blank profile name never
            // replaces it.
            if (asset.name == asset.symbol && nonEmpty(name)) {
                update.name = name;
                changed = true;
            }
            // An empty stored text counts as set.
            if (!asset.sector && nonEmpty(sector)) {
                update.sector = sector;
                changed = true;
            }
            if (!asset.country && nonEmpty(country)) {
                update.country = country;
                changed = true;
            }
            // The class comes from the instrument type, not the profile, but this point is reached
            // only when the lookup succeeded.
            if (!asset.assetClass) {
                if (auto assetClass = defaultAssetClass(asset.instrumentType)) {
                    update.assetClass = std::move(assetClass);
                    changed = true;
                }
            }
            if (changed) {
                // Waiting rethrows an error from the write, which skips both the count and the
                // mark below.
                database_->run([&](db::Executor& ex) { assets.updateProfile(ex, asset.id, update); }).waitForFinished();
                ++summary.updated;
            }
            // The mark is set even when nothing changed: it records that the profile was asked
            // for, not that it brought anything.
            database_->run([&](db::Executor& ex) { states.markProfileEnriched(ex, asset.id); }).waitForFinished();
        } catch (...) {
            // The logger is optional; the failure is counted either way.
            if (logger_)
                logger_->warning(singleLineForLog("[资产资料] 同步失败 | " + asset.symbol + " | " +
                                                  describeException(std::current_exception())));
            ++summary.failed;
        }
    }
    if (logger_)
        logger_->info("[资产资料] 同步完成 | 扫描=" + intText(summary.scanned) +
                      " | 更新=" + intText(summary.updated) + " | 失败=" + intText(summary.failed));
    return summary;
}

}  // namespace qv
