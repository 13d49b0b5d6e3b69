/*
 * Turns the ledger's tables into the migration bundle in two ways. build() collects the rows as
 * JSON values in an ExportBundle, while exportFile() streams the same lists straight into the
 * file's text. Both take the head on the calling thread, then read through one executor on the
 * database's worker, and both derive the exchange rates from quotes of live currency-pair assets.
 * The two list the tables separately, so a table, key or filter changed in one has to change in
 * the other.
 */
#include "features/export/data/json_export_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/statement_row.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/import_template_records.h"
#include "core/database/tables/platform_records.h"
#include "core/database/tables/portfolio_records.h"
#include "core/database/tables/quote_records.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/preferences/app_locale_mode.h"
#include "core/preferences/preferences_service.h"
#include "core/text/ascii.h"
#include "core/time/clock.h"
#include "features/export/domain/bundle_rows.h"
#include "features/export/domain/export_models.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <unordered_map>

namespace qv {
namespace json_export_impl {

// Keeps soft-deleted rows out. Snapshot positions, snapshot balances and import templates are read
// without this filter.
constexpr const char* kExportLiveRows = "WHERE deleted_at IS NULL";

// Keeps the order of the rows. The JSON is built beside the source rows, so for a moment both are
// in memory.
template <class Row>
BundleRows exportRowsOf(const std::vector<Row>& rows, bundle_keys::Keys keys) {
    BundleRows out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(bundleRow(row, keys));
    return out;
}

// The rate row of a quote of a currency-pair asset; nothing when the symbol is no pair.
std::optional<BundleRow> fxRateRow(const QuoteRecord& q, const std::string& symbol) {
    const auto pair = parseFxPair(symbol);
    if (!pair) return std::nullopt;
    BundleRow rate = BundleRow::object();
    rate["assetId"] = q.assetId;
    rate["symbol"] = symbol;
    rate["from"] = pair->first;
    rate["to"] = pair->second;
    rate["day"] = exportDateText(q.day);
    // The close is written as decimal text, not as a JSON number, so a reader's floating point
    // cannot change its digits.
    rate["rate"] = q.close.toString();
    rate["source"] = q.source;
    rate["createdAt"] = exportDateText(q.createdAt);
    return rate;
}

// Writes the bundle document exactly as ExportBundle::toJsonText would (two-space indent), one value at
// a time, so a large ledger is never held as JSON values.
class BundleTextWriter {
public:
    // Opens the document's object at once. The writer keeps a reference to the buffer, which must
    // outlive it, and finish() has to be the last call.
    explicit BundleTextWriter(QByteArray& out) : out_(out) { out_ += '{'; }

    // The value sits one level deep, so its later lines move right by two spaces.
    void field(const char* key, const BundleRow& value) {
        member(key);
        indented(value, 2);
    }
    // Lists cannot nest or overlap: one counter serves whichever list is open, and it starts again
    // here.
    void beginList(const char* key) {
        member(key);
        out_ += '[';
        rows_ = 0;
    }
    void row(const BundleRow& row) {
        // The old count decides the separator: the first row gets a line break alone, each later
        // one a comma before it.
        out_ += rows_++ ? ",\n    " : "\n    ";
        indented(row, 4);
    }
    // An empty list closes on the same line as "[]", which is how the JSON library lays it out
    // too.
    void endList() { out_ += rows_ ? "\n  ]" : "]"; }
    void finish() { out_ += members_ ? "\n}" : "}"; }

private:
    void member(const char* key) {
        out_ += members_++ ? ",\n  " : "\n  ";
        // Dumping the key as a JSON string adds the quotes and any escapes.
        out_ += BundleRow(key).dump();
        out_ += ": ";
    }
    // A value's own pretty text with every line after the first moved right; strings hold no raw
    // line breaks, so each one is a line of the layout.
    void indented(const BundleRow& value, int by) {
        // Bytes that are not valid UTF-8 become the replacement character; the library's default
        // would throw and fail the whole export over one bad text.
        const std::string text = value.dump(2, ' ', false, BundleRow::error_handler_t::replace);
        std::size_t from = 0;
        // Copies up to and including each line break, then pads the line that follows. A row {"a":
        // 1} moved by 4 keeps its opening brace in place, has "a" at 2 + 4 = 6 spaces and its
        // closing brace at 4.
        for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
            out_.append(text.data() + from, qsizetype(nl + 1 - from));
            out_.append(by, ' ');
        }
        // What follows the last line break, or the whole text of a one-line value.
        out_.append(text.data() + from, qsizetype(text.size() - from));
    }

    QByteArray& out_;
    int members_ = 0;
    int rows_ = 0;
};

// Writes one table as one list, converting and appending each row before the next is handled.
// `seen` gets the typed row first, so a caller can pick up what a later list needs; an empty
// `tail` reads the table unfiltered.
template <class Row, class Seen = void (*)(const Row&)>
void streamRows(db::Executor& ex, BundleTextWriter& out, const char* key, std::string_view tail,
                bundle_keys::Keys keys, Seen seen = [](const Row&) {}) {
    out.beginList(key);
    ex.forEachStatementRow(Row::Table::info(), tail, {}, [&](const db::StatementRow& r) {
        const Row row = Row::fromStatement(r);
        seen(row);
        out.row(bundleRow(row, keys));
    });
    out.endList();
}

// Trims ASCII spaces and raises ASCII letters: " usd " becomes "USD". A blank text ends up empty,
// not replaced by a default.
std::string exportTrimmedUpper(std::string s) {
    const auto notSpace = [](unsigned char c) { return !isAsciiSpace(static_cast<char>(c)); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    // base() of the reverse match points just past the last kept character: in "usd " that is
    // index 3, so the trailing space goes. If the first erase left nothing, this range is empty.
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return asciiUpper(c); });
    return s;
}

}  // namespace json_export_impl
using namespace json_export_impl;

JsonExportService::JsonExportService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock,
                                     std::shared_ptr<const PreferencesService> preferences, std::string appVersion)
    : database_(std::move(database)), clock_(std::move(clock)), preferences_(std::move(preferences)),
      appVersion_(std::move(appVersion)) {}

// Reads the clock and the preferences on the caller's thread, before any work moves to the
// database's worker.
ExportBundle JsonExportService::head() const {
    ExportBundle head;
    head.exportedAt = clock_->now().toLocal();
    head.appVersion = appVersion_;
    // Without a preferences service these entries stay unset, as in the copy a replacing restore
    // makes first.
    if (preferences_) {
        head.preferences["themeMode"] = std::string(themeModeName(preferences_->themeMode()));
        head.preferences["localeMode"] = std::string(storageValue(preferences_->localeMode()));
        head.preferences["screenshotProtection"] = preferences_->screenshotProtection();
        head.preferences["onboardingCompleted"] = preferences_->onboardingCompleted();
    }
    return head;
}

QFuture<ExportBundle> JsonExportService::build() const {
    ExportBundle head = this->head();
    // The task holds the database itself and not this service, so the service may be replaced
    // while the export runs.
    const auto database = database_;
    return database_->run([database, head = std::move(head)](db::Executor& ex) {
        // The captured head is const inside the task, so the bundle starts as a copy of it.
        ExportBundle b = head;
        b.platforms = exportRowsOf(ex.selectRows<PlatformRecord>(kExportLiveRows), bundle_keys::platforms);
        b.portfolios = exportRowsOf(ex.selectRows<PortfolioRecord>(kExportLiveRows), bundle_keys::portfolios);
        b.accounts = exportRowsOf(ex.selectRows<AccountRecord>(kExportLiveRows), bundle_keys::accounts);
        // Kept as typed rows past their conversion, because the rate lookup below points into
        // them.
        const auto assets = ex.selectRows<AssetRecord>(kExportLiveRows);
        b.assets = exportRowsOf(assets, bundle_keys::assets);
        b.activities = exportRowsOf(ex.selectRows<ActivityRecord>(kExportLiveRows), bundle_keys::activities);
        const auto quotes = ex.selectRows<QuoteRecord>(kExportLiveRows);
        b.quotes = exportRowsOf(quotes, bundle_keys::quotes);
        b.holdingsSnapshots = exportRowsOf(ex.selectRows<HoldingsSnapshotRecord>(kExportLiveRows), bundle_keys::holdingsSnapshots);
        b.snapshotPositions = exportRowsOf(ex.selectRows<SnapshotPositionRecord>(), bundle_keys::snapshotPositions);
        b.snapshotBalances = exportRowsOf(ex.selectRows<SnapshotBalanceRecord>(), bundle_keys::snapshotBalances);
        b.taxonomies = exportRowsOf(ex.selectRows<TaxonomyRecord>(kExportLiveRows), bundle_keys::taxonomies);
        b.taxonomyCategories = exportRowsOf(ex.selectRows<TaxonomyCategoryRecord>(kExportLiveRows), bundle_keys::taxonomyCategories);
        b.assetTaxonomyAssignments =
            exportRowsOf(ex.selectRows<AssetTaxonomyAssignmentRecord>(kExportLiveRows), bundle_keys::assetTaxonomyAssignments);
        b.importTemplates = exportRowsOf(ex.selectRows<ImportTemplateRecord>(), bundle_keys::importTemplates);
        b.appKv = database->appKvDao().readAll(ex);

        // Rates of the live currency-pair assets, for tools that read the file.
        std::unordered_map<std::string, const AssetRecord*> pairs;
        // The pointers refer to elements of `assets`, which is const and outlives this map.
        for (const auto& a : assets)
            if (a.instrumentType == "fx") pairs.emplace(a.id, &a);
        for (const auto& q : quotes) {
            const auto it = pairs.find(q.assetId);
            // Quotes of other instruments, or of a pair whose asset was deleted, give no rate.
            if (it == pairs.end()) continue;
            if (auto rate = fxRateRow(q, it->second->symbol)) b.fxRates.push_back(std::move(*rate));
        }
        const auto base = b.appKv.find("finance.base_currency");
        // USD stands in only when the setting is absent; a stored value is normalized as it is.
        b.baseCurrency = base == b.appKv.end() ? "USD" : exportTrimmedUpper(base->second);
        return b;
    });
}

QFuture<ExportedFile> JsonExportService::exportFile() const {
    const auto database = database_;
    return database_->run([database, head = head(), clock = clock_](db::Executor& ex) {
        QByteArray text;
        BundleTextWriter out(text);
        // Read before anything is written, because the base currency comes near the top of the
        // document while the settings themselves come near its end.
        const auto kv = database->appKvDao().readAll(ex);
        const auto base = kv.find("finance.base_currency");
        out.field("schemaVersion", head.schemaVersion);
        out.field("appName", head.appName);
        out.field("appVersion", head.appVersion);
        // The head holds local time; the file gets the same moment in UTC.
        out.field("exportedAt", head.exportedAt.toUtc().toIso8601String());
        out.field("baseCurrency", base == kv.end() ? std::string("USD") : exportTrimmedUpper(base->second));
        streamRows<PlatformRecord>(ex, out, "platforms", kExportLiveRows, bundle_keys::platforms);
        streamRows<PortfolioRecord>(ex, out, "portfolios", kExportLiveRows, bundle_keys::portfolios);
        streamRows<AccountRecord>(ex, out, "accounts", kExportLiveRows, bundle_keys::accounts);
        // Filled while the assets are streamed, so they have to be written before the rates. The
        // symbols are copied, since each row is gone after its callback.
        std::unordered_map<std::string, std::string> fxSymbols;
        streamRows<AssetRecord>(ex, out, "assets", kExportLiveRows, bundle_keys::assets, [&](const AssetRecord& a) {
            if (a.instrumentType == "fx") fxSymbols.emplace(a.id, a.symbol);
        });
        streamRows<ActivityRecord>(ex, out, "activities", kExportLiveRows, bundle_keys::activities);
        streamRows<QuoteRecord>(ex, out, "quotes", kExportLiveRows, bundle_keys::quotes);
        // The quotes again, in the same order, for the rates of the live currency pairs.
        out.beginList("fxRates");
        // Without currency pairs the second scan is skipped, but the list is still written, as
        // "[]".
        if (!fxSymbols.empty()) {
            // The rates cannot be written during the first pass, as the writer has one list open
            // at a time. Scanning the table again costs a read but avoids holding the rates or the
            // quotes in memory.
            ex.forEachStatementRow(QuoteRecordsTable::info(), kExportLiveRows, {}, [&](const db::StatementRow& r) {
                const QuoteRecord q = QuoteRecord::fromStatement(r);
                const auto it = fxSymbols.find(q.assetId);
                if (it == fxSymbols.end()) return;
                if (auto rate = fxRateRow(q, it->second)) out.row(*rate);
            });
        }
        out.endList();
        streamRows<HoldingsSnapshotRecord>(ex, out, "holdingsSnapshots", kExportLiveRows,
                                           bundle_keys::holdingsSnapshots);
        streamRows<SnapshotPositionRecord>(ex, out, "snapshotPositions", {}, bundle_keys::snapshotPositions);
        streamRows<SnapshotBalanceRecord>(ex, out, "snapshotBalances", {}, bundle_keys::snapshotBalances);
        streamRows<TaxonomyRecord>(ex, out, "taxonomies", kExportLiveRows, bundle_keys::taxonomies);
        streamRows<TaxonomyCategoryRecord>(ex, out, "taxonomyCategories", kExportLiveRows,
                                           bundle_keys::taxonomyCategories);
        streamRows<AssetTaxonomyAssignmentRecord>(ex, out, "assetTaxonomyAssignments", kExportLiveRows,
                                                  bundle_keys::assetTaxonomyAssignments);
        BundleRow settings = BundleRow::object();
        // Set up front so that a ledger without settings still writes an empty object here.
        settings["appKv"] = BundleRow::object();
        for (const auto& [k, v] : kv) settings["appKv"][k] = v;
        settings["preferences"] = head.preferences;
        out.field("settings", settings);
        streamRows<ImportTemplateRecord>(ex, out, "importTemplates", {}, bundle_keys::importTemplates);
        // Closes the document while the writer's buffer is still in place; the next statement
        // moves the text out.
        out.finish();
        // The stamp is taken after the writing, so for a long export it can be later than
        // exportedAt.
        return ExportedFile{"quenval-backup-" + exportStamp(clock->now()) + ".json", std::move(text),
                            "application/json"};
    });
}

}  // namespace qv
