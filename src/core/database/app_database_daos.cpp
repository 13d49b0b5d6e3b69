#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/daily_account_valuation_dao.h"
#include "core/database/daos/lot_dao.h"
#include "core/database/daos/platform_dao.h"
#include "core/database/daos/projection_state_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/daos/quote_sync_state_dao.h"

namespace qv::db {

struct AppDatabase::Daos {
    explicit Daos(AppDatabase& db)
        : appKv(db),
          account(db),
          asset(db),
          activity(db),
          quote(db),
          quoteSyncState(db),
          dailyAccountValuation(db),
          projectionState(db),
          lot(db),
          platform(db) {}
    AppKvDao appKv;
    AccountDao account;
    AssetDao asset;
    ActivityDao activity;
    QuoteDao quote;
    QuoteSyncStateDao quoteSyncState;
    DailyAccountValuationDao dailyAccountValuation;
    ProjectionStateDao projectionState;
    LotDao lot;
    PlatformDao platform;
};

std::shared_ptr<AppDatabase::Daos> AppDatabase::makeDaos(AppDatabase& db) {
    return std::make_shared<Daos>(db);
}

AppKvDao& AppDatabase::appKvDao() const {
    return daos_->appKv;
}
AccountDao& AppDatabase::accountDao() const {
    return daos_->account;
}
AssetDao& AppDatabase::assetDao() const {
    return daos_->asset;
}
ActivityDao& AppDatabase::activityDao() const {
    return daos_->activity;
}
QuoteDao& AppDatabase::quoteDao() const {
    return daos_->quote;
}
QuoteSyncStateDao& AppDatabase::quoteSyncStateDao() const {
    return daos_->quoteSyncState;
}
DailyAccountValuationDao& AppDatabase::dailyAccountValuationDao() const {
    return daos_->dailyAccountValuation;
}
ProjectionStateDao& AppDatabase::projectionStateDao() const {
    return daos_->projectionState;
}
LotDao& AppDatabase::lotDao() const {
    return daos_->lot;
}
PlatformDao& AppDatabase::platformDao() const {
    return daos_->platform;
}

}  // namespace qv::db
