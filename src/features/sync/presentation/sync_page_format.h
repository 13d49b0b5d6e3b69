#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace qv {

// A moment in local time as "yyyy-MM-dd HH:mm:ss.SSS", with the microseconds appended when they are not
// zero; "—" when there is none.
QString syncLocalTimeText(std::optional<std::int64_t> microsSinceEpoch);

}  // namespace qv
