/*
 * Checks the accent labels, picker and colours, the scaled widget preview and the widget card on
 * real widgets in a themed host. Tests that read positions or drawn sizes first put the widget
 * into the host, show it and drain the events, because geometry is settled only after layout. Some
 * also save a picture of the host under a name.
 */
#include "features/dashboard/presentation/dashboard_widget_card.h"

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/presentation/dashboard_accent.h"
#include "features/dashboard/presentation/dashboard_widget_accent.h"
#include "features/dashboard/presentation/dashboard_widget_preview.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "l10n/generated/app_localizations.h"
#include "core/localization/l10n_ext.h"
#include "core/widgets/theme.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace qv {
namespace {

using O = DashboardOrientation;

// Sorts the choices by row and then by column, so index 0 is the first tile as the user reads it,
// whatever the order of the child list. The positions mean something only once the picker has been
// laid out.
std::vector<DashboardAccentChoice*> accentChoicesOf(QWidget* picker) {
    auto list = picker->findChildren<DashboardAccentChoice*>();
    std::sort(list.begin(), list.end(), [](QWidget* a, QWidget* b) {
        return std::make_pair(a->y(), a->x()) < std::make_pair(b->y(), b->x());
    });
    return {list.begin(), list.end()};
}

// The same text is treated in two ways: "#2f80ed" has no palette label and is shown as it is, yet
// the picker selects the "#2F80ED" tile for it.
TEST(DashboardWidgetAccentTest, LabelsMatchExactlyWhileThePickerIgnoresCase) {
    test::ThemedHost host(Brightness::light, "en", QSize(480, 320));
    const auto& l = l10nOrEnglish(&host);
    EXPECT_EQ(dashboardAccentLabel(l, "#2F80ED"), "Blue");
    EXPECT_EQ(dashboardAccentLabel(l, "#27AE60"), "Green");  // label only, never offered
    EXPECT_EQ(dashboardAccentLabel(l, "#2f80ed"), "#2f80ed");
    EXPECT_EQ(dashboardAccentLabel(l, "#123456"), "#123456");

    std::vector<std::optional<std::string>> reported;
    auto* picker = new DashboardAccentPicker(std::string("#2f80ed"),
                                             [&](std::optional<std::string> a) { reported.push_back(a); });
    host.setContent(picker);
    host.show();
    test::drainEvents();
    auto choices = accentChoicesOf(picker);
    ASSERT_EQ(choices.size(), 8u);  // the default and the seven offered
    EXPECT_FALSE(choices[0]->accent().has_value());
    EXPECT_FALSE(choices[0]->isSelected());
    EXPECT_EQ(choices[1]->accent(), std::optional<std::string>("#2F80ED"));
    EXPECT_TRUE(choices[1]->isSelected());
    EXPECT_EQ(choices[7]->accent(), std::optional<std::string>("#14B8A6"));
    host.save("dashboard_accent_picker");

    QTest::mouseClick(choices[7], Qt::LeftButton);
    QTest::mouseClick(choices[0], Qt::LeftButton);
    // The default tile reports no value at all rather than an empty text.
    EXPECT_EQ(reported, (std::vector<std::optional<std::string>>{std::string("#14B8A6"), std::nullopt}));
    test::drainEvents();
    // The tiles are collected anew after the events are drained, so the check does not rest on the
    // widgets fetched before the clicks.
    EXPECT_TRUE(accentChoicesOf(picker)[0]->isSelected());

    // A text outside the palette selects nothing.
    picker->setCurrent(std::string("#123456"));
    test::drainEvents();
    for (auto* c : accentChoicesOf(picker)) EXPECT_FALSE(c->isSelected());
}

// Spaces around the colour and lower-case digits are accepted. Text that gives no colour ends in
// the theme's primary, which the host's palette carries as its highlight.
TEST(DashboardWidgetAccentTest, TealWithSpacesIsOpaqueAndBadTextIsThePrimary) {
    test::ThemedHost host(Brightness::dark);
    const QColor primary = host.palette().color(QPalette::Highlight);
    EXPECT_EQ(dashboardAccentColor(&host, std::string(" #14b8a6 ")), QColor(0x14, 0xB8, 0xA6));
    EXPECT_EQ(dashboardAccentColor(&host, std::string("")), primary);
    // QColor itself knows "teal" as a colour name, so this pins down that names are not accepted
    // as accents.
    EXPECT_EQ(dashboardAccentColor(&host, std::string("teal")), primary);
}

TEST(DashboardWidgetPreviewTest, ScalesTheGridSizeDownToItsWidthOnly) {
    test::ThemedHost host(Brightness::light, "en", QSize(600, 400));
    const auto* definition = dashboardWidgetRegistry().find("holdings_detail");
    ASSERT_NE(definition, nullptr);
    DashboardWidgetPreview::Options options;
    options.orientation = O::portrait;
    options.maxWidth = 400;
    options.cellExtent = 72;
    auto* preview = new DashboardWidgetPreview(*definition, definition->sampleInstance("p"), options);
    // Four cells of 72 px and three gaps of 12 make 288 + 36 = 324; two cells and one gap make 144
    // + 12 = 156.
    EXPECT_EQ(preview->naturalSize(), QSizeF(324, 156));  // medium, 4 x 2 cells
    // 162 is half of 324, so the height halves as well, from 156 to 78.
    EXPECT_EQ(preview->drawnSize(162), QSizeF(162, 78));
    // More room than the natural width does not enlarge the preview.
    EXPECT_EQ(preview->drawnSize(400), QSizeF(324, 156));
    EXPECT_EQ(preview->drawnSize(0), QSizeF(324, 156));  // unbounded: maxWidth is the limit
    EXPECT_EQ(preview->heightForWidth(162), 78);
    options.maxWidth = 200;
    DashboardWidgetPreview narrow(*definition, definition->sampleInstance("p"), options);
    // The narrower limit now applies: the scale is 200 / 324, which makes the height about 96.3.
    EXPECT_EQ(narrow.drawnSize(0), QSizeF(200, 156 * 200.0 / 324));

    // A stored size outside the three falls back to the kind's default; the preview takes no input.
    auto odd = definition->sampleInstance("odd");
    odd.size = "huge";
    DashboardWidgetPreview fallback(*definition, odd, options);
    EXPECT_EQ(fallback.naturalSize(), QSizeF(324, 156));
    ASSERT_NE(fallback.content(), nullptr);
    EXPECT_TRUE(fallback.content()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The content keeps its full grid size although maxWidth is 200, so the scaling does not
    // squeeze the widget's own layout.
    EXPECT_EQ(fallback.content()->size(), QSize(324, 156));

    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    preview->setFixedWidth(162);
    column->addWidget(preview);
    // The stretch takes the spare height of the host.
    column->addStretch();
    host.setContent(box);
    host.show();
    test::drainEvents();
    EXPECT_EQ(preview->drawnRect().size(), QSizeF(162, 78));
}

TEST(DashboardWidgetCardTest, SmallCardShowsTheBadgeWithoutTitle) {
    test::ThemedHost host(Brightness::light, "en", QSize(560, 220));
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    const QColor accent(0x9B, 0x51, 0xE0);
    auto* small = new DashboardWidgetCard(accent, "widgets", "Quick actions", DashboardWidgetSize::small,
                                          new QLabel("Body"));
    // Fixed sizes keep the row from stretching the cards, so the body positions below depend only
    // on padding and badge.
    small->setFixedSize(170, 170);
    auto* medium = new DashboardWidgetCard(accent, "widgets", "Quick actions", DashboardWidgetSize::medium,
                                           new QLabel("Body"));
    medium->setFixedSize(340, 170);
    layout->addWidget(small);
    layout->addWidget(medium);
    host.setContent(row);
    host.show();
    test::drainEvents();
    EXPECT_EQ(small->badgeSize(), QSize(30, 30));
    EXPECT_TRUE(small->shownTitle().isEmpty());
    EXPECT_EQ(medium->badgeSize(), QSize(36, 36));
    EXPECT_EQ(medium->shownTitle(), "Quick actions");
    // The body starts 8 px below the badge, inside the padding (12 small, 16 otherwise).
    EXPECT_EQ(small->body()->geometry().topLeft(), QPoint(12, 12 + 30 + 8));
    EXPECT_EQ(medium->body()->geometry().topLeft(), QPoint(16, 16 + 36 + 8));
    host.save("dashboard_widget_card");
}

}  // namespace
}  // namespace qv
