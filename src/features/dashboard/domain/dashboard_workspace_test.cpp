/*
 * Checks that a dashboard document survives the trip from text to typed workspace and back. Broken
 * JSON is refused as a whole, while odd members inside a readable document are replaced by
 * defaults or kept as they stand. Most cases send a small literal through parseWorkspaceOrFail,
 * look at the fields, then encode again to see what a save would write. The later cases cover the
 * default workspace, content fingerprints held against the generic JSON form, grid extents and
 * copies. Only the constant full document is shared between cases, and the one case that depends
 * on local time sets its own zone.
 */
#include "features/dashboard/domain/dashboard_workspace.h"

#include "core/text/number_text.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

// Uses EXPECT because ASSERT needs a function returning void. After a failure the text is reported
// and the test goes on with a default-constructed workspace instead of dereferencing an empty
// optional.
DashboardWorkspace parseWorkspaceOrFail(const std::string& text) {
    auto ws = DashboardWorkspace::tryParse(text);
    EXPECT_TRUE(ws.has_value()) << text;
    return ws.value_or(DashboardWorkspace{});
}

// Gives depth opening brackets followed by as many closing ones, so nested(3) is [[[]]]. The depth
// must not be negative, since the cast would turn it into an enormous length.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// A document in the written form, with members no reader interprets at every level, decimals and a huge
// integer whose text must survive, and an escaped control character.
const char* const kFullDocument =
    R"({"future":{"a":[1,2.50,1e5]},"version":3,"revision":12,"updatedAt":"2025-03-01T08:30:05.123456Z","tabs":{)"
    R"("home":{"tabNote":"x","portraitMeta":{"metaNote":true,"label":"Main","icon":"dashboard","enabled":true,)"
    R"("updatedAt":"2025-03-01T08:30:05.123Z"},"landscapeMeta":{"label":"","icon":"grid","enabled":false,)"
    R"("updatedAt":"1970-01-01T00:00:00.000Z"},"portrait":{"layoutNote":0.10,"configured":true,)"
    R"("updatedAt":"2025-03-01T08:30:05.000Z","widgets":{"w_1":{"widgetNote":"\u0001","type":"holdings_weight",)"
    R"("schemaVersion":1,"size":"small","x":2,"y":0,"logicalId":"grp","accentColor":null,)"
    R"("dataSource":{"kind":"accounts","all":true},"props":{"riskThresholds":{"lowMax":0.150,"highMax":0.4},)"
    R"("limitAmount":123456789012345678901234567890,"displayCurrency":"eur"},"updatedAt":"2025-03-01T08:30:05.000Z"}}},)"
    R"("landscape":{"configured":false,"updatedAt":"1970-01-01T00:00:00.000Z","widgets":{}}}}})";

// Compares text and not values, because 2.50 and 2.5 or 0.10 and 0.1 are equal once read as
// numbers. Only the bytes show that the spelling of numbers and the order of members were kept.
TEST(DashboardWorkspaceJson, RoundTripKeepsUnknownMembersNumbersAndOrderByteForByte) {
    const auto ws = parseWorkspaceOrFail(kFullDocument);
    EXPECT_EQ(ws.encode(), kFullDocument);
    ASSERT_EQ(ws.tabs.size(), 1u);
    const auto& w = ws.tabs[0].portrait.widgets.at(0);
    EXPECT_EQ(w.id, "w_1");
    // What no reader interprets lands in extra: widgetNote here, tabNote for the tab below.
    EXPECT_EQ(w.extra.size(), 1u);
    EXPECT_EQ(ws.tabs[0].extra.size(), 1u);
    EXPECT_EQ(ws.revision, 12);
    // The six fraction digits are split into 123 milliseconds and 456 microseconds.
    EXPECT_EQ(ws.updatedAt, DateTime::utc(2025, 3, 1, 8, 30, 5, 123, 456));
    // A second trip changes nothing either.
    EXPECT_EQ(parseWorkspaceOrFail(ws.encode()).encode(), kFullDocument);
}

// In this input "later" follows the tabs and "k" follows the widgets, yet both come out first at
// their level. The interpreted members follow in a fixed order, with absent ones filled in by
// their defaults, so text is kept byte for byte only if it already has the written form.
TEST(DashboardWorkspaceJson, UnknownMembersAreWrittenAheadOfTheInterpretedOnes) {
    const auto ws = parseWorkspaceOrFail(
        R"({"revision":1,"tabs":{"home":{"portrait":{"widgets":{"w":{"x":1,"z":true}},"k":1}}},"later":"v"})");
    const auto text = ws.encode();
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(text.rfind(R"({"later":"v","version":3,"revision":1,)", 0), 0u) << text;
    // The input does not mention "configured"; it is true because the layout holds a widget.
    EXPECT_NE(text.find(R"("portrait":{"k":1,"configured":true,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("w":{"z":true,"type":"","schemaVersion":1,"size":"medium","x":1,"y":0,)"
                        R"("logicalId":null,"accentColor":null,"dataSource":null,"props":{},)"
                        R"("updatedAt":"1970-01-01T00:00:00.000Z"})"),
              std::string::npos)
        << text;
    // Written without "meta", with both captions.
    EXPECT_NE(text.find(R"("home":{"portraitMeta":{"label":"","icon":"grid","enabled":false,)"), std::string::npos);
}

TEST(DashboardWorkspaceJson, UnreadableTextsGiveNone) {
    // The less obvious entries: 256 arrays inside the outer object make 257 levels, one too many;
    // the byte 0xFF cannot occur in UTF-8; and 1e400 is beyond the range of a double, which spoils
    // the whole document and not just the version.
    for (const std::string& text :
         {std::string(), std::string("   "), std::string("[]"), std::string("null"), std::string("{"),
          std::string("\"text\""), std::string(R"({"tabs":)") + nested(256) + "}",
          std::string("{\"a\":\"\xff\"}"), std::string(R"({"version":1e400})")}) {
        EXPECT_FALSE(DashboardWorkspace::tryParse(text).has_value()) << text.substr(0, 40);
    }
    EXPECT_FALSE(DashboardWorkspace::tryParse(std::nullopt).has_value());
    // 256 levels in all are still a document.
    const auto deep = DashboardWorkspace::tryParse(std::string(R"({"tabs":)") + nested(255) + "}");
    ASSERT_TRUE(deep.has_value());
    // An array where the object of tabs belongs does not make the document unreadable. It reads as
    // having no tabs.
    EXPECT_TRUE(deep->tabs.empty());

    // An empty object is a complete document in which every member takes its default, unlike the
    // empty text above, which is no document.
    const auto empty = parseWorkspaceOrFail("{}");
    EXPECT_TRUE(empty.tabs.empty());
    EXPECT_EQ(empty.version, 3);
    EXPECT_EQ(empty.revision, 0);
    EXPECT_EQ(empty.updatedAt, DateTime());
}

// Versions below 3 are raised to 3 and later ones kept. JSON numbers lose their fraction toward
// zero, so -7.9 gives -7. A string must hold a whole integer once trimmed, decimal or hexadecimal:
// " 0x1F " gives 31, but "1.5" gives the default 0 and not 1. Whatever exceeds 64 signed bits
// stops at the nearest limit instead of wrapping round.
TEST(DashboardLenientReader, VersionsAndRevisions) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Each member is a full name and value pair, so the loop only adds the braces. The field a
    // case does not mention is expected at its default, 3 for the version and 0 for the revision.
    struct Case {
        const char* member;
        std::int64_t version;
        std::int64_t revision;
    } const cases[] = {
        {R"("version":2)", 3, 0},
        {R"("version":5)", 5, 0},
        {R"("version":"4")", 4, 0},
        {R"("version":true)", 3, 0},
        {R"("revision":7.9)", 3, 7},
        {R"("revision":-7.9)", 3, -7},
        {R"("revision":"abc")", 3, 0},
        {R"("revision":" 0x1F ")", 3, 31},
        {R"("revision":" -12 ")", 3, -12},
        {R"("revision":"1.5")", 3, 0},
        {R"("revision":null)", 3, 0},
        {R"("revision":[4])", 3, 0},
        {R"("revision":{"a":1})", 3, 0},
        {R"("revision":1e30)", 3, kMax},
        {R"("revision":-1e30)", 3, kMin},
        {R"("revision":18446744073709551615)", 3, kMax},
        {R"("revision":123456789012345678901234567890)", 3, kMax},
        {R"("revision":"99999999999999999999")", 3, kMax},
        {R"("revision":"-99999999999999999999")", 3, kMin},
        {R"("revision":-9223372036854775808)", 3, kMin},
    };
    for (const auto& c : cases) {
        const auto ws = parseWorkspaceOrFail(std::string("{") + c.member + "}");
        EXPECT_EQ(ws.version, c.version) << c.member;
        EXPECT_EQ(ws.revision, c.revision) << c.member;
    }
}

TEST(DashboardLenientReader, DatesAreUtcAndUnreadableOnesTheEpoch) {
    // Text without an offset is read as local time, so the zone has to be fixed here. On a machine
    // running in UTC the second case would otherwise give 08:30:05 and not 07:30:05. An explicit
    // offset does not depend on it: 08:30:05+02:00 is 06:30:05 UTC anywhere. A seventh fraction
    // digit is dropped, not rounded.
    testing::ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char* value;
        DateTime expected;
    } const cases[] = {
        {R"("2025-03-01T08:30:05+02:00")", DateTime::utc(2025, 3, 1, 6, 30, 5)},
        {R"("2025-03-01T08:30:05")", DateTime::utc(2025, 3, 1, 7, 30, 5)},  // local time, UTC+1 in March
        {R"("2025-03-01T08:30:05.1234567Z")", DateTime::utc(2025, 3, 1, 8, 30, 5, 123, 456)},
        {R"("yesterday")", DateTime()},
        {"17", DateTime()},
        {"null", DateTime()},
        {R"({"a":1})", DateTime()},
    };
    for (const auto& c : cases) {
        const auto ws = parseWorkspaceOrFail(std::string(R"({"updatedAt":)") + c.value + "}");
        EXPECT_EQ(ws.updatedAt, c.expected) << c.value;
        // Applies to the epoch fallback as well as to dates that were read.
        EXPECT_TRUE(ws.updatedAt.isUtc());
    }
    // Microseconds other than zero are written with six fraction digits. Without them three are
    // enough, as in the .000Z of the epoch in the written forms above.
    DashboardWorkspace stamped;
    stamped.updatedAt = DateTime::utc(2025, 3, 1, 8, 30, 5, 123, 456);
    EXPECT_NE(stamped.encode().find(R"("updatedAt":"2025-03-01T08:30:05.123456Z")"), std::string::npos);
}

// The single "meta" stands in for an orientation only when that orientation has no member of its
// own. In tab "b" the null portraitMeta is present and therefore wins, giving a disabled default
// caption, while the absent landscapeMeta still takes "B" from the single one.
TEST(DashboardLenientReader, CaptionsAndTheOlderSingleMeta) {
    const auto ws = parseWorkspaceOrFail(
        R"({"tabs":{"a":{"meta":{"label":"A","enabled":true}},)"
        R"("b":{"meta":{"label":"B","enabled":true},"portraitMeta":null},)"
        R"("c":{"portraitMeta":{"label":5,"icon":null,"enabled":"true"}},"d":7}})");
    ASSERT_EQ(ws.tabs.size(), 4u);
    EXPECT_EQ(ws.tabs[0].portraitMeta.label, "A");
    EXPECT_TRUE(ws.tabs[0].portraitMeta.enabled);
    EXPECT_EQ(ws.tabs[0].landscapeMeta.label, "A");
    EXPECT_EQ(ws.tabs[0].portraitMeta.icon, "grid");
    EXPECT_FALSE(ws.tabs[1].portraitMeta.enabled);  // null caption: the default
    EXPECT_EQ(ws.tabs[1].portraitMeta.label, "");
    EXPECT_EQ(ws.tabs[1].landscapeMeta.label, "B");
    // A number is accepted as a label through its text, whereas the null icon beside it falls back
    // to "grid".
    EXPECT_EQ(ws.tabs[2].portraitMeta.label, "5");
    EXPECT_EQ(ws.tabs[2].portraitMeta.icon, "grid");
    EXPECT_FALSE(ws.tabs[2].portraitMeta.enabled);  // only the JSON true enables
    EXPECT_EQ(ws.tabs[3].id, "d");                  // a tab that is no object reads as an empty one
    // Saving writes the two captions in place of the single one, so the next read no longer needs
    // the fallback.
    const auto text = ws.encode();
    EXPECT_EQ(text.find("\"meta\""), std::string::npos);
    EXPECT_NE(text.find(R"("a":{"portraitMeta":{"label":"A","icon":"grid","enabled":true,)"), std::string::npos);
}

// Damage stays local: a bad widget or layout is replaced by an empty one, its layout is flagged,
// and the rest of the document is read as usual. The flag itself is not written. It disappears
// after a save because the text then holds proper objects, with the _invalidRaw member as the
// remaining trace.
TEST(DashboardLenientReader, DamagedLayoutsAreFlaggedAndMendedBySaving) {
    const auto ws = parseWorkspaceOrFail(
        R"({"tabs":{"home":{"portrait":{"configured":false,"widgets":{"w1":5}},"landscape":"text"},)"
        R"("x":{"portrait":{"configured":"true","widgets":[1]},"landscape":{"configured":false,)"
        R"("widgets":{"w":{"size":"huge","logicalId":"  g1 ","dataSource":"all","props":[1]},)"
        R"("v":{"size":"  ","x":"3","y":-2}}}}}})");
    const auto& home = ws.tabs[0];
    EXPECT_TRUE(home.portrait.invalid);
    EXPECT_TRUE(home.portrait.configured);  // a layout with widgets is always configured
    ASSERT_EQ(home.portrait.widgets.size(), 1u);
    // The widget keeps the value it was found with, here 5. The landscape layout below, found as a
    // string, keeps only a null under the same name.
    EXPECT_EQ(home.portrait.widgets[0].extra["_invalidRaw"], 5);
    EXPECT_EQ(home.portrait.widgets[0].type, "");
    EXPECT_EQ(home.portrait.widgets[0].size, "medium");
    EXPECT_TRUE(home.landscape.invalid);
    EXPECT_FALSE(home.landscape.configured);
    EXPECT_TRUE(home.landscape.extra["_invalidRaw"].is_null());

    const auto& x = ws.tabs[1];
    // Here the widgets are an array instead of an object, so none is read. Nothing then forces
    // "configured" to true, and the string "true" does not count as the boolean.
    EXPECT_TRUE(x.portrait.invalid);
    EXPECT_FALSE(x.portrait.configured);
    EXPECT_TRUE(x.landscape.configured);
    EXPECT_FALSE(x.landscape.invalid);
    const auto& w = x.landscape.widgets[0];
    // An unknown size name is kept as text so that a save does not lose it, and knownSize()
    // reports that it cannot be used. Only a blank or absent size becomes "medium", as for the
    // widget "v" below.
    EXPECT_EQ(w.size, "huge");
    EXPECT_FALSE(w.knownSize().has_value());
    EXPECT_EQ(w.logicalId, "g1");
    // The data source may be any JSON value, a plain string included, but props must be an object:
    // the array [1] is replaced by an empty one.
    EXPECT_EQ(w.dataSource, DashboardJson("all"));
    EXPECT_EQ(w.props, DashboardJson::object());
    const auto& v = x.landscape.widgets[1];
    EXPECT_EQ(v.size, "medium");
    // Coordinates are read leniently from text too, and a negative one is not clamped to the grid.
    EXPECT_EQ(v.x, 3);
    EXPECT_EQ(v.y, -2);

    // On the second read the widget is an object with _invalidRaw as an uninterpreted member, so
    // the 5 travels on like any other extra and the layout is no longer flagged.
    const auto again = parseWorkspaceOrFail(ws.encode());
    EXPECT_FALSE(again.tabs[0].portrait.invalid);
    EXPECT_EQ(again.tabs[0].portrait.widgets[0].type, "");
    EXPECT_EQ(again.tabs[0].portrait.widgets[0].extra["_invalidRaw"], 5);
    EXPECT_NE(ws.encode().find(R"("landscape":{"_invalidRaw":null,"configured":false,)"), std::string::npos);
    EXPECT_EQ(again.tabs[1].landscape.widgets[0].size, "huge");
}

// The time is passed in, so every stamp can be compared exactly. The captions are enabled from the
// start, but the layouts are not configured.
TEST(DashboardWorkspaceDefaults, FourEnabledTabsWithoutLegacySettings) {
    const auto now = DateTime::utc(2025, 1, 2, 3, 4, 5);
    const auto ws = DashboardWorkspace::defaults(std::nullopt, now);
    ASSERT_EQ(ws.tabs.size(), 4u);
    // Both lists are matched to the tabs by index, so their order is the expected order of the
    // tabs.
    const char* const ids[] = {"home", "custom1", "custom2", "custom3"};
    const char* const icons[] = {"dashboard", "grid", "star", "bookmark"};
    for (int i = 0; i < 4; ++i) {
        const auto& tab = ws.tabs[static_cast<std::size_t>(i)];
        EXPECT_EQ(tab.id, ids[i]);
        for (const auto* meta : {&tab.portraitMeta, &tab.landscapeMeta}) {
            EXPECT_TRUE(meta->enabled);
            EXPECT_EQ(meta->icon, icons[i]);
            EXPECT_EQ(meta->label, "");
            EXPECT_EQ(meta->updatedAt, now);
        }
        EXPECT_FALSE(tab.portrait.configured);
        EXPECT_EQ(tab.landscape.updatedAt, now);
    }
    EXPECT_EQ(ws.version, 3);
    EXPECT_EQ(ws.revision, 0);
}

// Legacy entries are assigned by position: the first to custom1, the second to custom2 and the
// third to custom3, with nothing for home. An entry without a caption for an orientation is itself
// read as that caption. That is why {"label":"Old"} fills both sides of custom3, while the
// landscape side of custom1 finds no label and stays disabled.
TEST(DashboardWorkspaceDefaults, LegacyNavigationTabsMigrateIntoTheCaptions) {
    const auto now = DateTime::utc(2025, 1, 2);
    const auto ws = DashboardWorkspace::defaults(
        std::string(R"([{"portrait":{"label":"Mine","icon":"star","enabled":true}},7,{"label":"Old","enabled":true}])"),
        now);
    const auto& c1 = *ws.findTab("custom1");
    EXPECT_EQ(c1.portraitMeta.label, "Mine");
    EXPECT_EQ(c1.portraitMeta.icon, "star");
    EXPECT_TRUE(c1.portraitMeta.enabled);
    EXPECT_FALSE(c1.landscapeMeta.enabled);  // the entry itself has no caption members
    EXPECT_EQ(c1.landscapeMeta.label, "");
    EXPECT_EQ(c1.landscapeMeta.icon, "grid");
    const auto& c2 = *ws.findTab("custom2");
    EXPECT_FALSE(c2.portraitMeta.enabled);  // not an object: a disabled slot
    EXPECT_EQ(c2.portraitMeta.icon, "star");
    const auto& c3 = *ws.findTab("custom3");
    EXPECT_EQ(c3.landscapeMeta.label, "Old");  // the older single caption serves both orientations
    EXPECT_TRUE(c3.portraitMeta.enabled);

    // Text that is blank, does not parse or is no array counts as having no legacy settings, so
    // the slots are enabled. This differs from a bad entry inside a good array, which disables its
    // slot.
    for (const std::string broken : {"{", "{}", "  "}) {
        const auto d = DashboardWorkspace::defaults(broken, now);
        EXPECT_TRUE(d.findTab("custom2")->portraitMeta.enabled) << broken;
        EXPECT_EQ(d.findTab("custom3")->landscapeMeta.icon, "bookmark");
    }
}

TEST(DashboardWorkspaceFingerprint, TimeStampsRevisionAndWidgetOrderDoNotCount) {
    const auto base = parseWorkspaceOrFail(kFullDocument);
    auto other = base.copyWith(DateTime::utc(2030, 1, 1), 99);
    other.tabs[0].portraitMeta.updatedAt = DateTime::utc(2031, 1, 1);
    // A member named updatedAt is ignored at any depth, even inside props.
    other.tabs[0].portrait.widgets[0].props["nested"] = {{"updatedAt", "whenever"}};
    // Both sides need the "nested" member, because the member itself does count. That is what the
    // comparison with the unchanged base shows.
    auto withNested = base;
    withNested.tabs[0].portrait.widgets[0].props["nested"] = {{"updatedAt", "another"}};
    EXPECT_TRUE(other.hasSameContentAs(withNested));
    EXPECT_FALSE(other.hasSameContentAs(base));

    // The same two widgets in opposite order: for the fingerprint they are ordered by id, not by
    // their place in the list.
    auto reordered = parseWorkspaceOrFail(R"({"tabs":{"home":{"portrait":{"widgets":{"a":{"x":1},"b":{"x":2}}}}}})");
    auto ordered = parseWorkspaceOrFail(R"({"tabs":{"home":{"portrait":{"widgets":{"b":{"x":2},"a":{"x":1}}}}}})");
    EXPECT_TRUE(reordered.hasSameContentAs(ordered));

    // Each copy from here on differs from the base in a single respect, so a failure points to the
    // member that the fingerprint misses.
    auto changedExtra = base;
    changedExtra.extra["future"] = 1;
    EXPECT_FALSE(changedExtra.hasSameContentAs(base));
    auto unconfigured = base;
    unconfigured.tabs[0].portrait.configured = false;
    EXPECT_FALSE(unconfigured.hasSameContentAs(base));
    auto disabled = base;
    disabled.tabs[0].portraitMeta.enabled = false;
    EXPECT_FALSE(disabled.hasSameContentAs(base));
}

// The fingerprint built from the typed fields must equal the one taken from the generic JSON, or
// the two would disagree about unchanged content. The added names are chosen to sort before,
// between and after the interpreted ones, such as "logicalIdx" right after logicalId and "tabz"
// after tabs, which tests the merging of both kinds.
TEST(DashboardWorkspaceFingerprint, TypedCanonicalFormsEqualTheCanonicalJson) {
    auto ws = parseWorkspaceOrFail(kFullDocument);
    auto& tab = ws.tabs[0];
    tab.extra["aa"] = {{"z", 1}, {"updatedAt", "x"}, {"b", {nullptr, dashboardRawNumber("1.50")}}};
    tab.portrait.widgets[0].extra["logicalIdx"] = "between";
    // Passing an element of the same vector is allowed; push_back has to cope with it even when it
    // reallocates. The copy gets an id that sorts before "w_1" although it stands last in the
    // list.
    tab.portrait.widgets.push_back(tab.portrait.widgets[0]);
    tab.portrait.widgets.back().id = "a_first";
    tab.landscapeMeta.extra["\xC3\x84"] = true;
    ws.extra["tabz"] = 2;
    auto json = ws.toJson();
    // The revision is part of the JSON but not of the content, so it has to go before comparing.
    // The time stamps can stay, since dashboardFingerprint leaves them out itself.
    json.erase("revision");
    EXPECT_EQ(ws.contentFingerprint(), dashboardFingerprint(json));
    EXPECT_EQ(ws.encode(), dashboardJsonText(ws.toJson()));
    EXPECT_EQ(tab.portrait.fingerprint(), dashboardFingerprint(tab.portrait.toJson()));
    EXPECT_EQ(tab.landscape.fingerprint(), dashboardFingerprint(tab.landscape.toJson()));
    EXPECT_EQ(tab.landscapeMeta.fingerprint(), dashboardFingerprint(tab.landscapeMeta.toJson()));
    EXPECT_EQ(tab.portraitMeta.fingerprint(), dashboardFingerprint(tab.portraitMeta.toJson()));
}

TEST(DashboardWorkspaceFingerprint, KeysSortByUtf16CodeUnits) {
    // U+1F600 (a surrogate pair) sorts before U+FF5E in UTF-16, after it in UTF-8 bytes.
    DashboardJson object = DashboardJson::object();
    // Inserted in the reverse of the expected order, so that insertion order cannot pass by
    // accident.
    object["\xEF\xBD\x9E"] = 1;
    object["\xF0\x9F\x98\x80"] = 2;
    object["a"] = 3;
    EXPECT_EQ(dashboardFingerprint(object), "{\"a\":3,\"\xF0\x9F\x98\x80\":2,\"\xEF\xBD\x9E\":1}");
}

TEST(DashboardGridSpecTest, CellAndPixelExtents) {
    const auto& p = DashboardGridSpec::portrait;
    const auto& l = DashboardGridSpec::landscape;
    EXPECT_EQ(p.dimensionsFor(DashboardWidgetSize::medium), (DashboardCellExtent{4, 2}));
    EXPECT_EQ(l.dimensionsFor(DashboardWidgetSize::medium), (DashboardCellExtent{6, 3}));
    EXPECT_EQ(p.dimensionsFor(DashboardWidgetSize::large), (DashboardCellExtent{4, 4}));
    EXPECT_EQ(l.dimensionsFor(DashboardWidgetSize::small), (DashboardCellExtent{3, 3}));
    // The extent counts the gaps between cells: two cells of 80 and one gap of 12 make 172, three
    // cells and two gaps make 264.
    EXPECT_EQ(p.pixelSizeFor(DashboardWidgetSize::small, 80), (DashboardPixelExtent{172, 172}));
    EXPECT_EQ(l.pixelSizeFor(DashboardWidgetSize::small, 80), (DashboardPixelExtent{264, 264}));
    // Compares addresses, so of() has to return the shared specification and not a copy.
    EXPECT_EQ(&DashboardGridSpec::of(DashboardOrientation::landscape), &l);
}

TEST(DashboardWorkspaceCopies, CloningALayoutGivesFreshIdsSharedTargetsAndDeepCopies) {
    const auto ws = parseWorkspaceOrFail(
        R"({"tabs":{"home":{"portrait":{"widgets":{"a":{"logicalId":"grp","props":{"k":[1]}},"b":{}}}}}})");
    int n = 0;
    const auto stamp = DateTime::utc(2025, 6, 1);
    // The generator is called once for each widget in list order. The counter is captured by
    // reference and so carries on from call to call.
    auto clone = ws.tabs[0].portrait.clone([&] { return "n" + intText(++n); }, stamp);
    ASSERT_EQ(clone.widgets.size(), 2u);
    EXPECT_EQ(clone.widgets[0].id, "n1");
    EXPECT_EQ(clone.widgets[0].logicalId, "grp");
    // A widget without a logical id takes its source's id as the target, so the copy and the
    // original still refer to the same thing.
    EXPECT_EQ(clone.widgets[1].logicalId, "b");
    EXPECT_EQ(clone.widgets[1].updatedAt, stamp);
    EXPECT_EQ(clone.updatedAt, stamp);
    // Changes the clone only; the source array must keep its single element.
    clone.widgets[0].props["k"].push_back(2);
    EXPECT_EQ(ws.tabs[0].portrait.widgets[0].props["k"].size(), 1u);

    const auto without = ws.tabs[0].portrait.withoutWidget("a", stamp);
    ASSERT_EQ(without.widgets.size(), 1u);
    EXPECT_EQ(without.widgets[0].id, "b");
    EXPECT_TRUE(without.configured);

    DashboardWidgetInstance::Change clear;
    // The field tells "leave alone" from "clear": an empty optional assigned here is a change to
    // no colour, whereas an untouched Change, as in the last line, keeps "red".
    clear.accentColor = std::optional<std::string>();
    auto accented = ws.tabs[0].portrait.widgets[0];
    accented.accentColor = "red";
    EXPECT_FALSE(accented.copyWith(clear).accentColor.has_value());
    EXPECT_EQ(accented.copyWith({}).accentColor, "red");
}

}  // namespace
}  // namespace qv
