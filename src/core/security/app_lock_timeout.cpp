/*
 * Maps each lock timeout to its seconds and its name through one table, searched in either
 * direction. A new enum member needs a row here.
 */
#include "core/security/app_lock_timeout.h"

namespace qv {
namespace {

struct TimeoutRow {
    AppLockTimeout timeout;
    std::int64_t seconds;
    std::string_view member;
};

constexpr TimeoutRow kLockTimeouts[] = {
    {AppLockTimeout::immediately, 0, "immediately"},
    {AppLockTimeout::thirtySeconds, 30, "thirtySeconds"},
    {AppLockTimeout::oneMinute, 60, "oneMinute"},
    {AppLockTimeout::fiveMinutes, 300, "fiveMinutes"},
};

const TimeoutRow& timeoutRow(AppLockTimeout timeout) {
    for (const auto& r : kLockTimeouts)
        if (r.timeout == timeout) return r;
    // A value without a row is treated as the first one, so the lock falls back to 0 seconds; the
    // first row must stay the strictest.
    return kLockTimeouts[0];
}

}  // namespace

std::int64_t appLockTimeoutSeconds(AppLockTimeout timeout) {
    return timeoutRow(timeout).seconds;
}

AppLockTimeout appLockTimeoutFromSeconds(std::int64_t seconds) {
    for (const auto& r : kLockTimeouts)
        if (r.seconds == seconds) return r.timeout;
    return AppLockTimeout::immediately;
}

std::string toString(AppLockTimeout timeout) {
    return "AppLockTimeout." + std::string(timeoutRow(timeout).member);
}

}  // namespace qv
