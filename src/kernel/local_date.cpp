#include "kernel/local_date.h"

namespace qv {

LocalDate LocalDate::fromYmd(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Normalise the month first, then let the day carry over by plain addition.
    std::int64_t m0 = month - 1;
    const std::int64_t carry = m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    year += carry;
    m0 -= carry * 12;
    return fromEpochDay(epochDayFromCivil(year, static_cast<int>(m0 + 1), 1) + (day - 1));
}

std::int64_t monthKey(LocalDate date) {
    const CivilDate c = date.civil();
    return c.year * 12 + c.month;
}

}  // namespace qv
