#pragma once

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/portfolio_records.h"

#include <QFuture>

#include <optional>
#include <string>
#include <vector>

namespace qv {

class Clock;

// Named groups of accounts, one of them the default. Create, rename and delete are one transaction each
// with their change-log events; the default flag moves without events.
class PortfolioRepository {
public:
    static constexpr const char* kDefaultName = "默认组合";

    PortfolioRepository(db::AppDatabase& db, const Clock& clock);

    // Live portfolios by sort order, then creation time.
    db::WatchHandle watchAll(std::function<void(const std::vector<PortfolioRecord>&)> onData,
                             std::function<void(const std::exception_ptr&)> onError = {}) const;
    QFuture<std::vector<PortfolioRecord>> getAll() const;

    QFuture<PortfolioRecord> create(std::string name, std::optional<std::string> description = std::nullopt,
                                    std::optional<std::string> color = std::nullopt, bool isDefault = false);
    QFuture<void> updatePortfolio(std::string id, std::optional<std::string> color,
                                  std::optional<std::string> description, std::string name);
    // Does nothing for a missing or the default portfolio.
    QFuture<void> remove(std::string id);
    // The default portfolio, flagging the first one or creating one when needed. Calls that overlap run
    // one after the other on the database thread, so they never create two.
    QFuture<PortfolioRecord> ensureDefault();

    PortfolioRecord create(db::Executor& ex, const std::string& name, const std::optional<std::string>& description,
                           const std::optional<std::string>& color, bool isDefault);
    PortfolioRecord ensureDefault(db::Executor& ex);

private:
    static std::vector<PortfolioRecord> live(db::Executor& ex);
    static std::optional<PortfolioRecord> get(db::Executor& ex, const std::string& id);

    db::AppDatabase& db_;
    const Clock& clock_;
    db::AccountDao accounts_;
    db::SyncOutboxService outbox_;
};

}  // namespace qv
