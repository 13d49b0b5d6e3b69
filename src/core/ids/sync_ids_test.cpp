/*
 * Pins the identifiers to literal UUIDs, then checks which differences in the input change them
 * and which do not. The literals catch a change to the namespace, a prefix or a separator, which
 * comparing two computed values would miss. The last test fixes the time zone, because day keys
 * follow the fields a date-time carries.
 */
#include "core/ids/sync_ids.h"

#include "core/time/date_time.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// A failure here means new identifiers no longer match those already stored, so the code has to go
// back to these values, not the values to the code.
TEST(SyncIds, NamespaceAndNamesGiveTheStandardVersion5Uuids) {
    // Computed independently with the standard algorithm; these identifiers are on every device.
    EXPECT_EQ(SyncIds::namespaceId().toString(), "8d2b5b88-7ef6-50be-afa8-22e75798602d");
    EXPECT_EQ(SyncIds::asset("AAPL", "USD"), "af93cd61-7bd4-5f16-b14a-65e16be984e5");
    EXPECT_EQ(SyncIds::manualQuote("a1", DateTime::utc(2024, 3, 5), "manual"), "3c501a0a-3a3c-52ff-8ede-de1e8dab3b06");
    EXPECT_EQ(SyncIds::holdingsSnapshot("acc", DateTime::utc(2024, 5, 1, 23, 30)),
              "e6f3c657-6363-5f21-9815-e86fc3bdcabf");
    EXPECT_EQ(SyncIds::widgetTarget("l", "s", "t"), "ac85e08e-0097-5384-8dc9-95bba794e45d");
    EXPECT_EQ(SyncIds::assetTaxonomyAssignment("A", "T"), "3744b87f-3f2d-56dc-81f8-d6ce77b1a099");
}

TEST(SyncIds, NormalisesOnlyWhereTheNameSaysSo) {
    EXPECT_EQ(SyncIds::asset(" aapl ", "usd"), SyncIds::asset("AAPL", "USD"));
    EXPECT_NE(SyncIds::asset("AAPL", "USD"), SyncIds::asset("AAPL", "HKD"));
    // Full Unicode upper-casing, not ASCII only.
    EXPECT_EQ(SyncIds::asset("äpfel", "eur"), "568cc7f3-c9fc-5b5e-8573-57dfb863b555");

    // Taxonomy parts go in as they are, so case and blanks count.
    EXPECT_NE(SyncIds::assetTaxonomyAssignment("a", "T"), SyncIds::assetTaxonomyAssignment("A", "T"));
    EXPECT_NE(SyncIds::assetTaxonomyAssignment(" A", "T"), SyncIds::assetTaxonomyAssignment("A", "T"));

    const DateTime day = DateTime::utc(2024, 3, 5);
    EXPECT_EQ(SyncIds::manualQuote("a1", day, "manual"), SyncIds::manualQuote("a1", day, " manual "));
    EXPECT_NE(SyncIds::manualQuote("a1", day, "manual"), SyncIds::manualQuote("a1", day, "Manual"));
    EXPECT_NE(SyncIds::manualQuote("a1", day, "manual"), SyncIds::manualQuote("A1", day, "manual"));

    // Trimming covers tabs and newlines as well as spaces, but case still counts.
    EXPECT_EQ(SyncIds::widgetTarget(" l ", "s\t", "\nt"), SyncIds::widgetTarget("l", "s", "t"));
    EXPECT_NE(SyncIds::widgetTarget("L", "s", "t"), SyncIds::widgetTarget("l", "s", "t"));
}

TEST(SyncIds, DayKeyUsesTheDateTimesOwnFields) {
    testing::ScopedTimeZone zone("Asia/Shanghai");
    // In Shanghai this instant is already 07:59 on 6 March, so the key shows that no conversion to
    // local time takes place.
    EXPECT_EQ(SyncIds::dayKey(DateTime::utc(2024, 3, 5, 23, 59)), "2024-03-05");
    EXPECT_EQ(SyncIds::dayKey(DateTime::utc(999, 1, 2)), "0999-01-02");

    // 23:30 local on 1 May is 15:30 UTC: same day. 07:30 local on 2 May is still 1 May in UTC.
    const DateTime lateLocal = DateTime::local(2024, 5, 1, 23, 30);
    EXPECT_EQ(SyncIds::dayKey(lateLocal), "2024-05-01");
    EXPECT_EQ(SyncIds::holdingsSnapshot("acc", lateLocal), SyncIds::holdingsSnapshot("acc", DateTime::utc(2024, 5, 1)));
    const DateTime earlyLocal = DateTime::local(2024, 5, 2, 7, 30);
    EXPECT_EQ(SyncIds::dayKey(earlyLocal), "2024-05-02");
    EXPECT_EQ(SyncIds::dayKey(earlyLocal.toUtc()), "2024-05-01");
    // One instant gives two identifiers, depending on whether it is passed in local or UTC form.
    EXPECT_NE(SyncIds::holdingsSnapshot("acc", earlyLocal), SyncIds::holdingsSnapshot("acc", earlyLocal.toUtc()));
}

}  // namespace
}  // namespace qv
