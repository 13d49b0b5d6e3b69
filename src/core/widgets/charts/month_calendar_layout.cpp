/*
 * Works out where each day of a month sits in a Sunday-first grid, and writes the month's title
 * through ICU. Month arithmetic runs on a single running month index, and lengths and weekdays
 * come from differences of epoch days, so leap years need no case here. The title falls back to
 * plain digits when ICU reports an error.
 */
#include "core/widgets/charts/month_calendar_layout.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/ucal.h>

#include <memory>

#include "core/time/day_key.h"
#include "l10n/locale.h"

namespace qv {

CalendarMonth CalendarMonth::plus(int months) const {
    const long long index = static_cast<long long>(year) * 12 + (month - 1) + months;
    // Rounds down for negative indexes too, which keeps the month in 1…12: index -1 gives year -1
    // and month 12, where plain division would give year 0 and month 0.
    const long long y = index >= 0 ? index / 12 : -((-index + 11) / 12);
    return {static_cast<int>(y), static_cast<int>(index - y * 12) + 1};
}

int CalendarMonth::dayCount() const {
    const CalendarMonth next = plus(1);
    return static_cast<int>(epochDayFromCivil(next.year, next.month, 1) - epochDayFromCivil(year, month, 1));
}

int CalendarMonth::firstWeekday() const {
    // 1 January 1970 was a Thursday (4 with Sunday = 0).
    const long long day = epochDayFromCivil(year, month, 1);
    // The remainder of a negative number is negative, hence the second step: 1 December 1969 is
    // day -31, -27 % 7 is -6, and adding 7 gives 1, Monday.
    return static_cast<int>(((day + 4) % 7 + 7) % 7);
}

MonthCalendarLayout monthCalendarLayout(const CalendarMonth& month) {
    MonthCalendarLayout out;
    out.leading = month.firstWeekday();
    const int days = month.dayCount();
    out.cells.reserve(static_cast<std::size_t>(days));
    for (int d = 1; d <= days; ++d) {
        const int slot = out.leading + d - 1;
        out.cells.push_back({d, slot / 7, slot % 7});
    }
    // Rounds up to whole weeks: 4 leading cells and 29 days give 39 / 7 = 5 rows.
    out.rows = (out.leading + days + 6) / 7;
    return out;
}

QString monthYearTitle(const l10n::Locale& locale, const CalendarMonth& month) {
    std::string id = locale.languageCode().toStdString();
    if (!locale.scriptCode().isEmpty()) id += "_" + locale.scriptCode().toStdString();
    if (!locale.countryCode().isEmpty()) id += "_" + locale.countryCode().toStdString();
    const icu::Locale icuLocale = icu::Locale::createCanonical(id.c_str());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    const QString fallback = QStringLiteral("%1-%2").arg(month.year).arg(month.month, 2, 10, QLatin1Char('0'));
    if (U_FAILURE(status)) return fallback;
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMM"), status);
    if (U_FAILURE(status)) return fallback;
    icu::SimpleDateFormat format(pattern, icuLocale, status);
    if (U_FAILURE(status)) return fallback;
    // The format takes ownership of the zone.
    format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    // Noon UTC of the first day: the same day in every zone.
    const UDate when = static_cast<UDate>(epochDayFromCivil(month.year, month.month, 1) * 86400.0 + 43200.0) * 1000.0;
    icu::UnicodeString text;
    format.format(when, text);
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace qv
