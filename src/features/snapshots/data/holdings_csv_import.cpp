/*
 * Turns the bytes of a holdings CSV into snapshot rows, one line at a time, inside a single
 * transaction. The text is decoded first, then cut into views, and each data line is resolved
 * against Lookups and ends as either an inserted row or an issue with its line number. Lines of
 * one account and day share a snapshot through a map kept for the run, and the touched snapshots
 * are recorded after the last line. The second overload owns its inputs and queues the same work
 * on the database.
 */
#include "features/snapshots/data/holdings_csv_import.h"

#include "core/database/app_database.h"
#include "core/database/tables/snapshot_balance_records.h"
#include "core/database/tables/snapshot_position_records.h"
#include "core/ids/uuid.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "features/quotes/data/quote_import_service.h"
#include "features/snapshots/data/holdings_snapshot_writer.h"
#include "portfolio/data/holdings_snapshot_repository.h"

#include <QString>

#include <optional>
#include <unordered_map>

namespace qv {
namespace {

// The text as UTF-8 with malformed sequences replaced, without a leading byte-order mark.
std::string decodedText(std::string_view bytes) {
    std::string text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toStdString();
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    // On a text shorter than the mark, compare sees just what is there, finds it different and
    // erases nothing.
    if (text.compare(0, kBom.size(), kBom) == 0) text.erase(0, kBom.size());
    return text;
}

// Lines end at "\n", "\r\n" or a lone "\r"; every line counts, blank ones too.
std::vector<std::string_view> fileLines(std::string_view text) {
    // The views point into the caller's text, which must outlive them. "a\r\n\nb" gives "a", ""
    // and "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // Steps over the second half of "\r\n"; otherwise each such ending would add a blank line
        // and shift the reported line numbers.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Keeps a last line that has no line ending, while a closing "\n" adds no extra blank line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Holds pointers into the caller's vectors, so those must stay alive and unchanged while it is in
// use.
struct Lookups {
    std::unordered_map<std::string, const AccountRecord*> accountById;
    std::unordered_map<std::string, const AccountRecord*> accountByName;
    std::unordered_map<std::string, const AssetRecord*> assetByKey;

    Lookups(const std::vector<AccountRecord>& accounts, const std::vector<AssetRecord>& assets) {
        for (const auto& a : accounts) {
            accountById[a.id] = &a;
            accountByName[trim(a.name)] = &a;  // a later account of the same name wins
        }
        for (const auto& a : assets) {
            // An asset is found under either symbol. If an earlier asset has "XYZ" as provider
            // symbol and a later one as its own symbol, the earlier one is returned.
            for (const std::string& raw : {a.symbol, a.providerSymbol.value_or(std::string())}) {
                std::string key = toUpperCase(trim(raw));
                if (!key.empty()) assetByKey.emplace(std::move(key), &a);  // the first asset keeps a key
            }
        }
    }

    const AccountRecord* account(const std::string& field) const {
        // An id match goes before a name match, so a name equal to another account's id cannot
        // redirect the line.
        if (auto it = accountById.find(field); it != accountById.end()) return it->second;
        if (auto it = accountByName.find(field); it != accountByName.end()) return it->second;
        return nullptr;
    }
    const AssetRecord* asset(const std::string& key) const {
        auto it = assetByKey.find(key);
        return it == assetByKey.end() ? nullptr : it->second;
    }
};

// A column beyond the end reads as empty, so a line may leave out its trailing optional columns.
std::string field(const std::vector<std::string>& fields, std::size_t index) {
    return index < fields.size() ? trim(fields[index]) : std::string();
}

}  // namespace

HoldingsImportResult importHoldingsCsv(db::Executor& ex, db::AppDatabase& database, const Clock& clock,
                                       std::string_view bytes, const std::vector<AccountRecord>& accounts,
                                       const std::vector<AssetRecord>& assets,
                                       const std::function<std::string()>& newId) {
    const auto nextId = [&] { return newId ? newId() : newUuidV4(); };
    const DateTime now = clock.nowUtc();
    const Lookups lookups(accounts, assets);
    const std::string text = decodedText(bytes);
    HoldingsImportResult result;
    // Maps account and day to the snapshot id, so each pair is ensured and listed once however
    // many lines share it.
    std::unordered_map<std::string, std::string> snapshotOfAccountDay;
    const auto issue = [&](int line, HoldingsImportProblem problem) { result.issues.push_back({line, problem}); };

    ex.transaction([&] {
        const auto lines = fileLines(text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const int lineNumber = int(i) + 1;
            const std::string line = trim(lines[i]);
            if (line.empty() || line[0] == '#') continue;
            const std::vector<std::string> fields = splitCsvLine(line);
            if (lineNumber == 1 && toLowerCase(field(fields, 0)) == "account") continue;
            if (fields.size() < 3) {
                issue(lineNumber, HoldingsImportProblem::tooFewColumns);
                continue;
            }
            const AccountRecord* account = lookups.account(field(fields, 0));
            const auto parsed = DateTime::tryParse(field(fields, 1));
            if (!account || !parsed) {
                issue(lineNumber, HoldingsImportProblem::accountOrDate);
                continue;
            }
            // Drops the time of day, so lines of one account at 09:00 and 17:00 on the same date
            // share a snapshot.
            const DateTime day = DateTime::local(parsed->year(), parsed->month(), parsed->day());
            // The key uses the resolved id, so lines naming the account by id and by name meet in
            // the same snapshot.
            const std::string key = account->id + "|" + day.dayKey();
            auto known = snapshotOfAccountDay.find(key);
            // This comes before the kind and amount are checked, so a snapshot is listed even when
            // its line then becomes an issue.
            if (known == snapshotOfAccountDay.end()) {
                known = snapshotOfAccountDay.emplace(key, ensureHoldingsSnapshot(ex, account->id, day, "csv", now)).first;
                result.snapshotIds.push_back(known->second);
            }
            const std::string& snapshotId = known->second;
            const std::string kind = toLowerCase(field(fields, 2));
            const std::string currencyField = toUpperCase(field(fields, 6));
            // Any other kind, an empty one included, is handled as a position.
            if (kind == "cash" || kind == "liability") {
                const auto amount = Decimal::parse(field(fields, 7));
                // Zero is accepted; a liability is also written as a positive amount, its kind
                // telling it from cash.
                if (!amount || amount->isNegative()) {
                    issue(lineNumber, HoldingsImportProblem::invalidAmount);
                    continue;
                }
                auto row = SnapshotBalanceRecordsCompanion::insert(
                    nextId(), snapshotId, kind, currencyField.empty() ? account->currency : currencyField, *amount);
                if (std::string label = field(fields, 8); !label.empty()) row.label = std::move(label);
                ex.insert(row);
            } else {
                // A position line needs its symbol and quantity; a shorter line is that issue.
                const AssetRecord* asset = lookups.asset(toUpperCase(field(fields, 3)));
                // Unlike the amount above, a quantity may be negative.
                const auto quantity = Decimal::parse(field(fields, 4));
                if (!asset || !quantity) {
                    issue(lineNumber, HoldingsImportProblem::assetOrQuantity);
                    continue;
                }
                auto row = SnapshotPositionRecordsCompanion::insert(
                    nextId(), snapshotId, asset->id, *quantity,
                    currencyField.empty() ? asset->quoteCurrency : currencyField);
                // A cost basis that does not parse raises no issue; the empty result is stored and
                // the line still counts as imported.
                row.costBasis = Decimal::parse(field(fields, 5));
                ex.insert(row);
            }
            ++result.imported;
        }
        // Runs after all inserts, so a snapshot filled by ten lines is recorded once, with its
        // rows already written.
        const HoldingsSnapshotRepository repository(database, clock);
        for (const auto& id : result.snapshotIds) repository.record(ex, id);
    });
    return result;
}

QFuture<HoldingsImportResult> importHoldingsCsv(std::shared_ptr<db::AppDatabase> database,
                                                std::shared_ptr<const Clock> clock, std::string bytes,
                                                std::vector<AccountRecord> accounts, std::vector<AssetRecord> assets) {
    db::AppDatabase& db = *database;
    // The job may run after the caller has returned, so it shares ownership of the database and
    // clock and holds the bytes and vectors itself; the views and lookup pointers of the import
    // depend on those.
    return db.transaction([database, clock, bytes = std::move(bytes), accounts = std::move(accounts),
                           assets = std::move(assets)](db::Executor& ex) {
        return importHoldingsCsv(ex, *database, *clock, bytes, accounts, assets);
    });
}

}  // namespace qv
