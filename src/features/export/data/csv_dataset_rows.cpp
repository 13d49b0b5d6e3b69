/*
 * Builds the rows of the CSV datasets that come straight from database tables, and counts them for
 * the preview. tableRows() picks a builder for the dataset; each builder loads its name lookups,
 * reads its records and returns a header row followed by data rows of the same width. The lookup,
 * header, row and filter functions for activities are public, so the paged stream writes the same
 * columns as activityRows(). Datasets that are computed from the kernel result are refused with an
 * exception.
 */
#include "features/export/data/csv_dataset_rows.h"

#include "core/database/executor.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/value_codec.h"
#include "features/export/domain/export_models.h"

#include <stdexcept>

namespace qv::csv_rows {
namespace {

// A complete WHERE clause, so callers add further conditions with AND and may append an ORDER BY.
constexpr const char* kLive = "WHERE deleted_at IS NULL";
// A bare condition to be joined with AND. incomeActivities() and tableCount() share it, so the
// income rows and their count select the same types.
const char* const kIncomeTypes = "type IN ('dividend', 'interest', 'credit')";

// A missing text becomes an empty cell, the same as an empty text.
std::string text(const std::optional<std::string>& v) {
    return v ? *v : std::string();
}
std::string dec(const Decimal& v) {
    return v.toString();
}
// A missing number becomes an empty cell, which keeps it apart from a stored zero.
std::string dec(const std::optional<Decimal>& v) {
    return v ? v->toString() : std::string();
}
std::string when(const DateTime& at) {
    return exportDateText(at);
}
std::string flag(bool v) {
    return v ? "true" : "false";
}

// Looks a name up without adding to the map. Callers pass the id as fallback where the cell should
// still identify the record, and an empty string where a blank is fine.
template <class Map>
std::string nameOr(const Map& map, const std::string& id, const std::string& fallback) {
    const auto it = map.find(id);
    return it == map.end() ? fallback : it->second;
}

// No result or an SQL NULL counts as 0.
std::int64_t countOf(db::Executor& ex, const std::string& sql, const db::SqlArgs& args = {}) {
    const auto value = ex.selectValue(sql, args);
    return value && !value->isNull() ? value->toInt() : 0;
}

// The table name is pasted into the SQL, since names cannot be bound as parameters, so pass only
// fixed literals. Without liveOnly the names of soft-deleted rows are included.
std::unordered_map<std::string, std::string> namesById(db::Executor& ex, const char* table, bool liveOnly) {
    std::unordered_map<std::string, std::string> out;
    const std::string sql = std::string("SELECT id, name FROM ") + table + (liveOnly ? " WHERE deleted_at IS NULL" : "");
    for (const auto& r : ex.select(sql)) out[r.at(0).toText()] = r.at(1).toText();
    return out;
}

// Used for both the rows and the count of accounts, so the two agree on archived accounts.
std::string liveAccountsWhere(const CsvExportQuery& query) {
    return query.includeArchived ? "WHERE deleted_at IS NULL" : "WHERE deleted_at IS NULL AND is_archived = 0";
}

// Platform and portfolio names include soft-deleted ones, so an account that still points to one
// shows its name. An id that matches nothing gives an empty cell.
CsvRows accountRows(db::Executor& ex, const CsvExportQuery& query) {
    const auto platforms = namesById(ex, "platform_records", false);
    const auto portfolios = namesById(ex, "portfolio_records", false);
    CsvRows rows{{"id", "name", "type", "currency", "platform", "account_number", "provider", "provider_account_id",
                  "group", "portfolio", "cost_basis_method", "tracking_mode", "is_archived", "created_at"}};
    for (const auto& a : ex.selectRows<AccountRecord>(liveAccountsWhere(query) + " ORDER BY name")) {
        rows.push_back({a.id, a.name, a.type, a.currency, a.platformId ? nameOr(platforms, *a.platformId, "") : "",
                        text(a.accountNumber), text(a.provider), text(a.providerAccountId), text(a.groupName),
                        a.portfolioId ? nameOr(portfolios, *a.portfolioId, "") : "", a.costBasisMethod,
                        a.trackingMode, flag(a.isArchived), when(a.createdAt)});
    }
    return rows;
}

// Holds the whole result in memory, one row per activity. The header and cells come from the
// functions the stream uses, so a column is added in one place for both.
CsvRows activityRows(db::Executor& ex, const CsvDateWindow& window) {
    const auto lookups = readLiveLookups(ex);
    const auto [where, args] = liveActivitiesWhere(window);
    CsvRows rows{activityHeader()};
    // Equal dates and creation times stay in table order, whichever index SQLite walks.
    for (const auto& a : ex.selectRows<ActivityRecord>(where + " ORDER BY activity_date, created_at, rowid", args))
        rows.push_back(activityRow(a, lookups));
    return rows;
}

// Reads all positions and all balances once and groups them by snapshot, instead of running two
// queries per snapshot. Each position and each balance then becomes a row of its own that repeats
// the five cells of its snapshot. The window is not applied here.
CsvRows holdingRows(db::Executor& ex) {
    const auto lookups = readLiveLookups(ex);
    std::unordered_map<std::string, std::vector<SnapshotPositionRecord>> positions;
    for (auto& p : ex.selectRows<SnapshotPositionRecord>()) positions[p.snapshotId].push_back(std::move(p));
    std::unordered_map<std::string, std::vector<SnapshotBalanceRecord>> balances;
    for (auto& b : ex.selectRows<SnapshotBalanceRecord>()) balances[b.snapshotId].push_back(std::move(b));
    CsvRows rows{{"snapshot_id", "snapshot_date", "account", "account_id", "source", "kind", "asset_symbol",
                  "asset_name", "asset_id", "quantity", "price", "market_value", "cost_basis", "currency",
                  "balance_amount", "balance_label"}};
    static const std::vector<SnapshotPositionRecord> noPositions;
    static const std::vector<SnapshotBalanceRecord> noBalances;
    for (const auto& s : ex.selectRows<HoldingsSnapshotRecord>(std::string(kLive) + " ORDER BY snapshot_date, account_id")) {
        const CsvRow head{s.id, when(s.snapshotDate), nameOr(lookups.accountNames, s.accountId, s.accountId),
                          s.accountId, s.source};
        const auto pIt = positions.find(s.id);
        const auto bIt = balances.find(s.id);
        const auto& ps = pIt == positions.end() ? noPositions : pIt->second;
        const auto& bs = bIt == balances.end() ? noBalances : bIt->second;
        // A snapshot with neither positions nor balances still gets a row: its five cells padded
        // with blanks to the 16 of the header.
        if (ps.empty() && bs.empty()) {
            CsvRow row = head;
            row.resize(16);
            rows.push_back(std::move(row));
            continue;
        }
        for (const auto& p : ps) {
            CsvRow row = head;
            const auto asset = lookups.assets.find(p.assetId);
            const bool known = asset != lookups.assets.end();
            // Eleven cells after the five of head make 16. The last two belong to balances and
            // stay empty.
            row.insert(row.end(), {"position", known ? asset->second.first : "", known ? asset->second.second : "",
                                   p.assetId, dec(p.quantity), dec(p.price), dec(p.marketValue), dec(p.costBasis),
                                   p.currency, "", ""});
            rows.push_back(std::move(row));
        }
        for (const auto& b : bs) {
            CsvRow row = head;
            // A balance has no asset, quantity or price, so seven blanks follow its kind to bring
            // the currency under its own heading.
            row.insert(row.end(), {b.kind, "", "", "", "", "", "", "", b.currency, dec(b.amount), text(b.label)});
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Uses its own asset map because readLiveLookups() leaves out soft-deleted assets, whose quotes
// would then lose symbol and name.
CsvRows quoteRows(db::Executor& ex) {
    // Every asset, soft-deleted ones included.
    std::unordered_map<std::string, std::pair<std::string, std::string>> assets;
    for (const auto& r : ex.select("SELECT id, symbol, name FROM asset_records"))
        assets[r.at(0).toText()] = {r.at(1).toText(), r.at(2).toText()};
    CsvRows rows{{"id", "asset_symbol", "asset_name", "asset_id", "day", "open", "high", "low", "close", "adj_close",
                  "volume", "currency", "source", "is_adjusted", "adjustment_note", "created_at"}};
    for (const auto& q : ex.selectRows<QuoteRecord>(std::string(kLive) + " ORDER BY day, asset_id")) {
        const auto asset = assets.find(q.assetId);
        const bool known = asset != assets.end();
        rows.push_back({q.id, known ? asset->second.first : "", known ? asset->second.second : "", q.assetId,
                        when(q.day), dec(q.open), dec(q.high), dec(q.low), dec(q.close), dec(q.adjClose),
                        dec(q.volume), q.currency, q.source, flag(q.isAdjusted), text(q.adjustmentNote),
                        when(q.createdAt)});
    }
    return rows;
}

// Takes its names from the live lookups, so a price whose asset is soft-deleted keeps its row but
// has an empty symbol and name.
CsvRows manualPriceRows(db::Executor& ex) {
    const auto lookups = readLiveLookups(ex);
    CsvRows rows{{"asset_symbol", "asset_name", "day", "close", "currency", "source", "created_at"}};
    for (const auto& q :
         ex.selectRows<QuoteRecord>(std::string(kLive) + " AND source = 'manual' ORDER BY day, asset_id")) {
        const auto asset = lookups.assets.find(q.assetId);
        const bool known = asset != lookups.assets.end();
        rows.push_back({known ? asset->second.first : "", known ? asset->second.second : "", when(q.day),
                        dec(q.close), q.currency, q.source, when(q.createdAt)});
    }
    return rows;
}

// Gives one row per assignment, so an asset in two categories appears twice. An assignment whose
// taxonomy or category is soft-deleted keeps its row with that name left empty.
CsvRows classificationRows(db::Executor& ex) {
    const auto taxonomies = namesById(ex, "taxonomy_records", true);
    const auto categories = namesById(ex, "taxonomy_category_records", true);
    std::unordered_map<std::string, std::vector<AssetTaxonomyAssignmentRecord>> assignments;
    // The list is found by asset id before push_back() moves the record, so the key is still
    // intact when it is read.
    for (auto& a : ex.selectRows<AssetTaxonomyAssignmentRecord>(kLive)) assignments[a.assetId].push_back(std::move(a));
    CsvRows rows{{"asset_id", "asset_symbol", "asset_name", "taxonomy", "category", "source", "asset_class",
                  "sector", "country", "risk_category", "custom_group"}};
    for (const auto& asset : ex.selectRows<AssetRecord>(kLive)) {
        // Repeats the asset's own fields on each of its rows; only the three assignment cells
        // differ.
        const auto row = [&](std::string taxonomy, std::string category, std::string source) {
            rows.push_back({asset.id, asset.symbol, asset.name, std::move(taxonomy), std::move(category),
                            std::move(source), text(asset.assetClass), text(asset.sector), text(asset.country),
                            text(asset.riskCategory), text(asset.customGroup)});
        };
        const auto it = assignments.find(asset.id);
        // An unassigned asset still gets one row, so the export lists every live asset.
        if (it == assignments.end()) {
            row("", "", "");
            continue;
        }
        for (const auto& a : it->second)
            row(nameOr(taxonomies, a.taxonomyId, ""), nameOr(categories, a.categoryId, ""), a.source);
    }
    return rows;
}

// First collects the live currency pair assets, then keeps only the quotes that belong to one of
// them. The close of a quote is written as the rate.
CsvRows fxRows(db::Executor& ex) {
    struct Pair {
        std::string symbol, name, from, to;
    };
    std::unordered_map<std::string, Pair> pairs;
    for (const auto& a : ex.selectRows<AssetRecord>(std::string(kLive) + " AND instrument_type = 'fx'")) {
        // An asset whose symbol does not split into two currencies is left out, and its quotes
        // with it.
        if (const auto pair = parseFxPair(a.symbol)) pairs[a.id] = {a.symbol, a.name, pair->first, pair->second};
    }
    CsvRows rows{{"asset_symbol", "asset_name", "asset_id", "from", "to", "day", "rate", "source", "created_at"}};
    // Without pairs no quote could match, so the quotes table is not read at all.
    if (pairs.empty()) return rows;
    for (const auto& q : ex.selectRows<QuoteRecord>(std::string(kLive) + " ORDER BY day, asset_id")) {
        const auto it = pairs.find(q.assetId);
        if (it == pairs.end()) continue;
        const Pair& p = it->second;
        rows.push_back({p.symbol, p.name, q.assetId, p.from, p.to, when(q.day), dec(q.close), q.source,
                        when(q.createdAt)});
    }
    return rows;
}

CsvRows lotRows(db::Executor& ex, const CsvDateWindow& window) {
    const auto lookups = readLiveLookups(ex);
    CsvRows rows{{"account", "asset_symbol", "asset_name", "currency", "acquired_at", "quantity",
                  "remaining_quantity", "cost_basis_account", "cost_basis_base"}};
    for (const auto& l : ex.selectRows<LotRecord>("ORDER BY acquired_at")) {
        // The window is tested here on the instant of acquisition, at both ends, and not in the
        // query.
        if (!window.containsInstant(l.acquiredAt)) continue;
        const auto asset = lookups.assets.find(l.assetId);
        const bool known = asset != lookups.assets.end();
        // This dataset has no asset id column, so an unknown asset shows its id in place of the
        // symbol.
        rows.push_back({nameOr(lookups.accountNames, l.accountId, l.accountId), known ? asset->second.first : l.assetId,
                        known ? asset->second.second : "", l.currency, when(l.acquiredAt), dec(l.originalQuantity),
                        dec(l.remainingQuantity), dec(l.costBasisAccount), dec(l.costBasisBase)});
    }
    return rows;
}

// No ORDER BY is given, so the rows come in whatever order SQLite finds them.
std::vector<ActivityRecord> incomeActivities(db::Executor& ex, const CsvDateWindow& window) {
    auto [where, args] = liveActivitiesWhere(window);
    return ex.selectRows<ActivityRecord>(where + " AND " + kIncomeTypes, args);
}

CsvRows incomeRows(db::Executor& ex, const CsvDateWindow& window) {
    const auto lookups = readLiveLookups(ex);
    CsvRows rows{{"date", "account", "asset_symbol", "asset_name", "type", "subtype", "currency", "amount", "fx_rate",
                  "notes"}};
    for (const auto& a : incomeActivities(ex, window)) {
        // The end iterator stands for both cases, an activity without an asset and one whose asset
        // is not among the live ones; the known flag covers them together.
        const auto asset = a.assetId ? lookups.assets.find(*a.assetId) : lookups.assets.end();
        const bool known = asset != lookups.assets.end();
        // A missing amount is written as 0, while a missing exchange rate stays empty. An account
        // that is not live is shown by its id.
        rows.push_back({when(a.activityDate), nameOr(lookups.accountNames, a.accountId, a.accountId),
                        known ? asset->second.first : "", known ? asset->second.second : "", a.type, text(a.subtype),
                        a.currency, a.amount ? dec(*a.amount) : "0", dec(a.fxRate), text(a.notes)});
    }
    return rows;
}

// Adds up income per symbol, type and currency, so amounts in different currencies are never
// mixed. Dividends of 10 and 5 EUR on one symbol give a single row of 15; one in USD starts a
// second row. Activities without a live asset share the empty symbol.
CsvRows incomeBySourceRows(db::Executor& ex, const CsvDateWindow& window) {
    const auto lookups = readLiveLookups(ex);
    struct Group {
        std::string symbol, type, currency;
        Decimal total;
    };
    std::vector<Group> groups;
    // Maps a key to a position in groups. The vector keeps the groups in order of first
    // appearance, which an unordered map would not.
    std::unordered_map<std::string, std::size_t> index;
    for (const auto& a : incomeActivities(ex, window)) {
        const auto asset = a.assetId ? lookups.assets.find(*a.assetId) : lookups.assets.end();
        std::string symbol = asset != lookups.assets.end() ? asset->second.first : "";
        // The parts never hold a NUL, so it keeps the key unambiguous.
        std::string key = symbol + '\0' + a.type + '\0' + a.currency;
        // groups.size() is the place a new group will take, and it is stored only if the key is
        // new. The push_back below must follow at once to fill that place.
        auto [it, added] = index.try_emplace(std::move(key), groups.size());
        if (added) groups.push_back({std::move(symbol), a.type, a.currency, Decimal()});
        // An activity without an amount adds nothing, yet its group still appears, with a total of
        // zero if no other amount joins it.
        if (a.amount) groups[it->second].total += *a.amount;
    }
    CsvRows rows{{"asset_symbol", "type", "currency", "amount"}};
    for (auto& g : groups) rows.push_back({std::move(g.symbol), std::move(g.type), std::move(g.currency), dec(g.total)});
    return rows;
}

// Reads the table sorted by date and account and drops days outside the window one by one, since
// the test needs the local calendar day of each row.
CsvRows assetValuationRows(db::Executor& ex, const CsvDateWindow& window) {
    const auto lookups = readLiveLookups(ex);
    CsvRows rows{{"date", "account", "account_currency", "base_currency", "cash_balance", "liability_balance",
                  "investment_market_value", "total_value", "cost_basis", "book_basis", "net_contribution"}};
    for (const auto& v : ex.selectRows<DailyAccountValuationRecord>("ORDER BY date, account_id")) {
        // A day-valued row: its calendar day decides.
        if (!window.containsDay(v.date.toLocal().epochDay())) continue;
        rows.push_back({when(v.date), nameOr(lookups.accountNames, v.accountId, v.accountId), v.accountCurrency,
                        v.baseCurrency, dec(v.cashBalance), dec(v.liabilityBalance), dec(v.investmentMarketValue),
                        dec(v.totalValue), dec(v.costBasis), dec(v.bookBasis), dec(v.netContribution)});
    }
    return rows;
}

}  // namespace

// Holds live accounts and assets only. A soft-deleted one is simply absent, and each builder
// decides whether its id or a blank takes the place of the name.
CsvLiveLookups readLiveLookups(db::Executor& ex) {
    CsvLiveLookups out;
    out.accountNames = namesById(ex, "account_records", true);
    for (const auto& r : ex.select("SELECT id, symbol, name FROM asset_records WHERE deleted_at IS NULL"))
        out.assets[r.at(0).toText()] = {r.at(1).toText(), r.at(2).toText()};
    return out;
}

// The 25 names must stay in step with the cells of activityRow(), as nothing checks them against
// each other. The static is created once, safely across threads, so the reference stays valid for
// the rest of the run.
const CsvRow& activityHeader() {
    static const CsvRow header{"id", "date", "type", "subtype", "status", "account", "account_id", "asset_symbol",
                               "asset_name", "asset_id", "quantity", "unit_price", "amount", "fee", "tax",
                               "currency", "fx_rate", "split_ratio", "source_group_id", "activity_type_override",
                               "notes", "charges", "idempotency_key", "source_system", "source_record_id"};
    return header;
}

// Cells go in the order of activityHeader(). An asset that is not live leaves symbol and name
// empty, but its id is still written; an account that is not live shows its id in the name column
// too. The function only reads its arguments, so the stream's encoding jobs can share one set of
// lookups.
CsvRow activityRow(const ActivityRecord& a, const CsvLiveLookups& lookups) {
    const auto asset = a.assetId ? lookups.assets.find(*a.assetId) : lookups.assets.end();
    const bool known = asset != lookups.assets.end();
    return {a.id,
            when(a.activityDate),
            a.type,
            text(a.subtype),
            a.status,
            nameOr(lookups.accountNames, a.accountId, a.accountId),
            a.accountId,
            known ? asset->second.first : "",
            known ? asset->second.second : "",
            text(a.assetId),
            dec(a.quantity),
            dec(a.unitPrice),
            dec(a.amount),
            dec(a.fee),
            dec(a.tax),
            a.currency,
            dec(a.fxRate),
            dec(a.splitRatio),
            text(a.sourceGroupId),
            text(a.activityTypeOverride),
            text(a.notes),
            chargesCellOf(a.metadataJson),
            text(a.idempotencyKey),
            text(a.sourceSystem),
            text(a.sourceRecordId)};
}

// Returns the clause with its arguments in the order of the question marks, so both must be passed
// on together. An open side of the window adds no condition, and with both open only the deletion
// check is left.
std::pair<std::string, db::SqlArgs> liveActivitiesWhere(const CsvDateWindow& window) {
    std::string where = kLive;
    db::SqlArgs args;
    if (const auto start = window.startInstant()) {
        where += " AND activity_date >= ?";
        args.push_back(db::codec::toSql(*start));
    }
    // The end is exclusive. With an end at 1 February 00:00, an activity one second earlier is
    // included and one at that instant is not.
    if (const auto end = window.endExclusive()) {
        where += " AND activity_date < ?";
        args.push_back(db::codec::toSql(*end));
    }
    return {std::move(where), std::move(args)};
}

// The first row returned is the header, so an empty dataset has one row and not none. Only
// activities, lots, the two income datasets and asset valuations get the window; the others cover
// all dates.
CsvRows tableRows(db::Executor& ex, CsvExportDataset dataset, const CsvExportQuery& query) {
    switch (dataset) {
        case CsvExportDataset::accounts: return accountRows(ex, query);
        case CsvExportDataset::activities: return activityRows(ex, query.window);
        case CsvExportDataset::holdings: return holdingRows(ex);
        case CsvExportDataset::lots: return lotRows(ex, query.window);
        case CsvExportDataset::income: return incomeRows(ex, query.window);
        case CsvExportDataset::incomeBySource: return incomeBySourceRows(ex, query.window);
        case CsvExportDataset::assetValuations: return assetValuationRows(ex, query.window);
        case CsvExportDataset::quotes: return quoteRows(ex);
        case CsvExportDataset::manualPrices: return manualPriceRows(ex);
        case CsvExportDataset::classifications: return classificationRows(ex);
        case CsvExportDataset::fxRates: return fxRows(ex);
        case CsvExportDataset::realizedGains:
        case CsvExportDataset::netWorthHistory:
        case CsvExportDataset::portfolioHistory: break;
    }
    // Reached by the three datasets listed last and by values outside the enum. Callers must send
    // those datasets elsewhere before calling this.
    throw std::logic_error("dataset " + toString(dataset) + " is built from the kernel result");
}

// Gives the number of data rows without the header. Most datasets are answered by a COUNT query,
// which avoids building any cells.
std::int64_t tableCount(db::Executor& ex, CsvExportDataset dataset, const CsvExportQuery& query) {
    const auto& window = query.window;
    switch (dataset) {
        case CsvExportDataset::accounts:
            return countOf(ex, "SELECT COUNT(*) FROM account_records " + liveAccountsWhere(query));
        // Uses the same clause as the rows, so the window limits the count in the same way.
        case CsvExportDataset::activities: {
            const auto [where, args] = liveActivitiesWhere(window);
            return countOf(ex, "SELECT COUNT(*) FROM activity_records " + where, args);
        }
        case CsvExportDataset::income: {
            const auto [where, args] = liveActivitiesWhere(window);
            return countOf(ex, "SELECT COUNT(*) FROM activity_records " + where + " AND " + kIncomeTypes, args);
        }
        case CsvExportDataset::lots: {
            // Only the start applies here; the preview total is approximate.
            if (const auto start = window.startInstant())
                return countOf(ex, "SELECT COUNT(*) FROM lot_records WHERE acquired_at >= ?", {db::codec::toSql(*start)});
            return countOf(ex, "SELECT COUNT(*) FROM lot_records");
        }
        case CsvExportDataset::assetValuations: return countOf(ex, "SELECT COUNT(*) FROM daily_account_valuation_records");
        case CsvExportDataset::quotes: return countOf(ex, "SELECT COUNT(*) FROM quote_records WHERE deleted_at IS NULL");
        case CsvExportDataset::manualPrices:
            return countOf(ex, "SELECT COUNT(*) FROM quote_records WHERE deleted_at IS NULL AND source = 'manual'");
        case CsvExportDataset::fxRates:
            return countOf(ex,
                           "SELECT COUNT(*) FROM quote_records WHERE deleted_at IS NULL AND asset_id IN "
                           "(SELECT id FROM asset_records WHERE deleted_at IS NULL AND instrument_type = 'fx')");
        case CsvExportDataset::holdings:
        case CsvExportDataset::classifications:
        case CsvExportDataset::incomeBySource:
            // The rows of these datasets do not match the rows of one table, so they are built in
            // full and counted. The header is taken off, and as it is always present the result
            // cannot fall below 0.
            return static_cast<std::int64_t>(tableRows(ex, dataset, query).size()) - 1;
        case CsvExportDataset::realizedGains:
        case CsvExportDataset::netWorthHistory:
        case CsvExportDataset::portfolioHistory: break;
    }
    // The same datasets that tableRows() refuses end here, so a caller gets an exception and not a
    // misleading zero.
    throw std::logic_error("dataset " + toString(dataset) + " is counted from the kernel result");
}

}  // namespace qv::csv_rows
