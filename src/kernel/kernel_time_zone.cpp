/*
 * Places instants on the calendar days of a named ICU time zone. A name is resolved once into a
 * shared, read-only Impl; blank, legacy and unknown names end up on one common UTC Impl. A day is
 * found by adding the zone's offset to the UTC milliseconds and flooring to whole days, and the
 * UTC Impl skips the ICU offset lookup. KernelDayFinder keeps the offset spans it has looked up,
 * so a later instant inside one needs no ICU call, and an instant that its own span does not hold
 * goes through the plain lookup.
 */
#include "kernel/kernel_time_zone.h"

#include <unicode/basictz.h>
#include <unicode/timezone.h>
#include <unicode/tztrans.h>
#include <unicode/strenum.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <set>

#include "core/time/date_time.h"

namespace qv {

struct KernelTimeZone::Impl {
    std::unique_ptr<icu::TimeZone> zone;
    // Set only by makeUtc(). A zone looked up as "UTC" by name keeps false here and takes the ICU
    // path, with the same days as result.
    bool isUtc = false;
};

namespace {

std::once_flag zonesOnce;

bool isAsciiBlank(std::string_view text) {
    // An empty text also counts as blank, since all_of is true for an empty range.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Java-era three-letter IDs that ICU accepts but the IANA database does not hold.
bool isLegacyIcuOnlyId(const std::string& id) {
    static const std::set<std::string> legacy = {"ACT", "AET", "AGT", "ART", "AST", "BET", "BST", "CAT", "CNT",
                                                 "CST", "CTT", "EAT", "ECT", "IET", "IST", "JST", "MIT", "NET",
                                                 "NST", "PLT", "PNT", "PRT", "PST", "SST", "VST"};
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return legacy.count(id) > 0 || id.rfind("SystemV/", 0) == 0;
}

std::shared_ptr<const KernelTimeZone::Impl> makeUtc() {
    auto impl = std::make_shared<KernelTimeZone::Impl>();
    impl->zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8("UTC")));
    impl->isUtc = true;
    return impl;
}

const std::shared_ptr<const KernelTimeZone::Impl>& utcImpl() {
    static const std::shared_ptr<const KernelTimeZone::Impl> impl = makeUtc();
    return impl;
}

}  // namespace

void ensureTimeZonesInitialized() {
    std::call_once(zonesOnce, [] {
        // Touching the database once makes ICU load its zone data; later lookups only read it.
        std::unique_ptr<icu::TimeZone> probe(
            icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8("Europe/London")));
        (void)probe;
    });
}

KernelTimeZone KernelTimeZone::utc() {
    return KernelTimeZone(utcImpl());
}

KernelTimeZone KernelTimeZone::locationFor(std::string_view name) {
    if (isAsciiBlank(name)) return utc();
    ensureTimeZonesInitialized();
    const std::string id(name);
    if (isLegacyIcuOnlyId(id)) return utc();
    const icu::UnicodeString uid = icu::UnicodeString::fromUTF8(id);
    // Custom IDs such as "GMT+5" are not zone names; only IDs of the database count.
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString canonical;
    UBool isSystem = false;
    icu::TimeZone::getCanonicalID(uid, canonical, isSystem, status);
    if (U_FAILURE(status) || !isSystem) return utc();
    // The zone is made from the name as passed, not from `canonical`, so id() reports an alias
    // under the caller's own spelling.
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(uid));
    // ICU answers a name it cannot resolve with its unknown zone rather than with null, so both
    // are checked.
    if (!zone || *zone == icu::TimeZone::getUnknown()) return utc();
    icu::UnicodeString zoneId;
    zone->getID(zoneId);
    if (zoneId == UNICODE_STRING_SIMPLE("Etc/Unknown")) return utc();
    auto impl = std::make_shared<Impl>();
    impl->zone = std::move(zone);
    return KernelTimeZone(std::move(impl));
}

std::string KernelTimeZone::id() const {
    icu::UnicodeString zoneId;
    impl_->zone->getID(zoneId);
    return toUtf8(zoneId);
}

LocalDate KernelTimeZone::dayOfUtcMilliseconds(double utcMillis) const {
    std::int32_t rawOffset = 0;
    std::int32_t dstOffset = 0;
    if (!impl_->isUtc) {
        UErrorCode status = U_ZERO_ERROR;
        impl_->zone->getOffset(utcMillis, false, rawOffset, dstOffset, status);
        // Without a usable offset the instant falls on its UTC day.
        if (U_FAILURE(status)) rawOffset = dstOffset = 0;
    }
    const double localMillis = utcMillis + rawOffset + dstOffset;
    // Floor, not truncation, is needed before 1970: one hour before the epoch is about -0.04 days,
    // which must give day -1 and not day 0.
    return LocalDate::fromEpochDay(static_cast<std::int64_t>(std::floor(localMillis / 86'400'000.0)));
}

namespace {

std::int64_t floorMillis(const DateTime& instant) {
    const std::int64_t micros = instant.microsecondsSinceEpoch();
    // Integer division truncates towards zero, so negative values are rounded away from it by
    // hand: -1 µs gives -(1000 / 1000) = -1 ms, and -1000 µs gives -(1999 / 1000) = -1 ms too.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

LocalDate utcDayOfMillis(std::int64_t millis) {
    // The same rounding down as in floorMillis(): -1 ms belongs to day -1, while exactly
    // -86'400'000 ms is the start of day -1.
    const std::int64_t day = millis >= 0 ? millis / 86'400'000 : -((-millis + 86'399'999) / 86'400'000);
    return LocalDate::fromEpochDay(day);
}

}  // namespace

LocalDate KernelTimeZone::dayOf(const DateTime& instant) const {
    const std::int64_t millis = floorMillis(instant);
    if (impl_->isUtc) return utcDayOfMillis(millis);
    return dayOfUtcMilliseconds(static_cast<double>(millis));
}

KernelTimeZone::OffsetSpan KernelTimeZone::offsetSpanAt(double utcMillis) const {
    constexpr double kForever = 1e300;
    if (impl_->isUtc) return {-kForever, kForever, 0};
    std::int32_t rawOffset = 0;
    std::int32_t dstOffset = 0;
    UErrorCode status = U_ZERO_ERROR;
    impl_->zone->getOffset(utcMillis, false, rawOffset, dstOffset, status);
    if (U_FAILURE(status)) rawOffset = dstOffset = 0;
    // A span of the instant alone unless the zone can tell its transitions.
    OffsetSpan span{utcMillis, utcMillis, rawOffset + dstOffset};
    const auto* basic = dynamic_cast<const icu::BasicTimeZone*>(impl_->zone.get());
    if (basic == nullptr || U_FAILURE(status)) return span;
    icu::TimeZoneTransition transition;
    // The search includes the instant, so one lying exactly on a transition becomes `from` itself
    // and is not held by the span. The search for `to` leaves the instant out and finds the next
    // change after it.
    span.from = basic->getPreviousTransition(utcMillis, true, transition) ? transition.getTime() : -kForever;
    span.to = basic->getNextTransition(utcMillis, false, transition) ? transition.getTime() : kForever;
    return span;
}

LocalDate KernelDayFinder::dayOf(const DateTime& instant) {
    const auto utcMillis = static_cast<double>(floorMillis(instant));
    // The spans are sorted by start and do not overlap, so only the last one starting at or before
    // the instant can hold it.
    auto after = std::upper_bound(spans_.begin(), spans_.end(), utcMillis,
                                  [](double t, const KernelTimeZone::OffsetSpan& span) { return t < span.from; });
    const KernelTimeZone::OffsetSpan* span = nullptr;
    if (after != spans_.begin() && std::prev(after)->holds(utcMillis)) {
        span = &*std::prev(after);
    } else {
        const KernelTimeZone::OffsetSpan found = zone_.offsetSpanAt(utcMillis);
        // Happens on a transition or when the zone cannot tell its transitions; the day is then
        // looked up directly and nothing is stored.
        if (!found.holds(utcMillis)) return zone_.dayOf(instant);
        // Inserting at `after` keeps the spans sorted. The pointer is taken from the insert's
        // result because the vector may have moved its elements, and it is not kept beyond this
        // call.
        span = &*spans_.insert(after, found);
    }
    const double localMillis = utcMillis + span->offsetMillis;
    return LocalDate::fromEpochDay(static_cast<std::int64_t>(std::floor(localMillis / 86'400'000.0)));
}

std::vector<std::string> availableTimeZones() {
    ensureTimeZonesInitialized();
    static const char* const preferred[] = {"UTC",
                                            "Asia/Hong_Kong",
                                            "Asia/Shanghai",
                                            "Asia/Singapore",
                                            "Asia/Tokyo",
                                            "Europe/London",
                                            "Europe/Paris",
                                            "America/New_York",
                                            "America/Chicago",
                                            "America/Los_Angeles",
                                            "Australia/Sydney"};
    // The set drops duplicates and supplies the ascending order of the names that follow the
    // preferred ones.
    std::set<std::string> all;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::StringEnumeration> ids(
        icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_ANY, nullptr, nullptr, status));
    if (U_SUCCESS(status) && ids) {
        const icu::UnicodeString* id = nullptr;
        while ((id = ids->snext(status)) != nullptr && U_SUCCESS(status)) {
            std::string text = toUtf8(*id);
            if (isLegacyIcuOnlyId(text) || text == "Etc/Unknown") continue;
            all.insert(std::move(text));
        }
    }
    std::vector<std::string> out;
    for (const char* name : preferred) {
        auto it = all.find(name);
        if (it != all.end()) {
            out.push_back(*it);
            // Taken out of the set so that the name is not listed a second time below.
            all.erase(it);
        }
    }
    out.insert(out.end(), all.begin(), all.end());
    return out;
}

}  // namespace qv
