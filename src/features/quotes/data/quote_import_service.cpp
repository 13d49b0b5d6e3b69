/*
 * Turns the bytes of a CSV file into judged rows and later writes the accepted ones as quotes.
 * Preview decodes and splits the lines, matches symbols to assets and compares closes with stored
 * quotes without writing; commit takes rows, normally from a preview, and does not judge them
 * again. Both run as one job on the database and share the key of asset, day and source to spot
 * duplicates. Commit looks stored ids up again, so quotes added or deleted since the preview do
 * not clash, and rebuilds the conflicts after its transaction.
 */
#include "features/quotes/data/quote_import_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_dao.h"
#include "core/database/sync/sync_outbox_service.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/quote_records.h"
#include "core/error/exception_text.h"
#include "core/ids/uuid.h"
#include "core/market_data/models/market_quote.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/quotes/data/quote_reconciliation_service.h"
#include "features/quotes/data/quote_sync_service_providers.h"
#include "platform/database/database_providers.h"
#include "platform/services/app_service_providers.h"

#include <QString>
#include <QStringList>

#include <map>
#include <tuple>

namespace qv {
namespace {

const char* const kBadDateOrClose = "日期或价格无效";
const char* const kSuperseded = "被后面同一资产、日期和来源的行取代";
// What the user sees of a failed write; the database's own text (SQL, constraint names) goes to the log.
const char* const kWriteFailed = "报价写入失败，未导入任何行";

// A stored quote's natural key: asset, day and source.
using QuoteKey = std::tuple<std::string, std::int64_t, std::string>;

// The day enters as an exact instant, so two times on one calendar date are different keys.
QuoteKey keyOf(const std::string& assetId, const DateTime& day, const std::string& source) {
    return {assetId, day.microsecondsSinceEpoch(), source};
}

DateTime epochDay() {
    return DateTime::local(1970, 1, 1);
}

// Accepts LF, CRLF and lone CR in one file. A final line break adds no empty line: "a\n" gives one
// line, and so does "a".
std::vector<std::string> decodeLines(const std::string& bytes) {
    QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));  // malformed sequences replaced
    // A byte order mark must not stick to the first cell: in a file without a header that symbol
    // would miss the asset index.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    std::vector<std::string> lines;
    if (text.isEmpty()) return lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n') continue;
        lines.push_back(text.mid(start, i - start).toStdString());
        // CRLF counts as one break: "a\r\nb" gives a and b, with no empty line between them.
        if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.mid(start).toStdString());
    return lines;
}

// One matching cell is enough, in whatever column and letter case it stands.
bool isHeader(const std::string& line) {
    for (const auto& cell : splitCsvLine(line)) {
        const std::string key = toLowerCase(trim(cell));
        if (key == "symbol" || key == "date") return true;
    }
    return false;
}

// Commas are dropped wherever they stand, so "1,234.50" is read as 1234.50. Text that is still no
// number gives nullopt.
std::optional<Decimal> parseClose(std::string_view cell) {
    std::string text;
    for (char c : trim(cell))
        if (c != ',') text.push_back(c);
    return Decimal::parse(text);
}

bool sameCalendarDay(const DateTime& a, const DateTime& b) {
    return a.year() == b.year() && a.month() == b.month() && a.day() == b.day();
}

// Leaves the asset id and existing id empty, which keeps the row out of the duplicate check in
// preview and out of commit.
QuoteImportRow invalidRow(std::string symbol, DateTime day, Decimal close, std::string currency, std::string source,
                          const char* message) {
    QuoteImportRow r;
    r.symbol = std::move(symbol);
    r.day = day;
    r.close = close;
    r.currency = std::move(currency);
    r.source = std::move(source);
    r.status = QuoteImportStatus::invalid;
    r.message = message;
    return r;
}

}  // namespace

// One pass with a quoting flag. The last cell is pushed after the loop, so the result has at least
// one cell, even for an empty line, and callers may read the first without checking.
std::vector<std::string> splitCsvLine(std::string_view line) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // Inside quotes a doubled quote is consumed as a pair: in "say ""hi""" the pairs
            // around hi give one quote each, and the last quote closes the cell.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                cell.push_back('"');
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            cells.push_back(std::move(cell));
            // A moved-from string has unspecified content, so it is cleared before the next cell
            // is collected.
            cell.clear();
        } else {
            cell.push_back(c);
        }
    }
    cells.push_back(std::move(cell));
    return cells;
}

// The clock is kept by reference and must outlive the service and its running commits. Logger and
// rebuild callback may be absent; commit tests both before use.
QuoteImportService::QuoteImportService(std::shared_ptr<db::AppDatabase> db, const Clock& clock,
                                       std::optional<AppLogger> logger, ConflictRebuild rebuildConflicts)
    : db_(std::move(db)), clock_(clock), logger_(std::move(logger)), rebuildConflicts_(std::move(rebuildConflicts)) {}

QFuture<std::vector<QuoteImportRow>> QuoteImportService::preview(std::string bytes) const {
    auto database = db_;
    return database->run([database, bytes = std::move(bytes)](db::Executor& ex) {
        std::vector<QuoteImportRow> out;
        const std::vector<std::string> lines = decodeLines(bytes);
        if (lines.empty()) return out;
        // The header is looked for in the very first line, blank or not. A header after a blank
        // line is judged as data and comes out invalid, since "date" is no date.
        const std::size_t first = isHeader(lines.front()) ? 1 : 0;

        // Each asset under its symbol and its provider symbol, at most once per key.
        const std::vector<AssetRecord> assets = db::AssetDao(*database).getAll(ex);
        // Holds pointers into assets, which therefore has to stay unchanged for the rest of the
        // job.
        std::map<std::string, std::vector<const AssetRecord*>> index;
        auto add = [&](const std::optional<std::string>& key, const AssetRecord& a) {
            if (!key) return;
            const std::string k = toUpperCase(trim(*key));
            // Blank provider symbols stay out, or a line with an empty symbol could match such an
            // asset.
            if (k.empty()) return;
            auto& list = index[k];
            // An asset whose symbol and provider symbol are equal would otherwise be listed twice,
            // lose the single-candidate shortcut below and need a currency to be found.
            for (const AssetRecord* known : list)
                if (known->id == a.id) return;
            list.push_back(&a);
        };
        for (const auto& a : assets) {
            add(a.symbol, a);
            add(a.providerSymbol, a);
        }

        const db::QuoteDao quotes(*database);
        for (std::size_t n = first; n < lines.size(); ++n) {
            // Trimming comes first so that an indented # still marks a comment.
            const std::string line = trim(lines[n]);
            if (line.empty() || line.front() == '#') continue;
            const std::vector<std::string> cells = splitCsvLine(line);
            if (cells.size() < 3) {
                out.push_back(invalidRow(trim(cells[0]), epochDay(), Decimal(0), "", "import",
                                         "至少需要 symbol,date,close 三列"));
                continue;
            }
            // Same normalisation as the index keys: "aapl " finds AAPL.
            const std::string symbol = toUpperCase(trim(cells[0]));
            const std::optional<DateTime> day = DateTime::tryParse(trim(cells[1]));
            const std::optional<Decimal> close = parseClose(cells[2]);
            // Currency and source are optional, and cells after the fifth are ignored.
            const std::string currency = cells.size() >= 4 ? toUpperCase(trim(cells[3])) : std::string();
            std::string source = cells.size() >= 5 ? trim(cells[4]) : std::string();
            if (source.empty()) source = "import";
            // A price beyond the precision kept anywhere is no price, whatever file it came from.
            if (!day || !close || !(*close > Decimal(0)) || !isWithinQuotePrecision(*close)) {
                // What could be parsed is kept for display: "31/01/2024,10" gives the placeholder
                // day with close 10.
                out.push_back(invalidRow(symbol, day.value_or(epochDay()), close.value_or(Decimal(0)), currency, source,
                                         kBadDateOrClose));
                continue;
            }
            const AssetRecord* asset = nullptr;
            if (const auto it = index.find(symbol); it != index.end()) {
                // A single candidate is taken whatever the currency cell says. Several need an
                // exact currency match: with ABC in USD and HKD, "HKD" picks the second and an
                // empty cell picks none.
                if (it->second.size() == 1) {
                    asset = it->second.front();
                } else {
                    for (const AssetRecord* candidate : it->second)
                        if (candidate->quoteCurrency == currency) {
                            asset = candidate;
                            break;
                        }
                }
            }
            if (!asset) {
                out.push_back(invalidRow(symbol, *day, *close, currency, source, "找不到匹配的资产"));
                continue;
            }
            // The first lookup is by the full key and decides between update and skip. The second
            // finds the latest quote whatever its source, to detect a different close on the same
            // calendar day.
            const auto existing = quotes.findByAssetDaySource(ex, asset->id, *day, source);
            const auto latest = quotes.latestForAssetBefore(ex, asset->id, *day);
            QuoteImportRow r;
            r.symbol = symbol;
            r.day = *day;
            r.close = *close;
            r.source = source;
            r.assetId = asset->id;
            // A stored row under the key rules out a conflict. Without one, a stored 10 from
            // "manual" against an imported 11 is a conflict, while two equal closes give a plain
            // create.
            if (!existing && latest && sameCalendarDay(latest->day, *day) && latest->close != *close) {
                r.currency = currency;
                r.status = QuoteImportStatus::conflict;
                r.message = "同日已有 " + latest->source + " 的不同报价";
            } else {
                r.currency = currency.empty() ? asset->quoteCurrency : currency;
                if (existing) r.existingId = existing->id;
                // With 185.5 stored under the key, a line with 185.5 is skipped and one with 186
                // updates it.
                r.status = !existing                   ? QuoteImportStatus::create
                           : existing->close != *close ? QuoteImportStatus::update
                                                       : QuoteImportStatus::skip;
            }
            out.push_back(std::move(r));
        }
        // The same asset, day and source twice in a file: the later line wins, the earlier is skipped.
        std::map<QuoteKey, std::size_t> lastOfKey;
        for (std::size_t i = 0; i < out.size(); ++i) {
            QuoteImportRow& r = out[i];
            if (!r.assetId || r.status == QuoteImportStatus::invalid) continue;
            // When the key is already present, nothing is inserted and the iterator points at the
            // earlier row's index.
            auto [it, fresh] = lastOfKey.try_emplace(keyOf(*r.assetId, r.day, r.source), i);
            if (fresh) continue;
            QuoteImportRow& earlier = out[it->second];
            earlier.status = QuoteImportStatus::skip;
            earlier.message = kSuperseded;
            // The entry moves on to the later row, so a third duplicate supersedes the second.
            // With equal keys at rows 0 and 2, row 0 becomes skip and the entry ends at 2.
            it->second = i;
        }
        return out;
    });
}

// The job gets copies of the members, not the service itself, so the service may be destroyed
// before the job runs. The timestamp is taken at the call, not when the job starts.
QFuture<int> QuoteImportService::commit(std::vector<QuoteImportRow> rows) const {
    auto database = db_;
    const DateTime now = clock_.nowUtc();
    const auto logger = logger_;
    const auto rebuild = rebuildConflicts_;
    const Clock* clock = &clock_;
    return database->run([database, rows = std::move(rows), now, logger, rebuild, clock](db::Executor& ex) {
        // Points into the captured rows, which live as long as the job. Conflict rows are accepted
        // too: they are stored beside the other source's quote.
        std::vector<const QuoteImportRow*> accepted;
        for (const auto& r : rows)
            if (r.assetId && r.status != QuoteImportStatus::invalid && r.status != QuoteImportStatus::skip)
                accepted.push_back(&r);
        int written = 0;
        if (!accepted.empty()) {
            try {
                // Quotes and change log entries share one transaction, so a failure in either
                // leaves neither behind.
                ex.transaction([&] {
                    const db::QuoteDao quotes(*database);
                    std::vector<QuoteRecordsCompanion> companions;
                    std::vector<std::string> ids;
                    // One row per natural key: a later row for the same asset, day and source replaces the earlier
                    // one under the id chosen for it, instead of clashing with it.
                    std::map<QuoteKey, std::size_t> slotOfKey;
                    for (const QuoteImportRow* r : accepted) {
                        // A row of this asset, day and source that was deleted before comes back under its id:
                        // a new id would clash with it on the natural key.
                        std::optional<std::string> id = r->existingId;
                        bool revive = false;
                        if (!id) {
                            // The last argument makes the lookup include deleted rows. It also
                            // finds a live row stored after the preview; its id is then reused and
                            // there is nothing to revive.
                            if (const auto old =
                                    quotes.findByAssetDaySource(ex, *r->assetId, r->day, r->source, true)) {
                                id = old->id;
                                revive = old->deletedAt.has_value();
                            }
                        }
                        const auto slot = slotOfKey.find(keyOf(*r->assetId, r->day, r->source));
                        // For a key that is new to the database, the lookup finds nothing for the
                        // second row either; the id generated for the first one has to be reused.
                        if (slot != slotOfKey.end()) id = companions[slot->second].id.value();
                        auto c = QuoteRecordsCompanion::insert(id ? *id : newUuidV4(), *r->assetId, r->day, r->close,
                                                               r->currency, now);
                        c.source = r->source;
                        // Setting the field to null clears the deletion mark; a field left unset
                        // is not the same as one set to null.
                        if (revive) c.deletedAt = std::nullopt;
                        if (slot != slotOfKey.end()) {
                            // The replacement must still clear the deletion mark if the earlier
                            // row did, even when the later row brought its own id and skipped the
                            // lookup.
                            if (companions[slot->second].deletedAt.present()) c.deletedAt = std::nullopt;
                            companions[slot->second] = std::move(c);
                            continue;
                        }
                        // The size is read before the push, so it is the index the companion is
                        // about to get.
                        slotOfKey.emplace(keyOf(*r->assetId, r->day, r->source), companions.size());
                        ids.push_back(c.id.value());
                        companions.push_back(std::move(c));
                    }
                    quotes.upsertAll(ex, companions);
                    const db::SyncOutboxService outbox(*database, *clock);
                    // The rows are read back after the upsert so that the change log receives them
                    // as stored.
                    for (const auto& id : ids)
                        if (const auto row = ex.selectOne<QuoteRecord>("WHERE id = ?", {id}))
                            outbox.recordManualQuote(ex, *row);
                    // Counts distinct keys, not accepted rows: three rows of which two share a key
                    // give 2.
                    written = int(companions.size());
                });
            } catch (const std::exception& e) {
                if (logger) logger->error("[行情导入] 写入失败", e.what());
                throw QuoteImportError(kWriteFailed);
            }
            // Runs after the transaction with its own handler: the quotes are already stored, so a
            // failing rebuild is logged and the count is still returned.
            if (rebuild) {
                try {
                    rebuild(ex);
                } catch (...) {
                    if (logger) logger->warning("[行情导入] 冲突重建失败 | " + describeException(std::current_exception()));
                }
            }
        }
        if (logger)
            logger->info("[行情导入] 写入=" + intText(written) + " | 总行数=" + intText(rows.size()));
        return written;
    });
}

// The callback uses the rebuild overload that takes the executor, so it works inside the commit's
// database job instead of queueing another one. Its returned conflict list is ignored.
const Provider<std::shared_ptr<QuoteImportService>> quoteImportServiceProvider{
    "quoteImportServiceProvider", [](Ref& ref) {
        auto database = ref.watch(appDatabaseProvider);
        auto logger = ref.watch(taggedLoggerProvider("行情导入"));
        auto reconciliation = ref.watch(quoteReconciliationServiceProvider);
        return std::make_shared<QuoteImportService>(
            database, systemClock(), logger, [reconciliation](db::Executor& ex) { reconciliation->rebuild(ex); });
    }};

}  // namespace qv
