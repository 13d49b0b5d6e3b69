#pragma once

#include <string>

namespace qv {

// The numeric level scale of the logging facility.
namespace log_level {
inline constexpr int kAll = 0;
inline constexpr int kFinest = 300;
inline constexpr int kFiner = 400;
inline constexpr int kFine = 500;
inline constexpr int kConfig = 700;
inline constexpr int kInfo = 800;
inline constexpr int kWarning = 900;
inline constexpr int kSevere = 1000;
inline constexpr int kShout = 1200;
inline constexpr int kOff = 2000;
}  // namespace log_level

// "ALL", "FINEST", … for the standard values; the number as text for any other value.
std::string logLevelName(int level);

// The label printed in log lines ("警告" for WARNING); levels without a label print their name.
std::string logLevelLabel(int level);

}  // namespace qv
