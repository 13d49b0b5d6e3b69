/*
 * Follows one tap from the widget registry to the open holding dialog. A preview card is built by
 * the registry's own builder, shown in a host window and clicked at a point worked out from the
 * chart's layout. The dialog is then looked up among the host's children and compared with the
 * entry under the click.
 */
#include "features/dashboard/presentation/holdings/holding_detail_dialog_opener.h"

#include "features/dashboard/domain/dashboard_widget.h"
#include "features/dashboard/domain/dashboard_workspace.h"
#include "features/dashboard/presentation/dashboard_widget_registry.h"
#include "features/dashboard/presentation/holdings/holding_detail_dialog.h"
#include "features/dashboard/presentation/holdings/holdings_charts.h"
#include "features/dashboard/presentation/holdings/holdings_dashboard_widgets.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace qv {
namespace {

// A tap on a bar of the preview card the registry builds opens the holding dialog read-only.
TEST(HoldingDetailDialogOpenerTest, RegistryCardTapOpensTheDialog) {
    ProviderContainer container;
    test::ThemedHost host(Brightness::light, "en", QSize(900, 860));
    ProviderScope::attach(&host, &container);
    DashboardWidgetBuildContext context;
    context.instance.id = "w1";
    context.instance.type = "holdings_detail";
    context.instance.props = DashboardJson{{"defaultViewMode", "detail"}};
    context.size = DashboardWidgetSize::large;
    context.isPreview = true;
    auto* built = dashboardWidgetRegistry().find("holdings_detail")->builder(nullptr, context);
    auto* widget = dynamic_cast<HoldingsDashboardWidget*>(built);
    ASSERT_NE(widget, nullptr);
    // The handler must already be there after the build, since the test sets none itself.
    ASSERT_TRUE(widget->onHoldingTap);
    host.setContent(widget);
    host.show();
    test::drainEvents();
    // The animations are ended and the events drained before the layout is read, so that the click
    // position is computed from a settled chart.
    widget->finishAnimations();
    test::drainEvents();
    ASSERT_NE(widget->view(), nullptr);
    auto* chart = widget->view()->chart();
    ASSERT_NE(chart, nullptr);
    // Middle of the second slot: entry i is centred at (i + 0.5) slots, less what is scrolled
    // away. With a slot of 60 and no scrolling that is x = 90.
    const double x = (1 + 0.5) * chart->chartLayout().slot - chart->scrollOffset();
    QTest::mouseClick(chart, Qt::LeftButton, {}, QPoint(static_cast<int>(x), chart->height() / 3));
    test::drainEvents();
    auto* dialog = host.findChild<HoldingDetailDialog*>();
    ASSERT_NE(dialog, nullptr);
    // Index 1 matches the slot that was clicked above.
    EXPECT_EQ(dialog->current().item.assetId, widget->view()->entries()[1].item.assetId);
    EXPECT_EQ(dialog->entries().size(), widget->view()->entries().size());
    EXPECT_EQ(dialog->findChild<QPushButton*>("holding_detail_Save"), nullptr);  // read-only
    EXPECT_EQ(dialog->findChild<QToolButton*>("holding_detail_open_asset"), nullptr);  // no navigation in a preview
    host.save("holding_detail_dialog_from_preview");
}

}  // namespace
}  // namespace qv
