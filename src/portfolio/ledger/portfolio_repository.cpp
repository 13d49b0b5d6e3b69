/*
 * Reads and writes portfolios on the database thread. The public calls queue a lambda on db_ and
 * return its future; the overloads that take an executor do the work inside a statement already
 * running, which is how ensureDefault reaches create. Upsert events are recorded from rows read
 * back in the same transaction, so they carry what was stored. The reads behind live and get skip
 * soft-deleted rows.
 */
#include "portfolio/ledger/portfolio_repository.h"

#include "core/database/tables/account_records.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "portfolio/ledger/soft_delete.h"

#include <stdexcept>

namespace qv {

namespace {

constexpr const char* kLiveOrdered = "WHERE deleted_at IS NULL ORDER BY sort_order ASC, created_at ASC";

// Null, empty and blank text all become nullopt; " red " becomes "red".
std::optional<std::string> trimmedOrNull(const std::optional<std::string>& text) {
    if (!text || isBlank(*text)) return std::nullopt;
    return trim(*text);
}

}  // namespace

PortfolioRepository::PortfolioRepository(db::AppDatabase& db, const Clock& clock)
    : db_(db), clock_(clock), accounts_(db), outbox_(db, clock) {}

std::vector<PortfolioRecord> PortfolioRepository::live(db::Executor& ex) {
    return ex.selectRows<PortfolioRecord>(kLiveOrdered);
}

std::optional<PortfolioRecord> PortfolioRepository::get(db::Executor& ex, const std::string& id) {
    return ex.selectOne<PortfolioRecord>("WHERE id = ? AND deleted_at IS NULL", {id});
}

db::WatchHandle PortfolioRepository::watchAll(std::function<void(const std::vector<PortfolioRecord>&)> onData,
                                              std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<PortfolioRecord>>(&PortfolioRepository::live, {PortfolioRecordsTable::info().name()},
                                                   std::move(onData), std::move(onError));
}

QFuture<std::vector<PortfolioRecord>> PortfolioRepository::getAll() const {
    return db_.run(&PortfolioRepository::live);
}

QFuture<PortfolioRecord> PortfolioRepository::create(std::string name, std::optional<std::string> description,
                                                     std::optional<std::string> color, bool isDefault) {
    // The arguments are captured by copy because the lambda may run after this call has returned;
    // passing ex picks the overload below.
    return db_.run([=, this](db::Executor& ex) { return create(ex, name, description, color, isDefault); });
}

PortfolioRecord PortfolioRepository::create(db::Executor& ex, const std::string& name,
                                            const std::optional<std::string>& description,
                                            const std::optional<std::string>& color, bool isDefault) {
    const DateTime now = clock_.nowUtc();
    const std::string id = newUuidV4();
    PortfolioRecord result;
    ex.transaction([&] {
        // The flag is cleared before the insert, since afterwards the same update would clear the
        // new row too. The condition matches soft-deleted rows as well. Only isDefault is set, so
        // updated_at stays as it was on the other rows.
        if (isDefault) {
            PortfolioRecordsCompanion clear;
            clear.isDefault = false;
            ex.update(clear, "1 = 1");
        }
        PortfolioRecordsCompanion c;
        c.id = id;
        c.name = trim(name);
        c.isDefault = isDefault;
        // A blank description or colour is kept as the empty text here; a rename stores null.
        if (description)
            c.description = trim(*description);
        else
            c.description = std::nullopt;
        if (color)
            c.color = trim(*color);
        else
            c.color = std::nullopt;
        c.sortOrder = std::int64_t{0};
        c.createdAt = now;
        c.updatedAt = now;
        c.deletedAt = std::nullopt;
        ex.insert(c);
        // The event needs the full stored row, not the companion. If the row cannot be read, the
        // throw comes before an event is recorded.
        const auto row = get(ex, id);
        if (!row) throw std::logic_error("组合创建失败");
        outbox_.recordPortfolio(ex, *row);
        result = *row;
    });
    return result;
}

QFuture<void> PortfolioRepository::updatePortfolio(std::string id, std::optional<std::string> color,
                                                   std::optional<std::string> description, std::string name) {
    return db_.run([=, this](db::Executor& ex) {
        const DateTime now = clock_.nowUtc();
        ex.transaction([&] {
            PortfolioRecordsCompanion c;
            c.name = trim(name);
            // Null or blank clears the stored value here; it does not mean "leave unchanged".
            c.description = trimmedOrNull(description);
            c.color = trimmedOrNull(color);
            c.updatedAt = now;
            ex.update(c, "id = ?", {id});
            if (const auto row = get(ex, id)) outbox_.recordPortfolio(ex, *row);
        });
    });
}

QFuture<void> PortfolioRepository::remove(std::string id) {
    return db_.run([=, this](db::Executor& ex) {
        // A portfolio that is already deleted is not found here, so a second delete records
        // nothing.
        const auto stored = get(ex, id);
        if (!stored || stored->isDefault) return;
        ex.transaction([&] {
            const DateTime now = clock_.nowUtc();
            // Read before the update: afterwards portfolio_id is null and this condition would no
            // longer find the members.
            const auto members = ex.selectRows<AccountRecord>("WHERE portfolio_id = ?", {id});
            AccountRecordsCompanion detach;
            detach.portfolioId = std::nullopt;
            detach.updatedAt = now;
            ex.update(detach, "portfolio_id = ?", {id});
            markDeleted<PortfolioRecordsCompanion>(ex, now, "id = ?", {id});
            // Each account is read again so that its event carries the cleared portfolio and the
            // new time, which the copies in members lack. These events go in ahead of the
            // portfolio's delete.
            for (const auto& account : members)
                if (const auto row = accounts_.getById(ex, account.id)) outbox_.recordAccount(ex, *row);
            outbox_.recordDelete(ex, SyncEntity::portfolio, id);
        });
    });
}

QFuture<PortfolioRecord> PortfolioRepository::ensureDefault() {
    return db_.run([this](db::Executor& ex) { return ensureDefault(ex); });
}

// Prefers a flagged portfolio, then the first live one, and creates one just when there are none.
// With A and B unflagged, both at sort order 0 and A older, A gets the flag.
PortfolioRecord PortfolioRepository::ensureDefault(db::Executor& ex) {
    const auto all = live(ex);
    for (const auto& p : all)
        if (p.isDefault) return p;
    if (all.empty()) return create(ex, kDefaultName, std::nullopt, std::nullopt, true);
    // The flag alone: no event, updated_at stays.
    ex.execute("UPDATE portfolio_records SET is_default = 1 WHERE id = ?", {all.front().id},
               {{PortfolioRecordsTable::info().name(), db::UpdateKind::Update}});
    // The list still holds the row from before the update, so it is read again to return it with
    // the flag set.
    const auto row = get(ex, all.front().id);
    if (!row) throw std::logic_error("the flagged default portfolio could not be read back");
    return *row;
}

}  // namespace qv
