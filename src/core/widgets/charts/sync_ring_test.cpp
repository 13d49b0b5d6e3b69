/*
 * Checks the sync ring from its arithmetic up to its pixels. The geometry cases compare plain
 * numbers without a widget, the cloud events cases turn a state into segments and a status text,
 * and the widget cases drive a ring through its options and read back its spin, focus, size and
 * label. The last test lays out many rings in a grid and saves a picture in a light and a dark
 * host.
 */
#include "core/widgets/charts/sync_ring.h"

#include "core/widgets/charts/cloud_events_ring.h"
#include "core/widgets/charts/sync_ring_colors.h"
#include "core/widgets/charts/sync_ring_geometry.h"
#include "core/widgets/theme.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/locale.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace qv {
namespace {

// Four different colours, so a colour comparison tells which segment, or the track fallback, a
// slice came from.
const QColor kRingRed(200, 0, 0), kRingGreen(0, 150, 0), kRingGrey(120, 120, 120), kRingTrack(9, 9, 9);

// Covers the filter and the division together: {3, 0, 1} drops the zero, sums to 4 and gives 75
// and 25 with indexes 0 and 1, so the index counts drawn slices and not input positions.
TEST(SyncRingGeometry, SlicesAreSharesOfThePositiveSegments) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<SyncRingSegment> segments;
        std::vector<SyncRingSlice> expected;
    } cases[] = {
        {"none is the track", {}, {{0, 100, kRingTrack}}},
        {"all zero is the track", {{0, kRingRed}, {0, kRingGreen}}, {{0, 100, kRingTrack}}},
        {"negative and NaN are the track", {{-2, kRingRed}, {nan, kRingGreen}}, {{0, 100, kRingTrack}}},
        {"zero leaves no slot", {{3, kRingGreen}, {0, kRingRed}, {1, kRingGrey}},
         {{0, 75, kRingGreen}, {1, 25, kRingGrey}}},
        {"tiny share stays tiny", {{999, kRingGreen}, {1, kRingRed}}, {{0, 99.9, kRingGreen}, {1, 0.1, kRingRed}}},
    };
    for (const auto& c : cases) {
        const auto slices = syncRingSlices(c.segments, kRingTrack);
        // Must stop the test on a mismatch, because the loop below reads both lists by the same
        // index.
        ASSERT_EQ(slices.size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            EXPECT_EQ(slices[i].index, c.expected[i].index) << c.name;
            // Shares such as 999 / 1000 * 100 are not exact in binary, hence a tolerance instead
            // of equality.
            EXPECT_NEAR(slices[i].percent, c.expected[i].percent, 1e-9) << c.name;
            EXPECT_EQ(slices[i].color, c.expected[i].color) << c.name;
        }
    }
}

TEST(SyncRingGeometry, ArcsRunClockwiseFromTheTopWithAGapBetweenSlices) {
    // One slice is the whole ring; two take 1% of the turn (3.6°) between neighbours, half from each side.
    auto one = syncRingArcs({{0, 100, kRingGreen}});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].start, 0);
    EXPECT_DOUBLE_EQ(one[0].sweep, 360);
    auto two = syncRingArcs({{0, 75, kRingGreen}, {1, 25, kRingRed}});
    ASSERT_EQ(two.size(), 2u);
    // The shares are 270° and 90°. Half of the 3.6° gap comes off each end, so the first arc
    // starts at 1.8° and the second at 270° + 1.8°.
    EXPECT_NEAR(two[0].start, 1.8, 1e-9);
    EXPECT_NEAR(two[0].sweep, 270 - 3.6, 1e-9);
    EXPECT_NEAR(two[1].start, 271.8, 1e-9);
    EXPECT_NEAR(two[1].sweep, 90 - 3.6, 1e-9);
    // A slice thinner than its gap is not drawn but keeps its place.
    auto thin = syncRingArcs({{0, 99.9, kRingGreen}, {1, 0.1, kRingRed}});
    // A 0.1% share is 0.36°, less than the 3.6° gap, so the subtraction goes below zero and is
    // held at 0.
    EXPECT_DOUBLE_EQ(thin[1].sweep, 0);
}

// Each row exercises a different side of the limits. At 104 the font would be 14.56 and is held at
// 13; at 40 the icon (12.8) and the font (5.6) are raised to 16 and 8; at 72 nothing is limited;
// at 200 the icon (80) and the font (28) are both held at their maximum. Inset and label gap have
// no limits and stay proportional.
TEST(SyncRingGeometry, SizesFollowTheSide) {
    const struct {
        double side, iconScale, icon, font, inset;
    } cases[] = {
        {104, 0.32, 33.28, 13, 13.52},
        {40, 0.32, 16, 8, 5.2},
        {72, 0.3, 21.6, 10.08, 9.36},
        {200, 0.4, 38, 13, 26},
    };
    for (const auto& c : cases) {
        const auto m = syncRingMetrics(c.side, c.iconScale);
        EXPECT_NEAR(m.iconSize, c.icon, 1e-9) << c.side;
        EXPECT_NEAR(m.labelFontSize, c.font, 1e-9) << c.side;
        EXPECT_NEAR(m.inset, c.inset, 1e-9) << c.side;
        EXPECT_NEAR(m.labelGap, 0.03 * c.side, 1e-9) << c.side;
    }
    const double inf = std::numeric_limits<double>::infinity();
    // Unbounded space has no shorter side to follow, so the fixed fallback applies; a given size
    // wins over the offered space in the last check.
    EXPECT_EQ(syncRingSide(std::nullopt, QSizeF(inf, inf)), 72);
    EXPECT_EQ(syncRingSide(std::nullopt, QSizeF(300, 90)), 90);
    EXPECT_EQ(syncRingSide(56.0, QSizeF(300, 90)), 56);
}

TEST(SyncRingGeometry, BadgeText) {
    // 99 and 100 sit on either side of the switch to "99+". An empty and a null QString compare
    // equal, so "" also matches the default-constructed result for 0 and below.
    const struct {
        int count;
        const char* text;
    } cases[] = {{-3, ""}, {0, ""}, {1, "1"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
    for (const auto& c : cases) EXPECT_EQ(syncRingBadgeText(c.count), QString::fromLatin1(c.text)) << c.count;
}

// Each row pairs a state with the exact segment list, order included, and the status text. Counts
// of dead letters and conflicts join into one red segment: 2 and 1 become 3. A failed run adds a
// red segment of 1 only when neither count is there, and a state with nothing to show still gives
// one green segment so the ring is full.
TEST(CloudEventsRing, SegmentsAndStatus) {
    const auto catalog = lookupAppLocalizations(l10n::Locale::fromTag(QStringLiteral("en")));
    const auto& l = *catalog;
    const struct {
        const char* name;
        CloudEventsRingState state;
        std::vector<std::pair<double, QColor>> segments;
        const char* status;
    } cases[] = {
        {"signed out wins over everything", {false, true, 5, 2, 1, true, 4},
         {{5, kRingGreen}, {3, kRingRed}, {4, kRingGrey}}, "Not connected"},
        {"idle and clean is a full green ring", {true, false, 0, 0, 0, false, 0}, {{1, kRingGreen}}, "Synced"},
        {"syncing", {true, true, 0, 0, 0, false, 0}, {{1, kRingGreen}}, "Syncing"},
        {"dead letters and a failed run: one error segment", {true, false, 7, 2, 0, true, 0},
         {{7, kRingGreen}, {2, kRingRed}}, "Dead letters"},
        {"dead letters without processed", {true, false, 0, 2, 0, true, 0}, {{2, kRingRed}}, "Dead letters"},
        {"both problems", {true, false, 0, 1, 3, false, 0}, {{4, kRingRed}}, "Dead letters · Conflicts"},
        {"conflicts", {true, false, 0, 0, 3, false, 0}, {{3, kRingRed}}, "Conflicts"},
        {"a failed run alone", {true, false, 4, 0, 0, true, 0}, {{4, kRingGreen}, {1, kRingRed}}, "Issues found"},
        {"pending upload", {true, false, 10, 0, 0, false, 6}, {{10, kRingGreen}, {6, kRingGrey}}, "Pending upload 6"},
        {"processed only", {true, false, 10, 0, 0, false, 0}, {{10, kRingGreen}}, "Synced"},
    };
    for (const auto& c : cases) {
        // The colours go in as error, outline, success, while the expected lists start with green:
        // argument order and drawing order differ, and swapping two arguments would still compile.
        const auto segments = c.state.segments(kRingRed, kRingGrey, kRingGreen);
        ASSERT_EQ(segments.size(), c.segments.size()) << c.name;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(segments[i].value, c.segments[i].first) << c.name;
            EXPECT_EQ(segments[i].color, c.segments[i].second) << c.name;
        }
        // The expected text holds a middle dot, which is more than one byte in UTF-8, so it has to
        // be decoded as such.
        EXPECT_EQ(c.state.status(l), QString::fromUtf8(c.status)) << c.name;
    }
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the initialiser at its commas into several macro arguments.
    EXPECT_TRUE((CloudEventsRingState{true, false, 0, 0, 1, false, 0}.hasError()));
    EXPECT_FALSE((CloudEventsRingState{true, false, 9, 0, 0, false, 3}.hasError()));
}

TEST(SyncRingWidget, SpinsOnlyWhileBusyAndRestartsFromTheTop) {
    test::ThemedHost host(Brightness::light, "en", QSize(200, 200));
    SyncRingOptions o;
    o.icon = "sync";
    o.label = "Events";
    o.size = 104;
    auto* ring = new SyncRing(o);
    host.setContent(ring);
    host.show();
    EXPECT_FALSE(ring->isSpinning());
    o.spinning = true;
    ring->setOptions(o);
    EXPECT_TRUE(ring->isSpinning());
    // Waits up to 150 × 20 ms, three seconds in all, but stops as soon as the angle has left 0, so
    // a quick machine loses little time.
    for (int i = 0; i < 150 && ring->rotation() == 0.0; ++i) QTest::qWait(20);  // a loaded machine is slow
    EXPECT_GT(ring->rotation(), 0.0);
    ring->setOptions(o);  // unchanged: keeps turning where it is
    EXPECT_TRUE(ring->isSpinning());
    EXPECT_GT(ring->rotation(), 0.0);
    o.spinning = false;
    ring->setOptions(o);
    EXPECT_FALSE(ring->isSpinning());
    // Stopping must put the angle back to exactly 0, so that the next spin starts at the top and
    // an idle ring is not drawn tilted.
    EXPECT_EQ(ring->rotation(), 0.0);
    EXPECT_EQ(ring->size(), QSize(104, 104));
}

TEST(SyncRingWidget, TapsOnlyWhenItHasAnActionAndIsNamedByItsLabel) {
    test::ThemedHost host(Brightness::light, "en", QSize(200, 200));
    int taps = 0;
    SyncRingOptions o;
    o.icon = "sync";
    o.label = "Synced";
    o.size = 104;
    o.onTap = [&] { ++taps; };
    auto* ring = new SyncRing(o);
    host.setContent(ring);
    host.show();
    test::drainEvents();
    EXPECT_EQ(ring->accessibleName(), "Synced");
    EXPECT_EQ(ring->focusPolicy(), Qt::StrongFocus);
    QTest::mouseClick(ring, Qt::LeftButton, {}, ring->rect().center());
    ring->setFocus();
    QTest::keyClick(ring, Qt::Key_Return);
    // One tap from the mouse click and one from the Return key: both ways in must reach the same
    // action, once each.
    EXPECT_EQ(taps, 2);
    // Taking the action away at run time must undo what it brought: the ring leaves the tab order
    // and mouse events pass through to whatever lies beneath it.
    o.onTap = nullptr;
    ring->setOptions(o);
    EXPECT_EQ(ring->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(ring->testAttribute(Qt::WA_TransparentForMouseEvents));
}

TEST(SyncRingWidget, WithoutASizeItIsSeventyTwoAndFollowsItsSpace) {
    SyncRingOptions o;
    o.icon = "sync";
    SyncRing ring(o);
    // With no size set and no space offered yet, the hint is the same 72 that syncRingSide gives
    // for unbounded space. After the resize to 150 × 90 the shorter side decides.
    EXPECT_EQ(ring.sizeHint(), QSize(72, 72));
    ring.resize(150, 90);
    EXPECT_EQ(ring.metrics().side, 90);
}

// A label too long for one line keeps every word: two lines broken at the separator, never an ellipsis
// while two lines at two thirds of the size hold it.
TEST(SyncRingWidget, LongLabelsBreakIntoTwoLinesRatherThanBeingCut) {
    test::ThemedHost host(Brightness::light, "en", QSize(200, 200));
    QFont font = host.font();
    // 13 is also the upper limit syncRingMetrics puts on the label font, so fitting starts from
    // the largest size a ring uses.
    font.setPixelSize(13);
    const double width = 68;  // the centre of a ninety-pixel ring
    struct Case {
        QString text;
        QStringList lines;
    };
    // The first label fits on one line. The second breaks at its middle dot, which is dropped from
    // both lines; the third has no dot and breaks at a space, which is dropped as well.
    const Case cases[] = {
        {"Dead letters", {"Dead letters"}},
        {QStringLiteral("Dead letters \u00B7 Conflicts"), {"Dead letters", "Conflicts"}},
        {"Pending upload and download", {"Pending upload", "and download"}},
    };
    for (const auto& c : cases) {
        const SyncRingLabel label = syncRingFitLabel(c.text, font, width);
        EXPECT_EQ(label.lines, c.lines) << c.text.toStdString();
        // Measured with the font that came back and not the one passed in, since fitting may have
        // made it smaller.
        const QFontMetricsF fm(label.font);
        for (const QString& line : label.lines) EXPECT_LE(fm.horizontalAdvance(line), width) << line.toStdString();
        // Two thirds of 13 is about 8.67, so a result of 8 whole pixels is still allowed.
        EXPECT_GE(label.font.pixelSize(), 8) << c.text.toStdString();
    }
    // One word too long for even the smallest size is still cut, on one line.
    const SyncRingLabel cut = syncRingFitLabel("Unsynchronisable", font, 30);
    ASSERT_EQ(cut.lines.size(), 1);
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(cut.lines.front().endsWith(QChar(0x2026)));
}

// Every status of the three sources, as the rings read them, for a look at both themes.
TEST(SyncRingWidget, StatusesScreens) {
    for (const auto brightness : {Brightness::light, Brightness::dark}) {
        test::ThemedHost host(brightness, "en", QSize(760, 260));
        auto* box = new QWidget;
        auto* grid = new QGridLayout(box);
        grid->setSpacing(12);
        const auto catalog = lookupAppLocalizations(l10n::Locale::fromTag(QStringLiteral("en")));
        const auto& l = *catalog;
        const auto& theme = Theme::of(&host);
        // Read from the host inside the loop, because the colours follow the brightness of the
        // host they are asked for.
        const QColor success = syncRingSuccessColor(&host), skipped = syncRingSkippedColor(&host);
        const QColor error = theme.colors.error, outline = theme.colors.outline;
        auto ringOf = [&](std::vector<SyncRingSegment> segments, QString icon, QString label, int badge,
                          bool spinning, QColor color = {}) {
            SyncRingOptions o;
            o.segments = std::move(segments);
            o.icon = icon;
            o.label = label;
            o.showLabel = true;
            o.badgeCount = badge;
            o.spinning = spinning;
            o.color = color;
            o.size = 104;
            o.onTap = [] {};
            return new SyncRing(o);
        };
        const CloudEventsRingState states[] = {
            {false, false, 0, 0, 0, false, 0}, {true, true, 0, 0, 0, false, 0}, {true, false, 0, 0, 0, false, 0},
            {true, false, 12, 2, 1, false, 0}, {true, false, 5, 0, 0, true, 0},  {true, false, 8, 0, 0, false, 3},
        };
        int col = 0;
        // Runs the states through the same segments and status calls as the case table, here with
        // theme colours, and fills row 0. The column counter then starts again for row 1.
        for (const auto& s : states)
            grid->addWidget(ringOf(s.segments(error, outline, success), "sync", s.status(l), 0, s.syncing), 0, col++);
        col = 0;
        grid->addWidget(ringOf({{10, success}, {1, error}, {1, skipped}}, "candlestick_chart", "10/12", 0, false), 1,
                        col++);
        // The missing 8 are passed as a segment in the track colour, so a third of the ring looks
        // filled. Without them the 4 would be the whole sum and draw a full ring.
        grid->addWidget(ringOf({{4, success}, {8, syncRingTrackColor(&host)}}, "candlestick_chart", "4/12", 0, true), 1,
                        col++);
        grid->addWidget(ringOf({{1, theme.colors.tertiary}}, "candlestick_chart", l.dataSyncMarketPending(3), 0, false,
                               theme.colors.tertiary),
                        1, col++);
        grid->addWidget(ringOf({{1, error}}, "mark_email_unread", l.dataSyncUnreadCount(5), 5, false), 1, col++);
        // 120 is past the badge limit, so this ring shows "99+" beside one that shows its plain 5.
        grid->addWidget(ringOf({{1, error}}, "mark_email_unread", l.dataSyncUnreadCount(120), 120, false), 1, col++);
        grid->addWidget(ringOf({{1, outline}}, "mail_outline", l.dataSyncNotConnected(), 0, false), 1, col++);
        host.setContent(box);
        host.show();
        test::drainEvents();
        host.save("sync_rings_statuses");
    }
}

}  // namespace
}  // namespace qv
