#include "portfolio/data/projection_repository.h"

#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <exception>
#include <functional>
#include <iterator>
#include <future>
#include <map>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/database/app_database.h"
#include "core/database/statement_row.h"
#include "core/database/tables/daily_account_valuation_records.h"
#include "core/database/tables/lot_disposal_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/projection_keyframe_records.h"
#include "core/database/tables/projection_snapshot_records.h"
#include "core/database/tables/projection_state_records.h"
#include "core/database/value_codec.h"
#include "core/memory/bulk_memory.h"
#include "core/time/clock.h"
#include "kernel/kernel_decimal.h"
#include "kernel/portfolio_kernel.h"
#include "portfolio/data/facts_codec.h"
#include "portfolio/data/parallel_work.h"
#include "portfolio/data/projection_codec.h"
#include "portfolio/data/stored_series.h"
#include "portfolio/data/stored_text_parts.h"
#include "portfolio/data/valuation_rows.h"

namespace qv {

namespace {

constexpr const char* kCacheScope = "@cache";
// The row that keeps the stored facts apart from the cache text: a cache hit is served without them.
constexpr const char* kFactsScope = "@facts";
// The row that keeps the account series in one text (stored_series.h), named by the cache text written
// with it: a launch reads it instead of the valuation rows.
constexpr const char* kSeriesScope = "@series";
// The member of the cache text that names it, always its last: "seriesRow":{"digest":"…"}.
constexpr std::string_view kSeriesMember = ",\"seriesRow\":{\"digest\":\"";
// The row that keeps the account states ("accountStateRows") apart from the cache text, in parts: a write
// that leaves most states as they were writes only the parts that changed. Named by the member of the
// cache text right before the series member (or its last): "statesRow":{"digest":"…"}.
constexpr const char* kStatesScope = "@states";
constexpr std::string_view kStatesMember = ",\"statesRow\":{\"digest\":\"";
// The row that keeps the disposals ("disposalRows") apart from the cache text, in parts: a refold leaves
// the disposals of the days before its first dirty day as they were, and those parts are not written
// again. Named by the member of the cache text right before the states member: "disposalsRow":{"digest":"…"}.
constexpr const char* kDisposalsScope = "@disposals";
constexpr std::string_view kDisposalsMember = ",\"disposalsRow\":{\"digest\":\"";

using Clock_ = std::chrono::steady_clock;

std::chrono::milliseconds since(Clock_::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock_::now() - start);
}

std::string storedWord(CostBasisMethod method) {
    return std::string(storageValue(method));
}

// The snapshot amounts exactly as held, cash and liabilities sorted by code.
void appendAmounts(std::string& out, const DailyAccountSnapshot::AmountMap* map) {
    if (map == nullptr) return;
    std::vector<std::pair<const std::string*, const Decimal*>> entries;
    for (const auto& [code, amount] : *map) entries.emplace_back(&code, &amount);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    bool first = true;
    for (const auto& [code, amount] : entries) {
        if (!first) out.push_back(',');
        first = false;
        out += *code;
        out.push_back('=');
        out += amount->toString();
    }
}

db::SqlArgs args(std::initializer_list<db::SqlValue> values) {
    return db::SqlArgs(values);
}

// The bound values of valuation rows, in the table's column order. One encoder per thread.
class ValuationEncoder {
public:
    static constexpr std::size_t kColumns = 28;

    ValuationEncoder(const DateTime& now, const std::string& baseCurrency)
        : now_(db::codec::toSql(now)), baseCurrency_(baseCurrency) {}

    void encode(const DailyValuation& v, db::SqlArgs& out) {
        auto dec = [&](const Decimal& d) { out.push_back(db::codec::toSql(roundStored(d))); };
        out.emplace_back(v.scopeId + "_" + compactDayKey(v.date));
        out.emplace_back(v.scopeId);
        out.push_back(dayValue(v.date));
        out.emplace_back(v.accountCurrency);
        out.emplace_back(baseCurrency_);
        out.push_back(db::codec::toSql(normalizeKernelDecimal(v.fxRateToBase)));
        for (const Decimal* d :
             {&v.cashBalance, &v.liabilityBalance, &v.investmentMarketValue, &v.totalValue, &v.costBasis, &v.bookBasis,
              &v.netContribution, &v.cashBalanceBase, &v.liabilityBalanceBase, &v.investmentMarketValueBase,
              &v.totalValueBase, &v.costBasisBase, &v.bookBasisBase, &v.netContributionBase,
              &v.performanceEligibleValueBase}) {
            dec(*d);
        }
        out.emplace_back(std::string(memberName(v.valueStatus)));
        out.emplace_back(std::string(memberName(v.basisStatus)));
        dec(v.flow.inflowBase());
        dec(v.flow.outflowBase());
        out.emplace_back(std::string(memberName(v.flow.source)));
        out.push_back(now_);
        out.push_back(now_);
    }

private:
    // Local midnight, once per calendar day: the accounts share their days.
    const db::SqlValue& dayValue(LocalDate day) {
        auto it = days_.find(day.epochDay());
        if (it == days_.end()) it = days_.emplace(day.epochDay(), db::codec::toSql(localMidnight(day))).first;
        return it->second;
    }

    db::SqlValue now_;
    const std::string& baseCurrency_;
    std::unordered_map<std::int64_t, db::SqlValue> days_;
};

// Valuation rows go in as statements of many rows each, their values bound straight from the
// valuations: a full write is one row per account and day, tens of thousands of them. Their values
// are made on another thread while the statements before them run.
class ValuationWriter {
public:
    ValuationWriter(db::Executor& ex, const DateTime& now, const std::string& baseCurrency, bool upsert)
        : ex_(ex), now_(now), baseCurrency_(baseCurrency), upsert_(upsert) {
        const auto& columns = DailyAccountValuationRecordsTable::info().columns();
        if (columns.size() != kColumns) throw std::logic_error("daily_account_valuation_records changed its columns");
        for (const auto& c : columns) {
            if (!columnList_.empty()) columnList_ += ", ";
            columnList_ += db::quoteIdent(c.name);
            if (c.name == "id") continue;
            if (!conflictSet_.empty()) conflictSet_ += ", ";
            conflictSet_ += db::quoteIdent(c.name) + " = excluded." + db::quoteIdent(c.name);
        }
    }

    // Writes the rows in order; the number of rows written.
    std::size_t write(const std::vector<const DailyValuation*>& rows) {
        if (rows.empty()) return 0;
        const std::size_t statements = (rows.size() + kRowsPerStatement - 1) / kRowsPerStatement;
        const std::size_t blocks = (statements + kStatementsPerBlock - 1) / kStatementsPerBlock;
        // Blocks alternate between two encoders and buffers, each used by one thread at a time.
        ValuationEncoder encoders[2] = {{now_, baseCurrency_}, {now_, baseCurrency_}};
        std::vector<db::SqlArgs> buffers[2];
        auto encodeBlock = [&](std::size_t b) {
            const std::size_t first = b * kStatementsPerBlock;
            encodeStatements(encoders[b % 2], rows, first, std::min(statements, first + kStatementsPerBlock) - first,
                             buffers[b % 2]);
        };
        encodeBlock(0);
        for (std::size_t b = 0; b < blocks; ++b) {
            std::future<void> next;
            if (b + 1 < blocks) next = std::async(std::launch::async, encodeBlock, b + 1);
            try {
                execute(buffers[b % 2]);
            } catch (...) {
                if (next.valid()) next.wait();
                throw;
            }
            if (next.valid()) next.get();
        }
        ex_.markUpdated("daily_account_valuation_records", db::UpdateKind::Insert);
        return rows.size();
    }

    // The statements' values of rows written by writeEncoded, made beforehand on any thread.
    static std::vector<db::SqlArgs> encode(const DateTime& now, const std::string& baseCurrency,
                                           const std::vector<const DailyValuation*>& rows) {
        ValuationEncoder encoder(now, baseCurrency);
        std::vector<db::SqlArgs> out;
        encodeStatements(encoder, rows, 0, (rows.size() + kRowsPerStatement - 1) / kRowsPerStatement, out);
        return out;
    }

    // Writes rows encoded by encode, as write would; the number of rows written.
    std::size_t writeEncoded(const std::vector<db::SqlArgs>& statements) {
        if (statements.empty()) return 0;
        const std::size_t rows = execute(statements);
        ex_.markUpdated("daily_account_valuation_records", db::UpdateKind::Insert);
        return rows;
    }

private:
    // The values of `count` statements from statement `first` on, into `out` (whose buffers are reused).
    static void encodeStatements(ValuationEncoder& encoder, const std::vector<const DailyValuation*>& rows,
                                 std::size_t first, std::size_t count, std::vector<db::SqlArgs>& out) {
        out.resize(count);
        for (std::size_t s = 0; s < count; ++s) {
            db::SqlArgs& values = out[s];
            values.clear();
            values.reserve(kColumns * kRowsPerStatement);
            const std::size_t begin = (first + s) * kRowsPerStatement;
            const std::size_t end = std::min(rows.size(), begin + kRowsPerStatement);
            for (std::size_t i = begin; i < end; ++i) encoder.encode(*rows[i], values);
        }
    }

    // Runs the statements in order; the number of rows they wrote.
    std::size_t execute(const std::vector<db::SqlArgs>& statements) {
        std::size_t rows = 0;
        for (const db::SqlArgs& values : statements) {
            ex_.execute(sqlFor(values.size() / kColumns), values);
            rows += values.size() / kColumns;
        }
        return rows;
    }

    static constexpr std::size_t kColumns = ValuationEncoder::kColumns;
    static constexpr std::size_t kRowsPerStatement = 64;
    static constexpr std::size_t kStatementsPerBlock = 16;

    const std::string& sqlFor(std::size_t rows) {
        std::string& sql = rows == kRowsPerStatement ? fullSql_ : partSql_;
        if (sql.empty() || (rows != kRowsPerStatement && partRows_ != rows)) {
            sql = "INSERT INTO daily_account_valuation_records (" + columnList_ + ") VALUES ";
            std::string one = "(";
            for (std::size_t i = 0; i < kColumns; ++i) one += i ? ", ?" : "?";
            one += ")";
            for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", " : "") + one;
            if (upsert_) sql += " ON CONFLICT (id) DO UPDATE SET " + conflictSet_;
            if (rows != kRowsPerStatement) partRows_ = rows;
        }
        return sql;
    }

    db::Executor& ex_;
    DateTime now_;
    const std::string& baseCurrency_;
    bool upsert_;
    std::string columnList_;
    std::string conflictSet_;
    std::string fullSql_;
    std::string partSql_;
    std::size_t partRows_ = 0;
};

// The index of a column among a table's columns, as its rows are read.
int columnAt(const db::TableInfo& info, std::string_view name) {
    const auto& columns = info.columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == name) return static_cast<int>(i);
    }
    throw std::logic_error(info.name() + " has no column " + std::string(name));
}

// A copy of a large text in memory brought in at once (see bulk_memory.h): stored texts run to tens
// of megabytes, and filling fresh pages one fault at a time costs more than the copy.
std::string bulkCopy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    prepareBulkMemory(out.data(), out.capacity());
    out.append(text);
    return out;
}

// The members of the cache text that a load uses. The facts, most of the text, keep its buffer; the
// others are copied out of it.
struct StoredCacheText {
    bool usable = false;  // one JSON object
    std::int64_t version = 0;
    std::optional<std::string> facts, accountStates, disposals, issues, accountSnapshots, asOfKey, scopeFlows,
        factsHead, factsRow, accountStateRows, disposalRows;

    static StoredCacheText split(std::string text, std::int64_t version) {
        StoredCacheText out;
        out.version = version;
        const auto members = splitJsonObject(text, false);
        if (!members) return out;
        out.usable = true;
        // The first of a name given twice, as the tree reader takes it.
        auto find = [&](std::string_view name) -> const std::string_view* {
            for (const auto& [k, v] : *members) {
                if (k == name) return &v;
            }
            return nullptr;
        };
        auto take = [&](std::string_view name, std::optional<std::string>& into) {
            if (const std::string_view* v = find(name)) into = bulkCopy(*v);
        };
        take("accountStates", out.accountStates);
        take("disposals", out.disposals);
        take("accountStateRows", out.accountStateRows);
        take("disposalRows", out.disposalRows);
        take("issues", out.issues);
        take("accountSnapshots", out.accountSnapshots);
        take("asOfKey", out.asOfKey);
        take("scopeFlows", out.scopeFlows);
        take("factsHead", out.factsHead);
        take("factsRow", out.factsRow);
        if (const std::string_view* facts = find("facts")) {
            const std::size_t at = static_cast<std::size_t>(facts->data() - text.data());
            const std::size_t size = facts->size();
            text.erase(at + size);
            text.erase(0, at);
            out.facts = std::move(text);
        }
        return out;
    }

    // The decoded value of a member; null when it is missing.
    static OrderedJson member(const std::optional<std::string>& text) {
        return text ? decodeJson(*text) : OrderedJson();
    }
};

// A partial write's stored keyframes from its accounts' dirty days on that a fresh insert of the same
// payload would leave as they are (the default version, the day as written): per account, the stored
// day and payload. A refold's keyframes mostly come out as stored (the other accounts of its transfer
// groups, the days before a late change), and one runs to hundreds of kilobytes: those equal to the
// stored bytes are not written again.
using StoredKeyframes = std::unordered_map<std::string, std::map<std::int64_t, std::string>>;

// Up to this many valuation rows a partial write encodes them all before its transactions.
constexpr std::size_t kValuationsEncodedAhead = 20'000;

// Beyond this many keyframes (a refold from far back) the stored ones are not held for the comparison:
// they would stand in memory by the hundred megabytes, and they are written as given.
constexpr std::size_t kComparedKeyframes = 128;

// None when more than kComparedKeyframes are stored from the dirty days on.
StoredKeyframes readStoredKeyframes(db::Executor& ex, const DirtyAccounts& dirty) {
    StoredKeyframes out;
    std::size_t stored = 0;
    for (const auto& [id, from] : dirty) {
        const auto count = ex.selectValue(
            "SELECT count(*) FROM projection_keyframe_records WHERE account_id = ? AND date >= ?",
            args({id, db::codec::toSql(localMidnight(from))}));
        stored += count ? static_cast<std::size_t>(count->toInt()) : 0;
        if (stored > kComparedKeyframes) return out;
    }
    for (const auto& [id, from] : dirty) {
        auto& days = out[id];
        for (const db::ResultRow& row : ex.select(
                 "SELECT date, payload_json FROM projection_keyframe_records WHERE account_id = ? AND date >= ? "
                 "AND version = 1 AND typeof(date) = 'integer' AND typeof(payload_json) = 'text'",
                 args({id, db::codec::toSql(localMidnight(from))}))) {
            days.emplace(row.at(0).toInt(), row.at(1).text());
        }
    }
    return out;
}

// The accounts of a keyframe write, in the map's order, each with its days in date order.
struct KeyframeAccount {
    const std::string* id;
    std::vector<std::pair<std::int64_t, const AccountState*>> days;
    KeyframeStateEncoder encoder;
};

std::vector<KeyframeAccount> keyframeAccounts(const std::optional<DirtyAccounts>& dirty, const KeyframeMap* keyframes,
                                              std::size_t& mostDays) {
    std::vector<KeyframeAccount> accounts;
    mostDays = 0;
    if (keyframes == nullptr) return accounts;
    for (const auto& [id, days] : *keyframes) {
        if ((dirty && !dirty->contains(id)) || days.empty()) continue;
        KeyframeAccount& account = accounts.emplace_back(KeyframeAccount{&id, {}, {}});
        for (const auto& [epochDay, state] : days) account.days.emplace_back(epochDay, &state);
        mostDays = std::max(mostDays, days.size());
    }
    return accounts;
}

// A slice takes the next this many keyframes of every account.
std::size_t keyframesPerSlice(std::size_t accounts) {
    return std::max<std::size_t>(1, 128 / std::max<std::size_t>(1, accounts));
}

// The payloads made ahead for exactly these accounts and days, or null.
const EncodedKeyframes* matchingAhead(const EncodedKeyframes* ahead, const KeyframeMap* keyframes,
                                      const std::vector<KeyframeAccount>& accounts) {
    if (ahead == nullptr || keyframes == nullptr || ahead->source.get() != keyframes ||
        ahead->accounts.size() != accounts.size())
        return nullptr;
    for (std::size_t a = 0; a < accounts.size(); ++a) {
        if (ahead->accounts[a].first != *accounts[a].id ||
            ahead->accounts[a].second.size() != accounts[a].days.size())
            return nullptr;
    }
    return ahead;
}

}  // namespace

std::shared_ptr<const EncodedKeyframes> encodeKeyframesAhead(std::shared_ptr<const KeyframeMap> keyframes,
                                                             const DirtyAccounts& dirty) {
    if (!keyframes) return nullptr;
    std::size_t mostDays = 0;
    std::vector<KeyframeAccount> accounts = keyframeAccounts(dirty, keyframes.get(), mostDays);
    if (mostDays > keyframesPerSlice(accounts.size())) return nullptr;
    auto out = std::make_shared<EncodedKeyframes>();
    out->accounts.resize(accounts.size());
    forEachInParallel(accounts.size(), [&](std::size_t a) {
        auto& [id, payloads] = out->accounts[a];
        id = *accounts[a].id;
        payloads.reserve(accounts[a].days.size());
        for (const auto& [epochDay, state] : accounts[a].days) payloads.push_back(accounts[a].encoder.encode(*state));
    });
    out->source = std::move(keyframes);
    return out;
}

namespace {

// `whileEncoding` runs on this thread while the first keyframes encode, before their transaction opens.
// `stored`: for a partial write, filled by `whileEncoding` (readStoredKeyframes); else null.
// `ahead`: the payloads made before the write, taken when they were made from `keyframes`.
void persistKeyframes(db::Executor& ex, const std::optional<DirtyAccounts>& dirty, const KeyframeMap* keyframes,
                      const DateTime& now, const std::function<void()>& whileEncoding,
                      const StoredKeyframes* stored,
                      const std::function<std::shared_ptr<const EncodedKeyframes>()>& ahead = {}) {
    // A stored keyframe must hold the account's state at its date under the current ledger: a full
    // write clears them all, a refold clears its accounts' from their first dirty day.
    if (dirty && keyframes == nullptr) return whileEncoding();
    std::size_t mostDays = 0;
    std::vector<KeyframeAccount> accounts = keyframeAccounts(dirty, keyframes, mostDays);
    using Account = KeyframeAccount;
    auto accountOf = [&accounts](const std::string& id) -> const Account* {
        for (const Account& a : accounts) {
            if (*a.id == id) return &a;
        }
        return nullptr;
    };
    auto storedDate = [](std::int64_t epochDay) {
        return db::codec::toSql(localMidnight(LocalDate::fromEpochDay(epochDay)));
    };
    // Set by the first slice, before any slice reads it.
    std::shared_ptr<const EncodedKeyframes> madeAhead;
    const EncodedKeyframes* encoded = nullptr;
    // Payloads run to a hundred megabytes for a large ledger: they are made a slice at a time and
    // each is bound where it lies. A slice takes the next few keyframes of every account; accounts
    // encode on several threads, each through its own encoder, so that along all of an account's
    // keyframes the positions that did not change reuse their text. The next slice encodes while
    // this one is written.
    const std::size_t perSlice = keyframesPerSlice(accounts.size());
    const std::size_t slices = (mostDays + perSlice - 1) / perSlice;
    struct Slice {
        std::vector<std::pair<const Account*, std::size_t>> keyframes;  // account, index of its day
        std::vector<std::string> payloads;
        std::vector<const std::string*> texts;  // the payloads, or those made ahead
    };
    // Slices are encoded into two buffers in turn, whose texts keep their room from one slice to the
    // next: a hundred megabytes of payloads would otherwise fault in afresh, page by page.
    auto encodeSlice = [&accounts, perSlice, &encoded](std::size_t s, Slice& slice) {
        slice.keyframes.clear();
        std::vector<std::pair<std::size_t, std::size_t>> ranges(accounts.size());  // into slice.keyframes
        for (std::size_t a = 0; a < accounts.size(); ++a) {
            const std::size_t first = std::min(s * perSlice, accounts[a].days.size());
            const std::size_t last = std::min(first + perSlice, accounts[a].days.size());
            ranges[a] = {slice.keyframes.size(), slice.keyframes.size() + (last - first)};
            for (std::size_t d = first; d < last; ++d) slice.keyframes.emplace_back(&accounts[a], d);
        }
        slice.texts.resize(slice.keyframes.size());
        if (encoded != nullptr) {
            for (std::size_t a = 0; a < accounts.size(); ++a) {
                for (std::size_t i = ranges[a].first; i < ranges[a].second; ++i)
                    slice.texts[i] = &encoded->accounts[a].second[slice.keyframes[i].second];
            }
            return;
        }
        if (slice.payloads.size() < slice.keyframes.size()) slice.payloads.resize(slice.keyframes.size());
        forEachInParallel(accounts.size(), [&](std::size_t a) {
            for (std::size_t i = ranges[a].first; i < ranges[a].second; ++i) {
                const std::string text =
                    accounts[a].encoder.encode(*accounts[a].days[slice.keyframes[i].second].second);
                slice.payloads[i].assign(text);  // a copy into the room the buffer has
                slice.texts[i] = &slice.payloads[i];
            }
        });
    };
    Slice buffers[2];
    std::future<void> next;  // after the buffers: a pending slice is waited for before they go
    // Payloads made ahead are waited for here, while `whileEncoding` runs.
    auto firstSlice = [&] {
        if (ahead) {
            try {
                madeAhead = ahead();
            } catch (...) {
                madeAhead = nullptr;  // encoded here instead
            }
            encoded = matchingAhead(madeAhead.get(), keyframes, accounts);
        }
        encodeSlice(0, buffers[0]);
    };
    if (slices > 0) next = std::async(std::launch::async, firstSlice);
    whileEncoding();
    ex.transaction([&] {
        if (!dirty) {
            ex.deleteWhere<ProjectionKeyframeRecordsTable>();
        } else {
            // A stored keyframe of a day the write gives again stays for the comparison below; the
            // others from the dirty day on go.
            for (const auto& [id, from] : *dirty) {
                db::SqlArgs bound = args({id, db::codec::toSql(localMidnight(from))});
                std::string notGiven;
                const auto storedDays = stored != nullptr ? stored->find(id) : StoredKeyframes::const_iterator();
                const Account* account = stored != nullptr && storedDays != stored->end() ? accountOf(id) : nullptr;
                for (std::size_t d = 0; account != nullptr && d < account->days.size(); ++d) {
                    const db::SqlValue date = storedDate(account->days[d].first);
                    if (!date.isInt() || !storedDays->second.contains(date.toInt())) continue;
                    notGiven += notGiven.empty() ? " AND date NOT IN (?" : ", ?";
                    bound.push_back(date);
                }
                if (!notGiven.empty()) notGiven += ")";
                ex.deleteWhere<ProjectionKeyframeRecordsTable>("account_id = ? AND date >= ?" + notGiven, bound);
            }
        }
        const db::SqlValue created = db::codec::toSql(now);
        for (std::size_t s = 0; s < slices; ++s) {
            next.get();
            const Slice& slice = buffers[s % 2];
            if (s + 1 < slices)
                next = std::async(std::launch::async, encodeSlice, s + 1, std::ref(buffers[(s + 1) % 2]));
            for (std::size_t i = 0; i < slice.keyframes.size(); ++i) {
                const auto& [account, d] = slice.keyframes[i];
                db::SqlValue date = storedDate(account->days[d].first);
                if (dirty && stored != nullptr && date.isInt()) {
                    if (const auto days = stored->find(*account->id); days != stored->end()) {
                        const auto same = days->second.find(date.toInt());
                        if (same != days->second.end() && same->second == *slice.texts[i]) continue;
                    }
                }
                db::SqlArgs row;
                row.reserve(4);
                row.emplace_back(*account->id);
                row.push_back(std::move(date));
                row.emplace_back(*slice.texts[i]);
                row.push_back(created);
                ex.execute(
                    "INSERT INTO projection_keyframe_records (account_id, date, payload_json, created_at) "
                    "VALUES (?, ?, ?, ?) ON CONFLICT (account_id, date) DO UPDATE SET "
                    "payload_json = excluded.payload_json, created_at = excluded.created_at",
                    row);
            }
        }
        ex.markUpdated("projection_keyframe_records", db::UpdateKind::Insert);
    });
}

// Account id → stored snapshot payload, as a partial write compares with it.
using StoredPayloads = InsertionOrderedMap<std::shared_ptr<const std::string>>;

// The account's stored payload, read straight from its pages (a payload runs to megabytes); none
// when it is not a text. A payload of the very bytes `known` holds for the account (the projection
// the write's result is merged into) is that text, shared: the bytes read are let go once compared,
// never held beside the ones known, and a row another writer changed still comes as read.
std::shared_ptr<const std::string> storedPayload(db::Executor& ex, const std::string& accountId,
                                                 const std::shared_ptr<const InsertionOrderedMap<std::string>>& known) {
    const auto found = ex.select(
        "SELECT rowid, typeof(payload_json) FROM projection_snapshot_records WHERE account_id = ?", args({accountId}));
    if (found.empty() || found.front().at(1).toText() != "text") return nullptr;
    std::optional<std::string> read =
        ex.readLargeValue("projection_snapshot_records", "payload_json", found.front().at(0).toInt());
    if (!read) return nullptr;
    if (known) {
        if (const std::string* text = known->find(accountId); text != nullptr && *text == *read)
            return std::shared_ptr<const std::string>(known, text);
    }
    return std::make_shared<const std::string>(std::move(*read));
}

// What follows `head` in the payload of an account whose stored text begins as `head`, from its days
// from the head's last one on (as the account's merged days give them); none when they do not begin on
// that day in date order. Apart from the head, a payload that comes out as stored is compared and never
// made: the head runs to megabytes.
std::optional<std::string> payloadAfter(const StoredSnapshotHead& head, const std::vector<DailyAccountSnapshot>* days) {
    if (days == nullptr) return std::nullopt;
    const auto first = std::find_if(days->begin(), days->end(),
                                    [&](const DailyAccountSnapshot& s) { return !(s.date < head.lastDate); });
    if (first == days->end() || first->date != head.lastDate) return std::nullopt;
    for (auto it = first; it + 1 != days->end(); ++it) {
        if (!(it->date < (it + 1)->date)) return std::nullopt;
    }
    const std::vector<DailyAccountSnapshot> tail(first, days->end());
    const std::vector<const DailyAccountSnapshot*> kept = compactSnapshots(tail);
    return encodeStoredSnapshotListAfter(std::string_view(), *kept.front(),
                                         std::vector<const DailyAccountSnapshot*>(kept.begin() + 1, kept.end()));
}

// Whether `head` followed by `after` is `text`.
bool sameJoined(std::string_view text, std::string_view head, std::string_view after) {
    return text.size() == head.size() + after.size() && (head.data() == text.data() || text.starts_with(head)) &&
           text.substr(head.size()) == after;
}

// Each account's stored snapshot payload, made before its transaction opens; none for a dirty
// account whose payload comes out as the bytes `stored` holds for it (the dirty accounts' payloads, as
// read by this write). Compared as each is made, an unchanged payload is never held beside the others,
// and a stored one is let go once compared: a refold takes in the other accounts of its transfer
// groups, whose payloads mostly come out as stored and run to megabytes each.
using SnapshotRows = std::vector<std::pair<std::string, std::optional<std::string>>>;
SnapshotRows snapshotRows(const std::optional<DirtyAccounts>& dirty, const KernelResult& result,
                          StoredPayloads& stored) {
    SnapshotRows rows;
    auto unchanged = [&](const std::string& id, const std::string& payload) {
        const std::shared_ptr<const std::string>* text = dirty ? stored.find(id) : nullptr;
        return text != nullptr && *text && **text == payload;
    };
    // A dirty account's days before its dirty day are the ones its stored payload was made from: the
    // payload's text up to its last snapshot before that day stays, and only the days from that
    // snapshot on are read and encoded (decoding a long history whole took most of an edit's write).
    // The others are made whole.
    std::vector<std::string> whole;
    std::vector<std::optional<std::string>> cheap;
    std::vector<char> same;
    if (dirty) {
        const std::vector<std::string> ids = dirty->keys();
        cheap.resize(ids.size());
        same.resize(ids.size(), 0);
        forEachInParallel(ids.size(), [&](std::size_t i) {
            std::shared_ptr<const std::string>* text = stored.find(ids[i]);
            if (text == nullptr || !*text) return;
            const std::optional<StoredSnapshotHead> head = storedSnapshotHead(**text, *dirty->find(ids[i]));
            if (!head) return;
            const AccountSnapshotMap days = result.accountSnapshotsFrom({ids[i]}, head->lastDate.addDays(1));
            const std::optional<std::string> after = payloadAfter(*head, days.find(ids[i]));
            if (!after) return;  // made whole, and compared then
            if (sameJoined(**text, head->text, *after)) {
                same[i] = 1;
            } else {
                std::string payload;
                payload.reserve(head->text.size() + after->size());
                cheap[i] = std::move(payload.append(head->text).append(*after));
            }
            text->reset();
        });
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!cheap[i] && !same[i]) whole.push_back(ids[i]);
        }
    }
    // A partial write reads only the dirty accounts' snapshots: a merged result puts them together
    // from the cache on demand.
    AccountSnapshotMap dirtyOnes;
    if (dirty && !whole.empty()) dirtyOnes = result.accountSnapshotsOf(whole);
    const AccountSnapshotMap& snapshots = dirty ? dirtyOnes : result.accountSnapshots();
    std::vector<const std::vector<DailyAccountSnapshot>*> lists;
    for (const auto& [id, list] : snapshots) {
        rows.emplace_back(id, std::nullopt);
        lists.push_back(&list);
    }
    // Accounts encode independently.
    forEachInParallel(rows.size(), [&](std::size_t i) {
        std::string payload = encodeStoredSnapshotList(compactSnapshots(*lists[i]));
        if (!unchanged(rows[i].first, payload)) rows[i].second = std::move(payload);
    });
    if (dirty) {
        // In the dirty accounts' order, as a whole write gives them.
        SnapshotRows ordered;
        std::size_t next = 0;
        const std::vector<std::string> ids = dirty->keys();
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (same[i]) {
                ordered.emplace_back(ids[i], std::nullopt);
            } else if (cheap[i]) {
                ordered.emplace_back(ids[i], std::move(*cheap[i]));
            } else if (next < rows.size() && rows[next].first == ids[i]) {
                ordered.push_back(std::move(rows[next++]));
            }
        }
        rows = std::move(ordered);
    }
    return rows;
}

// `rows` as snapshotRows made them: an account given no payload keeps its row.
void persistSnapshots(db::Executor& ex, const std::optional<DirtyAccounts>& dirty, const DateTime& now,
                      SnapshotRows rows) {
    ex.transaction([&] {
        if (!dirty) {
            ex.deleteWhere<ProjectionSnapshotRecordsTable>();
        } else {
            // A payload that came out as the stored bytes (read by this persist) is left as it is. The
            // bytes, not a digest kept beside them, were compared, so a row any other writer changed is
            // written again.
            std::unordered_set<std::string_view> given;
            for (const auto& [id, payload] : rows) given.insert(id);
            for (const auto& [id, day] : *dirty) {
                if (!given.contains(id)) ex.deleteWhere<ProjectionSnapshotRecordsTable>("account_id = ?", args({id}));
            }
        }
        for (auto& [id, payload] : rows) {
            if (!payload) continue;
            ProjectionSnapshotRecordsCompanion c;
            c.accountId = id;
            c.payloadJson = std::move(*payload);
            c.updatedAt = now;
            ex.upsert(c);
        }
    });
}

// Rows that replace others, as statements of many rows each: a large ledger's lots and disposals run to
// tens of thousands. Every row must give the same columns, as rows filled alike do.
template <class Comp>
void replaceInBatches(db::Executor& ex, const std::vector<Comp>& rows) {
    if (rows.empty()) return;
    static constexpr std::size_t kRowsPerStatement = 64;
    const db::TableInfo& table = Comp::Table::info();
    std::vector<int> columns;
    std::string columnList;
    for (const db::ColumnValue& cv : rows.front().toColumns()) {
        columns.push_back(cv.column);
        if (!columnList.empty()) columnList += ", ";
        columnList += db::quoteIdent(table.columns()[static_cast<std::size_t>(cv.column)].name);
    }
    auto sqlFor = [&](std::size_t count) {
        std::string one = "(";
        for (std::size_t i = 0; i < columns.size(); ++i) one += i ? ", ?" : "?";
        one += ")";
        std::string sql = "INSERT OR REPLACE INTO " + db::quoteIdent(table.name()) + " (" + columnList + ") VALUES ";
        for (std::size_t r = 0; r < count; ++r) sql += (r ? ", " : "") + one;
        return sql;
    };
    const std::string whole = sqlFor(kRowsPerStatement);
    db::SqlArgs pending;
    pending.reserve(columns.size() * kRowsPerStatement);
    std::size_t inStatement = 0;
    for (const Comp& row : rows) {
        db::ColumnValues values = row.toColumns();
        if (values.size() != columns.size()) throw std::logic_error("rows of one batch give different columns");
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i].column != columns[i]) throw std::logic_error("rows of one batch give different columns");
            pending.push_back(std::move(values[i].value));
        }
        if (++inStatement == kRowsPerStatement) {
            ex.execute(whole, pending);
            pending.clear();
            inStatement = 0;
        }
    }
    if (inStatement > 0) ex.execute(sqlFor(inStatement), pending);
    ex.markUpdated(table.name(), db::UpdateKind::Any);
}

// Lets go of a value on the pool: tens of thousands of rows take tens of milliseconds to free, time
// the database thread has better use for.
template <class T>
void freeOnPool(T value) {
    auto doomed = std::make_shared<T>(std::move(value));
    QThreadPool::globalInstance()->start([doomed = std::move(doomed)]() mutable { doomed.reset(); });
}

// Runs work(i) for every i below n on a few threads of their own, the calling one among them. A
// partial write's lot rows are waited for by its database thread, while the payload and text encoders
// fill the pool: on the pool their chunks waited behind those, and were made on one thread.
void onThreadsOfTheirOwn(std::size_t n, const std::function<void(std::size_t)>& work) {
    constexpr std::size_t kThreads = 6;
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i = next++; i < n; i = next++) work(i);
    };
    std::vector<std::future<void>> helpers;
    try {
        for (std::size_t t = 1; t < std::min(kThreads, n); ++t) helpers.push_back(std::async(std::launch::async, drain));
    } catch (const std::system_error&) {
        // No thread to be had: the ones made and this one do it all.
    }
    std::exception_ptr failure;
    try {
        drain();
    } catch (...) {
        failure = std::current_exception();
        next = n;
    }
    for (std::future<void>& helper : helpers) {
        try {
            helper.get();
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Kept by a read-ahead, which outlives the call that made it.
namespace projection_write {

// The stored rows of the dirty accounts, each one text of every column in the table's order (see
// packCell): a generic row held a value, and mostly a text of its own, per column, and a refold's
// accounts run to tens of thousands of rows.
struct StoredRows {
    std::vector<std::string> rows;
    std::unordered_map<std::string, std::size_t> byId;  // the first stored row of an id counts
};

// The stored lots and disposals of a partial write's accounts.
struct StoredLots {
    StoredRows lots, disposals;
};

}  // namespace projection_write

namespace {

using projection_write::StoredLots;
using projection_write::StoredRows;

// A column of a stored row as packed: its type's letter, then the integer or real's 8 bytes, or the
// text or blob's length (4 bytes) and bytes; a null is the letter alone.
void packCell(std::string& out, const db::StatementRow& row, int i) {
    auto bytes = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    auto sized = [&](char type, std::string_view data) {
        const auto n = static_cast<std::uint32_t>(data.size());
        out.push_back(type);
        bytes(&n, sizeof n);
        out.append(data);
    };
    switch (row.type(i)) {
    case db::StatementRow::Type::Null:
        out.push_back('n');
        break;
    case db::StatementRow::Type::Integer: {
        const std::int64_t v = row.integer(i);
        out.push_back('i');
        bytes(&v, sizeof v);
        break;
    }
    case db::StatementRow::Type::Real: {
        const double v = row.real(i);
        out.push_back('r');
        bytes(&v, sizeof v);
        break;
    }
    case db::StatementRow::Type::Text:
        sized('t', row.text(i));
        break;
    case db::StatementRow::Type::Blob: {
        const db::SqlValue v = row.value(i);
        sized('b', std::string_view(reinterpret_cast<const char*>(v.blob().data()), v.blob().size()));
        break;
    }
    }
}

// The packed columns of a row, in order.
void unpackCells(std::string_view packed, std::vector<std::string_view>& cells) {
    cells.clear();
    std::size_t at = 0;
    while (at < packed.size()) {
        std::size_t size = 1;
        const char type = packed[at];
        if (type == 'i' || type == 'r') {
            size += 8;
        } else if (type == 't' || type == 'b') {
            std::uint32_t n = 0;
            std::memcpy(&n, packed.data() + at + 1, sizeof n);
            size += sizeof n + n;
        }
        cells.push_back(packed.substr(at, size));
        at += size;
    }
}

// Whether `v` is the value a packed column holds, as SqlValue's == has it.
bool sameCell(const db::SqlValue& v, std::string_view cell) {
    switch (cell.front()) {
    case 'i': {
        std::int64_t x = 0;
        std::memcpy(&x, cell.data() + 1, sizeof x);
        return v.isInt() && v.toInt() == x;
    }
    case 'r': {
        double x = 0;
        std::memcpy(&x, cell.data() + 1, sizeof x);
        return v.isReal() && v.toReal() == x;
    }
    case 't':
        return v.isText() && v.text() == cell.substr(5);
    case 'b': {
        const std::string_view data = cell.substr(5);
        return v.isBlob() && v.blob().size() == data.size() &&
               std::equal(data.begin(), data.end(), v.blob().begin(),
                          [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    }
    default:
        return v.isNull();
    }
}

// A packed column's value as SqlValue's toText gives it.
std::string cellText(std::string_view cell) {
    switch (cell.front()) {
    case 'i': {
        std::int64_t x = 0;
        std::memcpy(&x, cell.data() + 1, sizeof x);
        return db::SqlValue(x).toText();
    }
    case 'r': {
        double x = 0;
        std::memcpy(&x, cell.data() + 1, sizeof x);
        return db::SqlValue(x).toText();
    }
    case 't':
        return std::string(cell.substr(5));
    case 'b': {
        const std::string_view data = cell.substr(5);
        return db::SqlValue(db::Blob(data.begin(), data.end())).toText();
    }
    default:
        return db::SqlValue().toText();
    }
}

// Read in place: a generic select copies each row once more, and these run to tens of thousands.
template <class Table>
StoredRows readStoredRows(db::Executor& ex, const DirtyAccounts& dirty) {
    const db::TableInfo& table = Table::info();
    const std::size_t idColumn = static_cast<std::size_t>(columnAt(table, "id"));
    StoredRows out;
    for (const auto& [id, day] : dirty) {
        ex.forEachStatementRow(table, "WHERE account_id = ?", args({id}), [&](const db::StatementRow& row) {
            std::string packed;
            for (int i = 0; i < row.size(); ++i) packCell(packed, row, i);
            packed.shrink_to_fit();
            out.rows.push_back(std::move(packed));
        });
    }
    out.byId.reserve(out.rows.size());
    std::vector<std::string_view> cells;
    for (std::size_t i = 0; i < out.rows.size(); ++i) {
        unpackCells(out.rows[i], cells);
        if (idColumn < cells.size()) out.byId.emplace(cellText(cells[idColumn]), i);
    }
    return out;
}

// The given rows that differ from the stored ones of the dirty accounts (their write times aside), or
// are not stored; the stored rows that are not given are deleted. Rows are known by their "id"; a
// stored value of another type than the one written counts as a change.
// What a partial write changes of a table: the given rows that differ from the stored ones (their
// write times aside) or are not stored, and the stored ids no longer given. Made off the database
// thread, which writes these alone: the given rows that come out as stored are let go here, with
// the stored ones, rather than held until the write reaches the lots.
template <class Comp>
struct RowChanges {
    std::vector<Comp> changed;
    std::vector<std::string> removed;
};

// Compares given rows with the stored ones: the columns the first row gives, its id and write times
// aside; a row that gives others, or in another order, counts as changed.
template <class Comp>
class RowComparer {
public:
    explicit RowComparer(const Comp* first) {
        const db::TableInfo& table = Comp::Table::info();
        idColumn_ = columnAt(table, "id");
        ignored_.assign(table.columns().size(), 0);
        for (std::size_t i = 0; i < table.columns().size(); ++i) {
            if (table.columns()[i].name == "created_at" || table.columns()[i].name == "updated_at") ignored_[i] = 1;
        }
        if (first == nullptr) return;
        for (const db::ColumnValue& cv : first->toColumns()) {
            if (cv.column == idColumn_ || ignored_[static_cast<std::size_t>(cv.column)]) continue;
            columns_.push_back(cv.column);
        }
    }
    const std::vector<int>& columns() const { return columns_; }

    // Whether `row` is stored as given; its id goes to `id`. `cells` is room for the stored row's.
    bool same(const Comp& row, const StoredRows& stored, std::string& id, std::vector<std::string_view>& cells) const {
        // Made as the row is compared and let go after: held for every row of a refold's accounts,
        // they stood beside the rows and the stored ones through the valuation writes.
        const db::ColumnValues values = row.toColumns();
        for (const db::ColumnValue& cv : values) {
            if (cv.column == idColumn_) id = cv.value.toText();
        }
        auto it = stored.byId.find(id);
        if (it == stored.byId.end()) return false;
        unpackCells(stored.rows[it->second], cells);
        std::size_t compared = 0;
        for (const db::ColumnValue& cv : values) {
            if (cv.column == idColumn_ || ignored_[static_cast<std::size_t>(cv.column)]) continue;
            if (compared >= columns_.size() || columns_[compared] != cv.column ||
                static_cast<std::size_t>(cv.column) >= cells.size() ||
                !sameCell(cv.value, cells[static_cast<std::size_t>(cv.column)]))
                return false;
            ++compared;
        }
        return compared == columns_.size();
    }

private:
    int idColumn_ = -1;
    std::vector<char> ignored_;
    std::vector<int> columns_;
};

// The stored ids that none of `ids` gives.
std::vector<std::string> removedIds(const StoredRows& stored, const std::vector<std::string>& ids) {
    const std::unordered_set<std::string_view> given(ids.begin(), ids.end());
    std::vector<std::string> out;
    for (const auto& [id, at] : stored.byId) {
        if (!given.contains(id)) out.push_back(id);
    }
    return out;
}

template <class Comp>
RowChanges<Comp> rowChanges(std::vector<Comp> given, StoredRows stored) {
    const RowComparer<Comp> comparer(given.empty() ? nullptr : &given.front());
    const std::size_t n = given.size();
    std::vector<std::string> ids(n);
    std::vector<char> same(n, 0);
    constexpr std::size_t kChunk = 2048;
    onThreadsOfTheirOwn((n + kChunk - 1) / kChunk, [&](std::size_t chunk) {
        const std::size_t last = std::min(n, (chunk + 1) * kChunk);
        std::vector<std::string_view> cells;
        for (std::size_t r = chunk * kChunk; r < last; ++r) same[r] = comparer.same(given[r], stored, ids[r], cells);
    });
    RowChanges<Comp> out;
    out.removed = removedIds(stored, ids);
    for (std::size_t r = 0; r < n; ++r) {
        if (!same[r]) out.changed.push_back(std::move(given[r]));
    }
    freeOnPool(std::move(given));
    freeOnPool(std::move(stored));
    return out;
}

// Deletes the stored rows no longer given; the rows to write.
template <class Comp>
std::vector<Comp> applyRemovals(db::Executor& ex, RowChanges<Comp> changes) {
    const db::TableInfo& table = Comp::Table::info();
    const std::string remove = "DELETE FROM " + db::quoteIdent(table.name()) + " WHERE id = ?";
    for (const std::string& id : changes.removed) ex.execute(remove, args({id}));
    if (!changes.removed.empty()) ex.markUpdated(table.name(), db::UpdateKind::Delete);
    return std::move(changes.changed);
}

struct LotRows {
    std::vector<LotRecordsCompanion> lots;
    std::vector<LotDisposalRecordsCompanion> disposals;
    // Made against stored rows: the rows unlike them alone, and the ids of all that were made. Not
    // `compared` when the chunks' rows gave different columns: then no row was compared or left out.
    std::vector<std::string> lotIds, disposalIds;
    bool compared = false;
};

// Leaves in `rows` (one chunk's) those unlike their stored ones, and their columns compared in
// `columns` and every row's id in `ids`.
template <class Comp>
void keepChanged(std::vector<Comp>& rows, const StoredRows& stored, std::vector<int>& columns,
                 std::vector<std::string>& ids) {
    const RowComparer<Comp> comparer(rows.empty() ? nullptr : &rows.front());
    columns = comparer.columns();
    ids.resize(rows.size());
    std::vector<std::string_view> cells;
    std::size_t kept = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (comparer.same(rows[r], stored, ids[r], cells)) continue;
        if (kept != r) rows[kept] = std::move(rows[r]);
        ++kept;
    }
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
    rows.shrink_to_fit();
}

// Whether every chunk that has rows compared the columns the first such chunk did.
bool sameColumns(const std::vector<std::vector<int>>& columns, const std::vector<char>& empty) {
    const std::vector<int>* first = nullptr;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (empty[c]) continue;
        if (first == nullptr) first = &columns[c];
        if (columns[c] != *first) return false;
    }
    return true;
}

// Local midnight of lots' days, once per day: most lots of a large ledger share their days.
class MidnightCache {
public:
    const DateTime& of(LocalDate day) {
        auto it = days_.find(day.epochDay());
        if (it == days_.end()) it = days_.emplace(day.epochDay(), localMidnight(day)).first;
        return it->second;
    }

private:
    std::unordered_map<std::int64_t, DateTime> days_;
};

// The rows of a large ledger's lots and disposals, tens of thousands each, are made in chunks side by
// side and put together in order. With `stored`, each chunk keeps only its rows unlike the stored
// ones: a refold's accounts' rows, mostly given back as stored, are never all held at once.
LotRows lotRows(const std::optional<DirtyAccounts>& dirty, const DateTime& now, const KernelResult& result,
                const StoredLots* stored = nullptr) {
    LotRows rows;
    rows.compared = stored != nullptr;
    if (dirty && dirty->empty()) return rows;
    std::vector<LotRecordsCompanion>& lots = rows.lots;
    std::vector<LotDisposalRecordsCompanion>& disposals = rows.disposals;
    std::unordered_map<std::string, std::string> methods;
    struct Held {
        const std::string* accountId;
        const PositionState* position;
    };
    std::vector<Held> held;
    for (const auto& [id, state] : result.accountStates()) {
        if (dirty && !dirty->contains(id)) continue;
        const KernelAccount* account = result.facts().accounts.find(id);
        methods[id] = storedWord(account ? account->costBasisMethod : CostBasisMethod::fifo);
        for (const PositionState& position : state.positions()) held.push_back({&id, &position});
    }
    constexpr std::size_t kPositionsPerChunk = 32;
    std::vector<std::vector<LotRecordsCompanion>> lotChunks((held.size() + kPositionsPerChunk - 1) / kPositionsPerChunk);
    const std::vector<LotDisposal>& given = result.disposals();
    constexpr std::size_t kDisposalsPerChunk = 1024;
    std::vector<std::vector<LotDisposalRecordsCompanion>> disposalChunks((given.size() + kDisposalsPerChunk - 1) /
                                                                         kDisposalsPerChunk);
    const std::size_t chunks = lotChunks.size() + disposalChunks.size();
    std::vector<std::vector<int>> columns(stored != nullptr ? chunks : 0);
    std::vector<std::vector<std::string>> ids(columns.size());
    std::vector<char> empty(columns.size(), 0);
    onThreadsOfTheirOwn(chunks, [&](std::size_t chunk) {
        MidnightCache midnight;
        if (chunk < lotChunks.size()) {
            std::vector<LotRecordsCompanion>& out = lotChunks[chunk];
            const std::size_t last = std::min(held.size(), (chunk + 1) * kPositionsPerChunk);
            for (std::size_t h = chunk * kPositionsPerChunk; h < last; ++h) {
                const std::string& id = *held[h].accountId;
                const PositionState& position = *held[h].position;
                for (const Lot& lot : position.lots) {
                    LotRecordsCompanion c;
                    c.id = id + ":" + position.assetId + ":" + lot.id;
                    c.accountId = id;
                    c.assetId = position.assetId;
                    c.openActivityId = lot.openActivityId;
                    c.originalQuantity = normalizeKernelDecimal(lot.originalQuantity);
                    c.remainingQuantity = normalizeKernelDecimal(lot.effectiveQuantity());
                    c.costBasisAccount = normalizeKernelDecimal(lot.bookCostAccount);
                    c.costBasisBase = normalizeKernelDecimal(lot.bookCostBase);
                    c.currency = lot.currency;
                    c.acquiredAt = midnight.of(lot.acquiredAt);
                    c.splitRatio = normalizeKernelDecimal(lot.splitRatio);
                    c.sequence = static_cast<std::int64_t>(lot.sequence);
                    c.createdAt = now;
                    c.updatedAt = now;
                    out.push_back(std::move(c));
                }
            }
            if (stored != nullptr) {
                empty[chunk] = out.empty();
                keepChanged(out, stored->lots, columns[chunk], ids[chunk]);
            }
            return;
        }
        // Disposals from the result's list: a state seeded from a keyframe holds only the disposals made
        // after it, while the result (merged with the cache) holds them all.
        const std::size_t d0 = (chunk - lotChunks.size()) * kDisposalsPerChunk;
        std::vector<LotDisposalRecordsCompanion>& out = disposalChunks[chunk - lotChunks.size()];
        for (std::size_t i = d0; i < std::min(given.size(), d0 + kDisposalsPerChunk); ++i) {
            const LotDisposal& d = given[i];
            auto method = methods.find(d.accountId);
            if (method == methods.end()) continue;
            LotDisposalRecordsCompanion c;
            c.id = d.accountId + ":" + d.id;
            c.accountId = d.accountId;
            c.assetId = d.assetId;
            c.closeActivityId = d.disposalActivityId.empty() ? std::optional<std::string>() : d.disposalActivityId;
            c.quantity = normalizeKernelDecimal(d.quantity);
            c.proceeds = roundStored(d.proceeds);
            c.costBasis = roundStored(d.costBasis);
            c.realized = roundStored(d.realized);
            c.realizedBase = roundStored(d.realizedBase);
            c.disposedAt = midnight.of(d.date);
            c.method = method->second;
            c.createdAt = now;
            out.push_back(std::move(c));
        }
        if (stored != nullptr) {
            empty[chunk] = out.empty();
            keepChanged(out, stored->disposals, columns[chunk], ids[chunk]);
        }
    });
    if (stored != nullptr) {
        const auto split = static_cast<std::ptrdiff_t>(lotChunks.size());
        const std::vector<std::vector<int>> lotColumns(columns.begin(), columns.begin() + split);
        const std::vector<std::vector<int>> disposalColumns(columns.begin() + split, columns.end());
        const std::vector<char> lotEmpty(empty.begin(), empty.begin() + split);
        const std::vector<char> disposalEmpty(empty.begin() + split, empty.end());
        rows.compared = sameColumns(lotColumns, lotEmpty) && sameColumns(disposalColumns, disposalEmpty);
        for (std::size_t c = 0; c < chunks; ++c) {
            std::vector<std::string>& to = c < lotChunks.size() ? rows.lotIds : rows.disposalIds;
            std::move(ids[c].begin(), ids[c].end(), std::back_inserter(to));
        }
    }
    std::size_t lotCount = 0, disposalCount = 0;
    for (const auto& chunk : lotChunks) lotCount += chunk.size();
    for (const auto& chunk : disposalChunks) disposalCount += chunk.size();
    lots.reserve(lotCount);
    disposals.reserve(disposalCount);
    for (auto& chunk : lotChunks) std::move(chunk.begin(), chunk.end(), std::back_inserter(lots));
    for (auto& chunk : disposalChunks) std::move(chunk.begin(), chunk.end(), std::back_inserter(disposals));
    return rows;
}

// What a partial write compares its snapshot payloads and lot rows with, read side by side on
// connections of their own (payloads run to megabytes, lots and disposals to tens of thousands of rows),
// all seeing the rows this connection sees; read here one after the other when that cannot be had.
// `storedKeyframes`: filled with the dirty accounts' stored keyframes (readStoredKeyframes) unless null.
// `sideBySideOnly`: false, with nothing kept, when the parts cannot be read side by side in one read
// transaction.
// `known`: the payloads of the projection the write's result is merged into, or null (see storedPayload).
bool readStoredForPartialWrite(db::Executor& ex, const std::optional<DirtyAccounts>& dirty, bool snapshots, bool lots,
                               StoredPayloads& storedSnapshots, StoredLots& storedLots,
                               StoredKeyframes* storedKeyframes,
                               const std::shared_ptr<const InsertionOrderedMap<std::string>>& known,
                               bool sideBySideOnly = false) {
    std::vector<std::string> payloadAccounts;
    if (dirty && snapshots) {
        for (const auto& [id, day] : *dirty) payloadAccounts.push_back(id);
    }
    // The payloads in two halves, each on a connection of its own, in the accounts' order.
    const std::size_t half = (payloadAccounts.size() + 1) / 2;
    std::vector<std::shared_ptr<const std::string>> payloads(payloadAccounts.size());
    auto readPayloads = [&](std::size_t from, std::size_t to) {
        return [&, from, to](db::Executor& on) {
            for (std::size_t i = from; i < to; ++i) payloads[i] = storedPayload(on, payloadAccounts[i], known);
        };
    };
    std::vector<std::function<void(db::Executor&)>> parts;
    if (half > 0) parts.push_back(readPayloads(0, half));
    if (half < payloadAccounts.size()) parts.push_back(readPayloads(half, payloadAccounts.size()));
    const bool lotsToRead = lots && dirty && !dirty->empty();
    // The keyframes, a few megabytes, behind the lots, which are read sooner than the disposals.
    auto readKeyframes = [&](db::Executor& on) {
        if (storedKeyframes != nullptr && dirty) *storedKeyframes = readStoredKeyframes(on, *dirty);
    };
    if (lotsToRead) {
        parts.push_back([&](db::Executor& on) { storedLots.disposals = readStoredRows<LotDisposalRecordsTable>(on, *dirty); });
        parts.push_back([&](db::Executor& on) {
            storedLots.lots = readStoredRows<LotRecordsTable>(on, *dirty);
            readKeyframes(on);
        });
    } else if (storedKeyframes != nullptr && dirty) {
        parts.push_back(readKeyframes);
    }
    if (parts.size() < 2 || !ex.readSideBySide(parts)) {
        if (sideBySideOnly) return false;
        for (const auto& part : parts) part(ex);
    }
    for (std::size_t i = 0; i < payloadAccounts.size(); ++i) {
        if (payloads[i]) storedSnapshots.put(payloadAccounts[i], std::move(payloads[i]));
    }
    return true;
}

}  // namespace

struct PartialWriteReadAhead {
    DirtyAccounts dirty;
    bool read = false;  // every part was read, from one state of the file
    db::Executor::WriteMark mark;  // taken before that state was read
    // The projection the write's result is merged into, for its payloads; not kept alive from here.
    std::weak_ptr<const CachedProjection> merged;
    StoredPayloads snapshots;
    projection_write::StoredLots lots;
    StoredKeyframes keyframes;
};

namespace {

bool sameDirty(const DirtyAccounts& a, const DirtyAccounts& b) {
    if (a.size() != b.size()) return false;
    auto other = b.begin();
    for (const auto& [id, day] : a) {
        if (id != other->first || day != other->second) return false;
        ++other;
    }
    return true;
}

// Takes the read-ahead's rows when they are what readStoredForPartialWrite would read now: read for the
// same accounts and days, and nothing written to the file since (by this connection or any other).
bool takeReadAhead(db::Executor& ex, PartialWriteReadAhead* ahead, const std::optional<DirtyAccounts>& dirty,
                   bool snapshots, bool lots, StoredPayloads& storedSnapshots, StoredLots& storedLots,
                   StoredKeyframes* storedKeyframes) {
    if (ahead == nullptr || !ahead->read) return false;
    ahead->read = false;  // taken once
    auto drop = [ahead] {
        freeOnPool(std::move(ahead->snapshots));
        freeOnPool(std::move(ahead->lots));
        freeOnPool(std::move(ahead->keyframes));
        return false;
    };
    if (!dirty || !sameDirty(ahead->dirty, *dirty)) return drop();
    try {
        if (ex.inTransaction() || ex.writeMark() != ahead->mark) return drop();
    } catch (const std::exception&) {
        return drop();
    }
    if (snapshots) storedSnapshots = std::move(ahead->snapshots);
    if (lots && !dirty->empty()) storedLots = std::move(ahead->lots);
    if (storedKeyframes != nullptr) *storedKeyframes = std::move(ahead->keyframes);
    return true;
}

// A partial write's lot rows with what they change, compared while the steps before them are written.
struct PreparedLots {
    RowChanges<LotRecordsCompanion> lots;
    RowChanges<LotDisposalRecordsCompanion> disposals;
};

// `stored`: the partial write's stored rows, read by this persist before its rows are made.
std::shared_ptr<PreparedLots> prepareLots(const std::optional<DirtyAccounts>& dirty, const DateTime& now,
                                          const KernelResult& result, StoredLots stored) {
    auto out = std::make_shared<PreparedLots>();
    LotRows rows = lotRows(dirty, now, result, &stored);
    if (!rows.compared) {
        rows = lotRows(dirty, now, result);
        out->disposals = rowChanges(std::move(rows.disposals), std::move(stored.disposals));
        out->lots = rowChanges(std::move(rows.lots), std::move(stored.lots));
        return out;
    }
    out->disposals.removed = removedIds(stored.disposals, rows.disposalIds);
    out->disposals.changed = std::move(rows.disposals);
    out->lots.removed = removedIds(stored.lots, rows.lotIds);
    out->lots.changed = std::move(rows.lots);
    freeOnPool(std::move(stored));
    freeOnPool(std::move(rows));
    return out;
}

// `prepared`: a partial write's rows and changes (prepareLots); `rows`: a full write's.
void persistLots(db::Executor& ex, const std::optional<DirtyAccounts>& dirty, const LotRows* rows,
                 PreparedLots* prepared) {
    if (dirty && dirty->empty()) return;
    ex.transaction([&] {
        if (!dirty) {
            ex.deleteWhere<LotDisposalRecordsTable>();
            ex.deleteWhere<LotRecordsTable>();
            replaceInBatches(ex, rows->lots);
            replaceInBatches(ex, rows->disposals);
        } else {
            // A refold gives most of its accounts' lots and disposals back as they were: only the rows
            // that changed are written, and those no longer given deleted. Deleting a lot makes SQLite
            // look for disposals pointing at it, and that column has no index: a scan of every other
            // account's disposals per lot. So a changed lot is rewritten in place (the same row as a
            // fresh insert), never replaced.
            replaceInBatches(ex, applyRemovals(ex, std::move(prepared->disposals)));
            for (const LotRecordsCompanion& c : applyRemovals(ex, std::move(prepared->lots))) ex.replaceByKey(c);
        }
    });
}

void persistAccountIssues(db::Executor& ex, const KernelResult& result, const DateTime& now) {
    std::unordered_map<std::string, std::vector<const ActivityIssue*>> byAccount;
    for (const ActivityIssue& issue : result.issues()) byAccount[issue.accountId].push_back(&issue);
    static const std::vector<const ActivityIssue*> none;
    ex.transaction([&] {
        for (const auto& [id, account] : result.facts().accounts) {
            auto it = byAccount.find(id);
            const std::string list = encodeIssues(it == byAccount.end() ? none : it->second);
            ex.execute(
                "INSERT INTO projection_state_records (scope, dirty_from, version, activity_issues, updated_at) "
                "VALUES (?, NULL, 0, ?, ?) ON CONFLICT (scope) DO UPDATE SET activity_issues = "
                "excluded.activity_issues, updated_at = excluded.updated_at",
                args({id, list, db::codec::toSql(now)}), {{"projection_state_records", db::UpdateKind::Any}});
        }
    });
}

}  // namespace

std::string compactDayKey(LocalDate date) {
    const CivilDate c = date.civil();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld%02d%02d", static_cast<long long>(c.year), c.month, c.day);
    return buf;
}

DateTime localMidnight(LocalDate date) {
    const CivilDate c = date.civil();
    return DateTime::local(c.year, c.month, c.day);
}

LocalDate storedDay(const DateTime& stored) {
    return LocalDate::fromEpochDay(epochDayFromCivil(stored.toLocal().date()));
}

std::string snapshotSignature(const DailyAccountSnapshot& s) {
    std::string out;
    appendAmounts(out, s.cash.get());
    out.push_back('|');
    appendAmounts(out, s.liabilities.get());
    out.push_back('|');
    if (s.positions) {
        std::vector<const PositionSnapshot*> positions;
        for (const PositionSnapshot& p : *s.positions) positions.push_back(&p);
        std::sort(positions.begin(), positions.end(), [](auto* a, auto* b) { return a->assetId < b->assetId; });
        bool first = true;
        for (const PositionSnapshot* p : positions) {
            if (!first) out.push_back(',');
            first = false;
            out += p->assetId + ":" + p->quantity.toString() + ":" + p->costBasis.toString() + ":" +
                   p->bookCostAccount.toString();
        }
    }
    for (const Decimal* d : {&s.netContribution, &s.netContributionBase, &s.realized, &s.realizedBase, &s.income,
                             &s.incomeBase, &s.fees, &s.taxes}) {
        out.push_back('|');
        out += d->toString();
    }
    return out;
}

namespace {

bool sameAmounts(const DailyAccountSnapshot::AmountMap* a, const DailyAccountSnapshot::AmountMap* b) {
    if (a == b) return true;
    const std::size_t na = a ? a->size() : 0;
    const std::size_t nb = b ? b->size() : 0;
    if (na != nb) return false;
    if (na == 0) return true;
    for (const auto& [code, amount] : *a) {
        const Decimal* other = b->find(code);
        if (other == nullptr || !(*other == amount)) return false;
    }
    return true;
}

bool samePosition(const PositionSnapshot& a, const PositionSnapshot& b) {
    return a.assetId == b.assetId && a.quantity == b.quantity && a.costBasis == b.costBasis &&
           a.bookCostAccount == b.bookCostAccount;
}

bool samePositions(const PositionSnapshotMap* a, const PositionSnapshotMap* b) {
    if (a == b) return true;
    const std::size_t na = a ? a->size() : 0;
    const std::size_t nb = b ? b->size() : 0;
    if (na != nb) return false;
    if (na == 0) return true;
    // One account's days keep each position in its slot; compare slot by slot first.
    const std::size_t slotTotal = std::max(a->slotCount(), b->slotCount());
    bool aligned = true;
    for (std::size_t i = 0; i < slotTotal && aligned; ++i) {
        static const PositionSnapshotMap::Entry none;
        const auto& x = i < a->slotCount() ? a->slot(i) : none;
        const auto& y = i < b->slotCount() ? b->slot(i) : none;
        if (x == y) continue;
        if (!x || !y || x->assetId != y->assetId) {
            aligned = false;
            break;
        }
        if (!samePosition(*x, *y)) return false;
    }
    if (aligned) return true;
    std::vector<const PositionSnapshot*> xs, ys;
    for (const PositionSnapshot& p : *a) xs.push_back(&p);
    for (const PositionSnapshot& p : *b) ys.push_back(&p);
    auto byAsset = [](const PositionSnapshot* l, const PositionSnapshot* r) { return l->assetId < r->assetId; };
    std::sort(xs.begin(), xs.end(), byAsset);
    std::sort(ys.begin(), ys.end(), byAsset);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!samePosition(*xs[i], *ys[i])) return false;
    }
    return true;
}

// Equal signatures, without writing them: the decimals are canonical, so equal values are equal texts.
bool sameSignature(const DailyAccountSnapshot& a, const DailyAccountSnapshot& b) {
    return a.netContribution == b.netContribution && a.netContributionBase == b.netContributionBase &&
           a.realized == b.realized && a.realizedBase == b.realizedBase && a.income == b.income &&
           a.incomeBase == b.incomeBase && a.fees == b.fees && a.taxes == b.taxes &&
           sameAmounts(a.cash.get(), b.cash.get()) && sameAmounts(a.liabilities.get(), b.liabilities.get()) &&
           samePositions(a.positions.get(), b.positions.get());
}

}  // namespace

std::vector<const DailyAccountSnapshot*> compactSnapshots(const std::vector<DailyAccountSnapshot>& snapshots) {
    std::vector<const DailyAccountSnapshot*> out;
    if (snapshots.empty()) return out;
    out.push_back(&snapshots.front());
    const DailyAccountSnapshot* remembered = &snapshots.front();
    for (std::size_t i = 1; i < snapshots.size(); ++i) {
        const DailyAccountSnapshot& s = snapshots[i];
        if (i + 1 == snapshots.size() || !sameSignature(s, *remembered)) {
            out.push_back(&s);
            remembered = &s;
        }
    }
    return out;
}

namespace {

std::optional<ProjectionCacheStamp> readCacheStamp(db::Executor& ex) {
    const auto rows = ex.select(
        "SELECT version, updated_at, fingerprint FROM projection_state_records WHERE scope = ? AND "
        "snapshot_json IS NOT NULL",
        args({kCacheScope}));
    if (rows.empty()) return std::nullopt;
    ProjectionCacheStamp stamp;
    for (std::size_t i = 0; i < rows.front().size(); ++i) stamp.columns.push_back(rows.front().at(i));
    return stamp;
}

}  // namespace

ProjectionRepository::ProjectionRepository(db::AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

std::shared_ptr<const ProjectionRepository> ProjectionRepository::hold() const {
    return weak_from_this().lock();
}

std::optional<ProjectionLastWrite> ProjectionRepository::lastWrite() const {
    std::lock_guard lock(mutex_);
    return lastWrite_;
}

QFuture<void> ProjectionRepository::persist(std::string asOfKey, std::string baseCurrency,
                                            std::optional<DirtyAccounts> dirtyAccounts, std::string fingerprint,
                                            std::int64_t version, std::shared_ptr<const KernelResult> result,
                                            std::shared_ptr<const KeyframeMap> keyframes, bool persistLots,
                                            bool persistSnapshots, std::shared_ptr<const std::string> storedFactsText) {
    return persistWritten(std::move(asOfKey), std::move(baseCurrency), std::move(dirtyAccounts),
                          std::move(fingerprint), version, std::move(result), std::move(keyframes), persistLots,
                          persistSnapshots, std::move(storedFactsText))
        .then([](const WrittenCache&) {});
}

QFuture<WrittenCache> ProjectionRepository::persistWritten(
    std::string asOfKey, std::string baseCurrency, std::optional<DirtyAccounts> dirtyAccounts, std::string fingerprint,
    std::int64_t version, std::shared_ptr<const KernelResult> result, std::shared_ptr<const KeyframeMap> keyframes,
    bool persistLots, bool persistSnapshots, std::shared_ptr<const std::string> storedFactsText,
    std::function<std::shared_ptr<const std::string>()> storedFactsLater,
    std::shared_ptr<PartialWriteReadAhead> readAhead,
    std::function<std::shared_ptr<const EncodedKeyframes>()> keyframesAhead) {
    return db_.run([this, hold = hold(), readAhead = std::move(readAhead), keyframesAhead = std::move(keyframesAhead), asOfKey = std::move(asOfKey), baseCurrency = std::move(baseCurrency),
                    dirtyAccounts = std::move(dirtyAccounts), fingerprint = std::move(fingerprint), version,
                    result = std::move(result), keyframes = std::move(keyframes), persistLots, persistSnapshots,
                    storedFactsText = std::move(storedFactsText),
                    storedFactsLater = std::move(storedFactsLater)](db::Executor& ex) {
        WrittenCache written;
        auto factsText = std::make_shared<std::string>();
        std::shared_ptr<const std::string> got;
        PersistOptions options{keyframes.get(), persistLots, persistSnapshots, storedFactsText.get()};
        options.readAhead = readAhead;
        options.keyframesAhead = keyframesAhead;
        if (!storedFactsText) {
            options.writtenFactsText = factsText.get();
            options.storedFactsLater = storedFactsLater;
            options.gotFactsText = &got;
        }
        persist(ex, asOfKey, baseCurrency, dirtyAccounts, fingerprint, version, *result, options);
        written.factsText = storedFactsText ? storedFactsText : got ? std::move(got) : std::move(factsText);
        // Statements of one task run back to back on the database thread: this is the row just written.
        written.stamp = readCacheStamp(ex);
        return written;
    });
}

std::shared_ptr<PartialWriteReadAhead> ProjectionRepository::readAhead(DirtyAccounts dirty,
                                                                      std::shared_ptr<const CachedProjection> merged) {
    auto ahead = std::make_shared<PartialWriteReadAhead>();
    ahead->dirty = std::move(dirty);
    ahead->merged = merged;
    db_.run([weak = std::weak_ptr<PartialWriteReadAhead>(ahead)](db::Executor& ex) {
        const std::shared_ptr<PartialWriteReadAhead> ahead = weak.lock();
        if (!ahead || ex.inTransaction()) return;
        try {
            // Taken before the read transaction begins: a write committed after it and before the
            // reads see the file changes the mark too, so such rows are never taken as current.
            const db::Executor::WriteMark mark = ex.writeMark();
            const std::optional<DirtyAccounts> dirty = ahead->dirty;
            // A projection its run let go of meanwhile is not torn down on the database thread.
            std::shared_ptr<const CachedProjection> merged = ahead->merged.lock();
            std::shared_ptr<const InsertionOrderedMap<std::string>> known = storedPayloadsIfRead(merged);
            const bool read = readStoredForPartialWrite(ex, dirty, true, true, ahead->snapshots, ahead->lots,
                                                        &ahead->keyframes, known, true);
            freeOnPool(std::make_pair(std::move(merged), std::move(known)));
            if (!read) return;
            ahead->mark = mark;
            ahead->read = true;
        } catch (const std::exception&) {
            ahead->read = false;  // the write reads them itself
        }
    });
    return ahead;
}

void ProjectionRepository::persist(db::Executor& ex, const std::string& asOfKey, const std::string& baseCurrency,
                                   const std::optional<DirtyAccounts>& dirty, const std::string& fingerprint,
                                   std::int64_t version, const KernelResult& result, const PersistOptions& options) {
    const DateTime now = clock_.nowUtc();
    const auto started = Clock_::now();
    // The cache text and the facts text, a hundred megabytes together for a large ledger, are made on
    // other threads while the rows before them are written (a full write's, once they are). They read
    // the facts, states, disposals, issues and "@scope" series only, none of which a result fills
    // lazily. Facts that leave their quotes to the rows are kept in a row of their own, which a write
    // given the stored text back leaves alone while it holds that text.
    struct EncodedCache {
        std::string text;
        std::string facts;   // the facts text made here, unless it was given
        std::string digest;  // empty: the facts are in the cache text
        // The states kept apart with the facts, and their digest and parts; else none.
        std::string states, statesDigest;
        PreparedTextParts statesParts;
        // The same of the disposals.
        std::string disposals, disposalsDigest;
        PreparedTextParts disposalsParts;
        // The parts of the facts text kept apart, cut here rather than on the database thread.
        PreparedTextParts factsParts;
    };
    // A text still being made is waited for here, while the rows are written, not on the database
    // thread's time.
    const std::string* given = options.storedFactsText;
    std::shared_ptr<const std::string> later;
    // A refold's facts text still being made holds the stored text it is made from, tens of megabytes,
    // until it is done: the texts made from the result alone wait for it rather than come on top of both.
    std::shared_future<void> laterIn;
    if (given == nullptr && options.storedFactsLater) {
        laterIn = std::async(std::launch::async, [&] {
                      try {
                          later = options.storedFactsLater();
                      } catch (...) {
                          later = nullptr;
                      }
                  }).share();
    }
    // Each waiter holds a copy of its own.
    auto waitFor = [](const std::shared_future<void>& in) {
        if (in.valid()) in.wait();
    };
    // The series text of every account, written with the cache row whatever the valuation rows this
    // write replaces: it is cut in parts, of which a partial write writes only those that changed.
    struct EncodedSeries {
        std::optional<std::string> text;
        std::string digest;
        PreparedTextParts parts;
    };
    std::future<CacheTextBody> cacheBody;
    std::future<EncodedCache> cacheText;
    std::future<EncodedSeries> seriesText;
    auto makeTexts = [&] {
        // What the cache text takes from the result alone is made beside the facts' digest and parts, not
        // behind them.
        cacheBody = std::async(std::launch::async, [&, in = laterIn] {
            waitFor(in);
            return encodeCacheTextBody(result);
        });
        cacheText = std::async(std::launch::async, [&, in = laterIn] {
            EncodedCache out;
            if (in.valid()) {
                in.wait();
                given = later.get();
            }
            if (given == nullptr) {
                // Room for the whole text at once: grown by doubling, a large ledger's text was copied into
                // a buffer twice its size and stood twice in memory meanwhile. Room not written to takes no
                // memory.
                const CanonicalFacts& f = result.facts();
                JsonWriter w;
                w.reserve((f.activities.size() + f.assets.size() + f.accounts.size()) * 1024 + f.fxRates.size() * 128 +
                          (1 << 20));
                writeCanonicalFacts(w, f, kQuotesFromRows);
                out.facts = w.take();
            }
            const std::string_view facts = given != nullptr ? std::string_view(*given) : out.facts;
            // Each a pass over the whole text, side by side; the digest and the parts go unused for facts
            // that hold their quotes.
            auto digest = std::async(std::launch::async, [&] { return storedTextDigest(facts); });
            auto parts = std::async(std::launch::async, [&] { return prepareTextParts(kFactsScope, facts); });
            if (const std::optional<std::string> head = factsHeadLeavingQuotesToRows(facts)) {
                out.digest = digest.get();
                out.factsParts = parts.get();
                out.text = encodeProjectionSnapshotApart(cacheBody.get(), asOfKey, baseCurrency, *head, out.digest,
                                                         &out.states, &out.disposals);
                auto disposals = std::async(std::launch::async, [&] {
                    out.disposalsDigest = storedTextDigest(out.disposals);
                    out.disposalsParts = prepareTextParts(kDisposalsScope, out.disposals);
                });
                out.statesDigest = storedTextDigest(out.states);
                out.statesParts = prepareTextParts(kStatesScope, out.states);
                disposals.get();
            } else {
                out.text = encodeProjectionSnapshot(cacheBody.get(), result, asOfKey, baseCurrency, facts);
            }
            return out;
        });

        seriesText = std::async(std::launch::async, [&, in = laterIn] {
            waitFor(in);
            EncodedSeries out;
            std::vector<const ValuationSeries*> series;
            for (const auto& [id, s] : result.accountSeries()) series.push_back(&s);
            out.text = encodeStoredSeries(series, result.facts().policy.baseCurrency);
            if (out.text) {
                out.digest = storedTextDigest(*out.text);
                out.parts = prepareTextParts(kSeriesScope, *out.text);
            }
            return out;
        });
    };
    // A full write is nobody's wait once its result is served: its texts are made after the snapshot
    // rows are written and let go, not beside them and the lot rows (a large ledger's peak). A partial
    // write, which the next step may wait on, makes them while its rows are written.
    if (dirty) makeTexts();

    // The rows of the steps after the keyframes are made on other threads while the valuations are
    // written, not beside the keyframe encoders: together they ran to over a hundred megabytes at a
    // large ledger's peak (a partial write's, a few accounts' rows, are made from the reads on). The
    // database thread only writes.
    // What the later steps compare with is read while the keyframes encode: nothing else writes in
    // between (this is one task of the database thread), and the keyframes touch none of it.
    StoredPayloads storedSnapshots;
    StoredLots storedLots;
    // A partial write's lot rows are made once the stored ones are read, each chunk compared with
    // them as it is made (prepareLots).
    auto makeLots = [&] { return options.persistLots ? lotRows(dirty, now, result) : LotRows(); };
    std::future<LotRows> lots;
    auto makeSnapshots = [&] {
        SnapshotRows rows = options.persistSnapshots ? snapshotRows(dirty, result, storedSnapshots) : SnapshotRows();
        // Compared already: megabytes an account, let go before the rows ahead of the snapshots are written.
        freeOnPool(std::move(storedSnapshots));
        return rows;
    };
    std::future<SnapshotRows> snapshots;
    // A partial write's lots are compared with the stored ones while the keyframes and valuations are
    // written.
    std::future<std::shared_ptr<PreparedLots>> preparedLots;
    // A partial write's stored keyframes, compared with the ones it gives.
    StoredKeyframes storedKeyframes;
    std::size_t givenKeyframes = 0;
    if (dirty && options.keyframes != nullptr) {
        for (const auto& [id, days] : *options.keyframes) {
            if (dirty->contains(id)) givenKeyframes += days.size();
        }
    }
    const bool compareKeyframes = dirty && options.keyframes != nullptr && givenKeyframes <= kComparedKeyframes;
    const std::string& factsBase = result.facts().policy.baseCurrency;
    auto dirtyValuations = [&](const std::string& id, LocalDate from) {
        std::vector<const DailyValuation*> valuations;
        if (const ValuationSeries* series = result.accountSeries().find(id)) {
            for (const DailyValuation& v : series->points) {
                if (!(v.date < from)) valuations.push_back(&v);
            }
        }
        return valuations;
    };
    // A partial write's few valuation rows are encoded while the keyframes are written, so that each
    // account's transaction only binds and steps; a refold from far back encodes them as it writes.
    std::future<std::vector<std::vector<db::SqlArgs>>> encodedValuations;
    if (dirty && !dirty->empty()) {
        std::vector<std::pair<const std::string*, LocalDate>> accounts;
        std::size_t rows = 0;
        for (const auto& [id, from] : *dirty) {
            accounts.emplace_back(&id, from);
            if (const ValuationSeries* series = result.accountSeries().find(id)) {
                rows += static_cast<std::size_t>(std::count_if(series->points.begin(), series->points.end(),
                                                               [&](const DailyValuation& v) { return !(v.date < from); }));
            }
        }
        if (rows <= kValuationsEncodedAhead) {
            encodedValuations = std::async(std::launch::async, [&, accounts = std::move(accounts)] {
                std::vector<std::vector<db::SqlArgs>> out(accounts.size());
                forEachInParallel(accounts.size(), [&](std::size_t i) {
                    out[i] = ValuationWriter::encode(now, factsBase, dirtyValuations(*accounts[i].first,
                                                                                      accounts[i].second));
                });
                return out;
            });
        }
    }
    persistKeyframes(ex, dirty, options.keyframes, now, [&] {
        if (!takeReadAhead(ex, options.readAhead.get(), dirty, options.persistSnapshots, options.persistLots,
                           storedSnapshots, storedLots, compareKeyframes ? &storedKeyframes : nullptr)) {
            std::shared_ptr<const CachedProjection> merged =
                options.readAhead ? options.readAhead->merged.lock() : nullptr;
            std::shared_ptr<const InsertionOrderedMap<std::string>> known = storedPayloadsIfRead(merged);
            readStoredForPartialWrite(ex, dirty, options.persistSnapshots, options.persistLots, storedSnapshots,
                                      storedLots, compareKeyframes ? &storedKeyframes : nullptr, known);
            freeOnPool(std::make_pair(std::move(merged), std::move(known)));
        }
        if (dirty && options.persistLots) {
            preparedLots =
                std::async(std::launch::async, [&] { return prepareLots(dirty, now, result, std::move(storedLots)); });
        }
        if (dirty) snapshots = std::async(std::launch::async, makeSnapshots);
    }, compareKeyframes ? &storedKeyframes : nullptr, options.keyframesAhead);
    freeOnPool(std::move(storedKeyframes));
    if (!dirty) snapshots = std::async(std::launch::async, makeSnapshots);
    // The lots and valuations go before the snapshots, whose payloads take longest to make.
    if (!dirty) lots = std::async(std::launch::async, makeLots);

    ProjectionLastWrite written;
    if (!dirty) {
        std::size_t rows = 0;
        ex.transaction([&] {
            ex.deleteWhere<DailyAccountValuationRecordsTable>();
            std::vector<const DailyValuation*> valuations;
            for (const auto& [id, series] : result.accountSeries()) {
                for (const DailyValuation& v : series.points) valuations.push_back(&v);
            }
            rows = ValuationWriter(ex, now, factsBase, false).write(valuations);
        });
        written = {"full", result.accountSeries().size(), rows, since(started)};
    } else {
        std::size_t total = 0;
        // Each account in its own transaction, in the map's order: a failure keeps the accounts written
        // before it, and the markers pending.
        std::vector<std::vector<db::SqlArgs>> encoded;
        if (encodedValuations.valid()) encoded = encodedValuations.get();
        std::size_t a = 0;
        for (const auto& [id, from] : *dirty) {
            ex.transaction([&] {
                if (from.year() > 1970) {
                    ex.deleteWhere<DailyAccountValuationRecordsTable>(
                        "account_id = ? AND date >= ?", args({id, db::codec::toSql(localMidnight(from))}));
                } else {
                    ex.deleteWhere<DailyAccountValuationRecordsTable>("account_id = ?", args({id}));
                }
                ValuationWriter writer(ex, now, factsBase, true);
                total += a < encoded.size() ? writer.writeEncoded(encoded[a]) : writer.write(dirtyValuations(id, from));
            });
            if (a < encoded.size()) freeOnPool(std::move(encoded[a]));
            ++a;
        }
        written = {"dirty", dirty->size(), total, since(started)};
    }
    if (options.persistLots) {
        if (dirty) {
            std::shared_ptr<PreparedLots> prepared = preparedLots.get();
            persistLots(ex, dirty, nullptr, prepared.get());
            freeOnPool(std::move(prepared));
        } else {
            LotRows rows = lots.get();
            persistLots(ex, dirty, &rows, nullptr);
            freeOnPool(std::move(rows));
        }
    }
    if (options.persistSnapshots) persistSnapshots(ex, dirty, now, snapshots.get());
    if (!cacheText.valid()) makeTexts();
    {
        std::lock_guard lock(mutex_);
        lastWrite_ = written;
    }

    EncodedCache encoded = cacheText.get();
    EncodedSeries series = seriesText.get();
    if (!encoded.disposalsDigest.empty()) {
        if (encoded.text.size() < 2 || encoded.text.back() != '}') throw std::logic_error("cache text is no object");
        encoded.text.pop_back();
        encoded.text.append(kDisposalsMember).append(encoded.disposalsDigest).append("\"}}");
    }
    if (!encoded.statesDigest.empty()) {
        if (encoded.text.size() < 2 || encoded.text.back() != '}') throw std::logic_error("cache text is no object");
        encoded.text.pop_back();
        encoded.text.append(kStatesMember).append(encoded.statesDigest).append("\"}}");
    }
    if (series.text && encoded.text.size() > 2 && encoded.text.back() == '}') {
        encoded.text.pop_back();
        encoded.text.append(kSeriesMember).append(series.digest).append("\"}}");
    } else {
        series.text.reset();
    }
    std::string* factsOut = given == nullptr ? options.writtenFactsText : nullptr;
    if (later && options.gotFactsText != nullptr) *options.gotFactsText = later;
    // The cache text is large: it is bound where it lies, never copied into a row first.
    db::SqlArgs cache;
    cache.reserve(6);
    cache.emplace_back(std::string(kCacheScope));
    cache.emplace_back(version);
    cache.emplace_back(encodeIssues(result.issues()));
    cache.emplace_back(std::move(encoded.text));
    cache.emplace_back(fingerprint);
    cache.emplace_back(db::codec::toSql(now));
    ex.transaction([&] {
        if (encoded.digest.empty()) {
            ex.execute("DELETE FROM projection_state_records WHERE scope = ? OR (scope > ? AND scope < ?)",
                       args({kFactsScope, std::string(kFactsScope) + "/", std::string(kFactsScope) + "0"}),
                       {{"projection_state_records", db::UpdateKind::Delete}});
        } else {
            // Only a text given back as stored is taken for the row's own: facts made anew (a full run,
            // also after the row was found damaged) are always written.
            std::vector<db::ResultRow> stored;
            if (given != nullptr) {
                stored = ex.select(
                    "SELECT fingerprint FROM projection_state_records WHERE scope = ? AND snapshot_json IS NOT NULL",
                    args({kFactsScope}));
            }
            if (stored.empty() || stored.front().at(0).isNull() || stored.front().at(0).toText() != encoded.digest) {
                // In parts: a text given back as stored differs from the row's in the parts a refold
                // changed only, and those alone are written.
                const std::string_view facts = given != nullptr ? std::string_view(*given) : encoded.facts;
                writePreparedText(ex, kFactsScope, facts, encoded.factsParts, encoded.digest, version,
                                  db::codec::toSql(now), given != nullptr);
            }
        }
        if (!encoded.disposalsDigest.empty()) {
            writePreparedText(ex, kDisposalsScope, encoded.disposals, encoded.disposalsParts, encoded.disposalsDigest,
                              version, db::codec::toSql(now), dirty.has_value());
        } else {
            ex.execute("DELETE FROM projection_state_records WHERE scope = ? OR (scope > ? AND scope < ?)",
                       args({kDisposalsScope, std::string(kDisposalsScope) + "/", std::string(kDisposalsScope) + "0"}),
                       {{"projection_state_records", db::UpdateKind::Delete}});
        }
        if (!encoded.statesDigest.empty()) {
            writePreparedText(ex, kStatesScope, encoded.states, encoded.statesParts, encoded.statesDigest, version,
                              db::codec::toSql(now), dirty.has_value());
        } else {
            ex.execute("DELETE FROM projection_state_records WHERE scope = ? OR (scope > ? AND scope < ?)",
                       args({kStatesScope, std::string(kStatesScope) + "/", std::string(kStatesScope) + "0"}),
                       {{"projection_state_records", db::UpdateKind::Delete}});
        }
        if (series.text) {
            writePreparedText(ex, kSeriesScope, *series.text, series.parts, series.digest, version,
                              db::codec::toSql(now), dirty.has_value());
        } else {
            ex.execute("DELETE FROM projection_state_records WHERE scope = ? OR (scope > ? AND scope < ?)",
                       args({kSeriesScope, std::string(kSeriesScope) + "/", std::string(kSeriesScope) + "0"}),
                       {{"projection_state_records", db::UpdateKind::Delete}});
        }
        ex.execute(
            "INSERT INTO projection_state_records (scope, dirty_from, version, failed_version, activity_issues, "
            "last_error, snapshot_json, fingerprint, updated_at) VALUES (?, NULL, ?, 0, ?, NULL, ?, ?, ?) "
            "ON CONFLICT (scope) DO UPDATE SET dirty_from = excluded.dirty_from, version = excluded.version, "
            "failed_version = excluded.failed_version, activity_issues = excluded.activity_issues, "
            "last_error = excluded.last_error, snapshot_json = excluded.snapshot_json, "
            "fingerprint = excluded.fingerprint, updated_at = excluded.updated_at",
            cache, {{"projection_state_records", db::UpdateKind::Insert}});
    });
    if (factsOut != nullptr) *factsOut = std::move(encoded.facts);

    persistAccountIssues(ex, result, now);
}

namespace {

// The cache row's text decoded: the projection but for its series and snapshot payloads, and the
// members put in last. Null `cached` when the text is not one JSON object.
struct DecodedCacheText {
    std::shared_ptr<CachedProjection> cached;
    std::optional<std::string> accountSnapshots, asOfKey;
    std::string factsDigest;  // of the facts row the text names, if any
    // A copy of the disposals for the first result hydrated from the load, made while the rest loads.
    std::optional<std::future<std::vector<LotDisposal>>> spareDisposals;
};

// The rows a cache text names for its states and its disposals: each digest, when the text names
// that row, and the row's text as read.
struct StoredApart {
    std::string statesDigest;
    std::optional<std::string> statesText;
    std::string disposalsDigest;
    std::optional<std::string> disposalsText;
};

DecodedCacheText decodeCacheText(std::string text, std::int64_t version, std::shared_ptr<StoredRest> rest,
                                 StoredApart apart) {
    DecodedCacheText out;
    StoredCacheText stored = StoredCacheText::split(std::move(text), version);
    if (!stored.usable) return out;
    const std::string& statesDigest = apart.statesDigest;
    // States named apart are the row written with the text, or there is no projection.
    if (!statesDigest.empty()) {
        if (stored.accountStateRows || stored.accountStates || !apart.statesText) return out;
        stored.accountStateRows = std::move(*apart.statesText);
    }
    // So are disposals named apart.
    if (!apart.disposalsDigest.empty()) {
        if (stored.disposalRows || stored.disposals || !apart.disposalsText) return out;
        stored.disposalRows = std::move(*apart.disposalsText);
    }
    auto cached = std::make_shared<CachedProjection>();
    // The facts (but for the quotes they take from the rows), the states and the disposals decode on
    // threads of their own.
    if (stored.facts) {
        cached->factsText = std::move(*stored.facts);
    } else if (stored.factsHead) {
        // Kept in their own row: the head serves, the row is read after it.
        const OrderedJson row = StoredCacheText::member(stored.factsRow);
        const OrderedJson* digest = row.is_object() && row.contains("digest") ? &row["digest"] : nullptr;
        out.factsDigest = digest != nullptr && digest->is_string() ? digest->get<std::string>() : std::string();
        // A head without its row's digest can never be completed: the facts do not decode.
        if (!out.factsDigest.empty()) cached->factsHead = std::move(*stored.factsHead);
    }
    // Set before anything can read the facts row.
    rest->factsDigest = out.factsDigest;
    cached->rest = std::move(rest);
    auto facts = std::async(std::launch::async, [&] { cached->decodeFactsAhead(); });
    // The row forms are read strictly: a text with a damaged part is no projection.
    bool refused = false;
    auto states = std::async(std::launch::async, [&] {
        if (!statesDigest.empty() && storedTextDigest(*stored.accountStateRows) != statesDigest) {
            refused = true;
        } else if (stored.accountStateRows) {
            if (auto rows = decodeAccountStateRowsText(*stored.accountStateRows))
                cached->accountStates = std::move(*rows);
            else
                refused = true;
        } else if (stored.accountStates) {
            cached->accountStates = decodeAccountStatesText(*stored.accountStates);
        }
    });
    bool disposalsRefused = false;
    if (stored.disposalRows) {
        // Checked while they decode.
        std::future<bool> disposalsMatch;
        if (!apart.disposalsDigest.empty()) {
            disposalsMatch = std::async(std::launch::async, [&] {
                return storedTextDigest(*stored.disposalRows) == apart.disposalsDigest;
            });
        }
        if (auto rows = decodeDisposalRowsText(*stored.disposalRows))
            cached->disposals = std::move(*rows);
        else
            disposalsRefused = true;
        if (disposalsMatch.valid() && !disposalsMatch.get()) disposalsRefused = true;
    } else if (stored.disposals) {
        cached->disposals = decodeDisposalsText(*stored.disposals);
    }
    if (!disposalsRefused && cached->disposals.size() > 4096) {
        out.spareDisposals = std::async(std::launch::async, [cached] {
            std::vector<LotDisposal> copy;
            copy.reserve(cached->disposals.size());
            prepareBulkCapacity(copy);
            copy.insert(copy.end(), cached->disposals.begin(), cached->disposals.end());
            return copy;
        });
    }
    cached->issues = decodeIssues(stored.member(stored.issues));
    if (stored.scopeFlows) cached->scopeFlows = decodeScopeFlows(stored.member(stored.scopeFlows));
    states.get();
    facts.get();
    if (refused || disposalsRefused) return out;
    cached->version = stored.version;
    out.cached = std::move(cached);
    out.accountSnapshots = std::move(stored.accountSnapshots);
    out.asOfKey = std::move(stored.asOfKey);
    return out;
}

// The stored series per account, and their "@scope" sums per calendar day, in day order.
struct ParsedValuations {
    InsertionOrderedMap<ValuationSeries> seriesByAccount;
    std::vector<std::pair<std::int64_t, ScopeAccumulator>> days;
    std::optional<std::string> firstBase;
    bool refused = false;  // a series text that does not decode: no projection
};

// The "@scope" sums of the valuations (by day, then account), each day summed in that order. The
// days are summed in parallel stretches that begin where the day changes; a day met in two stretches
// (never from rows at local midnight) has them summed again in one pass.
std::vector<std::pair<std::int64_t, ScopeAccumulator>> scopeDays(const std::vector<const DailyValuation*>& all) {
    using Days = std::vector<std::pair<std::int64_t, ScopeAccumulator>>;
    constexpr std::size_t kStretches = 16;
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < kStretches; ++k) {
        std::size_t at = all.size() * k / kStretches;
        while (at > 0 && at < all.size() && all[at]->date == all[at - 1]->date) ++at;
        if (starts.empty() || at > starts.back()) starts.push_back(at);
    }
    std::vector<Days> stretches(starts.size());
    forEachInParallel(starts.size(), [&](std::size_t k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : all.size();
        Days& days = stretches[k];
        for (std::size_t i = starts[k]; i < end; ++i) {
            const DailyValuation& v = *all[i];
            if (days.empty() || days.back().first != v.date.epochDay()) days.emplace_back(v.date.epochDay(), v.date);
            days.back().second.add(v);
        }
    });
    Days out;
    for (Days& days : stretches) {
        for (auto& day : days) {
            if (!out.empty() && day.first <= out.back().first) {
                std::map<std::int64_t, ScopeAccumulator> byDay;
                for (const DailyValuation* v : all) byDay.try_emplace(v->date.epochDay(), v->date).first->second.add(*v);
                return Days(byDay.begin(), byDay.end());
            }
            out.push_back(std::move(day));
        }
    }
    return out;
}

// The rows in the order of their days, then accounts: each account's series in the order of its first
// row, each row parsed on the pool straight into its place; a row that does not parse fails the whole
// as the first such row would.
ParsedValuations seriesFromRows(ValuationRows& rows) {
    ParsedValuations out;
    const std::vector<std::uint32_t> order = rows.order();
    if (!order.empty()) out.firstBase = rows.baseCurrency(order.front());
    std::unordered_map<std::string_view, std::uint32_t> accountOf;
    std::vector<std::uint32_t> firsts;  // the first row of each account
    std::vector<std::uint32_t> counts;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> places(order.size());  // account, point
    for (std::size_t k = 0; k < order.size(); ++k) {
        auto [it, inserted] = accountOf.try_emplace(rows.accountId(order[k]), static_cast<std::uint32_t>(firsts.size()));
        if (inserted) {
            firsts.push_back(order[k]);
            counts.push_back(0);
        }
        places[k] = {it->second, counts[it->second]++};
    }
    std::vector<ValuationSeries> series(firsts.size());
    forEachInParallel(series.size(), [&](std::size_t a) { series[a].points.resize(counts[a]); });
    constexpr std::size_t kSlice = 4096;
    const std::size_t slices = (order.size() + kSlice - 1) / kSlice;
    std::vector<std::exception_ptr> failures(slices);
    forEachInParallel(slices, [&](std::size_t i) {
        try {
            std::unordered_map<std::int64_t, LocalDate> days;
            for (std::size_t k = i * kSlice; k < std::min(order.size(), (i + 1) * kSlice); ++k) {
                rows.parse(order[k], series[places[k].first].points[places[k].second], days);
            }
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    std::vector<const DailyValuation*> all(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) all[k] = &series[places[k].first].points[places[k].second];
    out.days = scopeDays(all);
    for (std::size_t a = 0; a < series.size(); ++a) {
        ValuationSeries& s = series[a];
        s.scopeId = s.points.front().scopeId;
        s.currency = s.points.front().accountCurrency;
        std::string key = s.scopeId;
        out.seriesByAccount.put(key, std::move(s));
    }
    rows.clear();
    return out;
}

// The same from the series text, as the rows would give them: the accounts in the order of their first
// day (then their ids), each one's points in day order, and the "@scope" sums by day, then account.
ParsedValuations seriesFromText(std::string_view text) {
    ParsedValuations out;
    std::optional<StoredSeries> stored = decodeStoredSeries(text);
    if (!stored) {
        out.refused = true;
        return out;
    }
    std::vector<ValuationSeries>& series = stored->accounts;
    auto byDate = [](const DailyValuation& a, const DailyValuation& b) { return a.date < b.date; };
    forEachInParallel(series.size(), [&](std::size_t a) {
        if (!std::is_sorted(series[a].points.begin(), series[a].points.end(), byDate))
            std::stable_sort(series[a].points.begin(), series[a].points.end(), byDate);
    });
    std::vector<std::uint32_t> byId(series.size());
    for (std::size_t a = 0; a < series.size(); ++a) byId[a] = static_cast<std::uint32_t>(a);
    std::sort(byId.begin(), byId.end(),
              [&](std::uint32_t x, std::uint32_t y) { return series[x].scopeId < series[y].scopeId; });
    std::vector<std::uint32_t> rank(series.size());
    for (std::size_t r = 0; r < byId.size(); ++r) rank[byId[r]] = static_cast<std::uint32_t>(r);
    std::size_t total = 0;
    for (const ValuationSeries& s : series) total += s.points.size();
    std::vector<std::pair<std::uint64_t, const DailyValuation*>> keyed;
    keyed.reserve(total);
    // Days from 1970 on and fewer than 2^20 accounts: (day, account rank) as one key.
    bool keyable = series.size() < (std::size_t{1} << 20);
    for (std::size_t a = 0; a < series.size() && keyable; ++a) {
        for (const DailyValuation& v : series[a].points) {
            const std::int64_t day = v.date.epochDay();
            if (day < 0 || day >= (std::int64_t{1} << 43)) {
                keyable = false;
                break;
            }
            keyed.emplace_back((static_cast<std::uint64_t>(day) << 20) | rank[a], &v);
        }
    }
    std::vector<const DailyValuation*> all;
    all.reserve(total);
    if (keyable) {
        std::sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        for (const auto& [key, v] : keyed) all.push_back(v);
    } else {
        for (const ValuationSeries& s : series) {
            for (const DailyValuation& v : s.points) all.push_back(&v);
        }
        std::stable_sort(all.begin(), all.end(), [](const DailyValuation* x, const DailyValuation* y) {
            if (x->date != y->date) return x->date < y->date;
            return x->scopeId < y->scopeId;
        });
    }
    out.days = scopeDays(all);
    std::vector<std::uint32_t> order(series.size());
    for (std::size_t a = 0; a < series.size(); ++a) order[a] = static_cast<std::uint32_t>(a);
    std::sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const LocalDate dx = series[x].points.front().date;
        const LocalDate dy = series[y].points.front().date;
        if (dx != dy) return dx < dy;
        return series[x].scopeId < series[y].scopeId;
    });
    for (const std::uint32_t a : order) {
        std::string key = series[a].scopeId;
        out.seriesByAccount.put(key, std::move(series[a]));
    }
    if (!series.empty()) out.firstBase = std::move(stored->baseCurrency);
    return out;
}

// The digest of the series text that the cache text names (as its last member), if any.
std::optional<std::string> namedSeriesDigest(std::string_view cacheText) {
    const std::string_view tail = cacheText.substr(cacheText.size() - std::min<std::size_t>(cacheText.size(), 256));
    const std::size_t at = tail.rfind(kSeriesMember);
    if (at == std::string_view::npos || !tail.ends_with("\"}}")) return std::nullopt;
    const std::size_t from = at + kSeriesMember.size();
    if (tail.size() < from + 3) return std::nullopt;
    const std::string_view digest = tail.substr(from, tail.size() - 3 - from);
    if (digest.empty() || digest.find('"') != std::string_view::npos) return std::nullopt;
    return std::string(digest);
}

// The digest that the last `member` among the cache text's last characters names, and the text after it
// (from the digest's closing quote on).
struct NamedDigest {
    std::string_view digest;
    std::string_view after;
};
std::optional<NamedDigest> namedDigest(std::string_view cacheText, std::string_view member) {
    const std::string_view tail = cacheText.substr(cacheText.size() - std::min<std::size_t>(cacheText.size(), 512));
    const std::size_t at = tail.rfind(member);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t from = at + member.size();
    const std::size_t end = tail.find('"', from);
    if (end == std::string_view::npos || end == from) return std::nullopt;
    return NamedDigest{tail.substr(from, end - from), tail.substr(end)};
}

// The digest of the states row that the cache text names (right before the series member, or last).
std::optional<std::string> namedStatesDigest(std::string_view cacheText) {
    const auto named = namedDigest(cacheText, kStatesMember);
    if (!named) return std::nullopt;
    const std::string beforeSeries = "\"}" + std::string(kSeriesMember);
    if (named->after != "\"}}" && !(named->after.starts_with(beforeSeries) && named->after.ends_with("\"}}")))
        return std::nullopt;
    return std::string(named->digest);
}

// The digest of the disposals row that the cache text names (right before the states member).
std::optional<std::string> namedDisposalsDigest(std::string_view cacheText) {
    const auto named = namedDigest(cacheText, kDisposalsMember);
    if (!named || !named->after.starts_with("\"}" + std::string(kStatesMember))) return std::nullopt;
    return std::string(named->digest);
}

// The series text with that digest, when it is there as written; otherwise the rows are read.
std::optional<std::string> readNamedSeries(db::Executor& ex, const std::string& digest) {
    std::optional<std::string> text = readPartedText(ex, kSeriesScope);
    if (!text || storedTextDigest(*text) != digest) return std::nullopt;
    return text;
}

// What a load reads on the database thread, copied out of the statements. The text decodes on threads
// of its own from when it is read, while the other rows are read.
struct StoredProjectionRows {
    Clock_::time_point started;
    std::optional<std::future<DecodedCacheText>> text;  // the cache row's, when it has one
    ValuationRows valuations;
    // Parsed from when they are read.
    std::optional<std::future<ParsedValuations>> series;
};

// The read of what a load reads after the rows a hit is served from (StoredRest): armed by the read of
// the cache row with the stamp it saw, run as a task of its own behind it. Parts never read are
// delivered as unusable when the read goes.
struct RestRead {
    std::shared_ptr<StoredRest> rest = std::make_shared<StoredRest>();
    bool armed = false;
    std::optional<ProjectionCacheStamp> stamp;
    ~RestRead() { rest->deliver({}); }
};

// Payloads run to megabytes each: they are read straight into their buffers.
std::vector<std::pair<std::string, std::string>> readSnapshotPayloads(db::Executor& ex) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto found = ex.select(
        "SELECT rowid, account_id, typeof(payload_json) FROM projection_snapshot_records ORDER BY account_id");
    for (const db::ResultRow& row : found) {
        std::optional<std::string> payload;
        if (row.at(2).toText() == "text")
            payload = ex.readLargeValue("projection_snapshot_records", "payload_json", row.at(0).toInt());
        if (!payload) {
            const auto value = ex.selectValue("SELECT payload_json FROM projection_snapshot_records WHERE rowid = ?",
                                              args({row.at(0).toInt()}));
            payload = value && !value->isNull() ? value->toText() : std::string();
        }
        out.emplace_back(row.at(1).toText(), std::move(*payload));
    }
    return out;
}

void readRest(db::Executor& ex, RestRead& read) {
    if (!read.armed) return;
    StoredRest::Parts parts;
    try {
        // Statements of one task run back to back: a write between the two reads shows in the stamp.
        if (readCacheStamp(ex) != read.stamp) return read.rest->deliver({});
        // Not const, with room to grow a little: its last holder may make a refold's text in its buffer.
        if (auto text = readPartedText(ex, kFactsScope, std::size_t{1} << 16))
            parts.factsText = std::make_shared<std::string>(std::move(*text));
        for (auto& [id, payload] : readSnapshotPayloads(ex)) parts.snapshotPayloads.put(id, std::move(payload));
        parts.usable = true;
    } catch (...) {
        return read.rest->deliver({});
    }
    read.rest->deliver(std::move(parts));
}

std::shared_ptr<StoredProjectionRows> readStoredProjection(db::Executor& ex, RestRead& rest) {
    auto rows = std::make_shared<StoredProjectionRows>();
    rows->started = Clock_::now();
    // The text, a hundred megabytes for a large ledger, is read straight into its buffer when it is a
    // text; the row is found without reading it.
    const auto found =
        ex.select("SELECT rowid, version, typeof(snapshot_json) FROM projection_state_records WHERE scope = ?",
                  args({kCacheScope}));
    std::optional<std::string> text;
    std::int64_t version = 0;
    if (!found.empty() && found.front().at(2).toText() == "text") {
        text = ex.readLargeValue("projection_state_records", "snapshot_json", found.front().at(0).toInt());
        if (text) version = found.front().at(1).toInt();
    }
    if (!text) {
        const auto& info = ProjectionStateRecordsTable::info();
        const int versionColumn = columnAt(info, "version");
        const int snapshot = columnAt(info, "snapshot_json");
        ex.forEachStatementRow(info, "WHERE scope = ?", args({kCacheScope}), [&](const db::StatementRow& r) {
            if (text || r.type(snapshot) == db::StatementRow::Type::Null) return;
            text = bulkCopy(r.text(snapshot));
            version = r.integer(versionColumn);
        });
    }
    if (!text) return rows;
    rest.armed = true;
    rest.stamp = readCacheStamp(ex);
    const std::optional<std::string> seriesDigest = namedSeriesDigest(*text);
    const std::optional<std::string> statesDigest = namedStatesDigest(*text);
    std::optional<std::string> states = statesDigest ? readPartedText(ex, kStatesScope) : std::nullopt;
    const std::optional<std::string> disposalsDigest = namedDisposalsDigest(*text);
    std::optional<std::string> disposals = disposalsDigest ? readPartedText(ex, kDisposalsScope) : std::nullopt;
    rows->text = std::async(std::launch::async, decodeCacheText, std::move(*text), version, rest.rest,
                            StoredApart{statesDigest.value_or(std::string()), std::move(states),
                                        disposalsDigest.value_or(std::string()), std::move(disposals)});
    std::optional<std::string> series = seriesDigest ? readNamedSeries(ex, *seriesDigest) : std::nullopt;
    if (series) {
        rows->series = std::async(std::launch::async, [series = std::move(*series)]() mutable {
            ParsedValuations parsed = seriesFromText(series);
            std::string().swap(series);
            return parsed;
        });
        return rows;
    }
    ex.forEachStatementRow(DailyAccountValuationRecordsTable::info(), "", {},
                           [&](const db::StatementRow& r) { rows->valuations.capture(r); });
    rows->series = std::async(std::launch::async, [valuations = &rows->valuations] { return seriesFromRows(*valuations); });
    return rows;
}

std::shared_ptr<const CachedProjection> decodeStoredProjection(StoredProjectionRows& rows) {
    if (!rows.text || !rows.series) return nullptr;
    ParsedValuations parsed;
    try {
        parsed = rows.series->get();
    } catch (...) {
        // A text that is no JSON object gives no projection, whatever its rows.
        const std::exception_ptr failure = std::current_exception();
        bool usable = true;
        try {
            usable = rows.text->get().cached != nullptr;
        } catch (...) {
        }
        if (!usable) return nullptr;
        std::rethrow_exception(failure);
    }
    DecodedCacheText text = rows.text->get();
    rows.text.reset();
    if (!text.cached || parsed.refused || !parsed.firstBase) return nullptr;
    const std::string& base = *parsed.firstBase;
    std::shared_ptr<CachedProjection> cached = std::move(text.cached);
    if (text.spareDisposals) cached->setSpareDisposals(text.spareDisposals->get());
    auto byDate = [](const DailyValuation& a, const DailyValuation& b) { return a.date < b.date; };
    for (auto& [id, series] : parsed.seriesByAccount) {
        if (!std::is_sorted(series.points.begin(), series.points.end(), byDate))
            std::stable_sort(series.points.begin(), series.points.end(), byDate);
    }
    cached->seriesByAccount = std::move(parsed.seriesByAccount);
    cached->scopeSeries.scopeId = "@scope";
    cached->scopeSeries.currency = base;
    cached->scopeSeries.points.reserve(parsed.days.size());
    for (const auto& [day, acc] : parsed.days) cached->scopeSeries.points.push_back(acc.toDailyValuation(base));

    cached->accountSnapshotsJson = StoredCacheText::member(text.accountSnapshots);
    const OrderedJson asOf = StoredCacheText::member(text.asOfKey);
    cached->asOfKey = asOf.is_null() ? std::string() : jsonText(asOf);
    cached->loadDuration = since(rows.started);
    return cached;
}

// The stamp of the cache row, and its rows unless it still has the stamp `known`.
struct StampedRows {
    std::optional<ProjectionCacheStamp> stamp;
    std::shared_ptr<StoredProjectionRows> rows;  // null when unchanged
};

StampedRows readStampedProjection(db::Executor& ex, const std::optional<ProjectionCacheStamp>& known,
                                  RestRead& rest) {
    // Statements of one task run back to back on the database thread: the stamp is that of the row read.
    StampedRows out;
    out.stamp = readCacheStamp(ex);
    if (known && out.stamp == known) return out;
    out.rows = readStoredProjection(ex, rest);
    return out;
}

StampedProjection decodeStamped(StampedRows& read) {
    StampedProjection out;
    out.stamp = std::move(read.stamp);
    if (!read.rows) {
        out.unchanged = true;
        return out;
    }
    out.cached = decodeStoredProjection(*read.rows);
    read.rows.reset();
    return out;
}

}  // namespace

QFuture<std::shared_ptr<const CachedProjection>> ProjectionRepository::load() {
    return loadUnlessUnchanged(std::nullopt).then([](const StampedProjection& loaded) { return loaded.cached; });
}

std::shared_ptr<const CachedProjection> ProjectionRepository::load(db::Executor& ex) {
    return loadUnlessUnchanged(ex, std::nullopt).cached;
}

QFuture<StampedProjection> ProjectionRepository::loadUnlessUnchanged(std::optional<ProjectionCacheStamp> known,
                                                                    const std::function<void()>& queuedBetween) {
    // The rows a hit is served from are read on the database thread and decoded on the pool, so that
    // other reads go on meanwhile; the snapshot payloads and the facts row are read by a task of their
    // own, behind whatever `queuedBetween` queues.
    auto rest = std::make_shared<RestRead>();
    auto loaded =
        db_.run([known = std::move(known), rest](db::Executor& ex) { return readStampedProjection(ex, known, *rest); })
            .then(QThreadPool::globalInstance(), [](StampedRows read) { return decodeStamped(read); });
    if (queuedBetween) queuedBetween();
    db_.run([rest](db::Executor& ex) { readRest(ex, *rest); });
    return loaded;
}

StampedProjection ProjectionRepository::loadUnlessUnchanged(db::Executor& ex,
                                                            const std::optional<ProjectionCacheStamp>& known) {
    RestRead rest;
    StampedRows read = readStampedProjection(ex, known, rest);
    readRest(ex, rest);
    return decodeStamped(read);
}

QFuture<std::optional<KeyframeSeed>> ProjectionRepository::keyframeSeed(std::string accountId, LocalDate before) {
    return db_.run([this, hold = hold(), accountId = std::move(accountId), before](db::Executor& ex) {
        return keyframeSeed(ex, accountId, before);
    });
}

namespace {

std::optional<ProjectionKeyframeRecord> seedRow(db::Executor& ex, const std::string& accountId, LocalDate before) {
    return ex.selectOne<ProjectionKeyframeRecord>("WHERE account_id = ? AND date < ? ORDER BY date DESC LIMIT 1",
                                                  args({accountId, db::codec::toSql(localMidnight(before))}));
}

// The day of the row seedRow reads, without its payload.
std::optional<LocalDate> seedDay(db::Executor& ex, const std::string& accountId, LocalDate before) {
    const auto rows = ex.select(
        "SELECT date FROM projection_keyframe_records WHERE account_id = ? AND date < ? ORDER BY date DESC LIMIT 1",
        args({accountId, db::codec::toSql(localMidnight(before))}));
    if (rows.empty()) return std::nullopt;
    return storedDay(db::codec::fromSql(db::codec::Tag<DateTime>{}, rows.front().at(0)));
}

std::optional<KeyframeSeed> decodedSeed(const std::string& accountId, const ProjectionKeyframeRecord& row) {
    // Read straight from the text as the encoder writes it; a payload of another form (an older build's
    // objects, a damaged text) goes through the tree reader as before.
    if (auto state = decodeKeyframeStateText(accountId, row.payloadJson))
        return KeyframeSeed{storedDay(row.date), std::move(*state)};
    const OrderedJson payload = decodeJson(row.payloadJson);
    if (!payload.is_object()) return std::nullopt;
    return KeyframeSeed{storedDay(row.date), decodeAccountState(accountId, payload)};
}

}  // namespace

std::optional<KeyframeSeed> ProjectionRepository::keyframeSeed(db::Executor& ex, const std::string& accountId,
                                                               LocalDate before) {
    auto row = seedRow(ex, accountId, before);
    if (!row) return std::nullopt;
    return decodedSeed(accountId, *row);
}

QFuture<std::vector<std::optional<KeyframeSeed>>> ProjectionRepository::keyframeSeeds(
    std::vector<std::pair<std::string, LocalDate>> accountsBefore) {
    using Rows = std::vector<std::optional<ProjectionKeyframeRecord>>;
    auto asked = std::make_shared<const std::vector<std::pair<std::string, LocalDate>>>(std::move(accountsBefore));
    return db_.run([asked](db::Executor& ex) {
                  Rows rows;
                  rows.reserve(asked->size());
                  for (const auto& [id, before] : *asked) rows.push_back(seedRow(ex, id, before));
                  return rows;
              })
        .then(QThreadPool::globalInstance(), [asked](Rows rows) {
            std::vector<std::optional<KeyframeSeed>> seeds(rows.size());
            forEachInParallel(rows.size(), [&](std::size_t i) {
                if (rows[i]) seeds[i] = decodedSeed((*asked)[i].first, *rows[i]);
            });
            return seeds;
        });
}

QFuture<std::vector<std::optional<KeyframeSeed>>> ProjectionRepository::keyframeSeedsChosen(
    std::function<std::vector<std::pair<std::string, LocalDate>>(const SeedDayOf&)> choose) {
    struct Chosen {
        std::vector<std::pair<std::string, LocalDate>> asked;
        std::vector<std::optional<ProjectionKeyframeRecord>> rows;
    };
    return db_
        .run([choose = std::move(choose)](db::Executor& ex) {
            // The rounds read days alone, each once whatever they ask again; the payloads (megabytes each)
            // only of the seeds chosen. Nothing writes in between: this is one task of the database thread.
            std::map<std::pair<std::string, std::int64_t>, std::optional<LocalDate>> days;
            const SeedDayOf dayOf = [&](const std::string& id, LocalDate before) -> std::optional<LocalDate> {
                auto [it, fresh] = days.try_emplace({id, before.epochDay()});
                if (fresh) it->second = seedDay(ex, id, before);
                return it->second;
            };
            Chosen out;
            out.asked = choose(dayOf);
            out.rows.reserve(out.asked.size());
            for (const auto& [id, before] : out.asked) out.rows.push_back(seedRow(ex, id, before));
            return out;
        })
        .then(QThreadPool::globalInstance(), [](Chosen chosen) {
            std::vector<std::optional<KeyframeSeed>> seeds(chosen.rows.size());
            forEachInParallel(chosen.rows.size(), [&](std::size_t i) {
                if (chosen.rows[i]) seeds[i] = decodedSeed(chosen.asked[i].first, *chosen.rows[i]);
            });
            return seeds;
        });
}

}  // namespace qv
