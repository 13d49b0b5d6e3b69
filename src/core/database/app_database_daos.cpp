/*
 * Expands one list of DAOs twice: into the members of a holder struct, then into the accessors
 * that return them. An entry added to the list thus gets its storage and its accessor definition
 * together, though the class must still declare the accessor. The accessors read through daos_, so
 * it has to hold the result of makeDaos before the first of them is called.
 */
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

// Each DAO of the database once: its type and the name of its accessor (without "Dao").
#define QV_APP_DAOS(X)                                 \
    X(AppKvDao, appKv)                                 \
    X(AccountDao, account)                             \
    X(AssetDao, asset)                                 \
    X(ActivityDao, activity)                           \
    X(QuoteDao, quote)                                 \
    X(QuoteSyncStateDao, quoteSyncState)               \
    X(DailyAccountValuationDao, dailyAccountValuation) \
    X(ProjectionStateDao, projectionState)             \
    X(LotDao, lot)                                     \
    X(PlatformDao, platform)

#define QV_DAO_MEMBER(T, name) T name{db};
#define QV_DAO_ACCESSOR(T, name)        \
    T& AppDatabase::name##Dao() const { \
        return daos_->name;             \
    }

struct AppDatabase::Daos {
    explicit Daos(AppDatabase& owner) : db(owner) {}
    // Must stay above the DAOs: members are initialised in declaration order, and each DAO below
    // is built from db.
    AppDatabase& db;
    QV_APP_DAOS(QV_DAO_MEMBER)
};

std::shared_ptr<AppDatabase::Daos> AppDatabase::makeDaos(AppDatabase& db) {
    return std::make_shared<Daos>(db);
}

QV_APP_DAOS(QV_DAO_ACCESSOR)

#undef QV_DAO_ACCESSOR
#undef QV_DAO_MEMBER
#undef QV_APP_DAOS

}  // namespace qv::db
