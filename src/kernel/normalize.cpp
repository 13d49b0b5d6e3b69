#include "kernel/normalize.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <exception>
#include <iterator>
#include <numeric>
#include <thread>
#include <unordered_map>

#include "core/memory/bulk_memory.h"
#include "core/text/strings.h"
#include "kernel/flat_text_index.h"
#include "kernel/kernel_decimal.h"
#include "kernel/kernel_time_zone.h"
#include "kernel/shared_text_pool.h"

namespace qv {

namespace {

constexpr std::size_t kActivitySlice = 200;

constexpr std::pair<std::string_view, ActivityType> kActivityTypeNames[] = {
    {"BUY", ActivityType::buy},
    {"SELL", ActivityType::sell},
    {"DIVIDEND", ActivityType::dividend},
    {"INTEREST", ActivityType::interest},
    {"DEPOSIT", ActivityType::deposit},
    {"WITHDRAWAL", ActivityType::withdrawal},
    {"TRANSFER_IN", ActivityType::transferIn},
    {"TRANSFER_OUT", ActivityType::transferOut},
    {"FEE", ActivityType::fee},
    {"TAX", ActivityType::tax},
    {"SPLIT", ActivityType::split},
    {"CREDIT", ActivityType::credit},
    {"ADJUSTMENT", ActivityType::adjustment},
    {"UNKNOWN", ActivityType::unknown},
};

const std::unordered_map<std::string, ActivityType>& activityTypeTable() {
    static const std::unordered_map<std::string, ActivityType> table = [] {
        std::unordered_map<std::string, ActivityType> out;
        for (const auto& [name, type] : kActivityTypeNames) out.emplace(name, type);
        return out;
    }();
    return table;
}

// The ASCII upper-case of an ASCII text, as upperCased gives it, compared with `upper`.
bool asciiUpperEquals(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

bool isAsciiText(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Upper-casing through ICU is costly; the ledger's texts are nearly always ASCII.
std::string upperCased(std::string_view text) {
    bool ascii = true;
    for (unsigned char c : text) {
        if (c >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (!ascii) return toUpperCase(text);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string lowerCased(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return toLowerCase(text);
    }
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Usable quotes of one asset that lie side by side in the input, [begin, end).
struct QuoteRun {
    std::uint32_t rank;
    std::uint32_t begin;
    std::uint32_t end;
};

// A day and an input position as one key in (day, position) order.
inline std::uint64_t dayInputKey(std::int32_t day, std::uint32_t input) {
    return (static_cast<std::uint64_t>(static_cast<std::int64_t>(day) + 0x80000000LL) << 32) | input;
}

// a == b, inline: the texts compared per quote are short and mostly equal.
inline bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr __int128 kMagnitudeBound = static_cast<__int128>(10'000'000'000LL) * 10'000'000'000LL;  // 10^20

// value > maxKernelMagnitude() (10^20). An inline value below 10^20 in its unscaled digits is
// answered without the general comparison, which rescales one side first.
inline bool aboveKernelMagnitude(const Decimal& value) {
    __int128 unscaled = 0;
    if (value.unscaled128(unscaled) && value.scale() >= 0 && unscaled < kMagnitudeBound) return false;
    return value > maxKernelMagnitude();
}

// value.sign(), read inline for a value held inline.
inline int signOf(const Decimal& value) {
    __int128 unscaled = 0;
    if (value.unscaled128(unscaled)) return (unscaled > 0) - (unscaled < 0);
    return value.sign();
}

// A rate is used when above zero, at least minFxRate() (10^-20) and at most 10^20. An inline value
// of 0 to 20 places whose unscaled digits lie in [1, 10^20) is one without the general comparisons.
bool usableRate(const Decimal& rate) {
    __int128 unscaled = 0;
    if (rate.unscaled128(unscaled) && rate.scale() >= 0 && rate.scale() <= 20 && unscaled >= 1 &&
        unscaled < kMagnitudeBound) {
        return true;
    }
    return !(rate.sign() <= 0 || rate < minFxRate() || rate > maxKernelMagnitude());
}

// absDecimalValue(value) > maxKernelMagnitude(), answered inline the same way for the usual value.
bool magnitudeAboveKernelRange(const Decimal& value) {
    __int128 unscaled = 0;
    if (value.unscaled128(unscaled) && value.scale() >= 0 && unscaled < kMagnitudeBound &&
        -unscaled < kMagnitudeBound) {
        return false;
    }
    return absDecimalValue(value) > maxKernelMagnitude();
}

// The items in (key, input) order. Each pair's rates mostly come in day order already, so they are
// spread by the key's upper half (keeping their order) and only a part whose run is out of order is
// sorted: a full comparison sort costs several times more.
template <class Keyed>  // an item with a 64-bit key, a position in the input and their order
std::vector<Keyed> sortedByKey(std::vector<Keyed> candidates, std::size_t ranks) {
    std::vector<std::size_t> starts(ranks + 1, 0);
    for (const Keyed& c : candidates) ++starts[static_cast<std::size_t>(c.key >> 32) + 1];
    for (std::size_t r = 0; r < ranks; ++r) starts[r + 1] += starts[r];
    std::vector<Keyed> out;
    out.reserve(candidates.size());
    prepareBulkCapacity(out);
    out.resize(candidates.size());
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (const Keyed& c : candidates) out[next[static_cast<std::size_t>(c.key >> 32)]++] = c;
    for (std::size_t r = 0; r < ranks; ++r) {
        auto first = out.begin() + static_cast<std::ptrdiff_t>(starts[r]);
        auto last = out.begin() + static_cast<std::ptrdiff_t>(starts[r + 1]);
        if (!std::is_sorted(first, last)) std::sort(first, last);
    }
    return out;
}

// work(0) … work(n - 1) at once, the first on the calling thread.
template <class Work>
void inParallel(std::size_t n, Work&& work) {
    std::vector<std::thread> helpers;
    std::vector<std::exception_ptr> failures(n);
    auto guarded = [&](std::size_t i) {
        try {
            work(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    for (std::size_t i = 1; i < n; ++i) helpers.emplace_back(guarded, i);
    guarded(0);
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

// The activity ids met so far, as positions in the input: a slot is the position and the upper half
// of the id's hash, so that probing past another id seldom reads that id where it lies. Ids are
// hashed a slice ahead and their slots asked for then: the slots are met at random, and waiting for
// each one cost more than the rest of an activity's screening.
class SeenIds {
public:
    explicit SeenIds(const std::vector<KernelActivity>& activities) : activities_(activities) {
        std::size_t capacity = 16;
        while (capacity < activities.size() * 2) capacity *= 2;
        slots_.assign(capacity, kEmpty);
    }
    // Hashes the ids of activities [from, to) ahead of their insert(), at most kAhead of them.
    void prepare(std::size_t from, std::size_t to) {
        first_ = from;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = from; i < to; ++i) {
            if (i + kTextsAhead < activities_.size()) {
                const KernelActivity& later = activities_[i + kTextsAhead];
                __builtin_prefetch(later.id.data());
                __builtin_prefetch(later.accountId.data());
            }
            const std::uint64_t h = std::hash<std::string_view>{}(activities_[i].id);
            hashes_[i - from] = h;
            __builtin_prefetch(&slots_[h & mask]);
        }
    }
    static constexpr std::size_t kAhead = 256;
    static constexpr std::size_t kTextsAhead = 8;
    // Whether the id of activity `index` (prepared) was not met before; it is met from now on.
    bool insert(std::uint32_t index) {
        const std::string_view id = activities_[index].id;
        const std::uint64_t h = hashes_[index - first_];
        const std::uint64_t tag = h >> 32 << 32;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots_[i];
            if (slot == kEmpty) {
                slots_[i] = tag | index;
                return true;
            }
            if ((slot >> 32 << 32) == tag && activities_[static_cast<std::uint32_t>(slot)].id == id) return false;
        }
    }

private:
    // No activity sits at the last position (there are fewer than 2^32 of them).
    static constexpr std::uint64_t kEmpty = UINT64_MAX;
    const std::vector<KernelActivity>& activities_;
    std::vector<std::uint64_t> slots_;
    std::uint64_t hashes_[kAhead];
    std::size_t first_ = 0;
};
static_assert(kActivitySlice <= SeenIds::kAhead);

class Normalizer {
public:
    Normalizer(const KernelFactsInput& input, const KernelProgressCallback& onProgress,
               YieldingKernelScheduler& scheduler)
        : in_(input),
          onProgress_(onProgress),
          scheduler_(scheduler),
          zone_(KernelTimeZone::locationFor(input.policy.timezone)),
          seen_(input.activities) {}

    // With `quoteDiagnosticsAt` set, the quotes are left out and it gets the place in the diagnostics
    // where theirs would stand.
    CanonicalFacts run(std::size_t* quoteDiagnosticsAt = nullptr) {
        CanonicalFacts facts;
        facts.policy = in_.policy;
        for (const KernelAccount& account : in_.accounts) facts.accounts.put(account.id, account);
        for (const auto& [id, account] : facts.accounts) {
            if (!account.accountingIssue) continue;
            KernelDiagnostic d =
                KernelDiagnostic::make(DiagnosticCode::unsupportedAccounting, DiagnosticSeverity::error,
                                       "账户 " + id + " 的 accounting 配置不受支持：" + *account.accountingIssue);
            d.accountId = id;
            diagnostics_.push_back(std::move(d));
        }
        for (const KernelAsset& asset : in_.assets) facts.assets.put(asset.id, asset);
        for (const auto& [id, account] : facts.accounts) accountOf_.tryEmplace(id, &account);

        const std::size_t total = in_.activities.size();
        std::vector<Kept> kept;
        kept.reserve(total);
        for (std::size_t start = 0; start < total; start += kActivitySlice) {
            const std::size_t end = std::min(total, start + kActivitySlice);
            seen_.prepare(start, end);
            for (std::size_t i = start; i < end; ++i) {
                if (i + kRecordAhead < total) prefetchRecord(in_.activities[i + kRecordAhead]);
                screenActivity(static_cast<std::uint32_t>(i), kept);
            }
            reportProgress(onProgress_, KernelStage::normalize, static_cast<int>(end), static_cast<int>(total));
            scheduler_.checkpoint();
        }

        // The records are filled in activity order, each where it stays: moving them into order
        // after cost more than filling them.
        // What was kept is put in that order first, so that the fill below reads it in turn.
        std::vector<Kept> ordered;
        {
            const std::vector<std::uint32_t> inOrder = activityOrder(kept);
            ordered.reserve(kept.size());
            for (const std::uint32_t at : inOrder) ordered.push_back(kept[at]);
            kept = {};
        }
        std::vector<CanonicalActivity> activities;
        activities.reserve(ordered.size());
        prepareBulkCapacity(activities);
        // The record some places ahead is asked for first and its texts once it is in.
        for (std::size_t j = 0; j < ordered.size(); ++j) {
            if (j + kRecordAhead < ordered.size()) prefetchRecord(in_.activities[ordered[j + kRecordAhead].index]);
            if (j + kTextsAhead < ordered.size()) {
                const KernelActivity& later = in_.activities[ordered[j + kTextsAhead].index];
                __builtin_prefetch(later.id.data());
                __builtin_prefetch(later.accountId.data());
                if (later.assetId) __builtin_prefetch(later.assetId->data());
            }
            CanonicalActivity& c = activities.emplace_back();
            fillActivity(ordered[j], c);
            c.sequence = static_cast<int>(j);
        }
        ordered = {};
        facts.activities = std::move(activities);
        scheduler_.checkpoint();
        if (quoteDiagnosticsAt != nullptr) {
            *quoteDiagnosticsAt = diagnostics_.size();
        } else {
            facts.quotes = inputQuotes(facts, in_);
        }
        scheduler_.checkpoint();
        facts.fxRates = normalizeRates();
        scheduler_.checkpoint();
        reportProgress(onProgress_, KernelStage::normalize, 1, 1);
        facts.diagnostics = std::move(diagnostics_);
        return facts;
    }

private:
    // The machine zone's offset of a local date-time, memoised by instant: a ledger repeats the same
    // few thousand local midnights a million times, and each fresh lookup goes through the C library.
    // A flat table with open addressing: with a node per instant, finding the node cost more than
    // everything else done per quote.
    class OffsetMemo {
    public:
        int offsetOf(const DateTime& t) {
            const std::int64_t key = t.microsecondsSinceEpoch();
            if (used_ * 2 >= slots_.size()) grow();
            const std::size_t mask = slots_.size() - 1;
            std::size_t i = mix(key) & mask;
            while (slots_[i].used) {
                if (slots_[i].key == key) return slots_[i].offset;
                i = (i + 1) & mask;
            }
            const int offset = t.timeZoneOffsetSeconds();
            slots_[i] = Slot{key, offset, true};
            ++used_;
            return offset;
        }

        static std::size_t mix(std::int64_t key) {
            auto x = static_cast<std::uint64_t>(key);
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdULL;
            x ^= x >> 33;
            return static_cast<std::size_t>(x);
        }

    private:
        struct Slot {
            std::int64_t key = 0;
            int offset = 0;
            bool used = false;
        };
        void grow() {
            std::vector<Slot> old = std::move(slots_);
            slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
            const std::size_t mask = slots_.size() - 1;
            for (const Slot& slot : old) {
                if (!slot.used) continue;
                std::size_t i = mix(slot.key) & mask;
                while (slots_[i].used) i = (i + 1) & mask;
                slots_[i] = slot;
            }
        }
        std::vector<Slot> slots_;
        std::size_t used_ = 0;
    };
    static std::int64_t wallMicros(const DateTime& t, OffsetMemo& offsets) {
        const std::int64_t micros = t.microsecondsSinceEpoch();
        if (t.isUtc()) return micros;
        return micros + std::int64_t{offsets.offsetOf(t)} * kMicrosecondsPerSecond;
    }
    std::int64_t wallMicros(const DateTime& t) { return wallMicros(t, localOffsets_); }
    // The date-time's own calendar day (KernelPolicy::businessDate).
    LocalDate ownDay(const DateTime& t) { return ownDay(t, localOffsets_); }
    static LocalDate ownDay(const DateTime& t, OffsetMemo& offsets) {
        const std::int64_t wall = wallMicros(t, offsets);
        std::int64_t day = wall / kMicrosecondsPerDay;
        if (wall % kMicrosecondsPerDay < 0) --day;
        return LocalDate::fromEpochDay(day);
    }
    // Activity timestamps are mostly apart from each other: memoised with the dates they grew the
    // memo by an instant each and sent every lookup to memory. The last offset seen in each of a few
    // thousand places is kept instead, which still serves the timestamps a ledger repeats.
    class RecentOffsets {
    public:
        RecentOffsets() : slots_(kSlots) {}
        int offsetOf(const DateTime& t) {
            const std::int64_t key = t.microsecondsSinceEpoch();
            Slot& slot = slots_[OffsetMemo::mix(key) & (kSlots - 1)];
            if (!slot.used || slot.key != key) slot = Slot{key, t.timeZoneOffsetSeconds(), true};
            return slot.offset;
        }

    private:
        static constexpr std::size_t kSlots = 4096;
        struct Slot {
            std::int64_t key = 0;
            int offset = 0;
            bool used = false;
        };
        std::vector<Slot> slots_;
    };
    bool hasTimeOfDay(const DateTime& t) {
        std::int64_t wall = t.microsecondsSinceEpoch();
        if (!t.isUtc()) wall += std::int64_t{timestampOffsets_.offsetOf(t)} * kMicrosecondsPerSecond;
        return wall % kMicrosecondsPerDay != 0;
    }

    // A timestamp with a time of day is placed on the day the policy's zone shows for that instant;
    // a date-only activity keeps its own calendar day.
    LocalDate businessDateOf(const KernelActivity& a) {
        if (hasTimeOfDay(a.timestamp)) return zone_.dayOf(a.timestamp);
        return ownDay(a.date);
    }

    // The records are read a few at a time from memory, apart from each other and from their texts:
    // one waited for as it is read cost more than its normalisation.
    static constexpr std::size_t kRecordAhead = 16;
    static constexpr std::size_t kTextsAhead = 8;
    static void prefetchRecord(const KernelActivity& a) {
        const auto* record = reinterpret_cast<const char*>(&a);
        for (std::size_t at = 0; at < sizeof(KernelActivity); at += 64) __builtin_prefetch(record + at);
    }

    // What the screening of an activity keeps for its record: the record is filled only once its
    // place in activity order is known, so that none of the large records is moved after.
    struct Kept {
        std::uint32_t index;  // in the input
        ActivityType type;
        std::optional<ActivitySubtype> subtype;
        LocalDate date;
        const KernelAccount* account;
        std::int64_t timestamp;  // of the input, in microseconds, for the activity order
        std::int64_t createdAt;
    };

    // Raises the diagnostics of activity `index` in input order, and keeps it unless the kernel must
    // not use it.
    void screenActivity(std::uint32_t index, std::vector<Kept>& kept) {
        const KernelActivity& a = in_.activities[index];
        if (!seen_.insert(index)) {
            KernelDiagnostic d =
                KernelDiagnostic::make(DiagnosticCode::duplicateIdempotencyKey, DiagnosticSeverity::error,
                                       "活动 ID " + a.id + " 重复，已忽略后出现的记录");
            d.activityId = a.id;
            d.accountId = a.accountId;
            diagnostics_.push_back(std::move(d));
            return;
        }
        const LocalDate date = businessDateOf(a);
        const KernelAccount* const* found = accountOf_.find(a.accountId);
        const KernelAccount* account = found == nullptr ? nullptr : *found;
        if (account == nullptr) {
            KernelDiagnostic d = KernelDiagnostic::make(DiagnosticCode::unknownAccount, DiagnosticSeverity::error,
                                                        "活动 " + a.id + " 引用了未知账户 " + a.accountId);
            d.activityId = a.id;
            d.accountId = a.accountId;
            d.date = date;
            diagnostics_.push_back(std::move(d));
            return;
        }
        if (!kernelTakesStatus(a.status)) return;

        for (const std::optional<Decimal>* value :
             {&a.quantity, &a.unitPrice, &a.amount, &a.fee, &a.tax, &a.splitRatio}) {
            if (*value && magnitudeAboveKernelRange(**value)) {
                KernelDiagnostic d = KernelDiagnostic::make(DiagnosticCode::valueOutOfRange, DiagnosticSeverity::error,
                                                            "活动 " + a.id + " 的数值超出内核范围，已忽略");
                d.activityId = a.id;
                d.accountId = a.accountId;
                d.date = date;
                diagnostics_.push_back(std::move(d));
                return;
            }
        }

        const std::string_view typeText = kernelActivityTypeText(a.type, a.activityTypeOverride);
        ActivityType type = ActivityType::unknown;
        if (const auto named = kernelActivityTypeNamed(typeText)) {
            type = *named;
        } else {
            KernelDiagnostic d = KernelDiagnostic::make(
                DiagnosticCode::unknownActivityType, DiagnosticSeverity::error,
                "活动 " + a.id + " 的类型 \"" + std::string(typeText) + "\" 未知，按 UNKNOWN 处理");
            d.activityId = a.id;
            d.accountId = a.accountId;
            d.date = date;
            diagnostics_.push_back(std::move(d));
        }
        const std::optional<ActivitySubtype> subtype = parseActivitySubtype(a.subtype, diagnostics_, a.id, type);
        if (trimView(a.currency).empty()) {
            KernelDiagnostic d =
                KernelDiagnostic::make(DiagnosticCode::invalidCurrency, DiagnosticSeverity::warning,
                                       "活动 " + a.id + " 缺少币种，使用账户币种 " + account->currency);
            d.activityId = a.id;
            d.accountId = a.accountId;
            diagnostics_.push_back(std::move(d));
        }
        kept.push_back(Kept{index, type, subtype, date, account, a.timestamp.microsecondsSinceEpoch(),
                            a.createdAt.microsecondsSinceEpoch()});
    }

    // The canonical form of a kept activity, filled into `c`, a fresh record.
    void fillActivity(const Kept& k, CanonicalActivity& c) const {
        const KernelActivity& a = in_.activities[k.index];
        const ActivityType type = k.type;
        c.subtype = k.subtype;
        c.id = a.id;
        c.accountId = texts_.accounts.get(a.accountId);
        c.type = type;
        if (a.assetId) {
            const std::string_view assetId = trimView(*a.assetId);
            if (!assetId.empty()) c.assetId.emplace(texts_.assets.get(assetId));
        }

        const std::string_view currency = trimView(a.currency);
        c.currency = texts_.currencies.get(currency.empty() ? std::string_view(k.account->currency) : currency);

        c.date = k.date;
        if (a.quantity) c.quantity = absDecimalValue(*a.quantity);
        if (a.unitPrice) c.unitPrice = absDecimalValue(*a.unitPrice);
        if (a.amount) c.amount.emplace(absDecimalValue(*a.amount));
        if (a.fee) c.fee = absDecimalValue(*a.fee);
        if (a.tax) c.tax = absDecimalValue(*a.tax);
        if (a.splitRatio) c.splitRatio.emplace(absDecimalValue(*a.splitRatio));
        if (a.fxRate && a.fxRate->sign() > 0) c.fxRate = a.fxRate;
        if (a.sourceGroupId) {
            const std::string_view group = trimView(*a.sourceGroupId);
            if (!group.empty()) c.sourceGroupId.emplace(group);
        }
        c.isSecurityTransfer = (type == ActivityType::transferIn || type == ActivityType::transferOut) && c.assetId;
        c.timestamp = a.timestamp;
        c.createdAt = a.createdAt;
        c.updatedAt = a.updatedAt ? *a.updatedAt : a.createdAt;
        if (a.sourceSystem) c.sourceSystem.emplace(texts_.sources.get(*a.sourceSystem));
        c.isUserModified = a.isUserModified;
        c.externalTransfer = a.isExternal;
    }

    // The kept activities' positions in activity order (canonicalActivityBefore): by the business
    // date, then the input's timestamp, creation time and id, which are the ones the records copy.
    std::vector<std::uint32_t> activityOrder(const std::vector<Kept>& kept) const {
        // The order's keys side by side: comparing inside the input read a large record per step.
        struct Key {
            std::int64_t date;
            std::int64_t timestamp;
            std::int64_t createdAt;
            std::uint32_t at;  // in `kept`
        };
        std::vector<Key> keys(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            keys[i] = Key{kept[i].date.epochDay(), kept[i].timestamp, kept[i].createdAt, static_cast<std::uint32_t>(i)};
        }
        // Ids are unique here, so the order is the same whatever the sort.
        auto before = [&](const Key& a, const Key& b) {
            if (a.date != b.date) return a.date < b.date;
            if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
            if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
            return compareUtf16(in_.activities[kept[a.at].index].id, in_.activities[kept[b.at].index].id) < 0;
        };
        // A ledger read in its own order is nearly always sorted already.
        if (!std::is_sorted(keys.begin(), keys.end(), before)) std::sort(keys.begin(), keys.end(), before);
        std::vector<std::uint32_t> order(keys.size());
        for (std::size_t j = 0; j < keys.size(); ++j) order[j] = keys[j].at;
        return order;
    }

    static bool quoteWins(const QuoteObservation& incoming, const QuoteObservation& stored) {
        if (incoming.priority != stored.priority) return incoming.priority > stored.priority;
        if (incoming.createdAt && stored.createdAt) {
            if (*incoming.createdAt > *stored.createdAt) return true;
            if (*incoming.createdAt < *stored.createdAt) return false;
        } else if (incoming.createdAt || stored.createdAt) {
            return incoming.createdAt.has_value();
        }
        return compareUtf16(incoming.source, stored.source) > 0;
    }

public:
    // The quotes of `input` for the assets of `facts`. A million quotes are worked on in slices at
    // once; the result is the one of a single pass.
    std::vector<QuoteObservation> inputQuotes(const CanonicalFacts& facts, const KernelFactsInput& input) {
        const std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
        if (input.quoteSource) {
            return normalizeQuotes(
                facts, input.quoteSource->count, [&input](std::size_t i) { return input.quoteSource->at(i); },
                threads);
        }
        return normalizeQuotes(
            facts, input.quotes.size(), [&input](std::size_t i) -> const KernelQuote& { return input.quotes[i]; },
            threads);
    }
    std::vector<KernelDiagnostic> takeDiagnostics() { return std::move(diagnostics_); }

    // `quoteAt(i)` gives the i-th of `count` quotes: a KernelQuote or a KernelQuoteView.
    template <class QuoteAt>
    // `threads` above 1 splits the quotes into slices worked on at once; the result is the same.
    std::vector<QuoteObservation> normalizeQuotes(const CanonicalFacts& facts, std::size_t count, QuoteAt quoteAt,
                                                  std::size_t threads = 1) {
        // Assets get dense indices ranked by id (text order), so that the (asset, day) order and the
        // one-per-day rule come from small integers instead of hashing a million texts.
        std::vector<const KernelAsset*> assetsByRank;
        assetsByRank.reserve(facts.assets.size());
        for (const auto& [id, asset] : facts.assets) assetsByRank.push_back(&asset);
        std::sort(assetsByRank.begin(), assetsByRank.end(),
                  [](const KernelAsset* a, const KernelAsset* b) { return compareUtf16(a->id, b->id) < 0; });
        std::unordered_map<std::string_view, std::uint32_t> rankOf;
        rankOf.reserve(assetsByRank.size());
        for (std::uint32_t r = 0; r < assetsByRank.size(); ++r) rankOf.emplace(assetsByRank[r]->id, r);
        const std::size_t ranks = assetsByRank.size();

        constexpr std::size_t kMinSlice = 50'000;
        threads = std::clamp<std::size_t>(std::min(threads, count / kMinSlice), 1, 16);

        // 1. The day of each usable quote, at its place in the input, and the runs of usable quotes
        // of one asset: quotes come in such runs, so the (asset, day) order is found by ordering runs
        // instead of moving a million candidates. Each slice has its own offsets memo and
        // diagnostics, joined in slice order.
        std::unique_ptr<std::int32_t[]> dayOf(new std::int32_t[std::max<std::size_t>(count, 1)]);
        prepareBulkMemory(dayOf.get(), count * sizeof(std::int32_t));
        struct Sifted {
            std::vector<QuoteRun> runs;
            std::vector<KernelDiagnostic> diagnostics;
        };
        auto sift = [&](std::size_t from, std::size_t to, Sifted& out, OffsetMemo& offsets) {
            std::optional<std::string> lastAsset;
            std::optional<std::uint32_t> lastRank;
            for (std::size_t i = from; i < to; ++i) {
                const auto& q = quoteAt(i);
                const LocalDate day = ownDay(q.day, offsets);
                const bool notPositive = signOf(q.close) <= 0;
                if (notPositive || aboveKernelMagnitude(q.close)) {
                    KernelDiagnostic d = KernelDiagnostic::make(
                        notPositive ? DiagnosticCode::missingQuote : DiagnosticCode::valueOutOfRange,
                        DiagnosticSeverity::warning,
                        "资产 " + std::string(q.assetId) + " 在 " + day.dayKey() + " 的报价非正或越界，已忽略");
                    d.assetId = std::string(q.assetId);
                    d.date = day;
                    out.diagnostics.push_back(std::move(d));
                    continue;
                }
                // Quotes come in runs of one asset: the last id's rank saves hashing the id again.
                const std::string_view assetId = q.assetId;
                if (!lastAsset || !sameText(assetId, *lastAsset)) {
                    auto found = rankOf.find(assetId);
                    lastAsset = std::string(assetId);
                    lastRank = found == rankOf.end() ? std::nullopt : std::optional<std::uint32_t>(found->second);
                }
                if (!lastRank) {
                    KernelDiagnostic d =
                        KernelDiagnostic::make(DiagnosticCode::orphanAsset, DiagnosticSeverity::warning,
                                               "行情引用了未知资产 " + std::string(q.assetId));
                    d.assetId = std::string(q.assetId);
                    d.date = day;
                    out.diagnostics.push_back(std::move(d));
                    continue;
                }
                dayOf[i] = static_cast<std::int32_t>(day.epochDay());
                const auto at = static_cast<std::uint32_t>(i);
                if (!out.runs.empty() && out.runs.back().rank == *lastRank && out.runs.back().end == at) {
                    ++out.runs.back().end;
                } else {
                    out.runs.push_back(QuoteRun{*lastRank, at, at + 1});
                }
            }
        };
        std::vector<QuoteRun> runs;
        if (threads == 1) {
            Sifted all;
            sift(0, count, all, localOffsets_);
            runs = std::move(all.runs);
            std::move(all.diagnostics.begin(), all.diagnostics.end(), std::back_inserter(diagnostics_));
        } else {
            std::vector<Sifted> slices(threads);
            const std::size_t step = (count + threads - 1) / threads;
            inParallel(threads, [&](std::size_t t) {
                OffsetMemo offsets;
                sift(std::min(count, t * step), std::min(count, (t + 1) * step), slices[t], offsets);
            });
            std::size_t total = 0;
            for (const Sifted& slice : slices) total += slice.runs.size();
            runs.reserve(total);
            for (Sifted& slice : slices) {
                runs.insert(runs.end(), slice.runs.begin(), slice.runs.end());
                std::move(slice.diagnostics.begin(), slice.diagnostics.end(), std::back_inserter(diagnostics_));
            }
        }

        // 2. The runs by asset rank, each rank's in input order. A rank whose days do not rise along
        // its runs has its quotes sorted apart, as (day, input position) keys.
        std::vector<std::size_t> runStart(ranks + 1, 0);
        for (const QuoteRun& run : runs) ++runStart[run.rank + 1];
        for (std::size_t r = 0; r < ranks; ++r) runStart[r + 1] += runStart[r];
        std::vector<QuoteRun> byRank(runs.size());
        {
            std::vector<std::size_t> next(runStart.begin(), runStart.end() - 1);
            for (const QuoteRun& run : runs) byRank[next[run.rank]++] = run;
        }
        runs = {};
        constexpr std::size_t kInOrder = SIZE_MAX;
        std::vector<std::size_t> sortedAt(ranks, kInOrder);  // where a rank's sorted keys start
        std::vector<std::uint64_t> sortedKeys;
        std::vector<std::size_t> groupsBefore(ranks + 1, 0);  // observations of the ranks before
        std::vector<std::size_t> quotesOf(ranks, 0);
        for (std::size_t r = 0; r < ranks; ++r) {
            bool rising = true;
            std::int32_t last = INT32_MIN;  // below every day a date-time gives
            std::size_t groups = 0;
            for (std::size_t k = runStart[r]; k < runStart[r + 1]; ++k) {
                const QuoteRun& run = byRank[k];
                quotesOf[r] += run.end - run.begin;
                for (std::uint32_t i = run.begin; i < run.end && rising; ++i) {
                    if (dayOf[i] < last) rising = false;
                    groups += dayOf[i] != last;
                    last = dayOf[i];
                }
            }
            if (!rising) {
                sortedAt[r] = sortedKeys.size();
                for (std::size_t k = runStart[r]; k < runStart[r + 1]; ++k) {
                    for (std::uint32_t i = byRank[k].begin; i < byRank[k].end; ++i) {
                        sortedKeys.push_back(dayInputKey(dayOf[i], i));
                    }
                }
                const auto first = sortedKeys.begin() + static_cast<std::ptrdiff_t>(sortedAt[r]);
                std::sort(first, sortedKeys.end());
                groups = 0;
                for (auto it = first; it != sortedKeys.end(); ++it) {
                    groups += it == first || (*it >> 32) != (*(it - 1) >> 32);
                }
            }
            groupsBefore[r + 1] = groupsBefore[r] + groups;
        }
        // Each rank's quotes in (day, input) order.
        auto forEachInOrder = [&](std::size_t r, auto&& visit) {
            if (sortedAt[r] == kInOrder) {
                for (std::size_t k = runStart[r]; k < runStart[r + 1]; ++k) {
                    for (std::uint32_t i = byRank[k].begin; i < byRank[k].end; ++i) visit(dayOf[i], i);
                }
            } else {
                for (std::size_t k = sortedAt[r], end = sortedAt[r] + quotesOf[r]; k < end; ++k) {
                    visit(static_cast<std::int32_t>(static_cast<std::int64_t>(sortedKeys[k] >> 32) - 0x80000000LL),
                          static_cast<std::uint32_t>(sortedKeys[k]));
                }
            }
        };

        // 3. One observation per asset and day. Each distinct text is made once (per slice) and shared
        // by every observation that carries it.
        std::vector<SharedText> assetIdText(ranks);
        std::vector<SharedText> assetCurrencyText(ranks);
        for (std::size_t r = 0; r < ranks; ++r) {
            assetIdText[r] = SharedText(assetsByRank[r]->id);
            assetCurrencyText[r] = SharedText(assetsByRank[r]->quoteCurrency);
        }
        const std::size_t groups = groupsBefore[ranks];
        std::vector<QuoteObservation> out;
        out.reserve(groups);
        prepareBulkCapacity(out);
        // One thread makes each observation in its place as it goes; several fill the slots of their ranks.
        if (threads > 1) out.resize(groups);
        auto observeRanks = [&](std::size_t fromRank, std::size_t toRank) {
            std::unordered_map<std::string_view, SharedText> currencyText;
            std::unordered_map<std::string_view, std::pair<SharedText, QuoteSourcePriority>> sourceText;
            const SharedText* lastCurrency = nullptr;
            std::string_view lastCurrencyView;
            const std::pair<SharedText, QuoteSourcePriority>* lastSource = nullptr;
            std::string_view lastSourceView;
            // Neighbouring quotes nearly always repeat the currency and source: the last texts found
            // save a lookup each.
            auto currencyOf = [&](std::string_view raw, std::size_t rank) -> const SharedText& {
                const std::string_view currency = trimView(raw);
                if (currency.empty()) return assetCurrencyText[rank];
                if (lastCurrency == nullptr || !sameText(lastCurrencyView, currency)) {
                    auto it = currencyText.find(currency);
                    if (it == currencyText.end()) it = currencyText.emplace(currency, SharedText(currency)).first;
                    lastCurrency = &it->second;
                    lastCurrencyView = lastCurrency->view();
                }
                return *lastCurrency;
            };
            auto sourceOf = [&](std::string_view sourceView) -> const std::pair<SharedText, QuoteSourcePriority>& {
                if (lastSource == nullptr || !sameText(lastSourceView, sourceView)) {
                    auto source = sourceText.find(sourceView);
                    if (source == sourceText.end()) {
                        source = sourceText
                                     .emplace(sourceView,
                                              std::make_pair(SharedText(sourceView), quotePriorityFor(sourceView)))
                                     .first;
                    }
                    lastSource = &source->second;
                    lastSourceView = lastSource->first.view();
                }
                return *lastSource;
            };
            auto observe = [&](std::size_t rank, std::int32_t day, std::uint32_t input) {
                const auto& q = quoteAt(input);
                const auto& source = sourceOf(q.source);
                return QuoteObservation(assetIdText[rank], LocalDate::fromEpochDay(day), source.second, q.close,
                                        currencyOf(q.currency, rank), source.first, q.createdAt);
            };
            std::size_t slot = threads > 1 ? groupsBefore[fromRank] : 0;
            // A lone quote of its day is made in its place; several are made one by one and each later
            // one replaces the kept one if it wins.
            auto place = [&](std::size_t rank, std::int32_t day, std::uint32_t input) {
                if (threads > 1) {
                    out[slot++] = observe(rank, day, input);
                    return;
                }
                const auto& q = quoteAt(input);
                const auto& source = sourceOf(q.source);
                out.emplace_back(assetIdText[rank], LocalDate::fromEpochDay(day), source.second, q.close,
                                 currencyOf(q.currency, rank), source.first, q.createdAt);
            };
            auto keep = [&](QuoteObservation&& kept) {
                if (threads > 1) {
                    out[slot++] = std::move(kept);
                } else {
                    out.push_back(std::move(kept));
                }
            };
            for (std::size_t r = fromRank; r < toRank; ++r) {
                bool open = false;
                std::int32_t groupDay = 0;
                std::uint32_t first = 0;
                std::optional<QuoteObservation> kept;
                auto close = [&] {
                    if (!open) return;
                    if (kept) {
                        keep(std::move(*kept));
                        kept.reset();
                    } else {
                        place(r, groupDay, first);
                    }
                };
                forEachInOrder(r, [&](std::int32_t day, std::uint32_t input) {
                    if (open && day == groupDay) {
                        if (!kept) kept.emplace(observe(r, groupDay, first));
                        QuoteObservation challenger = observe(r, day, input);
                        if (quoteWins(challenger, *kept)) *kept = std::move(challenger);
                        return;
                    }
                    close();
                    open = true;
                    groupDay = day;
                    first = input;
                });
                close();
            }
        };
        if (threads == 1) {
            observeRanks(0, ranks);
        } else {
            // Ranks split where the quotes before them pass each thread's share.
            std::size_t quotes = 0;
            for (std::size_t r = 0; r < ranks; ++r) quotes += quotesOf[r];
            std::vector<std::size_t> cut(threads + 1, ranks);
            cut[0] = 0;
            std::size_t seen = 0;
            std::size_t t = 1;
            for (std::size_t r = 0; r < ranks && t < threads; ++r) {
                seen += quotesOf[r];
                while (t < threads && seen * threads >= quotes * t) cut[t++] = r + 1;
            }
            inParallel(threads, [&](std::size_t i) { observeRanks(cut[i], cut[i + 1]); });
        }
        return out;
    }

private:
    static bool rateWins(const KernelFxRate& incoming, const KernelFxRate& stored) {
        if (incoming.source != stored.source) {
            const QuoteSourcePriority pi = quotePriorityFor(incoming.source);
            const QuoteSourcePriority ps = quotePriorityFor(stored.source);
            if (pi != ps) return pi > ps;
            const int bySource = compareUtf16(incoming.source, stored.source);
            if (bySource != 0) return bySource > 0;
        }
        return incoming.rate > stored.rate;
    }

    // One rate per pair and day. The usable rates become (pair, day, input position) keys; sorting
    // them puts each pair and day's rates together in input order, where a later rate replaces the
    // kept one when it wins. Only the kept rates are copied out.
    std::vector<FxObservation> normalizeRates() {
        struct Pair {
            std::string from;
            std::string to;
            std::string joined;  // from + "/" + to, the sort key
        };
        std::vector<Pair> pairs;
        std::unordered_map<std::string, std::uint32_t> pairIndex;
        struct Usable {
            std::uint64_t key;  // pair, then day
            std::uint32_t input;
            bool operator<(const Usable& o) const { return key != o.key ? key < o.key : input < o.input; }
        };
        std::vector<Usable> usable;
        usable.reserve(in_.fxRates.size());
        std::vector<std::int32_t> dayOf(in_.fxRates.size(), 0);
        // Rates come in runs of one pair: the last pair found saves building and hashing its key.
        std::uint32_t lastPair = UINT32_MAX;
        std::string pairKey;
        for (std::size_t i = 0; i < in_.fxRates.size(); ++i) {
            const KernelFxRate& r = in_.fxRates[i];
            const LocalDate day = ownDay(r.day);
            if (!usableRate(r.rate)) {
                KernelDiagnostic d =
                    KernelDiagnostic::make(DiagnosticCode::valueOutOfRange, DiagnosticSeverity::warning,
                                           "汇率 " + r.from + "/" + r.to + " " + day.dayKey() + " 越界或非正，已忽略");
                d.date = day;
                diagnostics_.push_back(std::move(d));
                continue;
            }
            const std::string_view from = trimView(r.from);
            const std::string_view to = trimView(r.to);
            if (from.empty() || to.empty() || from == to) continue;
            if (lastPair == UINT32_MAX || pairs[lastPair].from != from || pairs[lastPair].to != to) {
                pairKey.clear();
                pairKey.append(from).push_back('\0');
                pairKey.append(to);
                auto [slot, added] = pairIndex.try_emplace(pairKey, static_cast<std::uint32_t>(pairs.size()));
                if (added) {
                    pairs.push_back(
                        Pair{std::string(from), std::string(to), std::string(from) + "/" + std::string(to)});
                }
                lastPair = slot->second;
            }
            const auto dayNumber = static_cast<std::int32_t>(day.epochDay());
            dayOf[i] = dayNumber;
            usable.push_back(Usable{static_cast<std::uint64_t>(lastPair), static_cast<std::uint32_t>(i)});
        }

        std::vector<std::uint32_t> order(pairs.size());
        std::iota(order.begin(), order.end(), 0u);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int c = compareUtf16(pairs[a].joined, pairs[b].joined);
            return c != 0 ? c < 0 : a < b;
        });
        std::vector<std::uint32_t> rank(pairs.size());
        for (std::uint32_t r = 0; r < order.size(); ++r) rank[order[r]] = r;
        for (Usable& u : usable) {
            u.key =
                (static_cast<std::uint64_t>(rank[u.key]) << 32) |
                (static_cast<std::uint64_t>(static_cast<std::int64_t>(dayOf[u.input]) + 0x80000000LL) & 0xffffffffu);
        }
        if (!std::is_sorted(usable.begin(), usable.end())) usable = sortedByKey(std::move(usable), pairs.size());

        std::size_t kept = 0;
        for (std::size_t i = 0; i < usable.size(); ++i) kept += i == 0 || usable[i].key != usable[i - 1].key;
        std::vector<FxObservation> out;
        out.reserve(kept);
        prepareBulkCapacity(out);
        for (std::size_t i = 0; i < usable.size();) {
            std::uint32_t winner = usable[i].input;
            std::size_t j = i + 1;
            for (; j < usable.size() && usable[j].key == usable[i].key; ++j) {
                if (rateWins(in_.fxRates[usable[j].input], in_.fxRates[winner])) winner = usable[j].input;
            }
            const KernelFxRate& r = in_.fxRates[winner];
            const Pair& pair = pairs[order[static_cast<std::size_t>(usable[i].key >> 32)]];
            out.push_back(FxObservation{pair.from, pair.to, LocalDate::fromEpochDay(dayOf[winner]), r.rate, r.source});
            i = j;
        }
        return out;
    }

    const KernelFactsInput& in_;
    const KernelProgressCallback& onProgress_;
    YieldingKernelScheduler& scheduler_;
    // Activities lie mostly between the zone's transitions: the zone is asked once per span.
    KernelDayFinder zone_;
    SeenIds seen_;
    FlatTextIndex<const KernelAccount*> accountOf_;  // ids of the facts' accounts
    OffsetMemo localOffsets_;
    RecentOffsets timestampOffsets_;
    std::vector<KernelDiagnostic> diagnostics_;
    // The texts the filled activities share; filling is a pass of one thread.
    struct ActivityTexts {
        SharedTextPool accounts;
        SharedTextPool assets;
        SharedTextPool currencies;
        SharedTextPool sources;
    };
    mutable ActivityTexts texts_;
};

}  // namespace

bool canonicalActivityBefore(const CanonicalActivity& a, const CanonicalActivity& b) {
    if (a.date != b.date) return a.date < b.date;
    if (a.timestamp.microsecondsSinceEpoch() != b.timestamp.microsecondsSinceEpoch()) {
        return a.timestamp.microsecondsSinceEpoch() < b.timestamp.microsecondsSinceEpoch();
    }
    if (a.createdAt.microsecondsSinceEpoch() != b.createdAt.microsecondsSinceEpoch()) {
        return a.createdAt.microsecondsSinceEpoch() < b.createdAt.microsecondsSinceEpoch();
    }
    return compareUtf16(a.id, b.id) < 0;
}

std::vector<CanonicalActivity> resequenceCanonicalActivities(const std::vector<CanonicalActivity>& activities) {
    std::vector<CanonicalActivity> out = activities;
    std::sort(out.begin(), out.end(), canonicalActivityBefore);
    for (std::size_t i = 0; i < out.size(); ++i) out[i].sequence = static_cast<int>(i);
    return out;
}

QuoteSourcePriority quotePriorityFor(std::string_view source) {
    const std::string s = lowerCased(trimView(source));
    if (s == "manual" || s == "user") return QuoteSourcePriority::manual;
    if (s.find("broker") != std::string::npos) return QuoteSourcePriority::broker;
    if (s.find("import") != std::string::npos || s.find("trade") != std::string::npos) {
        return QuoteSourcePriority::broker;
    }
    return QuoteSourcePriority::provider;
}

bool kernelTakesStatus(std::string_view status) {
    const std::string_view text = trimView(status);
    if (isAsciiText(text)) return asciiUpperEquals(text, "POSTED");
    return upperCased(text) == "POSTED";
}

std::string_view kernelActivityTypeText(std::string_view type, const std::optional<std::string>& typeOverride) {
    return typeOverride && !isBlank(*typeOverride) ? trimView(*typeOverride) : type;
}

std::optional<ActivityType> kernelActivityTypeNamed(std::string_view typeText) {
    const std::string_view text = trimView(typeText);
    // An ASCII text is matched in place: upper-casing it into a new string cost more than the match.
    if (isAsciiText(text)) {
        for (const auto& [name, type] : kActivityTypeNames) {
            if (asciiUpperEquals(text, name)) return type;
        }
        return std::nullopt;
    }
    const auto& table = activityTypeTable();
    const auto found = table.find(upperCased(text));
    if (found == table.end()) return std::nullopt;
    return found->second;
}

CanonicalFacts normalizeKernelFacts(const KernelFactsInput& input, const KernelProgressCallback& onProgress) {
    YieldingKernelScheduler synchronous;
    return Normalizer(input, onProgress, synchronous).run();
}

CanonicalFacts normalizeKernelFactsAsync(const KernelFactsInput& input, const KernelProgressCallback& onProgress,
                                         YieldingKernelScheduler& scheduler) {
    return Normalizer(input, onProgress, scheduler).run();
}

CanonicalFacts normalizeKernelFactsApartFromQuotes(const KernelFactsInput& input, std::size_t& quoteDiagnosticsAt) {
    YieldingKernelScheduler synchronous;
    const KernelProgressCallback noProgress;
    return Normalizer(input, noProgress, synchronous).run(&quoteDiagnosticsAt);
}

NormalizedKernelQuotes normalizeKernelInputQuotes(const KernelFactsInput& input) {
    KernelFactsInput policyOnly;
    policyOnly.policy = input.policy;
    CanonicalFacts facts;
    facts.policy = input.policy;
    for (const KernelAsset& asset : input.assets) facts.assets.put(asset.id, asset);
    YieldingKernelScheduler synchronous;
    const KernelProgressCallback noProgress;
    Normalizer normalizer(policyOnly, noProgress, synchronous);
    NormalizedKernelQuotes out;
    out.quotes = normalizer.inputQuotes(facts, input);
    out.diagnostics = normalizer.takeDiagnostics();
    return out;
}

std::vector<QuoteObservation> normalizeKernelQuotes(const CanonicalFacts& facts, std::size_t count,
                                                    const std::function<KernelQuoteView(std::size_t)>& quoteAt,
                                                    std::size_t threads) {
    KernelFactsInput input;
    input.policy = facts.policy;
    YieldingKernelScheduler synchronous;
    const KernelProgressCallback noProgress;
    Normalizer normalizer(input, noProgress, synchronous);
    return normalizer.normalizeQuotes(facts, count, quoteAt, threads);
}

}  // namespace qv
