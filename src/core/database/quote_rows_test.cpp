#include "core/database/quote_rows.h"

#include "core/text/number_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

QuoteRecord row(const std::string& id, const char* close) {
    QuoteRecord r;
    r.id = id;
    r.assetId = "a";
    r.close = Decimal(close);
    return r;
}

TEST(QuoteRows, CopiesShareTheRowsAndOnlyTheSameReadCompareEqual) {
    const QuoteRows none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.begin(), none.end());
    EXPECT_TRUE(none.records().empty());
    EXPECT_EQ(none, QuoteRows(std::vector<QuoteRecord>{}));

    const QuoteRows rows({row("q2", "2"), row("q1", "1")});
    const QuoteRows copy = rows;  // NOLINT(performance-unnecessary-copy-initialization): the sharing is tested
    EXPECT_TRUE(copy.sharesRowsWith(rows));
    EXPECT_EQ(&copy.front().close(), &rows.front().close());
    EXPECT_EQ(copy.keepAlive(), rows.keepAlive());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id(), "q2");
    EXPECT_EQ(rows.back().id(), "q1");
    std::vector<std::string> ids;
    for (const QuoteView r : rows) ids.push_back(r.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"q2", "q1"}));

    // Equal means the same read: rows read again are a new value, whatever they hold.
    EXPECT_EQ(copy, rows);
    const QuoteRows readAgain({row("q2", "2"), row("q1", "1")});
    EXPECT_FALSE(readAgain.sharesRowsWith(rows));
    EXPECT_NE(readAgain, rows);
    EXPECT_EQ(readAgain.records(), rows.records());
    EXPECT_NE(none, rows);
}

TEST(QuoteRows, ALargeListOutlivesItsLastHolderUntilReleasedElsewhere) {
    std::vector<QuoteRecord> many(20000, row("q", "1"));
    std::shared_ptr<const void> kept;
    QuoteView last;
    {
        const QuoteRows rows(std::move(many));
        kept = rows.keepAlive();
        last = rows.back();
    }
    // A reader holding the rows keeps them whole after every QuoteRows is gone.
    EXPECT_EQ(last.id(), "q");
    EXPECT_EQ(last.close(), Decimal(1));
    kept.reset();  // freed aside; nothing to observe but that it does not crash under the sanitizers
}

// Every column comes back as the very value put in: ids in any form, decimals of any size and scale,
// optional columns set in some rows only, both kinds of time.
TEST(QuoteRows, EveryColumnReadsBackExactly) {
    auto make = [](std::string id, std::string asset, const char* close) {
        QuoteRecord r;
        r.id = std::move(id);
        r.assetId = std::move(asset);
        r.day = DateTime::fromUnixSeconds(1'700'000'000, true);
        r.close = Decimal(close);
        r.currency = "USD";
        r.source = "manual";
        r.createdAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'456, false);
        return r;
    };
    std::vector<QuoteRecord> in;
    in.push_back(make("3c501a0a-3a3c-52ff-8ede-de1e8dab3b06", "asset-1", "187.25"));      // a UUID, packed
    in.push_back(make("3C501A0A-3A3C-52FF-8EDE-DE1E8DAB3B06", "asset-1", "0.00000001"));  // capitals kept
    in.push_back(make("3c501a0a-3a3c-52ff-8ede-de1e8dab3b0g", "asset-2", "-12"));         // not hex
    in.push_back(make("3c501a0a33a3c-52ff-8ede-de1e8dab3b06", "asset-2", "1e5"));         // a dash missing
    in.push_back(make("", "", "123456789012345678901234567890123456789012345.000000000000000001"));
    in.push_back(make("asset-1|2024-03-05", "asset-1", "0"));
    in.push_back(make("asset-2", "asset-2", "2"));                         // the asset id alone
    in.push_back(make("asset-2_20240305_yahoo-finance", "asset-2", "3"));  // a long text after it
    in.push_back(make("asset-2_20240305_yahoo", "asset-2", "4"));          // a short text after it
    in[1].open = Decimal("187");
    in[1].high = Decimal("190.5");
    in[2].low = Decimal("-0.001");
    in[3].volume = Decimal("99999999999999999999999999999999999999999");
    in[3].adjClose = Decimal("1.5");
    in[3].isAdjusted = true;
    in[3].adjustmentNote = "split 2:1";
    in[4].adjustmentNote = "";
    in[4].updatedAt = DateTime::utc(2024, 3, 5, 1, 2, 3);
    in[5].deletedAt = DateTime::local(2024, 3, 6);
    in[5].day = DateTime::local(1969, 12, 31, 23, 59, 59, 999);
    in[5].currency = "CNY";
    in[5].source = "yahoo";
    in[5].createdAt = DateTime::utc(2024, 1, 1);

    const QuoteRows rows(in);
    EXPECT_EQ(rows.records(), in);
    for (std::size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].record(), in[i]);
        EXPECT_EQ(rows[i].close().toString(), in[i].close.toString());
        EXPECT_EQ(rows[i].createdAt().isUtc(), in[i].createdAt.isUtc());
        EXPECT_EQ(rows.keyText(rows[i].assetKey()), in[i].assetId);
    }
    // Rows of one asset share a key; rows of others do not.
    EXPECT_EQ(rows[0].assetKey(), rows[1].assetKey());
    EXPECT_EQ(rows[0].assetKey(), rows[5].assetKey());
    EXPECT_NE(rows[0].assetKey(), rows[2].assetKey());
    EXPECT_EQ(&rows[0].assetId(), &rows[5].assetId());
}

// Rows put in front of a list read as one list of those rows and then the list's, every column exact,
// with one key per asset id across both; put in front again, and copied on, they read the same.
TEST(QuoteRows, RowsPutInFrontOfAListReadAsTheWholeList) {
    auto make = [](std::string id, std::string asset, int day, const char* close) {
        QuoteRecord r;
        r.id = std::move(id);
        r.assetId = std::move(asset);
        r.day = DateTime::fromUnixSeconds(1'700'000'000 + day * 86'400, false);
        r.close = Decimal(close);
        r.currency = "USD";
        r.source = "feed";
        r.createdAt = r.day;
        return r;
    };
    std::vector<QuoteRecord> base;
    for (int i = 0; i < 40; ++i) base.push_back(make("a|" + intText(i), i % 2 ? "a" : "b", 40 - i, "1.5"));
    base[3].id = "odd id text";
    base[5].open = Decimal("2");
    // Each batch in front: ids of all three forms, a new asset and currency, a column the list never set.
    std::vector<QuoteRecord> day1 = {make("c|41", "c", 41, "7"),
                                     make("3c501a0a-3a3c-52ff-8ede-de1e8dab3b06", "a", 41, "8")};
    day1[0].currency = "EUR";
    day1[1].adjustmentNote = "split";
    std::vector<QuoteRecord> day2 = {make("yet another text", "b", 42, "9"), make("c|42", "c", 42, "10")};
    day2[0].high = Decimal("11");

    const QuoteRows rows(base);
    auto inFront = [](const QuoteRows& list, const std::vector<QuoteRecord>& added) {
        QuoteRows::Builder b;
        EXPECT_TRUE(b.putInFrontOf(list, added.size()));
        for (const QuoteRecord& r : added) b.add(r);
        return b.finish();
    };
    const QuoteRows once = inFront(rows, day1);
    const QuoteRows twice = inFront(once, day2);
    std::vector<QuoteRecord> expected = day1;
    expected.insert(expected.end(), base.begin(), base.end());
    EXPECT_EQ(once.records(), expected);
    expected.insert(expected.begin(), day2.begin(), day2.end());
    EXPECT_EQ(twice.records(), expected);
    EXPECT_EQ(rows.records(), base);  // the list it follows is as it was
    for (std::size_t i = 0; i < twice.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(twice.keyText(twice[i].assetKey()), expected[i].assetId);
        for (std::size_t j = 0; j < twice.size(); ++j)
            EXPECT_EQ(twice[i].assetKey() == twice[j].assetKey(), expected[i].assetId == expected[j].assetId);
    }
    // Copied on, row by row or a stretch at a time, from either part.
    QuoteRows::Builder stretches;
    stretches.addRowsOf(twice, 0, 3);
    stretches.addRowsOf(twice, 3, twice.size());
    EXPECT_EQ(stretches.finish().records(), expected);
    QuoteRows::Builder single;
    single.add(make("x", "x", 50, "1"));
    for (std::size_t i = 0; i < twice.size(); ++i) single.addRowOf(twice, i);
    std::vector<QuoteRecord> withX = {make("x", "x", 50, "1")};
    withX.insert(withX.end(), expected.begin(), expected.end());
    EXPECT_EQ(single.finish().records(), withX);

    // More rows in front than a quarter of the list: refused, the builder left as it was.
    QuoteRows::Builder tooMany;
    EXPECT_FALSE(tooMany.putInFrontOf(rows, 11));
    EXPECT_TRUE(tooMany.putInFrontOf(rows, 10));
}

// The builder's own order: newest day first, rows of one day in the order they came.
TEST(QuoteRows, OrdersNewestDayFirstKeepingTheOrderOfADay) {
    QuoteRows::Builder b;
    const int days[] = {3, 1, 3, 2, 1, 3, 5};
    for (int i = 0; i < 7; ++i) {
        QuoteRecord r = row("q" + intText(i), "1");
        r.day = DateTime::fromEpochDay(days[i], true);
        if (i == 4) r.open = Decimal(i);  // a column made late follows its row
        b.add(r);
    }
    b.orderNewestDayFirst();
    const QuoteRows rows = b.finish();
    std::vector<std::string> ids;
    for (const QuoteView q : rows) ids.push_back(q.id());
    EXPECT_EQ(ids, (std::vector<std::string>{"q6", "q0", "q2", "q5", "q3", "q1", "q4"}));
    EXPECT_EQ(rows[6].open(), Decimal(4));
    EXPECT_EQ(rows[5].open(), std::nullopt);
}

// Any instants, not only whole days: times of day, days before 1970, days far apart, ties across zone
// kinds. The order equals a stable sort by the instant, newest first.
TEST(QuoteRows, OrdersAnyInstantsAsAStableSortDoes) {
    constexpr std::int64_t kHour = 3'600'000'000;
    const std::vector<std::vector<std::int64_t>> cases{
        {3 * 24 * kHour + 10 * kHour, 3 * 24 * kHour + 9 * kHour, 3 * 24 * kHour + 10 * kHour, 2 * 24 * kHour,
         3 * 24 * kHour + 23 * kHour},
        {-1, -24 * kHour, 0, -1, -24 * kHour - 1, 24 * kHour - 1},
        {0, 1'000'000 * 24 * kHour, 5 * kHour, -1'000'000 * 24 * kHour, 5 * kHour},
    };
    for (const auto& micros : cases) {
        std::vector<QuoteRecord> in;
        for (std::size_t i = 0; i < micros.size(); ++i) {
            QuoteRecord r = row("q" + intText(i), "1");
            r.day = DateTime::fromMicrosecondsSinceEpoch(micros[i], i % 2 == 0);
            in.push_back(r);
        }
        std::vector<QuoteRecord> expected = in;
        std::stable_sort(expected.begin(), expected.end(), [](const QuoteRecord& a, const QuoteRecord& b) {
            return a.day.microsecondsSinceEpoch() > b.day.microsecondsSinceEpoch();
        });
        QuoteRows::Builder b;
        for (const QuoteRecord& r : in) b.add(r);
        b.orderNewestDayFirst();
        EXPECT_EQ(b.finish().records(), expected);
    }
}

// A list long enough that its columns are moved side by side: parts appended and put newest day first hold
// what one builder of the same rows holds after a stable sort, every column exact, with the values kept
// alongside (rowids) in the same order. Columns made late appear in one part only.
TEST(QuoteRows, ALongListFromPartsOrdersAsOneStableSortDoes) {
    constexpr int kParts = 3, kPerPart = 40'000;
    std::vector<QuoteRecord> all;
    std::vector<std::unique_ptr<QuoteRows::Builder>> parts;
    for (int p = 0; p < kParts; ++p) {
        parts.push_back(std::make_unique<QuoteRows::Builder>(kPerPart));
        for (int i = 0; i < kPerPart; ++i) {
            const int n = p * kPerPart + i;
            QuoteRecord r = row("", n % 7 == 0 ? "0.000000000001" : "187.25");
            r.assetId = "asset-" + intText(n % 300);
            r.currency = n % 11 == 0 ? "EUR" : "USD";
            r.source = "yahoo";
            // Days out of order, many rows a day, two times of one day now and then.
            r.day = DateTime::fromMicrosecondsSinceEpoch(
                std::int64_t{(n * 7919) % 2'000} * 86'400'000'000 + (n % 13 == 0 ? 3'600'000'000 : 0), n % 2 == 0);
            char id[37];
            std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", n, n * 3);
            r.id = n % 3 == 0 ? std::string(id) : n % 3 == 1 ? r.assetId + "|" + r.day.dayKey() : "text-" + intText(n);
            if (p == 1 && i % 5 == 0) r.open = Decimal(n);
            if (p == 2 && i % 9 == 0) r.adjustmentNote = "note " + intText(n % 4);
            if (p == 0 && i % 17 == 0) r.updatedAt = DateTime::fromUnixSeconds(n, true);
            parts.back()->add(r);
            all.push_back(std::move(r));
        }
    }
    std::vector<std::int64_t> rowids(all.size());
    for (std::size_t i = 0; i < rowids.size(); ++i) rowids[i] = static_cast<std::int64_t>(i) * 2 + 1;

    QuoteRows::Builder joined;
    joined.appendAll(parts);
    ASSERT_EQ(joined.size(), all.size());
    joined.orderNewestDayFirst(&rowids);
    const QuoteRows rows = joined.finish();

    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return all[a].day.microsecondsSinceEpoch() > all[b].day.microsecondsSinceEpoch();
    });
    std::vector<QuoteRecord> expected;
    std::vector<std::int64_t> expectedRowids;
    for (const std::size_t i : order) {
        expected.push_back(all[i]);
        expectedRowids.push_back(static_cast<std::int64_t>(i) * 2 + 1);
    }
    EXPECT_EQ(rows.records(), expected);
    EXPECT_EQ(rowids, expectedRowids);
    EXPECT_EQ(rows.keyText(rows[0].assetKey()), expected[0].assetId);
}

// A list of a million rows must stay small: tens of bytes a row for the usual row (a UUID id or one made
// of the asset id and the day, shared asset, currency and source texts, no optional columns).
TEST(QuoteRows, TheUsualRowTakesFewerThanEightyBytes) {
    for (const bool uuidIds : {true, false}) {
        SCOPED_TRACE(uuidIds);
        QuoteRows::Builder b(20'000);
        std::vector<std::string> ids;
        for (int i = 0; i < 20'000; ++i) {
            QuoteRecord r = row("", "187.25");
            r.assetId = "asset-" + intText(i % 500) + "-0123456789abcdef0123456789abcdef";
            r.currency = "USD";
            r.source = "yahoo";
            r.day = DateTime::fromEpochDay(20'000 - i / 500, true);
            char id[37];
            std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i, i * 7);
            r.id = uuidIds ? std::string(id) : r.assetId + "|" + r.day.dayKey();
            ids.push_back(r.id);
            b.add(r);
        }
        const QuoteRows rows = b.finish();
        ASSERT_EQ(rows.size(), 20'000u);
        EXPECT_LT(rows.bytes() / rows.size(), 80u);
        if (uuidIds) {
            EXPECT_EQ(rows.textKeys(), 502u);  // 500 asset ids, a currency and a source
        }
        for (const int i : {0, 12'345, 19'999}) EXPECT_EQ(rows[i].id(), ids[i]);
    }
}

}  // namespace
}  // namespace qv
