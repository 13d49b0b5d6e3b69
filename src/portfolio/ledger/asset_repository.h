#pragma once

#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/domain/instrument_type.h"
#include "core/logging/app_logger.h"

#include <QFuture>

#include <optional>
#include <string>

namespace qv {

class Clock;
struct QuoteRecord;

// What `AssetRepository::findOrCreate` is asked for: the five required values, then what the caller
// knows of the asset (absent: not known, so nothing is written for it).
struct AssetRequest {
    InstrumentType instrumentType = InstrumentType::equity;
    std::string name;
    std::string quoteCurrency;
    std::string quoteMode;  // "market" or "manual"
    std::string symbol;

    std::optional<std::string> exchangeMic;
    std::optional<std::string> providerSymbol;
    std::optional<std::string> preferredProvider;
    std::optional<std::string> isin;
    std::optional<std::string> cusip;
    std::optional<std::string> figi;
    std::optional<std::string> occSymbol;
    std::optional<std::string> optionType;
    std::optional<Decimal> strike;
    std::optional<Decimal> couponRate;
    std::optional<Decimal> faceValue;
    std::optional<Decimal> purchasePrice;
    std::optional<DateTime> expiry;
    std::optional<DateTime> maturityDate;
    std::optional<DateTime> purchaseDate;
    std::optional<std::string> riskCategory;
    std::optional<std::string> customGroup;
    std::optional<std::string> subType;
    std::optional<bool> isAlternative;
};

// The profile fields the asset profile dialog writes; an absent value leaves its column alone.
struct AssetProfileFields {
    std::optional<std::string> assetClass;
    std::optional<std::string> sector;
    std::optional<std::string> country;
    std::optional<std::string> isin;
    std::optional<bool> isAlternative;
    std::optional<std::string> optionType;
    std::optional<std::string> underlyingAssetId;
    std::optional<Decimal> strike;
    std::optional<DateTime> expiry;
    std::optional<Decimal> contractMultiplier;
};

// A manual quote as the quote edit dialog gives it.
struct ManualQuoteInput {
    std::string assetId;
    Decimal close;
    std::optional<DateTime> createdAt;
    std::string currency;
    DateTime day;  // only its calendar date counts
    std::optional<std::string> id;
    std::string source;
    // Stores `day` as it is: an edited quote whose date the user left alone keeps its stored day (a synced
    // quote's UTC midnight must not move to the local date of that instant).
    bool keepDay = false;
};

// The writer of assets and of prices typed in by hand. Every write is one transaction with its change-log
// event; inside another write's transaction it joins it.
class AssetRepository {
public:
    // Without a logger nothing is logged.
    AssetRepository(db::AppDatabase& db, const Clock& clock, std::optional<AppLogger> logger = std::nullopt);

    // The asset of this symbol in this quote currency, created when missing and brought back when deleted
    // or inactive; what the caller knows and the row lacks or holds differently is written into it.
    QFuture<AssetRecord> findOrCreate(AssetRequest request);
    AssetRecord findOrCreate(db::Executor& ex, const AssetRequest& request);

    // A live asset, active or not.
    QFuture<std::optional<AssetRecord>> getById(const std::string& id) const;
    // Live, active assets by symbol.
    db::WatchHandle watchAll(std::function<void(const std::vector<AssetRecord>&)> onData,
                             std::function<void(const std::exception_ptr&)> onError = {}) const;

    // Today's manual price (today in local time).
    QFuture<void> savePrice(std::string assetId, std::string currency, Decimal price);
    QFuture<void> saveManualQuote(ManualQuoteInput quote);
    // Soft delete; the delete event is written even when no row has the id.
    QFuture<void> deleteManualQuote(std::string quoteId);
    void deleteManualQuote(db::Executor& ex, const std::string& quoteId) const;
    // Sets the given fields; never clears one.
    QFuture<void> updateProfile(std::string assetId, AssetProfileFields profile);

    // The trimmed text, or absent when blank.
    static std::optional<std::string> emptyToNull(const std::optional<std::string>& text);

private:
    void debug(const std::string& message) const;
    void info(const std::string& message) const;
    void error(const std::string& message) const;

    db::AppDatabase& db_;
    const Clock& clock_;
    std::optional<AppLogger> logger_;
    db::AssetDao dao_;
    db::QuoteDao quotes_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
