/*
 * Pins the exact colours of the widget themes and the rules by which a widget finds its theme. The
 * value tests turn stored text into palettes and market colour conventions and compare the
 * resulting ARGB numbers. Two of the scope tests go further: they build a small widget tree, grab
 * it as an image and read single pixels, so the style sheet is covered as well as the lookup. The
 * contrast tests measure text tones, field edges and the focus ring against the surfaces they may
 * lie on. Creating a QWidget requires an existing QApplication, so the widget tests depend on one
 * being set up before they run.
 */
#include "core/widgets/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

#include "core/widgets/app_palette.h"
#include "core/widgets/chart_colors.h"
#include "core/widgets/kit_style.h"
#include "core/widgets/market_colors.h"

namespace qv {
namespace {

// Returned by reference, so each test reads the registry's own palette and not a copy of it.
const AppPalette& ios() {
    return AppPaletteRegistry::byId(AppPaletteId::iosSystem);
}

TEST(AppPalette, EveryStoredTextReadsAsTheOnePalette) {
    // An unknown name, another letter case, an empty text and a missing value must all resolve to
    // the one palette, so an odd stored setting cannot leave the app without colours.
    for (std::optional<std::string_view> text :
         {std::optional<std::string_view>("ios_system"), std::optional<std::string_view>("graphite_blue"),
          std::optional<std::string_view>("IOS_SYSTEM"), std::optional<std::string_view>(""),
          std::optional<std::string_view>()})
        EXPECT_EQ(appPaletteIdFromStorage(text), AppPaletteId::iosSystem);
    EXPECT_EQ(storageValue(AppPaletteId::iosSystem), "ios_system");
    EXPECT_EQ(toString(AppPaletteId::iosSystem), "AppPaletteId.iosSystem");
    EXPECT_EQ(AppPaletteRegistry::all().size(), 1u);
    // The numbers are 0xAARRGGBB; the leading FF demands full opacity as well as the right colour.
    EXPECT_EQ(ios().light.primary, 0xFF1C1C1Eu);
    EXPECT_EQ(ios().light.background, 0xFFF2F2F7u);
    EXPECT_EQ(ios().dark.background, 0xFF000000u);
    EXPECT_EQ(ios().dark.surface, 0xFF1C1C1Eu);
    EXPECT_EQ(ios().dark.onTertiary, 0xFF1C1C1Eu);
    EXPECT_EQ(ios().light.error, 0xFFFF3B30u);
}

TEST(MarketColors, ConventionDecidesWhichSideIsGreen) {
    EXPECT_EQ(marketColorConventionFromStorage("red_up_green_down"), MarketColorConvention::redUpGreenDown);
    EXPECT_EQ(marketColorConventionFromStorage("green_up_red_down"), MarketColorConvention::greenUpRedDown);
    // Matching is case-sensitive: the same words in another case count as unknown and give the
    // green-up default, just as a missing value does.
    EXPECT_EQ(marketColorConventionFromStorage("Red_Up_Green_Down"), MarketColorConvention::greenUpRedDown);
    EXPECT_EQ(marketColorConventionFromStorage(std::nullopt), MarketColorConvention::greenUpRedDown);
    EXPECT_EQ(toString(MarketColorConvention::redUpGreenDown), "MarketColorConvention.redUpGreenDown");

    struct Case {
        MarketColorConvention convention;
        Brightness brightness;
        QRgb up, down;
    };
    // Within one brightness the two conventions swap the same pair of colours. Dark uses its own,
    // brighter pair, so neither value can be shared between themes.
    const Case cases[] = {
        {MarketColorConvention::greenUpRedDown, Brightness::light, 0xFF34C759, 0xFFFF3B30},
        {MarketColorConvention::redUpGreenDown, Brightness::light, 0xFFFF3B30, 0xFF34C759},
        {MarketColorConvention::greenUpRedDown, Brightness::dark, 0xFF30D158, 0xFFFF453A},
        {MarketColorConvention::redUpGreenDown, Brightness::dark, 0xFFFF453A, 0xFF30D158},
    };
    for (const Case& c : cases) {
        const MarketColors colors = MarketColors::forConvention(c.convention, c.brightness);
        EXPECT_EQ(colors.up.rgba(), c.up);
        EXPECT_EQ(colors.down.rgba(), c.down);
        // Neutral depends on neither the convention nor the brightness, hence one expected value
        // for the four cases.
        EXPECT_EQ(colors.neutral.rgba(), 0xFF8E8E93u);
    }
    // Both themes switch together.
    for (const Theme& t : {buildTheme(Brightness::light, ios().light, MarketColorConvention::redUpGreenDown),
                           buildTheme(Brightness::dark, ios().dark, MarketColorConvention::redUpGreenDown)}) {
        // An assertion and not an expectation, because the next line dereferences the optional
        // colours.
        ASSERT_TRUE(t.marketColors);
        EXPECT_EQ(t.marketColors->up,
                  MarketColors::forConvention(MarketColorConvention::redUpGreenDown, t.brightness).up);
    }
}

TEST(MarketColors, LerpAndFallbackWithoutExtension) {
    const MarketColors a = MarketColors::forConvention(MarketColorConvention::greenUpRedDown, Brightness::light);
    const MarketColors b = MarketColors::forConvention(MarketColorConvention::redUpGreenDown, Brightness::light);
    // With no target to move toward, the start colours come back unchanged, whatever the fraction.
    EXPECT_EQ(a.lerp(std::nullopt, 0.5), a);
    // Both ends must be exact: rounding in the blend may not shift a colour at 0 or 1.
    EXPECT_EQ(a.lerp(b, 0.0), a);
    EXPECT_EQ(a.lerp(b, 1.0), b);
    const MarketColors mid = a.lerp(b, 0.5);
    // The red channel of up runs from 0x34 (52) to 0xFF (255). Halfway is 153.5, and the added 1
    // makes the integer division expect the rounded-up 154.
    EXPECT_EQ(mid.up.red(), (0x34 + 0xFF + 1) / 2);

    // A hand-made dark theme without extensions still has green gains and six series colours.
    QWidget host;
    Theme bare;
    // Brightness is the only thing set here, so the fallbacks below must choose their dark values
    // from it alone.
    bare.brightness = Brightness::dark;
    ThemeScope scope(&host, bare);
    // Declared after host, so it is destroyed first and its parent never tries to delete a stack
    // object.
    QWidget child(&host);
    EXPECT_EQ(MarketColors::of(&child).up.rgba(), 0xFF30D158u);
    EXPECT_EQ(ChartColors::of(&child).series.size(), 6);
    EXPECT_EQ(ChartColors::of(&child).series[1].rgba(), 0xFF0A84FFu);
    // Outside any scope: the light theme of the default palette.
    QWidget lonely;
    EXPECT_EQ(MarketColors::of(&lonely).up.rgba(), 0xFF34C759u);
}

TEST(ChartColors, LerpKeepsTheStartWhenLengthsDiffer) {
    const ChartColors light = ChartColors::forBrightness(Brightness::light);
    const ChartColors dark = ChartColors::forBrightness(Brightness::dark);
    // Stops the test here if the list is short, since the lines below index into it.
    ASSERT_EQ(light.series.size(), 6);
    EXPECT_EQ(light.series[0].rgba(), 0xFF1C1C1Eu);
    EXPECT_EQ(dark.series[4].rgba(), 0xFF64D2FFu);
    ChartColors shorter = dark;
    // Five colours against six cannot be paired off, so the blend must return its start as a whole
    // and not a mix of some entries.
    shorter.series.removeLast();
    EXPECT_EQ(light.lerp(shorter, 0.5), light);
    EXPECT_EQ(light.lerp(std::nullopt, 0.5), light);
    EXPECT_EQ(light.lerp(dark, 1.0), dark);
    // Indexes past the end wrap around: with six colours, 7 gives 7 mod 6 = 1, so a chart with
    // more series than colours repeats them.
    EXPECT_EQ(light.at(7), light.series[1]);
}

TEST(ThemeScope, NearestScopeWinsAndTheStyleSheetPaintsKitRoles) {
    QWidget root;
    // On the stack after root, so the scope goes away before the widget it is attached to.
    ThemeScope outer(&root, buildTheme(Brightness::light, ios().light, MarketColorConvention::greenUpRedDown));
    auto* inner = new QWidget(&root);
    auto* innerScope =
        new ThemeScope(inner, buildTheme(Brightness::dark, ios().dark, MarketColorConvention::greenUpRedDown));
    auto* leaf = new QWidget(inner);
    // Comparing addresses proves which scope answered; comparing values would also pass for an
    // equal theme from elsewhere. The leaf has no scope of its own and must get the one on its
    // parent, not the one on root.
    EXPECT_EQ(&Theme::of(leaf), &innerScope->theme());
    EXPECT_EQ(&Theme::of(&root), &outer.theme());

    // A card under the dark theme is painted in the dark surface colour on the black page.
    root.resize(200, 120);
    auto* layout = new QVBoxLayout(&root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(inner);
    auto* innerLayout = new QVBoxLayout(inner);
    innerLayout->setContentsMargins(20, 20, 20, 20);
    setKitRole(inner, "page");
    auto* card = new QWidget(inner);
    setKitRole(card, "card");
    innerLayout->addWidget(card);
    // The leaf is not in the layout, so it is removed before painting to leave only the page and
    // the card to sample.
    delete leaf;
    root.show();
    QApplication::processEvents();
    const QImage image = root.grab().toImage();
    // Inner fills the 200 x 120 root and insets the card by 20, so the card spans x 20 to 180 and
    // y 20 to 100. (100, 60) is its middle, while (5, 5) lies in the margin, where the page shows.
    // Image pixels match widget positions only at a device pixel ratio of 1.
    EXPECT_EQ(image.pixelColor(100, 60).rgba(), 0xFF1C1C1Eu);
    EXPECT_EQ(image.pixelColor(5, 5).rgba(), 0xFF000000u);

    // A new theme reaches the same widgets.
    innerScope->setTheme(buildTheme(Brightness::light, ios().light, MarketColorConvention::greenUpRedDown));
    QApplication::processEvents();
    // The same spot turns from the dark surface colour to white without any widget being rebuilt
    // or given its role again.
    EXPECT_EQ(root.grab().toImage().pixelColor(100, 60).rgba(), 0xFFFFFFFFu);
}

TEST(ThemeScope, ScrolledContentShowsWhatIsBehindIt) {
    QWidget root;
    root.resize(200, 160);
    ThemeScope scope(&root, buildTheme(Brightness::light, ios().light, MarketColorConvention::greenUpRedDown));
    setKitRole(&root, "page");
    auto* card = new QWidget(&root);
    setKitRole(card, "card");
    card->setGeometry(10, 10, 180, 140);
    auto* scroll = new QScrollArea(card);
    scroll->setGeometry(10, 10, 160, 120);
    // Stretches the content over the viewport, so the sampled pixel lies on the content widget and
    // both layers have to let the card through.
    scroll->setWidgetResizable(true);
    // The content gets no kit role on purpose: a plain widget must not paint a background of its
    // own. The scroll area takes ownership of it.
    scroll->setWidget(new QWidget);
    root.show();
    QApplication::processEvents();
    // Inside the white card, not the grey page or the default window colour.
    EXPECT_EQ(root.grab().toImage().pixelColor(100, 80).rgba(), 0xFFFFFFFFu);
}

TEST(ThemeScope, FieldChevronsAreBuiltIn) {
    // The style sheet names these resources; a missing one leaves fields without their arrow.
    for (const char* path : {":/kit/chevron_down_light.svg", ":/kit/chevron_down_dark.svg",
                             ":/kit/chevron_up_light.svg", ":/kit/chevron_up_dark.svg"}) {
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(path))) << path;
        // The sheet built here is the dark theme's, so a light path is first turned into its dark
        // counterpart before the search.
        EXPECT_TRUE(buildTheme(Brightness::dark, ios().dark, MarketColorConvention::greenUpRedDown)
                        .styleSheet.contains(QString::fromLatin1(path).replace("light", "dark")));
    }
}

TEST(ThemeContrast, TextTonesFieldEdgesAndTheFocusRingReadOnEverySurface) {
    // The brightness is streamed into the failure messages, because the loop runs the same checks
    // for both themes.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        const Theme theme =
            buildTheme(b, b == Brightness::dark ? ios().dark : ios().light, MarketColorConvention::greenUpRedDown);
        const ColorScheme& s = theme.colors;
        // Dark themes raise a surface by using primaryContainer. Light ones keep the plain
        // surface, which is then simply checked twice.
        const QColor raised = b == Brightness::dark ? s.primaryContainer : s.surface;
        for (const QColor& on : {theme.background, s.surface, raised}) {
            // Coloured text of 12 to 14 px: 4.5:1.
            EXPECT_GE(contrastRatio(s.errorText, on), 4.5) << int(b);
            EXPECT_GE(contrastRatio(s.tertiaryText, on), 4.5) << int(b);
            // Market colours are measured after textTone has adjusted them, since the bright
            // originals are kept for fills and charts and are not held to the text ratio.
            EXPECT_GE(contrastRatio(textTone(theme, theme.marketColors->up), on), 4.5) << int(b);
            EXPECT_GE(contrastRatio(textTone(theme, theme.marketColors->down), on), 4.5) << int(b);
            // Field edges and the focus ring: 3:1.
            EXPECT_GE(contrastRatio(s.fieldOutline, on), 3.0) << int(b);
            EXPECT_GE(contrastRatio(s.focusRing, on), 3.0) << int(b);
        }
        // The bright tones stay what the palette says, for fills and charts.
        EXPECT_EQ(s.error.rgba(), b == Brightness::dark ? 0xFFFF453Au : 0xFFFF3B30u);
        // Guards against solving contrast by altering the palette: only the derived text tones may
        // move.
        EXPECT_EQ(theme.marketColors->up.rgba(), b == Brightness::dark ? 0xFF30D158u : 0xFF34C759u);
        // The style sheet gives error text its tone and fields their edge.
        EXPECT_TRUE(theme.styleSheet.contains(cssColor(s.errorText)));
        EXPECT_TRUE(theme.styleSheet.contains(cssColor(s.fieldOutline)));
    }
}

TEST(ThemeContrast, TonesMoveOnlyAsFarAsNeeded) {
    // Black on white already reads: unchanged. Mid grey on white moves toward black, not past what is needed.
    EXPECT_EQ(toneForContrast(Qt::black, {QColor(Qt::white)}, 4.5), QColor(Qt::black));
    // 0x99 grey on white has a ratio of about 2.8, so it has to darken to reach 4.5.
    const QColor grey = toneForContrast(QColor(0x99, 0x99, 0x99), {QColor(Qt::white)}, 4.5);
    EXPECT_GE(contrastRatio(grey, Qt::white), 4.5);
    // The upper bound catches overshooting: jumping straight to black would satisfy 4.5 too, but
    // with a ratio of 21.
    EXPECT_LT(contrastRatio(grey, Qt::white), 4.9);
    // On dark backgrounds a tone moves toward white.
    const QColor red = toneForContrast(QColor(0xB0, 0x20, 0x20), {QColor(Qt::black)}, 4.5);
    // This red has a ratio of only about 3.1 on black, and darkening would lower it further, so
    // the tone must become lighter.
    EXPECT_GT(red.lightness(), QColor(0xB0, 0x20, 0x20).lightness());
    // The largest ratio possible, (1 + 0.05) / (0 + 0.05) = 21, checks the formula itself; the
    // tolerance only absorbs floating-point error.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
}

}  // namespace
}  // namespace qv
