/*
 * Keeps generated ledgers as SQLite files, so that a benchmark pays for generating and writing one
 * only when no matching file exists. A request works out how far to move the ledger's dates
 * towards today, builds a file name from the activity count, that shift and the format number, and
 * returns at once if the file is there. Otherwise it generates the ledger, writes it in one
 * transaction under a temporary name, closes the database and only then renames it. Inside the
 * transaction assets come before quotes, because the quote rows need the currencies and pair ids
 * collected on the way.
 */
#include "portfolio/ledger_database.h"

#include <QDir>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/executor.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/domain/cost_basis_method.h"
#include "core/fx/fx_service.h"
#include "core/ids/sync_ids.h"
#include "kernel/ledger_generator.h"
#include "platform/preferences/preference_controllers.h"

#ifndef QV_BENCH_DATA_DIR
#define QV_BENCH_DATA_DIR "/tmp"
#endif

namespace qv::bench {
namespace {

// Raise when the written ledger changes, so that stale files are not reused.
constexpr int kFormat = 1;

std::shared_ptr<db::AppDatabase> openAt(const std::string& path) {
    db::DatabaseOptions o;
    // The path is handed over as a callback, so the lambda holds its own copy of the string and
    // does not depend on the argument's lifetime.
    o.path = [path] { return path; };
    return std::make_shared<db::AppDatabase>("bench", std::nullopt, nullptr, o);
}

std::int64_t todayEpochDay() {
    return DateTime::fromUnixSeconds(std::time(nullptr), false).epochDay();
}

// Whole weeks that bring the ledger's last day into the week ending today.
int shiftFor(const LedgerSpec& spec) {
    // Worked out from the spec alone, so the file name is known before anything is generated. Ten
    // years give 31 December 2024; the generator's last day has to agree with this.
    const std::int64_t last = LocalDate::fromYmd(2015 + spec.years, 1, 1).addDays(-1).epochDay();
    // Integer division drops the odd days: 100 days become 98. Whole weeks keep every date on its
    // weekday, so trading days do not land on weekends.
    return static_cast<int>((todayEpochDay() - last) / 7 * 7);
}

// The same wall-clock time, that many calendar days later.
DateTime shifted(const DateTime& t, int days) {
    // Calendar days are added in local time. Adding spans of 24 hours would move the hour whenever
    // the shift crosses a daylight saving change.
    return t.toLocal().addCalendarDays(days);
}

// One id per asset and day. Pass the shifted day, the same one the row stores, or id and row would
// disagree.
std::string quoteId(const std::string& assetId, const DateTime& day) {
    return assetId + "|" + SyncIds::dayKey(day);
}

struct Written {
    int activities = 0;
    int quotes = 0;
};

Written write(db::AppDatabase& database, const GeneratedLedger& ledger, int shift) {
    const KernelFactsInput& in = ledger.input;
    const DateTime created = shifted(DateTime::fromEpochDay(ledger.firstDay.epochDay(), false), shift);
    Written written;
    // The callback captures ledger, shift, created and written by reference, so the wait at the
    // end has to stay: returning earlier could leave it with dangling references and `written`
    // unfilled.
    database
        .transaction([&](db::Executor& ex) {
            ex.upsert(AppKvCompanion::insert(app_kv_keys::kBaseCurrency, in.policy.baseCurrency));
            ex.upsert(AppKvCompanion::insert(app_kv_keys::kTimezone, in.policy.timezone));

            const db::AccountDao accounts(database);
            for (const KernelAccount& a : in.accounts) {
                auto c = AccountRecordsCompanion::insert(a.id, a.name,
                                                         a.kind == KernelAccountKind::cash ? "cash" : "securities",
                                                         a.currency, created, created);
                c.costBasisMethod = std::string(storageValue(a.costBasisMethod));
                accounts.upsert(ex, c);
            }

            const db::AssetDao assets(database);
            std::unordered_map<std::string, std::string> quoteCurrency;
            for (const KernelAsset& a : in.assets) {
                auto c = AssetRecordsCompanion::insert(a.id, a.symbol, a.name, a.quoteCurrency, created, created);
                // The names cross over here: the record's kind comes from assetKind, and its
                // instrumentType from the ledger's kind.
                c.kind = a.assetKind;
                c.instrumentType = a.kind;
                c.quoteMode = std::string("market");
                assets.upsert(ex, c);
                // Remembered for the quote rows below, which look their currency up by asset id. A
                // quote for an asset not in the list would make at() throw.
                quoteCurrency[a.id] = a.quoteCurrency;
            }
            // Each exchange-rate series is the quote history of its pair's asset.
            std::unordered_map<std::string, std::string> pairAsset;
            for (const KernelFxRate& r : in.fxRates) {
                const std::string symbol = r.from + "/" + r.to;
                // The rates hold many days per pair. The first one creates the asset and the rest
                // skip, so EUR/USD becomes one asset quoted in USD.
                if (pairAsset.count(symbol)) continue;
                const std::string id = SyncIds::asset(symbol, r.to);
                auto c = AssetRecordsCompanion::insert(id, symbol, symbol, r.to, created, created);
                c.kind = std::string("fx");
                c.instrumentType = std::string("fx");
                c.quoteMode = std::string("market");
                assets.upsert(ex, c);
                pairAsset[symbol] = id;
                quoteCurrency[id] = r.to;
            }

            std::vector<QuoteRecordsCompanion> quotes;
            quotes.reserve(in.quotes.size() + in.fxRates.size());
            for (const KernelQuote& q : in.quotes) {
                const DateTime day = shifted(q.day, shift);
                // The last argument is a time 64,800 seconds after the day's own, which is 18:00
                // for a day that starts at midnight.
                auto c = QuoteRecordsCompanion::insert(quoteId(q.assetId, day), q.assetId, day, q.close,
                                                       quoteCurrency.at(q.assetId), day.addSeconds(18 * 3600));
                c.source = q.source;
                quotes.push_back(std::move(c));
            }
            for (const KernelFxRate& r : in.fxRates) {
                // Cannot miss: the loop above made an entry for every pair in the same list.
                const std::string& assetId = pairAsset.at(r.from + "/" + r.to);
                const DateTime day = shifted(r.day, shift);
                auto c = QuoteRecordsCompanion::insert(quoteId(assetId, day), assetId, day, r.rate, r.to,
                                                       day.addSeconds(18 * 3600));
                c.source = r.source;
                quotes.push_back(std::move(c));
            }
            db::QuoteDao(database).upsertAll(ex, quotes);
            // Counts asset quotes and exchange rates together, as both are stored as quotes.
            written.quotes = static_cast<int>(quotes.size());

            std::vector<ActivityRecordsCompanion> rows;
            rows.reserve(in.activities.size());
            for (const KernelActivity& a : in.activities) {
                // The row keeps the time of day: it orders a day's activities as they were made.
                auto c =
                    ActivityRecordsCompanion::insert(a.id, a.accountId, a.type, shifted(a.timestamp, shift), a.currency,
                                                     shifted(a.createdAt, shift), shifted(a.createdAt, shift));
                // Quantities, prices and ratios are copied as they are; only dates move with the
                // shift.
                c.assetId = a.assetId;
                c.subtype = a.subtype;
                c.status = a.status;
                c.quantity = a.quantity;
                c.unitPrice = a.unitPrice;
                c.amount = a.amount;
                c.fee = a.fee;
                c.tax = a.tax;
                c.splitRatio = a.splitRatio;
                c.fxRate = a.fxRate;
                c.sourceGroupId = a.sourceGroupId;
                c.sourceSystem = a.sourceSystem;
                rows.push_back(std::move(c));
            }
            db::ActivityDao(database).insertAll(ex, rows);
            written.activities = static_cast<int>(rows.size());

            // The pair assets the app makes for every currency it converts to the base, made here so
            // that the first run does not add them (and start over).
            FxService fx(database, {});
            // A set, so each currency is asked for once. It includes the base currency if an
            // account or asset uses it, and ensurePair is then called with both sides equal.
            std::set<std::string> currencies;
            for (const KernelAccount& a : in.accounts) currencies.insert(a.currency);
            for (const KernelAsset& a : in.assets) currencies.insert(a.quoteCurrency);
            for (const std::string& c : currencies) fx.ensurePair(ex, c, in.policy.baseCurrency);
        })
        .waitForFinished();
    return written;
}

}  // namespace

// The pointer outlives the temporary spec because it refers to a string literal.
const char* ledgerTimeZone() {
    return LedgerSpec{}.timezone;
}

// For a file that already exists only the activity count, shift and path are filled in; quotes and
// generateSeconds are set only when the ledger is written.
LedgerDatabaseInfo ledgerDatabase(int activities) {
    LedgerSpec spec;
    spec.activities = activities;
    LedgerDatabaseInfo info;
    info.activities = activities;
    info.shiftDays = shiftFor(spec);
    QDir().mkpath(QV_BENCH_DATA_DIR);
    char name[96];
    // For example /ledger_100000_shift434_v1.sqlite. A new week changes the shift and so makes a
    // new file. Seed, accounts and the other spec fields are not in the name, so a change to their
    // defaults needs a new kFormat too.
    std::snprintf(name, sizeof name, "/ledger_%d_shift%d_v%d.sqlite", activities, info.shiftDays, kFormat);
    info.path = std::string(QV_BENCH_DATA_DIR) + name;
    if (QFile::exists(QString::fromStdString(info.path))) return info;

    const auto started = std::chrono::steady_clock::now();
    const GeneratedLedger ledger = generateLedger(spec);
    const std::string partial = info.path + ".partial";
    // A run that was cut short may have left this file; without the removal the new rows would go
    // into the old database.
    QFile::remove(QString::fromStdString(partial));
    {
        auto database = openAt(partial);
        const Written written = write(*database, ledger, info.shiftDays);
        info.quotes = written.quotes;
        // Wait for the close before leaving the block, so that the rename below moves a finished
        // file that is no longer open.
        database->close().waitForFinished();
    }
    // QFile::rename does not overwrite. If another process has put the same ledger in place
    // meanwhile, this fails and throws.
    if (!QFile::rename(QString::fromStdString(partial), QString::fromStdString(info.path)))
        throw std::runtime_error("cannot keep the generated ledger at " + info.path);
    info.generateSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return info;
}

}  // namespace qv::bench
