/*
 * Tests the target group page and the tile through real widgets in a themed host, with the three
 * providers replaced by fixed values. A small set of target records is turned into groups by the
 * production builder, so ids, sorting and counts come from real code. Events are drained after
 * showing and after dialog actions, before the widgets are looked up by object name. Changing an
 * object name or an English text in the page therefore breaks these tests.
 */
#include "features/dashboard/presentation/widget_target_groups_page.h"

#include "core/database/tables/account_records.h"
#include "core/database/tables/asset_records.h"
#include "core/database/tables/widget_target_records.h"
#include "core/widgets/app_dialog.h"
#include "features/dashboard/application/dashboard_target_groups_provider.h"
#include "features/dashboard/domain/widget_target_group.h"
#include "platform/state/consumer_widget.h"
#include "platform/state/provider_container.h"
#include "portfolio/ledger/account_providers.h"
#include "portfolio/ledger/asset_providers.h"
#include "support/themed_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

#include <memory>

namespace qv {
namespace {

// The record id joins group, subject and key, so it stays unique when one subject has several
// targets. The minute sets the update time and with it the order of the groups.
WidgetTargetRecord targetGroupPageTarget(const std::string& group, const std::string& subject, const std::string& key,
                                         const char* value, int minute) {
    WidgetTargetRecord r;
    r.id = group + subject + key;
    r.logicalId = group;
    r.subjectKey = subject;
    r.targetKey = key;
    r.targetValue = Decimal::fromText(value);
    r.createdAt = DateTime::utc(2025, 1, 1);
    r.updatedAt = DateTime::utc(2025, 1, 1, 10, minute);
    return r;
}

// Five records make three groups: "core-1" and "balanced" have two targets each, "growth" has one.
// The workspace is empty, so no group has a usage and the cards show the text for an unlinked
// group.
std::vector<DashboardTargetGroup> targetGroupPageGroups() {
    DashboardWorkspace workspace;
    return buildDashboardTargetGroups(
        {
            targetGroupPageTarget("holdings_detail|core-1", "AAPL", "take_profit", "220", 1),
            targetGroupPageTarget("holdings_detail|core-1", "AAPL", "stop_loss", "150", 1),
            targetGroupPageTarget("holdings_weight|risk|balanced", "risk:low", "weight", "0.5", 2),
            targetGroupPageTarget("holdings_weight|risk|balanced", "risk:high", "weight", "0.2", 2),
            targetGroupPageTarget("holdings_weight|asset|growth", "asset:AAPL", "weight", "0.3", 3),
        },
        workspace);
}

// Assets and accounts are overridden with empty lists, which keeps the tests independent of a
// database.
struct TargetGroupsPageFixture {
    explicit TargetGroupsPageFixture(Brightness brightness, std::vector<DashboardTargetGroup> groups,
                                     QSize size = QSize(900, 1200))
        : container({dashboardTargetGroupsProvider.overrideWithValue(std::move(groups)),
                     assetsProvider.overrideWithValue(std::vector<AssetRecord>{}),
                     allAccountsProvider.overrideWithValue(std::vector<AccountRecord>{})}),
          host(brightness, "en", size) {
        // Attached before a test adds its content, so that the consumer widgets find this
        // container when they are built.
        ProviderScope::attach(&host, &container);
    }
    // Declared before the host, so it is destroyed after it: the widgets that watch its providers
    // are gone before the container goes.
    ProviderContainer container;
    test::ThemedHost host;
};

// Covers the read-only mode in both brightnesses, first without groups and then with all three.
TEST(WidgetTargetGroupsPageTest, OverviewListsEveryGroupBySectionOrShowsTheEmptyText) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        TargetGroupsPageFixture empty(b, {});
        std::vector<std::string> pushed;
        empty.host.setContent(new WidgetTargetGroupsPage(std::nullopt, [&](const std::string& l) { pushed.push_back(l); }));
        empty.host.show();
        test::drainEvents();
        auto* text = empty.host.findChild<QLabel*>("targetGroupEmpty");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), "No component targets yet.");
        EXPECT_EQ(empty.host.findChild<QPushButton*>("target_group_create"), nullptr);  // overview: no create
        // The sync banner is present even with an empty list, and its click must reach the push
        // callback exactly once.
        empty.host.findChild<QPushButton*>("target_group_sync_hint")->click();
        EXPECT_EQ(pushed, std::vector<std::string>{"/settings/data-sync"});
        empty.host.save("widget_target_groups_page_empty");

        TargetGroupsPageFixture full(b, targetGroupPageGroups());
        full.host.setContent(new WidgetTargetGroupsPage());
        full.host.show();
        test::drainEvents();
        const auto cards = full.host.findChildren<QFrame*>("targetGroupCard");
        ASSERT_EQ(cards.size(), 3);
        // Sections: detail first, then weight (newest first inside it).
        EXPECT_EQ(cards[0]->property("groupId").toString(), "holdings_detail|core-1");
        // "growth" was updated at minute 3 and "balanced" at minute 2, so "growth" comes first
        // although its record is last in the input.
        EXPECT_EQ(cards[1]->property("groupId").toString(), "holdings_weight|asset|growth");
        EXPECT_EQ(cards[2]->property("groupId").toString(), "holdings_weight|risk|balanced");
        EXPECT_EQ(cards[0]->findChild<QLabel*>("targetGroupSummary")->text(),
                  QString::fromUtf8("2 targets · No linked component"));
        // Without a filter the cards must not offer a select button.
        EXPECT_TRUE(full.host.findChildren<QPushButton*>(QRegularExpression("^target_group_select_")).isEmpty());
        full.host.save("widget_target_groups_page");
    }
}

// Follows the picker from the filtered list through the create dialog to the reported id, then
// checks a filter that matches nothing.
TEST(WidgetTargetGroupsPageTest, PickerFiltersSelectsAndCreates) {
    for (const Brightness b : {Brightness::light, Brightness::dark}) {
        TargetGroupsPageFixture f(b, targetGroupPageGroups());
        // Of the two weight groups only "balanced" has the risk grouping. It is also the current
        // id, so its card shows the chip in place of the button.
        auto* page = new WidgetTargetGroupsPage(
            WidgetTargetGroupFilter{kHoldingsWeightWidgetType, HoldingsWeightGrouping::risk,
                                    std::string("holdings_weight|risk|balanced")});
        std::vector<std::string> chosen;
        page->onSelected = [&](const std::string& id) { chosen.push_back(id); };
        f.host.setContent(page);
        f.host.show();
        test::drainEvents();
        const auto cards = f.host.findChildren<QFrame*>("targetGroupCard");
        ASSERT_EQ(cards.size(), 1);  // only the weight groups of the risk grouping
        EXPECT_NE(f.host.findChild<QWidget*>("target_group_current"), nullptr);
        EXPECT_TRUE(f.host.findChild<QLabel*>("targetGroupFilterLine")->text().startsWith("Showing targets for "));
        f.host.save("widget_target_groups_picker");

        // Called directly instead of through the header button, so this part does not depend on
        // how the page lays out its actions.
        page->createGroup();
        test::drainEvents();
        auto* dialog = f.host.findChild<AppDialog*>("TargetGroupCreateDialog");
        ASSERT_NE(dialog, nullptr);
        // The id contains a fresh UUID and differs on each run, so it is read from the dialog and
        // only its prefix is compared with a fixed text.
        const QString newId = f.host.findChild<QLabel*>("target_group_new_id")->text();
        EXPECT_TRUE(newId.startsWith("holdings_weight|risk|"));
        f.host.save("widget_target_groups_create_dialog");
        f.host.findChild<QPushButton*>("target_group_copy_id")->click();
        test::drainEvents();
        EXPECT_FALSE(dialog->isClosed());  // copy keeps it open
        EXPECT_EQ(QApplication::clipboard()->text(), newId);
        f.host.findChild<QPushButton*>("target_group_create_confirm")->click();
        test::drainEvents();
        // Confirming must report the id once, and it must be the one that was shown and copied.
        EXPECT_EQ(chosen, std::vector<std::string>{newId.toStdString()});
    }

    // The sample data has no P&L group, so the filter removes all three groups and the no-match
    // text appears instead of the general empty text.
    TargetGroupsPageFixture other(Brightness::light, targetGroupPageGroups());
    auto* page = new WidgetTargetGroupsPage(WidgetTargetGroupFilter{kHoldingsPnlWidgetType, std::nullopt, std::nullopt});
    other.host.setContent(page);
    other.host.show();
    test::drainEvents();
    EXPECT_EQ(other.host.findChild<QLabel*>("targetGroupEmpty")->text(),
              "No component targets match the current component and grouping.");
    // Creating must stay possible when nothing matches, since the picker then has no existing
    // group to choose.
    EXPECT_NE(other.host.findChild<QPushButton*>("target_group_create"), nullptr);
}

TEST(WidgetTargetGroupsPageTest, TileCountsTheTargetsOfItsGroup) {
    TargetGroupsPageFixture f(Brightness::light, targetGroupPageGroups());
    // The spaces around the id are deliberate: the tile has to trim them before it looks for the
    // group.
    auto* tile = new WidgetTargetGroupTile(kHoldingsDetailWidgetType, std::nullopt, std::string(" holdings_detail|core-1 "),
                                           [](const std::string&) {});
    f.host.setContent(tile);
    f.host.show();
    test::drainEvents();
    // The take-profit and stop-loss targets belong to one asset but count separately, which gives
    // 2.
    EXPECT_EQ(tile->targetCount(), 2);
    EXPECT_TRUE(f.host.findChild<QLabel*>("targetGroupTileSubtitle")->text().startsWith("2 existing targets · "));
}

}  // namespace
}  // namespace qv
