/*
 * Keeps asset rows and hand-typed prices in the database and queues a sync event for its writes.
 * Public calls hand a lambda to `db_.run`; the lambda works on the given executor inside
 * `ex.transaction`, so a row and its event are committed or rolled back together. The overloads
 * that take an `Executor` hold the actual work and let a caller run it within a transaction of its
 * own. Upserts and profile updates read the row back, and that stored row, not the input, goes
 * into the event. A deletion needs only the id.
 */
#include "portfolio/ledger/asset_repository.h"

#include "core/database/tables/quote_records.h"
#include "core/ids/sync_ids.h"
#include "core/text/strings.h"
#include "core/time/clock.h"

#include <stdexcept>

namespace qv {

namespace {

// The source of prices from `savePrice`. It goes into the lookup, the derived id and the stored
// column, and these three must agree for a second price on the same day to find the first.
const std::string kManual = "manual";

// Log text only. Just an absent value becomes a dash: a MIC that is present but empty prints as
// nothing.
std::string orDash(const std::optional<std::string>& text) {
    return text ? *text : "-";
}

std::string orAuto(const std::optional<std::string>& provider) {
    return provider ? *provider : "自动";
}

// Compares moments, not fields: 5 March 20:00 UTC and 6 March 04:00 in Shanghai are equal. An
// absent stored value equals nothing, so a first date counts as a change.
bool sameInstant(const std::optional<DateTime>& a, const DateTime& b) {
    return a && a->microsecondsSinceEpoch() == b.microsecondsSinceEpoch();
}

// The local midnight of the calendar date that the value's own fields give.
DateTime localDay(const DateTime& value) {
    // No zone conversion happens here: 1 February 23:00 UTC gives local midnight of 1 February,
    // even where the local date is already the 2nd. A caller that wants the local date of an
    // instant must call `toLocal()` first, as `savePrice` does.
    return DateTime::local(value.year(), value.month(), value.day());
}

}  // namespace

// `db` and `clock` are kept as references and the queued lambdas capture `this`, so all three must
// outlive any pending future. `quotes_` gets no clock; its writers pass the time themselves.
AssetRepository::AssetRepository(db::AppDatabase& db, const Clock& clock, std::optional<AppLogger> logger)
    : db_(db), clock_(clock), logger_(std::move(logger)), dao_(db, clock), quotes_(db), outbox_(db, clock) {}

void AssetRepository::debug(const std::string& message) const {
    if (logger_) logger_->debug(message);
}
void AssetRepository::info(const std::string& message) const {
    if (logger_) logger_->info(message);
}
void AssetRepository::error(const std::string& message) const {
    if (logger_) logger_->error(message);
}

std::optional<std::string> AssetRepository::emptyToNull(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim(*text);
    // Blank text becomes absent, so a new row gets no empty string and a profile update leaves the
    // column alone instead of clearing it.
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

QFuture<AssetRecord> AssetRepository::findOrCreate(AssetRequest request) {
    return db_.run([this, request = std::move(request)](db::Executor& ex) { return findOrCreate(ex, request); });
}

// Normalises the request, looks for a row in three steps, then either inserts one or revives and
// updates the one found field by field. The record travels out through `result`, because each
// `return` inside the lambda ends only the lambda.
AssetRecord AssetRepository::findOrCreate(db::Executor& ex, const AssetRequest& in) {
    AssetRecord result;
    ex.transaction([&] {
        // Symbol and currency feed both the derived id and the lookups, so "  aapl " with "usd"
        // must reach the same row as "AAPL" with "USD".
        const std::string symbol = toUpperCase(trimView(in.symbol));
        const std::string currency = toUpperCase(in.quoteCurrency);
        // A blank MIC stays present as an empty string, whereas a blank provider symbol becomes
        // absent. On an existing asset the first therefore replaces the stored value and the
        // second does not.
        const std::optional<std::string> mic =
            in.exchangeMic ? std::optional<std::string>(toUpperCase(trimView(*in.exchangeMic))) : std::nullopt;
        const std::optional<std::string> providerSymbol = emptyToNull(in.providerSymbol);
        const std::string name = trim(in.name);
        const std::string type(storageValue(in.instrumentType));
        debug("[资产] 查找/创建 | 代码=" + symbol + " | 名称=" + name + " | 类型=" + type + " | 币种=" + currency +
              " | MIC=" + orDash(mic) + " | 模式=" + in.quoteMode + " | 来源=" + orAuto(in.preferredProvider));

        // The id is computed from symbol and currency, so the same pair leads to the same row. The
        // search by symbol after it catches a row stored under some other id.
        const std::string id = SyncIds::asset(symbol, currency);
        std::optional<AssetRecord> found = dao_.getById(ex, id, true);
        if (!found) found = dao_.findBySymbol(ex, symbol, currency);
        // A deleted asset under another id still holds the unique key of its symbol and currency, so an
        // insert could never succeed: bring that row back instead.
        if (!found) found = dao_.findDeletedBySymbol(ex, symbol, currency);

        if (!found) {
            const DateTime now = clock_.nowUtc();
            AssetRecordsCompanion c = AssetRecordsCompanion::insert(id, symbol, name, currency, now, now);
            c.instrumentType = type;
            c.quoteMode = in.quoteMode;
            c.preferredProvider = in.preferredProvider;
            c.exchangeMic = mic;
            c.providerSymbol = providerSymbol;
            c.isin = emptyToNull(in.isin);
            c.cusip = emptyToNull(in.cusip);
            c.figi = emptyToNull(in.figi);
            c.occSymbol = emptyToNull(in.occSymbol);
            c.riskCategory = emptyToNull(in.riskCategory);
            c.customGroup = emptyToNull(in.customGroup);
            c.subType = emptyToNull(in.subType);
            c.optionType = in.optionType;
            c.strike = in.strike;
            c.expiry = in.expiry;
            c.couponRate = in.couponRate;
            c.maturityDate = in.maturityDate;
            c.faceValue = in.faceValue;
            c.purchasePrice = in.purchasePrice;
            c.purchaseDate = in.purchaseDate;
            // A new row needs a definite flag, so absent becomes false here. For an existing row
            // absent means "leave it as it is".
            c.isAlternative = in.isAlternative.value_or(false);
            c.linkedLiabilityId = std::nullopt;
            c.isActive = true;
            c.deletedAt = std::nullopt;
            dao_.upsert(ex, c);
            // Reads the row back so that the event and the result also carry columns the request
            // does not set, such as `kind` and `contractMultiplier`.
            const auto row = dao_.getById(ex, id);
            if (!row) {
                error("[资产] 创建后读取失败 | 代码=" + symbol + " | id=" + id);
                // Throwing inside the transaction undoes the insert; the error line logged before
                // it remains.
                throw std::logic_error("资产创建失败");
            }
            info("[资产] 已创建 | 代码=" + symbol + " | 名称=" + row->name + " | id=" + id +
                 " | 类型=" + row->instrumentType + " | 币种=" + currency + " | 模式=" + in.quoteMode +
                 " | 来源=" + orAuto(in.preferredProvider) + " | MIC=" + orDash(mic));
            outbox_.recordAsset(ex, *row);
            result = *row;
            return;
        }

        // From here on use `rowId`, not `id`: the row may have been found under another id. It
        // refers into `stored` and stays correct when `stored` is reassigned below, since that row
        // is read by the same id.
        AssetRecord stored = *found;
        const std::string& rowId = stored.id;
        bool changed = false;
        // Either state alone triggers the restore. The row is read again so the comparisons below
        // see its current values, and `changed` is set so the revival is synced even if no field
        // differs.
        if (stored.deletedAt || !stored.isActive) {
            dao_.restore(ex, rowId);
            const auto again = dao_.getById(ex, rowId);
            if (!again) throw std::logic_error("资产恢复失败");
            stored = *again;
            info("[资产] 已恢复 | 代码=" + symbol + " | id=" + rowId);
            changed = true;
        }
        info("[资产] 已存在 | 代码=" + symbol + " | 币种=" + currency + " | id=" + rowId + " | 模式=" +
             stored.quoteMode + " | 来源=" + orAuto(stored.preferredProvider) + " | MIC=" + orDash(stored.exchangeMic));

        // The mode is a required value, so it is compared on every call: a request with "market"
        // switches a "manual" asset over.
        if (stored.quoteMode != in.quoteMode) {
            dao_.setQuoteMode(ex, rowId, in.quoteMode);
            changed = true;
        }
        if (in.preferredProvider && in.preferredProvider != stored.preferredProvider) {
            dao_.setPreferredProvider(ex, rowId, in.preferredProvider);
            changed = true;
        }
        // `mic` is already trimmed and upper-cased, so "xnas" against a stored "XNAS" writes
        // nothing.
        if (mic && mic != stored.exchangeMic) {
            dao_.updateProfile(ex, rowId, {.exchangeMic = mic});
            changed = true;
        }
        if (providerSymbol && providerSymbol != stored.providerSymbol) {
            dao_.updateProfile(ex, rowId, {.providerSymbol = providerSymbol});
            changed = true;
        }
        if (in.isAlternative && *in.isAlternative != stored.isAlternative) {
            dao_.updateProfile(ex, rowId, {.isAlternative = in.isAlternative});
            changed = true;
        }
        // An identifier counts as new when it is given and the stored one differs from it as typed.
        const auto differs = [](const std::optional<std::string>& given, const std::optional<std::string>& has) {
            // The raw text is compared: " US1" against a stored "US1" counts as different, so
            // "US1" is written again and an event follows.
            return given && !isBlank(*given) && given != has;
        };
        if (differs(in.isin, stored.isin) || differs(in.cusip, stored.cusip) || differs(in.figi, stored.figi) ||
            differs(in.occSymbol, stored.occSymbol)) {
            // One differing identifier sends all four. Those not given or blank go as absent and
            // keep their stored values.
            dao_.updateProfile(ex, rowId,
                               {.isin = emptyToNull(in.isin),
                                .cusip = emptyToNull(in.cusip),
                                .figi = emptyToNull(in.figi),
                                .occSymbol = emptyToNull(in.occSymbol)});
            changed = true;
        }
        // No comparison with the stored row: giving "R2" again still writes, moves the update time
        // and queues an event. The bond and option fields below work the same way.
        if ((in.riskCategory && !isBlank(*in.riskCategory)) || (in.customGroup && !isBlank(*in.customGroup))) {
            dao_.updateProfile(
                ex, rowId, {.riskCategory = emptyToNull(in.riskCategory), .customGroup = emptyToNull(in.customGroup)});
            changed = true;
        }
        if (in.couponRate || in.maturityDate || in.faceValue) {
            dao_.updateProfile(
                ex, rowId, {.couponRate = in.couponRate, .maturityDate = in.maturityDate, .faceValue = in.faceValue});
            changed = true;
        }
        if (in.optionType || in.strike || in.expiry) {
            dao_.updateProfile(ex, rowId, {.optionType = in.optionType, .strike = in.strike, .expiry = in.expiry});
            changed = true;
        }
        // Purchase values are compared, so a price of 100.0 against a stored 100 is no change. If
        // one of the three differs, all that were given are written together.
        const bool purchaseChanged = (in.purchasePrice && in.purchasePrice != stored.purchasePrice) ||
                                     (in.purchaseDate && !sameInstant(stored.purchaseDate, *in.purchaseDate)) ||
                                     differs(in.subType, stored.subType);
        if (purchaseChanged) {
            dao_.updateProfile(ex, rowId,
                               {.purchasePrice = in.purchasePrice,
                                .purchaseDate = in.purchaseDate,
                                .subType = emptyToNull(in.subType)});
            changed = true;
        }
        // Leaves before the outbox, so a request that brings nothing new queues no event. A branch
        // that writes must set `changed`, or its write would never be synced.
        if (!changed) {
            result = stored;
            return;
        }
        info("[资产] 已更新 | 代码=" + symbol + " | 模式=" + in.quoteMode +
             " | 来源=" + orAuto(in.preferredProvider ? in.preferredProvider : stored.preferredProvider) +
             " | MIC=" + orDash(mic ? mic : stored.exchangeMic));
        // Several updates may have run above; one read at the end gives the final row and a single
        // event for all of them.
        const auto updated = dao_.getById(ex, rowId);
        result = updated ? *updated : stored;
        outbox_.recordAsset(ex, result);
    });
    return result;
}

QFuture<std::optional<AssetRecord>> AssetRepository::getById(const std::string& id) const {
    // The id is captured by copy because the lambda may run after the caller's string is gone.
    return db_.run([this, id](db::Executor& ex) { return dao_.getById(ex, id); });
}

db::WatchHandle AssetRepository::watchAll(std::function<void(const std::vector<AssetRecord>&)> onData,
                                          std::function<void(const std::exception_ptr&)> onError) const {
    return dao_.watchAll(std::move(onData), std::move(onError));
}

QFuture<void> AssetRepository::savePrice(std::string assetId, std::string currency, Decimal price) {
    // Time and day are fixed when the call is made, not when the task runs, so a price entered
    // just before midnight keeps its day. 5 March 20:00 UTC is stored under 6 March in Shanghai.
    const DateTime now = clock_.nowUtc();
    const DateTime day = localDay(now.toLocal());
    return db_.run(
        [this, assetId = std::move(assetId), currency = toUpperCase(currency), price, now, day](db::Executor& ex) {
            ex.transaction([&] {
                // A row found for this asset, day and source lends its id and creation time to the
                // upsert: 10.5 and then 11 on one day leave a single row at 11 with the first
                // `createdAt`.
                const auto existing = quotes_.findByAssetDaySource(ex, assetId, day, kManual, true);
                info("[资产] 写入手工价格 | assetId=" + assetId + " | 价格=" + price.toString() +
                     " | 币种=" + currency + " | 日期=" + day.toIso8601String() + " | " + (existing ? "更新" : "新增"));
                QuoteRecordsCompanion c =
                    QuoteRecordsCompanion::insert(existing ? existing->id : SyncIds::manualQuote(assetId, day, kManual),
                                                  assetId, day, price, currency, existing ? existing->createdAt : now);
                c.source = kManual;
                c.updatedAt = now;
                // Clears the deletion mark, so a new price revives a row that was soft-deleted
                // earlier the same day.
                c.deletedAt = std::nullopt;
                quotes_.upsert(ex, c);
                if (const auto row = quotes_.findByAssetDaySource(ex, assetId, day, kManual))
                    outbox_.recordManualQuote(ex, *row);
            });
        });
}

QFuture<void> AssetRepository::saveManualQuote(ManualQuoteInput q) {
    const DateTime now = clock_.nowUtc();
    const DateTime day = q.keepDay ? q.day : localDay(q.day);
    // Without an id the row gets one derived from asset, day and source, so saving the same three
    // again overwrites it. Day and id must be worked out before `q` is moved into the lambda.
    const std::string id = q.id ? *q.id : SyncIds::manualQuote(q.assetId, day, q.source);
    return db_.run([this, q = std::move(q), now, day, id](db::Executor& ex) {
        ex.transaction([&] {
            QuoteRecordsCompanion c = QuoteRecordsCompanion::insert(id, q.assetId, day, q.close,
                                                                    toUpperCase(q.currency), q.createdAt.value_or(now));
            c.source = q.source;
            c.updatedAt = now;
            c.deletedAt = std::nullopt;
            quotes_.upsert(ex, c);
            if (const auto row = ex.selectOne<QuoteRecord>("WHERE id = ?", {id})) outbox_.recordManualQuote(ex, *row);
        });
    });
}

QFuture<void> AssetRepository::deleteManualQuote(std::string quoteId) {
    return db_.run([this, quoteId = std::move(quoteId)](db::Executor& ex) { deleteManualQuote(ex, quoteId); });
}

void AssetRepository::deleteManualQuote(db::Executor& ex, const std::string& quoteId) const {
    ex.transaction([&] {
        // One time is read for the deletion. The event carries the id alone, so no row has to be
        // read first.
        const DateTime now = clock_.nowUtc();
        quotes_.softDeleteById(ex, quoteId, now);
        outbox_.recordDelete(ex, SyncEntity::manualQuote, quoteId);
    });
}

QFuture<void> AssetRepository::updateProfile(std::string assetId, AssetProfileFields p) {
    return db_.run([this, assetId = std::move(assetId), p = std::move(p)](db::Executor& ex) {
        ex.transaction([&] {
            // Text goes in as typed, without the trimming of `findOrCreate`: " Equity " keeps its
            // blanks.
            dao_.updateProfile(ex, assetId,
                               {.isin = p.isin,
                                .assetClass = p.assetClass,
                                .sector = p.sector,
                                .country = p.country,
                                .isAlternative = p.isAlternative,
                                .optionType = p.optionType,
                                .underlyingAssetId = p.underlyingAssetId,
                                .strike = p.strike,
                                .expiry = p.expiry,
                                .contractMultiplier = p.contractMultiplier});
            // An unknown id yields no row and so no event. For a row that exists the event is
            // queued even when the values equal the stored ones.
            if (const auto row = dao_.getById(ex, assetId)) outbox_.recordAsset(ex, *row);
        });
    });
}

}  // namespace qv
