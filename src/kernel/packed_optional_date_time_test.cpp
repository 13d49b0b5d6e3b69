#include "kernel/packed_optional_date_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/kernel_models.h"

namespace qv {
namespace {

// Every value an optional instant can hold comes back as it went in, flag and all, and compares as
// the std::optional it stands for: absent, the epoch in either form, instants before the epoch, and
// both ends of the range.
TEST(PackedOptionalDateTime, KeepsEveryValueAndComparesAsTheOptional) {
    const std::vector<std::optional<DateTime>> values = {
        std::nullopt,
        DateTime::fromMicrosecondsSinceEpoch(0, true),
        DateTime::fromMicrosecondsSinceEpoch(0, false),
        DateTime::utc(2024, 3, 4, 20, 15, 7, 123, 456),
        DateTime::local(2024, 3, 4, 20, 15, 7, 123, 456),
        DateTime::fromMicrosecondsSinceEpoch(-1, true),
        DateTime::fromMicrosecondsSinceEpoch(-86'400'000'001, false),
        DateTime::fromMicrosecondsSinceEpoch(INT64_MAX, true),
        DateTime::fromMicrosecondsSinceEpoch(INT64_MIN, false),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        const PackedOptionalDateTime packed = values[i];
        EXPECT_EQ(packed.has_value(), values[i].has_value());
        EXPECT_EQ(static_cast<std::optional<DateTime>>(packed), values[i]);
        if (values[i]) {
            EXPECT_EQ((*packed).isUtc(), values[i]->isUtc());
            EXPECT_EQ(packed->microsecondsSinceEpoch(), values[i]->microsecondsSinceEpoch());
            EXPECT_TRUE(packed == *values[i]);
        } else {
            EXPECT_TRUE(packed == std::nullopt);
            EXPECT_EQ(packed.value_or(DateTime::utc(2000)), DateTime::utc(2000));
        }
        for (std::size_t j = 0; j < values.size(); ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(packed == PackedOptionalDateTime(values[j]), values[i] == values[j]);
            EXPECT_EQ(packed == values[j], values[i] == values[j]);
        }
    }
}

// An observation keeps its creation time beside the priority: setting one leaves the other, and a
// cleared time reads as absent.
TEST(PackedOptionalDateTime, ObservationFieldsStayApart) {
    QuoteObservation q(SharedText("AAPL"), LocalDate::fromYmd(2024, 3, 4), QuoteSourcePriority::manual, Decimal(190),
                       SharedText("USD"), SharedText("MANUAL"), DateTime::local(2024, 3, 4, 9));
    EXPECT_EQ(q.priority, QuoteSourcePriority::manual);
    EXPECT_EQ(q.day, LocalDate::fromYmd(2024, 3, 4));
    EXPECT_EQ(q.createdAt, DateTime::local(2024, 3, 4, 9));
    q.createdAt = DateTime::utc(2025, 1, 2, 3);
    EXPECT_EQ(q.priority, QuoteSourcePriority::manual);
    EXPECT_EQ(q.close, Decimal(190));
    EXPECT_TRUE(q.createdAt->isUtc());
    q.createdAt.reset();
    EXPECT_FALSE(q.createdAt);
    EXPECT_EQ(q.day, LocalDate::fromYmd(2024, 3, 4));
}

}  // namespace
}  // namespace qv
