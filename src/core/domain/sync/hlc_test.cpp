/*
 * Exercises the hybrid clock and the sync enums' text conversions. The clock tests drive stamps
 * through stalled, backward and exhausted times, then check ordering and the encoded form. The
 * enum tests send each listed value through its wire name and back, and pin some spellings
 * literally so a consistent change on both sides is still noticed.
 */
#include "core/domain/sync/hlc.h"
#include "core/domain/sync/sync_entity.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <stdexcept>

namespace qv {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Checks the three fields separately instead of using ==, so a failure shows which one differs.
void expectHlc(const Hlc& h, std::int64_t physical, std::int64_t counter, const std::string& node) {
    EXPECT_EQ(h.physical, physical);
    EXPECT_EQ(h.counter, counter);
    EXPECT_EQ(h.node, node);
}

TEST(Hlc, TickAdvancesWithTheWallClockAndCountsWhenItStallsOrGoesBack) {
    struct Case {
        std::int64_t now, physical, counter;
    };
    // A fresh stamp at (100, 3) is used per row: times at or behind 100 give (100, 4), while 101
    // resets the counter to 0.
    for (const Case& c : {Case{100, 100, 4}, Case{50, 100, 4}, Case{101, 101, 0}, Case{-1, 100, 4}}) {
        Hlc h(100, 3, "a");
        h.tick(c.now);
        expectHlc(h, c.physical, c.counter, "a");
    }
    // Successive local stamps are strictly increasing even while the wall clock runs backwards.
    Hlc h(1000, 0, "n");
    Hlc previous = h;
    // The stamps run (1000, 1), (1000, 2), (1000, 3), (1000, 4), then (1001, 0), (1001, 1), (1001,
    // 2). The last time, 2, is far behind and still counts up.
    for (std::int64_t now : {1000, 999, 500, 1000, 1001, 1001, 2}) {
        h.tick(now);
        EXPECT_TRUE(h.isAfter(previous)) << h.encode() << " after " << previous.encode();
        previous = h;
    }
}

TEST(Hlc, ObserveMergesRemoteStamps) {
    const Hlc remote(100, 7, "b");
    struct Case {
        std::int64_t localPhysical, localCounter, now, physical, counter;
    };
    // The rows cover a tie, local ahead, remote ahead, wall clock ahead and a three-way tie. In
    // the last, the larger counter 9 wins over 7 and becomes 10.
    for (const Case& c : {Case{100, 3, 90, 100, 8}, Case{120, 3, 90, 120, 4}, Case{80, 3, 90, 100, 8},
                          Case{80, 3, 150, 150, 0}, Case{100, 9, 100, 100, 10}}) {
        Hlc local(c.localPhysical, c.localCounter, "a");
        local.observe(remote, c.now);
        expectHlc(local, c.physical, c.counter, "a");
        // The remote pair is given the local node name, so the node cannot break a tie and
        // physical and counter alone must be later.
        EXPECT_TRUE(local.isAfter(Hlc(remote.physical, remote.counter, "a")));
    }
}

TEST(Hlc, CounterOverflowCarriesIntoTheNextMillisecond) {
    Hlc h(100, kMax, "a");
    const Hlc before = h;
    h.tick(100);
    expectHlc(h, 101, 0, "a");
    EXPECT_TRUE(h.isAfter(before));

    Hlc local(100, 1, "a");
    // The exhausted counter comes from the remote side here, so the carry must also happen while
    // merging: 100 becomes 101 with counter 0.
    local.observe(Hlc(100, kMax, "b"), 50);
    expectHlc(local, 101, 0, "a");
    EXPECT_TRUE(local.isAfter(Hlc(100, kMax, "z")));

    // With both fields at their maximum there is no later value to carry into.
    Hlc last(kMax, kMax, "a");
    EXPECT_THROW(last.tick(0), std::overflow_error);
    expectHlc(last, kMax, kMax, "a");  // left as it was
}

TEST(Hlc, TotalOrder) {
    // The node names are chosen to point the other way, so these pass only if counter, and two
    // lines down physical, outranks the node.
    EXPECT_LT(Hlc(5, 1, "z"), Hlc(5, 2, "a"));
    EXPECT_LT(Hlc(5, 2, "B"), Hlc(5, 2, "a"));
    EXPECT_LT(Hlc(4, 99, "z"), Hlc(5, 0, "a"));
    EXPECT_LT(Hlc(5, 2, "a"), Hlc(5, 2, "ab"));  // a proper prefix first
    EXPECT_FALSE(Hlc(5, 2, "a").isAfter(Hlc(5, 2, "a")));
    EXPECT_EQ(Hlc(5, 2, "a").compareTo(Hlc(5, 2, "a")), 0);
    EXPECT_TRUE(Hlc(5, 2, "b").isAfter(Hlc(5, 2, "a")));
    // UTF-16 code-unit order: U+FF21 (one unit 0xFF21) sorts after U+1F600 (surrogates 0xD83D...),
    // the reverse of byte order.
    EXPECT_LT(Hlc(1, 1, "\xF0\x9F\x98\x80"), Hlc(1, 1, "\xEF\xBC\xA1"));
}

TEST(Hlc, EncodePadsAndNeverCuts) {
    EXPECT_EQ(Hlc(1234, 5, "dev-1").encode(), "0000000001234:000005:dev-1");
    EXPECT_EQ(Hlc(42, 0, "n").encode(), "0000000000042:000000:n");
    // A counter wider than six digits is written in full.
    EXPECT_EQ(Hlc(1700000000000, 1000000, "n").encode(), "1700000000000:1000000:n");
    EXPECT_EQ(Hlc(12345678901234, 0, "n").toString(), "12345678901234:000000:n");
    // Signs count in the width, as printf's zero padding counts them.
    EXPECT_EQ(Hlc(-5, -3, "n").encode(), "-000000000005:-00003:n");
    EXPECT_EQ(Hlc(0, 0, "").encode(), "0000000000000:000000:");
    EXPECT_EQ(Hlc(kMax, kMax, "n").encode(), "9223372036854775807:9223372036854775807:n");
    EXPECT_EQ(Hlc(std::numeric_limits<std::int64_t>::min(), -1234567, "n").encode(),
              "-9223372036854775808:-1234567:n");
    // The node's own colon is written unescaped.
    EXPECT_EQ(Hlc(999999999999, 99999, "a:b").encode(), "0999999999999:099999:a:b");
}

TEST(Hlc, EncodedValuesParseBack) {
    // The rows include colons in the node, 19-digit fields and a negative physical time, whose
    // padded text "-000000000005" must read back as -5.
    for (const Hlc& h : {Hlc(1234, 5, "dev-1"), Hlc(0, 0, "x"), Hlc(1700000000000, 1000000, "n:with:colons"),
                         Hlc(kMax, kMax, "node"), Hlc(-5, 3, "old")}) {
        const auto parsed = Hlc::tryParse(h.encode());
        ASSERT_TRUE(parsed) << h.encode();
        EXPECT_EQ(*parsed, h);
        // Equality already covers the node through compareTo; this states the exact bytes on their
        // own.
        EXPECT_EQ(parsed->node, h.node);
    }
    const auto loose = Hlc::tryParse("5:7:n");
    ASSERT_TRUE(loose);
    expectHlc(*loose, 5, 7, "n");
    const auto colons = Hlc::tryParse("1:2:n:x");
    ASSERT_TRUE(colons);
    expectHlc(*colons, 1, 2, "n:x");
}

TEST(Hlc, MalformedTextIsAbsent) {
    // Covers empty fields, missing colons, blanks and fractions inside numbers, a sign without
    // digits, and 20-digit values that exceed even the unsigned range.
    for (const char* text : {"", ":1:n", "1::n", "1:2:", "1:n", "a:2:n", "1:b:n", "1.5:2:n", " 1:2:n", "1:2 :n",
                             "99999999999999999999:1:n", "1:99999999999999999999:n", "-:1:n", "1"})
        EXPECT_FALSE(Hlc::tryParse(text)) << text;
}

TEST(SyncEnums, WireNamesRoundTripAndMatchExactly) {
    std::set<std::string_view> names;
    for (SyncEntity e : allSyncEntities()) {
        // insert reports false for a name already present, so two entities sharing a wire name
        // fail here.
        EXPECT_TRUE(names.insert(wireName(e)).second);
        EXPECT_EQ(syncEntityTryParse(wireName(e)), e);
    }
    // Adding or removing an entity must be matched by a change to this count.
    EXPECT_EQ(names.size(), 13u);
    EXPECT_EQ(syncEntityTryParse("holdings_snapshot"), SyncEntity::holdingsSnapshot);
    EXPECT_EQ(wireName(SyncEntity::assetTaxonomyAssignment), "asset_taxonomy_assignment");
    EXPECT_EQ(wireName(SyncEntity::appPreference), "app_preference");
    // The member name, other letter cases and a leading blank must not match.
    for (const char* text : {"holdingsSnapshot", "HOLDINGS_SNAPSHOT", "Account", "", " account"})
        EXPECT_FALSE(syncEntityTryParse(text)) << text;
    EXPECT_FALSE(syncEntityTryParse(std::nullopt));
    EXPECT_EQ(toString(SyncEntity::holdingsSnapshot), "SyncEntity.holdingsSnapshot");

    for (SyncOperation op : allSyncOperations()) EXPECT_EQ(syncOperationTryParse(wireName(op)), op);
    // The C++ enumerator is remove, yet both its wire name and its printed name say "delete", and
    // "remove" does not parse.
    EXPECT_EQ(wireName(SyncOperation::remove), "delete");
    EXPECT_EQ(toString(SyncOperation::remove), "SyncOperation.delete");
    EXPECT_FALSE(syncOperationTryParse("remove"));
    EXPECT_FALSE(syncOperationTryParse("Upsert"));

    for (SyncOutboxStatus s : allSyncOutboxStatuses()) EXPECT_EQ(syncOutboxStatusTryParse(wireName(s)), s);
    EXPECT_EQ(wireName(SyncOutboxStatus::inflight), "inflight");
    EXPECT_FALSE(syncOutboxStatusTryParse("in_flight"));
}

}  // namespace
}  // namespace qv
