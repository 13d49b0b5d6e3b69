#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qv {

// How long the application may stay away from the foreground before it locks again.
enum class AppLockTimeout { immediately, thirtySeconds, oneMinute, fiveMinutes };

std::int64_t appLockTimeoutSeconds(AppLockTimeout timeout);
inline std::chrono::seconds appLockTimeoutDuration(AppLockTimeout timeout) {
    return std::chrono::seconds(appLockTimeoutSeconds(timeout));
}
// The member with these seconds; `immediately` for any other value.
AppLockTimeout appLockTimeoutFromSeconds(std::int64_t seconds);
// "AppLockTimeout." followed by the member's name.
std::string toString(AppLockTimeout timeout);

}  // namespace qv
