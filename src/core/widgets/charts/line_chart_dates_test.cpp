#include "core/widgets/charts/line_chart_dates.h"

#include <gtest/gtest.h>

#include "l10n/locale.h"
#include "support/scoped_time_zone.h"

namespace qv {
namespace {

TEST(LineChartDates, SkeletonsFollowTheLocaleAndIgnoreTheZone) {
    // Far from UTC on both sides: a day must never slip to its neighbour.
    for (const char* zone : {"Pacific/Kiritimati", "America/Adak", "UTC"}) {
        testing::ScopedTimeZone tz(zone);
        const std::int64_t day = 19787;  // 5 March 2024
        EXPECT_EQ(formatDaySkeleton(l10n::Locale(u"en"), day, "MMdd"), "03/05") << zone;
        EXPECT_EQ(formatDaySkeleton(l10n::Locale(u"de"), day, "MMdd"), "05.03.") << zone;
        EXPECT_EQ(formatDaySkeleton(l10n::Locale(u"en"), day, "yMMMM"), "March 2024") << zone;
        EXPECT_EQ(formatDaySkeleton(l10n::Locale(u"zh"), day, "yMMMM"), QString::fromUtf8("2024年3月")) << zone;
    }
}

}  // namespace
}  // namespace qv
