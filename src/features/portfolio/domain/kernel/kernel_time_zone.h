#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "features/portfolio/domain/kernel/local_date.h"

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

    struct Impl;

private:
    explicit KernelTimeZone(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};

// Loads the zone database once per process; later calls are free.
void ensureTimeZonesInitialized();

// The zone choices of the settings page: the preferred zones first (those the database holds),
// then every other zone name in ascending text order.
std::vector<std::string> availableTimeZones();

}  // namespace qv
