#pragma once

#include "core/database/app_database.h"
#include "core/database/tables/asset_records.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {
class Clock;
}

namespace qv::db {

// The profile values `AssetDao::updateProfile` may set; a value not given leaves its column as it is.
struct AssetProfileUpdate {
    std::optional<std::string> name{};
    std::optional<std::string> exchangeMic{};
    std::optional<std::string> providerSymbol{};
    std::optional<std::string> isin{};
    std::optional<std::string> cusip{};
    std::optional<std::string> figi{};
    std::optional<std::string> occSymbol{};
    std::optional<std::string> assetClass{};
    std::optional<std::string> sector{};
    std::optional<std::string> country{};
    std::optional<bool> isAlternative{};
    std::optional<std::string> optionType{};
    std::optional<std::string> underlyingAssetId{};
    std::optional<Decimal> strike{};
    std::optional<DateTime> expiry{};
    std::optional<Decimal> contractMultiplier{};
    std::optional<Decimal> purchasePrice{};
    std::optional<DateTime> purchaseDate{};
    std::optional<std::string> subType{};
    std::optional<Decimal> couponRate{};
    std::optional<DateTime> maturityDate{};
    std::optional<Decimal> faceValue{};
    std::optional<std::string> riskCategory{};
    std::optional<std::string> customGroup{};
};

// The assets table. Reads and writes run on the caller's executor, so they join its transaction.
class AssetDao {
public:
    explicit AssetDao(AppDatabase& db);
    AssetDao(AppDatabase& db, const Clock& clock);

    // Live, active assets by symbol.
    std::vector<AssetRecord> getAll(Executor& ex) const;
    WatchHandle watchAll(std::function<void(const std::vector<AssetRecord>&)> onData,
                         std::function<void(const std::exception_ptr&)> onError = {}) const;
    std::optional<AssetRecord> getById(Executor& ex, const std::string& id, bool includeDeleted = false) const;
    // Live assets among the ids, in no order; each asset once.
    std::vector<AssetRecord> getByIds(Executor& ex, const std::vector<std::string>& ids) const;
    // A live asset (active or not) by symbol and quote currency.
    std::optional<AssetRecord> findBySymbol(Executor& ex, const std::string& symbol,
                                            const std::string& quoteCurrency) const;
    // A soft-deleted asset by symbol and quote currency: the unique key on the two covers deleted rows too.
    std::optional<AssetRecord> findDeletedBySymbol(Executor& ex, const std::string& symbol,
                                                   const std::string& quoteCurrency) const;
    std::vector<AssetRecord> getByInstrumentType(Executor& ex, const std::string& instrumentType) const;
    // The companion must carry the id.
    void upsert(Executor& ex, const AssetRecordsCompanion& c) const;
    void updateProfile(Executor& ex, const std::string& id, const AssetProfileUpdate& profile) const;
    void setPreferredProvider(Executor& ex, const std::string& id, const std::optional<std::string>& provider) const;
    void setQuoteMode(Executor& ex, const std::string& id, const std::string& quoteMode) const;
    // Live and active again.
    void restore(Executor& ex, const std::string& id) const;

private:
    AppDatabase& db_;
    const Clock& clock_;
};

}  // namespace qv::db
