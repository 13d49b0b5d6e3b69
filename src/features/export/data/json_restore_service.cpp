#include "features/export/data/json_restore_service.h"

#include "core/async/continue_on.h"
#include "core/database/app_database.h"
#include "core/database/bulk_projection_markers.h"
#include "core/database/daos/app_kv_dao.h"
#include "core/database/projection_triggers.h"
#include "core/database/schema.h"
#include "core/database/scoped_page_cache.h"
#include "core/database/tables/account_records.h"
#include "core/database/tables/activity_records.h"
#include "core/database/tables/app_kv.h"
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
#include "core/money/decimal.h"
#include "core/preferences/app_locale_mode.h"
#include "core/preferences/preferences_service.h"
#include "core/text/number_text.h"
#include "core/time/clock.h"
#include "features/export/data/json_export_service.h"
#include "features/export/domain/bundle_document.h"
#include "features/export/domain/bundle_rows.h"

#include <QCoreApplication>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <string_view>
#include <unordered_set>

namespace qv {

namespace json_restore_impl {

using RestoreJson = nlohmann::ordered_json;
using TextSet = std::unordered_set<std::string>;

// A set of texts kept in one buffer and found by open addressing. A restore checks hundreds of thousands
// of ids and keys; a set of separately allocated nodes costs several cache misses per lookup and its
// own allocation per text.
class FlatTextSet {
public:
    void reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity * 7 < count * 10) capacity *= 2;
        if (capacity > slots_.size()) rehash(capacity);
    }
    bool contains(std::string_view text) const {
        if (slots_.empty()) return false;
        const std::uint64_t h = hashOf(text);
        for (std::size_t i = homeOf(h, slots_.size());; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (slot.hash == 0) return false;
            if (slot.hash == h && textAt(slot) == text) return true;
        }
    }
    // True when the text was not in the set. `tag` goes with a new text (the row it was first met in).
    bool insert(std::string_view text, std::size_t tag = 0) {
        if ((size_ + 1) * 10 > slots_.size() * 7) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        const std::uint64_t h = hashOf(text);
        for (std::size_t i = homeOf(h, slots_.size());; i = (i + 1) & (slots_.size() - 1)) {
            Slot& slot = slots_[i];
            if (slot.hash == 0) {
                slot = {h, chars_.size(), std::uint32_t(text.size()), std::uint32_t(tag)};
                chars_.append(text);
                ++size_;
                return true;
            }
            if (slot.hash == h && textAt(slot) == text) return false;
        }
    }
    std::size_t size() const { return size_; }
    // Every text with its tag, in no particular order.
    template <class F>
    void forEach(const F& visit) const {
        for (const Slot& slot : slots_)
            if (slot.hash != 0) visit(textAt(slot), std::size_t(slot.tag));
    }

private:
    // Texts and tags fit 32 bits: a bundle is at most 1 GiB, and so is a stored text.
    struct Slot {
        std::uint64_t hash = 0;  // never 0 for a used slot
        std::size_t offset = 0;
        std::uint32_t length = 0, tag = 0;
    };
    static std::uint64_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text) | 1; }
    // The lowest bit is always set (it marks a used slot): a home from the others, or only every second
    // slot would be one and the runs of full slots would grow long.
    static std::size_t homeOf(std::uint64_t hash, std::size_t capacity) { return std::size_t(hash >> 1) & (capacity - 1); }
    std::string_view textAt(const Slot& slot) const { return std::string_view(chars_).substr(slot.offset, slot.length); }
    void rehash(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.hash == 0) continue;
            std::size_t i = homeOf(slot.hash, capacity);
            while (slots_[i].hash != 0) i = (i + 1) & (capacity - 1);
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::string chars_;
    std::size_t size_ = 0;
};

struct ExistingKeys {
    TextSet platformIds, portfolioIds, accountIds, assetIds, snapshotIds, taxonomyIds, categoryIds;
    FlatTextSet activityIds, quoteIds, positionIds, balanceIds, assignmentIds, templateIds;
    std::unordered_map<std::string, std::string> assetIdByKey;
    FlatTextSet idempotencyKeys;
    FlatTextSet quoteKeys;
    std::unordered_map<std::string, std::string> snapshotIdByKey;
    TextSet appKvKeys;
};

// A row read from a bundle document has its keys sorted (BundleDocument::forEachRow): found by halving.
// The rows of a list mostly share one layout, so where a key sat in the last row is tried first; the
// key found there is compared, so a row of another layout only costs the halving.
const RestoreJson& restoreField(const RestoreJson& row, const char* key) {
    static const RestoreJson null;
    if (!row.is_object()) return null;
    const auto& members = static_cast<const RestoreJson::object_t::Container&>(row.get_ref<const RestoreJson::object_t&>());
    const std::string_view wanted(key);
    struct Hint {
        const char* key = nullptr;
        std::size_t at = 0;
    };
    thread_local std::array<Hint, 128> hints{};
    Hint& hint = hints[(reinterpret_cast<std::uintptr_t>(key) >> 2) % hints.size()];
    if (hint.key == key && hint.at < members.size() && members[hint.at].first == wanted)
        return members[hint.at].second;
    const auto it = std::lower_bound(members.begin(), members.end(), wanted,
                                     [](const auto& member, std::string_view k) { return member.first < k; });
    if (it == members.end() || it->first != wanted) return null;
    hint = {key, std::size_t(it - members.begin())};
    return it->second;
}

// The dates a restore reads, remembered by their text while one check or write runs on this thread.
// Reading a local time asks the process zone several times; the texts repeat a lot (a quote's day is
// read for its key, its check and its row, and many rows share a day or a creation time). The zone
// stays as it is while one pass runs, so a text always reads as it did the first time.
class RestoreDateMemo {
public:
    RestoreDateMemo() : previous_(active_) { active_ = this; }
    ~RestoreDateMemo() { active_ = previous_; }
    RestoreDateMemo(const RestoreDateMemo&) = delete;
    RestoreDateMemo& operator=(const RestoreDateMemo&) = delete;

    // As parseExportDate.
    static std::optional<DateTime> read(const RestoreJson& v) {
        if (!active_ || !v.is_string()) return parseExportDate(v);
        return active_->slotOf(v.get_ref<const std::string&>()).at;
    }
    // "yyyy-MM-dd" of the date read, or nothing when it reads as no date.
    static std::optional<std::string> dayKey(const RestoreJson& v) {
        if (!active_ || !v.is_string()) {
            const auto at = parseExportDate(v);
            return at ? std::optional(at->dayKey()) : std::nullopt;
        }
        Slot& slot = active_->slotOf(v.get_ref<const std::string&>());
        if (!slot.at) return std::nullopt;
        if (slot.day.empty()) slot.day = slot.at->dayKey();
        return slot.day;
    }

private:
    struct Slot {
        bool used = false;
        std::string text;
        std::optional<DateTime> at;
        std::string day;  // empty until asked for
    };
    Slot& slotOf(const std::string& text) {
        Slot& slot = slots_[std::hash<std::string_view>{}(text) % slots_.size()];
        if (!slot.used || slot.text != text) {
            slot.used = true;
            slot.text = text;
            slot.at = DateTime::tryParse(text);
            slot.day.clear();
        }
        return slot;
    }

    static thread_local RestoreDateMemo* active_;
    RestoreDateMemo* previous_;
    std::vector<Slot> slots_ = std::vector<Slot>(4096);
};
thread_local RestoreDateMemo* RestoreDateMemo::active_ = nullptr;

std::optional<DateTime> restoreDate(const RestoreJson& v) {
    return RestoreDateMemo::read(v);
}

std::string restoreTextOrNullWord(const RestoreJson& v) {
    return stringOrNull(v).value_or("null");
}

std::string restoreDayKey(const RestoreJson& v) {
    if (auto day = RestoreDateMemo::dayKey(v)) return std::move(*day);
    return v.is_null() ? "null" : stringOrNull(v).value_or("");
}

std::string restoreStoredDayKey(const db::SqlValue& v) {
    if (v.isInt()) return DateTime::fromUnixSeconds(v.toInt()).dayKey();
    return v.isNull() ? "null" : v.toText();
}

// The day keys of stored days, remembered by their value for one reading of the database: stored quotes
// of one day are many, and each reading asks the process zone.
class StoredDayKeys {
public:
    std::string of(const db::SqlValue& v) {
        if (!v.isInt()) return restoreStoredDayKey(v);
        const std::int64_t seconds = v.toInt();
        Slot& slot = slots_[std::size_t(std::uint64_t(seconds) * 0x9E3779B97F4A7C15ull >> 52) % slots_.size()];
        if (!slot.used || slot.seconds != seconds) slot = {true, seconds, restoreStoredDayKey(v)};
        return slot.day;
    }

private:
    struct Slot {
        bool used = false;
        std::int64_t seconds = 0;
        std::string day;
    };
    std::vector<Slot> slots_ = std::vector<Slot>(4096);
};

std::string joinKey(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '|';
        out += p;
    }
    return out;
}

std::string assetKeyOf(const RestoreJson& row) {
    return joinKey({restoreTextOrNullWord(restoreField(row, "symbol")),
                    restoreTextOrNullWord(restoreField(row, "quoteCurrency"))});
}
std::optional<std::string> idempotencyKeyOf(const RestoreJson& row) {
    return stringOrNull(restoreField(row, "idempotencyKey"));
}
std::string quoteKeyOf(const RestoreJson& row) {
    return joinKey({restoreTextOrNullWord(restoreField(row, "assetId")), restoreDayKey(restoreField(row, "day")),
                    restoreTextOrNullWord(restoreField(row, "source"))});
}
std::string snapshotKeyOf(const RestoreJson& row) {
    return joinKey({restoreTextOrNullWord(restoreField(row, "accountId")),
                    restoreDayKey(restoreField(row, "snapshotDate"))});
}

ExistingKeys readExisting(db::Executor& ex) {
    ExistingKeys k;
    // The two long tables in slices by rowid (the last column), so that they are never held as rows.
    const auto slices = [](db::Executor& on, const std::string& columns, const char* table, auto&& reserve,
                           auto&& perRow) {
        reserve(std::size_t(on.selectValue(std::string("SELECT count(*) FROM ") + table)->toInt()));
        const std::string sql =
            "SELECT " + columns + ", rowid FROM " + table + " WHERE rowid > ? ORDER BY rowid LIMIT 20000";
        std::int64_t after = std::numeric_limits<std::int64_t>::min();
        for (;;) {
            const auto rows = on.select(sql, {db::SqlValue(after)});
            if (rows.empty()) break;
            for (const auto& r : rows) perRow(r);
            after = rows.back().at(rows.back().size() - 1).toInt();
        }
    };
    const auto rest = [&](db::Executor& on) {
        const auto ids = [&](const char* table, auto& out) {
            const auto rows = on.select(std::string("SELECT id FROM ") + table);
            out.reserve(rows.size());
            for (const auto& r : rows) out.insert(r.at(0).toText());
        };
        ids("platform_records", k.platformIds);
        ids("portfolio_records", k.portfolioIds);
        ids("account_records", k.accountIds);
        for (const auto& r : on.select("SELECT id, symbol, quote_currency FROM asset_records")) {
            k.assetIds.insert(r.at(0).toText());
            k.assetIdByKey.emplace(joinKey({r.at(1).toText(), r.at(2).toText()}), r.at(0).toText());
        }
        slices(
            on, "id, idempotency_key", "activity_records",
            [&](std::size_t count) {
                k.activityIds.reserve(count);
                k.idempotencyKeys.reserve(count);
            },
            [&](const db::ResultRow& r) {
                k.activityIds.insert(r.at(0).toText());
                if (!r.at(1).isNull()) k.idempotencyKeys.insert(r.at(1).toText());
            });
        StoredDayKeys days;
        for (const auto& r : on.select("SELECT id, account_id, snapshot_date FROM holdings_snapshot_records")) {
            k.snapshotIds.insert(r.at(0).toText());
            k.snapshotIdByKey.emplace(joinKey({r.at(1).toText(), days.of(r.at(2))}), r.at(0).toText());
        }
        ids("snapshot_position_records", k.positionIds);
        ids("snapshot_balance_records", k.balanceIds);
        ids("taxonomy_records", k.taxonomyIds);
        ids("taxonomy_category_records", k.categoryIds);
        ids("asset_taxonomy_assignment_records", k.assignmentIds);
        ids("import_template_records", k.templateIds);
        for (const auto& r : on.select("SELECT key FROM app_kv")) k.appKvKeys.insert(r.at(0).toText());
    };
    const auto quoteIds = [&](db::Executor& on) {
        slices(
            on, "id", "quote_records", [&](std::size_t count) { k.quoteIds.reserve(count); },
            [&](const db::ResultRow& r) { k.quoteIds.insert(r.at(0).toText()); });
    };
    const auto quoteKeys = [&](db::Executor& on) {
        StoredDayKeys days;
        slices(
            on, "asset_id, day, source", "quote_records", [&](std::size_t count) { k.quoteKeys.reserve(count); },
            [&](const db::ResultRow& r) {
                k.quoteKeys.insert(joinKey({r.at(0).toText(), days.of(r.at(1)), r.at(2).toText()}));
            });
    };
    // Each part fills sets of its own, so the stored quotes' ids and keys are read beside the rest, on
    // connections of their own that see the rows this one sees. Inside a transaction there are none.
    if (!ex.readSideBySide({rest, quoteIds, quoteKeys})) {
        rest(ex);
        quoteIds(ex);
        quoteKeys(ex);
    }
    return k;
}

[[noreturn]] void reject(const std::string& message) {
    throw BundleValidationException(message);
}

std::string requireText(const RestoreJson& row, const char* key, const std::string& label) {
    auto v = stringOrNull(restoreField(row, key));
    if (!v) reject(label + " 缺少 " + key + "。");
    return *v;
}

// A reference the row must have, to a row that exists: `row` names the row ("快照 s1"), `thing` what it
// points to ("账户").
template <class Set>
void requireKnown(const RestoreJson& data, const char* key, const std::string& label, const Set& known,
                  const std::string& row, const char* thing) {
    const std::string ref = requireText(data, key, label);
    if (!known.contains(ref)) reject(row + " 引用了不存在的" + thing + " " + ref + "。");
}

std::optional<Decimal> optionalDecimal(const RestoreJson& value, const std::string& label, const char* key) {
    const auto text = stringOrNull(value);
    if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    std::string trimmed = text->substr(text->find_first_not_of(" \t\r\n"));
    trimmed.erase(trimmed.find_last_not_of(" \t\r\n") + 1);
    if (auto d = Decimal::parse(trimmed)) return *d;
    reject(label + " 的 " + key + " 不是有效数字：" + *text + "。");
}

Decimal requireDecimal(const RestoreJson& row, const char* key, const std::string& label) {
    auto d = optionalDecimal(restoreField(row, key), label, key);
    if (!d) reject(label + " 缺少 " + key + "。");
    return *d;
}

DateTime requireDate(const RestoreJson& row, const char* key, const std::string& label) {
    const auto at = restoreDate(restoreField(row, key));
    if (!at) reject(label + " 的 " + key + " 不是有效日期。");
    return *at;
}

std::optional<std::string> optText(const RestoreJson& row, const char* key) {
    return stringOrNull(restoreField(row, key));
}
std::string textOr(const RestoreJson& row, const char* key, const char* fallback) {
    const RestoreJson& v = restoreField(row, key);
    if (v.is_null()) return fallback;
    return v.is_string() ? v.get<std::string>() : stringOrNull(v).value_or("");
}
std::int64_t wholeOrZero(const RestoreJson& row, const char* key) {
    const auto text = stringOrNull(restoreField(row, key));
    if (!text) return 0;
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [p, ec] = std::from_chars(text->data(), end, value);
    return ec == std::errc() && p == end ? value : 0;
}
bool flag(const RestoreJson& row, const char* key, bool fallback) {
    return boolOrDefault(restoreField(row, key), fallback);
}

TextSet joined(const TextSet& a, const TextSet& b) {
    TextSet out = a;
    out.insert(b.begin(), b.end());
    return out;
}

std::string idOf(const RestoreJson& row) {
    return stringOrNull(restoreField(row, "id")).value_or("");
}

std::string rewritten(const std::unordered_map<std::string, std::string>& map, const std::string& id) {
    if (map.empty()) return id;  // the common case, without hashing the id
    const auto it = map.find(id);
    return it == map.end() ? id : it->second;
}

}  // namespace json_restore_impl
using namespace json_restore_impl;

int RestorePreview::totalConflicts() const {
    const auto& c = conflicts;
    return c.platforms + c.portfolios + c.accounts + c.assets + c.activities + c.quotes + c.holdingsSnapshots +
           c.snapshotPositions + c.snapshotBalances + c.taxonomies + c.taxonomyCategories + c.assetTaxonomyAssignments +
           c.importTemplates;
}

// What a restore needs from its check when it writes: the stored rows it compares with, the ids the
// bundle's references may point to, and the stored ids that bundle rows take.
struct RestorePlan {
    ExportRowCounts conflicts;
    std::vector<std::string> warnings;
    ExistingKeys existing;
    TextSet knownPlatforms, knownPortfolios, knownAccounts, knownAssets, knownSnapshots, knownTaxonomies,
        knownCategories;
    std::unordered_map<std::string, std::string> assetMap, snapshotMap;
    // Positions and balances of a skipped snapshot are skipped with it: snapshot ids are stable per
    // account and day while position ids are not, so inserting them would add a second set of holdings.
    TextSet skippedSnapshots;
    std::map<std::string, std::string> appKv;
};

namespace json_restore_impl {

// The table row of a bundle row, or nothing for a row the database holds already. The check and the
// write each walk the lists with one of these, in the same order, so both see the same rows.
struct RestoreRows {
    const RestorePlan& plan;
    DateTime nowUtc;
    // A quote of a rewritten asset may land on a day the stored asset already has from that source:
    // it is left out like any other match instead of breaking the unique index.
    FlatTextSet plannedQuoteKeys{};
    std::size_t quoteRows = 0;  // room for those keys, made when the first is planned

    // As exportDateOrDefault.
    DateTime created(const RestoreJson& r) const { return restoreDate(restoreField(r, "createdAt")).value_or(nowUtc.toUtc()); }
    DateTime updated(const RestoreJson& r) const { return restoreDate(restoreField(r, "updatedAt")).value_or(nowUtc.toUtc()); }
    // Which of a row's times its table takes from the bundle: created, also updated, also deleted.
    enum class Stamps { created, updated, deleted };
    template <class Comp>
    void stamp(Comp& c, const RestoreJson& r, Stamps which) const {
        c.createdAt = created(r);
        if constexpr (requires { c.updatedAt; })
            if (which != Stamps::created) c.updatedAt = updated(r);
        if constexpr (requires { c.deletedAt; })
            if (which == Stamps::deleted) c.deletedAt = optDate(r, "deletedAt");
    }
    static std::optional<DateTime> optDate(const RestoreJson& r, const char* key) {
        return restoreDate(restoreField(r, key));
    }
    static std::optional<std::string> known(const TextSet& set, const std::optional<std::string>& id) {
        return id && set.contains(*id) ? id : std::nullopt;
    }
    template <class Set>
    static bool byId(const Set& ids, const RestoreJson& r) {
        return ids.contains(idOf(r));
    }

    std::optional<PlatformRecordsCompanion> platform(const RestoreJson& r) const {
        if (byId(plan.existing.platformIds, r)) return std::nullopt;
        PlatformRecordsCompanion p;
        p.id = requireText(r, "id", "platform");
        p.name = requireText(r, "name", "platform");
        p.kind = textOr(r, "kind", "broker");
        p.website = optText(r, "website");
        p.logoKey = optText(r, "logoKey");
        p.provider = optText(r, "provider");
        p.sortOrder = wholeOrZero(r, "sortOrder");
        p.isActive = flag(r, "isActive", true);
        stamp(p, r, Stamps::deleted);
        return p;
    }
    std::optional<TaxonomyRecordsCompanion> taxonomy(const RestoreJson& r) const {
        if (byId(plan.existing.taxonomyIds, r)) return std::nullopt;
        TaxonomyRecordsCompanion t;
        t.id = requireText(r, "id", "taxonomy");
        t.name = requireText(r, "name", "taxonomy");
        t.kind = requireText(r, "kind", "taxonomy");
        t.scope = optText(r, "scope");
        t.isSystem = flag(r, "isSystem", false);
        t.sortOrder = wholeOrZero(r, "sortOrder");
        stamp(t, r, Stamps::deleted);
        return t;
    }
    std::optional<TaxonomyCategoryRecordsCompanion> category(const RestoreJson& r) const {
        if (byId(plan.existing.categoryIds, r)) return std::nullopt;
        TaxonomyCategoryRecordsCompanion t;
        t.id = requireText(r, "id", "taxonomyCategory");
        t.taxonomyId = requireText(r, "taxonomyId", "taxonomyCategory");
        t.parentId = optText(r, "parentId");
        t.name = requireText(r, "name", "taxonomyCategory");
        t.color = optText(r, "color");
        t.sortOrder = wholeOrZero(r, "sortOrder");
        t.isResidual = flag(r, "isResidual", false);
        t.metadataJson = optText(r, "metadataJson");
        stamp(t, r, Stamps::deleted);
        return t;
    }
    std::optional<PortfolioRecordsCompanion> portfolio(const RestoreJson& r) const {
        if (byId(plan.existing.portfolioIds, r)) return std::nullopt;
        PortfolioRecordsCompanion p;
        p.id = requireText(r, "id", "portfolio");
        p.name = requireText(r, "name", "portfolio");
        p.isDefault = flag(r, "isDefault", false);
        stamp(p, r, Stamps::updated);
        return p;
    }
    std::optional<AccountRecordsCompanion> account(const RestoreJson& r) const {
        if (byId(plan.existing.accountIds, r)) return std::nullopt;
        AccountRecordsCompanion a;
        a.id = requireText(r, "id", "account");
        a.name = requireText(r, "name", "account");
        a.type = requireText(r, "type", "account");
        a.currency = requireText(r, "currency", "account");
        a.groupName = optText(r, "groupName");
        a.portfolioId = known(plan.knownPortfolios, optText(r, "portfolioId"));
        a.platformId = known(plan.knownPlatforms, optText(r, "platformId"));
        a.accountNumber = optText(r, "accountNumber");
        a.provider = optText(r, "provider");
        a.providerAccountId = optText(r, "providerAccountId");
        a.metaJson = optText(r, "metaJson");
        a.isDefault = flag(r, "isDefault", false);
        a.isActive = flag(r, "isActive", true);
        a.isArchived = flag(r, "isArchived", false);
        a.costBasisMethod = textOr(r, "costBasisMethod", "fifo");
        a.trackingMode = textOr(r, "trackingMode", "transactions");
        stamp(a, r, Stamps::updated);
        return a;
    }
    std::optional<AssetRecordsCompanion> asset(const RestoreJson& r) const {
        if (plan.existing.assetIds.contains(idOf(r)) || plan.existing.assetIdByKey.contains(assetKeyOf(r)))
            return std::nullopt;
        AssetRecordsCompanion a;
        a.id = requireText(r, "id", "asset");
        a.symbol = requireText(r, "symbol", "asset");
        a.name = requireText(r, "name", "asset");
        a.quoteCurrency = requireText(r, "quoteCurrency", "asset");
        a.kind = textOr(r, "kind", "investment");
        a.instrumentType = textOr(r, "instrumentType", "equity");
        a.exchangeMic = optText(r, "exchangeMic");
        a.preferredProvider = optText(r, "preferredProvider");
        a.providerSymbol = optText(r, "providerSymbol");
        a.quoteMode = textOr(r, "quoteMode", "manual");
        a.isin = optText(r, "isin");
        a.contractMultiplier = optionalDecimal(restoreField(r, "contractMultiplier"), "asset", "contractMultiplier")
                                   .value_or(Decimal(1));
        a.optionType = optText(r, "optionType");
        a.strike = optionalDecimal(restoreField(r, "strike"), "asset", "strike");
        a.expiry = optDate(r, "expiry");
        std::optional<std::string> underlying = optText(r, "underlyingAssetId");
        if (underlying) underlying = rewritten(plan.assetMap, *underlying);
        a.underlyingAssetId = known(plan.knownAssets, underlying);
        a.assetClass = optText(r, "assetClass");
        a.isAlternative = flag(r, "isAlternative", false);
        a.sector = optText(r, "sector");
        a.country = optText(r, "country");
        a.isActive = flag(r, "isActive", true);
        stamp(a, r, Stamps::updated);
        return a;
    }
    std::optional<AssetTaxonomyAssignmentRecordsCompanion> assignment(const RestoreJson& r) const {
        if (byId(plan.existing.assignmentIds, r)) return std::nullopt;
        AssetTaxonomyAssignmentRecordsCompanion a;
        a.id = requireText(r, "id", "assetTaxonomyAssignment");
        a.assetId = rewritten(plan.assetMap, requireText(r, "assetId", "assetTaxonomyAssignment"));
        a.taxonomyId = requireText(r, "taxonomyId", "assetTaxonomyAssignment");
        a.categoryId = requireText(r, "categoryId", "assetTaxonomyAssignment");
        a.source = textOr(r, "source", "manual");
        a.confidence = optText(r, "confidence");
        stamp(a, r, Stamps::deleted);
        return a;
    }
    std::optional<ActivityRecordsCompanion> activity(const RestoreJson& r) const {
        const auto key = idempotencyKeyOf(r);
        if (plan.existing.activityIds.contains(idOf(r)) || (key && plan.existing.idempotencyKeys.contains(*key)))
            return std::nullopt;
        ActivityRecordsCompanion a;
        const std::string label = "activity";
        a.id = requireText(r, "id", label);
        a.accountId = requireText(r, "accountId", label);
        std::optional<std::string> asset = optText(r, "assetId");
        if (asset) asset = rewritten(plan.assetMap, *asset);
        a.assetId = asset;
        a.type = requireText(r, "type", label);
        a.subtype = optText(r, "subtype");
        a.status = textOr(r, "status", "posted");
        a.activityDate = requireDate(r, "activityDate", label);
        for (auto [k, member] : {std::pair{"quantity", &a.quantity}, std::pair{"unitPrice", &a.unitPrice},
                                 std::pair{"amount", &a.amount}, std::pair{"fee", &a.fee}, std::pair{"tax", &a.tax},
                                 std::pair{"splitRatio", &a.splitRatio}, std::pair{"fxRate", &a.fxRate}})
            *member = optionalDecimal(restoreField(r, k), label, k);
        a.currency = requireText(r, "currency", label);
        a.notes = optText(r, "notes");
        a.sourceGroupId = optText(r, "sourceGroupId");
        a.idempotencyKey = optText(r, "idempotencyKey");
        a.sourceRecordId = optText(r, "sourceRecordId");
        a.sourceSystem = optText(r, "sourceSystem");
        a.metadataJson = optText(r, "metadataJson");
        const RestoreJson& external = restoreField(r, "isExternal");
        a.isExternal = external.is_boolean() ? std::optional(external.get<bool>()) : std::nullopt;
        a.activityTypeOverride = optText(r, "activityTypeOverride");
        a.needsReview = flag(r, "needsReview", false);
        a.isUserModified = flag(r, "isUserModified", false);
        stamp(a, r, Stamps::updated);
        return a;
    }
    std::optional<QuoteRecordsCompanion> quote(const RestoreJson& r) {
        // The key costs a date's reading: not made when nothing stored could match it.
        if (plan.existing.quoteIds.contains(idOf(r)) ||
            (plan.existing.quoteKeys.size() > 0 && plan.existing.quoteKeys.contains(quoteKeyOf(r))))
            return std::nullopt;
        const std::string asset = rewritten(plan.assetMap, requireText(r, "assetId", "quote"));
        const std::string source = textOr(r, "source", "manual");
        std::string key = joinKey({asset, restoreDayKey(restoreField(r, "day")), source});
        if (plan.existing.quoteKeys.contains(key) || plannedQuoteKeys.contains(key)) return std::nullopt;
        QuoteRecordsCompanion q;
        q.id = requireText(r, "id", "quote");
        q.assetId = asset;
        q.day = requireDate(r, "day", "quote");
        q.close = requireDecimal(r, "close", "quote");
        for (auto [k, member] : {std::pair{"open", &q.open}, std::pair{"high", &q.high}, std::pair{"low", &q.low},
                                 std::pair{"volume", &q.volume}, std::pair{"adjClose", &q.adjClose}})
            *member = optionalDecimal(restoreField(r, k), "quote", k);
        q.currency = requireText(r, "currency", "quote");
        q.source = source;
        q.isAdjusted = flag(r, "isAdjusted", false);
        q.adjustmentNote = optText(r, "adjustmentNote");
        stamp(q, r, Stamps::created);
        if (plannedQuoteKeys.size() == 0) plannedQuoteKeys.reserve(quoteRows);
        plannedQuoteKeys.insert(std::move(key));
        return q;
    }
    std::optional<HoldingsSnapshotRecordsCompanion> snapshot(const RestoreJson& r) const {
        if (plan.skippedSnapshots.contains(idOf(r))) return std::nullopt;
        HoldingsSnapshotRecordsCompanion s;
        s.id = requireText(r, "id", "holdingsSnapshot");
        s.accountId = requireText(r, "accountId", "holdingsSnapshot");
        s.snapshotDate = requireDate(r, "snapshotDate", "holdingsSnapshot");
        s.source = textOr(r, "source", "manual");
        stamp(s, r, Stamps::created);
        return s;
    }
    std::optional<SnapshotPositionRecordsCompanion> position(const RestoreJson& r) const {
        const auto snapshot = optText(r, "snapshotId");
        if (byId(plan.existing.positionIds, r) || (snapshot && plan.skippedSnapshots.contains(*snapshot)))
            return std::nullopt;
        SnapshotPositionRecordsCompanion p;
        p.id = requireText(r, "id", "snapshotPosition");
        p.snapshotId = rewritten(plan.snapshotMap, requireText(r, "snapshotId", "snapshotPosition"));
        p.assetId = rewritten(plan.assetMap, requireText(r, "assetId", "snapshotPosition"));
        p.quantity = requireDecimal(r, "quantity", "snapshotPosition");
        p.price = optionalDecimal(restoreField(r, "price"), "snapshotPosition", "price");
        p.currency = requireText(r, "currency", "snapshotPosition");
        p.marketValue = optionalDecimal(restoreField(r, "marketValue"), "snapshotPosition", "marketValue");
        p.costBasis = optionalDecimal(restoreField(r, "costBasis"), "snapshotPosition", "costBasis");
        return p;
    }
    std::optional<SnapshotBalanceRecordsCompanion> balance(const RestoreJson& r) const {
        const auto snapshot = optText(r, "snapshotId");
        if (byId(plan.existing.balanceIds, r) || (snapshot && plan.skippedSnapshots.contains(*snapshot)))
            return std::nullopt;
        SnapshotBalanceRecordsCompanion s;
        s.id = requireText(r, "id", "snapshotBalance");
        s.snapshotId = rewritten(plan.snapshotMap, requireText(r, "snapshotId", "snapshotBalance"));
        s.kind = requireText(r, "kind", "snapshotBalance");
        s.currency = requireText(r, "currency", "snapshotBalance");
        s.amount = requireDecimal(r, "amount", "snapshotBalance");
        s.label = optText(r, "label");
        return s;
    }
    std::optional<ImportTemplateRecordsCompanion> importTemplate(const RestoreJson& r) const {
        if (byId(plan.existing.templateIds, r)) return std::nullopt;
        ImportTemplateRecordsCompanion t;
        t.id = requireText(r, "id", "importTemplate");
        t.name = requireText(r, "name", "importTemplate");
        t.configJson = requireText(r, "configJson", "importTemplate");
        t.accountId = known(plan.knownAccounts, optText(r, "accountId"));
        stamp(t, r, Stamps::updated);
        return t;
    }
};

// The lists, as indexes into the per-list failures below.
enum RestoreList : std::size_t {
    kRestorePlatforms, kRestorePortfolios, kRestoreAccounts, kRestoreAssets, kRestoreActivities, kRestoreQuotes, kRestoreSnapshots, kRestorePositions, kRestoreBalances,
    kRestoreTaxonomies, kRestoreCategories, kRestoreAssignments, kRestoreTemplates, kRestoreListCount
};

// The first failure of each kind of check in each list. The rows are read list by list, but the bundle
// is judged as if every list were checked for one kind of fault before the next kind is looked at: ids,
// then natural keys, then fields and references, then the values of the rows to insert.
struct RestoreFailures {
    using Slots = std::array<std::optional<std::string>, kRestoreListCount>;
    Slots unique{}, checks{}, values{};

    template <class F>
    static void note(std::optional<std::string>& slot, F&& check) {
        if (slot) return;
        try {
            check();
        } catch (const BundleValidationException& e) {
            slot = e.message();
        }
    }
    void throwFirst() const {
        const auto first = [](const Slots& found, std::initializer_list<RestoreList> order) {
            for (RestoreList l : order)
                if (found[l]) reject(*found[l]);
        };
        first(unique, {kRestoreAssets, kRestoreActivities, kRestoreQuotes, kRestoreSnapshots});
        first(checks, {kRestoreAccounts, kRestoreAssets, kRestoreActivities, kRestoreQuotes, kRestoreSnapshots, kRestorePositions, kRestoreBalances, kRestoreTemplates,
                       kRestorePlatforms, kRestoreTaxonomies, kRestoreCategories, kRestoreAssignments});
        first(values, {kRestorePlatforms, kRestoreTaxonomies, kRestoreCategories, kRestorePortfolios, kRestoreAccounts, kRestoreAssets, kRestoreAssignments,
                       kRestoreActivities, kRestoreQuotes, kRestoreSnapshots, kRestorePositions, kRestoreBalances, kRestoreTemplates});
    }
};

int& countOf(ExportRowCounts& c, RestoreList list) {
    switch (list) {
        case kRestorePlatforms: return c.platforms;
        case kRestorePortfolios: return c.portfolios;
        case kRestoreAccounts: return c.accounts;
        case kRestoreAssets: return c.assets;
        case kRestoreActivities: return c.activities;
        case kRestoreQuotes: return c.quotes;
        case kRestoreSnapshots: return c.holdingsSnapshots;
        case kRestorePositions: return c.snapshotPositions;
        case kRestoreBalances: return c.snapshotBalances;
        case kRestoreTaxonomies: return c.taxonomies;
        case kRestoreCategories: return c.taxonomyCategories;
        case kRestoreAssignments: return c.assetTaxonomyAssignments;
        default: return c.importTemplates;
    }
}

// The rows of a list of the document, by its key: room to make at once for what is found in it.
std::size_t restoreListRows(const BundleDocument& doc, std::string_view listKey) {
    static constexpr std::pair<std::string_view, RestoreList> keys[] = {
        {"platforms", kRestorePlatforms},   {"portfolios", kRestorePortfolios},
        {"accounts", kRestoreAccounts},     {"assets", kRestoreAssets},
        {"activities", kRestoreActivities}, {"quotes", kRestoreQuotes},
        {"holdingsSnapshots", kRestoreSnapshots}, {"snapshotPositions", kRestorePositions},
        {"snapshotBalances", kRestoreBalances},   {"taxonomies", kRestoreTaxonomies},
        {"taxonomyCategories", kRestoreCategories}, {"assetTaxonomyAssignments", kRestoreAssignments},
        {"importTemplates", kRestoreTemplates}};
    ExportRowCounts counts = doc.counts();
    for (const auto& [key, list] : keys)
        if (key == listKey) return std::size_t(std::max(0, countOf(counts, list)));
    return 0;
}

}  // namespace json_restore_impl
using namespace json_restore_impl;

std::shared_ptr<RestorePlan> JsonRestoreService::analyze(db::Executor* ex, const ExportBundle& bundle, bool compare,
                                                         const DateTime& nowUtc) {
    return analyze(ex, *BundleDocument::of(bundle, nowUtc), compare, nowUtc);
}

namespace json_restore_impl {

// Rows a run of a long list has at least: shorter lists are read in one go.
constexpr std::size_t kMinLongListRun = 1024;

// What one run of a long list finds. A walk over the whole list would stop at its first missing or
// repeated id and note the first fault of each kind; a run does the same within itself, and judgeRuns
// adds what only runs together show (an id or key repeated from an earlier run).
struct RunFindings {
    std::size_t stopAt = std::numeric_limits<std::size_t>::max();  // the row of a fault that rejects at once
    std::exception_ptr stop;
    FlatTextSet ids, keys;  // each tagged with the row it was first met in
    std::optional<std::pair<std::size_t, std::string>> repeatedKey;  // the first row whose key the run met before
    std::optional<std::string> check, value;
    int conflicts = 0;  // rows the database holds already
    FlatTextSet planned;  // the quotes' keys to insert

    void noteKey(const std::optional<std::string>& key, std::size_t row) {
        if (!repeatedKey && key && !keys.insert(*key, row)) repeatedKey.emplace(row, *key);
    }
    // The row to insert, built as the write will build it, while no fault of its fields or values came first.
    template <class F>
    void noteValue(const F& build) {
        if (check || value) return;
        RestoreFailures::note(value, [&] {
            if (!build()) ++conflicts;
        });
    }
};

template <class PerRow>
void walkRun(const BundleDocument& doc, const BundleDocument::RowRun& run, const char* listKey, RunFindings& f,
             const PerRow& perRow) {
    const RestoreDateMemo dates;
    f.ids.reserve(run.end - run.first);
    std::size_t at = run.first;
    try {
        doc.forEachRowIn(run, [&](std::size_t i, const RestoreJson& row) {
            at = i;
            const auto id = stringOrNull(restoreField(row, "id"));
            if (!id) reject(std::string(listKey) + "[" + intText(i) + "] 缺少 id。");
            if (!f.ids.insert(*id, i)) reject(std::string(listKey) + " 中存在重复 id：" + *id + "。");
            perRow(i, row);
        });
    } catch (...) {
        f.stopAt = at;
        f.stop = std::current_exception();
    }
}

// Runs every task, the first on this thread and each other one on a thread of its own, and waits for all;
// what a task throws is rethrown once all have ended, the first task's first.
void runSideBySide(const std::vector<std::function<void()>>& tasks) {
    std::vector<std::exception_ptr> errors(tasks.size());
    const auto run = [&](std::size_t i) {
        try {
            tasks[i]();
        } catch (...) {
            errors[i] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(tasks.size());
    std::size_t started = 1;
    try {
        for (; started < tasks.size(); ++started) threads.emplace_back(run, started);
    } catch (const std::system_error&) {
        // No more threads to be had: the tasks left run here.
    }
    if (!tasks.empty()) run(0);
    for (std::size_t i = started; i < tasks.size(); ++i) run(i);
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

// A long list's findings, as one walk over the whole list would have made them.
struct LongListVerdict {
    std::exception_ptr stop;
    std::optional<std::string> repeatedKey, check, value;
    int conflicts = 0;
};

LongListVerdict judgeRuns(const std::vector<RunFindings>& runs, const char* listKey, const std::string& keyLabel,
                          bool plannedCanMeet) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    // What each later run repeats of the runs before it: the first such row of ids and of keys, and the
    // keys it plans that an earlier run planned (those the walk would have found planned already).
    struct Met {
        std::size_t idAt = none, keyAt = none;
        std::string id, key;
        int plannedBefore = 0;
    };
    std::vector<Met> met(runs.size());
    std::vector<std::function<void()>> tasks;
    for (std::size_t c = 1; c < runs.size(); ++c)
        tasks.emplace_back([&, c] {
            Met& m = met[c];
            const auto inEarlier = [&](const FlatTextSet RunFindings::*set, std::string_view text) {
                for (std::size_t e = 0; e < c; ++e)
                    if ((runs[e].*set).contains(text)) return true;
                return false;
            };
            runs[c].ids.forEach([&](std::string_view id, std::size_t row) {
                if (row < m.idAt && inEarlier(&RunFindings::ids, id)) {
                    m.idAt = row;
                    m.id = std::string(id);
                }
            });
            runs[c].keys.forEach([&](std::string_view key, std::size_t row) {
                if (row < m.keyAt && inEarlier(&RunFindings::keys, key)) {
                    m.keyAt = row;
                    m.key = std::string(key);
                }
            });
            if (plannedCanMeet)
                runs[c].planned.forEach([&](std::string_view key, std::size_t) {
                    if (inEarlier(&RunFindings::planned, key)) ++m.plannedBefore;
                });
        });
    runSideBySide(tasks);

    LongListVerdict v;
    std::size_t stopAt = none, keyAt = none;
    std::string key;
    for (std::size_t c = 0; c < runs.size(); ++c) {
        const RunFindings& run = runs[c];
        if (run.stop && run.stopAt < stopAt) {
            stopAt = run.stopAt;
            v.stop = run.stop;
        }
        if (met[c].idAt < stopAt) {
            stopAt = met[c].idAt;
            v.stop = std::make_exception_ptr(
                BundleValidationException(std::string(listKey) + " 中存在重复 id：" + met[c].id + "。"));
        }
        if (run.repeatedKey && run.repeatedKey->first < keyAt) {
            keyAt = run.repeatedKey->first;
            key = run.repeatedKey->second;
        }
        if (met[c].keyAt < keyAt) {
            keyAt = met[c].keyAt;
            key = met[c].key;
        }
        if (!v.check) v.check = run.check;
        if (!v.value) v.value = run.value;
        v.conflicts += run.conflicts + met[c].plannedBefore;
    }
    if (keyAt != none) v.repeatedKey = keyLabel + " 存在重复值：" + key + "。";
    return v;
}

// The check of every row against what `plan` holds of the database (nothing, or what readExisting read).
void checkBundle(RestorePlan& planned, const BundleDocument& doc, const DateTime& nowUtc) {
    const RestoreDateMemo dates;
    RestorePlan* const plan = &planned;
    const ExistingKeys& existing = plan->existing;
    RestoreFailures failures;
    RestoreRows rows{*plan, nowUtc};
    rows.quoteRows = restoreListRows(doc, "quotes");
    // Warnings in the order of the checks that give them.
    std::vector<std::string> wOutsidePortfolio, wAccountPortfolio, wUnderlying, wTemplateAccount, wAccountPlatform;

    // One list in the order ids are checked: a missing or repeated id rejects at once, as no other kind
    // of fault comes before it; then `perRow` with the row.
    const auto walk = [&](const char* listKey, TextSet* ids, const auto& perRow) {
        FlatTextSet seen;
        seen.reserve(restoreListRows(doc, listKey));
        doc.forEachRow(listKey, [&](std::size_t i, const RestoreJson& row) {
            const auto id = stringOrNull(restoreField(row, "id"));
            if (!id) reject(std::string(listKey) + "[" + intText(i) + "] 缺少 id。");
            if (!seen.insert(*id)) reject(std::string(listKey) + " 中存在重复 id：" + *id + "。");
            if (ids) ids->insert(*id);
            perRow(i, row);
        });
    };
    // The row to insert, built as the write will build it: its value faults, and the rows already stored.
    const auto value = [&](RestoreList list, const auto& build) {
        if (failures.checks[list] || failures.values[list]) return;
        RestoreFailures::note(failures.values[list], [&] {
            if (!build()) ++countOf(plan->conflicts, list);
        });
    };
    const auto unique = [&](RestoreList list, FlatTextSet& seen, const std::optional<std::string>& key,
                            const std::string& label) {
        if (!failures.unique[list] && key && !seen.insert(*key))
            failures.unique[list] = label + " 存在重复值：" + *key + "。";
    };

    TextSet platformIds, portfolioIds, accountIds, assetIds, snapshotIds, taxonomyIds, categoryIds;
    walk("platforms", &platformIds, [&](std::size_t i, const RestoreJson& row) {
        RestoreFailures::note(failures.checks[kRestorePlatforms], [&] {
            for (const char* key : {"id", "name"}) requireText(row, key, "platforms[" + intText(i) + "]");
        });
        value(kRestorePlatforms, [&] { return rows.platform(row).has_value(); });
    });
    plan->knownPlatforms = joined(platformIds, existing.platformIds);
    walk("portfolios", &portfolioIds, [&](std::size_t, const RestoreJson& row) {
        value(kRestorePortfolios, [&] { return rows.portfolio(row).has_value(); });
    });
    plan->knownPortfolios = joined(portfolioIds, existing.portfolioIds);
    walk("accounts", &accountIds, [&](std::size_t i, const RestoreJson& row) {
        const auto p = optText(row, "portfolioId");
        if (p && !portfolioIds.contains(*p) && wOutsidePortfolio.empty())
            wOutsidePortfolio.push_back("合并模式会保留现有组合；替换模式下，迁移包之外引用的组合归属会被置空。");
        RestoreFailures::note(failures.checks[kRestoreAccounts], [&] {
            for (const char* key : {"id", "name", "type", "currency"}) requireText(row, key, "accounts[" + intText(i) + "]");
            if (p && !plan->knownPortfolios.contains(*p))
                wAccountPortfolio.push_back("账户 " + idOf(row) + " 的组合不存在，已置空。");
        });
        if (const auto pl = optText(row, "platformId"); pl && !plan->knownPlatforms.contains(*pl))
            wAccountPlatform.push_back("账户 " + idOf(row) + " 的平台不存在，已置空。");
        value(kRestoreAccounts, [&] { return rows.account(row).has_value(); });
    });
    plan->knownAccounts = joined(accountIds, existing.accountIds);
    {
        FlatTextSet keys;
        walk("assets", &assetIds, [&](std::size_t, const RestoreJson& row) {
            const std::string key = assetKeyOf(row);
            unique(kRestoreAssets, keys, key, "assets 的 symbol+quoteCurrency");
            // A bundle asset that exists under another id takes the stored id.
            if (const auto it = existing.assetIdByKey.find(key); it != existing.assetIdByKey.end() &&
                                                                 it->second != idOf(row))
                plan->assetMap.emplace(idOf(row), it->second);
        });
    }
    plan->knownAssets = joined(assetIds, existing.assetIds);
    // An asset's underlying may come later in its own list.
    doc.forEachRow("assets", [&](std::size_t i, const RestoreJson& row) {
        RestoreFailures::note(failures.checks[kRestoreAssets], [&] {
            for (const char* key : {"id", "symbol", "name", "quoteCurrency"})
                requireText(row, key, "assets[" + intText(i) + "]");
            if (const auto u = optText(row, "underlyingAssetId"); u && !plan->knownAssets.contains(*u))
                wUnderlying.push_back("资产 " + idOf(row) + " 的标的资产不存在，已置空。");
        });
        value(kRestoreAssets, [&] { return rows.asset(row).has_value(); });
    });
    {
        FlatTextSet keys;
        walk("holdingsSnapshots", &snapshotIds, [&](std::size_t i, const RestoreJson& row) {
            const std::string key = snapshotKeyOf(row);
            unique(kRestoreSnapshots, keys, key, "holdingsSnapshots 的 accountId+snapshotDate");
            RestoreFailures::note(failures.checks[kRestoreSnapshots], [&] {
                const std::string label = "holdingsSnapshots[" + intText(i) + "]";
                const std::string id = requireText(row, "id", label);
                requireKnown(row, "accountId", label, plan->knownAccounts, "快照 " + id, "账户");
                requireDate(row, "snapshotDate", label);
            });
            const auto it = existing.snapshotIdByKey.find(key);
            if (it != existing.snapshotIdByKey.end() && it->second != idOf(row))
                plan->snapshotMap.emplace(idOf(row), it->second);
            if (existing.snapshotIds.contains(idOf(row)) || it != existing.snapshotIdByKey.end())
                plan->skippedSnapshots.insert(idOf(row));
            value(kRestoreSnapshots, [&] { return rows.snapshot(row).has_value(); });
        });
    }
    plan->knownSnapshots = joined(snapshotIds, existing.snapshotIds);
    walk("importTemplates", nullptr, [&](std::size_t i, const RestoreJson& row) {
        RestoreFailures::note(failures.checks[kRestoreTemplates], [&] {
            for (const char* key : {"id", "name", "configJson"}) requireText(row, key, "importTemplates[" + intText(i) + "]");
            if (const auto a = optText(row, "accountId"); a && !plan->knownAccounts.contains(*a))
                wTemplateAccount.push_back("导入模板 " + idOf(row) + " 的账户不存在，已置空。");
        });
        value(kRestoreTemplates, [&] { return rows.importTemplate(row).has_value(); });
    });
    // The two long lists are checked side by side, each in runs of its rows: neither list reads what the
    // other finds, and each run keeps its own findings. The runs of a list are then judged as one walk
    // over it would judge them, and a fault that rejects at once is taken in list order, activities first.
    const auto activityRuns = doc.rowRuns("activities", 2, kMinLongListRun);
    const auto quoteRuns = doc.rowRuns("quotes", 4, kMinLongListRun);
    std::vector<RunFindings> activityFound(activityRuns.size()), quoteFound(quoteRuns.size());
    const auto checkActivities = [&](std::size_t r) {
        RunFindings& f = activityFound[r];
        RestoreRows runRows{*plan, nowUtc};
        walkRun(doc, activityRuns[r], "activities", f, [&](std::size_t i, const RestoreJson& row) {
            f.noteKey(idempotencyKeyOf(row), i);
            RestoreFailures::note(f.check, [&] {
                const std::string label = "activities[" + intText(i) + "]";
                const std::string id = requireText(row, "id", label);
                requireKnown(row, "accountId", label, plan->knownAccounts, "活动 " + id, "账户");
                if (const auto a = optText(row, "assetId"); a && !plan->knownAssets.contains(*a))
                    reject("活动 " + id + " 引用了不存在的资产 " + *a + "。");
                requireText(row, "type", label);
                requireText(row, "currency", label);
                requireDate(row, "activityDate", label);
            });
            f.noteValue([&] { return runRows.activity(row).has_value(); });
        });
    };
    const auto checkQuotes = [&](std::size_t r) {
        RunFindings& f = quoteFound[r];
        RestoreRows runRows{*plan, nowUtc};
        runRows.quoteRows = quoteRuns[r].end - quoteRuns[r].first;
        f.keys.reserve(runRows.quoteRows);
        walkRun(doc, quoteRuns[r], "quotes", f, [&](std::size_t i, const RestoreJson& row) {
            f.noteKey(quoteKeyOf(row), i);
            RestoreFailures::note(f.check, [&] {
                const std::string label = "quotes[" + intText(i) + "]";
                const std::string id = requireText(row, "id", label);
                requireKnown(row, "assetId", label, plan->knownAssets, "行情 " + id, "资产");
                requireText(row, "currency", label);
                requireText(row, "source", label);
                requireDecimal(row, "close", label);
                requireDate(row, "day", label);
            });
            f.noteValue([&] { return runRows.quote(row).has_value(); });
        });
        f.planned = std::move(runRows.plannedQuoteKeys);
    };
    std::vector<std::function<void()>> runChecks;
    for (std::size_t r = 0; r < activityRuns.size(); ++r) runChecks.emplace_back([&, r] { checkActivities(r); });
    for (std::size_t r = 0; r < quoteRuns.size(); ++r) runChecks.emplace_back([&, r] { checkQuotes(r); });
    runSideBySide(runChecks);
    // Planned quote keys differ from the bundle's own keys only through rewritten assets: only then can
    // two runs plan one key.
    const LongListVerdict activityVerdict = judgeRuns(activityFound, "activities", "activities 的 idempotencyKey", false);
    const LongListVerdict quoteVerdict =
        judgeRuns(quoteFound, "quotes", "quotes 的 assetId+day+source", !plan->assetMap.empty());
    if (activityVerdict.stop) std::rethrow_exception(activityVerdict.stop);
    if (quoteVerdict.stop) std::rethrow_exception(quoteVerdict.stop);
    for (const auto& [list, verdict] : {std::pair{kRestoreActivities, &activityVerdict}, std::pair{kRestoreQuotes, &quoteVerdict}}) {
        failures.unique[list] = verdict->repeatedKey;
        failures.checks[list] = verdict->check;
        failures.values[list] = verdict->value;
        countOf(plan->conflicts, list) += verdict->conflicts;
    }
    walk("snapshotPositions", nullptr, [&](std::size_t i, const RestoreJson& row) {
        RestoreFailures::note(failures.checks[kRestorePositions], [&] {
            const std::string label = "snapshotPositions[" + intText(i) + "]";
            const std::string id = requireText(row, "id", label);
            requireKnown(row, "snapshotId", label, plan->knownSnapshots, "持仓行 " + id, "快照");
            requireKnown(row, "assetId", label, plan->knownAssets, "持仓行 " + id, "资产");
            requireDecimal(row, "quantity", label);
            requireText(row, "currency", label);
        });
        value(kRestorePositions, [&] { return rows.position(row).has_value(); });
    });
    walk("snapshotBalances", nullptr, [&](std::size_t i, const RestoreJson& row) {
        RestoreFailures::note(failures.checks[kRestoreBalances], [&] {
            const std::string label = "snapshotBalances[" + intText(i) + "]";
            const std::string id = requireText(row, "id", label);
            requireKnown(row, "snapshotId", label, plan->knownSnapshots, "余额行 " + id, "快照");
            requireText(row, "kind", label);
            requireText(row, "currency", label);
            requireDecimal(row, "amount", label);
        });
        value(kRestoreBalances, [&] { return rows.balance(row).has_value(); });
    });
    walk("taxonomies", &taxonomyIds, [&](std::size_t i, const RestoreJson& row) {
        RestoreFailures::note(failures.checks[kRestoreTaxonomies], [&] {
            for (const char* key : {"id", "name", "kind"}) requireText(row, key, "taxonomies[" + intText(i) + "]");
        });
        value(kRestoreTaxonomies, [&] { return rows.taxonomy(row).has_value(); });
    });
    plan->knownTaxonomies = joined(taxonomyIds, existing.taxonomyIds);
    walk("taxonomyCategories", &categoryIds, [](std::size_t, const RestoreJson&) {});
    plan->knownCategories = joined(categoryIds, existing.categoryIds);
    // A category's parent may come later in its own list.
    doc.forEachRow("taxonomyCategories", [&](std::size_t i, const RestoreJson& row) {
        RestoreFailures::note(failures.checks[kRestoreCategories], [&] {
            const std::string label = "taxonomyCategories[" + intText(i) + "]";
            const std::string id = requireText(row, "id", label);
            requireKnown(row, "taxonomyId", label, plan->knownTaxonomies, "分类项 " + id, "分类体系");
            requireText(row, "name", label);
            if (const auto p = optText(row, "parentId"); p && !plan->knownCategories.contains(*p))
                reject("分类项 " + id + " 引用了不存在的父分类 " + *p + "。");
        });
        value(kRestoreCategories, [&] { return rows.category(row).has_value(); });
    });
    walk("assetTaxonomyAssignments", nullptr, [&](std::size_t i, const RestoreJson& row) {
        RestoreFailures::note(failures.checks[kRestoreAssignments], [&] {
            const std::string label = "assetTaxonomyAssignments[" + intText(i) + "]";
            const std::string id = requireText(row, "id", label);
            requireKnown(row, "assetId", label, plan->knownAssets, "分类归属 " + id, "资产");
            requireKnown(row, "taxonomyId", label, plan->knownTaxonomies, "分类归属 " + id, "分类体系");
            requireKnown(row, "categoryId", label, plan->knownCategories, "分类归属 " + id, "分类项");
        });
        value(kRestoreAssignments, [&] { return rows.assignment(row).has_value(); });
    });
    failures.throwFirst();

    for (auto* list : {&wOutsidePortfolio, &wAccountPortfolio, &wUnderlying, &wTemplateAccount, &wAccountPlatform})
        plan->warnings.insert(plan->warnings.end(), list->begin(), list->end());
    int keptKeys = 0;
    for (const auto& [key, v] : doc.header().appKv) {
        if (existing.appKvKeys.contains(key))
            ++keptKeys;
        else
            plan->appKv.emplace(key, v);
    }
    if (keptKeys > 0) plan->warnings.push_back("合并模式跳过 " + intText(keptKeys) + " 项已存在的设置。");
}

}  // namespace json_restore_impl

std::shared_ptr<RestorePlan> JsonRestoreService::analyze(db::Executor* ex, const BundleDocument& doc, bool compare,
                                                         const DateTime& nowUtc) {
    auto plan = std::make_shared<RestorePlan>();
    if (compare && ex) plan->existing = readExisting(*ex);
    checkBundle(*plan, doc, nowUtc);
    return plan;
}
namespace json_restore_impl {

// Every table a replace empties, children before parents. Sync bookkeeping and ignored health
// issues are kept.
constexpr const char* kReplacedTables[] = {
    "snapshot_balance_records",      "snapshot_position_records",      "holdings_snapshot_records",
    "quote_records",                 "activity_records",               "import_template_records",
    "import_issue_records",          "import_run_row_records",         "import_run_records",
    "quote_sync_state_records",      "fx_conflict_resolution_records", "fx_conflict_records",
    "lot_disposal_records",          "lot_records",                    "projection_keyframe_records",
    "projection_snapshot_records",   "daily_account_valuation_records", "projection_state_records",
    "asset_taxonomy_assignment_records", "widget_target_records",      "asset_records",
    "contribution_limit_records",    "account_records",                "portfolio_records",
    "taxonomy_category_records",     "taxonomy_records",               "platform_records",
    "app_kv"};

void clearReplacedTables(db::Executor& ex) {
    for (const char* table : kReplacedTables) {
        const auto* info = db::appSchema().table(table);
        if (!info) continue;  // a table of a later schema
        ex.deleteValues(*info, {}, {});
    }
}

// Rows go to the database a batch at a time: a list of any size is never held as table rows.
constexpr std::size_t kRestoreBatchRows = 1000;

int countIn(const ExportRowCounts& counts, RestoreList list) {
    ExportRowCounts copy = counts;
    return countOf(copy, list);
}

// Batches handed from the thread that builds a list's rows to the database's thread, in order. At most
// a few batches wait, so a list of any size is still never held as table rows.
template <class Row>
class RestoreBatchPipe {
public:
    static constexpr std::size_t kWaiting = 4;

    // False when the reader has stopped: the builder should stop too.
    bool push(std::vector<Row> batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || waiting_.size() < kWaiting; });
        if (stopped_) return false;
        waiting_.push_back(std::move(batch));
        changed_.notify_all();
        return true;
    }
    // The builder is done: with its failure, or with nothing more to come.
    void finish(std::exception_ptr failure = nullptr) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        failure_ = failure;
        changed_.notify_all();
    }
    // The next batch; nothing once every batch was taken (the builder's failure is thrown then).
    std::optional<std::vector<Row>> pop() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !waiting_.empty() || finished_; });
        if (waiting_.empty()) {
            if (failure_) std::rethrow_exception(failure_);
            return std::nullopt;
        }
        std::vector<Row> batch = std::move(waiting_.front());
        waiting_.pop_front();
        changed_.notify_all();
        return batch;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<Row>> waiting_;
    bool finished_ = false, stopped_ = false;
    std::exception_ptr failure_;
};

// The builder's way out when the database's thread has given up on the list.
struct RestoreBuildStopped {};

template <class Build>
int insertRows(db::Executor& ex, const BundleDocument& doc, const RestorePlan& plan, RestoreList list,
               const char* listKey, Build build) {
    using Row = typename std::invoke_result_t<Build&, const RestoreJson&>::value_type;
    // A list whose every row the check found stored already is not read again.
    const int rows = countIn(doc.counts(), list);
    if (rows == 0 || rows == countIn(plan.conflicts, list)) return 0;
    int inserted = 0;
    if (std::size_t(rows) <= 4 * kRestoreBatchRows) {
        std::vector<Row> batch;
        batch.reserve(kRestoreBatchRows);
        const auto flush = [&] {
            ex.insertAll(batch);
            inserted += int(batch.size());
            batch.clear();
        };
        doc.forEachRow(listKey, [&](std::size_t, const RestoreJson& r) {
            if (auto row = build(r)) {
                batch.push_back(std::move(*row));
                if (batch.size() == kRestoreBatchRows) flush();
            }
        });
        if (!batch.empty()) flush();
        return inserted;
    }
    // A long list: its rows are read and built on a thread of their own while this one inserts the
    // batches before them, in the bundle's order.
    RestoreBatchPipe<Row> pipe;
    std::thread builder([&] {
        try {
            const RestoreDateMemo dates;
            std::vector<Row> batch;
            batch.reserve(kRestoreBatchRows);
            doc.forEachRow(listKey, [&](std::size_t, const RestoreJson& r) {
                if (auto row = build(r)) {
                    batch.push_back(std::move(*row));
                    if (batch.size() == kRestoreBatchRows) {
                        if (!pipe.push(std::move(batch))) throw RestoreBuildStopped{};
                        batch = {};
                        batch.reserve(kRestoreBatchRows);
                    }
                }
            });
            if (!batch.empty()) pipe.push(std::move(batch));
            pipe.finish();
        } catch (const RestoreBuildStopped&) {
            pipe.finish();
        } catch (...) {
            pipe.finish(std::current_exception());
        }
    });
    // The builder reads what this frame holds: it is stopped and joined on every way out.
    struct Join {
        RestoreBatchPipe<Row>& pipe;
        std::thread& thread;
        ~Join() {
            pipe.stop();
            thread.join();
        }
    } join{pipe, builder};
    while (auto batch = pipe.pop()) {
        ex.insertAll(*batch);
        inserted += int(batch->size());
    }
    return inserted;
}

// The rows the check let through, parents before children.
ExportRowCounts writePlan(db::Executor& ex, const BundleDocument& doc, const RestorePlan& plan,
                          const DateTime& nowUtc) {
    const RestoreDateMemo dates;
    RestoreRows rows{plan, nowUtc};
    rows.quoteRows = restoreListRows(doc, "quotes");
    ExportRowCounts n;
    n.platforms = insertRows(ex, doc, plan, kRestorePlatforms, "platforms", [&](const RestoreJson& r) { return rows.platform(r); });
    n.taxonomies = insertRows(ex, doc, plan, kRestoreTaxonomies, "taxonomies", [&](const RestoreJson& r) { return rows.taxonomy(r); });
    n.taxonomyCategories =
        insertRows(ex, doc, plan, kRestoreCategories, "taxonomyCategories", [&](const RestoreJson& r) { return rows.category(r); });
    n.portfolios = insertRows(ex, doc, plan, kRestorePortfolios, "portfolios", [&](const RestoreJson& r) { return rows.portfolio(r); });
    n.accounts = insertRows(ex, doc, plan, kRestoreAccounts, "accounts", [&](const RestoreJson& r) { return rows.account(r); });
    n.assets = insertRows(ex, doc, plan, kRestoreAssets, "assets", [&](const RestoreJson& r) { return rows.asset(r); });
    n.assetTaxonomyAssignments =
        insertRows(ex, doc, plan, kRestoreAssignments, "assetTaxonomyAssignments", [&](const RestoreJson& r) { return rows.assignment(r); });
    n.activities = insertRows(ex, doc, plan, kRestoreActivities, "activities", [&](const RestoreJson& r) { return rows.activity(r); });
    n.quotes = insertRows(ex, doc, plan, kRestoreQuotes, "quotes", [&](const RestoreJson& r) { return rows.quote(r); });
    n.holdingsSnapshots =
        insertRows(ex, doc, plan, kRestoreSnapshots, "holdingsSnapshots", [&](const RestoreJson& r) { return rows.snapshot(r); });
    n.snapshotPositions =
        insertRows(ex, doc, plan, kRestorePositions, "snapshotPositions", [&](const RestoreJson& r) { return rows.position(r); });
    n.snapshotBalances = insertRows(ex, doc, plan, kRestoreBalances, "snapshotBalances", [&](const RestoreJson& r) { return rows.balance(r); });
    n.importTemplates =
        insertRows(ex, doc, plan, kRestoreTemplates, "importTemplates", [&](const RestoreJson& r) { return rows.importTemplate(r); });
    std::vector<AppKvCompanion> kv;
    for (const auto& [key, value] : plan.appKv) {
        AppKvCompanion c;
        c.key = key;
        c.value = value;
        c.updatedAt = nowUtc;
        kv.push_back(std::move(c));
    }
    ex.insertAll(kv, db::InsertMode::InsertOrReplace);
    return n;
}


template <class T>
T waitFor(QFuture<T> future) {
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>) return future.result();
    } catch (...) {
        std::rethrow_exception(unwrapFutureException(std::current_exception()));
    }
}

}  // namespace json_restore_impl
using namespace json_restore_impl;

JsonRestoreService::JsonRestoreService(std::shared_ptr<db::AppDatabase> database, std::shared_ptr<const Clock> clock,
                                       Rebuild rebuild, std::shared_ptr<PreferencesService> preferences)
    : database_(std::move(database)), clock_(std::move(clock)), rebuild_(std::move(rebuild)),
      preferences_(std::move(preferences)) {}

QFuture<RestorePreview> JsonRestoreService::preview(std::shared_ptr<const BundleDocument> bundle) const {
    return preview(QtFuture::makeReadyFuture(std::move(bundle)));
}

QFuture<RestorePreview> JsonRestoreService::preview(QFuture<std::shared_ptr<const BundleDocument>> bundle) const {
    const DateTime now = clock_->nowUtc();
    // What the database holds is read while the bundle still is; the checks wait for both, the bundle
    // first, so that its faults come before a failing read as they did when one followed the other.
    QFuture<std::shared_ptr<ExistingKeys>> stored =
        database_->run([](db::Executor& ex) { return std::make_shared<ExistingKeys>(readExisting(ex)); });
    return QtConcurrent::run([bundle, stored, now](QPromise<RestorePreview>& promise) {
        try {
            const std::shared_ptr<const BundleDocument> doc = waitFor(bundle);
            auto plan = std::make_shared<RestorePlan>();
            plan->existing = std::move(*waitFor(stored));
            checkBundle(*plan, *doc, now);
            promise.addResult(RestorePreview{doc->counts(), plan->conflicts, plan->warnings, doc->ignoredNames()});
        } catch (...) {
            promise.setException(std::current_exception());
        }
    });
}

QFuture<RestorePreview> JsonRestoreService::preview(const ExportBundle& bundle) const {
    // Keys the text would not carry back (those outside the format) are named from the bundle itself.
    std::vector<std::string> ignored = ignoredBundleNames(bundle);
    return preview(BundleDocument::of(bundle, clock_->nowUtc())).then([ignored](RestorePreview p) {
        p.ignored = ignored;
        return p;
    });
}

QFuture<RestoreResult> JsonRestoreService::restore(const ExportBundle& bundle, RestoreMode mode,
                                                   SaveCopy saveCopy) const {
    return restore(BundleDocument::of(bundle, clock_->nowUtc()), mode, std::move(saveCopy));
}

QFuture<RestoreResult> JsonRestoreService::restore(std::shared_ptr<const BundleDocument> bundle, RestoreMode mode,
                                                   SaveCopy saveCopy) const {
    // The steps wait on each other; a worker thread keeps the caller's thread free.
    const auto database = database_;
    const auto clock = clock_;
    const Rebuild rebuild = rebuild_;
    const auto preferences = preferences_;
    return QtConcurrent::run([=](QPromise<RestoreResult>& promise) {
      try {
        RestoreResult result;
        std::shared_ptr<RestorePlan> checked;
        if (mode == RestoreMode::replace) {
            // A malformed bundle fails before the copy is made or anything is cleared. Nothing stored is
            // compared with, so this check is the one the write follows.
            checked = analyze(nullptr, *bundle, false, clock->nowUtc());
            QByteArray bytes = waitFor(JsonExportService(database, clock).exportFile()).bytes;
            const std::string name = "quenval-backup-before-restore-" + exportStamp(clock->now()) + ".json";
            result.backupPath = saveCopy ? waitFor(saveCopy(name, bytes)) : std::nullopt;
            result.backupBytes = std::move(bytes);
        }
        const DateTime now = clock->nowUtc();
        const auto counts = waitFor(database->transaction([&bundle, &checked, mode, now](db::Executor& ex) {
            const db::ScopedPageCache cache(ex, 128 * 1024);
            if (mode == RestoreMode::replace) clearReplacedTables(ex);
            const auto plan = checked ? checked : analyze(&ex, *bundle, true, now);
            std::optional<db::BulkProjectionMarkers> markers;
            if (mode == RestoreMode::replace)
                markers.emplace(ex, std::initializer_list<db::BulkProjectionMarkers::List>{
                                         db::BulkProjectionMarkers::List::activities, db::BulkProjectionMarkers::List::quotes});
            auto written = writePlan(ex, *bundle, *plan, now);
            if (markers) markers->finish();
            return std::pair{written, plan->conflicts};
        }));
        result.inserted = counts.first;
        if (mode == RestoreMode::merge) result.skipped = counts.second;
        if (rebuild) waitFor(rebuild());
        // Interface preferences belong to the UI thread; they follow the data and never fail it.
        if (mode == RestoreMode::replace && preferences && QCoreApplication::instance()) {
            const RestoreJson prefs = bundle->header().preferences;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [preferences, prefs] {
                    const auto theme = prefs.find("themeMode");
                    if (theme != prefs.end() && theme->is_string())
                        for (ThemeMode m : {ThemeMode::system, ThemeMode::light, ThemeMode::dark})
                            if (themeModeName(m) == theme->get<std::string>()) preferences->setThemeMode(m);
                    const auto locale = prefs.find("localeMode");
                    if (locale != prefs.end() && locale->is_string())
                        preferences->setLocaleMode(appLocaleModeFromStorage(locale->get<std::string>()));
                },
                Qt::QueuedConnection);
        }
        promise.addResult(std::move(result));
      } catch (...) {
        promise.setException(std::current_exception());
      }
    });
}


}  // namespace qv
