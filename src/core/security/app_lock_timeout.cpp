#include "core/security/app_lock_timeout.h"

namespace qv {

std::int64_t appLockTimeoutSeconds(AppLockTimeout timeout) {
    switch (timeout) {
    case AppLockTimeout::immediately:
        return 0;
    case AppLockTimeout::thirtySeconds:
        return 30;
    case AppLockTimeout::oneMinute:
        return 60;
    case AppLockTimeout::fiveMinutes:
        return 300;
    }
    return 0;
}

AppLockTimeout appLockTimeoutFromSeconds(std::int64_t seconds) {
    for (auto t : {AppLockTimeout::immediately, AppLockTimeout::thirtySeconds, AppLockTimeout::oneMinute,
                   AppLockTimeout::fiveMinutes})
        if (appLockTimeoutSeconds(t) == seconds) return t;
    return AppLockTimeout::immediately;
}

std::string toString(AppLockTimeout timeout) {
    switch (timeout) {
    case AppLockTimeout::immediately:
        return "AppLockTimeout.immediately";
    case AppLockTimeout::thirtySeconds:
        return "AppLockTimeout.thirtySeconds";
    case AppLockTimeout::oneMinute:
        return "AppLockTimeout.oneMinute";
    case AppLockTimeout::fiveMinutes:
        return "AppLockTimeout.fiveMinutes";
    }
    return "AppLockTimeout.immediately";
}

}  // namespace qv
