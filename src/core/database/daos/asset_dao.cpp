/*
 * Reads and writes asset rows on the executor the caller supplies, where a null deleted_at marks a
 * live row. Writes that can alter the symbol or provider columns first compare the given values
 * with the stored row, clear the quote sync error count if one differs, and only then write the
 * asset: afterwards there would be no difference left to find. Partial updates fill a companion
 * with just the columns to change and stamp updated_at from the injected clock, while upsert
 * writes the caller's companion as it stands. The list read and the watch share one query, so both
 * give the same assets in the same order.
 */
#include "core/database/daos/asset_dao.h"

#include "core/database/database_error.h"
#include "core/database/database_log.h"
#include "core/database/in_chunks.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"

namespace qv::db {

namespace {

std::vector<AssetRecord> liveActive(Executor& ex) {
    return ex.selectRows<AssetRecord>("WHERE deleted_at IS NULL AND is_active = 1 ORDER BY symbol ASC");
}

template <class T>
void setIfGiven(Value<T>& column, const std::optional<T>& value) {
    // An absent value assigns nothing, so updateProfile can set a column but cannot clear one.
    if (value) column = *value;
}

// Quote sync backs off an asset after repeated failures; a new symbol or provider is a new way of asking for
// it, so its failure count starts again. Runs before the asset row is written, against the stored values.
void resetSyncBackoffOnIdentityChange(Executor& ex, const std::string& id, const AssetRecordsCompanion& c) {
    std::string changed;
    // Bound values follow the order of the placeholders: the id for asset_id, then one value per
    // compared column, then the id again for the subquery. With a symbol and a preferred provider
    // given, that is id, symbol, provider, id.
    SqlArgs args{id};
    auto compare = [&](const char* column, SqlValue value) {
        if (!changed.empty()) changed += " OR ";
        // IS NOT treats NULL as an ordinary value, so going from no provider to "yahoo" counts as
        // a change; with <> the comparison would yield NULL and the reset would be missed.
        changed += std::string(column) + " IS NOT ?";
        args.push_back(std::move(value));
    };
    auto optional = [](const std::optional<std::string>& v) { return v ? SqlValue(*v) : SqlValue(nullptr); };
    if (c.symbol.hasValue()) compare("symbol", SqlValue(c.symbol.value()));
    if (c.preferredProvider.hasValue()) compare("preferred_provider", optional(c.preferredProvider.value()));
    if (c.providerSymbol.hasValue()) compare("provider_symbol", optional(c.providerSymbol.value()));
    // None of the three columns is being written, so the failure count stands and no statement
    // runs.
    if (changed.empty()) return;
    args.emplace_back(id);
    // An asset that is not stored yet fails the EXISTS test, so a first insert resets nothing. The
    // error_count > 0 condition spares rows that are already at zero.
    ex.execute(
        "UPDATE quote_sync_state_records SET error_count = 0 WHERE error_count > 0 AND asset_id = ? "
        "AND EXISTS (SELECT 1 FROM asset_records WHERE (" +
            changed + ") AND id = ?)",
        args, {{"quote_sync_state_records", UpdateKind::Update}});
}

}  // namespace

AssetDao::AssetDao(AppDatabase& db) : AssetDao(db, systemClock()) {}
// Both arguments are kept as references, so the database and the clock must outlive the DAO.
AssetDao::AssetDao(AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

std::vector<AssetRecord> AssetDao::getAll(Executor& ex) const {
    return liveActive(ex);
}

WatchHandle AssetDao::watchAll(std::function<void(const std::vector<AssetRecord>&)> onData,
                               std::function<void(const std::exception_ptr&)> onError) const {
    return db_.watch<std::vector<AssetRecord>>(liveActive, {AssetRecordsTable::info().name()}, std::move(onData),
                                               std::move(onError));
}

std::optional<AssetRecord> AssetDao::getById(Executor& ex, const std::string& id, bool includeDeleted) const {
    // An inactive asset is returned in both cases; the flag decides only about soft-deleted ones.
    return ex.selectOne<AssetRecord>(includeDeleted ? "WHERE id = ?" : "WHERE id = ? AND deleted_at IS NULL", {id});
}

std::vector<AssetRecord> AssetDao::getByIds(Executor& ex, const std::vector<std::string>& ids) const {
    std::vector<AssetRecord> out;
    // Results are appended chunk by chunk. Unknown and deleted ids are left out without an error,
    // so callers must match rows by id and not by position.
    forEachInChunk(ids, [&](const std::string& placeholders, const SqlArgs& args) {
        auto rows = ex.selectRows<AssetRecord>("WHERE deleted_at IS NULL AND id IN (" + placeholders + ")", args);
        out.insert(out.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    });
    return out;
}

std::optional<AssetRecord> AssetDao::findBySymbol(Executor& ex, const std::string& symbol,
                                                  const std::string& quoteCurrency) const {
    return ex.selectOne<AssetRecord>("WHERE symbol = ? AND quote_currency = ? AND deleted_at IS NULL",
                                     {symbol, quoteCurrency});
}

std::optional<AssetRecord> AssetDao::findDeletedBySymbol(Executor& ex, const std::string& symbol,
                                                         const std::string& quoteCurrency) const {
    return ex.selectOne<AssetRecord>("WHERE symbol = ? AND quote_currency = ? AND deleted_at IS NOT NULL",
                                     {symbol, quoteCurrency});
}

std::vector<AssetRecord> AssetDao::getByInstrumentType(Executor& ex, const std::string& instrumentType) const {
    // Inactive assets are included, and the rows come in no promised order.
    return ex.selectRows<AssetRecord>("WHERE deleted_at IS NULL AND instrument_type = ?", {instrumentType});
}

void AssetDao::upsert(Executor& ex, const AssetRecordsCompanion& c) const {
    // The reset below already needs the id, so a companion without one is refused before any
    // statement runs.
    if (!c.id.hasValue()) throw InvalidDataException("An asset upsert needs the id");
    resetSyncBackoffOnIdentityChange(ex, c.id.value(), c);
    ex.upsert(c);
    db_.log().info("保存资产 | id=" + c.id.value());
}

void AssetDao::updateProfile(Executor& ex, const std::string& id, const AssetProfileUpdate& p) const {
    // Only the provider symbol among the profile values can trigger the backoff reset.
    AssetRecordsCompanion c;
    setIfGiven(c.name, p.name);
    setIfGiven(c.exchangeMic, p.exchangeMic);
    setIfGiven(c.providerSymbol, p.providerSymbol);
    setIfGiven(c.isin, p.isin);
    setIfGiven(c.cusip, p.cusip);
    setIfGiven(c.figi, p.figi);
    setIfGiven(c.occSymbol, p.occSymbol);
    setIfGiven(c.assetClass, p.assetClass);
    setIfGiven(c.sector, p.sector);
    setIfGiven(c.country, p.country);
    setIfGiven(c.isAlternative, p.isAlternative);
    setIfGiven(c.optionType, p.optionType);
    setIfGiven(c.underlyingAssetId, p.underlyingAssetId);
    setIfGiven(c.strike, p.strike);
    setIfGiven(c.expiry, p.expiry);
    setIfGiven(c.contractMultiplier, p.contractMultiplier);
    setIfGiven(c.purchasePrice, p.purchasePrice);
    setIfGiven(c.purchaseDate, p.purchaseDate);
    setIfGiven(c.subType, p.subType);
    setIfGiven(c.couponRate, p.couponRate);
    setIfGiven(c.maturityDate, p.maturityDate);
    setIfGiven(c.faceValue, p.faceValue);
    setIfGiven(c.riskCategory, p.riskCategory);
    setIfGiven(c.customGroup, p.customGroup);
    // Set unconditionally, so even an update with no values moves updated_at. An id that matches
    // no row changes nothing and raises no error here.
    c.updatedAt = clock_.nowUtc();
    resetSyncBackoffOnIdentityChange(ex, id, c);
    ex.update(c, "id = ?", {id});
}

void AssetDao::setPreferredProvider(Executor& ex, const std::string& id,
                                    const std::optional<std::string>& provider) const {
    AssetRecordsCompanion c;
    // Assigned even when empty: nullopt writes NULL and removes the preference, unlike the skipped
    // values in updateProfile.
    c.preferredProvider = provider;
    c.updatedAt = clock_.nowUtc();
    resetSyncBackoffOnIdentityChange(ex, id, c);
    ex.update(c, "id = ?", {id});
}

void AssetDao::setQuoteMode(Executor& ex, const std::string& id, const std::string& quoteMode) const {
    AssetRecordsCompanion c;
    // The quote mode is not one of the columns the backoff reset compares, so the failure count is
    // left alone.
    c.quoteMode = quoteMode;
    c.updatedAt = clock_.nowUtc();
    ex.update(c, "id = ?", {id});
}

void AssetDao::restore(Executor& ex, const std::string& id) const {
    AssetRecordsCompanion c;
    c.isActive = true;
    // Assigning nullopt writes NULL, which makes the row live; leaving the field unassigned would
    // keep the old deletion time.
    c.deletedAt = std::nullopt;
    c.updatedAt = clock_.nowUtc();
    // An unknown id gives 0, which is logged and not thrown. An asset that is already live still
    // matches and gets a new updated_at.
    const int n = ex.update(c, "id = ?", {id});
    db_.log().info("恢复资产 | id=" + id + " | 影响行数=" + intText(n));
}

}  // namespace qv::db
