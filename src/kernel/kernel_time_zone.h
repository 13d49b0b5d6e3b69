#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/local_date.h"

namespace qv {

class DateTime;

// A named IANA zone resolved once, for placing instants on the calendar days of that zone.
class KernelTimeZone {
public:
    // A name that is blank after trimming means UTC; any other name is looked up exactly as passed,
    // and a name the zone database lacks also gives UTC. Never fails.
    static KernelTimeZone locationFor(std::string_view name);
    static KernelTimeZone utc();

    // The zone's ID ("UTC" for the fallback).
    std::string id() const;
    // The calendar day that this zone shows at the instant.
    LocalDate dayOf(const DateTime& instant) const;
    LocalDate dayOfUtcMilliseconds(double utcMillis) const;

    // The zone's offset at an instant, with the instants around it that share it: every instant
    // strictly between `from` and `to` has the same offset (no transition lies between them).
    struct OffsetSpan {
        double from = 0;
        double to = 0;
        std::int32_t offsetMillis = 0;
        bool holds(double utcMillis) const { return utcMillis > from && utcMillis < to; }
    };
    OffsetSpan offsetSpanAt(double utcMillis) const;

    struct Impl;

private:
    explicit KernelTimeZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// KernelTimeZone::dayOf() for many instants, in any order: an instant in a span looked up before
// skips the zone lookup (a ledger's instants lie in a few dozen spans). The same days as dayOf().
class KernelDayFinder {
public:
    explicit KernelDayFinder(KernelTimeZone zone) : zone_(std::move(zone)) {}
    LocalDate dayOf(const DateTime& instant);

private:
    KernelTimeZone zone_;
    std::vector<KernelTimeZone::OffsetSpan> spans_;  // by start; they never overlap
};

// Loads the zone database once per process; later calls are free.
void ensureTimeZonesInitialized();

// The zone choices of the settings page: the preferred zones first (those the database holds),
// then every other zone name in ascending text order.
std::vector<std::string> availableTimeZones();

}  // namespace qv
