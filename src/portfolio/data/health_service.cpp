/*
 * Checks the portfolio's stored rows for data problems and turns each finding into an issue with a
 * message and an ignore key. Rows are read on the database thread into one checker object; the
 * activity checks need none of those rows and can run meanwhile, and the other checks then run
 * over both. Issues come out in a fixed order, whichever part ended first. One entry point does
 * everything in a single database task; the other keeps only the reads there, can be called off
 * midway, and leaves negative cash and ignored keys to the last step, which builds the report.
 */
#include "portfolio/data/health_service.h"

#include "core/database/app_database.h"
#include "core/database/daos/account_dao.h"
#include "core/database/daos/activity_dao.h"
#include "core/database/daos/asset_dao.h"
#include "core/database/daos/quote_sync_state_dao.h"
#include "core/database/tables/asset_taxonomy_assignment_records.h"
#include "core/database/tables/holdings_snapshot_records.h"
#include "core/database/tables/lot_records.h"
#include "core/database/tables/taxonomy_category_records.h"
#include "core/database/tables/taxonomy_records.h"
#include "core/database/value_codec.h"
#include "core/text/number_text.h"
#include "core/text/strings.h"
#include "core/time/clock.h"
#include "kernel/cash_audit.h"
#include "kernel/valuation_gaps.h"
#include "portfolio/data/freshness_service.h"
#include "portfolio/data/parallel_work.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace qv {

namespace {

using Kind = HealthIssueKind;

// Ages are compared with "greater than": a quote aged 7 days passes and one aged 8 is reported.
// The limits for accounts, alternative assets and exchange rates work alike.
constexpr std::int64_t kStaleQuoteDays = 7;
constexpr std::int64_t kStaleAccountDays = 3;
constexpr std::int64_t kStaleAlternativeDays = 90;
constexpr std::int64_t kStaleFxDays = 7;
constexpr std::int64_t kValuationGapWindowDays = 90;
// Counted in characters of the value's text, so a sign and the decimal point count too; a length
// of exactly 40 still passes.
constexpr std::size_t kPrecisionLimit = 40;
// A holdings account without a snapshot is reported from its sixth activity on.
constexpr int kHoldingsActivityLimit = 5;

// The lengths are computed inside the database, so no row has to be carried over and decoded.
// precisionAnomaly() looks the four columns up by these aliases, so a renamed alias must change
// there too. An empty table yields null, not zero.
constexpr const char* kPrecisionQuery =
    "SELECT\n"
    "  (SELECT max(length(total_value_base)) FROM daily_account_valuation_records)\n"
    "    AS valuation_len,\n"
    "  (SELECT max(length(cost_basis_base)) FROM daily_account_valuation_records)\n"
    "    AS valuation_cost_len,\n"
    "  (SELECT max(length(remaining_quantity)) FROM lot_records) AS lot_quantity_len,\n"
    "  (SELECT max(length(cost_basis_account)) FROM lot_records) AS lot_cost_len\n";

// "yyyy-MM-dd" of the value's own calendar fields, as messages write a day.
std::string day(const DateTime& date) {
    return formatDayText(date.date());
}

std::string day(const LocalDate& date) {
    return date.dayKey();
}

// What two activities entered twice have in common: an absent subtype or asset is an empty one, an
// absent quantity or amount differs from every number, the day is the calendar day of the activity's own
// fields. Compared field by field rather than as joined text, which took most of the check's time.
struct DuplicateKey {
    // Takes views and pointers into the record instead of copies, so the record must stay in place
    // and unchanged for as long as the key lives. duplicateActivities() drops its keys before it
    // returns.
    explicit DuplicateKey(const ActivityRecord& a)
        : account(a.accountId),
          type(a.type),
          subtype(a.subtype ? std::string_view(*a.subtype) : std::string_view()),
          day(a.activityDate.epochDay()),
          asset(a.assetId ? std::string_view(*a.assetId) : std::string_view()),
          quantity(a.quantity ? &*a.quantity : nullptr),
          amount(a.amount ? &*a.amount : nullptr),
          currency(a.currency) {}

    // Null against null is true, null against a present 0 is false: an absent amount never equals
    // a number.
    static bool same(const Decimal* a, const Decimal* b) { return a == nullptr ? b == nullptr : b && *a == *b; }
    bool operator==(const DuplicateKey& o) const {
        // The integer day goes first and the decimals last, as the chain stops at the first
        // difference.
        return day == o.day && account == o.account && type == o.type && subtype == o.subtype && asset == o.asset &&
               currency == o.currency && same(quantity, o.quantity) && same(amount, o.amount);
    }

    std::string_view account;
    std::string_view type;
    std::string_view subtype;
    std::int64_t day;
    std::string_view asset;
    const Decimal* quantity;
    const Decimal* amount;
    std::string_view currency;
};

// Covers the same fields as operator==. The map needs equal keys to hash alike, so a field hashed
// here but not compared there would part activities that count as equal.
struct DuplicateKeyHash {
    std::size_t operator()(const DuplicateKey& k) const noexcept {
        std::size_t h = std::hash<std::int64_t>()(k.day);
        // Each step folds in the running value, so the order of the fields matters; a plain xor
        // would cancel out two fields that hold the same text.
        const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        const std::hash<std::string_view> of;
        mix(of(k.account));
        mix(of(k.type));
        mix(of(k.subtype));
        mix(of(k.asset));
        mix(of(k.currency));
        // An absent number has no Decimal to hash, so a fixed value stands in for it.
        mix(k.quantity ? k.quantity->hash() : 1);
        mix(k.amount ? k.amount->hash() : 2);
        return h;
    }
};

DateTime midnightOf(const LocalDate& date) {
    return DateTime::fromEpochDay(date.epochDay());
}

// For columns of raw selects, which come back undecoded, unlike the typed records.
DateTime timeOf(const db::SqlValue& v) {
    return db::codec::fromSql(db::codec::Tag<DateTime>{}, v);
}

bool blank(const std::optional<std::string>& text) {
    return !text || isBlank(*text);
}

// A member of the accounting object as text: absent or null is empty, a string its value, anything else its
// JSON text; trimmed.
std::string accountingText(const nlohmann::json& accounting, const char* key) {
    const auto it = accounting.find(key);
    if (it == accounting.end() || it->is_null()) return {};
    // A value that isn't a string thus still counts as set: the number 1 becomes "1" and is judged
    // like any other text.
    return trim(it->is_string() ? it->get<std::string>() : it->dump());
}

// Keys in order of first appearance, with a sum each.
class OrderedSums {
public:
    void add(const std::string& key, const Decimal& value) {
        // try_emplace leaves an existing entry alone, so the first value starts the sum and later
        // ones are added: 3 and then 2 give 5, with the key listed once.
        const auto [it, inserted] = sums_.try_emplace(key, value);
        if (inserted)
            keys_.push_back(key);
        else
            it->second += value;
    }
    const std::vector<std::string>& keys() const { return keys_; }
    // Nullopt means the key was never added, which differs from a sum of zero; the caller decides
    // what absence stands for.
    std::optional<Decimal> find(const std::string& key) const {
        const auto it = sums_.find(key);
        if (it == sums_.end()) return std::nullopt;
        return it->second;
    }

private:
    // The map has no dependable order, so this list is what gives the issues built from the sums a
    // repeatable one.
    std::vector<std::string> keys_;
    std::unordered_map<std::string, Decimal> sums_;
};

// Only the fields the checks use, so that the full records need not be kept.
struct Snapshot {
    std::string id;
    std::string accountId;
    DateTime snapshotDate;
};

struct QuoteSummary {
    DateTime latestDay;
};

// A decoded rate from fxRows_, and so only from days that were candidates for a conflict.
struct FxQuote {
    DateTime day;
    Decimal close;
};

// Holds the rows, what is derived from them and the issues found. The order of calls is read(),
// then fxCandidates() and readFxRows(), then run(); checkActivities() may come at any point before
// run(), even alongside read(). One object serves one check, as run() builds on what is already
// there and gives its issues away.
class HealthChecks {
public:
    HealthChecks(const DateTime& today, std::string baseCurrency) : today_(today), base_(std::move(baseCurrency)) {}

    // Every stored row the checks look at but the activities, on the database thread. Only reads: the
    // checks themselves run after, wherever the caller likes. The larger reads run side by side, each on
    // a connection of its own within one read of the file, so that the database thread is held the
    // shortest time; each fills members of its own.
    void read(db::AppDatabase& db, db::Executor& ex) {
        // The parts may run at the same time without a lock because no two of them write the same
        // member. A new read must keep to that, or join the part that already fills its member.
        const std::vector<std::function<void(db::Executor&)>> parts{
            [this, &db](db::Executor& on) {
                accounts_ = db::AccountDao(db).getAll(on);
                assets_ = db::AssetDao(db).getAll(on);
                // Of the quotes only the latest day per asset matters, found from the end of the asset's index.
                for (const auto& row :
                     on.select("SELECT a.id, (SELECT q.day FROM quote_records q WHERE q.asset_id = a.id "
                               "AND q.deleted_at IS NULL ORDER BY q.day DESC LIMIT 1) FROM asset_records a"))
                    if (!row.at(1).isNull()) quotes_.emplace(row.at(0).toText(), QuoteSummary{timeOf(row.at(1))});
                // The rowid order matters later: of two snapshots of one account with the same
                // date, lotsVersusSnapshots() keeps the one read first.
                for (const auto& row : on.selectRows<HoldingsSnapshotRecord>("WHERE deleted_at IS NULL ORDER BY rowid"))
                    snapshots_.push_back({row.id, row.accountId, row.snapshotDate});
                syncStates_ = db::QuoteSyncStateDao(db).getAll(on);
                // Positions of removed snapshots are left out here, so that they can't be counted
                // as holdings. The column order is relied on, as the rows are read by position;
                // the same holds for the other raw selects but the precision one.
                positionRows_ =
                    on.select("SELECT snapshot_id, asset_id, quantity FROM snapshot_position_records WHERE snapshot_id "
                              "IN (SELECT id FROM holdings_snapshot_records WHERE deleted_at IS NULL) ORDER BY rowid");
                projectionRows_ = on.select(
                    "SELECT scope, version, failed_version, last_error FROM projection_state_records ORDER BY rowid");
                taxonomies_ = on.selectRows<TaxonomyRecord>("WHERE deleted_at IS NULL ORDER BY rowid");
                categories_ = on.selectRows<TaxonomyCategoryRecord>("WHERE deleted_at IS NULL ORDER BY rowid");
                assignments_ = on.selectRows<AssetTaxonomyAssignmentRecord>("ORDER BY rowid");
            },
            // Of a foreign-exchange asset's quotes, first only their days, from the index: two rates can
            // conflict only on a day that holds two quotes, whose rows readFxRows() reads whole.
            [this](db::Executor& on) {
                // No filter on removed quotes here: they are dropped only when the whole rows are
                // read.
                fxDays_ = on.select(
                    "SELECT asset_id, day, rowid FROM quote_records WHERE asset_id IN "
                    "(SELECT id FROM asset_records WHERE instrument_type = 'fx')");
            },
            [this](db::Executor& on) {
                // Ordered by date, so each account's list in valuationDates_ is built up in
                // ascending order.
                valuationRows_ = on.select(
                    "SELECT account_id, date FROM daily_account_valuation_records ORDER BY date ASC, account_id ASC");
            },
            [this](db::Executor& on) { precisionRows_ = on.select(kPrecisionQuery); },
            [this](db::Executor& on) { lots_ = on.selectRows<LotRecord>("ORDER BY rowid"); },
        };
        // When the side-by-side read declines, the same parts run one after another on the
        // caller's own connection.
        if (ex.readSideBySide(parts)) return;
        for (const auto& part : parts) part(ex);
    }

    // The quotes, live or removed, of the foreign-exchange assets' days that hold two or more: by rowid.
    std::vector<std::int64_t> fxCandidates() const {
        // Asset id, then epoch day, then the rowids found there. The day comes from the decoded
        // value, so two quotes at different times of one day still meet.
        std::unordered_map<std::string, std::unordered_map<std::int64_t, std::vector<std::int64_t>>> days;
        for (const auto& row : fxDays_)
            days[row.at(0).toText()][timeOf(row.at(1)).epochDay()].push_back(row.at(2).toInt());
        // As removed quotes are counted too, a day may be listed that has one live quote left.
        // That costs a read but gives no false conflict, since fxConflicts() then sees a single
        // rate.
        std::vector<std::int64_t> out;
        for (const auto& [asset, byDay] : days)
            for (const auto& [d, rowids] : byDay)
                if (rowids.size() > 1) out.insert(out.end(), rowids.begin(), rowids.end());
        // The hash maps give the rowids in no fixed order; sorting makes the chunks of the later
        // read repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }

    // The live rows among `rowids`, latest day first and in table order within a day.
    void readFxRows(db::Executor& ex, const std::vector<std::int64_t>& rowids) {
        struct Row {
            std::int64_t rowid;
            db::ResultRow values;
        };
        std::vector<Row> rows;
        // One placeholder is bound per rowid, and SQLite limits how many a statement may have, so
        // the list is split: 900 rowids become reads of 400, 400 and 100.
        constexpr std::size_t kChunk = 400;
        for (std::size_t from = 0; from < rowids.size(); from += kChunk) {
            const std::size_t to = std::min(rowids.size(), from + kChunk);
            std::string marks;
            db::SqlArgs args;
            for (std::size_t i = from; i < to; ++i) {
                marks += i == from ? "?" : ", ?";
                args.emplace_back(rowids[i]);
            }
            // The rowid must be taken before the row is moved away. Braces evaluate their members
            // from left to right, so the order of Row's fields keeps this right.
            for (auto& row : ex.select("SELECT asset_id, day, close, rowid FROM quote_records WHERE deleted_at IS NULL "
                                       "AND rowid IN (" + marks + ")",
                                       args))
                rows.push_back({row.at(3).toInt(), std::move(row)});
        }
        // Sorted over all chunks together, since a day's quotes may lie in different chunks. This
        // order decides the order of the conflict issues and of the rates within each message.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            const std::int64_t dayA = a.values.at(1).toInt();
            const std::int64_t dayB = b.values.at(1).toInt();
            return dayA != dayB ? dayA > dayB : a.rowid < b.rowid;
        });
        // Replaces what an earlier call left, so that rates are not counted twice.
        fxRows_.clear();
        for (auto& row : rows) fxRows_.push_back(std::move(row.values));
    }

    // The checks of the live activities alone, oldest first (by date, then creation time, equal ones in
    // table order). They touch nothing read(): the two may run at the same time.
    // False, with the checks left unfinished, once `wanted` says no between two of them.
    bool checkActivities(std::vector<const ActivityRecord*> activities,
                         const std::function<bool()>& wanted = [] { return true; }) {
        // Only pointers are kept, so the records must live until this method returns. run() no
        // longer follows them: it uses the sets and lists filled here.
        activities_ = std::move(activities);
        // These tallies are needed by run() for orphan assets, orphan accounts and tracking modes,
        // so they are taken before the first chance to stop.
        for (const ActivityRecord* a : activities_) {
            if (a->assetId) referencedAssets_.insert(*a->assetId);
            ++activityCount_[a->accountId];
        }
        // Each result goes to a list of its own because issues_ has a fixed order, in which other
        // checks come before and between these. run() puts them in place.
        into(activityIssues_, [this] { activityChecks(); });
        if (!wanted()) return false;
        into(duplicateIssues_, [this] { duplicateActivities(); });
        if (!wanted()) return false;
        into(transferIssues_, [this] { transferGroups(); });
        return true;
    }

    // Every check's issues in the checks' order, once read() and checkActivities() are done.
    std::vector<HealthIssue> run() {
        // Must come first: the lookups by account and asset used below are empty until then.
        derive();
        assetQuoteChecks();
        accountChecks();
        append(activityIssues_);
        append(duplicateIssues_);
        accountingChecks();
        assetProfileChecks();
        quoteSyncFailures();
        futureSnapshots();
        precisionAnomaly();
        lotsVersusSnapshots();
        valuationTimeline();
        projectionState();
        append(transferIssues_);
        fxCoverage();
        trackingModes();
        taxonomies();
        // Moves the list out and leaves the object spent.
        return std::move(issues_);
    }

    // Every account's name by id, as the issues of a later check are written with.
    std::unordered_map<std::string, std::string> accountNames() const {
        // Copies the names, because the map outlives this object as part of the stored result.
        std::unordered_map<std::string, std::string> names;
        for (const auto& a : accounts_) names.try_emplace(a.id, a.name);
        return names;
    }

private:
    // Writes to whichever list out_ points at, with no lock, so issues may be added from one
    // thread at a time only. Without an `id`, the ignore key is made from kind, account, asset and
    // day, so passing or leaving out one of these changes which issues share a key.
    void add(Kind kind, std::string message, std::optional<std::string> account = std::nullopt,
             std::optional<std::string> asset = std::nullopt, std::optional<DateTime> date = std::nullopt,
             std::optional<std::string> id = std::nullopt) {
        out_->push_back({kind, std::move(message), std::move(account), std::move(asset), date, std::move(id)});
    }
    template <class Check>
    void into(std::vector<HealthIssue>& out, Check check) {
        // Redirects add() for the length of one check and then points it back at the main list.
        out_ = &out;
        check();
        out_ = &issues_;
    }
    void append(std::vector<HealthIssue>& found) {
        // Moves the issues over, since they hold several strings each, and empties the source, so
        // appending it again adds nothing.
        issues_.insert(issues_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        found.clear();
    }

    // Builds the lookup tables from the raw rows. It adds to them without clearing, so a second
    // call would count every rate and valuation date twice.
    void derive() {
        for (const auto& row : fxRows_)
            fxQuotes_[row.at(0).toText()].push_back(
                {timeOf(row.at(1)), db::codec::fromSql(db::codec::Tag<Decimal>{}, row.at(2))});
        for (const auto& row : valuationRows_) {
            const std::string account = row.at(0).toText();
            const DateTime date = timeOf(row.at(1));
            // Repeated dates are kept on purpose: the timeline check reports them as duplicates.
            valuationDates_[account].push_back(date);
            // Keeps the greatest date per account by comparison, whatever order the rows come in.
            auto [it, inserted] = latestValuation_.try_emplace(account, date);
            if (!inserted && date > it->second) it->second = date;
        }
        for (const auto& s : snapshots_) accountsWithSnapshot_.insert(s.accountId);
        // Points into accounts_ and assets_, which therefore must not change from here on.
        for (const auto& a : accounts_) accountNames_.try_emplace(a.id, &a.name);
        for (const auto& a : assets_) assetSymbols_.try_emplace(a.id, &a.symbol);
    }

    // Nullopt for an asset without a live quote, as read() makes no entry for it.
    std::optional<DateTime> latestQuoteDay(const std::string& assetId) const {
        const auto it = quotes_.find(assetId);
        if (it == quotes_.end()) return std::nullopt;
        return it->second.latestDay;
    }
    std::int64_t age(const DateTime& date) const { return dataAgeInDays(date, today_); }
    static bool activeAccount(const AccountRecord& a) { return a.isActive && !a.isArchived; }
    bool hasActivity(const std::string& accountId) const { return activityCount_.count(accountId) > 0; }
    bool hasSnapshot(const std::string& accountId) const { return accountsWithSnapshot_.count(accountId) > 0; }

    // Falls back to the id, so that an issue about an account no longer listed still names
    // something; assetSymbol() does the same.
    std::string accountName(const std::string& id) const {
        const auto it = accountNames_.find(id);
        return it == accountNames_.end() ? id : *it->second;
    }
    std::string assetSymbol(const std::string& id) const {
        const auto it = assetSymbols_.find(id);
        return it == assetSymbols_.end() ? id : *it->second;
    }

    // Missing and stale quotes, orphan assets and conflicting exchange rates, asset by asset.
    void assetQuoteChecks() {
        for (const auto& asset : assets_) {
            const auto latest = latestQuoteDay(asset.id);
            // The missing-quote issue has no date, so its ignore key stays the same. The stale one
            // carries the latest day: once a newer quote has gone stale in its turn, the key
            // differs and the issue shows again.
            if (asset.quoteMode == "market") {
                if (!latest)
                    add(Kind::missingQuote, asset.symbol + " 没有行情", std::nullopt, asset.id);
                else if (age(*latest) > kStaleQuoteDays)
                    add(Kind::staleQuote,
                        asset.symbol + " 最新行情 " + day(*latest) + " 已超过 " + intText(kStaleQuoteDays) +
                            " 天",
                        std::nullopt, asset.id, *latest);
            }
            // A market asset with neither activity nor quote is reported twice, here and as
            // missing its quote. One live quote is enough to keep an asset from counting as
            // orphan.
            if (!referencedAssets_.count(asset.id) && !latest)
                add(Kind::orphanAsset, asset.symbol + " 没有活动或行情引用", std::nullopt, asset.id);
            if (asset.instrumentType == "fx") fxConflicts(asset);
        }
    }

    void fxConflicts(const AssetRecord& asset) {
        const auto it = fxQuotes_.find(asset.id);
        if (it == fxQuotes_.end()) return;
        struct DayGroup {
            DateTime day;
            std::vector<std::string> closes;  // distinct, in the order met
        };
        std::vector<DayGroup> groups;
        std::unordered_map<std::string, std::size_t> byDay;
        for (const FxQuote& q : it->second) {
            // The map stores an index, not a reference, because growing `groups` may move its
            // elements.
            const auto [slot, inserted] = byDay.try_emplace(day(q.day), groups.size());
            if (inserted) groups.push_back({q.day, {}});
            auto& closes = groups[slot->second].closes;
            const std::string close = q.close.toString();
            if (std::find(closes.begin(), closes.end(), close) == closes.end()) closes.push_back(close);
        }
        for (const DayGroup& g : groups) {
            // Quotes that agree are no conflict: 7.1 and 7.1 leave one entry and pass, while 7.1
            // and 7.2 are reported as "7.1 / 7.2".
            if (g.closes.size() < 2) continue;
            std::string joined;
            for (const auto& c : g.closes) joined += (joined.empty() ? "" : " / ") + c;
            add(Kind::fxConflict, asset.symbol + " 在 " + day(g.day) + " 存在多个冲突汇率 " + joined, std::nullopt,
                asset.id, g.day);
        }
    }

    void accountChecks() {
        for (const auto& account : accounts_) {
            if (!activeAccount(account)) continue;
            // An account is orphan when it lacks what its mode is built on: snapshots for
            // holdings, activities otherwise. A holdings account with activities but no snapshot
            // is therefore still reported.
            if (account.trackingMode == "holdings") {
                if (!hasSnapshot(account.id))
                    add(Kind::orphanAccount, account.name + " 是持仓模式账户，但没有持仓快照", account.id);
            } else if (!hasActivity(account.id)) {
                add(Kind::orphanAccount, account.name + " 没有活动记录", account.id);
            }
            // Without any valuation there is no date to age, so such an account gives no stale
            // issue.
            const auto latest = latestValuation_.find(account.id);
            if (latest != latestValuation_.end() && age(latest->second) > kStaleAccountDays)
                add(Kind::staleAccount,
                    account.name + " 最新估值 " + day(latest->second) + " 已超过 " + intText(kStaleAccountDays) +
                        " 天",
                    account.id, std::nullopt, latest->second);
        }
    }

    void activityChecks() {
        for (const ActivityRecord* activity : activities_) {
            const ActivityRecord& a = *activity;
            // An absent external flag counts as not external. A transfer that has a group id is
            // left to transferGroups(), which judges it together with its partner.
            if ((a.type == "transfer_in" || a.type == "transfer_out") && blank(a.sourceGroupId) &&
                !a.isExternal.value_or(false))
                add(Kind::unpairedTransfer, "转账 " + a.id + " 未配对且未标记为外部", a.accountId, std::nullopt,
                    a.activityDate);
            if (a.activityDate > today_)
                add(Kind::futureActivity, "活动 " + a.id + " 的日期晚于今天", a.accountId, std::nullopt,
                    a.activityDate);
        }
    }

    // Groups of equal keys in order of their first member. The keys are shared out by hash among slices
    // grouped side by side; a group lies wholly in one slice, and the groups are put back in order.
    void duplicateActivities() {
        const std::size_t n = activities_.size();
        constexpr std::size_t kRun = 8192;
        // Each run writes only its own stretch of the vector, so no lock is needed. The number of
        // runs is rounded up: 20000 activities make 3, the last covering 16384 to 19999.
        std::vector<std::size_t> hashes(n);
        forEachInParallel((n + kRun - 1) / kRun, [&](std::size_t run) {
            const std::size_t end = std::min(n, (run + 1) * kRun);
            for (std::size_t i = run * kRun; i < end; ++i) hashes[i] = DuplicateKeyHash()(DuplicateKey(*activities_[i]));
        });
        // Fewer than 16384 activities are grouped in one slice, where splitting would gain little.
        // Equal keys have equal hashes and so the same remainder, which puts them in the same
        // slice.
        const std::size_t slices = n < 2 * kRun ? 1 : 8;
        std::vector<std::vector<std::vector<std::size_t>>> repeated(slices);  // per slice, groups of two or more
        forEachInParallel(slices, [&](std::size_t slice) {
            std::vector<std::vector<std::size_t>> groups;
            std::unordered_map<DuplicateKey, std::size_t, DuplicateKeyHash> byKey;
            byKey.reserve(n / slices + 1);
            // Every slice walks the whole list and uses the stored hashes to skip keys that aren't
            // its own. Indices thus enter a group in ascending order, and front() is its oldest
            // activity.
            for (std::size_t i = 0; i < n; ++i) {
                if (hashes[i] % slices != slice) continue;
                const auto [it, inserted] = byKey.try_emplace(DuplicateKey(*activities_[i]), groups.size());
                if (inserted) groups.emplace_back();
                groups[it->second].push_back(i);
            }
            for (auto& group : groups)
                if (group.size() > 1) repeated[slice].push_back(std::move(group));
        });
        // Slices finish in any order, but each has its own place in `repeated`; merging and
        // sorting by first member makes the result independent of how many slices there were.
        std::vector<std::vector<std::size_t>> groups;
        for (auto& slice : repeated)
            for (auto& group : slice) groups.push_back(std::move(group));
        std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
        // Issues are added only here, after the parallel part, because add() is not made for
        // several threads. Three equal activities give one issue that counts 3 and names the
        // first.
        for (const auto& group : groups) {
            const ActivityRecord& first = *activities_[group.front()];
            add(Kind::duplicateActivity, "疑似重复活动 " + intText(group.size()) + " 条（" + first.id + "）",
                first.accountId, std::nullopt, first.activityDate);
        }
    }

    void accountingChecks() {
        for (const auto& account : accounts_) {
            if (blank(account.metaJson)) continue;
            nlohmann::json meta;
            // Text that can't be parsed is reported and the loop goes on, so one bad account
            // doesn't end the check. Valid JSON without an accounting object is passed over.
            try {
                meta = nlohmann::json::parse(*account.metaJson);
            } catch (const nlohmann::json::parse_error&) {
                add(Kind::unsupportedAccounting, account.name + " 的 account meta JSON 无法解析", account.id);
                continue;
            }
            if (!meta.is_object()) continue;
            const auto accounting = meta.find("accounting");
            if (accounting == meta.end() || !accounting->is_object()) continue;
            const std::string profile = accountingText(*accounting, "costBasisProfile");
            const std::string pooling = accountingText(*accounting, "poolingScope");
            const std::string lotSelection = accountingText(*accounting, "lotSelectionStrategy");
            // The profile "Generic" with the scope "ACCOUNT" passes, as case is ignored and absent
            // members are fine. A lot selection strategy has no accepted value: "FIFO" is reported
            // like any other text.
            if ((!profile.empty() && toLowerCase(profile) != "generic") ||
                (!pooling.empty() && toLowerCase(pooling) != "account") || !lotSelection.empty())
                add(Kind::unsupportedAccounting, account.name + " 使用了不支持的会计配置", account.id);
        }
    }

    // Alternative assets without a recent valuation, and market-priced assets without what a quote sync needs.
    void assetProfileChecks() {
        for (const auto& asset : assets_) {
            // Independent of the quote mode: an alternative asset priced by the market can get
            // this issue as well as the one for a stale quote.
            if (asset.isAlternative) {
                const auto latest = latestQuoteDay(asset.id);
                if (!latest)
                    add(Kind::staleAlternativeValuation, asset.symbol + " 是另类资产但没有估值", std::nullopt,
                        asset.id);
                else if (age(*latest) > kStaleAlternativeDays)
                    add(Kind::staleAlternativeValuation,
                        asset.symbol + " 的估值已超过 " + intText(kStaleAlternativeDays) + " 天", std::nullopt,
                        asset.id, *latest);
            }
            if (asset.quoteMode != "market") continue;
            if (blank(asset.assetClass))
                add(Kind::missingClassification, asset.symbol + " 缺少资产分类", std::nullopt, asset.id);
            // Either of the two is enough for a quote sync, so the issue is raised only when both
            // are blank.
            if (blank(asset.providerSymbol) && blank(asset.preferredProvider))
                add(Kind::missingProviderSymbol, asset.symbol + " 没有 provider symbol 或首选数据源", std::nullopt,
                    asset.id);
        }
    }

    void quoteSyncFailures() {
        for (const auto& state : syncStates_) {
            // Either sign of failure is enough: a count of 2 with no text is reported with the
            // fallback wording, and so is a stored error text with a count of 0.
            if (state.errorCount < 1 && (!state.lastError || state.lastError->empty())) continue;
            add(Kind::quoteSyncFailure,
                "行情同步失败 " + intText(state.errorCount) + " 次：" + state.lastError.value_or("未知错误"),
                std::nullopt, state.assetId);
        }
    }

    void futureSnapshots() {
        for (const auto& s : snapshots_) {
            if (s.snapshotDate > today_)
                add(Kind::invalidSnapshotDate, "持仓快照 " + day(s.snapshotDate) + " 晚于今天，已标记为无效",
                    s.accountId, std::nullopt, s.snapshotDate);
        }
    }

    void precisionAnomaly() {
        std::int64_t longest = 0;
        for (const auto& row : precisionRows_) {
            for (const char* column : {"valuation_len", "valuation_cost_len", "lot_quantity_len", "lot_cost_len"}) {
                const db::SqlValue& v = row[column];
                // Null means there was nothing to measure. If all four are null, `longest` stays 0
                // and nothing is reported.
                if (!v.isNull()) longest = std::max(longest, v.toInt());
            }
        }
        // One issue for all tables together, naming the greatest length: 38 and 57 give a single
        // issue with 57.
        if (longest > static_cast<std::int64_t>(kPrecisionLimit))
            add(Kind::precisionAnomaly,
                "派生数据存在 " + intText(longest) + " 位小数/超大 Decimal，建议重建投影");
    }

    void lotsVersusSnapshots() {
        // Totals per account and asset, because a holding may be spread over several lots while a
        // snapshot is compared by its one sum.
        OrderedSums lots;
        for (const auto& lot : lots_)
            lots.add(lot.accountId + "|" + lot.assetId, lot.remainingQuantity);

        // The latest snapshot of each account; on equal dates the one read first.
        std::unordered_map<std::string, const Snapshot*> latest;
        for (const auto& s : snapshots_) {
            auto [it, inserted] = latest.try_emplace(s.accountId, &s);
            if (!inserted && s.snapshotDate > it->second->snapshotDate) it->second = &s;
        }
        // Without a snapshot there is nothing to compare the lots with.
        if (latest.empty()) return;
        std::unordered_map<std::string, std::string> accountOfLatest;  // snapshot id → account id
        for (const auto& [account, s] : latest) accountOfLatest.emplace(s->id, account);

        OrderedSums held;
        for (const auto& row : positionRows_) {
            const auto owner = accountOfLatest.find(row.at(0).toText());
            // Positions of an account's older snapshots are skipped; adding them in would inflate
            // the holding.
            if (owner == accountOfLatest.end()) continue;
            held.add(owner->second + "|" + row.at(1).toText(),
                     db::codec::fromSql(db::codec::Tag<Decimal>{}, row.at(2)));
        }

        // Lot keys first, then those found only in a snapshot, so that a holding missing on either
        // side is still compared.
        std::vector<std::string> keys = lots.keys();
        for (const auto& key : held.keys())
            if (!lots.find(key)) keys.push_back(key);
        const Decimal tolerance("0.00000001");
        for (const auto& key : keys) {
            // Splits at the first '|', which relies on account ids that contain none; an asset id
            // may.
            const auto bar = key.find('|');
            const std::string account = key.substr(0, bar);
            const std::string asset = key.substr(bar + 1);
            // An account with lots but no snapshot isn't a mismatch, so it is left out.
            if (!latest.count(account)) continue;
            // A side without the key counts as zero: lots of 10 with no position in the snapshot
            // are reported as 10 against 0.
            const Decimal lotQuantity = lots.find(key).value_or(Decimal());
            const Decimal snapshotQuantity = held.find(key).value_or(Decimal());
            // Tiny rounding differences are let through, up to and including the tolerance:
            // 1.00000001 against 1 passes, 1.00000002 does not.
            if ((lotQuantity - snapshotQuantity).abs() <= tolerance) continue;
            add(Kind::lotVsSnapshotMismatch,
                accountName(account) + " · " + assetSymbol(asset) + " lot 数量 " + lotQuantity.toString() +
                    " 与快照数量 " + snapshotQuantity.toString() + " 不一致",
                account, asset);
        }
    }

    void valuationTimeline() {
        // Counted back in calendar days from today: for 2024-06-30 the cutoff is 2024-04-01.
        const DateTime cutoff = today_.addCalendarDays(-kValuationGapWindowDays);
        const ValuationTimelineIssues found = detectValuationTimelineIssues(valuationDates_, cutoff);
        // The explicit ids contain account and day, so each duplicate day and each gap can be
        // ignored by itself even though they share a kind.
        for (const auto& d : found.duplicates) {
            add(Kind::valuationGap,
                "账户 " + d.accountId + " 在 " + day(d.day) + " 有 " + intText(d.count) + " 条重复估值",
                d.accountId, std::nullopt, midnightOf(d.day), "valuation-duplicate:" + d.accountId + ":" + day(d.day));
        }
        // The message names the days on either side of the gap, while its date and key use the
        // gap's start.
        for (const auto& g : found.gaps) {
            add(Kind::valuationGap,
                "账户 " + g.accountId + " 在 " + day(g.previousDay) + " 至 " + day(g.nextDay) + " 之间缺少 " +
                    intText(g.missingDays) + " 天估值",
                g.accountId, std::nullopt, midnightOf(g.start), "valuation-gap:" + g.accountId + ":" + day(g.start));
        }
    }

    void projectionState() {
        for (const auto& row : projectionRows_) {
            const std::string scope = row.at(0).toText();
            const std::int64_t version = row.at(1).toInt();
            const std::int64_t failed = row.at(2).toInt();
            const bool error = !row.at(3).isNull() && !isBlank(row.at(3).toText());
            // A failed version up to the current one has been overtaken: version 5 with failed 5
            // passes, failed 6 is reported. A stored error text is reported whatever the versions
            // say.
            if (failed <= version && !error) continue;
            add(Kind::projectionStale,
                "投影 " + scope + " 失败或落后（v" + intText(version) + " / 失败 v" + intText(failed) +
                    "）",
                std::nullopt, std::nullopt, std::nullopt, "projection:" + scope);
        }
    }

    void transferGroups() {
        // Groups stand in order of their first activity; the map only finds a group's place in
        // this list.
        std::vector<std::pair<std::string, std::vector<const ActivityRecord*>>> groups;
        std::unordered_map<std::string, std::size_t> byId;
        for (const ActivityRecord* a : activities_) {
            if (!a->sourceGroupId) continue;
            // Ids are trimmed, so that " t1" and "t1" are one group. Blank ones form no group, or
            // unrelated transfers would be thrown together.
            const std::string id = trim(*a->sourceGroupId);
            if (id.empty()) continue;
            const auto [it, inserted] = byId.try_emplace(id, groups.size());
            if (inserted) groups.push_back({id, {}});
            groups[it->second].second.push_back(a);
        }
        for (const auto& [id, members] : groups) {
            const auto reason = transferGroupProblem(members);
            if (!reason) continue;
            // A group is created with its first member, so front() exists. Members are oldest
            // first, and the issue takes account and date from the oldest.
            const ActivityRecord& first = *members.front();
            add(Kind::transferGroupInvalid, "转账分组 " + id + " 无效：" + *reason, first.accountId, std::nullopt,
                first.activityDate, "transfer:" + id);
        }
    }

    // Returns the first rule broken, or nullopt for a sound pair. The count has to be tested
    // first, as the later rules read members 0 and 1.
    static std::optional<std::string> transferGroupProblem(const std::vector<const ActivityRecord*>& members) {
        if (members.size() != 2) return "腿数为 " + intText(members.size());
        const auto subtypeIs = [](const ActivityRecord& a, const char* s) { return a.subtype && *a.subtype == s; };
        int incoming = 0;
        int outgoing = 0;
        bool conversion = false;
        for (const ActivityRecord* a : members) {
            if (a->type == "transfer_in" || subtypeIs(*a, "CONVERSION_IN")) ++incoming;
            if (a->type == "transfer_out" || subtypeIs(*a, "CONVERSION_OUT")) ++outgoing;
            // One conversion leg is enough to mark the whole pair, which lifts the rules on
            // direction and on different accounts: changing EUR into USD within one account is a
            // normal pair.
            if (subtypeIs(*a, "CONVERSION_IN") || subtypeIs(*a, "CONVERSION_OUT")) conversion = true;
        }
        const ActivityRecord& first = *members[0];
        const ActivityRecord& second = *members[1];
        if (!conversion && (incoming != 1 || outgoing != 1)) return "方向不是一出一入";
        if (!conversion && first.accountId == second.accountId) return "同账户转账未使用换汇标记";
        // Amounts can be compared only in the same currency and when both are present: 100 USD out
        // and 99 USD in is reported, 100 USD against 92 EUR is not.
        if (first.currency == second.currency && first.amount && second.amount && *first.amount != *second.amount)
            return "两条腿金额不一致";
        return std::nullopt;
    }

    void fxCoverage() {
        // Codes are compared in upper case on both sides, so "usd" and "USD" are one currency.
        const std::string base = toUpperCase(base_);
        std::vector<std::string> currencies;
        const auto use = [&](const std::string& code) {
            // Collects the currencies that need a rate, each once and without the base currency
            // itself. The list keeps the order of accounts, then assets, and so does the order of
            // issues.
            const std::string c = toUpperCase(code);
            if (c != base && std::find(currencies.begin(), currencies.end(), c) == currencies.end())
                currencies.push_back(c);
        };
        for (const auto& a : accounts_)
            if (activeAccount(a)) use(a.currency);
        for (const auto& a : assets_) use(a.quoteCurrency);

        for (const auto& currency : currencies) {
            bool matched = false;
            std::optional<DateTime> latest;
            for (const auto& asset : assets_) {
                if (asset.instrumentType != "fx") continue;
                const std::string symbol = toUpperCase(asset.symbol);
                // A pair is recognised by its symbol containing both codes in either order: for
                // EUR and the base USD, "EURUSD=X" and "USDEUR" both match.
                if (symbol.find(currency) == std::string::npos || symbol.find(base) == std::string::npos) continue;
                matched = true;
                // With several matching assets the newest quote among them counts, so one stale
                // pair does no harm beside a fresh one.
                if (const auto day = latestQuoteDay(asset.id); day && (!latest || *day > *latest)) latest = day;
            }
            const std::string pair = currency + " → " + base;
            if (!matched) {
                // Having no asset and having no quote share a key, so ignoring one also covers the
                // other: the currency still has no rate.
                add(Kind::fxMissing, pair + " 没有汇率资产", std::nullopt, std::nullopt, std::nullopt,
                    "fx-missing:" + currency);
            } else if (!latest) {
                add(Kind::fxMissing, pair + " 没有汇率行情", std::nullopt, std::nullopt, std::nullopt,
                    "fx-missing:" + currency);
            } else if (const std::int64_t days = age(*latest); days > kStaleFxDays) {
                // The key has no day in it, so an ignored stale rate stays ignored after newer
                // quotes arrive.
                add(Kind::fxStale, pair + " 汇率已 " + intText(days) + " 天未更新", std::nullopt, std::nullopt,
                    *latest, "fx-stale:" + currency);
            }
        }
    }

    void trackingModes() {
        for (const auto& account : accounts_) {
            if (!activeAccount(account)) continue;
            const bool snapshot = hasSnapshot(account.id);
            // A few activities are tolerated in a holdings account: with no snapshot, 5 pass and 6
            // are reported. In any other mode a single snapshot is already a mismatch.
            if (account.trackingMode == "holdings") {
                const auto count = activityCount_.find(account.id);
                const int activities = count == activityCount_.end() ? 0 : count->second;
                if (!snapshot && activities > kHoldingsActivityLimit)
                    add(Kind::trackingModeMismatch,
                        account.name + " 是持仓模式，但有 " + intText(activities) + " 条活动且没有快照",
                        account.id);
            } else if (snapshot) {
                add(Kind::trackingModeMismatch, account.name + " 是交易模式，但存在持仓快照", account.id);
            }
        }
    }

    void taxonomies() {
        std::unordered_set<std::string> liveTaxonomies;
        for (const auto& t : taxonomies_) liveTaxonomies.insert(t.id);
        // When no taxonomy is in use, every asset would otherwise be reported as unclassified.
        if (liveTaxonomies.empty()) return;
        const auto& categories = categories_;
        // Points into categories_, which stays unchanged during the check.
        std::unordered_map<std::string, const TaxonomyCategoryRecord*> liveCategories;
        for (const auto& c : categories) liveCategories.emplace(c.id, &c);

        std::unordered_set<std::string> classified;
        for (const auto& a : assignments_) {
            // Both the taxonomy and the category must be live; if either is gone, the assignment
            // is reported and doesn't classify its asset.
            if (liveTaxonomies.count(a.taxonomyId) && liveCategories.count(a.categoryId)) {
                // A removed assignment no longer classifies its asset.
                if (!a.deletedAt) classified.insert(a.assetId);
                continue;
            }
            add(Kind::orphanTaxonomyAssignment, a.assetId + " 的分类归属引用了已删除的体系或分类项", std::nullopt,
                a.assetId, std::nullopt, "taxonomy-orphan:" + a.id);
        }
        for (const auto& asset : assets_) {
            if (classified.count(asset.id)) continue;
            add(Kind::missingTaxonomy, asset.symbol + " 还没有任何分类归属", std::nullopt, asset.id, std::nullopt,
                "taxonomy-missing:" + asset.id);
        }

        std::unordered_set<std::string> cyclic;
        for (const auto& category : categories) {
            // One issue per taxonomy is enough, since all categories on a loop, and those leading
            // into it, would find the same one.
            if (cyclic.count(category.taxonomyId)) continue;
            std::unordered_set<std::string> seen;
            std::optional<std::string> parent = category.parentId;
            while (parent) {
                const auto it = liveCategories.find(*parent);
                // A parent that is no longer live ends the chain like a root would.
                if (it == liveCategories.end()) break;
                // `seen` catches loops the starting category is not part of. With A under B, B
                // under C and C under B, the walk from A meets B, C and B again; without the set
                // it would never end.
                if (*parent == category.id || !seen.insert(*parent).second) {
                    cyclic.insert(category.taxonomyId);
                    add(Kind::taxonomyCycle, "分类体系 " + category.taxonomyId + " 存在循环层级", std::nullopt,
                        std::nullopt, std::nullopt, "taxonomy-cycle:" + category.taxonomyId);
                    break;
                }
                parent = it->second->parentId;
            }
        }
    }

    // Start of the local day; ages are counted up to it and the valuation window back from it.
    DateTime today_;
    std::string base_;

    std::vector<AccountRecord> accounts_;
    std::vector<AssetRecord> assets_;
    // Borrowed from the caller and followed only inside checkActivities().
    std::vector<const ActivityRecord*> activities_;
    std::unordered_map<std::string, QuoteSummary> quotes_;
    std::vector<db::ResultRow> fxDays_;
    std::vector<db::ResultRow> fxRows_;
    std::vector<db::ResultRow> valuationRows_;
    std::vector<Snapshot> snapshots_;
    std::vector<QuoteSyncStateRecord> syncStates_;
    std::vector<db::ResultRow> precisionRows_;
    std::vector<LotRecord> lots_;
    std::vector<db::ResultRow> positionRows_;
    std::vector<db::ResultRow> projectionRows_;
    std::vector<TaxonomyRecord> taxonomies_;
    std::vector<TaxonomyCategoryRecord> categories_;
    std::vector<AssetTaxonomyAssignmentRecord> assignments_;

    std::unordered_map<std::string, std::vector<FxQuote>> fxQuotes_;
    // An ordered map, unlike its neighbours, so the accounts are walked by id in a repeatable
    // order.
    std::map<std::string, std::vector<DateTime>> valuationDates_;
    std::unordered_map<std::string, DateTime> latestValuation_;
    std::unordered_set<std::string> referencedAssets_;
    std::unordered_map<std::string, int> activityCount_;
    std::unordered_set<std::string> accountsWithSnapshot_;
    std::unordered_map<std::string, const std::string*> accountNames_;
    std::unordered_map<std::string, const std::string*> assetSymbols_;
    std::vector<HealthIssue> issues_;
    std::vector<HealthIssue> activityIssues_;
    std::vector<HealthIssue> duplicateIssues_;
    std::vector<HealthIssue> transferIssues_;
    // Where add() writes. It points into this very object, so a copied or moved checker would
    // still write to the old one.
    std::vector<HealthIssue>* out_ = &issues_;
};

// The pointers are good only while the vector lives and isn't resized.
std::vector<const ActivityRecord*> inOrder(const std::vector<ActivityRecord>& oldestFirst) {
    std::vector<const ActivityRecord*> out;
    out.reserve(oldestFirst.size());
    for (const auto& a : oldestFirst) out.push_back(&a);
    return out;
}

// The stream's order (newest first, equal ones in table order) turned round; a stable sort keeps the
// equal ones in table order, as the stored order has them.
std::vector<const ActivityRecord*> oldestFirstOf(const std::vector<ActivityRecord>& newestFirst) {
    std::vector<const ActivityRecord*> out = inOrder(newestFirst);
    std::stable_sort(out.begin(), out.end(), [](const ActivityRecord* a, const ActivityRecord* b) {
        // Date first, then creation time, the order checkActivities() expects; it decides which of
        // several duplicates or transfer legs is named as the first.
        if (a->activityDate != b->activityDate) return a->activityDate < b->activityDate;
        return a->createdAt < b->createdAt;
    });
    return out;
}

}  // namespace

// Keeps references, so the database and the clock must outlive the service.
HealthService::HealthService(db::AppDatabase& db, const Clock& clock) : db_(db), clock_(clock) {}

QFuture<HealthReport> HealthService::check(std::string baseCurrency, std::set<std::string> ignoredKeys,
                                           std::vector<NegativeCashInterval> negativeCash) const {
    // Taken once, before the task is queued, so the report's time and "today" belong to the moment
    // of the call even if the task has to wait or runs past midnight.
    const DateTime now = clock_.now().toLocal();
    // The task captures `this`, so the service must live until the future is done. The other
    // arguments are moved in and need not be kept by the caller.
    return db_.run([this, now, baseCurrency = std::move(baseCurrency), ignoredKeys = std::move(ignoredKeys),
                    negativeCash = std::move(negativeCash)](db::Executor& ex) {
        // Everything runs in turn inside this one task, so no other thread touches the checker's
        // members between the steps.
        HealthChecks checks(now.startOfDay(), baseCurrency);
        checks.read(db_, ex);
        checks.readFxRows(ex, checks.fxCandidates());
        const std::vector<ActivityRecord> activities = db::ActivityDao(db_).getAll(ex);
        checks.checkActivities(inOrder(activities));
        StoredHealthChecks stored;
        stored.checkedAt = now;
        stored.issues = checks.run();
        stored.accountNames = checks.accountNames();
        return healthReport(std::move(stored), negativeCash, ignoredKeys);
    });
}

std::optional<StoredHealthChecks> HealthService::checkStoredRows(const std::string& baseCurrency,
                                                                 const std::vector<ActivityRecord>& newestFirst,
                                                                 const std::function<bool()>& wanted) const {
    StoredHealthChecks stored;
    stored.checkedAt = clock_.now().toLocal();
    HealthChecks checks(stored.checkedAt.startOfDay(), baseCurrency);
    // An empty function means the result is always wanted. It is asked from this thread and from
    // the database thread, perhaps at the same time, so a given `wanted` must allow that.
    const auto stillWanted = [&wanted] { return !wanted || wanted(); };
    // The rows are read on the database thread while this thread checks the activities.
    QFuture<bool> read = db_.run([&checks, &stillWanted, this](db::Executor& ex) {
        // Asked again when the task's turn comes, since it may have waited in the queue; a check
        // no longer wanted then costs the database thread nothing.
        if (!stillWanted()) return false;
        checks.read(db_, ex);
        return true;
    });
    bool finished = false;
    try {
        finished = checks.checkActivities(oldestFirstOf(newestFirst), stillWanted);
    } catch (...) {
        try {
            read.waitForFinished();  // `checks` is in use there until then
        } catch (...) {
        }
        // Passes on the error of the activity checks; one from the reads at the same time is
        // swallowed, as only one can be reported.
        throw;
    }
    // Needed on the normal path too: run() may start only when the reads have filled their
    // members, and leaving earlier would destroy objects the task still uses.
    read.waitForFinished();  // rethrows the database's error
    // A cancelled future has no result, and asking for one would not be valid, so this test must
    // come before result().
    if (read.isCanceled() || read.resultCount() == 0) throw std::runtime_error("数据库已关闭，健康检查未完成");
    // Called off on either side means incomplete members, so nothing is returned rather than a
    // partial list of issues.
    if (!read.result() || !finished) return std::nullopt;
    // The days of the exchange rates are sorted out here, off the database thread, which then reads only
    // the rows of days with two or more.
    if (const std::vector<std::int64_t> candidates = checks.fxCandidates(); !candidates.empty()) {
        QFuture<bool> rates = db_.run([&checks, &candidates, &stillWanted](db::Executor& ex) {
            if (!stillWanted()) return false;
            checks.readFxRows(ex, candidates);
            return true;
        });
        // The task refers to `candidates` and `checks` on this stack, so the wait must come before
        // either goes out of scope.
        rates.waitForFinished();
        if (rates.isCanceled() || rates.resultCount() == 0) throw std::runtime_error("数据库已关闭，健康检查未完成");
        if (!rates.result()) return std::nullopt;
    }
    // Runs on the calling thread; both tasks have ended, so nobody else is using the checker.
    stored.issues = checks.run();
    stored.accountNames = checks.accountNames();
    return stored;
}

// Takes the stored checks by value so that their issues can be moved into the report. Negative
// cash is added last, after the checks' own issues, and goes through the same ignore filter.
HealthReport healthReport(StoredHealthChecks stored, const std::vector<NegativeCashInterval>& negativeCash,
                          const std::set<std::string>& ignoredKeys) {
    HealthReport report;
    report.generatedAt = stored.checkedAt;
    report.issues.reserve(stored.issues.size() + negativeCash.size());
    const auto keep = [&](HealthIssue&& issue) {
        // The key is worked out before the issue is moved, as it is built from the issue's own
        // fields.
        if (!ignoredKeys.count(issue.ignoreKey())) report.issues.push_back(std::move(issue));
    };
    for (auto& issue : stored.issues) keep(std::move(issue));
    for (const auto& interval : negativeCash) {
        // Names come from the same read as the issues; an account not among them is shown by its
        // id.
        const auto name = stored.accountNames.find(interval.accountId);
        keep({Kind::negativeCash,
              (name == stored.accountNames.end() ? interval.accountId : name->second) + " 现金自 " +
                  day(interval.start) + " 起为负 （最低 " + interval.worstBalance.toString() + " " +
                  interval.currency + "）",
              interval.accountId, std::nullopt, midnightOf(interval.start), interval.ignoreKey()});
    }
    return report;
}

}  // namespace qv
